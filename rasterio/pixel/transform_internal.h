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


// ---- Resampling (imageDLM_resize and the row files) ------------------------


// One destination sample of an enlarging axis: two source samples and
// their weights in 1/512.
struct Blend {
    int32_t i0, w0, i1, w1;
};
// One source sample of a reducing axis: its destination and the weights it
// gives to that destination and to the next one.
struct Spread {
    int32_t d, wc, wn;
    bool completes;  // the sample ends destination d
};

inline int32_t clampTo(int64_t i, int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(i, 0, n - 1)); }

// Weight of a fraction a/n of a sample, rounded: (a / n) x 512 + 0.5.
inline int32_t weight(int64_t a, int64_t n) { return static_cast<int32_t>((a * 1024 + n) / (2 * n)); }

inline void enlargeTable(Blend *t, int32_t n, int32_t m) {
    for (int32_t k = 0; k < m - 1; ++k) {
        // p = k (n - 1) / m, exactly.
        int64_t num = static_cast<int64_t>(k) * (n - 1);
        int64_t i0 = num / m;
        int32_t w1 = static_cast<int32_t>((num % m) * 512 / m);
        t[k] = {clampTo(i0, n), 512 - w1, clampTo(i0 + 1, n), w1};
    }
    t[m - 1] = {clampTo(n - 2, n), 0, clampTo(n - 1, n), 512};
}

// Positions in units of 1/n destination samples: source j ends at (j+1) m;
// destination boundaries lie at multiples of n, so the last source sample
// completes destination m - 1 exactly.
inline void reduceTable(Spread *t, int32_t n, int32_t m) {
    for (int32_t j = 0; j < n; ++j) {
        int64_t start = static_cast<int64_t>(j) * m, end = start + m;
        int64_t d = start / n, boundary = (d + 1) * n;
        if (end > boundary) {
            int64_t over = end - boundary;
            t[j] = {static_cast<int32_t>(d), weight(m - over, n), weight(over, n), true};
        } else {
            t[j] = {static_cast<int32_t>(d), weight(m, n), 0, end == boundary};
        }
    }
}

struct Axis {
    int32_t n = 0, m = 0;
    Blend *blend = nullptr;    // m > n
    Spread *spread = nullptr;  // m < n
    int32_t ratio = 0;         // n = ratio x m: every sample has the same weight
    uint32_t ratioWeight = 0;
};

// Horizontal pass of one channel row into sums x 512 (x the vertical weights
// when the row holds vertical sums already).
template <typename T>
void horizontal(uint32_t *out, const T *s, const Axis &a) {
    if (a.blend) {
        for (int32_t k = 0; k < a.m; ++k) {
            const Blend &b = a.blend[k];
            out[k] = static_cast<uint32_t>(s[b.i0] * b.w0 + s[b.i1] * b.w1);
        }
    } else if (a.ratio == 2) {
        for (int32_t k = 0; k < a.m; ++k)
            out[k] = (static_cast<uint32_t>(s[2 * k]) + s[2 * k + 1]) * a.ratioWeight;
    } else if (a.ratio) {
        for (int32_t k = 0; k < a.m; ++k) {
            uint32_t sum = 0;
            for (int32_t t = 0; t < a.ratio; ++t) sum += s[a.ratio * k + t];
            out[k] = sum * a.ratioWeight;
        }
    } else if (a.spread) {
        // Destinations complete in order, so the running sum stays in a
        // register; a straddling sample starts the next one with its share.
        // Branch-free: the store repeats until the destination completes.
        uint32_t acc = 0;
        for (int32_t j = 0; j < a.n; ++j) {
            const Spread &p = a.spread[j];
            const uint32_t v = s[j];
            acc += v * static_cast<uint32_t>(p.wc);
            out[p.d] = acc;
            const uint32_t carry = v * static_cast<uint32_t>(p.wn);
            acc = p.completes ? carry : acc;
        }
    } else {
        for (int32_t k = 0; k < a.m; ++k) out[k] = static_cast<uint32_t>(s[k]) << 9;
    }
}

// The three channel rows of a row-planar row (input planes `sw` apart,
// output planes `dw` apart). Reductions walk the table once for all three,
// with three independent running sums.
template <typename T>
void horizontal3(uint32_t *out, size_t dw, const T *s, size_t sw, const Axis &a) {
    if (!a.spread || a.ratio) {
        for (int c = 0; c < 3; ++c) horizontal(out + c * dw, s + c * sw, a);
        return;
    }
    const T *s1 = s + sw, *s2 = s1 + sw;
    uint32_t *o1 = out + dw, *o2 = o1 + dw;
    uint32_t a0 = 0, a1 = 0, a2 = 0;
    for (int32_t j = 0; j < a.n; ++j) {
        const Spread &p = a.spread[j];
        const uint32_t wc = static_cast<uint32_t>(p.wc), wn = static_cast<uint32_t>(p.wn);
        const uint32_t v0 = s[j], v1 = s1[j], v2 = s2[j];
        a0 += v0 * wc;
        a1 += v1 * wc;
        a2 += v2 * wc;
        out[p.d] = a0;
        o1[p.d] = a1;
        o2[p.d] = a2;
        if (p.completes) {
            a0 = v0 * wn;
            a1 = v1 * wn;
            a2 = v2 * wn;
        }
    }
}

void accumulate(uint32_t *acc, const uint8_t *s, size_t n, uint32_t w);
void accumulateSum(uint32_t *acc, const uint8_t *s, size_t n);

inline uint8_t clamp255(uint32_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }


// Streaming form of imageDLM_resize: source rows go in one at a time and
// destination rows come out in order, with exactly the sums of the whole-
// raster operation. Rows are three planes (red, green, blue) of the width.
class RowResampler {
public:
    RowResampler() = default;
    ~RowResampler();
    RowResampler(const RowResampler &) = delete;
    RowResampler &operator=(const RowResampler &) = delete;

    // Tables and sum rows for src -> dst (both positive). 0 or
    // IMGERR_NOMEMORY / IMGERR_BADARG.
    int32_t init(const ImageSize &src, const ImageSize &dst);
    // Where the next source row goes: 3 x src.x bytes, planes src.x apart.
    uint8_t *input() { return in_; }
    // Takes the row written into input(). False when every source row has
    // been taken already.
    bool feed();
    // A destination row can be taken now.
    bool ready() const;
    // Writes the next destination row (null planes skipped).
    void take(uint8_t *red, uint8_t *green, uint8_t *blue);
    int32_t sourceRowsFed() const { return fed_; }
    int32_t rowsMade() const { return made_; }
    bool done() const { return made_ >= dst_.y; }

private:
    ImageSize src_{}, dst_{};
    Axis ax_, ay_;
    uint8_t *block_ = nullptr;  // tables, sums and the input row
    uint8_t *in_ = nullptr;
    uint32_t *prev_ = nullptr, *last_ = nullptr;  // horizontal sums of the last two rows
    uint32_t *cur_ = nullptr, *next_ = nullptr;   // vertical sums (reducing), source width
    uint32_t *out_ = nullptr;                     // the finished row's sums
    int32_t fed_ = 0, made_ = 0;
    bool pending_ = false;  // out_ holds a finished row (reducing or no vertical table)
    bool fused_ = false;    // 2:1 both ways: each output is its 2 x 2 block's sum >> 2
    int32_t shift_ = 9;
    uint32_t outWeight_ = 1;
};

}  // namespace rio::xf
