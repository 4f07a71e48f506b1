// Loop sweep, winding numbers and booleans on small hand-made cases.
#include <cmath>
#include <functional>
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

}  // namespace
