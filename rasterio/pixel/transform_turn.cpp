// Quarter turns, mirroring, orientation turns and pixel doubling.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "pixel/transform_internal.h"

namespace rio::xf {
namespace {

// Turns rasters by 90, 180 or 270 degrees, mirrors them in place, brings them to one orientation
// and doubles them. A turn works band by band from one contiguous buffer into another; quarter
// turns of byte planes use 8 x 8 SSE2 transposes, while bits and multi-byte pixels move singly.
// For a turn, row arrays are first decoded to a contiguous raster and afterwards encoded again.
// The orientation call chains turn and mirror, and relies on the turn having stored the new raster
// and swapped size before the mirror starts.
constexpr int32_t kBand = 64;  // rows per band, columns per block: keeps both sides in cache

// Turns source rows [y0, y1) of a plane of E-byte elements.
template <int E>
void turnBand(uint8_t *dst, size_t dstStride, const uint8_t *src, size_t srcStride, int32_t w,
              int32_t h, int32_t angle, int32_t y0, int32_t y1, int32_t xFrom = 0,
              int32_t xTo = -1) {
    // The default -1 means "up to w". An xTo of 0 is a real, empty range: turnBandBytes passes it
    // as xEnd when w < 8.
    if (xTo < 0) xTo = w;
    for (int32_t xb = xFrom; xb < xTo; xb += kBand) {
        const int32_t xe = std::min(xTo, xb + kBand);
        for (int32_t x = xb; x < xe; ++x) {
            // One source column fills one destination row, so d is set once per column. With w = 4
            // and h = 3, pixel (1, 2) goes to (2, 2) at 90 and to (0, 1) at 270.
            if (angle == 90) {  // src (x, y) -> dst (y, w-1-x)
                uint8_t *d = dst + dstStride * static_cast<size_t>(w - 1 - x);
                for (int32_t y = y0; y < y1; ++y)
                    std::memcpy(d + static_cast<size_t>(y) * E,
                                src + srcStride * static_cast<size_t>(y) + static_cast<size_t>(x) * E, E);
            } else {  // 270: src (x, y) -> dst (h-1-y, x)
                uint8_t *d = dst + dstStride * static_cast<size_t>(x);
                for (int32_t y = y0; y < y1; ++y)
                    std::memcpy(d + static_cast<size_t>(h - 1 - y) * E,
                                src + srcStride * static_cast<size_t>(y) + static_cast<size_t>(x) * E, E);
            }
        }
    }
}

// Transposes the 8 x 8 bytes at src (rows srcStride apart): out[k] holds
// column k, row 0 in its lowest byte.
inline void transpose8(const uint8_t *src, size_t srcStride, uint64_t out[8]) {
    __m128i a[8];
    // Loads exactly 8 bytes per row, so a block at the right edge of the last row reads nothing
    // beyond it.
    for (int r = 0; r < 8; ++r)
        a[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + srcStride * r));
    // Each interleave doubles the piece of a column that lies together: t0 pairs rows 0 and 1, u0
    // holds rows 0 to 3 of columns 0 to 3, and v[0] holds columns 0 and 1 complete.
    __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
    __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
    __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                    _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<uint64_t>(_mm_cvtsi128_si64(v[i]));
        out[2 * i + 1] = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v[i], v[i])));
    }
}

// Byte planes: 8 x 8 blocks, columns of each block in turn, so that every
// destination row receives whole cache lines per band.
void turnBandBytes(uint8_t *dst, size_t dstStride, const uint8_t *src, size_t srcStride, int32_t w,
                   int32_t h, int32_t angle, int32_t y0, int32_t y1) {
    // With w = 21, xEnd is 16. A last band of 6 rows starting at y0 = 64 gives yEnd = 64, so it
    // has no whole block and turnBand does all of it.
    const int32_t yEnd = y0 + (y1 - y0) / 8 * 8, xEnd = w / 8 * 8;
    uint64_t t[8];
    for (int32_t x = 0; x < xEnd; x += 8) {
        for (int32_t y = y0; y < yEnd; y += 8) {
            transpose8(src + srcStride * static_cast<size_t>(y) + x, srcStride, t);
            for (int k = 0; k < 8; ++k) {
                // t[k] is source column x + k with row y in the lowest byte, so on little-endian
                // x86 a plain copy puts rows y to y + 7 at rising offsets. At 270 the rows must
                // run backwards: the byte swap puts row y + 7 first, at h - 8 - y, and row y last,
                // at h - 1 - y.
                if (angle == 90) {
                    std::memcpy(dst + dstStride * static_cast<size_t>(w - 1 - x - k) + y, &t[k], 8);
                } else {
                    uint64_t r = __builtin_bswap64(t[k]);
                    std::memcpy(dst + dstStride * static_cast<size_t>(x + k) + (h - 8 - y), &r, 8);
                }
            }
        }
    }
    // Rows and columns past the last whole block.
    if (yEnd < y1) turnBand<1>(dst, dstStride, src, srcStride, w, h, angle, yEnd, y1, 0, xEnd);
    // The call above stops at xEnd and this one takes the full band height, so the corner where
    // both remainders meet is turned once.
    if (xEnd < w) turnBand<1>(dst, dstStride, src, srcStride, w, h, angle, y0, y1, xEnd, w);
}

// dst and src must not overlap, because the far end of dst is written while src is still being
// read. reverseRow therefore passes a scratch copy as src.
template <int E>
void reverseElems(uint8_t *dst, const uint8_t *src, int32_t w) {
    for (int32_t x = 0; x < w; ++x)
        std::memcpy(dst + static_cast<size_t>(w - 1 - x) * E, src + static_cast<size_t>(x) * E, E);
}

void reverseBytes(uint8_t *p, size_t n) {
    size_t i = 0, j = n;
    // Swaps 8-byte groups from both ends; at least 16 bytes must remain or the two groups would
    // overlap. With n = 20, bytes 0-7 trade places with 12-19, and std::reverse turns the middle
    // 8-11.
    while (j - i >= 16) {
        uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + j - 8, 8);
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
        std::memcpy(p + i, &b, 8);
        std::memcpy(p + j - 8, &a, 8);
        i += 8;
        j -= 8;
    }
    std::reverse(p + i, p + j);
}

void reverseCopyBytes(uint8_t *dst, const uint8_t *src, size_t n) {
    size_t x = 0;
    // With n = 10, source bytes 0-7 land reversed at dst 2-9, then the tail loop puts byte 8 at
    // dst[1] and byte 9 at dst[0].
    for (; x + 8 <= n; x += 8) {
        uint64_t v;
        std::memcpy(&v, src + x, 8);
        v = __builtin_bswap64(v);
        std::memcpy(dst + n - 8 - x, &v, 8);
    }
    for (; x < n; ++x) dst[n - 1 - x] = src[x];
}

// dst = src with its pixels in reverse order.
void reverseCopy(uint8_t *dst, const uint8_t *src, int32_t w, int32_t format) {
    const size_t n = static_cast<size_t>(w);
    switch (format) {
        case IMAGEFMT_BITMAP:
            // Only set bits are written below, so the row has to start out zero; this also clears
            // the padding bits after pixel w - 1.
            std::memset(dst, 0, bitRowBytes(w));
            for (int32_t x = 0; x < w; ++x)
                if (getBit(src, x)) setBit(dst, w - 1 - x, true);
            break;
        case IMAGEFMT_BYTEMAP:
        case IMAGEFMT_BYTEMAP2: reverseCopyBytes(dst, src, n); break;
        // A row holds three planes of w bytes. Reversing all 3 * w bytes at once would also
        // exchange the first and last plane.
        case IMAGEFMT_RGBROWS:
            for (int c = 0; c < 3; ++c) reverseCopyBytes(dst + c * n, src + c * n, n);
            break;
        case IMAGEFMT_RGBPIXELS: reverseElems<3>(dst, src, w); break;
        case IMAGEFMT_RGBA: reverseElems<4>(dst, src, w); break;
    }
}

// Reverses the pixels of one row in place.
void reverseRow(uint8_t *row, int32_t w, int32_t format, uint8_t *scratch) {
    const size_t n = static_cast<size_t>(w);
    // scratch must hold a full row for bit maps, RGB triplets and RGBA. The byte formats never
    // touch it, so it may be null for them.
    switch (format) {
        case IMAGEFMT_BITMAP: {
            std::memcpy(scratch, row, bitRowBytes(w));
            for (int32_t x = 0; x < w; ++x) setBit(row, w - 1 - x, getBit(scratch, x));
            break;
        }
        case IMAGEFMT_BYTEMAP:
        case IMAGEFMT_BYTEMAP2: reverseBytes(row, n); break;
        case IMAGEFMT_RGBROWS:
            for (int c = 0; c < 3; ++c) reverseBytes(row + c * n, n);
            break;
        case IMAGEFMT_RGBPIXELS:
            std::memcpy(scratch, row, 3 * n);
            reverseElems<3>(row, scratch, w);
            break;
        case IMAGEFMT_RGBA:
            std::memcpy(scratch, row, 4 * n);
            reverseElems<4>(row, scratch, w);
            break;
    }
}

// Turns a contiguous raster (formats 1, 3..7) into a new one.
int32_t turnFlat(uint8_t *dst, const uint8_t *src, const ImageSize &size, int32_t format,
                 int32_t angle, ImageStopFunc stopFunc) {
    const int32_t w = size.x, h = size.y;
    const ImageSize out = angle == 180 ? size : ImageSize{h, w};
    const size_t srb = rowBytes(w, format), drb = rowBytes(out.x, format);
    for (int32_t y0 = 0; y0 < h; y0 += kBand) {
        const int32_t y1 = std::min(h, y0 + kBand);
        // The stop function is consulted for each row of the band before any of that band is
        // turned. A stop leaves dst partly filled, and imageDLM_rotate then discards it.
        for (int32_t y = y0; y < y1; ++y)
            if (stopRequested(stopFunc, h, y)) return IMGERR_STOPPED;
        if (angle == 180) {
            for (int32_t y = y0; y < y1; ++y) {
                reverseCopy(dst + drb * static_cast<size_t>(h - 1 - y),
                            src + srb * static_cast<size_t>(y), w, format);
            }
            continue;
        }
        switch (format) {
            case IMAGEFMT_BITMAP:
                for (int32_t y = y0; y < y1; ++y) {
                    const uint8_t *s = src + srb * static_cast<size_t>(y);
                    for (int32_t x = 0; x < w; ++x) {
                        // Clear bits are skipped, so dst must arrive zeroed; imageDLM_rotate asks
                        // allocRaster for that with bit maps only.
                        if (!getBit(s, x)) continue;
                        if (angle == 90)
                            setBit(dst + drb * static_cast<size_t>(w - 1 - x), y, true);
                        else
                            setBit(dst + drb * static_cast<size_t>(x), h - 1 - y, true);
                    }
                }
                break;
            case IMAGEFMT_BYTEMAP:
            case IMAGEFMT_BYTEMAP2: turnBandBytes(dst, drb, src, srb, w, h, angle, y0, y1); break;
            case IMAGEFMT_RGBROWS:
                // Plane c starts c * w bytes into a source row but c * h bytes into a destination
                // row, while the strides span all three planes. With w = 100 and h = 40, plane 2
                // starts at 200 and at 80.
                for (int c = 0; c < 3; ++c)
                    turnBandBytes(dst + static_cast<size_t>(c) * out.x, drb,
                                  src + static_cast<size_t>(c) * w, srb, w, h, angle, y0, y1);
                break;
            case IMAGEFMT_RGBPIXELS: turnBand<3>(dst, drb, src, srb, w, h, angle, y0, y1); break;
            case IMAGEFMT_RGBA: turnBand<4>(dst, drb, src, srb, w, h, angle, y0, y1); break;
        }
    }
    return 0;
}

bool knownFormat(int32_t f) { return f >= IMAGEFMT_BITMAP && f <= IMAGEFMT_PACKBYTE; }
// In these formats data points to an array of row pointers, not to one block of pixels.
bool rowArray(int32_t f) { return f == IMAGEFMT_RLEBITMAP || f == IMAGEFMT_PACKBYTE; }

}  // namespace
}  // namespace rio::xf

using namespace rio;
using namespace rio::xf;

extern "C" {

// The result is complete before *image, *sizeOut or data changes, so an error or a stop leaves the
// caller's raster as it was. If *image equals data, the old raster is freed and replaced;
// otherwise the caller keeps owning data as well.
int32_t imageDLM_rotate(void **image, ImageSize *sizeOut, void *data, const ImageSize *size,
                        int32_t format, int32_t angle, ImageStopFunc stopFunc) {
    if (!image || !data || !validSize(size) || !knownFormat(format)) return IMGERR_BADARG;
    if (angle != 90 && angle != 180 && angle != 270) return IMGERR_BADARG;
    const ImageSize in = *size;
    const ImageSize out = angle == 180 ? in : ImageSize{in.y, in.x};
    const bool rows = rowArray(format);
    const int32_t flatFormat =
        format == IMAGEFMT_RLEBITMAP ? IMAGEFMT_BITMAP : rows ? IMAGEFMT_BYTEMAP : format;

    HostPtr<uint8_t> decoded;
    const uint8_t *src = static_cast<const uint8_t *>(data);
    if (rows) {
        decoded = decodeRows(static_cast<void *const *>(data), in, format);
        if (!decoded) return IMGERR_NOMEMORY;
        src = decoded.get();
    }
    HostPtr<uint8_t> dst = allocRaster(out, flatFormat, flatFormat == IMAGEFMT_BITMAP);
    if (!dst) return IMGERR_NOMEMORY;
    int32_t st = turnFlat(dst.get(), src, in, flatFormat, angle, stopFunc);
    if (st) return st;

    void *result = dst.get();
    if (rows) {
        // src points into decoded, which is not needed after the turn; freeing it before encoding
        // lowers the peak memory use.
        decoded.reset();
        result = encodeRows(dst.get(), out, format);
        if (!result) return IMGERR_NOMEMORY;
        dst.reset();
    } else {
        // Ownership passes to the caller through result; without the release, HostPtr would free
        // the raster on return.
        dst.release();
    }
    if (*image == data) freeRaster(data, in.y, format);
    *image = result;
    // A half turn keeps the dimensions and does not write *sizeOut, so a caller with a separate
    // sizeOut must fill it itself.
    if (sizeOut && angle != 180) *sizeOut = out;
    return 0;
}

int32_t imageDLM_mirror(void *data, const ImageSize *size, int32_t format, int32_t leftRight,
                        ImageStopFunc stopFunc) {
    if (!data || !validSize(size) || !knownFormat(format)) return IMGERR_BADARG;
    const int32_t w = size->x, h = size->y;
    if (rowArray(format)) {
        void **rows = static_cast<void **>(data);
        if (!leftRight) {
            // A top-bottom mirror only exchanges row pointers, so nothing is decoded and null rows
            // move along with the others.
            for (int32_t y = 0; y < h / 2; ++y) {
                if (stopRequested(stopFunc, h, y)) return IMGERR_STOPPED;
                std::swap(rows[y], rows[h - 1 - y]);
            }
            return 0;
        }
        const bool bits = format == IMAGEFMT_RLEBITMAP;
        const int32_t flat = bits ? IMAGEFMT_BITMAP : IMAGEFMT_BYTEMAP;
        size_t scratchBytes;
        if (!mulSize(bits ? IMAGE_RLE_MAXRUNS(static_cast<size_t>(w)) : static_cast<size_t>(w),
                     2, &scratchBytes))
            return IMGERR_NOMEMORY;
        HostPtr<uint8_t> line = hostAlloc(rowBytes(w, flat), true), bitsCopy = hostAlloc(bitRowBytes(w)),
                         enc = hostAlloc(scratchBytes);
        if (!line || !bitsCopy || !enc) return IMGERR_NOMEMORY;
        for (int32_t y = 0; y < h; ++y) {
            if (stopRequested(stopFunc, h, y)) return IMGERR_STOPPED;
            // A null row has nothing to mirror and stays null.
            if (!rows[y]) continue;
            std::memset(line.get(), 0, rowBytes(w, flat));
            if (bits)
                unrunRow(line.get(), rows[y], w);
            else
                unpackRow(line.get(), static_cast<const uint8_t *>(rows[y]), w);
            reverseRow(line.get(), w, flat, bitsCopy.get());
            // A re-encoded row can be longer than the old one: always a new block.
            uint8_t *row = bits ? runRow(line.get(), w, reinterpret_cast<uint16_t *>(enc.get()))
                                : packRow(line.get(), w, enc.get());
            // The old row is freed only once its replacement exists. On failure, rows before y are
            // already mirrored and the rest are unchanged but valid.
            if (!row) return IMGERR_NOMEMORY;
            dlmSystem_kelFree(rows[y]);
            rows[y] = row;
        }
        return 0;
    }
    uint8_t *p = static_cast<uint8_t *>(data);
    const size_t rb = rowBytes(w, format);
    HostPtr<uint8_t> scratch;
    // These are the formats for which reverseRow copies the row first; byte planes are reversed in
    // place without scratch.
    if (leftRight && (format == IMAGEFMT_BITMAP || format == IMAGEFMT_RGBPIXELS ||
                      format == IMAGEFMT_RGBA)) {
        scratch = hostAlloc(rb);
        if (!scratch) return IMGERR_NOMEMORY;
    }
    if (leftRight) {
        for (int32_t y = 0; y < h; ++y) {
            if (stopRequested(stopFunc, h, y)) return IMGERR_STOPPED;
            reverseRow(p + rb * static_cast<size_t>(y), w, format, scratch.get());
        }
    } else {
        // Half the height is enough, since each step settles two rows. With h = 5, rows 0 and 4
        // and rows 1 and 3 change places, and row 2 stays.
        for (int32_t y = 0; y < h / 2; ++y) {
            if (stopRequested(stopFunc, h, y)) return IMGERR_STOPPED;
            std::swap_ranges(p + rb * static_cast<size_t>(y), p + rb * static_cast<size_t>(y + 1),
                             p + rb * static_cast<size_t>(h - 1 - y));
        }
    }
    return 0;
}

int32_t imageDLM_convertToUpperLeftHorizontal(void **image, ImageSize *size, int32_t orientation,
                                              int32_t format, ImageStopFunc stopFunc) {
    if (!image || !*image || !validSize(size) || !knownFormat(format)) return IMGERR_BADARG;
    // Each code: quarter turn (0 = none), then left-right mirror, then row flip.
    struct Recipe { int32_t angle; bool leftRight, flipRows; };
    // Indexed by orientation, and the order of steps matters. Code 0 turns (x, y) to (y, w-1-x),
    // and the row flip then gives (y, x), a plain transpose. Code 4 changes nothing.
    static const Recipe kRecipes[8] = {
        {90, false, true}, {270, false, false}, {90, false, false}, {270, false, true},
        {0, false, false}, {0, true, false},    {0, false, true},   {0, true, true}};
    if (orientation < 0 || orientation > 7) return IMGERR_BADARG;
    const Recipe &r = kRecipes[orientation];
    int32_t st = 0;
    // Passing *image as data makes the turn replace the caller's raster, and size is both input
    // and output, so the mirrors below see the swapped dimensions.
    if (r.angle) st = imageDLM_rotate(image, size, *image, size, format, r.angle, stopFunc);
    if (!st && r.leftRight) st = imageDLM_mirror(*image, size, format, 1, stopFunc);
    if (!st && r.flipRows) st = imageDLM_mirror(*image, size, format, 0, stopFunc);
    return st;
}

int32_t imageDLM_doubleImage(uint8_t *dst, const uint8_t *src, const ImageSize *size,
                             int32_t bytesPerPixel) {
    if (!dst || !src || !validSize(size) || bytesPerPixel <= 0) return IMGERR_BADARG;
    size_t rowLen, total;
    // total is computed only to reject sizes whose doubled raster would overflow; dst must have
    // room for that many bytes.
    if (!pixelBytes(size->x, 1, static_cast<size_t>(bytesPerPixel), &rowLen) ||
        !pixelBytes(size->x, size->y, static_cast<size_t>(bytesPerPixel) * 4, &total))
        return IMGERR_BADARG;
    for (int32_t y = 0; y < size->y; ++y) {
        const uint8_t *s = src + rowLen * static_cast<size_t>(y);
        uint8_t *d = dst + rowLen * 4 * static_cast<size_t>(y);
        // Doubles single bytes, not pixel groups: planes of w, w and w bytes in a row become
        // planes of 2w each.
        for (size_t i = 0; i < rowLen; ++i) d[2 * i] = d[2 * i + 1] = s[i];
        // Each source row yields two equal rows of 2 * rowLen bytes, hence the step of 4 * rowLen
        // in d. With rowLen = 10, source row 1 fills bytes 40-79.
        std::memcpy(d + 2 * rowLen, d, 2 * rowLen);
    }
    return 0;
}
}
