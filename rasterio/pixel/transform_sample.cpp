// Resampling, sub-images and warping.
#include <algorithm>
#include <cstring>

#include "pixel/transform_internal.h"
#include "quillhost/numeric.h"

namespace rio::xf {

// acc[i] += s[i] x w over a row: the bulk of a reduction's work, so it is
// built for AVX2 as well where the processor has it.
__attribute__((target_clones("avx2", "default"))) void accumulate(uint32_t *acc, const uint8_t *s,
                                                                   size_t n, uint32_t w) {
    for (size_t i = 0; i < n; ++i) acc[i] += s[i] * w;
}

// Unweighted form for exact ratios, where the rows of a block share one weight. Rows of 10, 20 and
// 30 leave 60, and the caller multiplies by ratioWeight once instead of weighting three times.
__attribute__((target_clones("avx2", "default"))) void accumulateSum(uint32_t *acc, const uint8_t *s,
                                                                      size_t n) {
    for (size_t i = 0; i < n; ++i) acc[i] += s[i];
}

}  // namespace rio::xf

using namespace rio;
using namespace rio::xf;

extern "C" {

// Resizes an RGB raster whose rows hold a red, a green and a blue run one after the other. The
// result stays in a HostPtr until the last step, so an error or a stop frees it and leaves *rgbOut
// null. The sums are 32-bit fixed point: each resampling direction scales by 512, which the final
// shift removes.
int32_t imageDLM_resize(uint8_t **rgbOut, const ImageSize *size, const uint8_t *rgb,
                        const ImageSize *sourceSize, ImageStopFunc stopFunc) {
    if (!rgbOut) return IMGERR_BADARG;
    *rgbOut = nullptr;
    if (!rgb || !validSize(size) || !validSize(sourceSize)) return IMGERR_BADARG;
    const ImageSize src = *sourceSize, dst = *size;
    HostPtr<uint8_t> out = allocRaster(dst, IMAGEFMT_RGBROWS);
    if (!out) return IMGERR_NOMEMORY;

    Axis ax{src.x, dst.x}, ay{src.y, dst.y};
    // Tables and sum rows in one scratch block.
    size_t hx = ax.m > ax.n ? sizeof(Blend) * ax.m : ax.m < ax.n ? sizeof(Spread) * ax.n : 0;
    size_t hy = ay.m > ay.n ? sizeof(Blend) * ay.m : ay.m < ay.n ? sizeof(Spread) * ay.n : 0;
    const size_t rowSums = 3 * static_cast<size_t>(dst.x);  // one row, three channels
    const size_t srcVals = 3 * static_cast<size_t>(src.x);
    // Enlarging or keeping rows: three sum rows of the destination width;
    // reducing rows: two accumulators of the source width and one sum row.
    const size_t sums = std::max(3 * rowSums, 2 * srcVals + rowSums);
    size_t bytes = hx + hy + sums * sizeof(uint32_t) + 16;
    HostPtr<uint8_t> scratch = hostAlloc(bytes);
    if (!scratch) return IMGERR_NOMEMORY;
    uint8_t *p = scratch.get();
    // The tables come first in the scratch block, horizontal then vertical, and the sum rows
    // follow. hx and hy are zero for an unchanged axis, so p then does not move.
    if (ax.m > ax.n) ax.blend = reinterpret_cast<Blend *>(p);
    if (ax.m < ax.n) ax.spread = reinterpret_cast<Spread *>(p);
    p += hx;
    if (ay.m > ay.n) ay.blend = reinterpret_cast<Blend *>(p);
    if (ay.m < ay.n) ay.spread = reinterpret_cast<Spread *>(p);
    p += hy;
    uint32_t *rowA = reinterpret_cast<uint32_t *>(p);
    uint32_t *rowB = rowA + rowSums;
    for (Axis *a : {&ax, &ay}) {
        // Up to 1024:1 the weights are nonzero and the unweighted sums stay
        // within the 32-bit bound of the weighted ones.
        if (a->m < a->n && a->n % a->m == 0 && a->n / a->m <= 1024) {
            // No sample straddles a boundary: sums of `ratio` samples, one weight.
            a->ratio = a->n / a->m;
            a->ratioWeight = static_cast<uint32_t>(weight(a->m, a->n));
        }
    }
    if (ax.blend) enlargeTable(ax.blend, ax.n, ax.m);
    if (ax.spread) reduceTable(ax.spread, ax.n, ax.m);
    if (ay.blend) enlargeTable(ay.blend, ay.n, ay.m);
    if (ay.spread) reduceTable(ay.spread, ay.n, ay.m);

    const size_t srb = 3 * static_cast<size_t>(src.x), drb = 3 * static_cast<size_t>(dst.x);
    const size_t dw = static_cast<size_t>(dst.x);
    // Makes one destination-width row of sums from source row y, covering the three channels in
    // one call. The sums still carry the horizontal scale of 512, so emit must be given a value
    // that shifts it away.
    auto horizRow = [&](uint32_t *sums, int32_t y) {
        horizontal3(sums, dw, rgb + srb * static_cast<size_t>(y), static_cast<size_t>(src.x), ax);
    };
    // value(i) must already be shifted down to pixel scale. The index i runs straight across the
    // red, green and blue runs, since the sum rows use the same layout as the output.
    auto emit = [&](int32_t y, auto value) {
        uint8_t *d = out.get() + drb * static_cast<size_t>(y);
        for (size_t i = 0; i < rowSums; ++i) d[i] = clamp255(value(i));
    };

    if (ax.ratio == 2 && ay.ratio == 2) {
        // 2:1 both ways: every weight is 256, so each output is the sum of
        // its 2 x 2 block times 256 x 256, shifted by 18: the sum over 4.
        for (int32_t k = 0; k < dst.y; ++k) {
            // The stop function is asked about source rows here, as in the general reduction
            // below, so its progress runs to src.y and not to dst.y. For k = 3 it sees rows 6 and
            // 7, the two rows this step reads. An exact 2:1 ratio means 2 * k + 1 stays below
            // src.y.
            for (int32_t j = 2 * k; j < 2 * k + 2; ++j)
                if (int32_t st = stopRequested(stopFunc, src.y, j)) return st;
            const uint8_t *s0 = rgb + srb * static_cast<size_t>(2 * k), *s1 = s0 + srb;
            uint8_t *d = out.get() + drb * static_cast<size_t>(k);
            for (int c = 0; c < 3; ++c) {
                const uint8_t *a = s0 + c * static_cast<size_t>(src.x), *b = s1 + c * static_cast<size_t>(src.x);
                // Four bytes add up to at most 1020, and 1020 >> 2 is 255, so the cast cannot wrap
                // and no clamp is needed. A block of 10, 20, 30 and 41 sums to 101 and gives 25,
                // as the shift rounds down.
                uint8_t *o = d + c * dw;
                for (size_t x = 0; x < dw; ++x)
                    o[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
            }
        }
    } else if (ay.spread) {
        // The sums are linear in integers with one final shift, so the
        // vertical weights go first and each destination row needs a single
        // horizontal pass.
        uint32_t *cur = rowA, *next = rowA + srcVals, *hsum = next + srcVals;
        std::memset(cur, 0, 2 * srcVals * sizeof(uint32_t));
        for (int32_t j = 0; j < src.y; ++j) {
            if (int32_t st = stopRequested(stopFunc, src.y, j)) return st;
            const uint8_t *s = rgb + srb * static_cast<size_t>(j);
            const Spread &sp = ay.spread[j];
            const uint32_t wc = static_cast<uint32_t>(sp.wc), wn = static_cast<uint32_t>(sp.wn);
            if (ay.ratio)  // equal weights: add now, weigh once at the end
                accumulateSum(cur, s, srcVals);
            else
                accumulate(cur, s, srcVals, wc);
            // Nonzero when source row j straddles two destination rows. Reducing 5 rows to 2 puts
            // the boundary at 2.5, so row 2 adds to both accumulators.
            if (wn) accumulate(next, s, srcVals, wn);
            if (sp.completes) {
                horizontal3(hsum, dw, cur, static_cast<size_t>(src.x), ax);
                // Exact ratios were summed without weights, so their common weight is applied
                // here; otherwise it is already in the sums. For 2:1 rows of 10 and 30, the sum 40
                // becomes 20480 after the horizontal pass, times 256 is 5242880, and >> 18 gives
                // 20.
                const uint32_t wv = ay.ratio ? ay.ratioWeight : 1;
                emit(sp.d, [&](size_t i) { return (hsum[i] * wv) >> 18; });
                // next already contains the straddling row's share of the following destination
                // row, so it must become cur and not be cleared. The buffer just emitted is the
                // one to zero.
                std::swap(cur, next);
                std::memset(next, 0, srcVals * sizeof(uint32_t));
            }
        }
    } else {
        // Minus one matches no source row, so the first destination row fills both caches.
        int32_t haveA = -1, haveB = -1;  // source rows held in rowA, rowB
        for (int32_t k = 0; k < dst.y; ++k) {
            if (int32_t st = stopRequested(stopFunc, dst.y, k)) return st;
            // The height is unchanged, so destination row k comes from source row k alone. No
            // vertical weight is applied, which is why the shift is 9 and not 18.
            if (!ay.blend) {
                horizRow(rowA, k);
                emit(k, [&](size_t i) { return rowA[i] >> 9; });
                continue;
            }
            const Blend &b = ay.blend[k];
            // Moving down the image, the lower source row of one pair often becomes the upper row
            // of the next. Going from rows 3 and 4 to rows 4 and 5, the swap brings row 4 into
            // rowA, and only row 5 needs a horizontal pass.
            if (haveA != b.i0) {
                if (haveB == b.i0) {
                    std::swap(rowA, rowB);
                    std::swap(haveA, haveB);
                } else {
                    horizRow(rowA, b.i0);
                    haveA = b.i0;
                }
            }
            // This test must follow the one above, because the swap changes which row rowB holds.
            if (haveB != b.i1) {
                horizRow(rowB, b.i1);
                haveB = b.i1;
            }
            const uint32_t w0 = static_cast<uint32_t>(b.w0), w1 = static_cast<uint32_t>(b.w1);
            emit(k, [&](size_t i) { return (rowA[i] * w0 + rowB[i] * w1) >> 18; });
        }
    }
    *rgbOut = out.release();
    return 0;
}

// Picks one source pixel per destination pixel, without blending. makeSteps turns the rectangle
// into a source column for each destination column (xs) and a source row for each destination row
// (ys). When it reports nothing to do, the call succeeds and dst is left as it was.
int32_t imageDLM_extractRGBSubImage(uint8_t *dst, const ImageSize *dstSize, const uint8_t *src,
                                    const ImageSize *srcSize, const double *rect) {
    if (!dst || !src || !dstSize || !srcSize) return IMGERR_BADARG;
    Steps s;
    bool nothing;
    if (int32_t st = makeSteps(s, *dstSize, *srcSize, rect, false, &nothing)) return st;
    if (nothing) return 0;
    const size_t dw = static_cast<size_t>(dstSize->x), sw = static_cast<size_t>(srcSize->x);
    for (int32_t y = 0; y < dstSize->y; ++y) {
        uint8_t *d = dst + 3 * dw * static_cast<size_t>(y);
        // When enlarging, neighbouring destination rows often sample the same source row, so the
        // finished row is copied. Testing y first keeps ys[y - 1] from being read at row 0.
        if (y > 0 && s.ys[y] == s.ys[y - 1]) {
            std::memcpy(d, d - 3 * dw, 3 * dw);
            continue;
        }
        const uint8_t *row = src + 3 * sw * static_cast<size_t>(s.ys[y]);
        // The channels are separate runs inside a row, so the same column xs[x] is read at offsets
        // 0, sw and 2 * sw.
        for (int c = 0; c < 3; ++c)
            for (size_t x = 0; x < dw; ++x) d[c * dw + x] = row[c * sw + s.xs[x]];
    }
    return 0;
}

}  // extern "C"

namespace rio::xf {
namespace {

// Byte-map destinations from any row source: `row(y)` yields the source row
// y as bytes (palette indices).
template <typename RowFn>
int32_t sampleToBytes(uint8_t *dst, const ImageSize &dstSize, const Steps &s,
                      const uint8_t *table, RowFn row) {
    const size_t dw = static_cast<size_t>(dstSize.x);
    for (int32_t y = 0; y < dstSize.y; ++y) {
        uint8_t *d = dst + dw * static_cast<size_t>(y);
        // Copying the previous output also avoids a call to row(), which for packed sources can
        // mean decoding.
        if (y > 0 && s.ys[y] == s.ys[y - 1]) {
            std::memcpy(d, d - dw, dw);
            continue;
        }
        const uint8_t *r = row(s.ys[y]);
        // The table is tested once per row and not per pixel. It is indexed by the source byte, so
        // it needs an entry for each value that occurs in the source.
        if (table)
            for (size_t x = 0; x < dw; ++x) d[x] = table[r[s.xs[x]]];
        else
            for (size_t x = 0; x < dw; ++x) d[x] = r[s.xs[x]];
    }
    return 0;
}

// Decodes pack-byte source rows on demand, one row cached.
struct PackRows {
    uint8_t *const *rows;
    int32_t width;
    // Borrowed buffer of width bytes. It must outlive this object, and the pointer returned by a
    // call is valid until another row is asked for.
    uint8_t *line;
    // No row has the number -1, so the first call decodes.
    int32_t held = -1;
    const uint8_t *operator()(int32_t y) {
        if (held != y) {
            // Clearing first makes a null row read as zeros and keeps bytes of the row held before
            // from showing through.
            std::memset(line, 0, static_cast<size_t>(width));
            if (rows[y]) unpackRow(line, rows[y], width);
            held = y;
        }
        return line;
    }
};

// Source bit map rows (plain or run lengths) as bit rows.
struct BitRows {
    const void *src;
    bool runLength;
    int32_t width;
    uint8_t *line;  // bitRowBytes(width) for run-length rows
    int32_t held = -1;
    const uint8_t *operator()(int32_t y) {
        // Plain bit maps are contiguous, so the row is returned in place. For run lengths, src is
        // instead an array of row pointers, and the row is expanded into line.
        if (!runLength) return static_cast<const uint8_t *>(src) + bitRowBytes(width) * static_cast<size_t>(y);
        if (held != y) {
            const void *r = static_cast<void *const *>(src)[y];
            std::memset(line, 0, bitRowBytes(width));
            if (r) unrunRow(line, r, width);
            held = y;
        }
        return line;
    }
};

// Clears the row and then sets only the one bits, so the padding bits after the last pixel are
// zero too.
void sampleBits(uint8_t *d, int32_t dw, const uint8_t *r, const int32_t *xs) {
    std::memset(d, 0, bitRowBytes(dw));
    for (int32_t x = 0; x < dw; ++x)
        if (getBit(r, xs[x])) setBit(d, x, true);
}

// Expands sampled bits to bytes, writing one of two values per pixel. Plain and run-length sources
// share the loop because BitRows hides the difference.
int32_t subFromBits(uint8_t *dst, const ImageSize *dstSize, const void *src,
                    const ImageSize *srcSize, const double *rect, int32_t setValue,
                    int32_t clearValue, bool runLength) {
    if (!dst || !src || !dstSize || !srcSize) return IMGERR_BADARG;
    Steps s;
    bool nothing;
    if (int32_t st = makeSteps(s, *dstSize, *srcSize, rect, true, &nothing)) return st;
    if (nothing) return 0;
    HostPtr<uint8_t> line = hostAlloc(bitRowBytes(srcSize->x));
    if (!line) return IMGERR_NOMEMORY;
    BitRows rows{src, runLength, srcSize->x, line.get()};
    // Only the low eight bits are kept, so a setValue of 300 is written as 44.
    const uint8_t setV = static_cast<uint8_t>(setValue), clearV = static_cast<uint8_t>(clearValue);
    const size_t dw = static_cast<size_t>(dstSize->x);
    for (int32_t y = 0; y < dstSize->y; ++y) {
        uint8_t *d = dst + dw * static_cast<size_t>(y);
        if (y > 0 && s.ys[y] == s.ys[y - 1]) {
            std::memcpy(d, d - dw, dw);
            continue;
        }
        const uint8_t *r = rows(s.ys[y]);
        for (size_t x = 0; x < dw; ++x) d[x] = getBit(r, s.xs[x]) ? setV : clearV;
    }
    return 0;
}

// Bit map destination (plain, or run-length rows into the caller's array).
int32_t bitsToBits(void *dst, const ImageSize *dstSize, const void *src, const ImageSize *srcSize,
                   const double *rect, bool runLength) {
    if (!dst || !src || !dstSize || !srcSize) return IMGERR_BADARG;
    Steps s;
    bool nothing;
    if (int32_t st = makeSteps(s, *dstSize, *srcSize, rect, true, &nothing)) return st;
    if (nothing) return 0;
    const size_t drb = bitRowBytes(dstSize->x);
    HostPtr<uint8_t> line = hostAlloc(bitRowBytes(srcSize->x)), out, runs;
    if (!line) return IMGERR_NOMEMORY;
    // Run-length output needs two more buffers: out holds the sampled bits of one row, and runs
    // takes its encoding at the largest size IMAGE_RLE_MAXRUNS allows for. Plain output needs
    // neither, since it is written straight into dst.
    if (runLength) {
        out = hostAlloc(drb);
        size_t n;
        if (!mulSize(IMAGE_RLE_MAXRUNS(static_cast<size_t>(dstSize->x)), sizeof(uint16_t), &n))
            return IMGERR_NOMEMORY;
        runs = hostAlloc(n);
        if (!out || !runs) return IMGERR_NOMEMORY;
    }
    BitRows rows{src, runLength, srcSize->x, line.get()};
    uint8_t **dstRows = static_cast<uint8_t **>(dst);
    for (int32_t y = 0; y < dstSize->y; ++y) {
        uint8_t *d = runLength ? out.get() : static_cast<uint8_t *>(dst) + drb * static_cast<size_t>(y);
        // Repeated rows are sampled again here, but BitRows still holds the decoded source row, so
        // a run-length row is not expanded twice in succession.
        sampleBits(d, dstSize->x, rows(s.ys[y]), s.xs);
        if (runLength) {
            uint8_t *row = runRow(d, dstSize->x, reinterpret_cast<uint16_t *>(runs.get()));
            if (!row) {
                // Undoes the call on failure: rows 0 to y - 1 were stored by this loop, so they
                // are freed and their entries nulled. Entry y and those after it have not been
                // written.
                for (int32_t i = 0; i < y; ++i) {
                    dlmSystem_kelFree(dstRows[i]);
                    dstRows[i] = nullptr;
                }
                return IMGERR_NOMEMORY;
            }
            dstRows[y] = row;
        }
    }
    return 0;
}

}  // namespace
}  // namespace rio::xf

extern "C" {

// Source rows are contiguous and as wide as srcSize->x, so the row source is plain pointer
// arithmetic. A null table copies the indices unchanged.
int32_t imageDLM_extractByteMapSubImage(uint8_t *dst, const ImageSize *dstSize, const uint8_t *src,
                                        const ImageSize *srcSize, const double *rect,
                                        const uint8_t *table) {
    if (!dst || !src || !dstSize || !srcSize) return IMGERR_BADARG;
    Steps s;
    bool nothing;
    if (int32_t st = makeSteps(s, *dstSize, *srcSize, rect, false, &nothing)) return st;
    if (nothing) return 0;
    const size_t sw = static_cast<size_t>(srcSize->x);
    return sampleToBytes(dst, *dstSize, s, table,
                         [&](int32_t y) { return src + sw * static_cast<size_t>(y); });
}

// As for contiguous byte maps, but PackRows decodes source rows on demand into one line buffer.
// The whole source is therefore never held unpacked, and rows that are not sampled are not
// decoded.
int32_t imageDLM_subByteMapFromPackByte(uint8_t *dst, const ImageSize *dstSize,
                                        uint8_t *const *srcRows, const ImageSize *srcSize,
                                        const double *rect, const uint8_t *table) {
    if (!dst || !srcRows || !dstSize || !srcSize) return IMGERR_BADARG;
    Steps s;
    bool nothing;
    if (int32_t st = makeSteps(s, *dstSize, *srcSize, rect, false, &nothing)) return st;
    if (nothing) return 0;
    HostPtr<uint8_t> line = hostAlloc(static_cast<size_t>(srcSize->x));
    if (!line) return IMGERR_NOMEMORY;
    PackRows rows{srcRows, srcSize->x, line.get()};
    return sampleToBytes(dst, *dstSize, s, table, rows);
}

int32_t imageDLM_extractPackByteSubImage(uint8_t **dstRows, const ImageSize *dstSize,
                                         uint8_t *const *srcRows, const ImageSize *srcSize,
                                         const double *rect, const uint8_t *table) {
    if (!dstRows || !srcRows || !dstSize || !srcSize) return IMGERR_BADARG;
    Steps s;
    bool nothing;
    if (int32_t st = makeSteps(s, *dstSize, *srcSize, rect, false, &nothing)) return st;
    if (nothing) return 0;
    const size_t dw = static_cast<size_t>(dstSize->x);
    // Three one-row buffers: line for the decoded source, out for the sampled pixels and enc for
    // their encoding. enc allows two bytes per pixel.
    HostPtr<uint8_t> line = hostAlloc(static_cast<size_t>(srcSize->x)), out = hostAlloc(dw),
                     enc = hostAlloc(2 * dw);
    if (!line || !out || !enc) return IMGERR_NOMEMORY;
    PackRows rows{srcRows, srcSize->x, line.get()};
    for (int32_t y = 0; y < dstSize->y; ++y) {
        const uint8_t *r = rows(s.ys[y]);
        for (size_t x = 0; x < dw; ++x) out.get()[x] = table ? table[r[s.xs[x]]] : r[s.xs[x]];
        // Each destination row gets its own encoding, even when it repeats the row above. The
        // entries are freed one by one, so two of them must not share a pointer.
        uint8_t *row = packRow(out.get(), dstSize->x, enc.get());
        if (!row) {
            for (int32_t i = 0; i < y; ++i) {
                dlmSystem_kelFree(dstRows[i]);
                dstRows[i] = nullptr;
            }
            return IMGERR_NOMEMORY;
        }
        dstRows[y] = row;
    }
    return 0;
}

int32_t imageDLM_extractBitMapSubImage(uint8_t *dst, const ImageSize *dstSize, const uint8_t *src,
                                       const ImageSize *srcSize, const double *rect) {
    return bitsToBits(dst, dstSize, src, srcSize, rect, false);
}

// Any nonzero runLength means that src is an array of row pointers and not contiguous bits. A
// wrong flag would make pixel data be read as pointers.
int32_t imageDLM_subByteMapFromBitMap(uint8_t *dst, const ImageSize *dstSize, const void *src,
                                      const ImageSize *srcSize, const double *rect,
                                      int32_t setValue, int32_t clearValue, int32_t runLength) {
    return subFromBits(dst, dstSize, src, srcSize, rect, setValue, clearValue, runLength != 0);
}

int32_t imageDLM_subByteMapFromRLEBitMap(uint8_t *dst, const ImageSize *dstSize,
                                         uint16_t *const *srcRows, const ImageSize *srcSize,
                                         const double *rect, int32_t setValue,
                                         int32_t clearValue) {
    return subFromBits(dst, dstSize, srcRows, srcSize, rect, setValue, clearValue, true);
}

// The format decides what dst and src point to: contiguous pixels for plain bit maps, byte maps
// and RGB, or arrays of row pointers for run lengths and pack bytes. The sizes and the rectangle
// are checked in the function called. Palette indices pass through unmapped, as no table is given.
int32_t imageDLM_extractSubImage(void *dst, const ImageSize *dstSize, const void *src,
                                 const ImageSize *srcSize, const double *rect, int32_t format) {
    switch (format) {
        case IMAGEFMT_BITMAP: return bitsToBits(dst, dstSize, src, srcSize, rect, false);
        case IMAGEFMT_RLEBITMAP: return bitsToBits(dst, dstSize, src, srcSize, rect, true);
        case IMAGEFMT_BYTEMAP:
        case IMAGEFMT_BYTEMAP2:
            return imageDLM_extractByteMapSubImage(static_cast<uint8_t *>(dst), dstSize,
                                                   static_cast<const uint8_t *>(src), srcSize, rect,
                                                   nullptr);
        case IMAGEFMT_RGBROWS:
            return imageDLM_extractRGBSubImage(static_cast<uint8_t *>(dst), dstSize,
                                               static_cast<const uint8_t *>(src), srcSize, rect);
        case IMAGEFMT_PACKBYTE:
            return imageDLM_extractPackByteSubImage(static_cast<uint8_t **>(dst), dstSize,
                                                    static_cast<uint8_t *const *>(src), srcSize,
                                                    rect, nullptr);
        default: return IMGERR_BADARG;
    }
}

// Walks the destination and asks the transform where each pixel lies in the source, so transform
// must map destination to source. Working in this direction gives each destination pixel one value
// and leaves no holes. Pixels that land outside take the fill.
int32_t imageDLM_warp(void **imageOut, const ImageSize *size, const void *source,
                      const ImageSize *sourceSize, int32_t format, const Transform *transform,
                      const uint8_t *fill, ImageStopFunc stopFunc) {
    if (!imageOut) return IMGERR_BADARG;
    *imageOut = nullptr;
    if (!source || !transform || !validSize(size) || !validSize(sourceSize)) return IMGERR_BADARG;
    const bool bits = format == IMAGEFMT_BITMAP || format == IMAGEFMT_RLEBITMAP;
    const bool rows = format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE;
    if (!(bits || format == IMAGEFMT_BYTEMAP || format == IMAGEFMT_BYTEMAP2 ||
          format == IMAGEFMT_RGBROWS || format == IMAGEFMT_PACKBYTE))
        return IMGERR_BADARG;
    // Row-array formats are worked on in an unpacked form: run lengths as plain bits and pack
    // bytes as a byte map. The loop then handles three layouts, and rows are encoded again as they
    // finish.
    const int32_t flat = bits ? IMAGEFMT_BITMAP : format == IMAGEFMT_RGBROWS ? IMAGEFMT_RGBROWS
                                                                             : IMAGEFMT_BYTEMAP;
    const uint8_t zero[3] = {0, 0, 0};
    // RGB uses three fill bytes and the other formats only fill[0]; for bits, any nonzero value
    // means set.
    if (!fill) fill = zero;
    const ImageSize S = *sourceSize, D = *size;

    HostPtr<uint8_t> decoded;
    const uint8_t *src = static_cast<const uint8_t *>(source);
    if (rows) {
        decoded = decodeRows(static_cast<void *const *>(source), S, format);
        if (!decoded) return IMGERR_NOMEMORY;
        src = decoded.get();
    }
    const size_t srb = rowBytes(S.x, flat), drb = rowBytes(D.x, flat);
    // Contiguous destinations are built in place; row arrays row by row.
    HostPtr<uint8_t> line, enc;
    RowArray outRows;
    uint8_t *flatOut = nullptr;
    if (rows) {
        size_t encBytes;
        // Both cases need two bytes per unit: a run is a 16-bit value, and a packed row is allowed
        // two bytes per pixel.
        if (!mulSize(bits ? IMAGE_RLE_MAXRUNS(static_cast<size_t>(D.x)) : static_cast<size_t>(D.x), 2,
                     &encBytes))
            return IMGERR_NOMEMORY;
        line = hostAlloc(drb);
        enc = hostAlloc(encBytes);
        if (!line || !enc || !outRows.create(D.y)) return IMGERR_NOMEMORY;
    } else {
        HostPtr<uint8_t> out = allocRaster(D, flat);
        if (!out) return IMGERR_NOMEMORY;
        // Ownership passes to the caller before the loop starts, so a stop can return at once with
        // the finished rows in *imageOut.
        flatOut = out.release();
        *imageOut = flatOut;
    }
    const double limit = 2147483647.0;
    const size_t sw = static_cast<size_t>(S.x), dw = static_cast<size_t>(D.x);
    for (int32_t r = 0; r < D.y; ++r) {
        if (stopRequested(stopFunc, D.y, r)) {
            // The partial raster stays with the caller.
            if (rows) *imageOut = outRows.release();
            return IMGERR_STOPPED;
        }
        uint8_t *d = rows ? line.get() : flatOut + drb * static_cast<size_t>(r);
        // Starts the row with the fill value, so pixels outside the source need no further work.
        // Inside pixels write both ones and zeros, which matters when the fill is set.
        if (bits) std::memset(d, fill[0] ? 0xFF : 0, drb);
        for (int32_t c = 0; c < D.x; ++c) {
            // The transform works with y pointing up, while rows are stored from the top. With D.y
            // = 10, row 0 is passed as y = 9 and row 9 as y = 0.
            DPoint3d p{static_cast<double>(c), static_cast<double>(D.y - r - 1), 0.0};
            kelTMatrix_transformPoint(&p, transform, &p);
            // Must come before the rounding: NaN, infinity or a value beyond the 32-bit range has
            // no valid int32_t result.
            bool inside = std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < limit &&
                          std::fabs(p.y) < limit;
            int32_t sx = 0, sy = 0;
            if (inside) {
                sx = kelCnv_roundDoubleToLong(p.x);
                sy = kelCnv_roundDoubleToLong(p.y);
                // Source row S.y - sy: inside for 1 <= sy <= S.y.
                inside = sx >= 0 && sx < S.x && sy >= 1 && sy <= S.y;
            }
            // With S.y = 10, sy = 10 reads row 0 and sy = 1 reads row 9. The 0 for outside pixels
            // is only a placeholder, as the source is not read for them.
            const size_t row = inside ? static_cast<size_t>(S.y - sy) : 0;
            if (bits) {
                if (inside) setBit(d, c, getBit(src + srb * row, sx));
            } else if (flat == IMAGEFMT_RGBROWS) {
                for (int k = 0; k < 3; ++k)
                    d[k * dw + c] = inside ? src[srb * row + k * sw + sx] : fill[k];
            } else {
                d[c] = inside ? src[srb * row + sx] : fill[0];
            }
        }
        if (rows) {
            uint8_t *enc8 = enc.get();
            uint8_t *row = bits ? runRow(d, D.x, reinterpret_cast<uint16_t *>(enc8))
                                : packRow(d, D.x, enc8);
            if (!row) return IMGERR_NOMEMORY;
            outRows.setRow(r, row);
        }
    }
    if (rows) *imageOut = outRows.release();
    return 0;
}
}
