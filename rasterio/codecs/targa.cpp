// Targa row files.
#include "codecs/targa.h"

#include <cstring>
#include <new>

#include "codecs/row_codec.h"
#include "common/bytes.h"
#include "common/checked.h"
#include "common/raster.h"

namespace rio::rows {
namespace {

// Sequential reads through one block buffer; a short read is an error.
class Input {
public:
    explicit Input(FILE *f) : f_(f) {}
    bool init() {
        buf_ = hostAlloc(kBlock);
        return buf_ != nullptr;
    }
    // Copies across block boundaries, refilling as needed. On false, the bytes copied so far have
    // been consumed.
    bool read(uint8_t *dst, size_t n) {
        while (n) {
            if (pos_ == end_ && !fill()) return false;
            size_t k = std::min(n, end_ - pos_);
            std::memcpy(dst, buf_.get() + pos_, k);
            pos_ += k;
            dst += k;
            n -= k;
        }
        return true;
    }
    // The bytes buffered now, for decoders that work in place.
    const uint8_t *data() const { return buf_.get() + pos_; }
    size_t available() const { return end_ - pos_; }
    // n must not exceed available(), since the difference of the two positions is unsigned.
    void advance(size_t n) { pos_ += n; }
    bool get(uint8_t &v) {
        if (pos_ == end_ && !fill()) return false;
        v = buf_.get()[pos_++];
        return true;
    }
    // The file position stands at the end of the buffered block, so buffered bytes are taken off
    // before the relative seek: with 100 bytes buffered and n = 250 the file moves on by 150.
    // Seeking past the end of the file succeeds, and the next read then reports the failure.
    bool skip(uint64_t n) {
        uint64_t inBuf = end_ - pos_;
        if (n <= inBuf) {
            pos_ += static_cast<size_t>(n);
            return true;
        }
        n -= inBuf;
        pos_ = end_ = 0;
        if (n > INT64_MAX || fseeko(f_, static_cast<off_t>(n), SEEK_CUR) != 0) return false;
        return true;
    }

private:
    static constexpr size_t kBlock = 1 << 16;
    // A short block is normal at the end of the file; an empty one is what counts as the end.
    bool fill() {
        end_ = std::fread(buf_.get(), 1, kBlock, f_);
        pos_ = 0;
        return end_ > 0;
    }
    FILE *f_;
    HostPtr<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
};

// Delivers one stored row per call as separate R, G and B rows, in file order. Run-length pixels
// of 3 or 4 bytes go directly into the planes; other rows are first collected in pixels_ and then
// converted. Packet state is carried from call to call, so rows can only be read in sequence.
// openTarga fills the fields before handing the reader out.
class TargaReader final : public RowCodec {
public:
    explicit TargaReader(FilePtr f) : file_(std::move(f)), in_(file_.get()) {}

    FilePtr file_;
    // Must stay after file_: members are initialised in declaration order, and this one takes its
    // FILE from file_.
    Input in_;
    HostPtr<uint8_t> pixels_;  // one stored row
    int32_t imageType = 0;
    size_t pixelBytes = 0;
    int32_t depth = 0;
    bool mapped = false, grey = false, rle = false;
    uint8_t map_[3][256] = {};  // colour map by pixel index
    // A run-length packet left unfinished at the end of the last row.
    uint32_t packetLeft_ = 0;
    bool packetRun_ = false;
    uint8_t runPixel_[4] = {};

    int32_t readRow(uint8_t *r, uint8_t *g, uint8_t *b) override {
        const size_t w = static_cast<size_t>(size.x);
        if (rle && pixelBytes >= 3) {
            // Colour packets go straight into the planes.
            if (decodeRlePlanes(r, g, b, w)) return 0;
            // A row cut short is cleared whole, so no partly decoded pixels reach the caller along
            // with the error.
            std::memset(r, 0, w);
            std::memset(g, 0, w);
            std::memset(b, 0, w);
            return IMGERR_READ;
        }
        if (!(rle ? decodeRle(w) : in_.read(pixels_.get(), w * pixelBytes))) {
            std::memset(r, 0, w);
            std::memset(g, 0, w);
            std::memset(b, 0, w);
            return IMGERR_READ;
        }
        convert(r, g, b, w);
        return 0;
    }

private:
    // Spends what is left of the previous row's packet first, then takes new packets until w
    // pixels are done. While the buffer holds the longest possible packet, 1 + 128 * ps bytes (385
    // for 3-byte pixels), a packet is decoded in place without refill checks. Nearer the end of
    // the buffer the slower reads below take over, which can refill in mid-packet. Both ways leave
    // the same state behind.
    bool decodeRlePlanes(uint8_t *r, uint8_t *g, uint8_t *b, size_t w) {
        const size_t ps = pixelBytes;
        size_t x = 0;
        while (x < w) {
            if (!packetLeft_) {
                uint8_t head;
                if (in_.available() >= 1 + 128 * ps) {
                    // A whole packet in the buffer.
                    const uint8_t *q = in_.data();
                    head = q[0];
                    const size_t count = (head & 0x7Fu) + 1, n = std::min(count, w - x);
                    if (head & 0x80) {
                        // Pixels are stored blue, green, red; a fourth byte is not used.
                        const uint8_t vb = q[1], vg = q[2], vr = q[3];
                        for (size_t i = 0; i < n; ++i) {
                            b[x + i] = vb;
                            g[x + i] = vg;
                            r[x + i] = vr;
                        }
                        // The pixel leaves the buffer with the advance below, so it is kept when
                        // the run goes on. A head of 0x93 is a run of 20; with 12 pixels left in
                        // the row, 8 carry over.
                        if (n < count) std::memcpy(runPixel_, q + 1, ps);
                        in_.advance(1 + ps);
                    } else {
                        const uint8_t *__restrict s = q + 1;
                        uint8_t *__restrict ob = b + x, *__restrict og = g + x, *__restrict orr = r + x;
                        if (ps == 3) {
                            for (size_t i = 0; i < n; ++i) {
                                ob[i] = s[3 * i];
                                og[i] = s[3 * i + 1];
                                orr[i] = s[3 * i + 2];
                            }
                        } else {
                            for (size_t i = 0; i < n; ++i) {
                                ob[i] = s[4 * i];
                                og[i] = s[4 * i + 1];
                                orr[i] = s[4 * i + 2];
                            }
                        }
                        // A raw packet is consumed only as far as this row needs. Its other pixels
                        // stay in the input, and packetLeft_ tells the next row to read them
                        // without expecting a head byte.
                        in_.advance(1 + n * ps);
                    }
                    packetLeft_ = static_cast<uint32_t>(count - n);
                    packetRun_ = head & 0x80;
                    x += n;
                    continue;
                }
                if (!in_.get(head)) return false;
                packetLeft_ = (head & 0x7Fu) + 1;
                packetRun_ = head & 0x80;
                if (packetRun_ && !in_.read(runPixel_, ps)) return false;
            }
            // The head has been read by now, either just above or during an earlier row.
            const size_t n = std::min<size_t>(packetLeft_, w - x);
            if (packetRun_) {
                std::memset(b + x, runPixel_[0], n);
                std::memset(g + x, runPixel_[1], n);
                std::memset(r + x, runPixel_[2], n);
            } else {
                uint8_t px[4];
                for (size_t i = 0; i < n; ++i) {
                    if (!in_.read(px, ps)) return false;
                    b[x + i] = px[0];
                    g[x + i] = px[1];
                    r[x + i] = px[2];
                }
            }
            x += n;
            packetLeft_ -= static_cast<uint32_t>(n);
        }
        return true;
    }

    // The same packet walk as decodeRlePlanes, but the pixels are kept as stored. readRow sends
    // pixels of 1 or 2 bytes here, because they still need the lookup or bit expansion in convert.
    bool decodeRle(size_t w) {
        uint8_t *p = pixels_.get();
        const size_t ps = pixelBytes;
        size_t x = 0;
        while (x < w) {
            // Whole packets inside the buffer, decoded in place.
            if (!packetLeft_ && in_.available() >= 1 + 128 * ps) {
                const uint8_t *q = in_.data();
                const uint8_t head = q[0];
                const size_t count = (head & 0x7Fu) + 1;
                const size_t n = std::min(count, w - x);
                uint8_t *d = p + x * ps;
                if (head & 0x80) {
                    for (size_t i = 0; i < n; ++i, d += ps) std::memcpy(d, q + 1, ps);
                    // The run state is saved just for a packet that goes on, as it is not looked
                    // at while packetLeft_ is 0.
                    if (n < count) {
                        packetLeft_ = static_cast<uint32_t>(count - n);
                        packetRun_ = true;
                        std::memcpy(runPixel_, q + 1, ps);
                    }
                    in_.advance(1 + ps);
                } else {
                    std::memcpy(d, q + 1, n * ps);
                    in_.advance(1 + n * ps);
                    if (n < count) {
                        packetLeft_ = static_cast<uint32_t>(count - n);
                        packetRun_ = false;
                    }
                }
                x += n;
                continue;
            }
            if (!packetLeft_) {
                uint8_t head;
                if (!in_.get(head)) return false;
                packetLeft_ = (head & 0x7Fu) + 1;
                packetRun_ = head & 0x80;
                if (packetRun_ && !in_.read(runPixel_, ps)) return false;
            }
            const size_t n = std::min<size_t>(packetLeft_, w - x);
            if (packetRun_) {
                uint8_t *d = p + x * ps;
                if (ps == 3) {
                    for (size_t i = 0; i < n; ++i, d += 3) {
                        d[0] = runPixel_[0];
                        d[1] = runPixel_[1];
                        d[2] = runPixel_[2];
                    }
                } else {
                    for (size_t i = 0; i < n; ++i, d += ps) std::memcpy(d, runPixel_, ps);
                }
            } else if (!in_.read(p + x * ps, n * ps)) {
                return false;
            }
            x += n;
            packetLeft_ -= static_cast<uint32_t>(n);
        }
        return true;
    }

    void convert(uint8_t *r, uint8_t *g, uint8_t *b, size_t w) const {
        const uint8_t *p = pixels_.get();
        // Grey shares the lookup with mapped pixels because openTarga fills map_ with an identity
        // ramp for it.
        if (mapped || grey) {
            for (size_t x = 0; x < w; ++x) {
                r[x] = map_[0][p[x]];
                g[x] = map_[1][p[x]];
                b[x] = map_[2][p[x]];
            }
        } else if (pixelBytes == 2) {
            for (size_t x = 0; x < w; ++x, p += 2) {
                // Each 5-bit channel lands in the top of its byte with the low three bits 0, and
                // bit 15 is ignored: 0x7C00 gives R 0xF8 and G and B 0, and 0x7FFF gives 248 in
                // the three channels.
                const uint32_t v = le16(p);
                r[x] = static_cast<uint8_t>((v >> 7) & 0xF8);
                g[x] = static_cast<uint8_t>((v >> 2) & 0xF8);
                b[x] = static_cast<uint8_t>((v << 3) & 0xFF);
            }
        } else {
            splitPixels(p, w, pixelBytes, b, g, r);
        }
    }
};

// One colour map entry of 15, 16, 24 or 32 bits as R, G, B.
void mapEntry(const uint8_t *e, int32_t bits, uint8_t rgb[3]) {
    if (bits <= 16) {
        const uint32_t v = le16(e);
        rgb[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
        rgb[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
        rgb[2] = static_cast<uint8_t>((v << 3) & 0xFF);
    } else {
        rgb[0] = e[2];
        rgb[1] = e[1];
        rgb[2] = e[0];
    }
}

// Appends one encoded row per call to a file whose header createTarga has already written. The
// encode buffer lives as long as the writer, so its capacity is reused from row to row.
class TargaWriter final : public RowCodec {
public:
    explicit TargaWriter(FilePtr f) : file_(std::move(f)) {}
    int32_t writeRow(const uint8_t *r, const uint8_t *g, const uint8_t *b) override {
        buf_.clear();
        try {
            targa::encodeRow(buf_, r, g, b, static_cast<size_t>(size.x));
        } catch (const std::bad_alloc &) {
            return IMGERR_NOMEMORY;
        }
        if (std::fwrite(buf_.data(), 1, buf_.size(), file_.get()) != buf_.size()) {
            // The return value is what reports this failure: with the flag cleared, the ferror
            // test in finish no longer sees it.
            std::clearerr(file_.get());
            return IMGERR_FAILED;
        }
        return 0;
    }
    int32_t finish() override {
        // Ownership is given up first so that the destructor does not close the file again. fclose
        // runs even when the flush failed, and either failure gives IMGERR_WRITE. Call this once,
        // since file_ is null afterwards.
        FILE *f = file_.release();
        const bool ok = std::fflush(f) == 0 && !std::ferror(f);
        return std::fclose(f) == 0 && ok ? 0 : IMGERR_WRITE;
    }

private:
    FilePtr file_;
    std::vector<uint8_t> buf_;
};

}  // namespace

// Targa has no signature at the start, so the file is recognised by whether its header fields fit
// together. A combination that is not supported gives kNotMine, as does a file that ends inside
// the header or colour map.
int32_t openTarga(const char *path, CodecPtr &out) {
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return kCannotOpen;
    uint8_t h[targa::kHeaderBytes];
    if (std::fread(h, 1, sizeof h, f.get()) != sizeof h) return kNotMine;
    const uint8_t idLength = h[0], mapType = h[1], imageType = h[2];
    const uint16_t mapFirst = le16(h + 3), mapLength = le16(h + 5);
    const uint8_t mapBits = h[7];
    const uint16_t width = le16(h + 12), height = le16(h + 14);
    const uint8_t depth = h[16], descriptor = h[17];
    const bool colour = imageType == 2 || imageType == 10;
    const bool grey = imageType == 3 || imageType == 11;
    const bool mapped = imageType == 1 || imageType == 9;
    if (mapType > 1 || !(colour || grey || mapped)) return kNotMine;
    if (colour && depth != 15 && depth != 16 && depth != 24 && depth != 32) return kNotMine;
    if ((grey || mapped) && depth != 8) return kNotMine;
    if (mapped && (mapType != 1 || (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)))
        return kNotMine;
    if (width == 0 || height == 0) return kNotMine;

    auto *c = new (std::nothrow) TargaReader(std::move(f));
    if (!c) return kNoMemory;
    // From here `hold` owns the reader, and with it the file, so the early returns below release
    // both.
    CodecPtr hold(c);
    if (!c->in_.init()) return kNoMemory;
    // The header was read directly from the file, so the first block in_ loads begins right after
    // it, at the ID field.
    if (!c->in_.skip(idLength)) return kNotMine;
    // Entries are whole bytes: 15 bits give (15 + 7) >> 3 = 2.
    const size_t entryBytes = (static_cast<size_t>(mapBits) + 7) >> 3;
    // The colour map lies between the ID field and the pixels. Files whose pixels do not use a map
    // may still carry one, which has to be skipped for the rows to start in the right place.
    if (mapped) {
        uint8_t e[4] = {};
        for (uint32_t i = 0; i < mapLength; ++i) {
            if (!c->in_.read(e, entryBytes)) return kNotMine;
            const uint32_t index = mapFirst + i;
            // Entries beyond an 8-bit index are still read, to keep the input in step, and then
            // dropped. With mapFirst = 250 and mapLength = 10, the first six fill 250 to 255 and
            // the last four are dropped. Indices without an entry stay black.
            if (index > 255) continue;
            uint8_t rgb[3];
            mapEntry(e, mapBits, rgb);
            for (int ch = 0; ch < 3; ++ch) c->map_[ch][index] = rgb[ch];
        }
    } else if (mapType == 1 && !c->in_.skip(static_cast<uint64_t>(entryBytes) * mapLength)) {
        return kNotMine;
    }
    if (grey)
        for (int v = 0; v < 256; ++v) c->map_[0][v] = c->map_[1][v] = c->map_[2][v] = static_cast<uint8_t>(v);
    // Depths 8, 15, 16, 24 and 32 give 1, 2, 2, 3 and 4 bytes.
    c->pixelBytes = (static_cast<size_t>(depth) + 7) / 8;
    c->pixels_ = hostAlloc(static_cast<size_t>(width) * c->pixelBytes);
    if (!c->pixels_) return kNoMemory;
    c->imageType = imageType;
    c->depth = depth;
    c->mapped = mapped;
    c->grey = grey;
    // The types accepted above are 1 to 3 and, for the same pixels in run-length packets, 9 to 11.
    c->rle = imageType >= 9;
    c->kind = kTarga;
    c->size = {width, height};
    static const int32_t kOrient[4] = {ORIENT_LL_HORIZONTAL, ORIENT_LR_HORIZONTAL,
                                       ORIENT_UL_HORIZONTAL, ORIENT_UR_HORIZONTAL};
    // Bit 4 stands for columns from right to left and bit 5 for rows from the top down: a
    // descriptor of 0x20 gives index 2, upper left. Rows are not reordered, so the caller has to
    // go by this value.
    c->orientation = kOrient[(descriptor >> 4) & 3];
    out = std::move(hold);
    return 0;
}

// Width and height are 16-bit header fields. createTarga narrows them without a check, so the size
// must pass this test first.
bool targaSizeFits(const ImageSize &s) { return s.x > 0 && s.y > 0 && s.x <= 0xFFFF && s.y <= 0xFFFF; }

int32_t createTarga(const char *path, const ImageSize &size, CodecPtr &out) {
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return kCannotOpen;
    // The fields left at 0 mean no ID and no colour map, and the zero descriptor means a lower
    // left origin, which agrees with the orientation set below.
    uint8_t h[targa::kHeaderBytes] = {};
    h[2] = 10;
    putLe16(h + 12, static_cast<uint16_t>(size.x));
    putLe16(h + 14, static_cast<uint16_t>(size.y));
    h[16] = 24;
    if (std::fwrite(h, 1, sizeof h, f.get()) != sizeof h) return IMGERR_FAILED;
    auto *c = new (std::nothrow) TargaWriter(std::move(f));
    if (!c) return kNoMemory;
    out.reset(c);
    c->kind = kTarga;
    c->size = size;
    c->orientation = ORIENT_LL_HORIZONTAL;
    return 0;
}

// Fixed steps let the compiler vectorise the common layouts.
__attribute__((target_clones("avx2", "default"))) void splitPixels(const uint8_t *p, size_t n,
                                                                    size_t step, uint8_t *a,
                                                                    uint8_t *b, uint8_t *c) {
    // The three outputs receive the bytes in stored order, so for Targa pixels the caller passes
    // the blue plane first. `step` must be at least 3.
    if (step == 3) {
        for (size_t x = 0; x < n; ++x) {
            a[x] = p[3 * x];
            b[x] = p[3 * x + 1];
            c[x] = p[3 * x + 2];
        }
    } else if (step == 4) {
        for (size_t x = 0; x < n; ++x) {
            a[x] = p[4 * x];
            b[x] = p[4 * x + 1];
            c[x] = p[4 * x + 2];
        }
    } else {
        for (size_t x = 0; x < n; ++x, p += step) {
            a[x] = p[0];
            b[x] = p[1];
            c[x] = p[2];
        }
    }
}

}  // namespace rio::rows

namespace rio::targa {

// Every call starts a new packet, so packets do not cross rows. Head bytes hold the length less
// one, with the top bit set for a run: the pixels A A A B become 82 A 00 B, and A B C C become 01
// A B 81 C.
void encodeRow(std::vector<uint8_t> &out, const uint8_t *red, const uint8_t *green,
               const uint8_t *blue, size_t width) {
    auto same = [&](size_t a, size_t b) {
        return red[a] == red[b] && green[a] == green[b] && blue[a] == blue[b];
    };
    auto pixel = [&](size_t i) {
        out.push_back(blue[i]);
        out.push_back(green[i]);
        out.push_back(red[i]);
    };
    // This covers the worst case, so the pushes below do not reallocate: raw pixels cost 3 bytes
    // each plus a head per 128, and a run of two takes 4 bytes in place of 6, which makes up for
    // the head of a raw packet cut short before it.
    out.reserve(out.size() + width * 3 + width / 128 + 2);
    size_t i = 0;
    while (i < width) {
        if (i + 1 < width && same(i, i + 1)) {
            size_t j = i + 2;
            while (j < width && j - i < 128 && same(j, i)) ++j;
            out.push_back(static_cast<uint8_t>(0x80 | (j - i - 1)));
            pixel(i);
            i = j;
        } else {
            size_t j = i + 1;
            while (j < width && j - i < 128 && !(j + 1 < width && same(j, j + 1))) ++j;
            out.push_back(static_cast<uint8_t>(j - i - 1));
            for (size_t k = i; k < j; ++k) pixel(k);
            i = j;
        }
    }
}

}  // namespace rio::targa
