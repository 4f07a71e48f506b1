// Depth arrays, clip bitmaps and edge steppers.
#include <climits>
#include <cmath>
#include <set>
#include <tuple>

#include "qhtest.h"
#include "zb_testkit.h"

using namespace zbtest;

namespace {

// Checks depth arrays, their clip bitmaps and the edge steppers that feed them against expected
// cells worked out in the tests. A stepper is set up from two points, then each write call handles
// its current row, records that row's x extent and moves on until stepsLeft reaches zero. A span
// fill takes two steppers and works between the left one's row end and the right one's row start,
// so several tests fill in those fields by hand. Depth range, clip mask and change box are state
// of the array, so a test sets or clears them before the writes they should affect.
class ZbArray : public qhtest::HostTest {};

// Runs each bad box through both creation and resizing, because the two report failure
// differently: a null pointer against ZB_FAILED on an array that still exists and must be left
// empty.
TEST_F(ZbArray, HostileSizesFailCleanly) {
    struct Case {
        int32_t xl, yl, xh, yh;
    } cases[] = {
        {0, 0, -1, 10},                // reversed x
        {5, 5, 5, 4},                  // reversed y
        {INT32_MIN, 0, INT32_MAX, 0},  // width 2^32 wraps in 32 bits
        {0, INT32_MIN, 0, INT32_MAX},
        {0, 0, 65535, 65535},                // 2^32 cells wraps to 0 in 32 bits
        {-100000, -100000, 100000, 100000},  // more cells than the capacity holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.xl << "," << c.yl << " .. " << c.xh << "," << c.yh);
        EXPECT_EQ(zbarray_new(c.xl, c.yl, c.xh, c.yh), nullptr);
        // Starts from a working 8 by 8 array, so the zero checks below prove that the failed
        // resize discarded the old size and did not merely leave it.
        ArrayPtr a = emptyArray(8, 8);
        ASSERT_TRUE(a);
        EXPECT_EQ(zbarray_resize(a.get(), c.xl, c.yl, c.xh, c.yh), ZB_FAILED);
        EXPECT_EQ(a->width, 0);
        EXPECT_EQ(a->height, 0);
        EXPECT_EQ(a->capacity, 0u);
        // Nothing is inside a failed array, whatever was asked for.
        for (int32_t p : {0, 1, c.xl, c.xh, c.yl, c.yh}) {
            // The same number serves as x and y, which probes the origin, its neighbour and the
            // corners of the rejected box.
            EXPECT_EQ(zbarray_cellAddressFromXY(a.get(), p, p), nullptr);
            zbarray_setZ(a.get(), p, p, 1);
        }
        // With no cells left, a reset has nothing to fill and must simply return.
        zbarray_reset(a.get(), 0);
        ZBPoint2i lo{0, 0}, hi{1, 1};
        EXPECT_EQ(zbarray_queryChangeBox(&lo, &hi, a.get()), ZB_FAILED);
        EXPECT_EQ(zbarray_fixBoxLimits(a.get(), &lo, &hi), ZB_FAILED);
        EXPECT_EQ(zbarray_getAuxClipMask(a.get()), nullptr);
        // And it can be sized again.
        EXPECT_EQ(zbarray_resize(a.get(), -3, -3, 3, 3), 0);
        // Limits are inclusive, so -3..3 is 7 cells a side and (-3, 3) is a real corner cell.
        EXPECT_NE(zbarray_cellAddressFromXY(a.get(), -3, 3), nullptr);
    }
}

TEST_F(ZbArray, CellsAndResize) {
    ArrayPtr a(zbarray_new(-2, 10, 5, 13));
    ASSERT_TRUE(a);
    // Both limits belong to the array: 5 - (-2) + 1 = 8 columns and 13 - 10 + 1 = 4 rows.
    EXPECT_EQ(a->width, 8);
    EXPECT_EQ(a->height, 4);
    EXPECT_EQ(a->zmin, -1.0e30f);
    EXPECT_EQ(a->zmax, 1.0e30f);
    zbarray_reset(a.get(), ZBARRAY_EMPTY_BITS);
    for (int32_t y = 10; y <= 13; ++y)
        for (int32_t x = -2; x <= 5; ++x) EXPECT_EQ(cell(a.get(), x, y), -1.0e30f);
    EXPECT_EQ(std::bit_cast<uint32_t>(ZBARRAY_EMPTY), ZBARRAY_EMPTY_BITS);
    EXPECT_EQ(std::bit_cast<uint32_t>(ZBARRAY_MARKER), ZBARRAY_MARKER_BITS);
    // Row-major from the low corner.
    EXPECT_EQ(
        zbarray_cellAddressFromXY(a.get(), 1, 12) - zbarray_cellAddressFromXY(a.get(), -2, 10),
        3 + 2 * 8);
    // One step outside each of the four sides, with the other coordinate kept inside, so a single
    // missing bound check shows up.
    for (auto [x, y] : {std::pair{-3, 10}, {6, 10}, {0, 9}, {0, 14}})
        EXPECT_EQ(zbarray_cellAddressFromXY(a.get(), x, y), nullptr);
    zbarray_setZ(a.get(), 5, 13, 0x12345678u);
    EXPECT_EQ(bits(a.get(), 5, 13), 0x12345678u);

    // A smaller or equal size keeps the block, a larger one replaces it; the
    // clip bitmap goes with every resize.
    float *block = a->cells;
    ASSERT_NE(zbarray_getAuxClipMask(a.get()), nullptr);
    // The new box is 4 by 8, which is 32 cells, exactly the capacity of the first 8 by 4 box, so
    // the block must survive.
    EXPECT_EQ(zbarray_resize(a.get(), 0, 0, 3, 7), 0);
    EXPECT_EQ(a->cells, block);
    EXPECT_EQ(a->bitmap, nullptr);
    // 10 by 10 needs 100 cells against the 32 held, so the block has to be replaced and capacity
    // becomes the new cell count.
    EXPECT_EQ(zbarray_resize(a.get(), 0, 0, 9, 9), 0);
    EXPECT_EQ(a->capacity, 100u);
    EXPECT_EQ(zbarray_free(nullptr), 0);

    zbarray_setZRange(a.get(), 0.0f, 10.0f);
    // The range is open: 5 lies inside, while the limits 0 and 10 themselves do not count.
    EXPECT_EQ(zbarray_zIsInOpenRange(a.get(), 5.0f), 1);
    EXPECT_EQ(zbarray_zIsInOpenRange(a.get(), 0.0f), 0);
    EXPECT_EQ(zbarray_zIsInOpenRange(a.get(), 10.0f), 0);

    // Starts at a value neither call should produce, so a call that leaves the output untouched is
    // noticed.
    float dz = 7;
    // The rise from 1 to 9 over 4 steps gives 2 per step. The null arguments show that a caller
    // may ask for the depth slope alone.
    zbarray_computeFractionalSlopeParts(nullptr, &dz, nullptr, 1.0f, 9.0f, 4);
    EXPECT_EQ(dz, 2.0f);
    // Zero steps must give a slope of 0 instead of dividing by zero.
    zbarray_computeFractionalSlopeParts(nullptr, &dz, nullptr, 1.0f, 9.0f, 0);
    EXPECT_EQ(dz, 0.0f);
}

// The callback returns true when the outcome is acceptable, whichever allocation failed. It works
// on raw pointers and so has to free the array itself before returning.
TEST_F(ZbArray, AllocationFailures) {
    qhtest::forEachAllocationFailure([] {
        ZBArray *a = zbarray_new(0, 0, 15, 15);
        if (!a) return true;
        ZBBitmap *b = zbarray_getAuxClipMask(a);
        // The mask may be missing, but a mask that is returned must be complete: bits present and
        // 16 by 16, matching limits 0..15.
        bool ok = b == nullptr || (b->bits && b->width == 16 && b->height == 16);
        // Going from 256 to 10000 cells forces a new block. If that fails, the array must be empty
        // and hold no stale cell pointer. The mask is not touched after this point, since a resize
        // drops it.
        ok = ok && (zbarray_resize(a, 0, 0, 99, 99) == 0 || (a->width == 0 && a->cells == nullptr));
        zbarray_free(a);
        return ok;
    });
}

// The cell write lets an equal depth through, the fast span path does not:
// visible on -0.0 cells written with +0.0.
TEST_F(ZbArray, EqualDepthCellWriteAgainstFastSpan) {
    ArrayPtr a = emptyArray(10, 1);
    // This is the bit pattern of -0.0, which compares equal to +0.0 yet differs in its bits, so
    // reading the bits reveals whether an equal depth was written.
    zbarray_reset(a.get(), 0x80000000u);
    ZBEdgeStepper s;
    ZBPoint3i p0{0, 0, 0}, p1{3, 0, 0};
    zbarray_setupIncrementalBreshenham(&s, &p0, &p1, 0);
    zbarray_writeAtCurrentY(a.get(), &s);
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(bits(a.get(), x, 0), 0u) << x;
    EXPECT_EQ(bits(a.get(), 3, 0), 0x80000000u);  // the end cell is the next edge's

    ZBEdgeStepper l{}, r{};
    // Ends at 4 and 9 leave cells 5 to 8 strictly between them, clear of the cells the stepper
    // wrote above.
    l.rowY = 0, l.rowEndX = 4, r.rowStartX = 9;
    zbarray_fillHorizontalScan(a.get(), &l, &r);
    for (int32_t x = 5; x < 9; ++x) EXPECT_EQ(bits(a.get(), x, 0), 0x80000000u) << x;
}

// Feeds hand-made row ends to the span fill and compares the whole grid, so a write outside the
// expected cells fails as surely as a missing one.
TEST_F(ZbArray, SpanFillBoundsAndDepths) {
    struct Case {
        int32_t y, xl, xr;
        float zl, zr;
        int32_t first, last;  // cells expected written (first > last: none)
    } cases[] = {
        {2, 0, 10, 0, 100, 1, 9},
        {2, -5, 5, 0, 100, 0, 4},        // clipped left: depth continues from -5
        {2, 3, 40, 30, 400, 4, 19},      // clipped right
        {2, -100, 100, 0, 2000, 0, 19},  // both
        {2, 7, 8, 5, 5, 1, 0},           // nothing strictly between
        {2, 8, 7, 5, 5, 1, 0},           // reversed
        {-1, 0, 10, 0, 100, 1, 0},       // row outside
        {5, 0, 10, 0, 100, 1, 0},
        {2, 25, 40, 0, 100, 1, 0},   // wholly right
        {2, -40, -1, 0, 100, 1, 0},  // wholly left
        {2, INT32_MIN, INT32_MAX, 0, 1, 0, 19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.y << " ends " << c.xl << ".." << c.xr);
        ArrayPtr a = emptyArray(20, 5);
        // Empties the box first, so that what is queried later comes from this one fill.
        zbarray_clearChangeBox(a.get());
        ZBEdgeStepper l{}, r{};
        l.rowY = c.y, l.rowEndX = c.xl, l.rowEndZ = c.zl;
        r.rowY = c.y, r.rowStartX = c.xr, r.rowStartZ = c.zr;
        zbarray_fillHorizontalScan(a.get(), &l, &r);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                // Both ends are exclusive: 0 and 10 give cells 1 to 9. Clipping happens after
                // that, so -5 and 5 give 0 to 4.
                bool want = y == c.y && x >= c.first && x <= c.last;
                ASSERT_EQ(covered(a.get(), x, y), want) << x << "," << y;
                if (want) {
                    // Interpolates from the unclipped ends. For ends -5 and 5 with depths 0 and
                    // 100, cell 0 is 5 tenths along and gets 50, not 0. Converting to double
                    // before subtracting keeps the INT32_MIN..INT32_MAX case from overflowing.
                    double z = c.zl + (c.zr - c.zl) * (double(x) - c.xl) / (double(c.xr) - c.xl);
                    // The tolerance grows with the depth, since a float loses absolute precision
                    // as values get larger.
                    EXPECT_NEAR(cell(a.get(), x, y), z, 1e-3 * (std::fabs(z) + 1)) << x;
                }
            }
        ZBPoint2i lo, hi;
        if (c.first <= c.last) {
            ASSERT_EQ(zbarray_queryChangeBox(&lo, &hi, a.get()), 0);
            // The box must hug the cells really written, not the unclipped span that was asked
            // for.
            EXPECT_EQ(std::tuple(lo.x, lo.y, hi.x, hi.y), std::tuple(c.first, c.y, c.last, c.y));
        } else {
            // A fill that wrote nothing must leave the box empty, which the query reports as a
            // failure.
            EXPECT_EQ(zbarray_queryChangeBox(&lo, &hi, a.get()), ZB_FAILED);
        }
    }
}

TEST_F(ZbArray, SpanDepthRangeAndClip) {
    ArrayPtr a = emptyArray(10, 3);
    zbarray_setZRange(a.get(), 0.0f, 100.0f);
    ZBEdgeStepper l{}, r{};
    // Ends outside the depth range: every cell goes through the cell write,
    // so only the cells whose own depth is inside are written.
    l.rowY = 1, l.rowEndX = 0, l.rowEndZ = -50, r.rowStartX = 9, r.rowStartZ = 130;
    zbarray_fillHorizontalScan(a.get(), &l, &r);
    for (int32_t x = 1; x <= 8; ++x) {
        // Depth climbs by 180 / 9 = 20 per cell. Cells 1 and 2 get -30 and -10, cells 3 to 7 get
        // 10 to 90, and cell 8 gets 110, so 3 to 7 are written.
        float z = -50 + 20.0f * x;
        EXPECT_EQ(covered(a.get(), x, 1), z >= 0 && z <= 100) << x;
    }
    // A clear bitmap bit stops both the fast path and the cell write.
    ZBBitmap *b = zbarray_getAuxClipMask(a.get());
    ASSERT_NE(b, nullptr);
    for (int32_t x = 0; x < 10; ++x) EXPECT_TRUE(zbBitmap_getBit2D(b, x, 2));  // starts allowing
    zb::putBit(b, 4, 2, false);
    // The x ends stay 0 and 9 from the first span. Both depths are now 10, inside the range, so
    // the clip bit alone can hold a cell back.
    l.rowY = 2, l.rowEndZ = 10, r.rowStartZ = 10;
    zbarray_fillHorizontalScan(a.get(), &l, &r);
    ZBEdgeStepper s;
    ZBPoint3i p0{0, 0, 20}, p1{9, 0, 20};
    zb::putBit(b, 4, 0, false);
    // Row 0 is still empty, so it shows the stepper's writes separately from the span in row 2.
    zbarray_setupIncrementalBreshenham(&s, &p0, &p1, 0);
    zbarray_writeAtCurrentY(a.get(), &s);
    // Cells 1 to 8 are common to both paths: the span leaves out 0 and 9, the stepper leaves out
    // its end cell 9.
    for (int32_t x = 1; x <= 8; ++x) {
        EXPECT_EQ(covered(a.get(), x, 2), x != 4) << x;
        EXPECT_EQ(covered(a.get(), x, 0), x != 4) << x;
    }
}

TEST_F(ZbArray, ChangeBox) {
    ArrayPtr one = emptyArray(1, 1);
    ZBPoint2i lo, hi;
    zbarray_clearChangeBox(one.get());
    EXPECT_EQ(zbarray_queryChangeBox(&lo, &hi, one.get()), ZB_FAILED);
    EXPECT_EQ(zbarray_queryChangeBox(&lo, &hi, nullptr), ZB_FAILED);

    ArrayPtr a(zbarray_new(-10, -10, 9, 9));
    zbarray_reset(a.get(), ZBARRAY_EMPTY_BITS);
    zbarray_clearChangeBox(a.get());
    EXPECT_EQ(zbarray_queryChangeBox(&lo, &hi, a.get()), ZB_FAILED);
    struct Case {
        ZBPoint2i lo, hi, wantLo, wantHi;
        int32_t result;
    } cases[] = {
        {{-100, -3}, {100, 4}, {-10, -3}, {9, 4}, 0},
        {{2, 2}, {2, 2}, {2, 2}, {2, 2}, 0},
        {{3, 0}, {2, 5}, {3, 0}, {2, 5}, ZB_FAILED},
        {{20, 0}, {30, 5}, {9, 0}, {9, 5}, ZB_FAILED},  // clamped, but wholly beyond
        {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {-10, -10}, {9, 9}, 0},
    };
    for (const Case &c : cases) {
        // The limits are clamped in place, so the call works on copies and the case table stays
        // intact.
        ZBPoint2i l = c.lo, h = c.hi;
        // A failing call may still have changed the points, so the result code decides whether the
        // box is usable.
        EXPECT_EQ(zbarray_fixBoxLimits(a.get(), &l, &h), c.result);
        EXPECT_EQ(std::tuple(l.x, l.y, h.x, h.y),
                  std::tuple(c.wantLo.x, c.wantLo.y, c.wantHi.x, c.wantHi.y));
    }
    // Stepped cells also grow the box: a one-cell-wide sliver has no span.
    ZBEdgeStepper s;
    // 38 rows down and 2 columns across. The edge moves to x = -2 at row -2 and would reach -1
    // only at row -21, below the array. The box therefore ends at x = -2 and y = -10.
    ZBPoint3i p0{-3, 8, 1}, p1{-1, -30, 1};
    zbarray_setupIncrementalBreshenham(&s, &p0, &p1, 0);
    while (s.stepsLeft > 0) zbarray_writeAtCurrentY(a.get(), &s);
    ASSERT_EQ(zbarray_queryChangeBox(&lo, &hi, a.get()), 0);
    EXPECT_EQ(std::tuple(lo.x, lo.y, hi.x, hi.y), std::tuple(-3, -10, -2, 8));
}

// Bresenham cells of a segment, from the exact line (ties keep the minor
// coordinate), as a reference for the integer stepping.
std::vector<std::pair<int64_t, int64_t>> lineCells(ZBPoint3i p0, ZBPoint3i p1) {
    // Widened before subtracting, so distant coordinates cannot overflow.
    int64_t dx = int64_t(p1.x) - p0.x, dy = int64_t(p1.y) - p0.y;
    int64_t M = std::max(std::llabs(dx), std::llabs(dy));
    // The start cell goes in first, so a segment of zero length yields exactly one cell and skips
    // the loop.
    std::vector<std::pair<int64_t, int64_t>> out{{p0.x, p0.y}};
    for (int64_t i = 1; i <= M; ++i) {
        if (std::llabs(dx) >= std::llabs(dy)) {
            double t = double(std::llabs(dy)) * i / M;
            // Rounds to nearest with halves going down: 0.5 gives 0, 1.5 gives 1, 1.6 gives 2.
            // From (20, 1) to (4, 9) the first step therefore stays in row 1 and the second
            // reaches row 2. The sign is applied afterwards, so both directions round alike.
            int64_t q = int64_t(std::ceil(t - 0.5));
            out.push_back({p0.x + (dx > 0 ? i : -i), p0.y + (dy > 0 ? q : -q)});
        } else {
            double t = double(std::llabs(dx)) * i / M;
            int64_t q = int64_t(std::ceil(t - 0.5));
            out.push_back({p0.x + (dx > 0 ? q : -q), p0.y + (dy > 0 ? i : -i)});
        }
    }
    return out;
}

// Covers shallow, steep, vertical, horizontal, diagonal and zero-length segments, going both ways,
// and compares them with the cells from lineCells.
TEST_F(ZbArray, StepperFollowsTheLine) {
    const ZBPoint3i segs[][2] = {
        {{0, 0, 0}, {30, 7, 300}},  {{30, 7, 5}, {0, 0, 5}},   {{3, 30, 0}, {10, 0, 900}},
        {{15, 15, 0}, {15, 2, 10}}, {{2, 20, 4}, {29, 20, 4}}, {{0, 31, 0}, {31, 0, 31}},
        {{20, 1, 0}, {4, 9, 16}},   {{5, 5, 1}, {5, 5, 9}},
    };
    for (const auto &sg : segs) {
        SCOPED_TRACE(::testing::Message()
                     << sg[0].x << "," << sg[0].y << " -> " << sg[1].x << "," << sg[1].y);
        ArrayPtr a = emptyArray(32, 32);
        ZBEdgeStepper s;
        zbarray_setupIncrementalBreshenham(&s, &sg[0], &sg[1], 77);
        EXPECT_EQ(s.tag, 77);
        // yEnd lies one past the end row, whether the segment climbs or descends.
        EXPECT_EQ(s.yEnd, sg[1].y + 1);
        auto ref = lineCells(sg[0], sg[1]);
        size_t M = ref.size() - 1;
        if (M == 0) {
            // Without any length there is nothing to step, and the stepper takes the depth of the
            // second point, 9, rather than 1.
            EXPECT_EQ(std::tuple(s.stepsLeft, s.error, s.xMajor, s.dz, s.z),
                      std::tuple(0, 0, 1, 0.0f, 9.0f));
            continue;
        }
        std::set<std::pair<int64_t, int64_t>> written;
        // Stops a stepper that never finishes. The longest segment here has 31 steps, far below
        // 100 calls.
        int guard = 0;
        while (s.stepsLeft > 0 && ++guard < 100) {
            // Read before the call, because writing a row also moves the stepper on to the next
            // one.
            int32_t row = s.y;
            zbarray_writeAtCurrentY(a.get(), &s);
            EXPECT_EQ(s.rowY, row);
            EXPECT_LE(s.rowStartX, s.rowEndX);
            // One call can write several cells of a row, so the row is scanned and the new ones
            // must lie within the extent the stepper recorded.
            for (int32_t x = 0; x < 32; ++x)
                if (covered(a.get(), x, row) && !written.count({x, row})) {
                    EXPECT_GE(x, s.rowStartX);
                    EXPECT_LE(x, s.rowEndX);
                    written.insert({x, row});
                }
        }
        // Every cell but the end, which belongs to the next edge.
        std::set<std::pair<int64_t, int64_t>> want(ref.begin(), ref.end() - 1);
        EXPECT_EQ(written, want);
        // After its last step the stepper stands on the end cell without having written it.
        EXPECT_EQ((std::pair<int64_t, int64_t>(s.x, s.y)), ref.back());
        for (size_t i = 0; i < M; ++i) {
            // Depth is linear in the step count along the longer axis. From (0, 0, 0) to (30, 7,
            // 300) that is 10 per step.
            double z = sg[0].z + (double(sg[1].z) - sg[0].z) * i / M;
            EXPECT_NEAR(cell(a.get(), int32_t(ref[i].first), int32_t(ref[i].second)), z, 1e-3);
        }
    }
}

TEST_F(ZbArray, Comparators) {
    auto st = [](int32_t a, int32_t b, int32_t y = 0) {
        ZBEdgeStepper s{};
        s.rowStartX = a, s.rowEndX = b, s.rowY = y;
        return s;
    };
    // A range sorts first when neither of its ends lies further right and at least one lies
    // further left: 0..4 against 0..6 gives -1. When the ends disagree, as with 0..6 around 2..4,
    // the result is 0, so 0 does not mean the ranges are equal.
    struct Case {
        int32_t a0, a1, b0, b1, want;
    } cases[] = {
        {0, 2, 3, 5, -1}, {3, 5, 0, 2, 1}, {1, 4, 1, 4, 0},  {0, 4, 2, 6, -1}, {2, 6, 0, 4, 1},
        {0, 6, 2, 4, 0},  {2, 4, 0, 6, 0}, {0, 4, 0, 6, -1}, {2, 2, 2, 2, 0},  {0, 3, 3, 3, -1},
    };
    for (const Case &c : cases) {
        ZBEdgeStepper a = st(c.a0, c.a1), b = st(c.b0, c.b1);
        EXPECT_EQ(zbarray_compareIncrementalOutputXrange(&a, &b), c.want)
            << c.a0 << ".." << c.a1 << " vs " << c.b0 << ".." << c.b1;
    }
    ZBEdgeStepper hi = st(0, 0, 9), lo = st(0, 0, -3);
    // Downward order puts the larger y first, so row 9 sorts before row -3.
    EXPECT_EQ(zbarray_compareDownwardIncrementalOutputY(&hi, &lo), -1);
    EXPECT_EQ(zbarray_compareDownwardIncrementalOutputY(&lo, &hi), 1);
    EXPECT_EQ(zbarray_compareDownwardIncrementalOutputY(&lo, &lo), 0);
}

TEST_F(ZbArray, BitmapLayoutAndBounds) {
    ZBBitmap *b = zbBitmap_new2D(nullptr, 3, 3);
    ASSERT_NE(b, nullptr);
    // Nine cells are packed as bits without padding between rows, which takes two bytes and leaves
    // seven pad bits.
    EXPECT_EQ(b->byteCount, 2u);
    EXPECT_EQ(b->bits[0], 0xFF);
    zbBitmap_fill(b, 0);
    ZBEdgeStepper l{}, r{};
    // Both x ends are 2, yet cell 2 changes: bitmap spans include their ends, unlike the depth
    // array's. The sign of the left end's depth picks between clearing and setting, so even -0.0
    // counts as negative.
    l.rowY = 2, l.rowEndX = 2, l.rowEndZ = -0.0f, r.rowStartX = 2;
    zbBitmap_fill(b, 1);
    zbBitmap_fillHorizontalScan(b, &l, &r);  // -0.0 clears
    EXPECT_EQ(b->bits[1], 0xFE);             // (2, 2) is bit 0 of byte 1
    zbBitmap_fill(b, 0);
    l.rowEndZ = 1.0f;
    zbBitmap_fillHorizontalScan(b, &l, &r);
    EXPECT_EQ(std::tuple(b->bits[0], b->bits[1]), std::tuple(0x00, 0x01));
    EXPECT_EQ(zbBitmap_getBit2D(b, 2, 2), 1);
    // Reads beyond the bitmap in any direction are clear, writes ignored.
    for (auto [x, y] : {std::pair{-1, 2}, {3, 2}, {2, 3}, {2, -1}, {INT32_MIN, INT32_MAX}, {-4, 0}})
        EXPECT_EQ(zbBitmap_getBit2D(b, x, y), 0) << x << "," << y;
    zbBitmap_fill(b, 0);
    // Clipping extends polygons 4 cells beyond the bitmap: a stepper and spans
    // from -4 to size + 3 only touch the bits inside.
    ZBPoint3i p0{-4, -4, 1}, p1{6, 6, 1};
    ZBEdgeStepper s;
    zbarray_setupIncrementalBreshenham(&s, &p0, &p1, 0);
    while (s.stepsLeft > 0) zbBitmap_writeAtCurrentY(b, &s);
    // (0, 0), (1, 1) and (2, 2) are bits 0, 4 and 8, giving 0x11 and 0x01.
    EXPECT_EQ(std::tuple(b->bits[0], b->bits[1]), std::tuple(0x11, 0x01));  // the diagonal
    zbBitmap_fill(b, 0);
    for (int32_t y = -4; y <= 6; ++y) {
        l.rowY = y, l.rowEndX = -4, r.rowStartX = 6;
        zbBitmap_fillHorizontalScan(b, &l, &r);
    }
    EXPECT_EQ(std::tuple(b->bits[0], b->bits[1] & 1), std::tuple(0xFF, 1));
    EXPECT_EQ(b->bits[1] & 0xFE, 0);  // the pad bits stay as they were

    // Same size: the same record; another size: resized in place, all set.
    EXPECT_EQ(zbBitmap_new2D(b, 3, 3), b);
    // 17 by 2 is 34 bits, so five bytes are needed.
    EXPECT_EQ(zbBitmap_new2D(b, 17, 2), b);
    EXPECT_EQ(std::make_tuple(b->width, b->height, b->byteCount),
              std::make_tuple(17, 2, size_t(5)));
    EXPECT_EQ(b->bits[4], 0xFF);
    // A bad size hands back the same record, emptied, not null, so the caller keeps a pointer it
    // can still read, fill and free.
    for (auto [w, h] : {std::pair{0, 5}, {5, -1}, {INT32_MAX, INT32_MAX}}) {
        EXPECT_EQ(zbBitmap_new2D(b, w, h), b);
        EXPECT_EQ(std::tuple(b->width, b->height, b->byteCount, b->bits),
                  std::tuple(0, 0, size_t(0), static_cast<uint8_t *>(nullptr)));
        EXPECT_EQ(zbBitmap_getBit2D(b, 0, 0), 0);
        zbBitmap_fill(b, 1);
    }
    // Returns null, so a caller can overwrite its pointer with the result.
    EXPECT_EQ(zbBitmap_free(b), nullptr);
    EXPECT_EQ(zbBitmap_free(nullptr), nullptr);
}

}  // namespace
