// The array as a state map (regions, outlines, chain tracing) and the
// visibility test of line segments against the depths.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>

#include "zbarray_internal.h"

namespace {

// Corners are inclusive and held in 64 bits, so a loop such as `x <= b.xh; ++x` still ends when a
// limit is INT32_MAX.
struct Box {
    int64_t xl, yl, xh, yh;
};

// Gate for the box operations below: cellRef and cellValue check nothing, so coordinates must
// first pass through here. The corners are copied before zbarray_fixBoxLimits adjusts them, which
// leaves the caller's points unchanged. On false, b is not set.
bool clampedBox(const ZBArray *a, const ZBPoint2i *low, const ZBPoint2i *high, Box &b) {
    if (!a || !low || !high || !a->cells) return false;
    ZBPoint2i l = *low, h = *high;
    if (zbarray_fixBoxLimits(a, &l, &h) != 0) return false;
    b = {l.x, l.y, h.x, h.y};
    return true;
}

// No bounds check. The narrowing casts lose nothing as long as x and y come from a clamped box.
inline float &cellRef(ZBArray *a, int64_t x, int64_t y) {
    return a->cells[zb::cellIndex(a, static_cast<int32_t>(x), static_cast<int32_t>(y))];
}

inline float cellValue(const ZBArray *a, int64_t x, int64_t y) {
    return a->cells[zb::cellIndex(a, static_cast<int32_t>(x), static_cast<int32_t>(y))];
}

// A null callback is skipped, so callers need not test for one. The callback's result is dropped:
// it cannot stop a scan.
void report(KelFunction fn, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
            intptr_t a6) {
    if (fn) dlmSystem_callKelFunction(currKelDescP, fn, a1, a2, a3, a4, a5, a6);
}

}  // namespace

extern "C" {

void zbarray_conditionalResetBox(ZBArray *a, const ZBPoint2i *low, const ZBPoint2i *high,
                                 uint32_t codeOther, float match, uint32_t codeMatch) {
    Box b;
    if (!clampedBox(a, low, high, b)) return;
    for (int64_t y = b.yl; y <= b.yh; ++y)
        for (int64_t x = b.xl; x <= b.xh; ++x) {
            float &c = cellRef(a, x, y);
            // The comparison is by float value, but the code is stored as a raw bit pattern. Later
            // passes that look for this code must pass the float having those same bits.
            zb::storeRaw(&c, c == match ? codeMatch : codeOther);
        }
}

// Turns depths into region codes in place, so the depths in the box are gone afterwards. Cells
// outside the box keep theirs.
void zbarray_changeBaseStateToMarkedRegionState(ZBArray *a, const ZBArray *other,
                                                const ZBPoint2i *low, const ZBPoint2i *high,
                                                float valueA, float valueB, uint32_t codeA,
                                                uint32_t codeFront, uint32_t codeBehind,
                                                uint32_t codeB) {
    Box b;
    if (!clampedBox(a, low, high, b)) return;
    for (int64_t y = b.yl; y <= b.yh; ++y)
        for (int64_t x = b.xl; x <= b.xh; ++x) {
            float &c = cellRef(a, x, y);
            float r = c;
            // The other array is read through its own limits: it may be
            // smaller, and cells it lacks count as empty.
            float o = other && other->cells ? zb::depthOrEmpty(other, static_cast<int32_t>(x),
                                                               static_cast<int32_t>(y))
                                            : ZBARRAY_EMPTY;
            // The order decides: valueA wins over valueB, and both win over the depth comparison,
            // so a special value is never classed as front or behind. Equal depths count as front.
            uint32_t code = r == valueA   ? codeA
                            : r == valueB ? codeB
                            : r >= o      ? codeFront
                                          : codeBehind;
            zb::storeRaw(&c, code);
        }
}

// Marks the region cells that touch `neighbour` on the right or below; left and upper contacts are
// not looked at. With a row R R N, region R and neighbour N, only the middle R becomes codeEdge.
// Returns the code given to the last cell, the high corner of the box.
uint32_t zbarray_changeMarkedRegionStateToMarkedEdgeState(ZBArray *a, const ZBPoint2i *low,
                                                          const ZBPoint2i *high, void *,
                                                          float region, float neighbour, float c,
                                                          uint32_t codeNotC, uint32_t codeEdge,
                                                          uint32_t codeC) {
    Box b;
    if (!clampedBox(a, low, high, b)) return ZB_FAILED;
    uint32_t last = 0;
    // Row by row, left to right: the right and lower neighbours still hold
    // their region states when a cell reads them.
    for (int64_t y = b.yl; y <= b.yh; ++y)
        for (int64_t x = b.xl; x <= b.xh; ++x) {
            float &cell = cellRef(a, x, y);
            float o = cell;
            // The limit tests come first so that a cell on the right or lower border does not read
            // beyond the box.
            if (o == region && ((x < b.xh && cellValue(a, x + 1, y) == neighbour) ||
                                (y < b.yh && cellValue(a, x, y + 1) == neighbour)))
                last = codeEdge;
            else
                last = o != c ? codeNotC : codeC;
            zb::storeRaw(&cell, last);
        }
    return last;
}

// Scans for edge cells and follows each chain from one of its ends, handing the points to reportFn
// in blocks. Traced cells are overwritten with codeDone even when reportFn is null, so a second
// call on the same box finds little or nothing.
int32_t zbarray_extractEdgesFromMarkedEdgeState(ZBArray *a, const ZBPoint2i *low,
                                                const ZBPoint2i *high, uint32_t codeDone,
                                                float edgeCode, KelFunction reportFn,
                                                void *context) {
    Box b;
    if (!clampedBox(a, low, high, b)) return ZB_FAILED;
    // A done code that still reads as an edge cell would let a trace cycle.
    if (std::bit_cast<float>(codeDone) == edgeCode) return ZB_FAILED;
    // Cells beyond the box are no edge, which both guards the unchecked read and keeps a trace
    // inside the box.
    auto isEdge = [&](int64_t x, int64_t y) {
        return x >= b.xl && x <= b.xh && y >= b.yl && y <= b.yh && cellValue(a, x, y) == edgeCode;
    };
    // One buffer serves all chains, so a callback must copy the points it wants to keep before it
    // returns.
    std::array<ZBPoint2i, ZB_TRACE_MAX_POINTS> pts;
    // In tracing, "down" is the next row (y + 1).
    const ZBPoint2i right{1, 0}, left{-1, 0}, down{0, 1};
    for (int64_t o = b.yl; o <= b.yh; ++o)
        for (int64_t j = b.xl; j <= b.xh; ++j) {
            if (!isEdge(j, o)) continue;
            // k becomes the last cell of the horizontal run from (j, o) and l the last of the
            // vertical run. What lies diagonally past their ends picks the start cell and the
            // walking directions.
            int64_t k = j, l = o;
            while (isEdge(k + 1, o)) ++k;
            while (isEdge(j, l + 1)) ++l;
            int64_t sx = j, sy = o;
            ZBPoint2i d1, d2;
            if (k < b.xh && o < b.yh && isEdge(k + 1, o + 1)) {
                d1 = right, d2 = down;
            } else if (isEdge(j - 1, o + 1)) {
                // The chain goes on at the lower left, so the trace starts at the right end of the
                // run and walks left; starting at j would leave the rest of the run behind.
                sx = k, d1 = left, d2 = down;
            } else if (isEdge(j + 1, l + 1)) {
                d1 = down, d2 = right;
            } else if (isEdge(j - 1, l + 1) || l - o > 2) {
                d1 = down, d2 = left;
            } else if (k - j < 2) {
                // A short run with no diagonal continuation is dropped unreported and keeps its
                // edge code: k = j + 1 is skipped, k = j + 2 is traced.
                continue;
            } else {
                d1 = right, d2 = down;
            }
            // Tried in order: main direction, side direction, their diagonal, then the opposite
            // side and its diagonal. For right and down this gives right, down, lower right, up,
            // upper right. None goes against d1, so a chain never runs back along its main
            // direction.
            const ZBPoint2i dirs[5] = {
                d1, d2, {d1.x + d2.x, d1.y + d2.y}, {-d2.x, -d2.y}, {d1.x - d2.x, d1.y - d2.y}};
            size_t n = 0;
            for (;;) {
                if (n == pts.size()) {
                    report(reportFn, reinterpret_cast<intptr_t>(pts.data()),
                           static_cast<intptr_t>(n), reinterpret_cast<intptr_t>(context), 0, 0, 0);
                    // The last point is repeated as the first of the next block, so that the
                    // pieces join without a gap.
                    pts[0] = pts[n - 1];
                    n = 1;
                }
                // Points are relative to the array's low corner, not to the box.
                pts[n++] = {static_cast<int32_t>(sx - a->xmin), static_cast<int32_t>(sy - a->ymin)};
                int i = 0;
                while (i < 5 && !isEdge(sx + dirs[i].x, sy + dirs[i].y)) ++i;
                if (i == 5) break;
                // Marked only once a next cell is known. Each step thus uses up one edge cell,
                // which ends the loop, while the chain's last cell keeps its edge code and can
                // still be met by a later trace.
                zb::storeRaw(&cellRef(a, sx, sy), codeDone);
                sx += dirs[i].x;
                sy += dirs[i].y;
            }
            report(reportFn, reinterpret_cast<intptr_t>(pts.data()), static_cast<intptr_t>(n),
                   reinterpret_cast<intptr_t>(context), 0, 0, 0);
        }
    return 0;
}

// Walks the segment by index 0..M along its longer axis and reports runs of equal state to
// reportFn as first index, last index and M. Outside runs are not reported there, but perCell
// receives every visited index, outside ones included. The depths are only read.
int32_t zbarray_writeAndReportIntervalsOfLineSegment(const ZBArray *a, const ZBPoint3i *p0,
                                                     const ZBPoint3i *p1, int32_t testWidth, void *,
                                                     int32_t gap, KelFunction reportFn,
                                                     KelFunction perCell, void *context) {
    if (!a || !p0 || !p1) return ZB_FAILED;
    const intptr_t ctx = reinterpret_cast<intptr_t>(context);
    int64_t dx = static_cast<int64_t>(p1->x) - p0->x, dy = static_cast<int64_t>(p1->y) - p0->y;
    // A single point has M = 0, which the depth slope below would divide by. The end with the
    // larger z, the nearer one, is tested.
    if (dx == 0 && dy == 0) {
        const ZBPoint3i *p = p1->z >= p0->z ? p1 : p0;
        float z = static_cast<float>(p->z);
        int32_t state = a->cells ? zb::testCell(a, p->x, p->y, z) : ZB_CELL_OUTSIDE;
        if (state == ZB_CELL_OUTSIDE) return 0;
        // The depth travels as its float bits in an integer argument; the callback has to cast the
        // bits back.
        report(perCell, p->x, p->y, std::bit_cast<uint32_t>(z), state, ctx, 0);
        report(reportFn, 0, 0, 0, ctx, state, 1);
        return 0;
    }
    if (!a->cells) return 0;
    const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    // u: major coordinate, v: minor coordinate.
    int64_t du = xMajor ? dx : dy, dv = xMajor ? dy : dx;
    const int64_t su = du > 0 ? 1 : -1, sv = dv > 0 ? 1 : dv < 0 ? -1 : 0;
    const int64_t M = du < 0 ? -du : du, m = dv < 0 ? -dv : dv;
    const int64_t u0 = xMajor ? p0->x : p0->y, v0 = xMajor ? p0->y : p0->x;
    const int64_t umin = xMajor ? a->xmin : a->ymin, umax = xMajor ? a->xmax : a->ymax;
    const int64_t vmin = xMajor ? a->ymin : a->xmin, vmax = xMajor ? a->ymax : a->xmax;
    int64_t width = testWidth;
    // A negative width applies to slanted segments only: -3 tests 3 cells to each side there and
    // none on a horizontal or vertical segment.
    if (width < 0) width = (dx == 0 || dy == 0) ? 0 : -width;

    // Visit only indices whose major coordinate is inside the array.
    int64_t i0, i1;
    // Example: u0 = -5 going up with umin = 0 starts at index 5; u0 = 12 going down with umax = 9
    // starts at index 3.
    if (su > 0) {
        i0 = std::max<int64_t>(0, umin - u0);
        i1 = std::min<int64_t>(M, umax - u0);
    } else {
        i0 = std::max<int64_t>(0, u0 - umax);
        i1 = std::min<int64_t>(M, u0 - umin);
    }
    if (i0 > i1) return 0;
    // Minor moves and error after i0 steps, in 128 bits (2 m i0 reaches 2^65).
    __int128 num = static_cast<__int128>(2) * m * i0 - M;
    // q is num / 2M rounded up. With M = 10, m = 4 and i0 = 5, num is 30, q is 2 and err is -10,
    // just what five single steps from -M leave.
    __int128 q =
        num <= 0 ? 0 : (num + 2 * static_cast<__int128>(M) - 1) / (2 * static_cast<__int128>(M));
    int64_t err = static_cast<int64_t>(num - 2 * static_cast<__int128>(M) * q);
    int64_t u = u0 + su * i0, v = v0 + sv * static_cast<int64_t>(q);
    // Depth is computed from the index rather than summed, so a clipped start changes no depth and
    // rounding does not build up.
    const double z0 = p0->z, dz = (static_cast<double>(p1->z) - p0->z) / static_cast<double>(M);

    auto test = [&](int64_t uu, int64_t vv, float z) -> int32_t {
        // Only the major coordinate was clipped, and v plus or minus the width can pass the 32-bit
        // range, so this test must precede the casts.
        if (vv < vmin || vv > vmax) return ZB_CELL_OUTSIDE;
        int32_t x = static_cast<int32_t>(xMajor ? uu : vv),
                y = static_cast<int32_t>(xMajor ? vv : uu);
        return zb::testCell(a, x, y, z);
    };
    int32_t runState = -1;
    int64_t runFirst = 0;
    auto emit = [&](int32_t state, int64_t first, int64_t last) {
        if (state != ZB_CELL_OUTSIDE) report(reportFn, first, last, M, ctx, state, 0);
    };
    for (int64_t i = i0; i <= i1; ++i) {
        float z = static_cast<float>(z0 + dz * static_cast<double>(i));
        int32_t state = test(u, v, z);
        // A hidden cell counts as visible when a cell within `width` across the line is visible at
        // the same depth. Outside cells are not widened.
        if (state == ZB_CELL_HIDDEN) {
            for (int64_t d = 1; d <= width; ++d) {
                // Neighbours beyond the array on both sides cannot turn visible.
                if (v - d < vmin && v + d > vmax) break;
                if (test(u, v - d, z) == ZB_CELL_VISIBLE || test(u, v + d, z) == ZB_CELL_VISIBLE) {
                    state = ZB_CELL_VISIBLE;
                    break;
                }
            }
        }
        if (perCell) {
            int64_t x = xMajor ? u : v, y = xMajor ? v : u;
            report(perCell, static_cast<intptr_t>(x), static_cast<intptr_t>(y),
                   std::bit_cast<uint32_t>(z), state, ctx, 0);
        }
        if (runState < 0) {
            runState = state;
            runFirst = i;
        } else if (state != runState) {
            // A hidden run of exactly `gap` indices before a visible run is
            // absorbed into that run.
            if (runState == ZB_CELL_HIDDEN && state == ZB_CELL_VISIBLE && i - runFirst == gap) {
                // runFirst stays, so the visible run starts where the hidden one did. With gap 2,
                // hidden at 3 and 4 and visible at 5 gives a visible run from 3. A visible run
                // ending at 2 was already emitted and stays a separate interval.
                runState = state;
            } else {
                emit(runState, runFirst, i - 1);
                runState = state;
                runFirst = i;
            }
        }
        u += su;
        err += 2 * m;
        if (err > 0) {
            v += sv;
            err -= 2 * M;
        }
    }
    // Closes the last open run. It ends at i1, which is less than M when the segment leaves the
    // array.
    emit(runState, runFirst, i1);
    return 0;
}

}  // extern "C"
