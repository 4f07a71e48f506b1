// Shared pieces of the geometric operations: source-rectangle stepping,
// row decoding and re-encoding for the row-array formats, bit access.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/raster.h"
#include "rasterio/imagedlm.h"
#include "rasterio/pixel.h"
#include "rasterio/transform.h"
#include "quillhost/numeric.h"

namespace rio::xf {

inline bool validSize(const ImageSize *s) { return s && s->x > 0 && s->y > 0; }

inline bool getBit(const uint8_t *row, int32_t x) { return row[x >> 3] & (0x80 >> (x & 7)); }
inline void setBit(uint8_t *row, int32_t x, bool on) {
    uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    if (on)
        row[x >> 3] |= m;
    else
        row[x >> 3] &= static_cast<uint8_t>(~m);
}

inline size_t bitRowBytes(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }

// Source indices for one axis of a sub-image: D destination samples from the
// span [lower, upper] of a source of n samples. False (nothing to do) for a
// non-finite or absurd span, or D <= 0. `bitSource` selects the bit map
// form of the starting error.
bool stepIndices(int32_t *out, int32_t D, double lower, double upper, int32_t n, bool bitSource);

// The source rectangle, or the whole source for null. False when not finite.
bool sourceRect(const double *rect, const ImageSize &src, double r[4]);

// Index lists for both axes into host scratch; false when nothing is to be
// done (*ok = true) or memory ran out (*ok = false).
struct Steps {
    HostPtr<uint8_t> block;
    int32_t *xs = nullptr;
    int32_t *ys = nullptr;
};
int32_t makeSteps(Steps &s, const ImageSize &dst, const ImageSize &src, const double *rect,
                  bool bitSource, bool *nothing);

// Decoding of one row-array row into a caller buffer.
inline void unpackRow(uint8_t *out, const uint8_t *row, int32_t width) {
    imageDLM_unpackByteBuffer(out, row, width);
}
inline void unrunRow(uint8_t *outBits, const void *row, int32_t width) {
    imageDLM_runLengthDecodeBitMapRow(outBits, static_cast<const uint16_t *>(row), width);
}

// Encodes `width` bytes into a new host block of the exact encoded length
// using `scratch` (2 x width bytes). Null on no memory.
uint8_t *packRow(const uint8_t *bytes, int32_t width, uint8_t *scratch);
// Run-length encodes a bit row into a new host block; scratch holds
// IMAGE_RLE_MAXRUNS(width) runs.
uint8_t *runRow(const uint8_t *bits, int32_t width, uint16_t *scratch);

// Whole-raster conversions between a row array and a contiguous scratch
// raster (format 2 <-> 1, 8 <-> 3), host-allocated.
HostPtr<uint8_t> decodeRows(void *const *rows, const ImageSize &size, int32_t format);
// Encodes `flat` into a new row array (height x sizeof(void*)); null on no
// memory with nothing left allocated.
void **encodeRows(const uint8_t *flat, const ImageSize &size, int32_t format);

inline constexpr double kFar = 1e12;  // beyond any raster; keeps conversions defined

// Walks the rows of a polygon (shared by the fills and clipped drawing) and hands each fill span [lo, hi] of row r to
// `span(r, lo, hi)`; `rowDone(r, any)` follows each row. Returns a status.
template <typename Span, typename RowDone>
inline int32_t scanPolygon(const ImageSize &size, const DPoint2d *pts, int32_t count, bool outside,
                    ImageStopFunc stopFunc, int32_t *touched, Span span, RowDone rowDone) {
    if (touched) *touched = 0;
    if (!pts || count < 0) return IMGERR_BADARG;
    double minY = kFar, maxY = -kFar;
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(pts[i].x) || !std::isfinite(pts[i].y)) return IMGERR_BADARG;
        minY = std::min(minY, pts[i].y);
        maxY = std::max(maxY, pts[i].y);
    }
    int64_t r0 = 0, r1 = size.y;
    if (!outside) {
        if (count == 0) return 0;
        r0 = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(std::clamp(minY, -kFar, kFar))));
        r1 = std::min<int64_t>(size.y, static_cast<int64_t>(std::floor(std::clamp(maxY, -kFar, kFar))));
    }
    if (r0 >= r1) return 0;
    HostPtr<uint8_t> block = hostAlloc((static_cast<size_t>(count) + 2) * sizeof(double));
    if (!block) return IMGERR_NOMEMORY;
    double *xs = reinterpret_cast<double *>(block.get());
    const int32_t rows = static_cast<int32_t>(r1 - r0);
    for (int32_t r = static_cast<int32_t>(r0); r < r1; ++r) {
        if (stopRequested(stopFunc, rows, r - static_cast<int32_t>(r0))) return IMGERR_STOPPED;
        const double y = r + 0.5;
        int32_t n = 0;
        // Half-open rule: an edge counts where min(y0, y1) <= y < max(y0, y1),
        // so a horizontal run on the sample line or a vertex on it counts once.
        for (int32_t i = 0; i < count; ++i) {
            const DPoint2d &a = pts[i], &b = pts[(i + 1) % count];
            if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y))
                xs[n++] = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
        }
        if (outside) {
            xs[n++] = 0;
            xs[n++] = size.x;  // so that the last column can be filled
        }
        kelUtil_sortDoubles(xs, n);
        bool any = false;
        for (int32_t i = 0; i + 1 < n; i += 2) {
            int64_t lo = static_cast<int64_t>(std::ceil(std::clamp(xs[i], -kFar, kFar)));
            int64_t hi = static_cast<int64_t>(std::floor(std::clamp(xs[i + 1], -kFar, kFar))) - 1;
            lo = std::max<int64_t>(lo, 0);
            hi = std::min<int64_t>(hi, size.x - 1);
            if (lo > hi) continue;
            if (int32_t st = span(r, static_cast<int32_t>(lo), static_cast<int32_t>(hi))) return st;
            any = true;
        }
        if (any && touched) *touched = 1;
        if (int32_t st = rowDone(r, any)) return st;
    }
    return 0;
}

}  // namespace rio::xf
