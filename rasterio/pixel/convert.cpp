// Conversions between raster formats: palette to colour, grey levels, bit
// maps, tone operations and whole-raster row encodings.
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "pixel/scratch.h"
#include "pixel/tables.h"

namespace rio::px {
namespace {

// Pixels of a raster of positive size, or false.
bool pixelCount(const ImageSize *size, size_t *n) {
    size_t rgb;
    // The three-byte size is checked as well as the one-byte count, so a raster accepted here also
    // has a valid colour size.
    return size && pixelBytes(size->x, size->y, 3, &rgb) && pixelBytes(size->x, size->y, 1, n);
}

#if defined(__x86_64__)
// Eight pixels a step with AVX2: gather the palette words, sort their bytes
// into planes, store eight bytes per plane. Returns the pixels done.
__attribute__((target("avx2"))) size_t expandRowAvx2(uint8_t *r, uint8_t *g, uint8_t *b,
                                                     const uint8_t *idx, size_t w,
                                                     const uint32_t *pal) {
    // Within each 128-bit half this groups the bytes of four palette words as four reds, four
    // greens, four blues and four zeros (-1 clears a byte).
    const __m256i planes = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1,
                                            0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1);
    // Interleaves the 32-bit groups of both halves, giving eight reds, eight greens, eight blues
    // and eight zeros in pixel order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t x = 0;
    // Runs while a full group of eight is left, so neither the load nor the stores pass the row's
    // end; the caller finishes the rest.
    for (; x + 8 <= w; x += 8) {
        __m256i i = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(idx + x)));
        __m256i c = _mm256_i32gather_epi32(reinterpret_cast<const int *>(pal), i, 4);
        __m256i t = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(c, planes), order);
        __m128i rg = _mm256_castsi256_si128(t), bx = _mm256_extracti128_si256(t, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(r + x), rg);
        // The greens sit in the upper eight bytes of `rg`, and the store writes the lower eight,
        // so they are moved down first.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(g + x), _mm_unpackhi_epi64(rg, rg));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(b + x), bx);
    }
    return x;
}
// expandRowAvx2 is built for AVX2 regardless of how the rest is compiled, so it may be called only
// when this is true.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// One row through a palette of packed words (red | green << 8 | blue << 16):
// eight pixels are gathered into one 64-bit word per plane.
void expandRow(uint8_t *out, const uint8_t *idx, size_t w, const uint32_t *pal) {
    // Output rows are planar: w reds, then w greens, then w blues, 3 * w bytes in total.
    uint8_t *r = out, *g = out + w, *b = out + 2 * w;
    size_t x = 0;
#if defined(__x86_64__)
    // The loops below carry on from x. For w = 21, AVX2 does 16 pixels, the word loop has no full
    // group left, and the last five go one by one.
    if (kHaveAvx2) x = expandRowAvx2(r, g, b, idx, w, pal);
#endif
    for (; x + 8 <= w; x += 8) {
        uint64_t vr = 0, vg = 0, vb = 0;
        for (int k = 0; k < 8; ++k) {
            // Pixel x + k goes to byte k of the stored word, whatever the byte order.
            const int sh = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 8 * k : 56 - 8 * k;
            uint64_t c = pal[idx[x + k]];
            vr |= (c & 0xFF) << sh;
            vg |= (c >> 8 & 0xFF) << sh;
            vb |= (c >> 16 & 0xFF) << sh;
        }
        // memcpy because r + x need not be aligned for a 64-bit store.
        std::memcpy(r + x, &vr, 8);
        std::memcpy(g + x, &vg, 8);
        std::memcpy(b + x, &vb, 8);
    }
    for (; x < w; ++x) {
        uint32_t c = pal[idx[x]];
        r[x] = static_cast<uint8_t>(c);
        g[x] = static_cast<uint8_t>(c >> 8);
        b[x] = static_cast<uint8_t>(c >> 16);
    }
}

// 0, a failure, or the stop function's value with *stopped set.
int32_t expandRows(uint8_t *rgbOut, const uint8_t *map, uint8_t *const *rows,
                   const ImageSize *size, const uint8_t *red, const uint8_t *green,
                   const uint8_t *blue, ImageStopFunc stopFunc, bool *stopped) {
    const size_t w = static_cast<size_t>(size->x);
    const int32_t h = size->y;
    // The palette as packed words, read only up to the highest index the map
    // has used so far: a caller's shorter palette is never read past.
    uint32_t pal[256];
    // Number of palette entries packed so far. If the first row's highest index is 9, entries 0 to
    // 9 are loaded and this becomes 10; a next row with a highest index of 5 loads nothing.
    int32_t covered = 0;
    // Pack-byte rows are unpacked into a scratch row first.
    uint8_t small[5000];
    Scratch<> big;
    uint8_t *line = small;
    // Widths up to 5000 use the stack buffer; a plain byte map needs no buffer at all, as its rows
    // are read in place.
    if (rows && w > sizeof small) {
        big = scratch(w);
        if (!big) return IMGERR_NOMEMORY;
        line = big.get();
    }
    for (int32_t y = 0; y < h; ++y) {
        // Asked before the row is started, so on a stop the rows above y are complete.
        if (int32_t st = stopRequested(stopFunc, 0, 0)) {
            *stopped = true;
            return st;
        }
        const uint8_t *idx;
        if (rows) {
            if (!rows[y]) return IMGERR_BADARG;
            // The packed rows come without a length, so no source limit can be given; the row's
            // data must really unpack to w pixels.
            unpackBytes(line, w, rows[y], SIZE_MAX);
            idx = line;
        } else {
            idx = map + static_cast<size_t>(y) * w;
        }
        uint8_t top = 0;
        // The palette has to be extended before expandRow runs, because that function looks up
        // `pal` without any check on the index.
        for (size_t x = 0; x < w; ++x) top = idx[x] > top ? idx[x] : top;
        for (; covered <= top; ++covered)
            pal[covered] = red[covered] | static_cast<uint32_t>(green[covered]) << 8 |
                           static_cast<uint32_t>(blue[covered]) << 16;
        expandRow(rgbOut + static_cast<size_t>(y) * 3 * w, idx, w, pal);
    }
    return 0;
}

// Grey levels of up to 256 palette entries into a 256-entry table (entries
// >= count are 0), with the lowest and highest grey of the entries.
void greyPalette(uint8_t table[256], int32_t *minOut, int32_t *maxOut, const uint8_t *red,
                 const uint8_t *green, const uint8_t *blue, int32_t count) {
    int32_t n = count < 0 ? 0 : count > 256 ? 256 : count;
    // The bounds start crossed so that the first entry sets both. With a count of 0 they stay that
    // way: 255 as the lowest and 0 as the highest.
    int32_t lo = 255, hi = 0;
    std::memset(table, 0, 256);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t v = greyTabled(red[i], green[i], blue[i]);
        table[i] = v;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    if (minOut) *minOut = lo;
    if (maxOut) *maxOut = hi;
}

int32_t greyToBitsOrdered(uint8_t *bitsOut, const uint8_t *grey, int32_t w, int32_t h) {
    // Rows are padded to whole bytes: a width of 10 takes 2.
    const size_t rb = (static_cast<size_t>(w) + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *out = bitsOut + static_cast<size_t>(y) * rb;
        const uint8_t *g = grey + static_cast<size_t>(y) * static_cast<size_t>(w);
        // Bits are only ever set below, so the row is cleared first; this also leaves the pad bits
        // 0.
        std::memset(out, 0, rb);
        for (int32_t x = 0; x < w; ++x)
            if (kBayer[x & 7][y & 7] >= (g[x] >> 2)) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return 0;
}

// `d` may be negative; the sum is formed in int and limited to 0..255 so that diffused errors
// cannot wrap round.
inline uint8_t addClamped(uint8_t v, int32_t d) {
    int32_t r = v + d;
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Floyd-Steinberg error diffusion with dark pixels as set bits. The errors are added to `grey`
// itself, so the caller's grey raster is changed.
int32_t greyToBitsDiffused(uint8_t *bitsOut, uint8_t *grey, int32_t w, int32_t h, int32_t min,
                           int32_t max) {
    // With no spread of greys the threshold would equal every value and set
    // every pixel; threshold over the whole range instead.
    if (max == min) min = 0, max = 255;
    // With min 40 and max 200 the threshold is 120. A pixel of 130 leaves its bit clear and has
    // the error 130 - 200 = -70, so its right neighbour gets (7 * -70) >> 4 = -31; the shift
    // rounds negative shares downwards.
    const int32_t threshold = (min + max) / 2;
    const size_t rb = (static_cast<size_t>(w) + 7) / 8, sw = static_cast<size_t>(w);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *out = bitsOut + static_cast<size_t>(y) * rb;
        uint8_t *g = grey + static_cast<size_t>(y) * sw;
        // The last row has no row to pass errors to. Shares that would leave the raster at the
        // sides or the bottom are dropped.
        uint8_t *below = y + 1 < h ? g + sw : nullptr;
        std::memset(out, 0, rb);
        for (int32_t x = 0; x < w; ++x) {
            int32_t v = g[x], f;
            if (v > threshold) {
                f = v - max;
            } else {
                out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                f = v - min;
            }
            bool right = x + 1 < w;
            if (right) g[x + 1] = addClamped(g[x + 1], (7 * f) >> 4);
            if (below) {
                if (x > 0) below[x - 1] = addClamped(below[x - 1], (3 * f) >> 4);
                below[x] = addClamped(below[x], (5 * f) >> 4);
                if (right) below[x + 1] = addClamped(below[x + 1], (1 * f) >> 4);
            }
        }
    }
    return 0;
}

// Contrast-stretch mapping of one channel from its histogram.
void stretchMap(uint8_t m[256], const uint32_t hist[256]) {
    // Starts as the identity, so values outside the stretched range, and the whole channel on the
    // early return, stay as they are.
    for (int v = 0; v < 256; ++v) m[v] = static_cast<uint8_t>(v);
    int a = 0, b = 255;
    bool haveA = false, haveB = false;
    // The search for the low bound skips 0 to 16 and the one for the high bound skips 250 to 255,
    // so a few near-black or near-white pixels do not decide the stretch.
    for (int v = 17; v <= 255; ++v)
        if (hist[v]) {
            a = v, haveA = true;
            break;
        }
    for (int v = 249; v >= 1; --v)
        if (hist[v]) {
            b = v, haveB = true;
            break;
        }
    if (a >= b) return;
    // Found bounds follow the same law as the values between them (a -> 16,
    // b -> 250), so no tone inverts at a bound; a bound that was not found
    // keeps its value.
    int lo = haveA ? a : a + 1, hi = haveB ? b : b - 1;
    // With a = 50 and b = 150, the value 100 becomes 0.5 * 234 + 16 = 133.
    for (int v = lo; v <= hi; ++v)
        m[v] = static_cast<uint8_t>(static_cast<int>(static_cast<double>(v - a) / (b - a) * 234 + 16));
}

// Grey into a scratch buffer with `fill`, then to bits.
template <typename Fill>
int32_t viaGrey(uint8_t *bitsOut, const ImageSize *size, int32_t method, Fill fill) {
    size_t n;
    if (!bitsOut || !pixelCount(size, &n)) return IMGERR_BADARG;
    // Checked up front, so a bad method is refused before the grey raster is allocated and filled.
    if (method != 0 && method != 1) return IMGERR_BADARG;
    Scratch<> grey = scratch(n);
    if (!grey) return IMGERR_NOMEMORY;
    int32_t lo = 0, hi = 0;
    if (int32_t st = fill(grey.get(), &lo, &hi)) return st;
    // Diffusion overwrites its grey input; here that is the scratch buffer, so the caller's source
    // stays unchanged.
    return imageDLM_greyScaleToBitMap(bitsOut, grey.get(), size, lo, hi, method, 0);
}

}  // namespace
}  // namespace rio::px

using namespace rio;
using namespace rio::px;

extern "C" {

// ---- Palette to colour ------------------------------------------------------

QH_EXPORT int32_t imageDLM_mapToRGBBuffer(uint8_t *rgbOut, const uint8_t *map,
                                          const ImageSize *size, const uint8_t *red,
                                          const uint8_t *green, const uint8_t *blue,
                                          ImageStopFunc stopFunc) {
    size_t n;
    // The byte count is computed only to validate the size; the caller must supply 3 * x * y
    // bytes.
    if (!rgbOut || !map || !red || !green || !blue || !size || !pixelBytes(size->x, size->y, 3, &n))
        return IMGERR_BADARG;
    bool stopped = false;
    // `stopped` is not needed here: the buffer is the caller's, whether the conversion finished or
    // not.
    return expandRows(rgbOut, map, nullptr, size, red, green, blue, stopFunc, &stopped);
}

// `image` is a byte map, or an array of packed row pointers when `packByte` is set. A nonzero
// result does not always mean there is no output: after a stop *rgbOut is set and has to be freed
// by the caller, while after a failure it is left untouched.
QH_EXPORT int32_t imageDLM_extMapToRGB(uint8_t **rgbOut, const void *image, const ImageSize *size,
                                       const uint8_t *red, const uint8_t *green,
                                       const uint8_t *blue, int32_t packByte,
                                       ImageStopFunc stopFunc) {
    size_t n;
    if (!rgbOut || !image || !red || !green || !blue || !size ||
        !pixelBytes(size->x, size->y, 3, &n))
        return IMGERR_BADARG;
    HostPtr<uint8_t> out = hostAlloc(n);
    if (!out) return IMGERR_NOMEMORY;
    const uint8_t *map = packByte ? nullptr : static_cast<const uint8_t *>(image);
    uint8_t *const *rows = packByte ? static_cast<uint8_t *const *>(image) : nullptr;
    bool stopped = false;
    int32_t st = expandRows(out.get(), map, rows, size, red, green, blue, stopFunc, &stopped);
    // A stop keeps the partial raster for the caller; a failure frees it.
    if (st && !stopped) return st;
    *rgbOut = out.release();
    return st;
}

QH_EXPORT int32_t imageDLM_mapToRGB(uint8_t **rgbOut, const uint8_t *map, const ImageSize *size,
                                    const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                                    ImageStopFunc stopFunc) {
    return imageDLM_extMapToRGB(rgbOut, map, size, red, green, blue, 0, stopFunc);
}

// Turns planar rows into interleaved pixels of four bytes. The fourth byte is written as 0, not
// 255.
QH_EXPORT int32_t imageDLM_RGBToRGBA(uint8_t *rgbaOut, const uint8_t *rgb, const ImageSize *size,
                                     ImageStopFunc stopFunc) {
    size_t n;
    if (!rgbaOut || !rgb || !size || !pixelBytes(size->x, size->y, 4, &n)) return IMGERR_BADARG;
    const size_t w = static_cast<size_t>(size->x);
    for (int32_t y = 0; y < size->y; ++y) {
        if (int32_t st = stopRequested(stopFunc, 0, 0)) return st;
        const uint8_t *r = rgb + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
        uint8_t *o = rgbaOut + static_cast<size_t>(y) * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            o[4 * x] = r[x];
            o[4 * x + 1] = g[x];
            o[4 * x + 2] = b[x];
            o[4 * x + 3] = 0;
        }
    }
    return 0;
}

// ---- Grey levels and bit maps -------------------------------------------------

QH_EXPORT int32_t imageDLM_paletteToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                                              const uint8_t *red, const uint8_t *green,
                                              const uint8_t *blue, int32_t count) {
    if (!greyOut || !red || !green || !blue) return IMGERR_BADARG;
    uint8_t table[256];
    greyPalette(table, minOut, maxOut, red, green, blue, count);
    int32_t n = count < 0 ? 0 : count > 256 ? 256 : count;
    // The copy is limited to n entries, so greyOut needs room for `count` bytes, not for the
    // table's 256.
    std::memcpy(greyOut, table, static_cast<size_t>(n));
    return 0;
}

// The bounds describe the first `count` palette entries, including those no pixel uses. A pixel
// whose index is at or past `count` becomes 0, which the bounds do not take into account.
QH_EXPORT int32_t imageDLM_byteMapToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                                              const uint8_t *map, const uint8_t *red,
                                              const uint8_t *green, const uint8_t *blue,
                                              int32_t count, const ImageSize *size) {
    size_t n;
    if (!greyOut || !map || !red || !green || !blue || !pixelCount(size, &n)) return IMGERR_BADARG;
    uint8_t table[256];
    greyPalette(table, minOut, maxOut, red, green, blue, count);
    for (size_t i = 0; i < n; ++i) greyOut[i] = table[map[i]];
    return 0;
}

QH_EXPORT int32_t imageDLM_packByteToGreyScale(uint8_t *greyOut, int32_t *minOut,
                                               int32_t *maxOut, uint8_t *const *rows,
                                               const uint8_t *red, const uint8_t *green,
                                               const uint8_t *blue, int32_t count,
                                               const ImageSize *size) {
    size_t n;
    if (!greyOut || !rows || !red || !green || !blue || !pixelCount(size, &n)) return IMGERR_BADARG;
    uint8_t table[256];
    greyPalette(table, minOut, maxOut, red, green, blue, count);
    const size_t w = static_cast<size_t>(size->x);
    for (int32_t y = 0; y < size->y; ++y) {
        uint8_t *out = greyOut + static_cast<size_t>(y) * w;
        // A missing row ends the call with an error, with the rows above it already converted.
        if (!rows[y]) return IMGERR_BADARG;
        // The indices are unpacked straight into the output row and then replaced by their greys,
        // so no scratch row is needed.
        unpackBytes(out, w, rows[y], SIZE_MAX);
        for (size_t x = 0; x < w; ++x) out[x] = table[out[x]];
    }
    return 0;
}

// Weighs the channels by 0.30, 0.59 and 0.11 and then applies the tone table. Each product is
// rounded down separately, so white gives 76 + 150 + 28 = 254 before the table, and the sum cannot
// exceed a byte. The bounds are those of the final greys.
QH_EXPORT int32_t imageDLM_rgbToGreyScale(uint8_t *greyOut, int32_t *minOut, int32_t *maxOut,
                                          const uint8_t *rgb, const ImageSize *size) {
    size_t n;
    if (!greyOut || !rgb || !pixelCount(size, &n)) return IMGERR_BADARG;
    const size_t w = static_cast<size_t>(size->x);
    uint8_t lo = 255, hi = 0;
    for (int32_t y = 0; y < size->y; ++y) {
        const uint8_t *r = rgb + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
        uint8_t *out = greyOut + static_cast<size_t>(y) * w;
        // Three passes that the compiler can vectorise around the table
        // lookup: the quotients (v * k) / 100 as (v * m) >> 16, exact for
        // bytes; the tone table; the bounds.
        for (size_t x = 0; x < w; ++x)
            out[x] = static_cast<uint8_t>(((b[x] * 7209u) >> 16) + ((r[x] * 19661u) >> 16) +
                                          ((g[x] * 38667u) >> 16));
        for (size_t x = 0; x < w; ++x) out[x] = kGreyTone[out[x]];
        for (size_t x = 0; x < w; ++x) {
            lo = out[x] < lo ? out[x] : lo;
            hi = out[x] > hi ? out[x] : hi;
        }
    }
    if (minOut) *minOut = static_cast<int32_t>(lo);
    if (maxOut) *maxOut = static_cast<int32_t>(hi);
    return 0;
}

// Method 0 is the ordered pattern, which leaves `grey` alone and ignores min and max. Method 1 is
// diffusion, which uses both and overwrites `grey`.
QH_EXPORT int32_t imageDLM_greyScaleToBitMap(uint8_t *bitsOut, uint8_t *grey,
                                             const ImageSize *size, int32_t min, int32_t max,
                                             int32_t method, int32_t /*reserved*/) {
    size_t n;
    if (!bitsOut || !grey || !pixelCount(size, &n)) return IMGERR_BADARG;
    if (method == 0) return greyToBitsOrdered(bitsOut, grey, size->x, size->y);
    if (method == 1) return greyToBitsDiffused(bitsOut, grey, size->x, size->y, min, max);
    return IMGERR_BADARG;
}


QH_EXPORT int32_t imageDLM_rgbToBitMap(uint8_t *bitsOut, const uint8_t *rgb, const ImageSize *size,
                                       int32_t method, int32_t /*reserved*/) {
    // `rgb` is not checked here: imageDLM_rgbToGreyScale refuses a null one, and viaGrey passes
    // that status on.
    return viaGrey(bitsOut, size, method, [&](uint8_t *g, int32_t *lo, int32_t *hi) {
        return imageDLM_rgbToGreyScale(g, lo, hi, rgb, size);
    });
}

QH_EXPORT int32_t imageDLM_byteMapToBitMap(uint8_t *bitsOut, const uint8_t *map,
                                           const uint8_t *red, const uint8_t *green,
                                           const uint8_t *blue, int32_t count,
                                           const ImageSize *size, int32_t method,
                                           int32_t /*reserved*/) {
    // The bounds handed on are those of the palette, so they also set the threshold when the error
    // is diffused.
    return viaGrey(bitsOut, size, method, [&](uint8_t *g, int32_t *lo, int32_t *hi) {
        return imageDLM_byteMapToGreyScale(g, lo, hi, map, red, green, blue, count, size);
    });
}

QH_EXPORT int32_t imageDLM_packByteToBitMap(uint8_t *bitsOut, uint8_t *const *rows,
                                            const uint8_t *red, const uint8_t *green,
                                            const uint8_t *blue, int32_t count,
                                            const ImageSize *size, int32_t method,
                                            int32_t /*reserved*/) {
    // A missing row makes the grey step fail, so `bitsOut` is not written at all in that case.
    return viaGrey(bitsOut, size, method, [&](uint8_t *g, int32_t *lo, int32_t *hi) {
        return imageDLM_packByteToGreyScale(g, lo, hi, rows, red, green, blue, count, size);
    });
}

// Replaces the colours in place with the same grey in all three planes. Unlike
// imageDLM_rgbToGreyScale it rounds the sum to the nearest value and applies no tone table.
QH_EXPORT int32_t imageDLM_RGBToRGBGreyScale(uint8_t *rgb, const ImageSize *size,
                                             ImageStopFunc stopFunc) {
    size_t n;
    if (!rgb || !size || !pixelBytes(size->x, size->y, 3, &n)) return IMGERR_BADARG;
    // The products of the rule, tabled: the same doubles summed in the same
    // order give the same result as computing them per pixel.
    struct Products {
        double r[256], g[256], b[256];
        Products() {
            for (int v = 0; v < 256; ++v) r[v] = 0.30 * v, g[v] = 0.59 * v, b[v] = 0.11 * v;
        }
    };
    // Built once, on the first call, and read-only afterwards.
    static const Products kP;
    const double *tr = kP.r, *tg = kP.g, *tb = kP.b;
    const size_t w = static_cast<size_t>(size->x);
    for (int32_t y = 0; y < size->y; ++y) {
        if (int32_t st = stopRequested(stopFunc, 0, 0)) return st;
        uint8_t *r = rgb + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
        for (size_t x = 0; x < w; ++x) {
            // Keep this order of additions, as floating-point sums depend on it. For red 10, green
            // 20 and blue 30 it gives 11.8 + 3.0 + 3.3 + 0.5 = 18.6, stored as 18.
            double v = tg[g[x]] + tr[r[x]];
            v += tb[b[x]];
            v += 0.5;
            r[x] = g[x] = b[x] = static_cast<uint8_t>(static_cast<int>(v));
        }
    }
    return 0;
}

// ---- Tone -------------------------------------------------------------------------

QH_EXPORT int32_t imageDLM_applyGamma(uint8_t *dst, const uint8_t *src, const ImageSize *size,
                                      double gamma) {
    size_t n;
    if (!dst || !src || !size || !pixelBytes(size->x, size->y, 3, &n)) return IMGERR_BADARG;
    uint8_t table[256];
    // When no table is built the pixels stay unchanged, but a separate `dst` still has to receive
    // them; memmove allows the two to overlap.
    if (!buildGammaTable(table, gamma)) {
        if (dst != src) std::memmove(dst, src, n);
        return 0;
    }
    // One table serves all three channels, so the plane layout does not matter, and dst may equal
    // src.
    for (size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
    return 0;
}

QH_EXPORT int32_t imageDLM_applyGammaToPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                               int32_t count, double gamma) {
    if (!red || !green || !blue) return IMGERR_BADARG;
    uint8_t table[256];
    if (!buildGammaTable(table, gamma)) return 0;
    // A palette has at most 256 entries; a negative count is treated as 0.
    int32_t n = count < 0 ? 0 : count > 256 ? 256 : count;
    for (int32_t i = 0; i < n; ++i) {
        red[i] = table[red[i]];
        green[i] = table[green[i]];
        blue[i] = table[blue[i]];
    }
    return 0;
}

QH_EXPORT int32_t imageDLM_negate(uint8_t *dst, const uint8_t *src, const ImageSize *size) {
    size_t n;
    if (!dst || !src || !size || !pixelBytes(size->x, size->y, 3, &n)) return IMGERR_BADARG;
    // For a byte, ~v equals 255 - v, so 200 becomes 55. dst may equal src.
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
    return 0;
}

QH_EXPORT int32_t imageDLM_negatePalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                         int32_t count) {
    if (!red || !green || !blue) return IMGERR_BADARG;
    int32_t n = count < 0 ? 0 : count > 256 ? 256 : count;
    for (int32_t i = 0; i < n; ++i) {
        red[i] = static_cast<uint8_t>(~red[i]);
        green[i] = static_cast<uint8_t>(~green[i]);
        blue[i] = static_cast<uint8_t>(~blue[i]);
    }
    return 0;
}

// Returns a new raster in *bitsOut and leaves `bits` unchanged. With `runLength` set, both are
// arrays of row pointers to runs; otherwise both are flat bit maps.
QH_EXPORT int32_t imageDLM_invertBitMap(void **bitsOut, const void *bits, const ImageSize *size,
                                        int32_t runLength) {
    if (!bitsOut || !bits || !size || size->x <= 0 || size->y <= 0) return IMGERR_BADARG;
    if (!runLength) {
        HostPtr<uint8_t> out = allocRaster(*size, IMAGEFMT_BITMAP);
        size_t n;
        // Tested before the null check, so a size that cannot be represented is reported as a bad
        // argument and not as lack of memory.
        if (!rasterBytes(*size, IMAGEFMT_BITMAP, &n)) return IMGERR_BADARG;
        if (!out) return IMGERR_NOMEMORY;
        const uint8_t *in = static_cast<const uint8_t *>(bits);
        for (size_t i = 0; i < n; ++i) out.get()[i] = static_cast<uint8_t>(~in[i]);
        // Pad bits past the width are no pixels: they stay clear.
        if (size->x % 8) {
            const size_t rb = (static_cast<size_t>(size->x) + 7) / 8;
            // For a width of 11 the remainder is 3, and 0xFF00 >> 3 has the low byte 0xE0: the
            // three leftmost bits are kept.
            const uint8_t keep = static_cast<uint8_t>(0xFF00u >> (size->x % 8));
            for (size_t i = rb - 1; i < n; i += rb) out.get()[i] &= keep;
        }
        *bitsOut = out.release();
        return 0;
    }
    const uint16_t *const *src = static_cast<const uint16_t *const *>(bits);
    const int32_t w = size->x;
    const size_t cap = maxRuns(w);
    RowArray rows;
    if (!rows.create(size->y)) return IMGERR_NOMEMORY;
    // Allocated when a row first needs it and reused for later ones.
    Scratch<uint16_t> clear;
    for (int32_t y = 0; y < size->y; ++y) {
        const uint16_t *in = src[y];
        bool covered = false;
        size_t n = in ? coveringRuns(in, cap, w, &covered) : 0;
        if (!covered) {
            // A missing row is all clear; a row whose runs fall short of the
            // width is made whole first, so the inverted row covers it too.
            if (!clear && !(clear = scratch<uint16_t>(cap))) return IMGERR_NOMEMORY;
            n = normaliseRuns(clear.get(), in, nullptr, in ? cap : 0, w);
            in = clear.get();
        }
        // Swap clear and set: a leading clear run of nonzero length gets a
        // zero clear run before it; a leading zero run is dropped.
        bool prepend = loadRun(in, 0) != 0;
        size_t m = prepend ? n + 1 : n - 1;
        // Runs take two bytes each. Room for one is kept even when m is 0, where a single zero run
        // is stored.
        uint16_t *dst = reinterpret_cast<uint16_t *>(rows.allocRow(y, 2 * (m ? m : 1)));
        if (!dst) return IMGERR_NOMEMORY;
        if (prepend) {
            storeRun(dst, 0, 0);
            std::memcpy(dst + 1, in, 2 * n);
        } else if (m) {
            std::memcpy(dst, in + 1, 2 * m);
        } else {
            storeRun(dst, 0, 0);
        }
    }
    *bitsOut = rows.release();
    return 0;
}

QH_EXPORT int32_t imageDLM_tintPalette(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t count,
                                       const uint8_t *tint) {
    if (!red || !green || !blue || !tint) return IMGERR_BADARG;
    int32_t n = count < 0 ? 0 : count > 256 ? 256 : count;
    for (int32_t i = 0; i < n; ++i) {
        // A tint of 255 leaves the channel as it is and 0 clears it; 128 on a value of 200 gives
        // 25600 / 255 = 100, rounded down. The product is formed in int, so it does not overflow a
        // byte.
        red[i] = static_cast<uint8_t>(tint[0] * red[i] / 255);
        green[i] = static_cast<uint8_t>(tint[1] * green[i] / 255);
        blue[i] = static_cast<uint8_t>(tint[2] * blue[i] / 255);
    }
    return 0;
}

QH_EXPORT int32_t imageDLM_tintImage(uint8_t *rgb, const ImageSize *size, const uint8_t *tint,
                                     ImageStopFunc stopFunc) {
    size_t n;
    if (!rgb || !tint || !size || !pixelBytes(size->x, size->y, 3, &n)) return IMGERR_BADARG;
    // The same rule as imageDLM_tintPalette, worked out once per channel and value instead of once
    // per pixel.
    uint8_t t[3][256];
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 256; ++v) t[k][v] = static_cast<uint8_t>(tint[k] * v / 255);
    const size_t w = static_cast<size_t>(size->x);
    for (int32_t y = 0; y < size->y; ++y) {
        // This loop passes the height and the current row to the stop function, where the others
        // here pass zeros. Rows above y are already tinted when it stops.
        if (int32_t st = stopRequested(stopFunc, size->y, y)) return st;
        uint8_t *row = rgb + static_cast<size_t>(y) * 3 * w;
        for (int k = 0; k < 3; ++k)
            for (size_t x = 0; x < w; ++x) row[k * w + x] = t[k][row[k * w + x]];
    }
    return 0;
}

// Two passes over the raster: the first counts the values of each channel, the second maps them.
// The channels are stretched independently, so the colour balance can shift. A null raster is
// accepted and does nothing.
QH_EXPORT int32_t imageDLM_RGBToRGBEqualized(uint8_t *rgb, const ImageSize *size,
                                             ImageStopFunc stopFunc) {
    if (!rgb) return 0;
    size_t n;
    if (!size || !pixelBytes(size->x, size->y, 3, &n)) return IMGERR_BADARG;
    const size_t w = static_cast<size_t>(size->x);
    static uint32_t hist[3][256];
    // The table is static and still holds the previous call's counts.
    std::memset(hist, 0, sizeof hist);
    for (int32_t y = 0; y < size->y; ++y) {
        // A stop during counting leaves the raster unchanged.
        if (int32_t st = stopRequested(stopFunc, 0, 0)) return st;
        const uint8_t *row = rgb + static_cast<size_t>(y) * 3 * w;
        for (int k = 0; k < 3; ++k)
            for (size_t x = 0; x < w; ++x) ++hist[k][row[k * w + x]];
    }
    uint8_t m[3][256];
    for (int k = 0; k < 3; ++k) stretchMap(m[k], hist[k]);
    for (int32_t y = 0; y < size->y; ++y) {
        // A stop in this pass leaves the rows above y stretched and the others as they were.
        if (int32_t st = stopRequested(stopFunc, 0, 0)) return st;
        uint8_t *row = rgb + static_cast<size_t>(y) * 3 * w;
        for (int k = 0; k < 3; ++k)
            for (size_t x = 0; x < w; ++x) row[k * w + x] = m[k][row[k * w + x]];
    }
    return 0;
}

// ---- Whole-raster row encodings -------------------------------------------------

QH_EXPORT int32_t imageDLM_runLengthEncodeBitMap(uint16_t ***rowsOut, const uint8_t *bits,
                                                 const ImageSize *size) {
    size_t n;
    if (!rowsOut || !bits || !size || !rasterBytes(*size, IMAGEFMT_BITMAP, &n))
        return IMGERR_BADARG;
    const int32_t w = size->x;
    const size_t rb = rowBytes(w, IMAGEFMT_BITMAP);
    RowArray rows;
    if (!rows.create(size->y)) return IMGERR_NOMEMORY;
    // One buffer of the largest possible row is reused for encoding; each result is then copied
    // into a row of exactly its own size.
    Scratch<uint16_t> runs = scratch<uint16_t>(maxRuns(w));
    if (!runs) return IMGERR_NOMEMORY;
    for (int32_t y = 0; y < size->y; ++y) {
        size_t k = encodeRuns(runs.get(), bits + static_cast<size_t>(y) * rb, w);
        uint8_t *dst = rows.allocRow(y, 2 * k);
        if (!dst) return IMGERR_NOMEMORY;
        std::memcpy(dst, runs.get(), 2 * k);
    }
    *rowsOut = reinterpret_cast<uint16_t **>(rows.release());
    return 0;
}

// Replaces the row array in *rows with a flat bit map and frees the rows, so pointers the caller
// kept to them become invalid.
QH_EXPORT int32_t imageDLM_stretchRLEToBitMap(void **rows, const ImageSize *size) {
    size_t n;
    if (!rows || !*rows || !size || !rasterBytes(*size, IMAGEFMT_BITMAP, &n)) return IMGERR_BADARG;
    HostPtr<uint8_t> out = allocRaster(*size, IMAGEFMT_BITMAP, true);
    if (!out) return IMGERR_NOMEMORY;
    uint16_t **in = static_cast<uint16_t **>(*rows);
    const int32_t w = size->x;
    const size_t rb = rowBytes(w, IMAGEFMT_BITMAP);
    for (int32_t y = 0; y < size->y; ++y)
        if (in[y]) decodeRuns(out.get() + static_cast<size_t>(y) * rb, in[y], maxRuns(w), w);
    // Freed only after all rows are decoded; the error returns above leave *rows and its data as
    // they were.
    freeRaster(in, size->y, IMAGEFMT_RLEBITMAP);
    *rows = out.release();
    return 0;
}

}  // extern "C"
