// Depth arrays: life, access, edge stepping, span fills, the change box, and
// the clip bitmap that can restrict writing.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zbarray_internal.h"

namespace {

constexpr int64_t kMaxCells = INT32_MAX;  // the capacity is a 32-bit count in the record's design

// Stores a reversed box: on an array covering 0..9 the low end becomes 10 and the high end -1, so
// clampBox reads it as empty. The sums are done in 64 bits because xmax + 1 or xmin - 1 may not
// fit in 32.
void clearBox(ZBArray *a) {
    a->boxXlow = static_cast<int64_t>(a->xmax) + 1;
    a->boxYlow = static_cast<int64_t>(a->ymax) + 1;
    a->boxXhigh = static_cast<int64_t>(a->xmin) - 1;
    a->boxYhigh = static_cast<int64_t>(a->ymin) - 1;
}

// Leaves a record that can still be used: zero width makes clampBox refuse it, and zero capacity
// makes the next zbarray_resize allocate. The depth range is kept.
void makeEmpty(ZBArray *a) {
    dlmSystem_kelFree(a->cells);
    a->cells = nullptr;
    a->xmin = a->ymin = 0;
    a->xmax = a->ymax = -1;
    a->width = a->height = 0;
    a->capacity = 0;
    clearBox(a);
}

// Clamps [lo, hi] into [min, max]; false when the box is empty: reversed
// before clamping (so it stays empty on a one-cell array), or not meeting
// the array at all (clamping alone would turn it into an edge cell).
bool clampBox(const ZBArray *a, int64_t &xl, int64_t &yl, int64_t &xh, int64_t &yh) {
    if (!a || a->width <= 0 || a->height <= 0) return false;
    if (xh < xl || yh < yl) return false;
    if (xh < a->xmin || xl > a->xmax || yh < a->ymin || yl > a->ymax) return false;
    // Clamping comes last, so on a false return the caller's four values are unchanged.
    xl = std::clamp<int64_t>(xl, a->xmin, a->xmax);
    xh = std::clamp<int64_t>(xh, a->xmin, a->xmax);
    yl = std::clamp<int64_t>(yl, a->ymin, a->ymax);
    yh = std::clamp<int64_t>(yh, a->ymin, a->ymax);
    return true;
}

}  // namespace

extern "C" {

// The record must start zeroed, because zbarray_resize reads its bitmap, cells and capacity. Cells
// get no depth here; call zbarray_reset before relying on them.
ZBArray *zbarray_new(int32_t xlow, int32_t ylow, int32_t xhigh, int32_t yhigh) {
    auto *a = static_cast<ZBArray *>(dlmSystem_kelCalloc(1, sizeof(ZBArray)));
    if (!a) return nullptr;
    a->zmin = ZBARRAY_EMPTY;
    a->zmax = ZBARRAY_MARKER;
    if (zbarray_resize(a, xlow, ylow, xhigh, yhigh) != 0) {
        // The failed resize has already released the bitmap and cells, so only the record is left.
        dlmSystem_kelFree(a);
        return nullptr;
    }
    return a;
}

// Depths are not carried over to the new bounds. On failure the array is empty but the record
// stays valid, and earlier cell addresses must not be used after either outcome.
int32_t zbarray_resize(ZBArray *a, int32_t xlow, int32_t ylow, int32_t xhigh, int32_t yhigh) {
    if (!a) return ZB_FAILED;
    // The mask is sized to the old bounds, so it goes even if the new size is the same. Callers
    // must ask zbarray_getAuxClipMask again.
    a->bitmap = zbBitmap_free(a->bitmap);
    int64_t w = static_cast<int64_t>(xhigh) - xlow + 1;
    int64_t h = static_cast<int64_t>(yhigh) - ylow + 1;
    // Dividing avoids multiplying before the limit is known, and h is already positive here. With
    // h = 65536 the quotient is 32767, so w = 32768 is refused: its product is one past INT32_MAX.
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || w > kMaxCells / h) {
        makeEmpty(a);
        return ZB_FAILED;
    }
    size_t cells = static_cast<size_t>(w * h);
    // A block that is large enough is reused and its capacity kept, so shrinking and growing back
    // does not allocate. Old values then stay in it.
    if (!a->cells || a->capacity < cells) {
        dlmSystem_kelFree(a->cells);
        a->cells = static_cast<float *>(dlmSystem_kelMalloc(cells * sizeof(float)));
        if (!a->cells) {
            makeEmpty(a);
            return ZB_FAILED;
        }
        a->capacity = cells;
    }
    a->xmin = xlow;
    a->ymin = ylow;
    a->xmax = xhigh;
    a->ymax = yhigh;
    a->width = static_cast<int32_t>(w);
    a->height = static_cast<int32_t>(h);
    clearBox(a);
    return 0;
}

int32_t zbarray_free(ZBArray *a) {
    if (!a) return 0;
    zbBitmap_free(a->bitmap);
    dlmSystem_kelFree(a->cells);
    dlmSystem_kelFree(a);
    return 0;
}

// The value is a bit pattern, not a number to convert: 0x3F800000 stores 1.0f. The change box is
// left as it was.
void zbarray_reset(ZBArray *a, uint32_t value) {
    if (!a || !a->cells) return;
    size_t n = static_cast<size_t>(a->width) * static_cast<size_t>(a->height);
    auto *w = reinterpret_cast<unsigned char *>(a->cells);
    for (size_t i = 0; i < n; ++i) std::memcpy(w + i * 4, &value, 4);
}

float *zbarray_cellAddressFromXY(ZBArray *a, int32_t x, int32_t y) {
    if (!a || !zb::inside(a, x, y)) return nullptr;
    return a->cells + zb::cellIndex(a, x, y);
}

// Stores raw bits with no depth comparison, range test or mask, and does not grow the change box.
// Points outside are ignored.
void zbarray_setZ(ZBArray *a, int32_t x, int32_t y, uint32_t value) {
    if (float *c = zbarray_cellAddressFromXY(a, x, y)) zb::storeRaw(c, value);
}

void zbarray_setZRange(ZBArray *a, float zmin, float zmax) {
    if (!a) return;
    a->zmin = zmin;
    a->zmax = zmax;
}

// Both limits are excluded, and a NaN depth gives 0.
int32_t zbarray_zIsInOpenRange(const ZBArray *a, float z) {
    return a && z > a->zmin && z < a->zmax ? 1 : 0;
}

// Made on first request with every bit on, so it masks nothing until changed. The array owns it.
ZBBitmap *zbarray_getAuxClipMask(ZBArray *a) {
    if (!a || a->width <= 0 || a->height <= 0) return nullptr;
    if (!a->bitmap) {
        ZBBitmap *b = zbBitmap_new2D(nullptr, a->width, a->height);
        // zbBitmap_new2D can return a record without bits; dropping it keeps the array unmasked
        // and lets a later call try again.
        if (b && !b->bits) b = zbBitmap_free(b);
        a->bitmap = b;
    }
    return a->bitmap;
}

void zbarray_computeFractionalSlopeParts(void *, float *dz, void *, float z0, float z1, int32_t n) {
    if (!dz) return;
    *dz = n == 0 ? 0.0f : (z1 - z0) / static_cast<float>(n);
}

void zbarray_setupIncrementalBreshenham(ZBEdgeStepper *s, const ZBPoint3i *p0, const ZBPoint3i *p1,
                                        int32_t tag) {
    if (!s || !p0 || !p1) return;
    // The doubled deltas below are cast to 32 bits, so endpoints must stay close enough for them
    // to fit. Builds with NDEBUG drop this check, leaving the rule to the caller.
    assert(std::abs(static_cast<int64_t>(p0->x)) < ZB_STEPPER_COORD_LIMIT &&
           std::abs(static_cast<int64_t>(p0->y)) < ZB_STEPPER_COORD_LIMIT &&
           std::abs(static_cast<int64_t>(p1->x)) < ZB_STEPPER_COORD_LIMIT &&
           std::abs(static_cast<int64_t>(p1->y)) < ZB_STEPPER_COORD_LIMIT);
    std::memset(s, 0, sizeof *s);
    int64_t dx = static_cast<int64_t>(p1->x) - p0->x;
    int64_t dy = static_cast<int64_t>(p1->y) - p0->y;
    int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    s->x = p0->x;
    s->y = p0->y;
    s->tag = tag;
    s->yEnd = static_cast<int32_t>(static_cast<int64_t>(p1->y) + 1);
    // A single point has no major length to divide by. It takes the larger depth and keeps the
    // zeroed step count.
    if (adx == 0 && ady == 0) {
        s->xMajor = 1;
        s->z = static_cast<float>(std::max(p0->z, p1->z));
    } else {
        int64_t major = std::max(adx, ady);
        s->xMajor = adx >= ady ? 1 : 0;
        s->twoDx = static_cast<int32_t>(2 * adx);
        s->twoDy = static_cast<int32_t>(2 * ady);
        s->sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
        s->sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
        // Doubled deltas keep the half-cell decision in integers. From (0,0) to (4,2): twoDx is 8,
        // twoDy 4, error -4, stepsLeft 4, and dz a quarter of the depth difference.
        s->error = static_cast<int32_t>(-major);
        s->stepsLeft = static_cast<int32_t>(major);
        s->z = static_cast<float>(p0->z);
        s->dz =
            static_cast<float>((static_cast<double>(p1->z) - p0->z) / static_cast<double>(major));
    }
    s->rowY = s->y;
    s->rowStartX = s->rowEndX = s->x;
    s->rowStartZ = s->rowEndZ = s->z;
}

// Handles one row of an edge. Without an array the stepper still advances, so paired edges stay on
// the same row.
void zbarray_writeAtCurrentY(ZBArray *a, ZBEdgeStepper *s) {
    if (!s) return;
    if (!a) {
        zbarray_advanceEdgeAtCurrentY(nullptr, s);
        return;
    }
    // The change box also takes the cells the stepper writes, so that thin
    // slivers and lines are inside it.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    zb::stepRow(
        s,
        [&](int32_t x, int32_t y, float z) {
            if (zb::writeCell(a, x, y, z) != ZB_CELL_OUTSIDE) {
                lo = std::min<int64_t>(lo, x);
                hi = std::max<int64_t>(hi, x);
            }
        },
        a->xmin, a->xmax);
    // If no cell counted, lo is still above hi and the box is left alone.
    if (lo <= hi) zb::growChangeBox(a, lo, hi, s->rowY);
}

void zbarray_advanceEdgeAtCurrentY(ZBArray *, ZBEdgeStepper *s) {
    // The reversed range 1..0 holds no column, and the callback does nothing, so only the
    // stepper's state changes.
    if (s)
        zb::stepRow(
            s, [](int32_t, int32_t, float) {}, 1, 0);
}

// Fills strictly between two edges already stepped to the same row; the row is read from the left
// one. If left ends at 3 and right starts at 8, cells 4..7 are filled and the depth difference is
// divided by 5.
void zbarray_fillHorizontalScan(ZBArray *a, const ZBEdgeStepper *left, const ZBEdgeStepper *right) {
    if (!a || !left || !right || !a->cells) return;
    int32_t y = left->rowY;
    if (y < a->ymin || y > a->ymax) return;
    int64_t xl = left->rowEndX, xr = right->rowStartX;
    int64_t first = std::max<int64_t>(xl + 1, a->xmin);
    int64_t last = std::min<int64_t>(xr - 1, a->xmax);
    // Passing this test also means xr - xl is at least 2, so the division below is never by zero.
    if (first > last) return;
    // Grown before the depth and mask tests, so the box may cover cells that keep their old depth.
    zb::growChangeBox(a, first, last, y);
    float zl = left->rowEndZ, zr = right->rowStartZ;
    // Each cell's depth is computed from the left end, not accumulated, so
    // long spans keep the plane's depth to float precision.
    float dz = static_cast<float>((static_cast<double>(zr) - zl) / static_cast<double>(xr - xl));
    float *row = a->cells + zb::cellIndex(a, static_cast<int32_t>(first), y);
    int64_t n = last - first + 1;
    // Distance from the true left end, so clipping does not shift the slope: with xl = -3 and
    // first = 0 it starts at 3.
    float k0 = static_cast<float>(first - xl);
    // Depth is linear along the span, so when both ends are in range the cells between need no
    // range test. Otherwise each cell goes through writeCell.
    if (zb::inZRange(a, zl) && zb::inZRange(a, zr)) {
        if (!a->bitmap) {
            for (int64_t i = 0; i < n; ++i) {
                float z = zl + dz * (k0 + static_cast<float>(i));
                // The larger depth wins, and a tie keeps the stored one.
                if (z > row[i]) row[i] = z;
            }
        } else {
            // Bitmap coordinates start at 0, while the array's start at xmin and ymin.
            int64_t bx = first - a->xmin, by = static_cast<int64_t>(y) - a->ymin;
            for (int64_t i = 0; i < n; ++i) {
                float z = zl + dz * (k0 + static_cast<float>(i));
                if (z > row[i] && zb::bitAt(a->bitmap, bx + i, by)) row[i] = z;
            }
        }
    } else {
        for (int64_t i = 0; i < n; ++i) {
            float z = zl + dz * (k0 + static_cast<float>(i));
            zb::writeCell(a, static_cast<int32_t>(first + i), y, z);
        }
    }
}

void zbarray_passScanLine(const ZBStroker *st, const ZBEdgeStepper *l, const ZBEdgeStepper *r) {
    if (!st || !st->function || !l || !r) return;
    st->function(st->user, l->rowY, l->rowStartX, l->rowEndX, r->rowStartX, r->rowEndX,
                 l->rowStartZ, l->rowEndZ, r->rowStartZ, r->rowEndZ);
}

// Negative means a lies to the left. Partial overlap is ordered too: 2..5 against 4..9 gives -1. A
// range strictly inside the other, such as 4..6 in 2..9, gives 0. Neither pointer may be null.
int32_t zbarray_compareIncrementalOutputXrange(const ZBEdgeStepper *a, const ZBEdgeStepper *b) {
    if (a->rowEndX < b->rowStartX) return -1;
    if (b->rowEndX < a->rowStartX) return 1;
    if (a->rowStartX == b->rowStartX && a->rowEndX == b->rowEndX) return 0;
    if (b->rowStartX >= a->rowStartX && b->rowEndX >= a->rowEndX) return -1;
    if (a->rowStartX >= b->rowStartX && a->rowEndX >= b->rowEndX) return 1;
    return 0;
}

// Orders larger y first.
int32_t zbarray_compareDownwardIncrementalOutputY(const ZBEdgeStepper *a, const ZBEdgeStepper *b) {
    if (a->rowY > b->rowY) return -1;
    if (a->rowY < b->rowY) return 1;
    return 0;
}

void zbarray_clearChangeBox(ZBArray *a) {
    if (a) clearBox(a);
}

int32_t zbarray_fixBoxLimits(const ZBArray *a, ZBPoint2i *low, ZBPoint2i *high) {
    if (!a || !low || !high) return ZB_FAILED;
    int64_t xl = low->x, yl = low->y, xh = high->x, yh = high->y;
    bool ok = clampBox(a, xl, yl, xh, yh);
    // On an array covering 0..9, a box of 12..15 returns ZB_FAILED yet reads back as 9..9. An
    // array without cells leaves the corners untouched.
    if (a->width > 0 && a->height > 0) {
        // Clamp even an empty box, as callers may read it back.
        low->x = static_cast<int32_t>(std::clamp<int64_t>(low->x, a->xmin, a->xmax));
        low->y = static_cast<int32_t>(std::clamp<int64_t>(low->y, a->ymin, a->ymax));
        high->x = static_cast<int32_t>(std::clamp<int64_t>(high->x, a->xmin, a->xmax));
        high->y = static_cast<int32_t>(std::clamp<int64_t>(high->y, a->ymin, a->ymax));
    }
    return ok ? 0 : ZB_FAILED;
}

// The outputs are written only on success, so an empty change box leaves them as they were.
int32_t zbarray_queryChangeBox(ZBPoint2i *low, ZBPoint2i *high, const ZBArray *a) {
    if (!a || !low || !high) return ZB_FAILED;
    int64_t xl = a->boxXlow, yl = a->boxYlow, xh = a->boxXhigh, yh = a->boxYhigh;
    if (!clampBox(a, xl, yl, xh, yh)) return ZB_FAILED;
    low->x = static_cast<int32_t>(xl);
    low->y = static_cast<int32_t>(yl);
    high->x = static_cast<int32_t>(xh);
    high->y = static_cast<int32_t>(yh);
    return 0;
}

// ---- Clip bitmap -----------------------------------------------------------

ZBBitmap *zbBitmap_new2D(ZBBitmap *old, int32_t width, int32_t height) {
    // The same size keeps the current bits; only a new size sets them all on.
    if (old && old->width == width && old->height == height) return old;
    // A different size resizes the record in place, so holders of the record
    // never keep a stale bits pointer.
    ZBBitmap *b = old ? old : static_cast<ZBBitmap *>(dlmSystem_kelCalloc(1, sizeof(ZBBitmap)));
    if (!b) return nullptr;
    dlmSystem_kelFree(b->bits);
    b->bits = nullptr;
    b->byteCount = 0;
    // The size stays zero until the allocation succeeds, so a non-null result may have no bits and
    // callers must check.
    b->width = b->height = 0;
    if (width <= 0 || height <= 0) return b;
    uint64_t nbits = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Rounds up to whole bytes: 10 by 3 is 30 bits, giving 4 bytes.
    uint64_t bytes = (nbits + 7) / 8;
    if (bytes > INT32_MAX) return b;
    b->bits = static_cast<uint8_t *>(dlmSystem_kelMalloc(static_cast<size_t>(bytes)));
    if (!b->bits) return b;
    std::memset(b->bits, 0xFF, static_cast<size_t>(bytes));
    b->byteCount = static_cast<size_t>(bytes);
    b->width = width;
    b->height = height;
    return b;
}

// Returns null so that a caller can clear its pointer in the same statement.
ZBBitmap *zbBitmap_free(ZBBitmap *b) {
    if (b) {
        dlmSystem_kelFree(b->bits);
        dlmSystem_kelFree(b);
    }
    return nullptr;
}

void zbBitmap_fill(ZBBitmap *b, int32_t on) {
    if (b && b->bits) std::memset(b->bits, on ? 0xFF : 0, b->byteCount);
}

int32_t zbBitmap_getBit2D(const ZBBitmap *b, int32_t x, int32_t y) {
    return b && zb::bitAt(b, x, y) ? 1 : 0;
}

void zbBitmap_writeAtCurrentY(ZBBitmap *b, ZBEdgeStepper *s) {
    if (!s) return;
    if (!b) {
        zbarray_advanceEdgeAtCurrentY(nullptr, s);
        return;
    }
    // Here the edge's depth serves as the bit: zero clears, anything else sets.
    zb::stepRow(
        s, [b](int32_t x, int32_t y, float z) { zb::putBit(b, x, y, z != 0.0f); }, 0,
        static_cast<int64_t>(b->width) - 1);
}

// Unlike the depth fill, this includes both edge columns: a left end of 3 and a right start of 8
// write 3..8. The left end's depth alone chooses the bit for the whole span.
void zbBitmap_fillHorizontalScan(ZBBitmap *b, const ZBEdgeStepper *left,
                                 const ZBEdgeStepper *right) {
    if (!b || !b->bits || !left || !right) return;
    int32_t y = left->rowY;
    if (y < 0 || y >= b->height) return;
    bool on = left->rowEndZ != 0.0f;
    int64_t first = std::max<int64_t>(left->rowEndX, 0);
    int64_t last = std::min<int64_t>(right->rowStartX, static_cast<int64_t>(b->width) - 1);
    for (int64_t x = first; x <= last; ++x) zb::putBit(b, x, y, on);
}

}  // extern "C"
