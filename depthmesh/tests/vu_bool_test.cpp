// Loop sweep, winding numbers and booleans on small hand-made cases.
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "depthmesh/vubool.h"
#include "depthmesh/vutri.h"
#include "vu_test_support.h"

namespace {

using vutest::VuTest;
using Pts = std::vector<DPoint2d>;

Pts square(double x, double y, double s, bool ccw = true) {
    Pts p{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
    if (!ccw) std::reverse(p.begin(), p.end());
    return p;
}

void addLoop(VuSet *s, const Pts &p) {
    ASSERT_NE(vu_makeLoopFromArray(s, p.data(), static_cast<int32_t>(p.size()), 1, 0), nullptr);
}

// Faces without the exterior mark: their count, edges and signed area.
struct Region {
    int faces = 0, edges = 0;
    double area = 0;
};

Region region(VuSet *s) {
    Region r;
    int32_t seen = vu_grabMask(s);
    vu_clearMaskInSet(s, seen);
    for (VuP n : vutest::nodes(s)) {
        if (vu_getMask(n, seen)) continue;
        vu_setMaskAroundFace(n, seen);
        if (vu_getMask(n, VUMASK_EXTERIOR)) continue;
        ++r.faces;
        r.edges += vu_faceLoopSize(n);
        r.area += vu_area(n);
    }
    vu_clearMaskInSet(s, seen);
    vu_returnMask(s, seen);
    return r;
}

class VuBoolTest : public VuTest {
protected:
    void build(const std::vector<Pts> &loops) {
        for (const Pts &p : loops) addLoop(set, p);
    }
    void sound() { EXPECT_EQ(vuint::checkGraph(set, true, true), nullptr); }
};

using Boolean = int32_t (*)(VuSet *);

struct BoolCase {
    const char *name;
    std::vector<Pts> loops;
    Boolean op;
    double area;
    int edges;  // -1: not checked
};

TEST_F(VuBoolTest, BooleansOnSmallCases) {
    const Pts a = square(0, 0, 2), b = square(1, 1, 2);
    const BoolCase cases[] = {
        {"or of overlapping squares", {a, b}, vu_orLoops, 7, 8},
        {"and of overlapping squares", {a, b}, vu_andLoops, 1, 4},
        {"xor of overlapping squares", {a, b}, vu_xorLoops, 6, 12},
        {"difference, second clockwise", {a, square(1, 1, 2, false)}, vu_andComplementLoops, 3, 6},
        {"ring", {square(0, 0, 4), square(1, 1, 2, false)}, vu_andComplementLoops, 12, 8},
        {"or of two apart", {square(0, 0, 1), square(3, 0, 1)}, vu_orLoops, 2, 8},
        {"or of shared edge", {square(0, 0, 1), square(1, 0, 1)}, vu_orLoops, 2, 6},
        {"and of shared edge", {square(0, 0, 1), square(1, 0, 1)}, vu_andLoops, 0, 0},
        {"xor of the same square twice", {a, a}, vu_xorLoops, 0, 0},
        {"or of the same square twice", {a, a}, vu_orLoops, 4, 4},
        {"and of the same square twice", {a, a}, vu_andLoops, 4, 4},
        {"or of nested, both counter-clockwise", {square(0, 0, 4), square(1, 1, 1)}, vu_orLoops, 16, 4},
        {"xor of nested", {square(0, 0, 4), square(1, 1, 1)}, vu_xorLoops, 15, 8},
        {"and over three, covered twice", {square(0, 0, 3), square(1, 0, 3), square(2, 0, 3)},
         vu_andLoops, 9, -1},
    };
    for (const BoolCase &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.loops);
        EXPECT_EQ(c.op(set), 0);
        Region r = region(set);
        EXPECT_NEAR(r.area, c.area, 1e-12);
        if (c.edges >= 0) {
            EXPECT_EQ(r.edges, c.edges);
        }
        sound();
        vu_reinitializeVuSet(set);
    }
}

// Loops that meet only at a point: joined by the sweep, so that holes stay
// holes and gaps stay out (areas as Shapely gives them).
TEST_F(VuBoolTest, LoopsTouchingAtAPoint) {
    const Pts diamond{{2, 1}, {3, 0}, {4, 1}, {3, 2}};
    const Pts notch{{0, 0}, {2, 1}, {1, 2}};
    const Pts notchCw{{0, 0}, {1, 2}, {2, 1}};
    struct Case {
        const char *name;
        std::vector<Pts> orLoops, xorLoops;
        double area;
        int exteriorFacesOfPositiveArea;
    } cases[] = {
        {"corners", {square(0, 0, 1), square(1, 1, 1)}, {square(0, 0, 1), square(1, 1, 1)}, 2, 0},
        {"corner on an edge", {square(0, 0, 2), diamond}, {square(0, 0, 2), diamond}, 6, 0},
        {"hole touching its loop", {square(0, 0, 4), notchCw}, {square(0, 0, 4), notch}, 14.5, 1},
        {"four around a gap",
         {square(0, 0, 1), square(1, 1, 1), square(2, 0, 1), square(1, -1, 1)},
         {square(0, 0, 1), square(1, 1, 1), square(2, 0, 1), square(1, -1, 1)}, 4, 1},
    };
    for (const Case &c : cases)
        for (Boolean op : {vu_orLoops, vu_xorLoops}) {
            SCOPED_TRACE(std::string(c.name) + (op == vu_orLoops ? " or" : " xor"));
            build(op == vu_orLoops ? c.orLoops : c.xorLoops);
            ASSERT_EQ(op(set), 0);
            sound();
            EXPECT_NEAR(region(set).area, c.area, 1e-12);
            int holes = 0;
            for (VuP n : vutest::nodes(set))
                if (vu_getMask(n, VUMASK_EXTERIOR) && vu_area(n) > 0) ++holes;
            EXPECT_EQ(holes > 0, c.exteriorFacesOfPositiveArea > 0);
            vu_reinitializeVuSet(set);
        }
}

int twoNodeFaces(VuSet *s) {
    int n2 = 0;
    for (VuP n : vutest::nodes(s))
        if (vu_faceLoopSize(n) == 2) ++n2;
    return n2 / 2;
}

bool edgeBetween(VuSet *s, DPoint2d a, DPoint2d b) {
    for (VuP n : vutest::nodes(s)) {
        DPoint2d p, q;
        vu_getDPoint2d(&p, n);
        vu_getDPoint2d(&q, vu_fsucc(n));
        if (p.x == a.x && p.y == a.y && q.x == b.x && q.y == b.y) return true;
    }
    return false;
}

// Two squares sharing an edge: union mode keeps both copies around one thin
// face; the merge drops both.
TEST_F(VuBoolTest, SharedEdgeCopies) {
    build({square(0, 0, 1), square(1, 0, 1)});
    vu_unionLoops(set);
    sound();
    EXPECT_EQ(twoNodeFaces(set), 1);
    EXPECT_TRUE(edgeBetween(set, {1, 0}, {1, 1}));
    vu_reinitializeVuSet(set);
    build({square(0, 0, 1), square(1, 0, 1)});
    vu_mergeLoops(set);
    sound();
    EXPECT_FALSE(edgeBetween(set, {1, 0}, {1, 1}));
    EXPECT_FALSE(edgeBetween(set, {1, 1}, {1, 0}));
    EXPECT_EQ(twoNodeFaces(set), 0);
    // Three copies by the odd rule: one stays.
    vu_reinitializeVuSet(set);
    build({square(0, 0, 1), square(0, 0, 1), square(0, 0, 1)});
    vu_mergeLoops(set);
    sound();
    EXPECT_EQ(vutest::nodes(set).size(), 8u);
}

// An end point within the tolerance of another edge splits it there and
// the new vertex takes the end point's coordinates; crossings are split at
// any angle and anywhere along the edges.
TEST_F(VuBoolTest, SweepJoinsAtTheSurvivingPoint) {
    const DPoint2d tip{2, 1 + 1e-14};
    build({square(0, 0, 2), {tip, {3, 0}, {3, 2}}});
    vu_unionLoops(set);
    sound();
    int atTip = 0;
    for (VuP n : vutest::nodes(set)) {
        DPoint2d p;
        vu_getDPoint2d(&p, n);
        if (p.x == tip.x && p.y == tip.y) ++atTip;
        EXPECT_FALSE(p.x == 2 && std::fabs(p.y - 1) < 1e-12 && p.y != tip.y);
    }
    EXPECT_EQ(atTip, 4);  // two of the square's, two of the triangle's
    vu_reinitializeVuSet(set);
    // A crossing 0.5 from the end of a 1000-long edge, and one at 0.1 degree.
    build({{{0, 0}, {1000, 0}, {1000, 1}, {0, 1}}, {{999.5, -5}, {999.6, -5}, {999.6, 5}, {999.5, 5}}});
    EXPECT_EQ(vu_orLoops(set), 0);
    sound();
    EXPECT_NEAR(region(set).area, 1000 + 1 - 0.1, 1e-9);
    vu_reinitializeVuSet(set);
    const double t = std::tan(0.1 * M_PI / 180);
    build({{{0, 0}, {10, 0}, {10, 1}, {0, 1}}, {{0, -5 * t}, {10, 5 * t}, {10, 3}, {0, 3}}});
    EXPECT_EQ(vu_andLoops(set), 0);
    sound();
    EXPECT_NEAR(region(set).area, 10 - 0.5 * 5 * 5 * t, 1e-9);
}

// Parts the flood cannot reach are numbered from ray counts.
TEST_F(VuBoolTest, WindingsOfPartsApart) {
    build({square(0, 0, 10), square(2, 2, 2), square(20, 0, 1), square(3, 3, 0.5)});
    vu_markWindingNumber(set, VUMASK_EXTERIOR);
    sound();
    std::map<int, double> areaByWinding;
    int32_t seen = vu_grabMask(set);
    for (VuP n : vutest::nodes(set)) {
        if (vu_getMask(n, seen)) continue;
        vu_setMaskAroundFace(n, seen);
        if (vu_area(n) > 0) areaByWinding[vu_getUserDataPAsInt(n)] += vu_area(n);
    }
    vu_clearMaskInSet(set, seen);
    vu_returnMask(set, seen);
    EXPECT_NEAR(areaByWinding[1], 100 + 1, 1e-12);
    EXPECT_NEAR(areaByWinding[2], 4, 1e-12);
    EXPECT_NEAR(areaByWinding[3], 0.25, 1e-12);
}

// Nested counter-clockwise squares alternate by parity, connected or not.
TEST_F(VuBoolTest, ParityOfNestedLoops) {
    for (bool connect : {false, true}) {
        SCOPED_TRACE(connect ? "connected" : "apart");
        build({square(0, 0, 4), square(1, 1, 2), square(1.5, 1.5, 1)});
        if (connect) {
            // A plain edge from the inner corner to the outer one.
            VuP inner = nullptr, outer = nullptr;
            for (VuP n : vutest::nodes(set)) {
                if (vu_getX(n) == 1 && vu_getY(n) == 1 && vu_getMask(n, VUMASK_EXTERIOR)) inner = n;
                if (vu_getX(n) == 0 && vu_getY(n) == 0 && !vu_getMask(n, VUMASK_EXTERIOR)) outer = n;
            }
            ASSERT_TRUE(inner && outer);
            VuP a, b;
            vu_join(set, inner, outer, &a, &b);
        }
        vu_markAlternatingExteriorBoundaries(set, 1);
        sound();
        EXPECT_NEAR(region(set).area, 16 - 4 + 1, 1e-12);
        vu_reinitializeVuSet(set);
    }
}

// A flagged graph is left as it is; an empty one answers nonzero.
TEST_F(VuBoolTest, ErrorMaskAndEmptyGraph) {
    for (Boolean op : {vu_orLoops, vu_andLoops, vu_xorLoops, vu_andComplementLoops, vu_notLoops})
        EXPECT_NE(op(set), 0);
    build({square(0, 0, 2), square(1, 1, 2)});
    vu_setErrorBit(set, 4);
    auto before = vutest::snapshot(set);
    for (Boolean op : {vu_orLoops, vu_andLoops, vu_xorLoops, vu_andComplementLoops, vu_notLoops})
        EXPECT_EQ(op(set), VU_FAILED);
    vu_unionLoops(set);
    vu_mergeLoops(set);
    vu_markAlternatingExteriorBoundaries(set, 1);
    EXPECT_EQ(vutest::snapshot(set), before);
}

// A vertex loop that never closes stops the sweep with the failure flag.
TEST_F(VuBoolTest, CorruptGraphStopsTheSweep) {
    build({square(0, 0, 2), square(1, 1, 2)});
    VuP n = vutest::nodes(set)[0];
    VuP saved = n->vs, self = vu_newVuP(set);
    n->vs = self;  // self's vertex loop is itself: n's never comes back
    EXPECT_EQ(vu_orLoops(set), VU_FAILED);
    n->vs = saved;
    vu_setMask(self, 0x100000);  // the lone node goes again
    vu_freeMarkedEdges(set, 0x100000);
}

// Every allocation failure leaves a sound graph and a memory status.
TEST_F(VuBoolTest, AllocationFailures) {
    const Boolean merge = [](VuSet *s) {
        vu_mergeLoops(s);
        return int32_t(0);
    };
    const Boolean parity = [](VuSet *s) {
        vu_markAlternatingExteriorBoundaries(s, 1);
        return int32_t(0);
    };
    for (Boolean op : {vu_orLoops, vu_xorLoops, vu_andComplementLoops, merge, parity}) {
        const int points = qhtest::forEachAllocationFailure([&] {
            VuSet *s = vu_newVuSet(0);
            if (!s) return true;
            vuint::setNodeBlocks(s, 1, 1);
            bool ok = true;
            const Pts loops[] = {square(0, 0, 2), square(1, 1, 2), square(0.5, -1, 1), square(5, 5, 1),
                                 square(5.2, 5.2, 0.5)};
            for (const Pts &p : loops)
                if (ok && !vu_makeLoopFromArray(s, p.data(), 4, 1, 0)) ok = false;
            if (ok) {
                int32_t r = op(s);
                ok = r == 0 || r == VU_ERR_NOMEMORY || r == VU_FAILED;
            } else {
                ok = true;
            }
            ok = ok && vuint::checkGraph(s, true, true) == nullptr;
            vu_freeVuSet(s);
            return ok;
        });
        EXPECT_GT(points, 20);
    }
}

}  // namespace
