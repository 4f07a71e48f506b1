/*
 * Reads and writes FLI and FLC animations, 8-bit frames stored as chunks that mostly change the
 * frame before. A Reader is opened once and each next() decodes one frame into the same Picture,
 * so frames have to be taken in order. A FliWriter goes through create, append and complete: each
 * append encodes the new map against the previous one, and complete adds a loop frame back to the
 * first and rewrites the header with the final length, count and offsets. The codec table entries
 * at the end treat a file as a single image, using its first frame.
 */
#include "codecs/fli.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/dither.h"
#include "pixel/palette.h"

// The writer handle. Frames are kept as whole maps: the first (for the loop
// frame), the previous one (for deltas) and the one being appended.
struct FliWriter {
    bool flc = false, single = false;
    FILE *f = nullptr;
    int32_t width = 0, height = 0, speed = 1;
    // `scratch` takes the dithered indices of an RGB frame, and `chunks` the encoded body of the
    // frame being written; both are reused from frame to frame.
    std::vector<uint8_t> first, prev, scratch, chunks;
    uint32_t frames = 0;
    uint8_t header[rio::fli::kHeaderSize] = {};
    // Bytes written so far, hence the offset of the next frame; it ends up as the file size in the
    // header.
    uint64_t pos = 0;
    // Offsets of the first and second frame, 0 until each has been appended.
    uint32_t frame1 = 0, frame2 = 0;
};

namespace rio::fli {
namespace {

// ---- Encoding helpers ------------------------------------------------------

// A chunk being built at the end of `out`.
struct ChunkBuilder {
    // The chunk is remembered by its offset and not by a pointer, because `out` may move whenever
    // it grows.
    std::vector<uint8_t> &out;
    size_t start;
    ChunkBuilder(std::vector<uint8_t> &o, uint16_t type) : out(o), start(o.size()) {
        out.resize(start + kChunkHeaderSize);
        putLe16(out.data() + start + 4, type);
    }
    size_t size() const { return out.size() - start; }
    void rollback() { out.resize(start); }
    // An odd chunk gets a zero byte, which its size field includes: 13 bytes are stored as 14.
    // Callers with a size limit must therefore test again afterwards.
    void finish() {
        if (size() & 1) out.push_back(0);
        putLe32(out.data() + start, static_cast<uint32_t>(size()));
    }
};

// Room for n more bytes; returns the write position.
inline uint8_t *grow(std::vector<uint8_t> &out, size_t n, size_t *at) {
    *at = out.size();
    // Resizing can move the buffer, so a pointer from an earlier call is dead after this one;
    // callers keep offsets for what they patch later.
    out.resize(*at + n);
    return out.data() + *at;
}

// Length of the run of equal bytes at p (at most cap, within n).
inline int32_t runLength(const uint8_t *p, int32_t n, int32_t cap) {
    // Needs n of at least 1, as p[0] is read and a run of 1 is the least it reports.
    int32_t lim = std::min(n, cap), r = 1;
    while (r < lim && p[r] == p[0]) ++r;
    return r;
}

// One byte-run row: count byte (low 8 bits), then packets.
uint8_t *byteRunRow(uint8_t *o, const uint8_t *row, int32_t w) {
    // In this chunk a positive count is a run and a negative one is literal bytes, the opposite of
    // the delta chunks. The row 7 7 7 7 7 7 1 2 becomes count 2, then 6 7, then 254 1 2, where 254
    // is -2 as a byte.
    uint8_t *countAt = o++;
    uint32_t packets = 0;
    int32_t x = 0;
    while (x < w) {
        int32_t r = runLength(row + x, w - x, 127);
        if (r >= 5) {
            *o++ = static_cast<uint8_t>(r);
            *o++ = row[x];
            x += r;
        } else {
            int32_t s = x, j = x;
            // The literal stretch stops where a run of five begins. The test above found no such
            // run at x, so at least one byte is taken and the outer loop moves on.
            while (j < w && j - s < 127) {
                if (runLength(row + j, w - j, 5) >= 5) break;
                ++j;
            }
            int32_t n = j - s;
            *o++ = static_cast<uint8_t>(-n);
            std::memcpy(o, row + s, static_cast<size_t>(n));
            o += n;
            x = j;
        }
        ++packets;
    }
    *countAt = static_cast<uint8_t>(packets);
    return o;
}

inline bool rowsEqual(const uint8_t *a, const uint8_t *b, int32_t w) {
    return std::memcmp(a, b, static_cast<size_t>(w)) == 0;
}

inline uint16_t word(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// ---- Decoding helpers -----------------------------------------------------------

struct In {
    // The accessors do not check bounds, so each use must be preceded by has(). Decoders take an
    // In by value and advance only their own copy.
    const uint8_t *p, *end;
    bool has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        uint16_t v = le16(p);
        p += 2;
        return v;
    }
};

// Each packet skips some entries and then sets some: skip 10, count 3 fills entries 10 to 12. A
// count of 0 means 256, since 256 does not fit the byte. Entries past 255 are dropped, and entries
// that no packet names keep their earlier colour.
int32_t decodePalette(In in, Picture &pic, bool sixBit) {
    if (!in.has(2)) return IMGERR_READ;
    uint32_t packets = in.u16();
    int32_t idx = 0;
    for (uint32_t k = 0; k < packets && idx < 256; ++k) {
        if (!in.has(2)) return IMGERR_READ;
        idx += in.u8();
        int32_t n = in.u8();
        if (n == 0) n = 256;
        for (int32_t i = 0; i < n && idx < 256; ++i, ++idx) {
            if (!in.has(3)) return IMGERR_READ;
            for (int c = 0; c < 3; ++c) {
                uint8_t v = in.u8();
                // Six-bit components are scaled by four, so 63 becomes 252.
                pic.palette[idx * 3 + c] = static_cast<uint8_t>(sixBit ? v << 2 : v);
            }
            pic.paletteCount = std::max(pic.paletteCount, idx + 1);
        }
    }
    return 0;
}

int32_t decodeByteRun(In in, Picture &pic) {
    const int32_t w = pic.width;
    for (int32_t y = 0; y < pic.height; ++y) {
        uint8_t *row = pic.map.data() + static_cast<size_t>(y) * w;
        // The count byte is not trusted: wide rows need more than 255 packets.
        if (!in.has(1)) return IMGERR_READ;
        in.u8();
        // The row ends when its width is reached, whatever the count byte said. A zero count uses
        // up its value byte without moving x, so a row made only of those ends in IMGERR_READ when
        // the data runs out.
        int32_t x = 0;
        while (x < w) {
            if (!in.has(1)) return IMGERR_READ;
            int8_t c = static_cast<int8_t>(in.u8());
            if (c >= 0) {
                if (!in.has(1) || x + c > w) return IMGERR_READ;
                std::memset(row + x, in.u8(), static_cast<size_t>(c));
                x += c;
            } else {
                int32_t n = -c;
                if (!in.has(static_cast<size_t>(n)) || x + n > w) return IMGERR_READ;
                std::memcpy(row + x, in.p, static_cast<size_t>(n));
                in.p += n;
                x += n;
            }
        }
    }
    return 0;
}

// Starts at a stored row and changes the rows that follow; pixels no packet covers keep the
// previous frame's value. Each skip counts from the end of the packet before: skip 3 with two
// literal bytes writes columns 3 and 4, and the next skip starts at column 5.
int32_t decodeLineDelta(In in, Picture &pic, Rect &changed) {
    const int32_t w = pic.width;
    if (!in.has(4)) return IMGERR_READ;
    int32_t y = in.u16();
    int32_t lines = in.u16();
    if (y + lines > pic.height) return IMGERR_READ;
    for (int32_t l = 0; l < lines; ++l, ++y) {
        uint8_t *row = pic.map.data() + static_cast<size_t>(y) * w;
        if (!in.has(1)) return IMGERR_READ;
        int32_t packets = in.u8();
        int32_t x = 0, minX = w, maxX = -1;
        for (int32_t k = 0; k < packets; ++k) {
            if (!in.has(2)) return IMGERR_READ;
            x += in.u8();
            int8_t c = static_cast<int8_t>(in.u8());
            int32_t n = c < 0 ? -c : c;
            if (x + n > w) return IMGERR_READ;
            // A positive count means literal bytes here, and a negative one a single repeated
            // byte.
            if (c >= 0) {
                if (!in.has(static_cast<size_t>(n))) return IMGERR_READ;
                std::memcpy(row + x, in.p, static_cast<size_t>(n));
                in.p += n;
            } else {
                if (!in.has(1)) return IMGERR_READ;
                std::memset(row + x, in.u8(), static_cast<size_t>(n));
            }
            // Empty packets, such as those that only extend a skip, must not widen the changed
            // rectangle.
            if (n) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x + n - 1);
            }
            x += n;
        }
        if (maxX >= 0) changed.add(minX, y, maxX, y);
    }
    return 0;
}

int32_t decodeWordDelta(In in, Picture &pic, Rect &changed) {
    const int32_t w = pic.width;
    if (!in.has(2)) return IMGERR_READ;
    // Counts only the rows that carry packets; rows passed over by skip words are not included.
    int32_t lines = in.u16();
    int32_t y = 0;
    for (int32_t l = 0; l < lines; ++l, ++y) {
        if (!in.has(2)) return IMGERR_READ;
        uint16_t v = in.u16();
        int32_t minX = w, maxX = -1;
        // Words with the top bit set come before a row's packet count. With both top bits set the
        // word is a negative row skip: 0xFFFE moves down 2 rows. With only the top bit set, its
        // low byte is the last pixel of the current row, which is how an odd width is completed.
        while (v & 0x8000) {
            if ((v & 0xC000) == 0xC000) {
                y += 65536 - v;
            } else {
                if (y >= pic.height) return IMGERR_READ;
                pic.map[static_cast<size_t>(y) * w + (w - 1)] = static_cast<uint8_t>(v);
                minX = std::min(minX, w - 1);
                maxX = w - 1;
            }
            if (!in.has(2)) return IMGERR_READ;
            v = in.u16();
        }
        // Only the second bit set is neither a flag word nor a packet count, so the chunk is
        // refused.
        if (v & 0x4000) return IMGERR_READ;
        if (y >= pic.height) return IMGERR_READ;
        uint8_t *row = pic.map.data() + static_cast<size_t>(y) * w;
        int32_t x = 0;
        for (uint32_t k = 0; k < v; ++k) {
            if (!in.has(2)) return IMGERR_READ;
            x += in.u8();
            int8_t c = static_cast<int8_t>(in.u8());
            int32_t n = c < 0 ? -c : c;
            // Counts are in pixel pairs while skips are in bytes, so a count of 3 covers 6
            // columns.
            if (x + 2 * n > w) return IMGERR_READ;
            if (c >= 0) {
                if (!in.has(static_cast<size_t>(2 * n))) return IMGERR_READ;
                std::memcpy(row + x, in.p, static_cast<size_t>(2 * n));
                in.p += 2 * n;
            } else {
                if (!in.has(2)) return IMGERR_READ;
                uint8_t a = in.u8(), b = in.u8();
                for (int32_t i = 0; i < n; ++i) row[x + 2 * i] = a, row[x + 2 * i + 1] = b;
            }
            if (n) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x + 2 * n - 1);
            }
            x += 2 * n;
        }
        if (maxX >= 0) changed.add(minX, y, maxX, y);
    }
    return 0;
}

}  // namespace

// ---- Header ------------------------------------------------------------------

bool parseHeader(const uint8_t *b, FileHeader &h) {
    h.fileSize = le32(b);
    h.magic = le16(b + 4);
    h.frames = le16(b + 6);
    h.width = le16(b + 8);
    h.height = le16(b + 10);
    h.depth = le16(b + 12);
    h.flags = le16(b + 14);
    h.speed = le32(b + 16);
    h.frame1 = le32(b + 80);
    h.frame2 = le32(b + 84);
    return true;
}

bool readHeader(FILE *f, FileHeader &h) {
    uint8_t b[kHeaderSize];
    if (!f || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(b, 1, sizeof b, f) != sizeof b)
        return false;
    return parseHeader(b, h);
}

// ---- Decoding -------------------------------------------------------------------

int32_t decodeFrame(const uint8_t *data, size_t size, uint32_t chunkCount, Picture &pic,
                    Rect &changed, ImageStopFunc stopFunc) {
    In in{data, data + size};
    const int32_t w = pic.width, h = pic.height;
    for (uint32_t k = 0; k < chunkCount; ++k) {
        if (imageUtil_stopped(stopFunc)) return IMGERR_STOPPED;
        if (!in.has(kChunkHeaderSize)) return IMGERR_READ;
        uint32_t csize = le32(in.p);
        uint16_t type = le16(in.p + 4);
        // A size smaller than the chunk header would make the body's end precede its start, and a
        // larger one than the data left would run past the frame.
        if (csize < kChunkHeaderSize || !in.has(csize)) return IMGERR_READ;
        In body{in.p + kChunkHeaderSize, in.p + csize};
        // The cursor moves by the stored size before the chunk is decoded, so padding or bytes a
        // decoder leaves over do not shift the next chunk.
        in.p += csize;
        int32_t st = 0;
        switch (type) {
            case kChunkColor256:
            case kChunkColor64:
                st = decodePalette(body, pic, type == kChunkColor64);
                // A new palette can change the look of any pixel, so the whole picture counts as
                // changed even though no index did.
                changed.add(0, 0, w - 1, h - 1);
                break;
            case kChunkBlack:
                std::fill(pic.map.begin(), pic.map.end(), 0);
                changed.add(0, 0, w - 1, h - 1);
                break;
            case kChunkByteRun:
                st = decodeByteRun(body, pic);
                changed.add(0, 0, w - 1, h - 1);
                break;
            case kChunkCopy:
                if (!body.has(pic.map.size())) return IMGERR_READ;
                std::memcpy(pic.map.data(), body.p, pic.map.size());
                changed.add(0, 0, w - 1, h - 1);
                break;
            case kChunkLineDelta: st = decodeLineDelta(body, pic, changed); break;
            case kChunkWordDelta: st = decodeWordDelta(body, pic, changed); break;
            // Chunk types not handled above are stepped over without an error.
            default: break;  // stamps and others
        }
        if (st) return st;
    }
    return 0;
}

// Borrows f, which the caller closes and must keep open while frames are read. The picture starts
// as all zero, so a first frame that is a delta has something defined to change.
int32_t Reader::open(FILE *f) {
    f_ = f;
    if (!readHeader(f, hdr_)) return IMGERR_OPEN;
    if (hdr_.magic != kMagicFli && hdr_.magic != kMagicFlc) return IMGERR_OPEN;
    if (hdr_.width == 0 || hdr_.height == 0) return IMGERR_OPEN;
    if (fseeko(f, 0, SEEK_END) != 0) return IMGERR_OPEN;
    off_t end = ftello(f);
    if (end < 0) return IMGERR_OPEN;
    fileSize_ = static_cast<uint64_t>(end);
    pos_ = kHeaderSize;
    // An FLC header gives the first frame's offset; it is followed only when it lies between the
    // header and the end of the file, and otherwise reading starts right behind the header.
    if (hdr_.flc() && hdr_.frame1 >= kHeaderSize && hdr_.frame1 < fileSize_) pos_ = hdr_.frame1;
    pic_.width = hdr_.width;
    pic_.height = hdr_.height;
    try {
        pic_.map.assign(static_cast<size_t>(pic_.width) * pic_.height, 0);
    } catch (const std::bad_alloc &) {
        return IMGERR_NOMEMORY;
    }
    return 0;
}

// Leaves the picture as the new frame and sets `changed` to the area touched. On an error the
// picture may be partly updated, because chunks are applied as they are decoded.
int32_t Reader::next(Rect &changed, ImageStopFunc stopFunc) {
    changed = Rect{};
    for (;;) {
        uint8_t fh[kFrameHeaderSize];
        // The order matters with unsigned values: the first test keeps the subtraction from
        // wrapping, and the second ensures that the subtraction of the frame header below cannot
        // wrap either.
        if (pos_ > fileSize_ || fileSize_ - pos_ < kFrameHeaderSize) return IMGERR_READ;
        if (fseeko(f_, static_cast<off_t>(pos_), SEEK_SET) != 0 ||
            std::fread(fh, 1, sizeof fh, f_) != sizeof fh)
            return IMGERR_READ;
        uint32_t size = le32(fh);
        uint16_t magic = le16(fh + 4);
        if (magic != kFrameMagic && magic != kPrefixMagic) return IMGERR_UNSUPPORTED;
        if (size < kFrameHeaderSize || size - kFrameHeaderSize > fileSize_ - pos_ - kFrameHeaderSize)
            return IMGERR_READ;
        if (magic == kPrefixMagic) {  // settings of another program: not a frame
            // The size was checked to be at least a frame header, so each pass moves forward and
            // the loop ends.
            pos_ += size;
            continue;
        }
        size_t body = size - kFrameHeaderSize;
        try {
            frame_.resize(body);
        } catch (const std::bad_alloc &) {
            return IMGERR_NOMEMORY;
        }
        if (body && std::fread(frame_.data(), 1, body, f_) != body) return IMGERR_READ;
        // The position moves on before decoding, so a frame whose chunks fail is not read again by
        // the next call.
        pos_ += size;
        return decodeFrame(frame_.data(), body, le16(fh + 6), pic_, changed, stopFunc);
    }
}

int32_t Reader::speed() const {
    // FLC files store milliseconds and FLI files units of 1/70 second; the result is in the
    // latter. An FLC speed of 100 gives 7, and the clamp turns 0 into 1.
    int64_t s = hdr_.flc() ? static_cast<int64_t>(hdr_.speed) * 70 / 1000 : hdr_.speed;
    return static_cast<int32_t>(std::clamp<int64_t>(s, 1, INT32_MAX));
}

// ---- Encoding -------------------------------------------------------------------

void encodePalette(std::vector<uint8_t> &out, const uint8_t *red, const uint8_t *green,
                   const uint8_t *blue, int32_t count, bool flc) {
    // One packet that skips nothing and sets `count` entries. The chunk has the same size whatever
    // the count, with unused entries left zero; FLI components lose their low two bits, so 255 is
    // stored as 63.
    ChunkBuilder c(out, flc ? kChunkColor256 : kChunkColor64);
    size_t at;
    uint8_t *p = grow(out, kPaletteChunkSize - kChunkHeaderSize, &at);
    std::memset(p, 0, kPaletteChunkSize - kChunkHeaderSize);
    putLe16(p, 1);
    p[2] = 0;
    p[3] = static_cast<uint8_t>(count);  // 256 is stored as 0
    for (int32_t i = 0; i < count; ++i) {
        uint8_t v[3] = {red[i], green[i], blue[i]};
        for (int k = 0; k < 3; ++k) p[4 + 3 * i + k] = static_cast<uint8_t>(flc ? v[k] : v[k] >> 2);
    }
    c.finish();
}

void encodeByteRun(std::vector<uint8_t> &out, const uint8_t *map, int32_t w, int32_t h) {
    ChunkBuilder c(out, kChunkByteRun);
    // Worst case per row: the count byte, every byte literal, a header per 127.
    size_t rowMax = 1 + static_cast<size_t>(w) + static_cast<size_t>(w) / 127 + 1;
    size_t at;
    // Worst-case room for all rows is taken at once, so `o` stays valid through the loop; the
    // unused tail is cut off afterwards.
    uint8_t *base = grow(out, rowMax * static_cast<size_t>(h), &at);
    uint8_t *o = base;
    for (int32_t y = 0; y < h; ++y) o = byteRunRow(o, map + static_cast<size_t>(y) * w, w);
    out.resize(at + static_cast<size_t>(o - base));
    c.finish();
}

void encodeCopy(std::vector<uint8_t> &out, const uint8_t *map, int32_t w, int32_t h) {
    ChunkBuilder c(out, kChunkCopy);
    size_t n = static_cast<size_t>(w) * h, at;
    std::memcpy(grow(out, n, &at), map, n);
    c.finish();
}

bool encodeLineDelta(std::vector<uint8_t> &out, const uint8_t *prev, const uint8_t *cur,
                     int32_t w, int32_t h, int64_t limit) {
    // Returns true with nothing appended when the frames are equal, and true with a chunk when the
    // delta is worth keeping. False means that `out` is back as it was and the caller has to store
    // the frame another way.
    auto row = [w](const uint8_t *m, int32_t y) { return m + static_cast<size_t>(y) * w; };
    int32_t s = 0;
    while (s < h && rowsEqual(row(prev, s), row(cur, s), w)) ++s;
    if (s == h) return true;
    int32_t last = h - 1;
    while (last > s && rowsEqual(row(prev, last), row(cur, last), w)) --last;
    // A run must be longer than t to get its own packet. Up to width 1023 t is 4, and at 1024 it
    // is 5; raising it on wide rows makes fewer packets, of which a row may have only 255.
    const int32_t t = w / 256 > 2 ? w / 256 + 1 : 4;
    ChunkBuilder c(out, kChunkLineDelta);
    size_t at;
    uint8_t *hp = grow(out, 4, &at);
    // Written before the next grow, which may move the buffer and leave hp dangling.
    putLe16(hp, static_cast<uint16_t>(s));
    putLe16(hp + 2, static_cast<uint16_t>(last - s + 1));
    // Worst case per row: count, leading skips, packets of 2 + 127 bytes.
    const size_t rowMax = 1 + 2 * (static_cast<size_t>(w) / 255 + 1) + static_cast<size_t>(w) +
                          2 * (static_cast<size_t>(w) / 127 + 2) + 2 * static_cast<size_t>(w / (t + 1) + 1);
    for (int32_t y = s; y <= last; ++y) {
        const uint8_t *p = row(prev, y), *q = row(cur, y);
        size_t rowAt;
        uint8_t *base = grow(out, rowMax, &rowAt), *o = base;
        int32_t f = 0;
        while (f < w && p[f] == q[f]) ++f;
        // An unchanged row between changed ones still needs its count byte, because this format
        // has no way to skip rows after the first.
        if (f == w) {
            *o++ = 0;
        } else {
            int32_t l = w - 1;
            while (p[l] == q[l]) --l;
            uint8_t *countAt = o++;
            uint32_t packets = 0;
            int32_t skip = f;
            // The skip field is one byte, so longer gaps are built from empty packets: 600 becomes
            // 255 0, 255 0, and then 90 in the first real packet. The empty ones count as packets
            // too.
            while (skip > 255) {
                *o++ = 255;
                *o++ = 0;
                skip -= 255;
                ++packets;
            }
            int32_t x = f;
            while (x <= l) {
                int32_t n = l - x + 1;
                int32_t r = runLength(q + x, n, 127);
                *o++ = static_cast<uint8_t>(skip);
                // Only the first packet carries a skip. Everything from the first to the last
                // differing pixel is sent, including equal pixels in between.
                skip = 0;
                if (r > t) {
                    *o++ = static_cast<uint8_t>(-r);
                    *o++ = q[x];
                    x += r;
                } else {
                    int32_t st = x, j = x;
                    while (j <= l && j - st < 127) {
                        if (runLength(q + j, l - j + 1, t + 1) > t) break;
                        ++j;
                    }
                    int32_t m = j - st;
                    *o++ = static_cast<uint8_t>(m);
                    std::memcpy(o, q + st, static_cast<size_t>(m));
                    o += m;
                    x = j;
                }
                ++packets;
            }
            if (packets > 255) {  // the count byte cannot hold it
                c.rollback();
                return false;
            }
            *countAt = static_cast<uint8_t>(packets);
        }
        out.resize(rowAt + static_cast<size_t>(o - base));
        // Testing after each row ends a hopeless delta early, without encoding the rest.
        if (static_cast<int64_t>(c.size()) > limit) {
            c.rollback();
            return false;
        }
    }
    c.finish();
    // finish may have added a padding byte, which can take the chunk over the limit.
    if (static_cast<int64_t>(c.size()) > limit) {
        c.rollback();
        return false;
    }
    return true;
}

bool encodeWordDelta(std::vector<uint8_t> &out, const uint8_t *prev, const uint8_t *cur,
                     int32_t w, int32_t h, int64_t limit) {
    // Compares and packs pixels in pairs. With an odd width the last pixel belongs to no pair and
    // travels in a flag word of its own. The return value means the same as in encodeLineDelta.
    const int32_t nw = w / 2;
    const bool odd = (w & 1) != 0;
    ChunkBuilder c(out, kChunkWordDelta);
    size_t at;
    grow(out, 2, &at);
    // The number of rows is known only at the end, so its place is kept as an offset that survives
    // later growth.
    const size_t lineCountAt = at;
    const size_t rowMax = 2 * (static_cast<size_t>(h) / 16384 + 1) + 4 +
                          2 * (static_cast<size_t>(w) / 255 + 1) + static_cast<size_t>(w) +
                          4 * (static_cast<size_t>(nw) / 127 + 2) + 3 * static_cast<size_t>(nw / 5 + 1);
    int32_t lines = 0, skipped = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *p = prev + static_cast<size_t>(y) * w, *q = cur + static_cast<size_t>(y) * w;
        if (rowsEqual(p, q, w)) {
            ++skipped;
            continue;
        }
        size_t rowAt;
        uint8_t *base = grow(out, rowMax, &rowAt), *o = base;
        // Skips are written only ahead of a changed row, so equal rows at the bottom cost nothing.
        // A gap of 20000 rows becomes 0xC000 for 16384 rows and then 61920 for the other 3616.
        while (skipped > 0) {  // a skip word holds at most 16384 rows
            int32_t k = std::min(skipped, 16384);
            putLe16(o, static_cast<uint16_t>(65536 - k));
            o += 2;
            skipped -= k;
        }
        // Must follow the row skips, since the decoder puts this pixel into the row it has reached
        // by then.
        if (odd && p[w - 1] != q[w - 1]) {
            putLe16(o, static_cast<uint16_t>(0x8000 | q[w - 1]));
            o += 2;
        }
        uint8_t *countAt = o;
        o += 2;
        uint32_t packets = 0;
        int32_t fw = 0;
        while (fw < nw && word(p + 2 * fw) == word(q + 2 * fw)) ++fw;
        if (fw < nw) {
            int32_t lw = nw - 1;
            while (word(p + 2 * lw) == word(q + 2 * lw)) --lw;
            // Skips are in bytes even though the data is in pairs, hence the doubling.
            int32_t skip = 2 * fw;
            while (skip > 255) {
                *o++ = 255;
                *o++ = 0;
                skip -= 255;
                ++packets;
            }
            auto wordRun = [&](int32_t x, int32_t cap) {
                int32_t lim = std::min(lw - x + 1, cap), r = 1;
                uint16_t v = word(q + 2 * x);
                while (r < lim && word(q + 2 * (x + r)) == v) ++r;
                return r;
            };
            int32_t x = fw;
            while (x <= lw) {
                int32_t r = wordRun(x, 127);
                *o++ = static_cast<uint8_t>(skip);
                skip = 0;
                if (r >= 5) {
                    *o++ = static_cast<uint8_t>(-r);
                    *o++ = q[2 * x];
                    *o++ = q[2 * x + 1];
                    x += r;
                } else {
                    int32_t st = x, j = x;
                    while (j <= lw && j - st < 127) {
                        if (wordRun(j, 5) >= 5) break;
                        ++j;
                    }
                    int32_t m = j - st;
                    *o++ = static_cast<uint8_t>(m);
                    std::memcpy(o, q + 2 * st, static_cast<size_t>(2 * m));
                    o += 2 * m;
                    x = j;
                }
                ++packets;
            }
        }
        if (packets >= 0x4000) {  // would read as a flag word
            c.rollback();
            return false;
        }
        // Zero is valid here: a row where only the odd last pixel changed has its flag word and no
        // packets.
        putLe16(countAt, static_cast<uint16_t>(packets));
        out.resize(rowAt + static_cast<size_t>(o - base));
        ++lines;
        if (static_cast<int64_t>(c.size()) > limit) {
            c.rollback();
            return false;
        }
    }
    // No row differed, so the empty chunk is removed and the frame can be written without chunks.
    if (lines == 0) {
        c.rollback();
        return true;
    }
    putLe16(out.data() + lineCountAt, static_cast<uint16_t>(lines));
    c.finish();
    if (static_cast<int64_t>(c.size()) > limit) {
        c.rollback();
        return false;
    }
    return true;
}

// ---- Writer -----------------------------------------------------------------------

namespace {

// Fills the header from the writer's present state. createWriter uses it to reserve the space, and
// imageDLM_completeFli again once the totals are known. Fields not set here stay zero.
void putHeader(FliWriter &h) {
    uint8_t *b = h.header;
    putLe32(b, static_cast<uint32_t>(h.pos));
    putLe16(b + 4, h.flc ? kMagicFlc : kMagicFli);
    putLe16(b + 6, static_cast<uint16_t>(h.frames));
    putLe16(b + 8, static_cast<uint16_t>(h.width));
    putLe16(b + 10, static_cast<uint16_t>(h.height));
    putLe16(b + 12, 8);
    putLe16(b + 14, 3);
    // The speed is kept in units of 1/70 second and converted to milliseconds for FLC: 5 is stored
    // as 71.
    putLe32(b + 16, h.flc ? static_cast<uint32_t>(static_cast<int64_t>(h.speed) * 1000 / 70)
                          : static_cast<uint32_t>(h.speed));
    putLe16(b + 38, 1);
    putLe16(b + 40, 1);
    putLe32(b + 80, h.frame1);
    putLe32(b + 84, h.frame2);
}

// Encodes `cur` against the previous frame into h.chunks (count in *chunks).
void encodeFrame(FliWriter &h, const uint8_t *prev, const uint8_t *cur, bool firstFrame,
                 const uint8_t *red, const uint8_t *green, const uint8_t *blue, int32_t count,
                 uint16_t *chunks) {
    h.chunks.clear();
    *chunks = 0;
    if (firstFrame) {
        encodePalette(h.chunks, red, green, blue, count, h.flc);
        // A single image is stored uncompressed. The first frame of an animation is run-length
        // coded and never a delta, as there is nothing before it.
        if (h.single)
            encodeCopy(h.chunks, cur, h.width, h.height);
        else
            encodeByteRun(h.chunks, cur, h.width, h.height);
        *chunks = 2;
        return;
    }
    // Signed: frames under 4000 pixels never keep a delta.
    const int64_t limit = static_cast<int64_t>(h.width) * h.height - 4000;
    // At 320 by 200 the limit is 60000 bytes; at 50 by 50 it is -1500, which no chunk can meet.
    bool ok = h.flc ? encodeWordDelta(h.chunks, prev, cur, h.width, h.height, limit)
                    : encodeLineDelta(h.chunks, prev, cur, h.width, h.height, limit);
    // The full frame replaces the delta. It does not depend on `prev`.
    if (!ok) {
        h.chunks.clear();
        encodeByteRun(h.chunks, cur, h.width, h.height);
    }
    *chunks = h.chunks.empty() ? 0 : 1;
}

int32_t writeFrame(FliWriter &h, uint16_t chunks) {
    const uint64_t size = kFrameHeaderSize + h.chunks.size();
    // File size and frame offsets are 32-bit header fields, so a frame that would take the file
    // past that is refused before any of it is written.
    if (h.pos + size > UINT32_MAX) return IMGERR_WRITE;
    uint8_t fh[kFrameHeaderSize] = {};
    putLe32(fh, static_cast<uint32_t>(size));
    putLe16(fh + 4, kFrameMagic);
    putLe16(fh + 6, chunks);
    if (std::fwrite(fh, 1, sizeof fh, h.f) != sizeof fh) return IMGERR_WRITE;
    if (!h.chunks.empty() && std::fwrite(h.chunks.data(), 1, h.chunks.size(), h.f) != h.chunks.size())
        return IMGERR_WRITE;
    // Advances only after the whole frame was written.
    h.pos += size;
    return 0;
}

void destroy(FliWriter *h) {
    if (h->f) std::fclose(h->f);
    delete h;
}

}  // namespace

int32_t createWriter(FliWriter **out, const ImageSize *size, int32_t speed, const char *path,
                     bool flc, bool singleImage) {
    if (!out) return IMGERR_BADARG;
    *out = nullptr;
    // Width and height are 16-bit header fields, hence the upper bound.
    if (!size || !path || size->x < 1 || size->y < 1 || size->x > 65535 || size->y > 65535)
        return IMGERR_BADARG;
    FliWriter *h = new (std::nothrow) FliWriter;
    if (!h) return IMGERR_NOMEMORY;
    h->flc = flc;
    h->single = singleImage;
    h->width = size->x;
    h->height = size->y;
    h->speed = std::max(speed, 1);
    try {
        size_t n = static_cast<size_t>(h->width) * h->height;
        h->first.resize(n);
        h->prev.resize(n);
        h->scratch.resize(n);
        h->chunks.reserve(n + n / 64 + 1024);
    } catch (const std::bad_alloc &) {
        delete h;
        return IMGERR_NOMEMORY;
    }
    h->f = std::fopen(path, "wb");
    if (!h->f) {
        delete h;
        return IMGERR_OPEN;
    }
    h->pos = kHeaderSize;
    // Holds the place of the header so that frames start behind it; the frame count in it is still
    // 0.
    putHeader(*h);
    if (std::fwrite(h->header, 1, kHeaderSize, h->f) != kHeaderSize) {
        destroy(h);
        return IMGERR_OPEN;
    }
    h->pos = kHeaderSize;
    *out = h;
    return 0;
}

}  // namespace rio::fli

using namespace rio;

extern "C" {

int32_t imageDLM_createFli(FliWriter **handleOut, const ImageSize *size, int32_t speed,
                           const char *path, int32_t isFLC) try {
    return fli::createWriter(handleOut, size, speed, path, isFLC != 0, false);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_appendFliFromMap(FliWriter *h, const uint8_t *map, const uint8_t *red,
                                  const uint8_t *green, const uint8_t *blue, int32_t count,
                                  ImageStopFunc) try {
    if (!h || !map) return IMGERR_BADARG;
    // The palette is stored with the first frame only, so the colour arrays are checked only then
    // and ignored on later calls.
    if (h->frames == 0 && (!red || !green || !blue || count < 0 || count > 256))
        return IMGERR_BADARG;
    // The header counts frames in 16 bits.
    if (h->frames >= 65535) return IMGERR_WRITE;
    const size_t n = h->first.size();
    uint16_t chunks = 0;
    try {
        fli::encodeFrame(*h, h->prev.data(), map, h->frames == 0, red, green, blue, count, &chunks);
    } catch (const std::bad_alloc &) {
        return IMGERR_NOMEMORY;
    }
    // writeFrame moves pos, so the frame's own offset has to be taken beforehand.
    const uint64_t at = h->pos;
    int32_t st = fli::writeFrame(*h, chunks);
    if (st) return st;
    if (h->frames == 0) {
        h->frame1 = static_cast<uint32_t>(at);
        std::memcpy(h->first.data(), map, n);
    } else if (h->frames == 1) {
        h->frame2 = static_cast<uint32_t>(at);
    }
    // Updated only once the frame is in the file: the next delta has to be taken against what a
    // reader will have on screen.
    std::memcpy(h->prev.data(), map, n);
    ++h->frames;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_appendFliFromRGB(FliWriter *h, const uint8_t *red, const uint8_t *green,
                                  const uint8_t *blue, int32_t count, const uint8_t *rgb,
                                  ImageStopFunc stopFunc) try {
    if (!h || !rgb || !red || !green || !blue || count < 1 || count > 256) return IMGERR_BADARG;
    {
        // Dithers the whole image into `scratch` before anything is appended, so a stop in the
        // middle leaves the file and the frame count as they were. RGB rows are three planes of
        // the width each.
        px::DitherSession d(count, red, green, blue, h->width);
        if (d.status()) return d.status();
        const size_t w = static_cast<size_t>(h->width);
        for (int32_t y = 0; y < h->height; ++y) {
            if (imageUtil_stopped(stopFunc)) return IMGERR_STOPPED;
            const uint8_t *r = rgb + 3 * w * static_cast<size_t>(y);
            d.row(h->scratch.data() + w * static_cast<size_t>(y), r, r + w, r + 2 * w, h->width);
        }
    }
    return imageDLM_appendFliFromMap(h, h->scratch.data(), red, green, blue, count, nullptr);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_completeFli(FliWriter *h) try {
    if (!h) return IMGERR_BADARG;
    int32_t st = 0;
    // The loop frame turns the last picture back into the first, so that playback can repeat
    // without a jump. It adds to the file's length but not to the frame count.
    if (h->frames > 0) {
        uint16_t chunks = 0;
        try {
            fli::encodeFrame(*h, h->prev.data(), h->first.data(), false, nullptr, nullptr, nullptr,
                             0, &chunks);
            st = fli::writeFrame(*h, chunks);
        } catch (const std::bad_alloc &) {
            st = IMGERR_NOMEMORY;
        }
    }
    // After an error the header keeps its earlier content, but the file is still closed and the
    // handle freed below, so the caller must not use h again either way.
    if (st == 0) {
        fli::putHeader(*h);
        if (std::fseek(h->f, 0, SEEK_SET) != 0 ||
            std::fwrite(h->header, 1, fli::kHeaderSize, h->f) != fli::kHeaderSize)
            st = IMGERR_WRITE;
    }
    if (std::fclose(h->f) != 0 && st == 0) st = IMGERR_WRITE;
    h->f = nullptr;
    delete h;
    return st;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"

// ---- Codec table entries --------------------------------------------------------

namespace rio::fli {

int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return IMGERR_OPEN;
    FileHeader h;
    bool ok = readHeader(f, h);
    std::fclose(f);
    if (!ok || (h.magic != kMagicFli && h.magic != kMagicFlc) || !h.width || !h.height)
        return IMGERR_OPEN;
    info->size = {h.width, h.height};
    info->mode = COLORMODE_256;
    info->orientation = ORIENT_UL_HORIZONTAL;
    info->bitsPerPixel = 8;
    return 0;
}

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t,
                  ImageStopFunc stopFunc) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return IMGERR_OPEN;
    Reader r;
    int32_t st = r.open(f);
    Rect changed;
    // One frame from the start of the file is the whole image; later frames are not looked at.
    if (st == 0) st = r.next(changed, stopFunc);
    HostPtr<uint8_t> out;
    if (st == 0) {
        const Picture &p = r.picture();
        out = hostAlloc(p.map.size());
        if (!out) {
            st = IMGERR_NOMEMORY;
        } else {
            std::memcpy(out.get(), p.map.data(), p.map.size());
            // All 256 entries are copied whatever the count. A file that set no colours reports
            // 256.
            for (int32_t i = 0; i < 256; ++i) {
                red[i] = p.palette[3 * i];
                green[i] = p.palette[3 * i + 1];
                blue[i] = p.palette[3 * i + 2];
            }
            *countOut = p.paletteCount ? p.paletteCount : 256;
            *sizeOut = {p.width, p.height};
        }
    }
    std::fclose(f);
    if (st) return st;
    *imageOut = out.release();
    return 0;
}

int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc) {
    if (mode == COLORMODE_MONO) return IMGERR_UNSUPPORTED;
    FliWriter *h = nullptr;
    // The single-image flag selects the uncompressed first frame. Completing then compares that
    // map with itself, so the loop frame is a bare frame header without chunks.
    int32_t st = createWriter(&h, size, 5, path, type == IMAGETYPE_FLC, true);
    if (st) return st;
    st = imageDLM_appendFliFromMap(h, static_cast<const uint8_t *>(map), red, green, blue, count,
                                   stopFunc);
    // Called even when the append failed, because it is what closes the file and frees the handle;
    // the earlier error is the one returned.
    int32_t done = imageDLM_completeFli(h);
    return st ? st : done;
}

int32_t writeFromRGB(const char *path, int32_t type, int32_t, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    if (!size || !rgb) return IMGERR_BADARG;
    uint8_t r[256], g[256], b[256];
    int32_t count = 0;
    {
        // The block ends the colour search before the map is made, which releases its memory
        // first. A positive status from it means stopped, a negative one is an error.
        px::MedianCut cut;
        int32_t st = cut.addImage(rgb, *size, stopFunc);
        if (st) return st > 0 ? IMGERR_STOPPED : st;
        st = cut.cut(r, g, b, &count, 256);
        if (st) return st;
    }
    // The mapping and the palette chunk need at least one entry.
    if (count < 1) count = 1;
    uint8_t *map = nullptr;
    int32_t st = imageDLM_RGBToMapWithGamma(&map, rgb, size, r, g, b, count, 1.0, stopFunc);
    if (st) {
        // `map` started as null, so it can be passed on here whether or not the conversion got as
        // far as allocating it.
        dlmSystem_kelFree(map);
        return st > 0 ? IMGERR_STOPPED : st;
    }
    st = writeFromMap(path, type, COLORMODE_256, size, map, 0, r, g, b, count, stopFunc);
    dlmSystem_kelFree(map);
    return st;
}

}  // namespace rio::fli
