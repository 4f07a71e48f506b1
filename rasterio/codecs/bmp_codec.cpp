/*
 * Turns BMP files into host rasters and back, as entries for the codec table. Each reader opens
 * the file through openHeader, refuses codings it cannot decode, seeks to the pixel data and
 * places the stored rows so that row 0 is the top one; its outputs are set only after the last row
 * has succeeded. Each writer checks its arguments and allocates before it opens the file, then
 * puts the start block, the rows bottom first, and last the file header, whose size field depends
 * on where the data ended. Apart from one processor feature flag, nothing is kept between calls.
 */
#include "codecs/bmp_codec.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codecs/bmp_header.h"
#include "codecs/bmp_shared.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "rasterio/pixel.h"

namespace rio::bmp {

namespace {

using palfile::FilePtr;

// The file stays open in f for the caller. The ByteSource lives only for this call, so a reader
// must seek to the pixel data itself before it takes rows.
int32_t openHeader(const char *path, FilePtr &f, Header &h) {
    f = palfile::openRead(path);
    if (!f) return IMGERR_OPEN;
    ByteSource src(f.get(), 4096);
    return readHeader(src, h);
}

// False when the file is too short for its uncompressed rows, so that a
// tiny file cannot make a huge raster be allocated before the reads fail.
bool holdsRows(FILE *f, const Header &h) {
    size_t bytes, end;
    // A stride of 0 means the row size could not be computed, and the padding of the last row
    // counts as well. With 4 rows of 16 bytes at offset 54, the file must have at least 118 bytes.
    const size_t st = stride(h.width, h.bits);
    return st && mulSize(st, static_cast<size_t>(h.height), &bytes) && addSize(bytes, h.dataOffset, &end) &&
           palfile::fileLength(f) >= end;
}

bool rawMap(const Header &h) {
    return h.compression == kRgb && (h.bits == 1 || h.bits == 4 || h.bits == 8);
}
// Top-down files are refused because decodeRle always starts with the bottom row.
bool rleMap(const Header &h) {
    return !h.topDown && ((h.compression == kRle8 && h.bits == 8) || (h.compression == kRle4 && h.bits == 4));
}

// Run-length coded rows (bottom row first): runs and literal groups cut at
// the row end, end-of-line, end-of-image and position jumps; pixels the
// codes skip are index 0. IMGERR_READ when the data end before the image.
int32_t decodeRle(palfile::InFile &in, const Header &h, palfile::MapOut &out) {
    const bool four = h.compression == kRle4;
    const size_t w = static_cast<size_t>(h.width);
    int32_t ys = 0;  // stored row, 0 = bottom
    size_t x = 0;
    uint8_t *row = out.rowBuffer(h.height - 1);
    std::memset(row, 0, w);
    // Commits the current row and starts the next: 0, 1 after the last row,
    // or a failure.
    auto nextRow = [&]() -> int32_t {
        // Callers tell the results apart by sign: a negative status is passed on as a failure,
        // while 1 ends the decoding with success. A failing commit must therefore never return a
        // positive number.
        if (int32_t s = out.commit(h.height - 1 - ys)) return s;
        x = 0;
        if (++ys == h.height) return 1;
        row = out.rowBuffer(h.height - 1 - ys);
        std::memset(row, 0, w);
        return 0;
    };
    auto put = [&](uint8_t v) {
        if (x < w) row[x] = v;
        ++x;
    };
    for (;;) {
        // The codes come in pairs: a nonzero first byte is a run length, and 0 makes the second
        // byte an escape or the length of a literal group.
        int c = in.get(), v = in.get();
        if (c < 0 || v < 0) return IMGERR_READ;
        if (c > 0) {
            if (four) {
                // The high nibble comes first and the two alternate: c = 3 with v = 0x5A gives the
                // indices 5, 10, 5.
                for (int i = 0; i < c && x < w; ++i) put(static_cast<uint8_t>(i & 1 ? v & 15 : v >> 4));
            } else {
                // x may already lie beyond the row after a position jump, and w - x would then
                // wrap around; the test makes the run empty instead.
                size_t k = x < w ? std::min<size_t>(static_cast<size_t>(c), w - x) : 0;
                std::memset(row + x, v, k);
                x += k;
            }
        } else if (v == 0) {
            // An end-of-line after the top row completes the image, so a file without an
            // end-of-image code still decodes.
            if (int32_t s = nextRow()) return s < 0 ? s : 0;
        } else if (v == 1) {
            // End of image: the current row and those above it must still be committed, each
            // cleared to index 0 by nextRow, until it reports the last one.
            for (;;)
                if (int32_t s = nextRow()) return s < 0 ? s : 0;
        } else if (v == 2) {
            int dx = in.get(), dy = in.get();
            if (dx < 0 || dy < 0) return IMGERR_READ;
            // A jump up dy rows commits every row on the way. nextRow sets x to 0, so the column
            // is saved and put back, because the jump is relative to the current pixel.
            for (int i = 0; i < dy; ++i) {
                size_t keep = x;
                if (int32_t s = nextRow()) return s < 0 ? s : 0;
                x = keep;
            }
            x += static_cast<size_t>(dx);
        } else {
            // A literal group of v pixels, padded to a whole 16-bit word.
            const size_t bytes = four ? (static_cast<size_t>(v) + 1) / 2 : static_cast<size_t>(v);
            // v is at most 255 here, so even 8-bit pixels with their pad byte fill no more than
            // 256 bytes. Five pixels take 5 + 1 bytes at 8 bits and 3 + 1 at 4 bits.
            uint8_t lit[256];
            if (!in.read(lit, bytes + (bytes & 1))) return IMGERR_READ;
            // Pixels past the row end are dropped, but the whole group has been read, so the next
            // code pair is still found in its place.
            for (int i = 0; i < v && x < w; ++i)
                put(four ? static_cast<uint8_t>(i & 1 ? lit[i / 2] & 15 : lit[i / 2] >> 4) : lit[i]);
        }
    }
}

}  // namespace

// Needs a zeroed record: for a depth outside the switch, such as 16, mode is not written and stays
// 0, which the table defines as unknown. The compression is not looked at, so a reader can still
// refuse a file that has a mode here.
int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    FilePtr f;
    Header h;
    if (int32_t s = openHeader(path, f, h)) return s;
    info->size = {h.width, h.height};
    // The readers undo the stored row order themselves, so the upper left is reported for
    // bottom-up files too.
    info->orientation = ORIENT_UL_HORIZONTAL;
    info->bitsPerPixel = h.bits;
    switch (h.bits) {
        case 1: info->mode = COLORMODE_MONO; break;
        case 4: info->mode = COLORMODE_16; break;
        case 8: info->mode = COLORMODE_256; break;
        case 24:
        case 32: info->mode = COLORMODE_RGB; break;
        default: break;  // unknown: the mode stays unset
    }
    return 0;
}

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t packByte, ImageStopFunc) {
    FilePtr f;
    Header h;
    if (int32_t s = openHeader(path, f, h)) return s;
    if (!rawMap(h) && !rleMap(h)) return IMGERR_UNSUPPORTED;
    // The palette is collected in local arrays so that a later read failure leaves the caller's
    // arrays untouched.
    uint8_t r[256], g[256], b[256];
    int32_t count;
    {
        ByteSource src(f.get(), 0);
        count = readPalette(src, h, r, g, b);
        if (count < 0) return count;
    }
    const ImageSize size{h.width, h.height};
    palfile::MapOut out;
    palfile::InFile in(f.get());
    // The length test comes before out.create allocates the raster. Run-length files are exempt,
    // since their coded size says nothing about the size of the image.
    if (!rleMap(h) && !holdsRows(f.get(), h)) return IMGERR_READ;
    if (!out.create(size, packByte != 0) || !in.init()) return IMGERR_NOMEMORY;
    // The palette was read from the same FILE, so its position has to be set before the first row.
    if (!in.seek(h.dataOffset)) return IMGERR_READ;
    if (rleMap(h)) {
        if (int32_t s = decodeRle(in, h, out)) return s;
    } else {
        const size_t st = stride(h.width, h.bits);
        palfile::RowBatches rows(in, st, h.height);
        if (!st || !rows.init()) return IMGERR_NOMEMORY;
        for (int32_t i = 0; i < h.height; ++i) {
            const uint8_t *row = rows.next();
            if (!row) return IMGERR_READ;
            // In a bottom-up file of 10 rows, stored row 0 becomes image row 9.
            const int32_t y = h.topDown ? i : h.height - 1 - i;
            uint8_t *dst = out.rowBuffer(y);
            if (h.bits == 8)
                std::memcpy(dst, row, static_cast<size_t>(h.width));
            else
                px::unpackBits(dst, row, h.bits, static_cast<size_t>(h.width));
            if (int32_t s = out.commit(y)) return s;
        }
    }
    std::memcpy(red, r, 256);
    std::memcpy(green, g, 256);
    std::memcpy(blue, b, 256);
    *countOut = count;
    *sizeOut = size;
    *imageOut = out.release();
    return 0;
}

namespace {

// One 8-bit channel from a bit field: its top 8 bits, or the narrower value
// scaled to 0..255.
struct Field {
    uint32_t mask = 0;
    int shift = 0, width = 0;
    explicit Field(uint32_t m) : mask(m) {
        if (!m) return;
        shift = __builtin_ctz(m);
        // Counts the set bits, which is the width of the field when the mask is one unbroken
        // group. 0x00F80000 gives shift 19 and width 5.
        width = __builtin_popcount(m >> shift);
    }
    uint8_t operator()(uint32_t px) const {
        if (!width) return 0;
        uint32_t v = (px & mask) >> shift;
        if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
        // Adding half the divisor rounds to nearest. For width 5, v = 16 gives (4080 + 15) / 31 =
        // 132 and v = 31 gives 255, so a full field reaches full intensity.
        return static_cast<uint8_t>((v * 255 + ((1u << width) - 1) / 2) / ((1u << width) - 1));
    }
};

#if defined(__x86_64__)
// Sixteen blue, green, red pixels a step into the three planes: each plane
// gathers its bytes from the three 16-byte words with one shuffle each.
__attribute__((target("ssse3"))) size_t splitBgrSsse3(uint8_t *r, uint8_t *g, uint8_t *b,
                                                      const uint8_t *p, size_t w) {
    __m128i m[3][3];
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 3; ++v) {
            alignas(16) int8_t t[16];
            for (int i = 0; i < 16; ++i) {
                // Channel k of pixel i is byte 3 * i + k of the 48, and at is its place within
                // word v. For blue, pixel 6 is byte 18, hence byte 2 of the second word. An index
                // of -1 makes the shuffle write 0, so the three partial results can be joined with
                // OR.
                int at = 3 * i + k - 16 * v;
                t[i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -1);
            }
            m[k][v] = _mm_load_si128(reinterpret_cast<const __m128i *>(t));
        }
    uint8_t *out[3] = {b, g, r};
    size_t x = 0;
    // Stops while fewer than 16 pixels are left, so no load goes past the 3 * w pixel bytes. The
    // return value tells splitBgr where to carry on.
    for (; x + 16 <= w; x += 16, p += 48) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
        for (int k = 0; k < 3; ++k) {
            __m128i c = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, m[k][0]), _mm_shuffle_epi8(a1, m[k][1])),
                                     _mm_shuffle_epi8(a2, m[k][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out[k] + x), c);
        }
    }
    return x;
}
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

// One stored 24-bit row into the planes.
void splitBgr(uint8_t *r, uint8_t *g, uint8_t *b, const uint8_t *p, size_t w) {
    size_t x = 0;
#if defined(__x86_64__)
    if (kHaveSsse3) x = splitBgrSsse3(r, g, b, p, w);
#endif
    // Finishes the 0 to 15 pixels the vector loop left, or does the whole row when that loop did
    // not run.
    for (p += 3 * x; x < w; ++x, p += 3) b[x] = p[0], g[x] = p[1], r[x] = p[2];
}

}  // namespace

int32_t readToRGB(const char *path, int32_t, const ImageSize *, uint8_t **rgbOut, ImageSize *sizeOut,
                  int32_t *orientation, ImageStopFunc) {
    FilePtr f;
    Header h;
    if (int32_t s = openHeader(path, f, h)) return s;
    // Bit fields are taken at 32 bits only; the masks are read from the header and may put the
    // channels anywhere in the pixel.
    const bool fields = h.bits == 32 && h.compression == kBitFields;
    if (!((h.bits == 24 || h.bits == 32) && h.compression == kRgb) && !fields) return IMGERR_UNSUPPORTED;
    const ImageSize size{h.width, h.height};
    if (!holdsRows(f.get(), h)) return IMGERR_READ;
    HostPtr<uint8_t> rgb = allocRaster(size, IMAGEFMT_RGBROWS);
    const size_t st = stride(h.width, h.bits);
    palfile::InFile in(f.get());
    palfile::RowBatches rows(in, st, h.height);
    if (!rgb || !st || !in.init() || !rows.init()) return IMGERR_NOMEMORY;
    if (!in.seek(h.dataOffset)) return IMGERR_READ;
    const size_t w = static_cast<size_t>(h.width);
    const Field fr(h.masks[0]), fg(h.masks[1]), fb(h.masks[2]);
    for (int32_t i = 0; i < h.height; ++i) {
        const uint8_t *p = rows.next();
        if (!p) return IMGERR_READ;
        const int32_t y = h.topDown ? i : h.height - 1 - i;
        // An image row is three planes of w bytes each, red, green, blue, so row y starts at y * 3
        // * w.
        uint8_t *r = rgb.get() + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
        if (h.bits == 24) {
            splitBgr(r, g, b, p, w);
        } else if (!fields) {
            // The fourth byte of each pixel is ignored.
            for (size_t x = 0; x < w; ++x, p += 4) b[x] = p[0], g[x] = p[1], r[x] = p[2];
        } else {
            for (size_t x = 0; x < w; ++x, p += 4) {
                uint32_t v = le32(p);
                r[x] = fr(v), g[x] = fg(v), b[x] = fb(v);
            }
        }
    }
    *rgbOut = rgb.release();
    *sizeOut = size;
    if (orientation) *orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size, const uint8_t *rgb,
                     int32_t, ImageStopFunc stopFunc) {
    if (!palfile::goodSize(size) || !rgb) return IMGERR_BADARG;
    // A mode without a BMP depth gives 0 and is refused below, before the file is opened.
    const int32_t bits = mode == COLORMODE_RGB ? 24 : mode == COLORMODE_16 ? 4
                         : mode == COLORMODE_256 || mode == COLORMODE_GREY ? 8 : 0;
    Layout l;
    if (!bits || layout(size->x, size->y, bits, &l)) return IMGERR_BADARG;
    palfile::IndexSource idx;
    if (mode != COLORMODE_RGB) {
        // Builds the palette from the whole image, since the palette must be in the file before
        // the first row. A failure or stop here returns without opening the file.
        if (int32_t s = idx.init(mode, rgb, *size, stopFunc)) return s;
    }
    const size_t w = static_cast<size_t>(size->x);
    HostPtr<uint8_t> row = hostAlloc(l.stride, true), index = hostAlloc(w);
    if (!row || !index) return IMGERR_NOMEMORY;
    FilePtr f = palfile::openWrite(path);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    writeStart(sink, l, idx.red(), idx.green(), idx.blue(), idx.count());
    int32_t stopped = 0;
    for (int32_t y = size->y - 1; y >= 0; --y) {
        if ((stopped = stopRequested(stopFunc, 0, 0)) != 0) break;
        uint8_t *out = row.get();
        if (mode == COLORMODE_RGB) {
            const uint8_t *r = rgb + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
            // Writes only 3 * w bytes; the padding up to the stride keeps its value from the
            // allocation. A width of 5 fills 15 of 16 bytes.
            for (size_t x = 0; x < w; ++x, out += 3) out[0] = b[x], out[1] = g[x], out[2] = r[x];
        } else if (bits == 8) {
            idx.row(y, out);
        } else {
            idx.row(y, index.get());
            px::packBits(out, index.get(), 4, w);
        }
        sink.put(row.get(), l.stride);
        if (!sink.ok()) return IMGERR_WRITE;
    }
    // Reached after a stop as well, so a partly written file still gets its header.
    int32_t s = writeFileHeader(f.get(), sink, l);
    // The file is closed even if the header failed, and the first error is the one kept. An error
    // also takes precedence over a stop.
    if (int32_t c = palfile::closeWritten(f, sink); !s) s = c;
    return s ? s : stopped ? IMGERR_STOPPED : 0;
}

int32_t writeFromMap(const char *path, int32_t, int32_t mode, const ImageSize *size, const void *map,
                     int32_t packByte, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                     int32_t count, ImageStopFunc stopFunc) {
    // Null colour arrays are accepted with a count of 0 or less, because writeStart then reads no
    // entry from them.
    if (!palfile::goodSize(size) || !map || (count > 0 && (!red || !green || !blue))) return IMGERR_BADARG;
    const int32_t bits = mode == COLORMODE_16 ? 4 : mode == COLORMODE_256 ? 8 : 0;
    Layout l;
    if (!bits || layout(size->x, size->y, bits, &l)) return IMGERR_BADARG;
    palfile::MapIn in(map, packByte != 0, *size);
    HostPtr<uint8_t> row = hostAlloc(l.stride, true);
    if (!row || !in.init()) return IMGERR_NOMEMORY;
    FilePtr f = palfile::openWrite(path);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    writeStart(sink, l, red, green, blue, count);
    const size_t w = static_cast<size_t>(size->x);
    int32_t stopped = 0;
    for (int32_t i = 0; i < size->y; ++i) {
        if ((stopped = stopRequested(stopFunc, size->y, i)) != 0) break;
        // The header stores a positive height, which means bottom-up, so the last image row is
        // written first.
        const uint8_t *m = in.row(size->y - 1 - i);
        if (bits == 8)
            std::memcpy(row.get(), m, w);
        else
            px::packBits(row.get(), m, 4, w);  // masks indices to 4 bits
        sink.put(row.get(), l.stride);
        if (!sink.ok()) return IMGERR_WRITE;
    }
    int32_t s = writeFileHeader(f.get(), sink, l);
    if (int32_t c = palfile::closeWritten(f, sink); !s) s = c;
    return s ? s : stopped ? IMGERR_STOPPED : 0;
}

}  // namespace rio::bmp
