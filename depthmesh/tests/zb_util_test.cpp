// Geometric utilities of the depth buffer.
#include <climits>
#include <cmath>
#include <tuple>

#include "qhtest.h"
#include "zb_testkit.h"

using namespace zbtest;

namespace {

// Checks the zbutil helpers against hand-worked tables, closed formulas and, for plane clipping,
// areas that GEOS computes through geosop. Inputs and expected values sit side by side in local
// tables or short loops, and some output variables are carried from one call to the next to show
// what a call overwrites. The clip test gathers callback output in Emitted, writes it as WKT with
// polygonOf and measures it with geosArea, so it needs geosop on the machine. Comparisons are
// exact where the arithmetic is exact in binary and use a tolerance elsewhere.
class ZbUtil : public qhtest::HostTest {};

TEST_F(ZbUtil, CountsBitsAndRanges) {
    // The wanted count is n rounded up to a multiple of block, then raised to at least minimum:
    // 1025 in blocks of 1024 gives 2048. A block of zero or less skips the rounding, so 5 stays 5.
    // Rounding goes towards positive infinity, so -5 in fours gives -4, and INT32_MAX saturates
    // because the next multiple of 1024 does not fit.
    struct {
        int32_t n, block, minimum, want;
    } blocked[] = {
        {1, 1024, 1024, 1024}, {1025, 1024, 1024, 2048},
        {2048, 1024, 0, 2048}, {0, 8, 0, 0},
        {5, 0, 3, 5},          {5, -4, 9, 9},
        {-5, 4, -100, -4},     {INT32_MAX, 1024, 0, INT32_MAX},
    };
    for (auto c : blocked)
        EXPECT_EQ(zbutil_getBlockedCount(c.n, c.block, c.minimum), c.want)
            << c.n << " " << c.block << " " << c.minimum;

    const uint32_t v[] = {0xF0F0u, 0x0FF0u, 0xFF00u, 0x1u};
    const int32_t idx[] = {2, 0};
    uint32_t a = 0, o = 0;
    // Only v[2] and v[0] take part: 0xFF00 & 0xF0F0 is 0xF000 and 0xFF00 | 0xF0F0 is 0xFFF0.
    zbutil_indexedBitops(&a, &o, idx, 2, v);
    EXPECT_EQ(std::tuple(a, o), std::tuple(0xF000u, 0xFFF0u));
    // A null index list means the first four values in order, so the 0x1 entry clears the AND and
    // adds the low bit to the OR.
    zbutil_indexedBitops(&a, &o, nullptr, 4, v);
    EXPECT_EQ(std::tuple(a, o), std::tuple(0x0u, 0xFFF1u));
    // With no values the results are the identities of the two operations, all ones for AND and
    // zero for OR, not what the last call left behind.
    zbutil_indexedBitops(&a, &o, nullptr, 0, v);
    EXPECT_EQ(std::tuple(a, o), std::tuple(0xFFFFFFFFu, 0x0u));

    DPoint3d pts[] = {{1, 5, -2}, {-3, 7, 0}, {2, -1, 4}};
    DPoint3d lo{9, 9, 9}, hi{9, 9, 9};
    // An empty point list must leave the caller's range alone, so the 9 set above survives.
    zbutil_getMinMax(&lo, &hi, pts, 0);
    EXPECT_EQ(lo.x, 9);
    zbutil_getMinMax(&lo, &hi, pts, 3);
    EXPECT_EQ(std::tuple(lo.x, lo.y, lo.z, hi.x, hi.y, hi.z),
              std::tuple(-3.0, -1.0, -2.0, 2.0, 7.0, 4.0));
}

TEST_F(ZbUtil, InterpolationAndPerspective) {
    DPoint3d a{1, 2, 3}, b{5, -2, 11}, p;
    zbutil_interpolatePoint(&p, &a, &b, 0.25);
    EXPECT_EQ(std::tuple(p.x, p.y, p.z), std::tuple(2.0, 1.0, 5.0));
    DPoint2d u{0, 10}, w{8, 2}, q;
    zbutil_interpolateParamPoint(&q, &u, &w, 0.75);
    EXPECT_EQ(std::tuple(q.x, q.y), std::tuple(6.0, 4.0));
    // Step 1 of 4 is the fraction 0.25: x goes 0 to 2 and y goes 10 to 8. Zero steps, tested next,
    // must give the start point instead of dividing by zero.
    zbutil_interpolateParamPointStep(&q, &u, &w, 1, 4);
    EXPECT_EQ(std::tuple(q.x, q.y), std::tuple(2.0, 8.0));
    zbutil_interpolateParamPointStep(&q, &u, &w, 3, 0);
    EXPECT_EQ(std::tuple(q.x, q.y), std::tuple(0.0, 10.0));

    double t = -1;
    DPoint3d pt{3, 0, 7};
    zbutil_parametricPositionBetweenPoints(&t, &a, &b, &pt);
    // The dot product of (pt - a) with (b - a), over the squared length 16 + 16 + 64: (8 + 8 + 32)
    // / 96 = 0.5, as pt is the midpoint.
    double want = ((3 - 1) * 4 + (0 - 2) * -4 + (7 - 3) * 8) / 96.0;
    EXPECT_DOUBLE_EQ(t, want);
    // A zero-length segment has no direction to project on, and the expected parameter is 0.
    zbutil_parametricPositionBetweenPoints(&t, &a, &a, &pt);
    EXPECT_EQ(t, 0.0);

    // Points in front of the eye are projected, and inverted back.
    for (DPoint3d in : {DPoint3d{3, -4, -20}, DPoint3d{0.5, 0.25, -1}, DPoint3d{100, 7, -1000}}) {
        DPoint3d out, back;
        zbutil_applyPerspective(&out, &in, 50.0, 0);
        // With z = -20 the scale is 50 / -20 = -2.5, so x = 3 becomes -7.5 and the stored z is
        // -3.5. Keeping scale - 1 in z is what lets the inverse recover the depth.
        double s = 50.0 / in.z;
        EXPECT_EQ(std::tuple(out.x, out.y, out.z), std::tuple(s * in.x, s * in.y, s - 1));
        zbutil_invertPerspective(&back, &out, 50.0);
        EXPECT_NEAR(back.x, in.x, 1e-9 * std::fabs(in.x) + 1e-12);
        EXPECT_NEAR(back.y, in.y, 1e-9 * std::fabs(in.y) + 1e-12);
        EXPECT_NEAR(back.z, in.z, 1e-9 * std::fabs(in.z));
    }
    // Points level with the eye, behind it, or exactly at the negative epsilon come back
    // unchanged, which avoids a division by a zero or tiny z.
    for (DPoint3d in : {DPoint3d{3, 4, 0}, DPoint3d{3, 4, 2}, DPoint3d{3, 4, -*fc_epsilonP}}) {
        DPoint3d out;
        zbutil_applyPerspective(&out, &in, 50.0, 0);
        EXPECT_EQ(std::tuple(out.x, out.y, out.z), std::tuple(in.x, in.y, in.z));
    }
}

TEST_F(ZbUtil, PlaneFunctionAndClosestApproach) {
    DPoint3d o{0, 0, 0}, n{0, 0, 1};
    // The result is the signed distance along the normal, snapped to zero within the tolerance.
    // The bound is inclusive: -0.5 gives 0 while -0.51 is kept.
    for (auto [z, want] : {std::pair{0.3, 0.0}, {0.7, 0.7}, {-0.5, 0.0}, {-0.51, -0.51}}) {
        DPoint3d p{4, -2, z};
        EXPECT_DOUBLE_EQ(zbutil_planeFunction(&p, &o, &n, 0.5), want) << z;
    }

    // s and t are parameters along unbounded lines, so values outside 0 to 1 are valid, as in the
    // first row where s is 5. A limit of 0 accepts that row, while a limit of 100 rejects the last
    // one, whose s would be 10000.
    struct Case {
        DPoint3d a0, a1, b0, b1;
        double limit;
        int32_t result;
        double s, t;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {5, -1, 1}, {5, 1, 1}, 0, 0, 5.0, 0.5},
        {{0, 0, 0}, {2, 0, 0}, {1, 3, -1}, {1, 3, 1}, 0, 0, 0.5, 0.5},
        {{1, 1, 1}, {1, 1, 5}, {0, 2, 3}, {2, 2, 3}, 0, 0, 0.5, 0.5},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, 0, ZB_FAILED, 0, 0},  // parallel
        {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {5, 0, 0}, 0, ZB_FAILED, 0, 0},  // coincident: g = 0
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, 0, ZB_FAILED, 0, 0},  // zero-length line
        {{0, 0, 0}, {1, 0, 0}, {NAN, 0, 0}, {1, 1, 0}, 0, ZB_FAILED, 0, 0},
        {{0, 0, 0}, {1, 0, 0}, {1e4, -1, 1}, {1e4, 1, 1}, 100, ZB_FAILED, 0, 0},  // beyond the
                                                                                  // ratio limit
    };
    for (const Case &c : cases) {
        // Start values that match no expected result, so an output left unwritten on success shows
        // up.
        double s = -7, t = -7;
        DPoint3d pa, pb;
        EXPECT_EQ(
            zbutil_closestApproachOfLines(&s, &t, &pa, &pb, &c.a0, &c.a1, &c.b0, &c.b1, c.limit),
            c.result);
        if (c.result != 0) continue;
        EXPECT_DOUBLE_EQ(s, c.s);
        EXPECT_DOUBLE_EQ(t, c.t);
        // The joining vector is perpendicular to both lines.
        DPoint3d j{pb.x - pa.x, pb.y - pa.y, pb.z - pa.z};
        EXPECT_NEAR(j.x * (c.a1.x - c.a0.x) + j.y * (c.a1.y - c.a0.y) + j.z * (c.a1.z - c.a0.z), 0,
                    1e-9);
        EXPECT_NEAR(j.x * (c.b1.x - c.b0.x) + j.y * (c.b1.y - c.b0.y) + j.z * (c.b1.z - c.b0.z), 0,
                    1e-9);
    }
    // All four outputs are optional; the call still reports success without them.
    EXPECT_EQ(zbutil_closestApproachOfLines(nullptr, nullptr, nullptr, nullptr, &cases[0].a0,
                                            &cases[0].a1, &cases[0].b0, &cases[0].b1, 0),
              0);
}

// Collects what the clipper sends out, in order, with one flag per point.
struct Emitted {
    std::vector<DPoint3d> pts;
    std::vector<int32_t> flags;
};
// The clipper passes its arguments as integers: the first is the address of a point, the third the
// Emitted given as user data. The point is copied here, so nothing depends on how long the
// clipper's own storage lives.
intptr_t emit(intptr_t p, intptr_t flag, intptr_t user, intptr_t, intptr_t, intptr_t) {
    auto *e = reinterpret_cast<Emitted *>(user);
    e->pts.push_back(*reinterpret_cast<const DPoint3d *>(p));
    e->flags.push_back(int32_t(flag));
    return 0;
}

// WKT wants a closed ring, so the index runs one past the end and wraps to the first point; the
// list must not be empty. Seventeen significant digits carry a double through text without loss,
// and two such numbers fit in 64 characters.
std::string polygonOf(const std::vector<DPoint3d> &p) {
    std::string s = "POLYGON((";
    for (size_t i = 0; i <= p.size(); ++i) {
        char b[64];
        std::snprintf(b, sizeof b, "%.17g %.17g", p[i % p.size()].x, p[i % p.size()].y);
        s += b;
        s += i < p.size() ? "," : "))";
    }
    return s;
}

TEST_F(ZbUtil, PlaneClipAgainstGeos) {
    // Kept side: x <= 5 (normal +x through (5, 0)).
    DPoint3d o{5, 0, 0}, n{1, 0, 0};
    // Expected flags are compared only where the list is not empty; the other rows are judged by
    // area and by the side of the plane. In the half-across square the second of the four emitted
    // points carries the 1.
    struct Case {
        std::vector<DPoint3d> poly;
        std::vector<int32_t> flags;
    } cases[] = {
        {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
         {0, 1, 0, 0}},  // half across: 2 corners, 2 cuts
        {{{2, 1, 0}, {9, 3, 0}, {4, 8, 0}, {7, 12, 0}, {1, 9, 0}},
         {}},                                                // concave, several crossings
        {{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, {0, 0, 0}},      // wholly kept
        {{{6, 0, 0}, {9, 0, 0}, {9, 4, 0}}, {}},             // wholly cut away
        {{{5, 0, 0}, {9, 0, 0}, {5, 6, 0}, {1, 3, 0}}, {}},  // vertices on the plane
    };
    for (const Case &c : cases) {
        Emitted e;
        zbutil_simplePolygonClip(c.poly.data(), int32_t(c.poly.size()), &o, &n, 1, emit, &e, 0.0);
        if (!c.flags.empty()) {
            EXPECT_EQ(e.flags, c.flags);
        }
        std::string in = polygonOf(c.poly);
        // The second polygon stands in for the half plane x <= 5; its bounds of 100 lie well
        // beyond the inputs, which stay within 0 to 12.
        std::string isect =
            run("geosop -a '" + in +
                "' -b 'POLYGON((-100 -100,5 -100,5 100,-100 100,-100 -100))' -f txt "
                "intersection 2>/dev/null");
        ASSERT_FALSE(isect.empty());
        double want = e.pts.size() >= 3 ? geosArea(isect.substr(0, isect.find('\n'))) : 0;
        double got = e.pts.size() >= 3 ? geosArea(polygonOf(e.pts)) : 0;
        EXPECT_NEAR(got, want, 1e-9) << in;
        for (const DPoint3d &p : e.pts) EXPECT_LE(p.x, 5.0 + 1e-12);
    }
    // 3D: an open polyline through an oblique plane, checked analytically.
    DPoint3d o3{0, 0, 1}, n3{0, 0.6, 0.8};
    // Heights above the plane are -0.8, 2.4 and 2.4, so only the first segment crosses, at 0.8 /
    // 3.2 = a quarter of its length, which is z = 1. The last segment lies wholly on the cut side
    // and adds nothing.
    DPoint3d line[] = {{0, 0, 0}, {0, 0, 4}, {2, 0, 4}};
    Emitted e;
    zbutil_simplePolygonClip(line, 3, &o3, &n3, 0, emit, &e, 0.0);
    ASSERT_EQ(e.pts.size(), 2u);  // the start, and the cut at z = 1
    EXPECT_EQ(std::tuple(e.pts[1].x, e.pts[1].y, e.flags[1]), std::tuple(0.0, 0.0, 0));
    EXPECT_NEAR(e.pts[1].z, 1.0, 1e-12);
}

TEST_F(ZbUtil, ChordsCirclesEllipsesAndDepthChange) {
    // A chord needs splitting when mid lies tol or more from the halfway point of p0 and p1 in
    // some coordinate: 8 cells off splits, 7 does not. Halves truncate towards zero, so 11 / 2 is
    // 5 and the -3 in mid is 8 away. The last row's end points sum to -2^32, which needs more than
    // 32 bits.
    struct {
        ZBPoint3i p0, mid, p1;
        double tol;
        int32_t want;
    } chords[] = {
        {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, 8, 0},
        {{0, 0, 0}, {5, 8, 0}, {10, 0, 0}, 8, 1},
        {{0, 0, 0}, {5, 7, 0}, {10, 0, 0}, 8, 0},
        {{0, 0, 0}, {-3, 0, 0}, {11, 0, 0}, 8, 1},  // half 5
        {{-3, 0, 0}, {6, 0, 0}, {0, 0, 0}, 8, 0},   // half of -3 truncates to -1, not -2
        {{INT32_MIN, INT32_MIN, 0}, {0, 0, 0}, {INT32_MIN, INT32_MIN, 0}, 8, 1},
    };
    for (auto c : chords)
        EXPECT_EQ(zbutil_moreSubdivisionNeededOnChord(&c.p0, &c.mid, &c.p1, c.tol), c.want);

    DPoint2d s, e;
    zbutil_fullCircleAngleRange(&s, &e, nullptr, nullptr);
    EXPECT_EQ(std::tuple(s.x, s.y, e.x, e.y), std::tuple(-M_PI, 0.0, M_PI, 0.0));

    ZBEllipse el{{1, 2, 3}, {4, 0, 0}, {0, 2, 1}, {4, 0, 0}, {0, 2, 1}};
    for (double th : {0.0, 0.7, 2.0, -3.0}) {
        DPoint2d par{th, 0};
        DPoint3d p, t, d2;
        zbutil_evaluateEllipse(&p, &t, &d2, &par, nullptr, &el);
        EXPECT_NEAR(p.x, 1 + 4 * std::cos(th), 1e-12);
        EXPECT_NEAR(p.y, 2 + 2 * std::sin(th), 1e-12);
        EXPECT_NEAR(p.z, 3 + std::sin(th), 1e-12);
        // tangent = derivative of the point; second derivative = -(point - centre)
        const double h = 1e-6;
        // A central difference over a step of 1e-6 has an error far below the 1e-6 allowed, so it
        // checks the tangent without repeating its formula.
        DPoint2d pp{th + h, 0}, pm{th - h, 0};
        DPoint3d a, b;
        zbutil_evaluateEllipse(&a, nullptr, nullptr, &pp, nullptr, &el);
        zbutil_evaluateEllipse(&b, nullptr, nullptr, &pm, nullptr, &el);
        EXPECT_NEAR(t.x, (a.x - b.x) / (2 * h), 1e-6);
        EXPECT_NEAR(t.z, (a.z - b.z) / (2 * h), 1e-6);
        EXPECT_NEAR(d2.x, -(p.x - 1), 1e-12);
        EXPECT_NEAR(d2.y, -(p.y - 2), 1e-12);
    }

    // c is compared with the a-b line evaluated at c's position on the major axis, and the excess
    // depth is divided by the distance along the minor axis. In the last row the line reaches 200
    // at y = 20, so 500 leaves 300 over 3 cells, which is 100.
    struct {
        ZBPoint3i a, b, c;
        int32_t before, want, after;
    } depth[] = {
        {{0, 0, 100}, {10, 0, 100}, {5, 4, 300}, 0, 50, 50},    // 200 over 4 cells
        {{0, 0, 100}, {10, 0, 300}, {5, 1, 500}, 0, 300, 300},  // within a cell: the difference
        {{0, 0, 100}, {10, 0, 100}, {5, 4, 300}, 80, 50, 80},   // the maximum is kept
        {{0, 0, 100}, {10, 0, 100}, {5, 4, 50}, 7, 7, 7},       // behind both: unchanged
        {{3, 3, 100}, {3, 3, 200}, {5, 4, 300}, 7, 7, 7},       // zero-length major axis
        {{0, 0, 0}, {0, 10, 100}, {-3, 20, 500}, 0, 100, 100},  // y-major, extrapolated beyond b
    };
    for (auto c : depth) {
        // The record is both input and output: it keeps the larger value, while the return value
        // is this point's own slope. With 80 recorded and a slope of 50 the call returns 50 and
        // leaves 80.
        int32_t rec = c.before;
        EXPECT_EQ(zbutil_updateDepthChange(&rec, &c.a, &c.b, &c.c), c.want);
        EXPECT_EQ(rec, c.after);
    }
}

}  // namespace
