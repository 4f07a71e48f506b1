// Loop booleans against independent programs: GEOS and Clipper for two
// regions, the GLU tessellator for winding rules over many loops.
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>

#include "../../bench/depthmesh_boolean_cases.h"
#include "../../tools/loop_mesh.h"
#include "vu/vu_internal.h"

namespace {

using namespace boolcases;

// ---- GLU: boundary contours under a winding rule, signed area ------------
// GLU places crossing points with single-precision weights: its areas agree
// to about 1e-7 of the extent, ours and GEOS's to rounding.
constexpr double kGlu = 1e-6;
// Passed as polygon data to the four callbacks, it carries one tessellation from the first contour
// to the summed area. The contour holds bare pointers into either the input points or extra, so
// both must stay put until the contour has ended. A deque keeps its elements in place on
// push_back, where a vector could move them and leave dangling pointers.
struct GluOut {
    std::deque<std::array<GLdouble, 3>> extra;  // points made at crossings
    std::vector<const GLdouble *> contour;
    double area = 0;
};
// In boundary-only mode the tessellator emits nothing but line loops, so the primitive type needs
// no handling.
void GLAPIENTRY gluBegin(GLenum, void *) {}
void GLAPIENTRY gluVertex(void *v, void *d) {
    static_cast<GluOut *>(d)->contour.push_back(static_cast<const GLdouble *>(v));
}
// Shoelace sum over one finished contour, with the modulo joining the last point to the first. GLU
// runs outer boundaries counter-clockwise and holes clockwise about the normal, so holes subtract
// themselves: a 4 by 4 square with a unit hole adds 16 and then -1. Clearing the contour keeps its
// points out of the next one.
void GLAPIENTRY gluEnd(void *d) {
    auto *o = static_cast<GluOut *>(d);
    const auto &c = o->contour;
    for (size_t i = 0; i < c.size(); ++i) {
        const GLdouble *p = c[i], *q = c[(i + 1) % c.size()];
        o->area += (p[0] * q[1] - q[0] * p[1]) / 2;
    }
    o->contour.clear();
}
// GLU asks for a vertex wherever edges cross or points coincide, and without this callback it
// reports an error on such input. What goes into *out comes back later as the vertex pointer of
// gluVertex, so it must point at coordinates in the same layout as the input points.
void GLAPIENTRY gluCombine(GLdouble c[3], void *[4], GLfloat[4], void **out, void *d) {
    auto *o = static_cast<GluOut *>(d);
    o->extra.push_back({c[0], c[1], c[2]});
    *out = o->extra.back().data();
}

double gluArea(const Loops &loops, GLenum rule) {
    // GLU keeps the pointers handed to gluTessVertex until the polygon ends, so all coordinates
    // are copied here before the first one is passed on.
    std::vector<std::vector<std::array<GLdouble, 3>>> pts;
    for (const Loop &l : loops) {
        pts.emplace_back();
        for (const DPoint2d &p : l) pts.back().push_back({p.x, p.y, 0});
    }
    GluOut out;
    GLUtesselator *t = gluNewTess();
    gluTessProperty(t, GLU_TESS_WINDING_RULE, rule);
    gluTessProperty(t, GLU_TESS_BOUNDARY_ONLY, GL_TRUE);
    // Without a given normal GLU derives one from the points and picks its sign from the contour
    // areas. Mostly clockwise input could then turn the winding signs round and change what the
    // positive rule selects.
    gluTessNormal(t, 0, 0, 1);
    gluTessCallback(t, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(gluBegin));
    gluTessCallback(t, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(gluVertex));
    gluTessCallback(t, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(gluEnd));
    gluTessCallback(t, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(gluCombine));
    gluTessBeginPolygon(t, &out);
    for (auto &c : pts) {
        gluTessBeginContour(t);
        for (auto &p : c) gluTessVertex(t, p.data(), p.data());
        gluTessEndContour(t);
    }
    gluTessEndPolygon(t);
    gluDeleteTess(t);
    return out.area;
}

// Ours over all loops in one graph, with every check of the graph.
double oursArea(const Loops &loops, int32_t (*op)(VuSet *)) {
    VuSet *set = vu_newVuSet(0);
    for (const Loop &l : loops) vu_makeLoopFromArray(set, l.data(), static_cast<int32_t>(l.size()), 1, 0);
    int32_t r = op(set);
    // A nonzero result is accepted when the graph is empty, since an operation may have nothing to
    // work on or leave nothing behind.
    EXPECT_TRUE(r == 0 || vu_emptyGraph(set));
    EXPECT_EQ(vuint::checkGraph(set, true, true), nullptr);
    double a = vu_emptyGraph(set) ? 0 : interiorArea(set);
    vu_freeVuSet(set);
    return a;
}

// Clipper with every loop a subject under one fill rule.
double clipperAll(const Loops &loops, ClipperLib::PolyFillType fill) {
    ClipperLib::Clipper c;
    c.AddPaths(clipperPaths(loops), ClipperLib::ptSubject, true);
    ClipperLib::Paths sol;
    // There are no clip paths, so the union merely resolves the subjects against each other and
    // the fill rule alone decides what is inside.
    c.Execute(ClipperLib::ctUnion, sol, fill, fill);
    return clipperArea(sol);
}

// Random counter-clockwise loops on a coarse grid, so that crossings,
// touching corners, collinear overlaps and nesting all come up.
Loops randomLoops(std::mt19937 &g, int count) {
    std::uniform_int_distribution<int> c(0, 8), s(1, 5), kind(0, 3);
    Loops out;
    for (int i = 0; i < count; ++i) {
        const double x = c(g), y = c(g), w = s(g), h = s(g);
        switch (kind(g)) {
        case 0: out.push_back({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}); break;
        case 1: out.push_back({{x, y}, {x + w, y}, {x, y + h}}); break;
        // h is a double, so h / 2 can fall between grid lines: w = 3 and h = 5 give corners at (x
        // + 3, y + 2.5) and (x + 1.5, y + 5). The turn stays counter-clockwise, with a cross
        // product of 3wh/4.
        case 2: out.push_back({{x, y}, {x + w, y + h / 2}, {x + w / 2, y + h}}); break;
        default:  // nested pair
            // Both loops run counter-clockwise, so the inner square has winding 2: the positive
            // rule covers 16, the odd rule 15. This case adds two loops, so the result can hold
            // more than count.
            out.push_back({{x, y}, {x + 4, y}, {x + 4, y + 4}, {x, y + 4}});
            out.push_back({{x + 1, y + 1}, {x + 2, y + 1}, {x + 2, y + 2}, {x + 1, y + 2}});
        }
    }
    return out;
}

TEST(VuBoolPeers, ManyLoopsMatchGluAndClipper) {
    std::mt19937 g(11);
    for (int k = 0; k < 60; ++k) {
        Loops loops = randomLoops(g, 2 + k % 5);
        SCOPED_TRACE(k);
        const double orA = gluArea(loops, GLU_TESS_WINDING_POSITIVE);
        EXPECT_NEAR(oursArea(loops, vu_orLoops), orA, kGlu);
        EXPECT_NEAR(clipperAll(loops, ClipperLib::pftPositive), orA, 1e-6);
        const double xorA = gluArea(loops, GLU_TESS_WINDING_ODD);
        EXPECT_NEAR(oursArea(loops, vu_xorLoops), xorA, kGlu);
        EXPECT_NEAR(clipperAll(loops, ClipperLib::pftEvenOdd), xorA, 1e-6);
        // Covered at least twice (no winding is negative here).
        EXPECT_NEAR(oursArea(loops, vu_andLoops), gluArea(loops, GLU_TESS_WINDING_ABS_GEQ_TWO), kGlu);
    }
}

TEST(VuBoolPeers, DifferenceWithClockwiseLoopsMatchesGlu) {
    std::mt19937 g(5);
    for (int k = 0; k < 30; ++k) {
        Loops a = randomLoops(g, 1), b = randomLoops(g, 1 + k % 2);
        Loops all = a;
        // Reversed loops lower the winding by one. Under the positive rule a point of winding 1
        // drops to 0 and goes out, but inside a nested pair, one such loop takes 2 to 1 and the
        // point stays in.
        for (Loop l : b) all.push_back(Loop(l.rbegin(), l.rend()));
        SCOPED_TRACE(k);
        EXPECT_NEAR(oursArea(all, vu_andComplementLoops), gluArea(all, GLU_TESS_WINDING_POSITIVE), kGlu);
    }
}

// Two 100,000-gon unit circles 0.5 apart, against GLU and the lens formula.
TEST(VuBoolPeers, CirclesMatchGlu) {
    auto circle = [](double cx, bool ccw) {
        Loop l(100000);
        for (int i = 0; i < 100000; ++i) {
            // The product with i is formed in double before the division, so no integer division
            // occurs. At this many corners the polygon's area falls short of pi by about 2e-9,
            // which fits the 1e-8 tolerance used below.
            double t = 2 * M_PI * i / 100000 * (ccw ? 1 : -1);
            l[static_cast<size_t>(i)] = {cx + std::cos(t), std::sin(t)};
        }
        return l;
    };
    const Loops both{circle(0, true), circle(0.5, true)};
    EXPECT_NEAR(oursArea(both, vu_orLoops), 4.131076080, 1e-8);
    EXPECT_NEAR(oursArea(both, vu_andLoops), 2.152109223, 1e-8);
    // The figures hang together: union less intersection gives this value, and the difference
    // below is half of it because the circles are equal.
    EXPECT_NEAR(oursArea(both, vu_xorLoops), 1.978966856, 1e-8);
    EXPECT_NEAR(oursArea({circle(0, true), circle(0.5, false)}, vu_andComplementLoops), 0.989483428, 1e-8);
    const double d = 0.5, lens = 2 * std::acos(d / 2) - (d / 2) * std::sqrt(4 - d * d);
    EXPECT_NEAR(oursArea(both, vu_andLoops), lens, 1e-8);
}

// The benchmark cases at about 2,000 vertices, each operation against GEOS
// (to 1e-9) and Clipper (to its grid); GEOS also rebuilds our loops into
// polygons whose symmetric difference with its own result is about empty.
TEST(VuBoolPeers, BenchmarkCasesMatchGeosAndClipper) {
    Geos geos;
    struct Pair {
        const char *name;
        Loops a, b;
    } pairs[2];
    pairs[0].name = "stars";
    starPair(1000, pairs[0].a, pairs[0].b);
    pairs[1].name = "holes";
    manyHoles(22, pairs[1].a, pairs[1].b);
    const loopmesh::Api api = loopmesh::directApi();
    for (const Pair &p : pairs)
        for (int op = 0; op < 4; ++op) {
            SCOPED_TRACE(std::string(p.name) + " " + opName(op));
            VuSet *set = vu_newVuSet(0);
            ASSERT_EQ(ours(set, p.a, p.b, op), 0);
            EXPECT_EQ(vuint::checkGraph(set, true, true), nullptr);
            const double mine = interiorArea(set);
            vu_freeVuSet(set);
            GEOSGeometry *ga = geos.polygon(p.a), *gb = geos.polygon(p.b);
            GEOSGeometry *want = geos.run(ga, gb, op);
            const double theirs = geos.area(want);
            EXPECT_NEAR(mine, theirs, 1e-9 * theirs);
            EXPECT_NEAR(clipper(p.a, p.b, op), theirs, 1e-6 * theirs);
            // The command's pipeline: loops out, rebuilt by GEOS.
            auto r = loopmesh::booleanLoops(api, p.a, p.b, static_cast<loopmesh::BoolOp>(op));
            ASSERT_EQ(r.status, 0);
            EXPECT_NEAR(r.area, theirs, 1e-9 * theirs);
            if (op != Xor) {  // (exclusive-or pieces touch and enclose the common part)
                std::vector<GEOSGeometry *> lines;
                for (const Loop &l : r.loops) {
                    // A line string must repeat its first point to close, hence one extra
                    // coordinate: for four points, index 4 wraps to point 0.
                    GEOSCoordSequence *s = GEOSCoordSeq_create_r(geos.h, static_cast<unsigned>(l.size() + 1), 2);
                    for (size_t i = 0; i <= l.size(); ++i)
                        GEOSCoordSeq_setXY_r(geos.h, s, static_cast<unsigned>(i), l[i % l.size()].x, l[i % l.size()].y);
                    // The line string takes over the coordinate sequence, and the collection below
                    // takes over the line strings. Destroying ml therefore releases them all, and
                    // freeing them singly would free them twice.
                    lines.push_back(GEOSGeom_createLineString_r(geos.h, s));
                }
                GEOSGeometry *ml = GEOSGeom_createCollection_r(geos.h, GEOS_MULTILINESTRING, lines.data(),
                                                               static_cast<unsigned>(lines.size()));
                GEOSGeometry *built = GEOSBuildArea_r(geos.h, ml);
                ASSERT_NE(built, nullptr);
                // Equal areas could still belong to different shapes, so the symmetric difference
                // also catches a region in the wrong place.
                GEOSGeometry *diff = GEOSSymDifference_r(geos.h, built, want);
                EXPECT_LE(geos.area(diff), 1e-9 * theirs);
                GEOSGeom_destroy_r(geos.h, diff);
                GEOSGeom_destroy_r(geos.h, built);
                GEOSGeom_destroy_r(geos.h, ml);
            }
            GEOSGeom_destroy_r(geos.h, want);
            GEOSGeom_destroy_r(geos.h, ga);
            GEOSGeom_destroy_r(geos.h, gb);
        }
}

// triangulate's odd rule on loops that cross, overlap and touch, against
// GLU's odd winding.
TEST(VuBoolPeers, TriangulateTakesMeetingLoopsByTheOddRule) {
    auto sq = [](double x, double y, double s) { return Loop{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; };
    // By the odd rule the first pair covers 4 + 4 - 2 = 6, the bow tie two triangles of area 1,
    // and the doubled square nothing at all. The last four squares enclose a unit gap that must
    // stay out, leaving 4.
    const Loops cases[] = {
        {sq(0, 0, 2), sq(1, 1, 2)},
        {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
        {sq(0, 0, 10), sq(0, 0, 10)},
        {sq(0, 0, 10), {{2, 2}, {8, 8}, {8, 2}, {2, 8}}},
        {sq(0, 0, 1), sq(1, 1, 1)},
        {sq(0, 0, 2), {{2, 1}, {3, 0}, {4, 1}, {3, 2}}},
        {sq(0, 0, 4), {{0, 0}, {2, 1}, {1, 2}}},
        {sq(0, 0, 1), sq(1, 1, 1), sq(2, 0, 1), sq(1, -1, 1)},
    };
    const loopmesh::Api api = loopmesh::directApi();
    for (const Loops &c : cases) {
        // Receives the graph behind the triangles, so that it can be checked; it is freed here by
        // the caller.
        VuSet *kept = nullptr;
        auto r = loopmesh::triangulateLoops(api, c, loopmesh::Flip::None, 1, 1, &kept);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.others.empty());
        EXPECT_EQ(vuint::checkGraph(kept, true, true), nullptr);
        vu_freeVuSet(kept);
        double area = 0;
        // Writing the bound as i + 2 < size keeps an empty result out of the loop, where size - 2
        // would wrap round in unsigned arithmetic.
        for (size_t i = 0; i + 2 < r.triangles.size(); i += 3) {
            const DPoint2d *t = &r.triangles[i];
            double a = ((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x)) / 2;
            // Demanding a positive area for each triangle rules out flat or clockwise ones, whose
            // negative areas could cancel an overlap in the total.
            EXPECT_GT(a, 0);
            area += a;
        }
        EXPECT_NEAR(area, gluArea(c, GLU_TESS_WINDING_ODD), kGlu);
    }
}

}  // namespace
