// Triangulation, flips, cutting, slicing, regrouping, subdivision and
// regularisation.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "../../tools/loop_mesh.h"
#include "depthmesh/vutri.h"
#include "vu_test_support.h"

using namespace vutest;
using loopmesh::Loop;

namespace {

// Several tests pick entries out of shapes() by position, so this struct is used both as a
// labelled case and as a source of raw loops.
struct Shape {
    const char *name;
    std::vector<Loop> loops;  // first the outer loop, then holes
};

// Signed area: positive for a counter-clockwise loop, negative for a clockwise one, 0 for an empty
// one. The modulo closes the loop, so the first point is not repeated in the input. For the unit
// square the four terms are 0, 1, 1 and 0, giving 2 / 2 = 1.
double shoelace(const Loop &l) {
    double a = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        const DPoint2d &p = l[i], &q = l[(i + 1) % l.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

// Signed like shoelace(), so the triangulation test can reject both flipped and zero-area
// triangles with one comparison against 0.
double triArea(const DPoint2d &a, const DPoint2d &b, const DPoint2d &c) {
    return ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
}

// Twice triArea(): positive when c lies left of the line from a to b, 0 when the three are
// collinear. overlap() needs just the sign, so the halving is left out.
double orient(const DPoint2d &a, const DPoint2d &b, const DPoint2d &c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Interiors of two counter-clockwise triangles meet (exact for the small
// integer and dyadic coordinates used here).
bool overlap(const DPoint2d *t, const DPoint2d *u) {
    // Two triangles with disjoint interiors can be parted along an edge line of one of them, so
    // trying the three edges of each is enough. The second pass swaps the roles.
    for (int pass = 0; pass < 2; ++pass) {
        const DPoint2d *a = pass ? u : t, *b = pass ? t : u;
        for (int i = 0; i < 3; ++i) {
            const DPoint2d &p = a[i], &q = a[(i + 1) % 3];
            bool separated = true;
            // Corners on the line still count as separated, so triangles that share an edge or a
            // corner do not overlap. With t = (0,0) (1,0) (1,1) and u = (0,0) (1,1) (0,1), the
            // edge (1,1) to (0,0) gives 0, 0 and -1 for u, which parts them.
            for (int j = 0; j < 3; ++j)
                if (orient(p, q, b[j]) > 0) separated = false;
            if (separated) return false;
        }
    }
    return true;
}

// Builds 2n points counter-clockwise from the positive x axis: even points lie at radius r1, odd
// ones at r0. star(7, 1, 3) thus has 14 corners with its tips at radius 3.
Loop star(int n, double r0, double r1) {
    Loop l;
    for (int i = 0; i < 2 * n; ++i) {
        double a = M_PI * i / n, r = i % 2 ? r0 : r1;
        // Rounding to multiples of 1/1024 keeps the coordinates dyadic with few significant bits,
        // so the products in orient() come out exact and overlap() can trust their signs.
        l.push_back({std::round(r * std::cos(a) * 1024) / 1024, std::round(r * std::sin(a) * 1024) / 1024});
    }
    return l;
}

// Reading the points backwards turns a counter-clockwise loop clockwise and the other way round;
// the corners and edges stay the same.
Loop reversed(Loop l) { return Loop(l.rbegin(), l.rend()); }

// The order is part of the contract: other tests take [1] as the star, [2] as the comb, [3] as the
// spiral and [7] as the square with three holes. Append new shapes at the end.
std::vector<Shape> shapes() {
    Loop comb = {{0, 0}, {9, 0}, {9, 4}, {8, 4}, {8, 1}, {7, 1}, {7, 4}, {6, 4}, {6, 1}, {5, 1},
                 {5, 4}, {4, 4}, {4, 1}, {3, 1}, {3, 4}, {2, 4}, {2, 1}, {1, 1}, {1, 4}, {0, 4}};
    Loop spiral = {{0, 0}, {6, 0}, {6, 6}, {1, 6}, {1, 2}, {4, 2}, {4, 4}, {3, 4}, {3, 3},
                   {2, 3}, {2, 5}, {5, 5}, {5, 1}, {0, 1}};
    Loop sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Collinear runs on a grid and a hole touching nothing.
    Loop grid = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {1, 1}, {0, 1}};
    // The middle points leave the straight lines by just 1e-9 and 1e-12, so some corners are
    // almost flat. A triangle here can have a tiny area that must still come out positive.
    Loop nearly = {{0, 0}, {4, 1e-9}, {8, 0}, {8, 1}, {4, 1 + 1e-12}, {0, 1}};
    return {
        {"square", {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
        {"star", {star(7, 1, 3)}},
        {"comb", {comb}},
        {"spiral", {spiral}},
        {"U", {{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}}},
        {"V", {{{0, 3}, {1, 0}, {2, 3}, {1, 1}}}},
        {"clockwise U", {reversed({{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}})}},
        {"holes", {sq, {{1, 1}, {1, 3}, {3, 3}, {3, 1}}, {{5, 5}, {8, 6}, {6, 8}}, {{2, 6}, {3, 8}, {1, 8}}}},
        {"nested island", {sq, {{1, 1}, {1, 9}, {9, 9}, {9, 1}}, {{4, 4}, {6, 4}, {6, 6}, {4, 6}}}},
        {"grid", {grid}},
        {"near-degenerate", {nearly}},
    };
}

using VuTri = VuTest;

// Taken together, the checks show a partition: the right number of triangles, each with positive
// area, no two overlapping, the areas adding up to the region, and the input edges all present.
TEST_F(VuTri, LoopsTriangulateExactly) {
    for (const Shape &sh : shapes()) {
        VuSet *kept = nullptr;
        // Passing &kept hands the finished graph to the test as well as the triangle list, so the
        // graph can be checked here and must be freed here.
        auto r = loopmesh::triangulateLoops(loopmesh::directApi(), sh.loops, loopmesh::Flip::None,
                                            1, 1, &kept);
        EXPECT_EQ(r.status, 0) << sh.name;
        EXPECT_TRUE(r.others.empty()) << sh.name;
        EXPECT_EQ(vuint::checkGraph(kept, true, true), nullptr) << sh.name;
        vu_freeVuSet(kept);
        // n + 2h - 2 triangles, counting islands inside holes as outer loops.
        size_t n = 0;
        double want = 0;
        int depthSign = 1;
        for (size_t i = 0; i < sh.loops.size(); ++i) {
            n += sh.loops[i].size();
            // Loops may run either way round, so the absolute area is taken and the sign comes
            // from nesting: the outer loop adds and holes subtract. For the nested island the
            // signs run +, -, +, which gives 100 - 64 + 4 = 40.
            want += std::fabs(shoelace(sh.loops[i])) * (i == 0 ? 1 : depthSign);
            if (std::string(sh.name) == "nested island") depthSign = i == 0 ? -1 : 1;
            else depthSign = -1;
        }
        if (std::string(sh.name) == "nested island")
            want = 100 - 64 + 4;
        int64_t islands = std::string(sh.name) == "nested island" ? 1 : 0;
        int64_t holes = static_cast<int64_t>(sh.loops.size()) - 1 - islands;
        size_t t = r.triangles.size() / 3;
        // A region with n corners and h holes has n + 2h - 2 triangles. The square with holes has
        // 4 + 4 + 3 + 3 = 14 corners, so 14 + 6 - 2 = 18. The nested island has 12 corners, one
        // hole and two outer loops, so 12 + 2 - 4 = 10.
        EXPECT_EQ(static_cast<int64_t>(t), static_cast<int64_t>(n) + 2 * holes - 2 * (1 + islands))
            << sh.name;
        double sum = 0;
        std::set<std::pair<std::pair<double, double>, std::pair<double, double>>> edges;
        // Sorting the two ends makes an edge compare equal from either side and for either loop
        // direction. The doubles are compared exactly, so a corner that moved even by one rounding
        // step would show up as a lost edge.
        auto key = [](DPoint2d a, DPoint2d b) {
            std::pair<double, double> p{a.x, a.y}, q{b.x, b.y};
            return p < q ? std::make_pair(p, q) : std::make_pair(q, p);
        };
        for (size_t i = 0; i < t; ++i) {
            const DPoint2d *tr = &r.triangles[3 * i];
            double a = triArea(tr[0], tr[1], tr[2]);
            EXPECT_GT(a, 0) << sh.name << " triangle " << i;
            sum += a;
            for (int j = 0; j < 3; ++j) edges.insert(key(tr[j], tr[(j + 1) % 3]));
            // The pairwise test relies on exact signs, which the 1e-9 and 1e-12 offsets do not
            // give. This shape is still held to the count, area and edge checks.
            if (std::string(sh.name) == "near-degenerate") continue;
            for (size_t k = 0; k < i; ++k)
                EXPECT_FALSE(overlap(tr, &r.triangles[3 * k])) << sh.name << " " << i << "/" << k;
        }
        EXPECT_NEAR(sum, want, 1e-9 * want) << sh.name;
        // A long boundary edge may not be cut by an extra vertex either: the set must hold the
        // full edge from one input point to the next, including the closing one.
        for (const Loop &l : sh.loops)
            for (size_t i = 0; i < l.size(); ++i)
                EXPECT_TRUE(edges.count(key(l[i], l[(i + 1) % l.size()])))
                    << sh.name << " lost boundary edge " << i;
    }
}

// Lexical local minima along a face walk: one for a y-monotone face.
int minima(VuP f) {
    // A corner counts when both neighbours compare strictly greater. The U has two such corners,
    // (0,0) and (1,1) at the notch bottom, which is why it has to be divided before a sweep can
    // take it.
    int m = 0;
    VuP p = f;
    do {
        VuP a = vu_fpred(p), b = vu_fsucc(p);
        if (vu_compareLexicalUV(&a, &p) > 0 && vu_compareLexicalUV(&b, &p) > 0) ++m;
        p = vu_fsucc(p);
    } while (p != f);
    return m;
}

// Works for either axis, so one helper can check both sweep directions. A face that never changes
// in the chosen coordinate has no turns and passes.
bool monotoneIn(VuP f, bool useX) {
    // Turns of the coordinate along the walk: two for a monotone face.
    int turns = 0, dir = 0;
    VuP p = f;
    do {
        double d = useX ? vu_getX(vu_fsucc(p)) - vu_getX(p) : vu_getY(vu_fsucc(p)) - vu_getY(p);
        int sd = d > 0 ? 1 : d < 0 ? -1 : 0;
        // Steps with no change keep the previous direction, so a flat run neither adds a turn nor
        // hides one between the rising and falling parts around it.
        if (sd != 0) {
            if (dir != 0 && sd != dir) ++turns;
            dir = sd;
        }
        p = vu_fsucc(p);
    } while (p != f);
    // close the cycle
    VuP q = f;
    // The walk above cannot see a turn at its own starting corner. The first non-zero step is
    // therefore found again and compared with the last direction. For the unit square in y the
    // steps are 0, +, 0, -: one turn in the walk and one at the seam, 2 in all.
    int first = 0;
    do {
        double d = useX ? vu_getX(vu_fsucc(q)) - vu_getX(q) : vu_getY(vu_fsucc(q)) - vu_getY(q);
        first = d > 0 ? 1 : d < 0 ? -1 : 0;
        q = vu_fsucc(q);
    } while (first == 0 && q != f);
    if (first != 0 && dir != 0 && first != dir) ++turns;
    return turns <= 2;
}

TEST_F(VuTri, RegularisedFacesAreMonotoneAndGraphConnected) {
    struct Case {
        const char *name;
        std::vector<Loop> loops;
        int faces;  // bounded faces expected at least
    } cases[] = {
        {"U", {{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}}, 2},
        {"side by side", {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{2, 0}, {3, 0}, {3, 1}, {2, 1}}}, 2},
        {"apart in height", {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{5, 5}, {6, 5}, {6, 6}, {5, 6}}}, 2},
        {"nested", {{{0, 0}, {9, 0}, {9, 9}, {0, 9}}, {{3, 3}, {3, 5}, {5, 5}, {5, 3}}}, 2},
        {"comb", shapes()[2].loops, 4},
        {"spiral", shapes()[3].loops, 3},
        {"star", shapes()[1].loops, 2},
    };
    for (auto &c : cases) {
        // The fixture gives one set per test, so it is emptied before each case; otherwise loops
        // of earlier cases would count as further components and faces.
        vu_reinitializeVuSet(set);
        for (auto &l : c.loops) loop(set, l, 0, 0);
        EXPECT_EQ(vureg_regularizeGraph(set), 0) << c.name;
        EXPECT_EQ(vuint::checkGraph(set, true, true), nullptr) << c.name;
        EXPECT_EQ(components(set), 1) << c.name;
        VuArray *faces = vu_grabArray(set);
        vu_collectInteriorFaceLoops(faces, set);
        int bounded = 0;
        for (int32_t i = 0; i < vu_arraySize(faces); ++i) {
            VuP f = vu_arrayGetVuP(faces, i);
            // Faces of zero or negative area, such as the outside walked from within, are not
            // regions to triangulate and need not be monotone.
            if (vu_area(f) <= 0) continue;
            ++bounded;
            EXPECT_EQ(minima(f), 1) << c.name << " face " << i;
        }
        EXPECT_GE(bounded, c.faces) << c.name;
        vu_returnArray(set, faces);
    }
    // Inside the U exactly one new edge runs from the notch bottom downward
    // (the notch itself, outside, may get a lid).
    vu_reinitializeVuSet(set);
    loop(set, cases[0].loops[0], 1, 1);
    vureg_regularizeGraph(set);
    int down = 0;
    for (VuP n : nodes(set)) {
        // Boundary edges are skipped, which leaves the edges that the regularisation added.
        if (vu_getMask(n, VUMASK_BOUNDARY)) continue;
        VuP m = vu_fsucc(n);
        // An edge has one node at each end. Testing for a start at height 1 and an end below it
        // matches one of the two, so a new edge is counted once.
        if (vu_getY(n) == 1 && vu_getY(m) < 1) ++down;
    }
    EXPECT_EQ(down, 1);
    // With suppression on, components apart in height stay apart.
    vuint::setRegularizeSettings(1, 1, 3, 1, 0);
    vu_reinitializeVuSet(set);
    for (auto &l : cases[2].loops) loop(set, l, 0, 0);
    vureg_regularizeGraph(set);
    EXPECT_EQ(components(set), 2);
    // These settings are not tied to a set, so they would outlive this test and change later ones.
    // The checks before this line are EXPECTs, which do not return early, so the reset is reached
    // even if they fail.
    vuint::setRegularizeSettings(1, 1, 3, 0, 0);
}

TEST_F(VuTri, NonMonotoneFaceFallsBackToEarsWhenStarIsInvalid) {
    // Every fan triangle from (0,0) is positive but the centroid lies in the notch.
    VuP f = loop(set, {{0, 0}, {3, 3}, {2, 3}, {0, 1}, {-2, 3}, {-3, 3}}, 1, 0);
    // The counter takes no set and keeps running across tests, so the growth is compared, not the
    // total.
    int64_t panics = vuint::panicCount();
    EXPECT_EQ(vu_triangulateByVerticalSweep(set, f), 0);
    EXPECT_EQ(vuint::panicCount(), panics + 1);  // not monotone: reported
    VuArray *faces = vu_grabArray(set);
    vu_collectInteriorFaceLoops(faces, set);
    // Ears add no vertex, so 6 corners give 6 - 2 = 4 triangles; a star around a centroid would
    // have given 6, one per edge.
    EXPECT_EQ(vu_arraySize(faces), 4);
    double sum = 0;
    for (int32_t i = 0; i < vu_arraySize(faces); ++i) {
        VuP t = vu_arrayGetVuP(faces, i);
        EXPECT_EQ(vu_faceLoopSize(t), 3);
        EXPECT_GT(vu_area(t), 0);
        sum += vu_area(t);
    }
    // The shoelace terms of the face are 0, 3, 2, 2, 3 and 0, which sum to 10 and halve to 5.
    EXPECT_DOUBLE_EQ(sum, 5.0);
    vu_returnArray(set, faces);
    // A face whose star is valid gets a centroid vertex.
    vu_reinitializeVuSet(set);
    VuP g = loop(set, {{0, 0}, {2, 1}, {4, 0}, {3, 2}, {4, 4}, {2, 3}, {0, 4}, {1, 2}}, 1, 0);
    EXPECT_EQ(vu_triangulateByVerticalSweep(set, g), 0);
    EXPECT_STREQ(vuint::checkGraph(set, true, true), nullptr);
    faces = vu_grabArray(set);
    vu_collectInteriorFaceLoops(faces, set);
    // One triangle per edge of the 8-cornered face shows that the centroid star was used; cutting
    // ears would leave 6.
    EXPECT_EQ(vu_arraySize(faces), 8);
    vu_returnArray(set, faces);
}

// Quality of a single triangle: the cross product over the sum of the squared side lengths. Size
// cancels out, flat triangles tend to 0 and inverted ones are negative. Callers take the minimum
// over the two triangles that share an edge.
double minQ(VuP t) {
    VuP a = t, b = vu_fsucc(a), c = vu_fsucc(b);
    auto q = [](VuP a, VuP b, VuP c) {
        double d = vu_distanceSquared(a, b) + vu_distanceSquared(b, c) + vu_distanceSquared(c, a);
        return vu_cross(a, b, c) / d;
    };
    return q(a, b, c);
}

TEST_F(VuTri, FlipsImproveSquaresAndStopAtLocalOptimum) {
    // A thin quadrilateral triangulated along its long diagonal gets flipped.
    struct { std::vector<DPoint2d> quad; bool flips; } rows[] = {
        {{{0, 0}, {4, -1}, {8, 0}, {4, 1}}, true},   // sweep picks (4,-1)-(4,1)? checked below
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false},  // square: a tie is not a gain
    };
    for (auto &r : rows) {
        vu_reinitializeVuSet(set);
        VuP f = loop(set, r.quad, 1, 0);
        vu_triangulateByVerticalSweep(set, f);
        VuArray *faces = vu_grabArray(set);
        vu_collectInteriorFaceLoops(faces, set);
        // Both faces are read by index below, so the test stops here if the quadrilateral was not
        // cut into exactly two.
        ASSERT_EQ(vu_arraySize(faces), 2);
        double before = std::min(minQ(vu_arrayGetVuP(faces, 0)), minQ(vu_arrayGetVuP(faces, 1)));
        auto snap = snapshot(set);
        EXPECT_EQ(vu_flipTrianglesToImproveQuadraticAspectRatio(set), 0);
        vu_collectInteriorFaceLoops(faces, set);
        double after = std::min(minQ(vu_arrayGetVuP(faces, 0)), minQ(vu_arrayGetVuP(faces, 1)));
        EXPECT_GE(after, before);
        if (!r.flips) {
            // The square's other diagonal gives the same quality, so nothing may change. The
            // snapshot compares nodes, links, masks and points, so it would also catch a diagonal
            // flipped back and forth an odd number of times.
            EXPECT_EQ(snapshot(set), snap);
        }
        EXPECT_STREQ(vuint::checkGraph(set, true, false), nullptr);
        vu_returnArray(set, faces);
    }
    // Boundary edges are never flipped; a lone triangle has nothing to flip.
    vu_reinitializeVuSet(set);
    VuP t = loop(set, {{0, 0}, {1, 0}, {0, 1}}, 0, 0);
    auto snap = snapshot(set);
    vu_flipOneEdge(t);
    vu_flipTrianglesToImproveUAspectRatio(set);
    EXPECT_EQ(snapshot(set), snap);
}

// After each measure no flippable edge improves it; cocircular points (ties
// everywhere) must terminate.
TEST_F(VuTri, FlipPassesReachLocalOptimumAndTerminate) {
    // Points on a common circle are the hard case for termination: many diagonal swaps change the
    // quality by nothing but rounding, and a pass that took such ties as gains could cycle.
    Loop round;
    for (int i = 0; i < 24; ++i)
        round.push_back({std::cos(2 * M_PI * i / 24), std::sin(2 * M_PI * i / 24)});
    std::vector<Loop> inputs = {round, star(9, 1, 2), shapes()[3].loops[0]};
    for (int measure = 0; measure < 3; ++measure) {
        for (auto &in : inputs) {
            vu_reinitializeVuSet(set);
            VuP f = loop(set, in, 1, 0);
            vu_triangulateByVerticalSweep(set, f);
            int32_t r = measure == 0   ? vu_flipTrianglesToImproveQuadraticAspectRatio(set)
                        : measure == 1 ? vu_flipTrianglesToImproveScaledQuadraticAspectRatio(set, 3, 2)
                                       : vu_flipTrianglesToImproveUAspectRatio(set);
            EXPECT_EQ(r, 0);
            EXPECT_STREQ(vuint::checkGraph(set, true, true), nullptr);
            for (VuP a : nodes(set)) {
                // Both sides are tested because a mask bit may be set on one node of an edge and
                // not on its mate. What remains are inner edges that a pass was free to flip.
                if (vu_getMask(a, 0xCEF) || vu_getMask(vu_edgeMate(a), 0xCEF)) continue;
                // Triangle a, b, c lies on one side of the edge and b, a, d on the other, with m
                // starting at b. The asserts below confirm that both faces close after three steps
                // before the corners are used.
                VuP b = vu_fsucc(a), c = vu_fsucc(b), m = vu_edgeMate(a), d = vu_fsucc(vu_fsucc(m));
                ASSERT_EQ(vu_fsucc(c), a);
                ASSERT_EQ(vu_fsucc(d), m);
                EXPECT_GT(vu_area(a), 0);
                // Stretching x by 3/2 stands for the scales 3 and 2 passed to the pass: the
                // quality does not depend on overall size, so only their ratio matters.
                double sx = measure == 1 ? 1.5 : 1.0;
                // For (0,0) (1,0) (0,1) unscaled, the cross product is 1 and the squared sides are
                // 1, 2 and 1, so the quality is 1 / 4 = 0.25.
                auto q = [&](VuP p1, VuP p2, VuP p3) {
                    double ax = vu_getX(p1) * sx, ay = vu_getY(p1), bx = vu_getX(p2) * sx,
                           by = vu_getY(p2), cx = vu_getX(p3) * sx, cy = vu_getY(p3);
                    double cr = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
                    double dd = (bx - ax) * (bx - ax) + (by - ay) * (by - ay) + (cx - bx) * (cx - bx) +
                                (cy - by) * (cy - by) + (ax - cx) * (ax - cx) + (ay - cy) * (ay - cy);
                    return cr / dd;
                };
                // Swapping the diagonal is possible only if both new triangles, c a d and c d b,
                // keep positive area. Otherwise the edge cannot be flipped and has no optimum to
                // prove.
                bool convex = vu_cross(c, a, d) > 0 && vu_cross(d, b, c) > 0 &&
                              vu_cross(a, d, c) > 0 && vu_cross(d, b, c) > 0;
                if (!convex) continue;
                if (measure == 2) {
                    // The measure here is the x extent of the diagonal: at the optimum the edge in
                    // place spans at least as much x as the one that could replace it.
                    EXPECT_LE(std::fabs(vu_getX(c) - vu_getX(d)), std::fabs(vu_getX(a) - vu_getX(b)));
                } else {
                    double now = std::min(q(a, b, c), q(b, a, d));
                    double then = std::min(q(c, a, d), q(c, d, b));
                    // The small allowance covers rounding, since this quality is computed
                    // separately from the pass and cocircular points give near ties.
                    EXPECT_LE(then, now + 1e-9);
                }
            }
        }
    }
    // A non-positive or non-finite scale does nothing.
    vu_reinitializeVuSet(set);
    VuP f = loop(set, round, 1, 0);
    vu_triangulateByVerticalSweep(set, f);
    auto snap = snapshot(set);
    vu_flipTrianglesToImproveScaledQuadraticAspectRatio(set, -1, 2);
    vu_flipTrianglesToImproveScaledQuadraticAspectRatio(set, 1, 0);
    EXPECT_EQ(snapshot(set), snap);
}

TEST_F(VuTri, CutsAtHorizontalLines) {
    VuP f = loop(set, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, 1, 0);
    VuArray *out = vu_grabArray(set);
    // The list mixes lines below, on, inside and above the square of height 2, with a repeat and a
    // step back. Lines that touch just the bottom or top edge must not cut off an empty piece.
    double ys[] = {-1, 0, 0.5, 0.5, 0.25, 1.5, 2, 3};
    int32_t masks[] = {0, 0, 0x1000000, 0, 0, 0x2000000, 0, 0};
    EXPECT_EQ(vu_splitMonotoneFaceOnSortedHorizontalLines(set, out, f, ys, masks, 8, 0x40), 0);
    ASSERT_EQ(vu_arraySize(out), 3);  // 0.5 and 1.5 used; 0.25 is not ascending
    double lows[] = {0, 0.5, 1.5};
    for (int i = 0; i < 3; ++i) {
        VuP p = vu_arrayGetVuP(out, i);
        EXPECT_EQ(vu_faceLoopSize(p), 4);
        // The cuts at 0.5 and 1.5 leave strips of height 0.5, 1 and 0.5 across a width of 2, hence
        // areas 1, 2 and 1.
        EXPECT_NEAR(vu_area(p), i == 1 ? 2.0 : i == 0 ? 1.0 : 1.0, 1e-12);
        double lowest = 1e9;
        VuP q = p;
        do {
            lowest = std::min(lowest, vu_getY(q));
            q = vu_fsucc(q);
        } while (q != p);
        // Exact equality also pins the output order, from the lowest piece to the highest, and
        // shows that new vertices sit at the very height asked for.
        EXPECT_EQ(lowest, lows[i]);
    }
    int marked = 0;
    // Both the mask of the line itself and the common 0x40 must be present. They are expected on
    // the two sides of the cut at 0.5, which gives 2.
    for (VuP n : nodes(set)) marked += vu_getMask(n, 0x1000040) == 0x1000040;
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(vuint::checkGraph(set, true, false), nullptr);
    vu_returnArray(set, out);
    // A face of negative area is left alone.
    vu_reinitializeVuSet(set);
    VuP g = loop(set, {{0, 0}, {0, 2}, {2, 2}, {2, 0}}, 0, 0);
    out = vu_grabArray(set);
    EXPECT_EQ(vu_splitMonotoneFaceOnSortedHorizontalLines(set, out, g, ys, nullptr, 8, 0), 0);
    // Four edges with a node on each side make 8 nodes, so an unchanged count means no edge was
    // added.
    EXPECT_EQ(nodes(set).size(), 8u);
    vu_returnArray(set, out);
}

TEST_F(VuTri, SliceUnitSquareOnGrid) {
    for (int tri : {0, 1}) {
        vu_reinitializeVuSet(set);
        loop(set, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1, 0);
        double u[] = {0.5}, v[] = {0.5};
        VuArray *a1 = vu_arrayNew(), *a2 = vu_arrayNew(), *a3 = vu_arrayNew();
        EXPECT_EQ(vu_sliceAndTriangulate(set, u, nullptr, 1, v, nullptr, 1, a1, a2, a3, tri), 0);
        EXPECT_EQ(vu_arraySize(a3), 4);
        VuArray *faces = vu_grabArray(set);
        vu_collectInteriorFaceLoops(faces, set);
        // One line each way cuts the square into four cells of area 0.25; with triangulation on,
        // each is halved into two triangles of area 0.125.
        EXPECT_EQ(vu_arraySize(faces), tri ? 8 : 4);
        for (int32_t i = 0; i < vu_arraySize(faces); ++i) {
            VuP f = vu_arrayGetVuP(faces, i);
            EXPECT_NEAR(vu_area(f), tri ? 0.125 : 0.25, 1e-15);
            // inside one grid cell
            VuP p = f;
            // The mean of the corners decides which cell the face belongs to. Single corners
            // cannot, because they may lie on the line between two cells.
            double cx = 0, cy = 0;
            int n = 0;
            do {
                cx += vu_getX(p);
                cy += vu_getY(p);
                ++n;
                p = vu_fsucc(p);
            } while (p != f);
            cx /= n;
            cy /= n;
            p = f;
            do {
                EXPECT_TRUE(cx < 0.5 ? vu_getX(p) <= 0.5 : vu_getX(p) >= 0.5);
                EXPECT_TRUE(cy < 0.5 ? vu_getY(p) <= 0.5 : vu_getY(p) >= 0.5);
                p = vu_fsucc(p);
            } while (p != f);
        }
        int u100 = 0, v200 = 0;
        for (VuP n : nodes(set)) {
            if (vu_getMask(n, 0x100)) {
                ++u100;
                EXPECT_EQ(vu_getX(n), 0.5);
            }
            if (vu_getMask(n, 0x200)) {
                ++v200;
                EXPECT_EQ(vu_getY(n), 0.5);
            }
        }
        EXPECT_EQ(u100, 2);  // one edge, both sides
        EXPECT_EQ(v200, 4);  // one edge in each half
        vu_returnArray(set, faces);
        vu_arrayFree(a1);
        vu_arrayFree(a2);
        vu_arrayFree(a3);
    }
}

// A star divided into monotone pieces and sliced on a grid: every face
// lies in one cell, and the pieces still cover the star.
TEST_F(VuTri, GridSlicingKeepsFacesInsideCells) {
    Loop st = star(6, 1.3, 3.1);
    VuP f = loop(set, st, 1, 0);
    ASSERT_NE(f, nullptr);
    VuArray *faces = vu_arrayNew(), *ext = vu_arrayNew(), *cr = vu_arrayNew();
    vu_collectInteriorFaceLoops(faces, set);
    EXPECT_EQ(vumesh_divideGraphToMonotonic(set, faces, ext, cr), 0);
    std::vector<double> grid;
    // 0.75 is exact in binary, so the sum does not drift and the loop ends on 3 itself: 9 lines.
    // The star's tips reach 3.1, so pieces beyond the outermost lines are tested too.
    for (double g = -3; g <= 3; g += 0.75) grid.push_back(g);
    int32_t n = static_cast<int32_t>(grid.size());
    for (int tri : {0, 1}) {
        // The first round has already cut the graph, so the second starts again from the plain
        // star and fills the arrays anew.
        if (tri) {
            vu_reinitializeVuSet(set);
            loop(set, st, 1, 0);
            vu_collectInteriorFaceLoops(faces, set);
            vumesh_divideGraphToMonotonic(set, faces, ext, cr);
        }
        EXPECT_EQ(vu_sliceAndTriangulate(set, grid.data(), nullptr, n, grid.data(), nullptr, n,
                                         faces, ext, cr, tri),
                  0);
        EXPECT_STREQ(vuint::checkGraph(set, true, true), nullptr);
        VuArray *all = vu_grabArray(set);
        vu_collectInteriorFaceLoops(all, set);
        double sum = 0;
        for (int32_t i = 0; i < vu_arraySize(all); ++i) {
            VuP g = vu_arrayGetVuP(all, i);
            double a = vu_area(g);
            if (a <= 0) continue;
            sum += a;
            if (tri) {
                EXPECT_EQ(vu_faceLoopSize(g), 3);
            }
            double lx = 1e9, hx = -1e9, ly = 1e9, hy = -1e9;
            for (auto &p : facePoints(g)) {
                lx = std::min(lx, p.x);
                hx = std::max(hx, p.x);
                ly = std::min(ly, p.y);
                hy = std::max(hy, p.y);
            }
            // The middle of the face's extent picks the cell, numbered so that cell 4 starts at 0.
            // An extent of 0 to 0.75 gives 0.5 + 4, so cell 4, with bounds (4 - 4) * 0.75 = 0 and
            // (4 - 3) * 0.75 = 0.75.
            int cx = static_cast<int>(std::floor((lx + hx) / 2 / 0.75 + 4)), cy =
                static_cast<int>(std::floor((ly + hy) / 2 / 0.75 + 4));
            EXPECT_GE(lx, (cx - 4) * 0.75 - 1e-12);
            EXPECT_LE(hx, (cx - 3) * 0.75 + 1e-12);
            EXPECT_GE(ly, (cy - 4) * 0.75 - 1e-12);
            EXPECT_LE(hy, (cy - 3) * 0.75 + 1e-12);
        }
        vu_returnArray(set, all);
        // The cell check alone would pass if pieces were missing; comparing the total with the
        // star's area rules that out.
        EXPECT_NEAR(sum, shoelace(st), 1e-9);
    }
    vu_arrayFree(faces);
    vu_arrayFree(ext);
    vu_arrayFree(cr);
}

TEST_F(VuTri, RotatedSweepTakesFacesMonotoneInX) {
    // Monotone in x but not in y: a C open to the right, turned on its side.
    Loop c = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2}, {3, 2}, {3, 3}, {0, 3}};
    Loop turned;
    for (auto &p : c) turned.push_back({p.y, p.x});  // now an x-monotone U... mirrored
    // Swapping x and y mirrors the shape and so reverses its direction. Reading it backwards
    // restores the counter-clockwise order that the area assertion below requires.
    turned = reversed(turned);
    VuP f = loop(set, turned, 1, 0);
    ASSERT_GT(vu_area(f), 0);
    EXPECT_EQ(vu_triangulateMonotoneInteriorFaces(set, 1), 0);
    VuArray *all = vu_grabArray(set);
    vu_collectInteriorFaceLoops(all, set);
    // 8 - 2 = 6 triangles means no vertex was added.
    EXPECT_EQ(vu_arraySize(all), 6);
    for (int32_t i = 0; i < vu_arraySize(all); ++i) EXPECT_GT(vu_area(vu_arrayGetVuP(all, i)), 0);
    vu_returnArray(set, all);
}

TEST_F(VuTri, EdgeLimitRegroupsTriangles) {
    Loop pentagon = {{0, 0}, {2, 0}, {3, 2}, {1, 3}, {-1, 2}};
    // However the triangles are grouped, the sum of size - 2 over the faces stays 3 for a
    // pentagon: 3, then 1 + 2, then 1 + 1 + 1. A multiset is used because the order of the faces
    // does not matter.
    struct { int limit; std::multiset<int> sizes; } rows[] = {{5, {5}}, {4, {3, 4}}, {3, {3, 3, 3}}};
    for (auto &r : rows) {
        vu_reinitializeVuSet(set);
        loop(set, pentagon, 1, 0);
        EXPECT_EQ(vu_splitMonotoneFacesToEdgeLimit(set, r.limit), 0);
        VuArray *faces = vu_grabArray(set);
        vu_collectInteriorFaceLoops(faces, set);
        std::multiset<int> sizes;
        for (int32_t i = 0; i < vu_arraySize(faces); ++i)
            sizes.insert(vu_faceLoopSize(vu_arrayGetVuP(faces, i)));
        EXPECT_EQ(sizes, r.sizes) << r.limit;
        vu_returnArray(set, faces);
        EXPECT_STREQ(vuint::checkGraph(set, true, true), nullptr);
    }
    // A long strip regroups into faces of at most the limit.
    Loop strip;
    // The lower side runs left to right and the upper one back again, so the loop is
    // counter-clockwise and monotone in x. The small zigzags keep neighbouring points from being
    // collinear.
    for (int i = 0; i <= 40; ++i) strip.push_back({double(i), i % 2 ? 0.1 : 0.0});
    for (int i = 40; i >= 0; --i) strip.push_back({double(i), 1.0 + (i % 3) * 0.1});
    vu_reinitializeVuSet(set);
    loop(set, strip, 1, 0);
    EXPECT_EQ(vu_splitMonotoneFacesToEdgeLimit(set, 6), 0);
    VuArray *faces = vu_grabArray(set);
    vu_collectInteriorFaceLoops(faces, set);
    double sum = 0;
    for (int32_t i = 0; i < vu_arraySize(faces); ++i) {
        EXPECT_LE(vu_faceLoopSize(vu_arrayGetVuP(faces, i)), 6);
        sum += vu_area(vu_arrayGetVuP(faces, i));
    }
    EXPECT_NEAR(sum, shoelace(strip), 1e-9);
    vu_returnArray(set, faces);
}

// Records the code of every call in the vector behind ud and splits just on code -1. The split
// writes the new nodes through a and b, which is how the caller learns that the edge was cut.
int splitMidpoints(int code, VuP *a, VuP *b, VuSet *s, VuP node, void *ud) {
    auto *calls = static_cast<std::vector<int> *>(ud);
    calls->push_back(code);
    if (code != -1) return 0;
    DPoint2d m{(vu_getX(node) + vu_getX(vu_fsucc(node))) / 2,
               (vu_getY(node) + vu_getY(vu_fsucc(node))) / 2};
    vu_splitEdgeAtPoint(s, a, b, node, &m);
    return 0;
}

// The flag behind ud lives across calls, so one edge is split and later requests are declined by
// leaving a and b untouched.
int splitFirstOnly(int code, VuP *a, VuP *b, VuSet *s, VuP node, void *ud) {
    int *done = static_cast<int *>(ud);
    if (code != -1 || *done) return 0;
    *done = 1;
    DPoint2d m{(vu_getX(node) + vu_getX(vu_fsucc(node))) / 2,
               (vu_getY(node) + vu_getY(vu_fsucc(node))) / 2};
    vu_splitEdgeAtPoint(s, a, b, node, &m);
    return 0;
}

// Fills in one of the two results to check that the caller demands both before treating an edge as
// split. ud is not read, so the test may pass null.
int splitNothingButWriteGarbage(int, VuP *a, VuP *, VuSet *, VuP node, void *) {
    if (a) *a = node;  // one node only: not a split
    return 0;
}

TEST_F(VuTri, SubdivisionThroughCallback) {
    loop(set, {{0, 0}, {4, 0}, {0, 4}}, 1, 0);
    std::vector<int> calls;
    EXPECT_EQ(vu_subdivideAndRetriangulate(set, splitMidpoints, &calls), 0);
    VuArray *faces = vu_grabArray(set);
    vu_collectInteriorFaceLoops(faces, set);
    // Three split edges give four triangles, each a quarter of the original area of 8.
    EXPECT_EQ(vu_arraySize(faces), 4);
    for (int32_t i = 0; i < vu_arraySize(faces); ++i) {
        EXPECT_EQ(vu_faceLoopSize(vu_arrayGetVuP(faces, i)), 3);
        EXPECT_DOUBLE_EQ(vu_area(vu_arrayGetVuP(faces, i)), 2.0);
    }
    // Each of the three edges must be offered for splitting once, not once per side.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), -1), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), -3), 3);
    EXPECT_STREQ(vuint::checkGraph(set, true, false), nullptr);
    vu_returnArray(set, faces);
    vu_reinitializeVuSet(set);
    loop(set, {{0, 0}, {4, 0}, {0, 4}}, 1, 0);
    int done = 0;
    vu_subdivideAndRetriangulate(set, splitFirstOnly, &done);
    faces = vu_grabArray(set);
    vu_collectInteriorFaceLoops(faces, set);
    // With a single midpoint the triangle has four corners, so two triangles are enough.
    EXPECT_EQ(vu_arraySize(faces), 2);
    vu_returnArray(set, faces);
    vu_reinitializeVuSet(set);
    loop(set, {{0, 0}, {4, 0}, {0, 4}}, 1, 0);
    auto snap = snapshot(set);
    vu_subdivideAndRetriangulate(set, splitNothingButWriteGarbage, nullptr);
    // Each original node must keep its successor, and the count below shows that no node was
    // added: three edges, two sides each.
    for (auto &[n, st] : snap) EXPECT_EQ(vu_fsucc(n), std::get<0>(st));
    EXPECT_EQ(nodes(set).size(), 6u);
}

TEST_F(VuTri, MonotoneDivisionConnectsNestedLoops) {
    auto all = shapes();
    for (auto &l : all[7].loops) loop(set, l, 0, 0);  // a square with holes
    Loop comb = all[2].loops[0];
    for (auto &p : comb) p.x += 12;
    loop(set, comb, 0, 0);
    loop(set, {{20, 1}, {26, 1}, {26, 5}, {20, 5}}, 0, 0);
    loop(set, {{22, 2}, {22, 4}, {24, 4}, {24, 2}}, 0, 0);  // hole of the last
    VuArray *faces = vu_arrayNew(), *ext = vu_arrayNew(), *cr = vu_arrayNew();
    vu_collectInteriorFaceLoops(faces, set);
    EXPECT_EQ(vumesh_divideGraphToMonotonic(set, faces, ext, cr), 0);
    EXPECT_STREQ(vuint::checkGraph(set, true, true), nullptr);
    // The division has added edges inside the collected faces, so they are gathered again before
    // being checked.
    vu_collectInteriorFaceLoops(faces, set);
    int positive = 0;
    for (int32_t i = 0; i < vu_arraySize(faces); ++i) {
        VuP f = vu_arrayGetVuP(faces, i);
        if (vu_area(f) <= 0) continue;
        ++positive;
        std::string pts;
        for (auto &p : facePoints(f)) pts += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
        // The faces must be monotone along both axes, which is stricter than what a single sweep
        // needs.
        EXPECT_TRUE(monotoneIn(f, true)) << pts;
        EXPECT_TRUE(monotoneIn(f, false)) << i;
    }
    EXPECT_GT(positive, 10);
    // Every hole joined its surround (the outside is cut as well, so the
    // regions beside each other are joined too).
    EXPECT_EQ(components(set), 1);
    vu_arrayFree(faces);
    vu_arrayFree(ext);
    vu_arrayFree(cr);
}

// Coverage and overlap of random polygons with holes against GEOS (Shapely).
TEST_F(VuTri, RandomRegionsMatchShapely) {
    // The import is tried first, so a machine without the library skips the test instead of
    // failing it.
    if (std::system("/usr/bin/python3 -c 'import shapely' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-shapely is not installed";
    // With a fixed seed the generator gives the same sequence on each run, so a failing region can
    // be reproduced.
    std::mt19937 rng(5);
    std::string path = ::testing::TempDir() + "vu_regions.txt";
    std::ofstream out(path);
    // 17 significant digits are enough to read back the same double, so the script sees the
    // coordinates that were triangulated.
    out.precision(17);
    std::vector<std::vector<Loop>> regions;
    for (int k = 0; k < 12; ++k) {
        std::vector<Loop> loops;
        int n = 8 + rng() % 40;
        Loop outer;
        for (int i = 0; i < n; ++i) {
            double a = 2 * M_PI * i / n, r = 20 + (rng() % 1000) / 100.0;
            outer.push_back({r * std::cos(a), r * std::sin(a)});
        }
        loops.push_back(outer);
        int holes = rng() % 4;
        for (int h = 0; h < holes; ++h) {
            // Centres are 6 apart in x and radii stay below 3, so holes cannot meet. They reach
            // less than 10 from the origin, while the outer loop has its corners at radius 20 or
            // more and at least 8 of them, so holes stay inside it.
            double cx = -6 + 6 * h, cy = (h % 2) * 4 - 2;
            Loop hole;
            int m = 3 + rng() % 6;
            for (int i = 0; i < m; ++i) {
                // The negative angle makes holes clockwise, opposite to the outer loop.
                double a = -2 * M_PI * i / m, r = 1 + (rng() % 100) / 50.0;
                hole.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
            }
            loops.push_back(hole);
        }
        auto res = loopmesh::triangulateLoops(loopmesh::directApi(), loops, loopmesh::Flip::Quadratic);
        EXPECT_EQ(res.status, 0);
        regions.push_back(loops);
        // Each region takes two lines, R with its loops and T with its triangles, and a bar before
        // each ring. The script steps through the lines in pairs.
        out << "R";
        for (auto &l : loops) {
            out << "|";
            for (auto &p : l) out << p.x << ' ' << p.y << ' ';
        }
        out << "\nT";
        for (size_t i = 0; i + 2 < res.triangles.size(); i += 3) {
            out << "|";
            for (int j = 0; j < 3; ++j) out << res.triangles[i + j].x << ' ' << res.triangles[i + j].y << ' ';
        }
        out << "\n";
    }
    // Closing flushes the buffered text; the script would otherwise read a truncated file.
    out.close();
    // Per region the script prints the true area, the area where the union of triangles and the
    // region differ, and the summed triangle area minus that of the union.
    std::string cmd =
        "/usr/bin/python3 -c \"import sys\nfrom shapely.geometry import Polygon\nfrom shapely.ops import "
        "unary_union\ndef P(s):\n v=list(map(float,s.split()))\n return list(zip(v[0::2],v[1::2]))\nls=open(sys.argv[1]).read().split(chr(10))\n"
        "for i in range(0,len(ls)-1,2):\n r=[P(x) for x in ls[i].split('|')[1:]]\n reg=Polygon(r[0],r[1:])\n "
        "ts=[Polygon(P(x)) for x in ls[i+1].split('|')[1:]]\n u=unary_union(ts)\n "
        "print(reg.area, u.symmetric_difference(reg).area, sum(t.area for t in ts)-u.area)\" " + path;
    FILE *pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    int rows = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream is(line);
        double area, diff, over;
        is >> area >> diff >> over;
        // The first check finds gaps and triangles that spill outside. The second finds overlaps,
        // which the union alone would hide.
        EXPECT_LT(diff, 1e-9 * area) << "region " << rows;
        EXPECT_LT(std::fabs(over), 1e-9 * area) << "region " << rows;
        ++rows;
    }
    pclose(pipe);
    std::remove(path.c_str());
    // If the script stops early it prints fewer lines, and the loop above would pass on what it
    // got; the count catches that.
    EXPECT_EQ(rows, 12);
}

VuSet *setWithSmallBlocks(int32_t) {
    VuSet *s = vu_newVuSet(0);
    vuint::setNodeBlocks(s, 1, 1);  // each node its own allocation
    return s;
}

// Returns what the command writes to standard output, read in blocks until the end. The result is
// empty if the command cannot be started or its output is redirected to a file.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// GEOS rebuilds each region from the boundary edges left in the graph after
// triangulation: nothing was lost or moved.
TEST_F(VuTri, BoundaryEdgesRebuildTheRegionInGeos) {
    if (std::system("command -v geosop >/dev/null 2>&1") != 0) GTEST_SKIP() << "geos-bin missing";
    std::string dir = ::testing::TempDir();
    for (const Shape &sh : shapes()) {
        if (std::string(sh.name) == "nested island") continue;  // not one polygon with holes
        VuSet *kept = nullptr;
        loopmesh::triangulateLoops(loopmesh::directApi(), sh.loops, loopmesh::Flip::Quadratic, 1, 1,
                                   &kept);
        std::ostringstream region, edges;
        region.precision(17);
        edges.precision(17);
        region << "POLYGON(";
        for (size_t i = 0; i < sh.loops.size(); ++i) {
            region << (i ? ",(" : "(");
            for (auto &p : sh.loops[i]) region << p.x << ' ' << p.y << ',';
            // A WKT ring must end on its first point, which the loops here leave out, so it is
            // written again.
            region << sh.loops[i][0].x << ' ' << sh.loops[i][0].y << ')';
        }
        region << ")";
        edges << "MULTILINESTRING(";
        bool first = true;
        for (VuP n : nodes(kept)) {
            VuP m = vu_edgeMate(n);
            // An edge has a node on each side with its own index. Keeping the lower one writes
            // each boundary edge once.
            if (!vu_getMask(n, VUMASK_BOUNDARY) || vu_getIndex(n) > vu_getIndex(m)) continue;
            edges << (first ? "(" : ",(") << vu_getX(n) << ' ' << vu_getY(n) << ','
                  << vu_getX(vu_fsucc(n)) << ' ' << vu_getY(vu_fsucc(n)) << ')';
            first = false;
        }
        edges << ")";
        vu_freeVuSet(kept);
        // The temporary streams are destroyed at the end of each statement, so both files are
        // complete before the tool opens them.
        std::ofstream(dir + "vu_region.wkt") << region.str() << "\n";
        std::ofstream(dir + "vu_edges.wkt") << edges.str() << "\n";
        run("geosop -a " + dir + "vu_edges.wkt -f wkt buildArea > " + dir + "vu_rebuilt.wkt");
        std::string diff = run("geosop -a " + dir + "vu_rebuilt.wkt -b " + dir +
                               "vu_region.wkt -f wkt symDifference > " + dir + "vu_d.wkt; geosop -a " +
                               dir + "vu_d.wkt -f txt area");
        // Output without a digit counts as no difference; std::stod would throw on it.
        double d = diff.find_first_of("0123456789") == std::string::npos ? 0 : std::stod(diff);
        double area = std::stod(run("geosop -a " + dir + "vu_region.wkt -f txt area"));
        EXPECT_GT(area, 0) << sh.name;
        EXPECT_LE(d, 1e-9 * area) << sh.name;
    }
    for (const char *f : {"vu_region.wkt", "vu_edges.wkt", "vu_rebuilt.wkt", "vu_d.wkt"})
        std::remove((dir + f).c_str());
}

TEST_F(VuTri, AllocationFailuresAreReportedAndLeaveConsistentGraphs) {
    std::vector<Loop> loops = shapes()[7].loops;
    auto api = loopmesh::directApi();
    // With one node per allocation, the failure loop gets a separate failing point for each node
    // created, including those in the middle of an operation.
    api.newVuSet = setWithSmallBlocks;
    // The body must hold for every failing allocation: no set means a memory error, and a
    // surviving set must be consistent and either complete or marked as failed.
    qhtest::forEachAllocationFailure([&] {
        VuSet *kept = nullptr;
        auto r = loopmesh::triangulateLoops(api, loops, loopmesh::Flip::Quadratic, 1, 1, &kept);
        if (!kept) return r.status == VU_ERR_NOMEMORY;
        bool sound = vuint::checkGraph(kept, false, true) == nullptr;
        // The same count as in the exact test: 4 + 3 + 3 + 4 corners plus 6 for the three holes
        // minus 2 makes 18 triangles.
        bool whole = r.triangles.size() / 3 == 4 + 3 + 3 + 4 + 6 - 2 && r.others.empty();
        bool reported = r.status != 0 || vuint::failed(kept);
        // The verdicts are taken first because they read the set, and it is freed on each round so
        // that a round leaves no memory behind.
        vu_freeVuSet(kept);
        return sound && (whole || reported);
    });
}

}  // namespace
