// State-map operations, chain tracing and segment visibility.
#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

#include "qhtest.h"
#include "zb_testkit.h"

using namespace zbtest;

namespace {

class ZbState : public qhtest::HostTest {};

// Raw words of the states 0.0, 1.0, 2.0 and 3.0.
constexpr uint32_t F0 = 0x00000000u, F1 = 0x3F800000u, F2 = 0x40000000u, F3 = 0x40400000u;

TEST_F(ZbState, RegionAndEdgeStates) {
    ArrayPtr a = emptyArray(6, 4);
    zbarray_setZ(a.get(), 1, 1, std::bit_cast<uint32_t>(5.0f));
    zbarray_setZ(a.get(), 5, 3, std::bit_cast<uint32_t>(5.0f));
    ZBPoint2i lo{-10, -10}, hi{4, 2};  // clamped: (5, 3) stays
    // Inside the box, a cell holding 5.0 becomes 0x11 and other cells become 0xAAAAAAAA. Cell (1,
    // 1) takes the first path and (0, 0) the second.
    zbarray_conditionalResetBox(a.get(), &lo, &hi, 0xAAAAAAAAu, 5.0f, 0x11u);
    EXPECT_EQ(bits(a.get(), 1, 1), 0x11u);
    EXPECT_EQ(bits(a.get(), 0, 0), 0xAAAAAAAAu);
    EXPECT_EQ(bits(a.get(), 4, 2), 0xAAAAAAAAu);
    EXPECT_EQ(bits(a.get(), 5, 3), std::bit_cast<uint32_t>(5.0f));
    EXPECT_EQ(bits(a.get(), 5, 2), ZBARRAY_EMPTY_BITS);
    ZBPoint2i rlo{3, 0}, rhi{2, 3};  // reversed: nothing
    zbarray_conditionalResetBox(a.get(), &rlo, &rhi, 0, 5.0f, 0);
    EXPECT_EQ(bits(a.get(), 5, 3), std::bit_cast<uint32_t>(5.0f));

    // A against a smaller B: cells B lacks read as empty (so A is in front).
    ArrayPtr A = emptyArray(8, 8);
    ArrayPtr B(zbarray_new(0, 0, 3, 3));
    // Within B's 4 by 4 cells x + y is at most 6, below B's 10, so A is behind there and gets F2.
    // Cell (4, 0) has no partner in B and gets F1. The marker at (7, 7) is recognised before any
    // depth comparison and becomes F3.
    zbarray_reset(B.get(), std::bit_cast<uint32_t>(10.0f));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            zbarray_setZ(A.get(), x, y, std::bit_cast<uint32_t>(float(x + y)));
    zbarray_setZ(A.get(), 7, 7, ZBARRAY_MARKER_BITS);
    ZBPoint2i all0{0, 0}, all1{7, 7};
    zbarray_changeBaseStateToMarkedRegionState(A.get(), B.get(), &all0, &all1, ZBARRAY_EMPTY,
                                               ZBARRAY_MARKER, F0, F1, F2, F3);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            uint32_t want = (x == 7 && y == 7) ? F3
                            : (x > 3 || y > 3) ? F1
                                               : (x + y >= 10 ? F1 : F2);
            EXPECT_EQ(bits(A.get(), x, y), want) << x << "," << y;
        }

    // Edge state: a front (1.0) cell whose right or lower neighbour inside the
    // box is behind (2.0); marker cells (3.0) keep their state.
    const char *map[] = {
        "111222",
        "112223",
        "111111",
        "222221",
    };
    ArrayPtr e = emptyArray(6, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            zbarray_setZ(e.get(), x, y, std::bit_cast<uint32_t>(float(map[y][x] - '0')));
    ZBPoint2i elo{0, 0}, ehi{5, 2};  // row 3 is outside: row 2 has no lower neighbour
    // Three outcomes can be followed in the map. Cell (1, 1) is 1 with a 2 on its right, so it
    // becomes an edge. Cell (0, 0) has 1 both to the right and below, so it becomes 0. Row 2 would
    // be an edge above the 2s of row 3, but the box ends first.
    uint32_t last = zbarray_changeMarkedRegionStateToMarkedEdgeState(e.get(), &elo, &ehi, nullptr,
                                                                     1.0f, 2.0f, 3.0f, F0, F1, F3);
    // The return value is a raw state word, not a status. Failure comes through the same value, as
    // ZB_FAILED cast to unsigned, which the call with a box wholly off the array shows.
    EXPECT_EQ(last, F0);
    const char *want[] = {
        "001000",
        "010003",
        "000000",
        "222221",
    };
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(cell(e.get(), x, y), float(want[y][x] - '0')) << x << "," << y;
    ZBPoint2i olo{10, 10}, ohi{20, 20};
    EXPECT_EQ(zbarray_changeMarkedRegionStateToMarkedEdgeState(e.get(), &olo, &ohi, nullptr, 1, 2,
                                                               3, 0, 1, 3),
              uint32_t(ZB_FAILED));
}

struct Chains {
    std::vector<std::vector<ZBPoint2i>> list;
};

// The tracer passes its arguments as integers, so pts and ctx are cast back to pointers here. The
// points are copied into the list, so the chain stays usable whatever becomes of the tracer's
// buffer.
intptr_t collectChain(intptr_t pts, intptr_t n, intptr_t ctx, intptr_t, intptr_t, intptr_t) {
    auto *c = reinterpret_cast<Chains *>(ctx);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, ZB_TRACE_MAX_POINTS);
    auto *p = reinterpret_cast<const ZBPoint2i *>(pts);
    c->list.emplace_back(p, p + n);
    return 0;
}

TEST_F(ZbState, TracedChainsFollowTheOutline) {
    // Outlines drawn as edge cells (1.0) on an array whose low corner is
    // (-5, 10): a square, a triangle and a diamond.
    struct Shape {
        const char *name;
        std::vector<ZBPoint3i> ring;
    } shapes[] = {
        {"square", {{2, 3, 0}, {20, 3, 0}, {20, 18, 0}, {2, 18, 0}}},
        {"triangle", {{3, 3, 0}, {30, 8, 0}, {12, 22, 0}}},
        {"diamond", {{16, 2, 0}, {28, 12, 0}, {16, 22, 0}, {4, 12, 0}}},
    };
    for (const Shape &sh : shapes) {
        SCOPED_TRACE(sh.name);
        // The low corner is away from (0, 0) on purpose: a mix-up between array coordinates and
        // offsets from the corner would move the chains off the outline.
        ArrayPtr a(zbarray_new(-5, 10, 34, 39));
        zbarray_reset(a.get(), F0);
        for (size_t i = 0; i < sh.ring.size(); ++i) {
            // Depth 1 written over 0.0 cells: the outline in state 1.0.
            ZBPoint3i p0 = sh.ring[i], p1 = sh.ring[(i + 1) % sh.ring.size()];
            // The rings are given as offsets from the low corner and are shifted into array
            // coordinates for drawing; the square's corner (2, 3) is drawn at (-3, 13). The loop
            // below has no step of its own, so the write call must advance the stepper, or it
            // would not end.
            p0 = {p0.x - 5, p0.y + 10, 1}, p1 = {p1.x - 5, p1.y + 10, 1};
            ZBEdgeStepper s;
            zbarray_setupIncrementalBreshenham(&s, &p0, &p1, 0);
            while (s.stepsLeft > 0) zbarray_writeAtCurrentY(a.get(), &s);
        }
        // Shifted back to offsets from the low corner, because the traced points arrive in that
        // form. The set also removes the ring corners that two edges share.
        std::set<std::pair<int32_t, int32_t>> outline;
        for (int32_t y = 10; y <= 39; ++y)
            for (int32_t x = -5; x <= 34; ++x)
                if (bits(a.get(), x, y) == F1) outline.insert({x + 5, y - 10});
        Chains c;
        ZBPoint2i lo{-100, -100}, hi{100, 100};
        // F2 is the code put on cells already traced and 1.0 is the state to look for. The
        // oversized box is cut to the array. Tracing changes the array, so the outline had to be
        // collected beforehand.
        ASSERT_EQ(
            zbarray_extractEdgesFromMarkedEdgeState(a.get(), &lo, &hi, F2, 1.0f, collectChain, &c),
            0);
        ASSERT_FALSE(c.list.empty());
        std::set<std::pair<int32_t, int32_t>> traced;
        std::string chainsWkt = "MULTILINESTRING(";
        for (size_t k = 0; k < c.list.size(); ++k) {
            chainsWkt += k ? ",(" : "(";
            const auto &ch = c.list[k];
            for (size_t i = 0; i < ch.size(); ++i) {
                traced.insert({ch[i].x, ch[i].y});
                chainsWkt += std::to_string(ch[i].x) + " " + std::to_string(ch[i].y) +
                             (i + 1 < ch.size() ? "," : "");
                if (i + 1 < ch.size()) {  // chains are 8-connected
                    EXPECT_LE(std::abs(ch[i + 1].x - ch[i].x), 1);
                    EXPECT_LE(std::abs(ch[i + 1].y - ch[i].y), 1);
                }
            }
            // A WKT line needs at least two points, so a chain of one cell repeats its point.
            if (ch.size() == 1)
                chainsWkt += "," + std::to_string(ch[0].x) + " " + std::to_string(ch[0].y);
            chainsWkt += ")";
        }
        chainsWkt += ")";
        // Every traced point is an outline cell; outline cells left out (short
        // isolated runs are not traced) touch a traced one.
        for (auto p : traced) EXPECT_TRUE(outline.count(p)) << p.first << "," << p.second;
        for (auto p : outline) {
            bool near = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    near = near || traced.count({p.first + dx, p.second + dy});
            EXPECT_TRUE(near) << p.first << "," << p.second;
        }
        // Whatever was left out as too short may add up to 3 cells at most over the whole outline.
        EXPECT_GE(traced.size() + 3, outline.size());
        // Against the ring in shapely: the chains lie within a cell of it.
        std::string ring = "LINESTRING" + ringWkt(sh.ring);
        // The Hausdorff distance looks both ways, so a ring corner that no chain comes near raises
        // it as well as a stray chain does. Error output is discarded, so a failed run leaves an
        // empty string, which must be caught before std::stod would throw.
        std::string out =
            run("/usr/bin/python3 -c 'import sys; from shapely import wkt; "
                "print(wkt.loads(sys.argv[1]).hausdorff_distance(wkt.loads(sys.argv[2])))' '" +
                chainsWkt + "' '" + ring + "' 2>/dev/null");
        ASSERT_FALSE(out.empty()) << "python3-shapely did not run";
        EXPECT_LE(std::stod(out), 1.0) << chainsWkt;
        // Few chains: one outline is not broken into scraps.
        EXPECT_LE(c.list.size(), 4u);
    }
}

TEST_F(ZbState, LongChainsAreReportedInPieces) {
    const int32_t n = 5000;
    ArrayPtr a = emptyArray(n, 3);
    zbarray_reset(a.get(), F0);
    // The line runs in the middle row, so the cells on it have neighbours on both sides that are
    // not edges.
    for (int32_t x = 0; x < n; ++x) zbarray_setZ(a.get(), x, 1, F1);
    Chains c;
    ZBPoint2i lo{0, 0}, hi{n - 1, 2};
    ASSERT_EQ(
        zbarray_extractEdgesFromMarkedEdgeState(a.get(), &lo, &hi, F2, 1.0f, collectChain, &c), 0);
    ASSERT_EQ(c.list.size(), 3u);
    EXPECT_EQ(c.list[0].size(), 2048u);
    EXPECT_EQ(c.list[1].size(), 2048u);
    // Consecutive pieces share a point, so a full piece of 2048 moves on by 2047. The pieces cover
    // 0 to 2047, 2047 to 4094 and 4094 to 4999, and the last has 5000 - 4094 = 906 points.
    EXPECT_EQ(c.list[2].size(), size_t(n) - 2 * 2047);
    int32_t x = 0;
    for (size_t k = 0; k < c.list.size(); ++k) {
        if (k) --x;  // each piece starts at the previous piece's last point
        for (const ZBPoint2i &p : c.list[k]) {
            EXPECT_EQ(std::tuple(p.x, p.y), std::tuple(x, 1));
            ++x;
        }
    }
    // A done code that still reads as an edge cell is refused (it would cycle).
    EXPECT_EQ(
        zbarray_extractEdgesFromMarkedEdgeState(a.get(), &lo, &hi, F1, 1.0f, collectChain, &c),
        ZB_FAILED);
}

// first and last are inclusive step indices along the segment and n is the index of its end, so a
// segment over 10 cells has n = 9. State 1 is visible and 0 hidden; single marks a segment that is
// one cell.
struct Report {
    int64_t first, last, n;
    int32_t state, single;
    bool operator==(const Report &o) const {
        return std::tie(first, last, n, state, single) ==
               std::tie(o.first, o.last, o.n, o.state, o.single);
    }
};
// GoogleTest uses this operator to print the reports when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Report &r) {
    return os << "{" << r.first << ".." << r.last << "/" << r.n << " s" << r.state
              << (r.single ? " single" : "") << "}";
}
struct Reports {
    std::vector<Report> runs;
    int64_t cells = 0;
};

intptr_t onRun(intptr_t first, intptr_t last, intptr_t n, intptr_t ctx, intptr_t state,
               intptr_t single) {
    reinterpret_cast<Reports *>(ctx)->runs.push_back(
        {first, last, n, int32_t(state), int32_t(single)});
    return 0;
}
// Counts the visited cells and ignores their data, which is enough to show that the far outside
// part of a segment is not walked.
intptr_t onCell(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t ctx, intptr_t) {
    reinterpret_cast<Reports *>(ctx)->cells++;
    return 0;
}

std::vector<Report> test(const ZBArray *a, ZBPoint3i p0, ZBPoint3i p1, int32_t width, int32_t gap,
                         int64_t *cells = nullptr) {
    Reports r;
    // Both callbacks receive &r as their context. Without a cells pointer no cell callback is
    // passed, so the call is also exercised with a null one.
    EXPECT_EQ(zbarray_writeAndReportIntervalsOfLineSegment(a, &p0, &p1, width, nullptr, gap, onRun,
                                                           cells ? onCell : nullptr, &r),
              0);
    if (cells) *cells = r.cells;
    return r.runs;
}

TEST_F(ZbState, SegmentRunsAndGaps) {
    ArrayPtr a = emptyArray(20, 5);
    // Larger depths are nearer: the segment at 10 is hidden behind 100 and visible over empty
    // cells.
    zbarray_setZ(a.get(), 5, 2, std::bit_cast<uint32_t>(100.0f));  // hides index 5
    // Visible 0-4, hidden 5, visible 6-9: gap 1 absorbs the hidden cell into
    // the run after it, gap 0 and gap 2 do not.
    ZBPoint3i p0{0, 2, 10}, p1{9, 2, 10};
    EXPECT_EQ(test(a.get(), p0, p1, 0, 1), (std::vector<Report>{{0, 4, 9, 1, 0}, {5, 9, 9, 1, 0}}));
    std::vector<Report> three{{0, 4, 9, 1, 0}, {5, 5, 9, 0, 0}, {6, 9, 9, 1, 0}};
    EXPECT_EQ(test(a.get(), p0, p1, 0, 0), three);
    EXPECT_EQ(test(a.get(), p0, p1, 0, 2), three);
    // A hidden run at the end stays hidden.
    EXPECT_EQ(test(a.get(), {0, 2, 10}, {5, 2, 10}, 0, 1),
              (std::vector<Report>{{0, 4, 5, 1, 0}, {5, 5, 5, 0, 0}}));
    // Test width: a visible neighbour across the minor axis makes the index
    // visible; a negative width on an axis-parallel segment is 0.
    EXPECT_EQ(test(a.get(), p0, p1, 1, 0), (std::vector<Report>{{0, 9, 9, 1, 0}}));
    EXPECT_EQ(test(a.get(), p0, p1, -1, 0), three);
    // With rows 1 and 3 blocked as well, width 1 finds no visible neighbour at index 5. Width 2
    // reaches the empty cells in rows 0 and 4 and makes the index visible again.
    for (int32_t y : {1, 3}) zbarray_setZ(a.get(), 5, y, std::bit_cast<uint32_t>(100.0f));
    EXPECT_EQ(test(a.get(), p0, p1, 1, 0), three);
    EXPECT_EQ(test(a.get(), p0, p1, 2, 0), (std::vector<Report>{{0, 9, 9, 1, 0}}));
    // Outside runs are never reported; only the inside part of a long
    // segment is visited.
    int64_t cells = 0;
    // Index i is at x = i - 1000000, so columns 0 to 19 are indices 1000000 to 1000019 and the
    // blocked column 5 is 1000005. The indices and n refer to the whole segment, not to the part
    // inside the array.
    EXPECT_EQ(test(a.get(), {-1000000, 2, 10}, {1000000, 2, 10}, 0, 0, &cells),
              (std::vector<Report>{{1000000, 1000004, 2000000, 1, 0},
                                   {1000005, 1000005, 2000000, 0, 0},
                                   {1000006, 1000019, 2000000, 1, 0}}));
    EXPECT_EQ(cells, 20);
    EXPECT_TRUE(test(a.get(), {-50, -50, 10}, {-10, 80, 10}, 0, 0).empty());
    // A single cell reports once, flagged; outside, not at all.
    EXPECT_EQ(test(a.get(), {3, 3, 1}, {3, 3, 7}, 0, 0, &cells),
              (std::vector<Report>{{0, 0, 0, 1, 1}}));
    EXPECT_EQ(cells, 1);
    EXPECT_EQ(test(a.get(), {5, 2, 1}, {5, 2, 7}, 0, 0), (std::vector<Report>{{0, 0, 0, 0, 1}}));
    EXPECT_TRUE(test(a.get(), {50, 2, 1}, {50, 2, 7}, 0, 0).empty());
    EXPECT_EQ(zbarray_writeAndReportIntervalsOfLineSegment(nullptr, &p0, &p1, 0, nullptr, 0, onRun,
                                                           nullptr, nullptr),
              ZB_FAILED);
}

// Brute force: every index 0..n with the cell from the exact line, the
// state from the cells directly, the gap rule on the complete run list.
std::vector<Report> bruteForce(const ZBArray *a, ZBPoint3i p0, ZBPoint3i p1, int32_t width,
                               int32_t gap) {
    // The differences are taken in 64 bits so they cannot overflow. The two ends must differ in x
    // or y, since n is a divisor below.
    int64_t dx = int64_t(p1.x) - p0.x, dy = int64_t(p1.y) - p0.y;
    int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    bool xm = std::llabs(dx) >= std::llabs(dy);
    if (width < 0) width = (dx == 0 || dy == 0) ? 0 : -width;
    // 0 is hidden, 1 visible and 2 outside, either by position or by depth range. Equal depth
    // counts as visible.
    auto state = [&](int64_t x, int64_t y, float z) {
        if (x < a->xmin || x > a->xmax || y < a->ymin || y > a->ymax) return 2;
        if (z < a->zmin || z > a->zmax) return 2;
        return z < cell(a, int32_t(x), int32_t(y)) ? 0 : 1;
    };
    std::vector<int> st;
    for (int64_t i = 0; i <= n; ++i) {
        // nearest cell across the minor axis, ties towards the start
        int64_t m = xm ? std::llabs(dy) : std::llabs(dx);
        // This is m * i / n rounded to the nearest integer, with halves rounded down. For m = 1
        // and n = 4, index 2 is at 0.5 and gives (4 + 3) / 8 = 0, while index 3 is at 0.75 and
        // gives (6 + 3) / 8 = 1.
        int64_t q = (2 * m * i + n - 1) / (2 * n);
        int64_t x = xm ? p0.x + (dx > 0 ? i : -i) : p0.x + (dx > 0 ? q : -q);
        int64_t y = xm ? p0.y + (dy > 0 ? q : -q) : p0.y + (dy > 0 ? i : -i);
        float z = float(p0.z + (double(p1.z) - p0.z) / n * double(i));
        int s = state(x, y, z);
        // Only a hidden index is widened, and only a visible neighbour changes it. An outside
        // index stays outside, and a neighbour beyond the array does not help.
        for (int64_t d = 1; s == 0 && d <= width; ++d)
            if (state(xm ? x : x - d, xm ? y - d : y, z) == 1 ||
                state(xm ? x : x + d, xm ? y + d : y, z) == 1)
                s = 1;
        st.push_back(s);
    }
    std::vector<Report> runs;
    std::vector<std::tuple<int, int64_t, int64_t>> raw;
    for (int64_t i = 0; i <= n; ++i)
        if (raw.empty() || std::get<0>(raw.back()) != st[i])
            raw.push_back({st[i], i, i});
        else
            std::get<2>(raw.back()) = i;
    for (size_t k = 0; k < raw.size(); ++k) {
        auto [s, f, l] = raw[k];
        // A hidden run is absorbed when it is exactly gap cells long and a visible run follows at
        // once. Moving the next run's start back is enough, as the loop has yet to read it. With
        // gap 1, runs 0-4, 5-5 and 6-9 become 0-4 and 5-9. A gap of 0 matches nothing, as runs
        // have at least one cell.
        if (s == 0 && l - f + 1 == gap && k + 1 < raw.size() && std::get<0>(raw[k + 1]) == 1) {
            std::get<1>(raw[k + 1]) = f;
            continue;
        }
        // Outside runs take part in the splitting but are not reported, so one that follows a
        // hidden run also keeps that run from being absorbed.
        if (s != 2) runs.push_back({f, l, n, s, 0});
    }
    return runs;
}

TEST_F(ZbState, SegmentsMatchBruteForceOnRandomScenes) {
    std::mt19937 rng(777);
    // Coordinates go past the 40 by 30 array on all sides, so triangles and segments are often cut
    // by its border. Depths stay within the range set on the array, so an index is outside by
    // position alone.
    std::uniform_int_distribution<int32_t> c(-15, 55), d(0, 1000);
    for (int scene = 0; scene < 20; ++scene) {
        ArrayPtr a = emptyArray(40, 30);
        zbarray_setZRange(a.get(), 0.0f, 1000.0f);
        {
            Session s;
            ZBBox box{0, 0, 39, 29};
            for (int k = 0; k < 4; ++k) {
                ZBPoint3i t[3] = {
                    {c(rng), c(rng), d(rng)}, {c(rng), c(rng), d(rng)}, {c(rng), c(rng), d(rng)}};
                zbpoly_writePolygonToZBuffer(a.get(), t, 3, &box);
            }
        }
        for (int k = 0; k < 30; ++k) {
            ZBPoint3i p0{c(rng), c(rng), d(rng)}, p1{c(rng), c(rng), d(rng)};
            if (k % 5 == 0) p1.y = p0.y;  // axis-parallel ones too
            // A segment of one cell would make bruteForce divide by zero; the flagged single
            // report is covered by the fixed cases instead.
            if (p0.x == p1.x && p0.y == p1.y) continue;
            // Width runs from -2 to 2 and gap from 0 to 2. The cast comes before the subtraction
            // because rng() is unsigned and 0 - 2 would wrap.
            int32_t width = int32_t(rng() % 5) - 2, gap = int32_t(rng() % 3);
            ASSERT_EQ(test(a.get(), p0, p1, width, gap), bruteForce(a.get(), p0, p1, width, gap))
                << "scene " << scene << " segment " << p0.x << "," << p0.y << " -> " << p1.x << ","
                << p1.y << " width " << width << " gap " << gap;
        }
    }
}

}  // namespace
