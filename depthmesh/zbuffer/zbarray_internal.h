// Records behind the opaque depth array and clip bitmap, and the inline cell
// access shared by the writers, the scan converter and the host interface.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "depthmesh/zbarray.h"

struct ZBBitmap {
    uint8_t *bits;
    size_t byteCount;
    int32_t width, height;
};

struct ZBArray {
    float *cells;
    int32_t xmin, ymin, xmax, ymax;  // inclusive; empty (0..-1) after a failed resize
    int32_t width, height;
    size_t capacity;  // cells allocated
    int32_t reserved;
    float zmin, zmax;
    // Change box in 64 bits: a cleared box sits one cell beyond the limits,
    // which may be beyond the 32-bit range.
    int64_t boxXlow, boxYlow, boxXhigh, boxYhigh;
    ZBBitmap *bitmap;
};

namespace zb {

inline bool inside(const ZBArray *a, int32_t x, int32_t y) {
    return x >= a->xmin && x <= a->xmax && y >= a->ymin && y <= a->ymax;
}

inline ptrdiff_t cellIndex(const ZBArray *a, int32_t x, int32_t y) {
    return (static_cast<ptrdiff_t>(x) - a->xmin) +
           (static_cast<ptrdiff_t>(y) - a->ymin) * static_cast<ptrdiff_t>(a->width);
}

inline bool bitAt(const ZBBitmap *b, int64_t x, int64_t y) {
    if (!b->bits || x < 0 || y < 0 || x >= b->width || y >= b->height) return false;
    uint64_t n =
        static_cast<uint64_t>(x) + static_cast<uint64_t>(y) * static_cast<uint64_t>(b->width);
    if (n / 8 >= b->byteCount) return false;
    return (b->bits[n / 8] >> (n % 8)) & 1u;
}

inline void putBit(ZBBitmap *b, int64_t x, int64_t y, bool on) {
    if (!b->bits || x < 0 || y < 0 || x >= b->width || y >= b->height) return;
    uint64_t n =
        static_cast<uint64_t>(x) + static_cast<uint64_t>(y) * static_cast<uint64_t>(b->width);
    if (n / 8 >= b->byteCount) return;
    uint8_t m = static_cast<uint8_t>(1u << (n % 8));
    if (on)
        b->bits[n / 8] |= m;
    else
        b->bits[n / 8] &= static_cast<uint8_t>(~m);
}

// Clip bitmap bit of an array cell (bitmap coordinates are relative to the
// array's low corner). True when there is no bitmap.
inline bool clipAllows(const ZBArray *a, int32_t x, int32_t y) {
    if (!a->bitmap) return true;
    return bitAt(a->bitmap, static_cast<int64_t>(x) - a->xmin, static_cast<int64_t>(y) - a->ymin);
}

inline bool inZRange(const ZBArray *a, float z) { return z >= a->zmin && z <= a->zmax; }

// The cell test: outside limits, depth range or clip -> outside; nearer or
// equal -> visible; else hidden.
inline int32_t testCell(const ZBArray *a, int32_t x, int32_t y, float z) {
    if (!inside(a, x, y) || !inZRange(a, z) || !clipAllows(a, x, y)) return ZB_CELL_OUTSIDE;
    return z < a->cells[cellIndex(a, x, y)] ? ZB_CELL_HIDDEN : ZB_CELL_VISIBLE;
}

inline int32_t writeCell(ZBArray *a, int32_t x, int32_t y, float z) {
    if (!inside(a, x, y) || !inZRange(a, z) || !clipAllows(a, x, y)) return ZB_CELL_OUTSIDE;
    float &c = a->cells[cellIndex(a, x, y)];
    if (z < c) return ZB_CELL_HIDDEN;
    c = z;
    return ZB_CELL_VISIBLE;
}

inline void growChangeBox(ZBArray *a, int64_t x0, int64_t x1, int64_t y) {
    if (x0 < a->boxXlow) a->boxXlow = x0;
    if (x1 > a->boxXhigh) a->boxXhigh = x1;
    if (y < a->boxYlow) a->boxYlow = y;
    if (y > a->boxYhigh) a->boxYhigh = y;
}

// Depth read by the state operations: cells outside count as empty.
inline float depthOrEmpty(const ZBArray *a, int32_t x, int32_t y) {
    return inside(a, x, y) ? a->cells[cellIndex(a, x, y)] : ZBARRAY_EMPTY;
}

inline void storeRaw(float *cell, uint32_t word) { std::memcpy(cell, &word, sizeof word); }

// Steps through one row: visit(x, y, z) for each cell of the row whose x
// lies in [clipLow, clipHigh]. An x-major row is taken in one stride, so the
// cost does not grow with the cells outside the clip range.
template <class Visit>
inline void stepRow(ZBEdgeStepper *s, Visit &&visit, int64_t clipLow = INT64_MIN,
                    int64_t clipHigh = INT64_MAX) {
    s->rowY = s->y;
    s->rowStartX = s->rowEndX = s->x;
    s->rowStartZ = s->rowEndZ = s->z;
    if (s->stepsLeft <= 0) return;
    if (s->xMajor) {
        // The row ends at the step that makes the error positive (the error
        // is <= 0 between steps); a horizontal edge never moves in y.
        const int64_t e = s->error, dx2 = s->twoDx, dy2 = s->twoDy, sx = s->sx;
        int64_t k = dy2 > 0 ? -e / dy2 + 1 : INT64_MAX;
        k = std::min<int64_t>(k, s->stepsLeft);
        const int64_t x0 = s->x;
        int64_t i0 = 0, i1 = k - 1;  // cells x0 + sx i of the row inside the clip
        if (sx > 0) {
            i0 = std::max<int64_t>(i0, clipLow - x0);
            i1 = std::min<int64_t>(i1, clipHigh - x0);
        } else if (sx < 0) {
            i0 = std::max<int64_t>(i0, x0 - clipHigh);
            i1 = std::min<int64_t>(i1, x0 - clipLow);
        } else if (x0 < clipLow || x0 > clipHigh) {
            i1 = -1;
        }
        for (int64_t i = i0; i <= i1; ++i)
            visit(static_cast<int32_t>(x0 + sx * i), s->y, s->z + s->dz * static_cast<float>(i));
        s->rowEndX = static_cast<int32_t>(x0 + sx * (k - 1));
        s->rowEndZ = s->z + s->dz * static_cast<float>(k - 1);
        s->x = static_cast<int32_t>(x0 + sx * k);
        s->z += s->dz * static_cast<float>(k);
        s->stepsLeft = static_cast<int32_t>(s->stepsLeft - k);
        int64_t err = e + dy2 * k;
        if (err > 0) {
            s->y += s->sy;
            err -= dx2;
        }
        s->error = static_cast<int32_t>(err);
    } else {
        --s->stepsLeft;
        if (s->x >= clipLow && s->x <= clipHigh) visit(s->x, s->y, s->z);
        s->z += s->dz;
        s->y += s->sy;
        s->error += s->twoDx;
        if (s->error > 0) {
            s->x += s->sx;
            s->error -= s->twoDy;
        }
    }
    if (s->rowEndX < s->rowStartX) {
        int32_t tx = s->rowStartX;
        s->rowStartX = s->rowEndX;
        s->rowEndX = tx;
        float tz = s->rowStartZ;
        s->rowStartZ = s->rowEndZ;
        s->rowEndZ = tz;
    }
}

// True when the last zbpoly_addLoopToPolygon call failed (table growth or
// coordinates beyond the steppers' range); the edge count is then what it
// was before the call.
bool polyAddFailed();
// True when the last finish call ended its scan early (active list growth).
bool polyScanCut();

}  // namespace zb
