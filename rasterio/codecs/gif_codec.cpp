/*
 * Reads the first image of a GIF file into a byte map or packed rows, and writes index rows as a
 * one-image GIF. Reading parses the header, joins the data sub-blocks in memory, and runs an LZW
 * decoder whose pixels go to a sink that knows row order and output format. Writing fetches index
 * rows one at a time, feeds them to an LZW coder and cuts the code into sub-blocks. Both
 * directions poll a stop function per row, but a stopped read returns no image while a stopped
 * write still leaves a terminated file.
 */
#include "codecs/gif_codec.h"

#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "codecs/index_rows.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "quillhost/host.h"

namespace rio::gif {

namespace {

constexpr uint32_t kTag = KEL_FOURCC('G', 'I', 'F', 'c');
// LZW codes are at most 12 bits wide, which gives 4096 table entries.
constexpr int32_t kMaxCodes = 4096;
constexpr size_t kChunk = 64 * 1024;

struct FileClose {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// Memory from the memutil table has to go back through the same table, so these pointers must not
// be mixed with free or delete.
struct TaggedFree {
    void operator()(void *p) const {
        if (p) memutilFuncsP->free(p);
    }
};
template <typename T>
using Tagged = std::unique_ptr<T, TaggedFree>;

// Returns null when the byte count overflows or the allocation fails. Elements are not
// constructed, so T must be a plain type; a count of 0 is raised to 1, so an empty request is
// still a real allocation.
template <typename T>
Tagged<T> tagged(size_t n, bool zero = false) {
    size_t bytes = 0;
    if (!mulSize(n ? n : 1, sizeof(T), &bytes)) return Tagged<T>();
    void *p = zero ? memutilFuncsP->allocateZeroed(bytes, 1, kTag) : memutilFuncsP->allocate(bytes, kTag);
    return Tagged<T>(static_cast<T *>(p));
}

// count is a power of two from 2 to 256, so count * 3 never exceeds the 768 bytes of t. A second
// call overwrites the first entries, which is how an image's own table replaces the file-wide one.
bool readTable(ByteSource &s, Header &h, int32_t count) {
    uint8_t t[768];
    if (!s.getBytes(t, static_cast<size_t>(count) * 3)) return false;
    for (int32_t i = 0; i < count; ++i) {
        h.red[i] = t[3 * i];
        h.green[i] = t[3 * i + 1];
        h.blue[i] = t[3 * i + 2];
    }
    h.hasTable = true;
    return true;
}

}  // namespace

// Walks the file from the start to the first image descriptor and leaves dataOffset at the minimum
// code size byte. On failure h may be partly filled.
bool readHeader(ByteSource &s, Header &h) {
    h = Header{};
    s.seek(0);
    uint8_t b[13];
    if (!s.getBytes(b, sizeof b)) return false;
    if (std::memcmp(b, "GIF8", 4) != 0 || (b[4] != '7' && b[4] != '9') || b[5] != 'a') return false;
    // The low three bits hold the size exponent minus one: 7 gives 1 << 8 = 256 entries. The count
    // is kept even if no table follows, because readToMap builds its grey ramp from it.
    h.count = 1 << ((b[10] & 7) + 1);
    if ((b[10] & 0x80) && !readTable(s, h, h.count)) return false;
    // Extensions (graphic control, application, comment, plain text) carry
    // nothing the reader uses: each is a label and sub-blocks up to an
    // empty one.
    for (;;) {
        uint8_t c = s.get8();
        // A byte from a failed read means nothing, so the short-read flag is tested before the
        // value is used.
        if (s.shortRead()) return false;
        if (c == ',') break;
        if (c != '!') return false;
        s.get8();  // label
        for (;;) {
            uint8_t n = s.get8();
            if (s.shortRead()) return false;
            if (n == 0) break;
            // Skips the n payload bytes to land on the next length byte.
            s.seek(s.tell() + n);
        }
    }
    // Bytes 0 to 3 are the image's position on the screen and are ignored; size and flags come
    // from the rest.
    uint8_t d[9];
    if (!s.getBytes(d, sizeof d)) return false;
    h.width = le16(d + 4);
    h.height = le16(d + 6);
    h.interlaced = (d[8] & 0x40) != 0;
    if (d[8] & 0x80) {
        h.count = 1 << ((d[8] & 7) + 1);
        if (!readTable(s, h, h.count)) return false;
    }
    h.dataOffset = s.tell();
    return true;
}

bool test(ByteSource &src) {
    Header h;
    return readHeader(src, h);
}

int32_t info(const char *path, int32_t, CodecFileInfo *out) {
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSource src(f.get(), 4096);
    Header h;
    if (!readHeader(src, h)) return IMGERR_UNSUPPORTED;
    if (h.width <= 0 || h.height <= 0) return IMGERR_BADHEADER;
    // out may be null, in which case only the status tells whether the file is readable.
    if (out) {
        out->size = {h.width, h.height};
        out->mode = h.count > 16 ? COLORMODE_256 : COLORMODE_16;
        out->orientation = ORIENT_UL_HORIZONTAL;
        // Finds the smallest depth that covers the table: for 16 entries the loop stops at 4,
        // since 1 << 4 is no longer below 16.
        int32_t bits = 1;
        while ((1 << bits) < h.count) ++bits;
        out->bitsPerPixel = bits;
    }
    return 0;
}

// ---- Reading -----------------------------------------------------------------

namespace {

// The image data of a frame: its sub-blocks joined. `ended` says
// the terminating empty sub-block was reached (else the file ended first).
struct CodeStream {
    Tagged<uint8_t> data;
    size_t size = 0;
    bool ended = false;
};

// Reads the sub-blocks from `offset` (just past the minimum code size byte)
// up to the empty one, or to the end of the file; later frames are not
// read. The buffer grows by doubling, never past what the file holds.
// 0, IMGERR_READ, IMGERR_NOMEMORY.
int32_t readCodeStream(FILE *f, uint64_t offset, CodeStream &cs) {
    // The distance from offset to the end of the file bounds the joined data, so the buffer limit
    // comes from the real file size and not from anything the file claims.
    if (fseeko(f, 0, SEEK_END) != 0) return IMGERR_READ;
    off_t end = ftello(f);
    if (end < 0 || static_cast<uint64_t>(end) < offset) return IMGERR_READ;
    const uint64_t avail = static_cast<uint64_t>(end) - offset;
    if (avail > SIZE_MAX / 2) return IMGERR_NOMEMORY;
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return IMGERR_READ;
    // The 16 extra bytes leave room for the zeroed tail written at the end.
    const size_t most = static_cast<size_t>(avail) + 16;
    size_t cap = most < (size_t{1} << 18) ? most : size_t{1} << 18;
    cs.data = tagged<uint8_t>(cap);
    Tagged<uint8_t> chunk = tagged<uint8_t>(kChunk);
    if (!cs.data || !chunk) return IMGERR_NOMEMORY;
    // blockLeft survives from one chunk to the next, so a sub-block may be split anywhere. If a
    // chunk ends after 1 of 3 payload bytes, the next chunk starts with 2 still to copy.
    size_t out = 0, blockLeft = 0;
    for (;;) {
        const size_t got = std::fread(chunk.get(), 1, kChunk, f);
        if (got == 0) break;
        const uint8_t *c = chunk.get();
        for (size_t i = 0; i < got;) {
            // At a block boundary the byte is a length; 0 is the terminator, and anything else
            // starts a new payload.
            if (blockLeft == 0) {
                blockLeft = c[i++];
                if (blockLeft == 0) {
                    cs.ended = true;
                    break;
                }
                continue;
            }
            size_t take = got - i < blockLeft ? got - i : blockLeft;
            // One doubling is enough, because take is at most 255 and the buffer is either already
            // large or already at its limit.
            if (out + take + 16 > cap) {
                size_t grown = cap * 2 < most ? cap * 2 : most;
                void *p = memutilFuncsP->reallocate(cs.data.get(), grown);
                if (!p) return IMGERR_NOMEMORY;
                // reallocate has taken over the old block, so the owner must let go of it without
                // freeing before it adopts the new one.
                cs.data.release();
                cs.data.reset(static_cast<uint8_t *>(p));
                cap = grown;
            }
            std::memcpy(cs.data.get() + out, c + i, take);
            out += take;
            i += take;
            blockLeft -= take;
        }
        if (cs.ended || got < kChunk) break;
    }
    // The tail is not counted in size.
    std::memset(cs.data.get() + out, 0, 16);
    cs.size = out;
    return 0;
}

// A code stands for the string of prefix[code] followed by the pixel suffix[code]. length and
// first are stored as well, so that a string can be placed without walking it and a new entry can
// get its last pixel at once.
struct Table {
    uint16_t prefix[kMaxCodes];
    uint16_t length[kMaxCodes];
    uint8_t suffix[kMaxCodes];
    uint8_t first[kMaxCodes];
};

// Where decoded pixels go: rows in stored order, each to its image row (the
// interlace order), as byte-map rows or pack-byte rows.
class PixelSink {
public:
    // With rows null, pixels are written directly into map; otherwise a row is gathered in rowBuf
    // and packed when complete. The sink owns none of these buffers, so they must outlive it.
    PixelSink(int32_t width, int32_t height, const int32_t *rowMap, uint8_t *map, RowArray *rows,
              uint8_t *rowBuf, uint8_t *packBuf, ImageStopFunc stop)
        : w_(static_cast<size_t>(width)), height_(height), rowMap_(rowMap), map_(map), rows_(rows),
          rowBuf_(rowBuf), packBuf_(packBuf), stop_(stop) {
        cur_ = target(0);
    }

    bool full() const { return stored_ == height_; }

    // Delivers n pixels; 0, the stop value, IMGERR_BADHEADER (more pixels than
    // the image holds) or IMGERR_NOMEMORY.
    int32_t put(const uint8_t *p, size_t n) {
        // Splits the input at row ends: with width 10, 8 pixels already stored and 5 to add, 2
        // complete the row and 3 begin the next.
        while (n) {
            if (full()) return IMGERR_BADHEADER;
            size_t k = w_ - x_ < n ? w_ - x_ : n;
            std::memcpy(cur_ + x_, p, k);
            x_ += k;
            p += k;
            n -= k;
            if (x_ == w_)
                if (int32_t s = rowDone()) return s;
        }
        return 0;
    }

    // The row position for a string of n pixels written in place, or null
    // when it does not fit in the current row.
    uint8_t *place(size_t n) { return !full() && w_ - x_ >= n ? cur_ + x_ : nullptr; }
    int32_t advance(size_t n) {
        x_ += n;
        return x_ == w_ ? rowDone() : 0;
    }

    // Rows the data did not reach become index 0 (a partial row keeps its
    // pixels). 0 or IMGERR_NOMEMORY.
    int32_t finishShort() {
        while (!full()) {
            std::memset(cur_ + x_, 0, w_ - x_);
            x_ = w_;
            // The stop function is dropped here so that filling the remaining rows cannot be
            // interrupted.
            stop_ = 0;
            if (int32_t s = rowDone()) return s;
        }
        return 0;
    }

private:
    int32_t imageRow(int32_t stored) const { return rowMap_ ? rowMap_[stored] : stored; }
    uint8_t *target(int32_t stored) const {
        return rows_ ? rowBuf_ : map_ + static_cast<size_t>(imageRow(stored)) * w_;
    }

    // Finishes the current row and then asks about stopping, so a stop takes effect only after the
    // row is stored.
    int32_t rowDone() {
        if (rows_) {
            size_t n = px::packBytes(packBuf_, rowBuf_, w_);
            uint8_t *r = rows_->allocRow(imageRow(stored_), n);
            if (!r) return IMGERR_NOMEMORY;
            std::memcpy(r, packBuf_, n);
        }
        ++stored_;
        x_ = 0;
        // Past the last row there is no target, and looking one up would read beyond the end of
        // rowMap_.
        if (!full()) cur_ = target(stored_);
        return stopRequested(stop_, 0, 0) ? IMGERR_STOPPED : 0;
    }

    size_t w_;
    int32_t height_;
    const int32_t *rowMap_;
    uint8_t *map_;
    RowArray *rows_;
    uint8_t *rowBuf_, *packBuf_;
    ImageStopFunc stop_;
    uint8_t *cur_ = nullptr;
    size_t x_ = 0;
    int32_t stored_ = 0;
};

// LZW decoding of the joined code stream into the sink. 0 at the end code
// (or at the end of the data once the image is complete, or at the
// terminator before it, the rest filled by finishShort), IMGERR_READ when
// the file ends inside the data, IMGERR_BADHEADER for a code the table
// cannot define, the stop value, IMGERR_NOMEMORY.
int32_t decode(const CodeStream &cs, int32_t minCodeSize, Table &t, PixelSink &sink) {
    // With a minimum code size of 8, clear is 256, the end code is 257 and the first free code is
    // 258.
    const int32_t clear = 1 << minCodeSize, eoi = clear + 1;
    // Single-pixel codes are set up once and survive clear codes, which only move next back.
    for (int32_t i = 0; i < clear; ++i) {
        t.prefix[i] = 0;
        t.length[i] = 1;
        t.suffix[i] = t.first[i] = static_cast<uint8_t>(i);
    }
    const uint8_t *in = cs.data.get();
    const size_t inSize = cs.size;
    size_t pos = 0;
    uint64_t acc = 0;
    int32_t accBits = 0;
    // prev is -1 at the start and after a clear, meaning there is no earlier string to extend, so
    // the next code adds no entry.
    int32_t codeSize = minCodeSize + 1, next = clear + 2, prev = -1;
    uint8_t stack[kMaxCodes];
    for (;;) {
        if (accBits < codeSize) {
            if (pos + 8 <= inSize) {
                uint64_t v;
                std::memcpy(&v, in + pos, 8);
                if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
                acc |= v << accBits;
                // Takes as many whole bytes as keep accBits below 64: with 5 bits held, (63 - 5)
                // >> 3 = 7 bytes, making 61. The load also sets a few bits above accBits, but they
                // equal the start of the byte at pos, so OR-ing that byte in later changes
                // nothing.
                const int32_t take = (63 - accBits) >> 3;
                pos += static_cast<size_t>(take);
                accBits += take * 8;
            } else {
                while (accBits < codeSize && pos < inSize) {
                    acc |= static_cast<uint64_t>(in[pos++]) << accBits;
                    accBits += 8;
                }
                // Too few bits remain for another code, so the data ended without an end code. A
                // complete image is accepted, and otherwise cs.ended separates a finished but
                // short stream from a truncated file.
                if (accBits < codeSize) {
                    if (sink.full()) return 0;
                    if (!cs.ended) return IMGERR_READ;
                    return sink.finishShort();
                }
            }
        }
        const int32_t code = static_cast<int32_t>(acc & ((1u << codeSize) - 1));
        acc >>= codeSize;
        accBits -= codeSize;
        if (code == clear) {
            codeSize = minCodeSize + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == eoi) return sink.full() ? 0 : sink.finishShort();
        // A code equal to next is legal only after an earlier string, since it names the entry
        // about to be made from it. The last test matters for a minimum code size of 9, where
        // codes 256 to 511 do not fit a byte pixel.
        if (code > next || (code == next && prev < 0) || (code < clear && code > 255))
            return IMGERR_BADHEADER;
        // The entry is added before the code is expanded, so a code equal to next can use it at
        // once. For pixels 5 5 5 coded as 5, 258, entry 258 becomes string 5 plus its own first
        // pixel, 5 5.
        if (prev >= 0 && next < kMaxCodes) {
            t.prefix[next] = static_cast<uint16_t>(prev);
            t.suffix[next] = code < next ? t.first[code] : t.first[prev];
            t.first[next] = t.first[prev];
            t.length[next] = static_cast<uint16_t>(t.length[prev] + 1);
            // Code width grows as soon as next no longer fits: reaching 512 moves 9 bits to 10. At
            // 12 bits it stays, and a full table takes no entries until a clear code.
            if (++next == (1 << codeSize) && codeSize < 12) ++codeSize;
        }
        prev = code;
        const size_t len = t.length[code];
        if (len == 1) {
            const auto b = static_cast<uint8_t>(code);
            if (uint8_t *p = sink.place(1)) {
                *p = b;
                if (int32_t s = sink.advance(1)) return s;
            } else if (int32_t s = sink.put(&b, 1)) {
                return s;
            }
            continue;
        }
        // A string that fits in the current row is written in place. One that crosses a row end is
        // built in stack and split by put; each entry is one pixel longer than an earlier one, so
        // no string outgrows the 4096 bytes.
        uint8_t *p = sink.place(len);
        uint8_t *dst = p ? p : stack;
        int32_t c = code;
        // The prefix chain runs from the last pixel to the first, so the string is filled
        // backwards. After len - 1 steps c is a single-pixel code, which is the first pixel
        // itself.
        for (size_t i = len - 1; i > 0; --i) {
            dst[i] = t.suffix[c];
            c = t.prefix[c];
        }
        dst[0] = static_cast<uint8_t>(c);
        if (int32_t s = p ? sink.advance(len) : sink.put(stack, len)) return s;
    }
}

}  // namespace

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t packByte,
                  ImageStopFunc stopFunc) {
    // Cleared before anything can fail; it is set again only at the very end, so every error or
    // stop leaves it null.
    if (imageOut) *imageOut = nullptr;
    if (!imageOut || !sizeOut || !red || !green || !blue || !countOut) return IMGERR_BADARG;
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    Header h;
    {
        // The source lives only for the header. It leaves the file position wherever its reading
        // ended, so the code below seeks to absolute offsets.
        ByteSource src(f.get(), 4096);
        if (!readHeader(src, h)) return IMGERR_FAILED;
    }
    size_t total = 0;
    if (!pixelBytes(h.width, h.height, 1, &total)) return IMGERR_BADHEADER;
    const auto w = static_cast<size_t>(h.width);

    HostPtr<uint8_t> map;
    RowArray rows;
    Tagged<uint8_t> rowBuf, packBuf;
    if (packByte) {
        if (!rows.create(h.height)) return IMGERR_NOMEMORY;
        rowBuf = tagged<uint8_t>(w);
        packBuf = tagged<uint8_t>(2 * w + 2);
        if (!rowBuf || !packBuf) return IMGERR_NOMEMORY;
    } else if (!(map = hostAlloc(total))) {
        return IMGERR_NOMEMORY;
    }
    Tagged<int32_t> rowMap;
    // Maps stored rows to image rows in four passes. For height 10 the order is 0, 8, then 4, then
    // 2, 6, then 1, 3, 5, 7, 9, so each row appears exactly once.
    if (h.interlaced) {
        if (!(rowMap = tagged<int32_t>(static_cast<size_t>(h.height)))) return IMGERR_NOMEMORY;
        int32_t k = 0;
        static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int32_t y = kStart[pass]; y < h.height; y += kStep[pass]) rowMap.get()[k++] = y;
    }

    uint8_t minCodeSize = 0;
    if (fseeko(f.get(), static_cast<off_t>(h.dataOffset), SEEK_SET) != 0 ||
        std::fread(&minCodeSize, 1, 1, f.get()) != 1)
        return IMGERR_READ;
    if (minCodeSize < 2 || minCodeSize > 9) return IMGERR_BADHEADER;
    CodeStream cs;
    if (int32_t s = readCodeStream(f.get(), h.dataOffset + 1, cs)) return s;
    // All the code is in memory by now, so the file need not stay open during decoding.
    f.reset();
    // The table takes 24 KiB, so it is kept on the heap.
    Tagged<Table> table = tagged<Table>(1);
    if (!table) return IMGERR_NOMEMORY;

    PixelSink sink(h.width, h.height, rowMap.get(), map.get(), packByte ? &rows : nullptr,
                   rowBuf.get(), packBuf.get(), stopFunc);
    // Any nonzero status, a stop included, drops the partial image through the owning pointers.
    if (int32_t s = decode(cs, minCodeSize, *table, sink)) return s;

    // Palette, count and size are written only after decoding has succeeded.
    if (h.hasTable) {
        copyPalette(red, green, blue, h.red, h.green, h.blue, h.count);
    } else {
        // No colour table at all: show the indices as a grey ramp.
        copyPalette(red, green, blue, nullptr, nullptr, nullptr, 0);
        // Spreads the indices evenly from 0 to 255: four entries give 0, 85, 170 and 255. count is
        // at least 2, so the divisor is never 0.
        for (int32_t i = 0; i < h.count; ++i)
            red[i] = green[i] = blue[i] = static_cast<uint8_t>(i * 255 / (h.count - 1));
    }
    *countOut = h.count;
    *sizeOut = {h.width, h.height};
    *imageOut = packByte ? static_cast<void *>(rows.release()) : static_cast<void *>(map.release());
    return 0;
}

// ---- Writing -----------------------------------------------------------------

namespace {

// LZW coder with an exact dictionary: child[prefix * symbols + c] is the code
// of string (prefix, c), 0 when absent. Sub-blocks are cut once 2032 bits
// are pending; the table is cleared when code 4095 is defined and another
// string is new.
class Encoder {
public:
    explicit Encoder(int32_t bits) : bits_(bits), symbols_(1 << bits) {}

    // Must succeed before start is called. The child table has to begin zeroed, since 0 means no
    // such string; for 256 symbols it takes 4096 * 256 * 2 bytes, or 2 MiB.
    bool init() {
        child_ = tagged<uint16_t>(static_cast<size_t>(kMaxCodes) * symbols_, true);
        keys_ = tagged<uint32_t>(kMaxCodes);
        return child_ && keys_;
    }

    void start(ByteSink &sink) {
        sink_ = &sink;
        sink_->put8(static_cast<uint8_t>(bits_));
        // clear_ has to be known before reset derives next_ from it, and reset sets the code width
        // that emit uses.
        clear_ = 1 << bits_;
        reset();
        emit(clear_);
    }

    // The symbols of one row (values below 2^bits).
    void add(const uint8_t *p, size_t n) {
        size_t i = 0;
        // The prefix is kept between calls, so strings run on across row ends; only the very first
        // pixel has no prefix to extend.
        if (!havePrefix_ && n) {
            prefix_ = p[0];
            havePrefix_ = true;
            i = 1;
        }
        uint16_t *child = child_.get();
        for (; i < n; ++i) {
            const uint32_t c = p[i];
            // Each prefix owns a block of symbols_ slots, so a value of symbols_ or more would
            // land in another prefix's block.
            const uint32_t key = static_cast<uint32_t>(prefix_) * static_cast<uint32_t>(symbols_) + c;
            if (const uint16_t code = child[key]) {
                prefix_ = code;
                continue;
            }
            emit(prefix_);
            // The string for f is recorded after its prefix is emitted. At f = 4096 the table is
            // full and nothing is stored.
            const int32_t f = next_;
            if (f < kMaxCodes) {
                child[key] = static_cast<uint16_t>(f);
                keys_.get()[f] = key;
                ++next_;
            }
            // The decoder defines each entry one code later than this side, so the width grows
            // here when code 512 is assigned, just as the decoder's next reaches 512. At 12 bits a
            // clear code is sent and the dictionary restarts.
            if (f == (1 << codeSize_)) {
                if (codeSize_ == 12) {
                    emit(clear_);
                    reset();
                } else {
                    ++codeSize_;
                }
            }
            // The pixel that broke the match starts the next string, even across a clear.
            prefix_ = static_cast<int32_t>(c);
        }
    }

    void finish() {
        // The string matched so far has not been written yet, so it must go out ahead of the end
        // code.
        if (havePrefix_) emit(prefix_);
        emit(clear_ + 1);
        // Fewer than 8 bits can be left over; they go out as one last byte with zeros in its upper
        // bits.
        if (accBits_ > 0) {
            buf_[n_++] = static_cast<uint8_t>(acc_);
            acc_ = 0;
            accBits_ = 0;
        }
        // At most 256 bytes can be pending here: a full block and the rest.
        size_t at = 0;
        while (at < n_) {
            size_t k = n_ - at < 255 ? n_ - at : 255;
            sink_->put8(static_cast<uint8_t>(k));
            sink_->put(buf_ + at, k);
            at += k;
        }
        n_ = 0;
        sink_->put8(0);
    }

private:
    void reset() {
        uint16_t *child = child_.get();
        // Only slots listed in keys_ were filled, so clearing those avoids wiping the whole table.
        // This has to happen before next_ is moved back.
        for (int32_t code = clear_ + 2; code < next_; ++code) child[keys_.get()[code]] = 0;
        codeSize_ = bits_ + 1;
        next_ = clear_ + 2;
    }

    void emit(int32_t code) {
        // 2032 bits are 254 bytes. One code adds at most 12 bits, so n_ is 254 or 255 here and
        // fits the length byte; bits of an unfinished byte stay in acc_ for the next block.
        if (n_ * 8 + static_cast<size_t>(accBits_) >= 2032) {
            sink_->put8(static_cast<uint8_t>(n_));
            sink_->put(buf_, n_);
            n_ = 0;
        }
        // Codes are packed low bit first. At most 7 old bits and 12 new ones are held, well within
        // 32.
        acc_ |= static_cast<uint32_t>(code) << accBits_;
        accBits_ += codeSize_;
        while (accBits_ >= 8) {
            buf_[n_++] = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            accBits_ -= 8;
        }
    }

    ByteSink *sink_ = nullptr;
    int32_t bits_, symbols_;
    Tagged<uint16_t> child_;
    // Remembers which child_ slot each code was stored in, so that reset can find it again.
    Tagged<uint32_t> keys_;
    int32_t clear_ = 0, codeSize_ = 0, next_ = 0;
    int32_t prefix_ = 0;
    bool havePrefix_ = false;
    uint32_t acc_ = 0;
    int32_t accBits_ = 0;
    uint8_t buf_[260] = {};
    size_t n_ = 0;
};

// A null pointer fails as well, so callers may dereference the size once this has passed.
bool validSize(const ImageSize *s) {
    return s && s->x > 0 && s->y > 0 && s->x <= kMaxSide && s->y <= kMaxSide;
}

// Sets when the stop function is polled: before a row it can end the image with no rows at all,
// after a row at least one is written.
enum class StopAt { BeforeRow, AfterRow };

int32_t writeFile(const char *path, const ImageSize &size, int32_t bits, IndexRows &rows,
                  StopAt stopAt, ImageStopFunc stopFunc) {
    Encoder enc(bits);
    const auto w = static_cast<size_t>(size.x);
    Tagged<uint8_t> masked;
    // Memory is obtained before the file is opened, so running out of it does not truncate an
    // existing file.
    if (!enc.init() || (bits == 4 && !(masked = tagged<uint8_t>(w)))) return IMGERR_NOMEMORY;
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    const int32_t entries = 1 << bits;
    // 13 bytes of signature and screen fields, up to 256 colours of 3 bytes, and 10 for the comma
    // and image descriptor.
    uint8_t head[13 + 768 + 10];
    size_t n = 0;
    std::memcpy(head, "GIF87a", 6);
    n = 6;
    putLe16(head + n, static_cast<uint16_t>(size.x));
    putLe16(head + n + 2, static_cast<uint16_t>(size.y));
    // The low three bits hold the table size exponent minus one, so 8 bits give 0xF7 and 4 bits
    // give 0xF3, which readHeader turns back into 256 and 16.
    head[n + 4] = static_cast<uint8_t>(0xF0 | (bits - 1));
    head[n + 5] = 0;
    head[n + 6] = 0;
    n += 7;
    // Writes the full 16 or 256 entries however many colours are in use, so the palettes in rows
    // must be at least that long.
    for (int32_t i = 0; i < entries; ++i) {
        head[n++] = rows.red()[i];
        head[n++] = rows.green()[i];
        head[n++] = rows.blue()[i];
    }
    head[n++] = ',';
    putLe16(head + n, 0);
    putLe16(head + n + 2, 0);
    putLe16(head + n + 4, static_cast<uint16_t>(size.x));
    putLe16(head + n + 6, static_cast<uint16_t>(size.y));
    head[n + 8] = 0;
    n += 9;
    sink.put(head, n);
    if (!sink.ok()) return IMGERR_WRITE;

    enc.start(sink);
    int32_t stopped = 0;
    for (int32_t y = 0; y < size.y; ++y) {
        if (stopAt == StopAt::BeforeRow && (stopped = stopRequested(stopFunc, 0, 0))) break;
        const uint8_t *r = rows.row(y);
        if (masked) {
            // The coder uses pixel values as table offsets, so a 4-bit image must not pass on
            // anything above 15.
            for (size_t x = 0; x < w; ++x) masked.get()[x] = r[x] & 0x0F;
            r = masked.get();
        }
        enc.add(r, w);
        if (!sink.ok()) return IMGERR_WRITE;
        if (stopAt == StopAt::AfterRow && (stopped = stopRequested(stopFunc, 0, 0))) break;
    }
    // Reached after a stop too. The header still gives the full height, and readToMap fills the
    // missing rows with index 0.
    enc.finish();
    sink.put8(';');
    bool ok = sink.finish();
    // fclose is called by hand because its result tells whether the last buffered bytes were
    // written. It stands first in the expression so that the file is closed even if ok is already
    // false.
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) return IMGERR_WRITE;
    return stopped ? IMGERR_STOPPED : 0;
}

}  // namespace

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    if (!validSize(size) || !rgb) return IMGERR_BADARG;
    if (mode != COLORMODE_16 && mode != COLORMODE_256 && mode != COLORMODE_GREY) return IMGERR_BADARG;
    IndexRows rows;
    // A stop or error during conversion returns before the output file is created.
    if (int32_t s = rows.fromRGB(rgb, *size, mode, stopFunc)) return s;
    return writeFile(path, *size, mode == COLORMODE_16 ? 4 : 8, rows,
                     mode == COLORMODE_GREY ? StopAt::AfterRow : StopAt::BeforeRow, stopFunc);
}

int32_t writeFromMap(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc) {
    if (!validSize(size) || !map) return IMGERR_BADARG;
    int32_t bits = 0;
    // The colour count must fit the mode's depth, 16 for 4 bits and 256 for 8; any other mode,
    // grey included, is refused.
    if (mode == COLORMODE_16 && count <= 16) bits = 4;
    else if (mode == COLORMODE_256 && count <= 256) bits = 8;
    else return IMGERR_BADARG;
    IndexRows rows;
    if (int32_t s = rows.fromMap(map, packByte != 0, *size, red, green, blue, count)) return s;
    return writeFile(path, *size, bits, rows, StopAt::BeforeRow, stopFunc);
}

}  // namespace rio::gif
