// Surface and curve meshing: record checks, the evaluator, counts and grid
// masks, mesh validity against Shapely, collapsed sides, seams and edges.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <string>

#include "depthmesh/vumesh.h"
#include "mesh/mesh_internal.h"
#include "qhtest.h"
#include "vu/vu_internal.h"
#include "vumesh_test_support.h"

using meshtest::Recorder;
using meshtest::Surface;


namespace {

// Fixture for all the meshing tests. The mesher keeps state between calls (settings, a saved
// graph, pooled point buffers), so the teardown clears it and no test inherits what an earlier one
// left.
class VuMesh : public qhtest::HostTest {
protected:
    // The module's caches are released before the base teardown runs, because the host leak check
    // comes there and would count a graph or buffer still held.
    void TearDown() override {
        vumeshint::resetSettings();
        vumesh_freeSavedGraph();
        meshpnts_terminate();
        HostTest::TearDown();
    }
    // Meshes through the cached set, as callers do.
    int32_t mesh(Surface &s, Recorder &r, double tol, int32_t rule, int32_t flags) {
        // The options are built from the recorder, so whatever the mesher sends out lands in r.
        // Tests that need to look at the graph itself call vumesh_orientAndMeshSurface with a set
        // of their own.
        MeshOptions o = r.options(tol, rule, flags);
        return vumesh_meshSurfaceBoundary(&o, s.get());
    }
};

// Returns what the command writes to standard output. The exit status is dropped and a failed
// popen gives an empty string, so callers must judge success by the text they get back.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Tries the import in a child interpreter and looks at the exit status. A missing interpreter and
// a missing module both give a non-zero status, and so both lead to a skipped test.
bool havePython(const char *module) {
    return std::system(("/usr/bin/python3 -c 'import " + std::string(module) + "' 2>/dev/null").c_str()) == 0;
}

// Counterclockwise ring of n points without a repeated closing point. The radius swings between
// 0.35 and 0.45, so a star centred at (0.5, 0.5) stays inside the unit square.
std::vector<DPoint2d> star(int n, double cx, double cy) {
    std::vector<DPoint2d> l;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, r = 0.4 + 0.05 * std::sin(17 * a);
        l.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return l;
}

// Counterclockwise from the lower left corner, with no repeated closing point, like star.
std::vector<DPoint2d> square(double x, double y, double s) {
    return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
}

// Takes a valid patch, spoils one thing at a time and expects both entry points to refuse it
// before the consumer hears anything.
TEST_F(VuMesh, BadRecordsAndTolerancesFailBeforeOutput) {
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas below capture nothing. The second
        // argument lets a case spoil the tolerance instead of the surface.
        void (*spoil)(Surface &, double &);
    };
    const Case cases[] = {
        {"order 1", [](Surface &s, double &) { s.uOrder = 1; }},
        {"order above poles", [](Surface &s, double &) { s.vOrder = 3; }},
        {"decreasing knots", [](Surface &s, double &) { s.uKnots = {0, 0.5, 0.2, 1}; }},
        {"empty domain", [](Surface &s, double &) { s.vKnots = {0, 0, 0, 0}; }},
        {"NaN knot", [](Surface &s, double &) { s.uKnots[1] = std::nan(""); }},
        {"NaN pole", [](Surface &s, double &) { s.poles[2].y = std::nan(""); }},
        {"infinite pole", [](Surface &s, double &) { s.poles[1].z = INFINITY; }},
        {"zero weight", [](Surface &s, double &) { s.weights = {1, 0, 1, 1}; }},
        {"negative weight", [](Surface &s, double &) { s.weights = {1, 1, -2, 1}; }},
        {"NaN weight", [](Surface &s, double &) { s.weights = {1, 1, 1, std::nan("")}; }},
        {"trim outside", [](Surface &s, double &) { s.loops = {{{0.1, 0.1}, {1.2, 0.1}, {0.5, 0.5}}}; }},
        {"trim NaN", [](Surface &s, double &) { s.loops = {{{0.1, 0.1}, {std::nan(""), 0.1}, {0.5, 0.5}}}; }},
        {"negative pole count", [](Surface &s, double &) { s.uN = -4; }},
        {"huge pole counts", [](Surface &s, double &) { s.uN = s.vN = 100000; }},
        {"zero tolerance", [](Surface &, double &t) { t = 0; }},
        {"negative tolerance", [](Surface &, double &t) { t = -1e-3; }},
        {"NaN tolerance", [](Surface &, double &t) { t = std::nan(""); }},
        {"infinite tolerance", [](Surface &, double &t) { t = INFINITY; }},
    };
    for (const Case &c : cases) {
        // Surface and tolerance are rebuilt for each case, so an entry cannot fail merely because
        // of the damage done by the one before.
        Surface s = meshtest::bilinear();
        double tol = 1e-3;
        c.spoil(s, tol);
        // The refusal must not depend on the subdivision rule, so 0, which selects neither chord
        // nor leg, is tried as well.
        for (int32_t rule : {int32_t(MESH_RULE_CHORD), int32_t(MESH_RULE_LEG), int32_t(0)}) {
            Recorder r;
            MeshOptions o = r.options(tol, rule, MESH_FLAG_FACETS | MESH_FLAG_EDGES);
            EXPECT_EQ(vumesh_meshSurfaceBoundary(&o, s.get()), VU_FAILED) << c.name;
            // The second entry point works on a set the caller owns. That makes it possible to see
            // that the failed call left no nodes behind; the set must then be dropped for the next
            // round to grab it.
            VuSet *set = vumesh_grabGraphP();
            EXPECT_EQ(vumesh_orientAndMeshSurface(set, &o, s.get()), VU_FAILED) << c.name;
            EXPECT_EQ(vu_firstNodeInGraph(set), nullptr) << c.name;
            vumesh_dropGraphP(set);
            // The same recorder served both calls, so one check covers the callbacks of both.
            EXPECT_EQ(r.calls, 0) << c.name;
        }
    }
}


// The evaluator against SciPy's B-splines: a rational bicubic-by-quadratic
// patch with interior knots, points and both partials.
TEST_F(VuMesh, EvaluatorMatchesScipy) {
    // Without SciPy there is no reference to compare with, so the test is skipped and not failed.
    if (!havePython("scipy")) GTEST_SKIP() << "python3-scipy is not installed";
    Surface s;
    s.uOrder = 4;
    s.vOrder = 3;
    s.uN = 6;
    s.vN = 4;
    // A knot vector holds poles plus order entries: 6 + 4 = 10 in u and 4 + 3 = 7 in v. Changing a
    // count or an order means changing these lists too.
    s.uKnots = {0, 0, 0, 0, 0.3, 0.55, 1, 1, 1, 1};
    s.vKnots = {0, 0, 0, 0.4, 1, 1, 1};
    for (int j = 0; j < s.vN; ++j)
        for (int i = 0; i < s.uN; ++i) {
            // Weights cycle through 0.5 to 1.5 so that the patch is truly rational: i = 2, j = 0
            // gives 14 % 5 = 4 and a weight of 1.5.
            const double w = 0.5 + 0.25 * ((i * 7 + j * 3) % 5);
            const double x = i + 0.1 * j, y = j - 0.2 * i, z = std::sin(i + 2.0 * j);
            // Poles are stored already multiplied by their weight, with u running fastest, so pole
            // (i, j) is at j * uN + i. The script's reshape to (vn, un, 4) relies on that order.
            s.poles.push_back({x * w, y * w, z * w});
            s.weights.push_back(w);
        }
    vumeshint::SurfaceEval ev;
    ev.assign(s.get());
    std::string path = ::testing::TempDir() + "vumesh_eval.txt";
    std::ofstream out(path);
    // Seventeen significant digits carry a double through text unchanged; fewer would add an error
    // far above the 1e-12 allowed below.
    out.precision(17);
    // The script finds its data by line position: counts and orders, u knots, v knots, 24 pole
    // lines, then one line per sample with the parameters, the point and both partials.
    out << s.uN << ' ' << s.vN << ' ' << s.uOrder << ' ' << s.vOrder << '\n';
    for (double k : s.uKnots) out << k << ' ';
    out << '\n';
    for (double k : s.vKnots) out << k << ' ';
    out << '\n';
    for (size_t i = 0; i < s.poles.size(); ++i)
        out << s.poles[i].x << ' ' << s.poles[i].y << ' ' << s.poles[i].z << ' ' << s.weights[i] << '\n';
    // Samples include both end corners and the interior knots 0.3 and 0.55 in u and 0.4 in v,
    // where picking the wrong span would show.
    const double params[][2] = {{0, 0}, {1, 1}, {0.3, 0.4}, {0.1, 0.9}, {0.7, 0.2}, {0.55, 0.05}, {0.999, 0.5}};
    for (auto &q : params) {
        DPoint3d p, pu, pv;
        ev.evaluate(q[0], q[1], p, pu, pv);
        out << q[0] << ' ' << q[1] << ' ' << p.x << ' ' << p.y << ' ' << p.z << ' ' << pu.x << ' ' << pu.y
            << ' ' << pu.z << ' ' << pv.x << ' ' << pv.y << ' ' << pv.z << '\n';
    }
    // Closed here so that everything is flushed to disk before the child process opens the file.
    out.close();
    // SciPy evaluates the weighted poles as a plain four-component spline, first along u in each
    // row and then along v. Dividing by the fourth component gives the point, and the quotient
    // rule gives the partials. The script prints the largest deviation, relative to the reference
    // value but with a divisor of at least 1, so tiny values are not judged too harshly.
    const std::string script = R"PY(
import sys
import numpy as np
from scipy.interpolate import BSpline
L = open(sys.argv[1]).read().split('\n')
un, vn, uo, vo = map(int, L[0].split())
tu = np.array(list(map(float, L[1].split()))); tv = np.array(list(map(float, L[2].split())))
P = np.array([list(map(float, L[3 + k].split())) for k in range(un * vn)]).reshape(vn, un, 4)
worst = 0.0
for line in L[3 + un * vn:]:
    if not line.strip(): continue
    v = list(map(float, line.split())); u, w = v[0], v[1]
    def along(c, t, k, x, d):
        b = BSpline(t, c, k - 1, extrapolate=False)
        return (b.derivative(d) if d else b)(min(x, t[-1] - 1e-300 if x >= t[-1] else x))
    def ev(du, dv):
        rows = np.array([along(P[j], tu, uo, u, du) for j in range(vn)])
        return along(rows, tv, vo, w, dv)
    H, Hu, Hv = ev(0, 0), ev(1, 0), ev(0, 1)
    S = H[:3] / H[3]; Su = (Hu[:3] - Hu[3] * S) / H[3]; Sv = (Hv[:3] - Hv[3] * S) / H[3]
    ours = np.array(v[2:]).reshape(3, 3)
    for a, b in zip(ours, [S, Su, Sv]):
        worst = max(worst, float(np.max(np.abs(a - b)) / max(1.0, float(np.max(np.abs(b))))))
print(worst)
)PY";
    std::string spath = ::testing::TempDir() + "vumesh_eval.py";
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // Python reads it.
    std::ofstream(spath) << script;
    std::string res = run("/usr/bin/python3 " + spath + " " + path);
    // Must come before std::stod, which throws on an empty string.
    ASSERT_FALSE(res.empty()) << "scipy did not run";
    EXPECT_LT(std::stod(res), 1e-12) << res;
    std::remove(path.c_str());
    std::remove(spath.c_str());
}

// A rational quadratic quarter circle: on the circle, with the end
// derivatives of the closed form.
TEST_F(VuMesh, RationalQuarterCircle) {
    // The middle weight of a quarter circle is cos 45 degrees. The middle control point is (1, 1),
    // stored as (w, w, 0) because poles carry their weight.
    const double w = std::sqrt(0.5);
    DPoint3d poles[3] = {{1, 0, 0}, {w, w, 0}, {0, 1, 0}};
    double weights[3] = {1, w, 1}, knots[6] = {0, 0, 0, 1, 1, 1};
    KelBsplineCurve c{3, 3, 0, 0, poles, weights, knots};
    vumeshint::CurveEval ev;
    ev.assign(&c);
    DPoint3d p, d;
    // A step of 1/8 is exact in binary, so the loop really reaches t = 1 and takes nine samples.
    for (double t = 0; t <= 1; t += 0.125) {
        ev.evaluate(t, p, d);
        EXPECT_NEAR(std::hypot(p.x, p.y), 1, 1e-15) << t;
    }
    // At an end the derivative is (order - 1) times the weight ratio times the first leg: 2 *
    // 0.7071 * (0, 1) = (0, 1.4142). At t = 1 the same rule with the last leg gives (-1.4142, 0).
    ev.evaluate(0, p, d);
    EXPECT_NEAR(d.x, 0, 1e-14);
    EXPECT_NEAR(d.y, std::sqrt(2), 1e-14);
    ev.evaluate(1, p, d);
    EXPECT_NEAR(d.x, -std::sqrt(2), 1e-14);
    EXPECT_NEAR(d.y, 0, 1e-14);
    // stroked: every point on the circle, ends exact, in order
    MeshPoints *buf = meshpnts_grabPolygon();
    // The buffer comes from a pool and stroking adds to it, so it is emptied before its count is
    // relied on.
    meshpnts_clearPolygon(buf);
    ASSERT_EQ(vumesh_meshCurveToPolygon(buf, 1e-3, MESH_RULE_CHORD, nullptr, nullptr, 0, &c), 0);
    ASSERT_GT(buf->count, 6);
    for (int32_t i = 0; i < buf->count; ++i) EXPECT_NEAR(std::hypot(buf->points[i].x, buf->points[i].y), 1, 1e-15);
    // The angle runs from 0 to pi/2, where atan2 has no jump, so strictly growing angles prove
    // both the order and the absence of repeated points.
    for (int32_t i = 1; i < buf->count; ++i)
        EXPECT_GT(std::atan2(buf->points[i].y, buf->points[i].x), std::atan2(buf->points[i - 1].y, buf->points[i - 1].x));
    // Compared exactly: the ends have to be the end poles themselves, or neighbouring curves would
    // not meet.
    EXPECT_EQ(buf->points[0].x, 1);
    EXPECT_EQ(buf->points[buf->count - 1].y, 1);
    meshpnts_returnPolygon(buf);
}

// An order-2 curve has nothing to refine and yields its poles, while a bad record or tolerance
// must fail without touching the points already in the buffer.
TEST_F(VuMesh, CurvesStrokeOrFail) {
    DPoint3d poles[4] = {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 0}};
    double line[6] = {0, 0, 0.3, 0.6, 1, 1};
    KelBsplineCurve straight{2, 4, 0, 0, poles, nullptr, line};
    MeshPoints *buf = meshpnts_grabPolygon();
    meshpnts_clearPolygon(buf);
    // a non-rational polyline comes back as its poles
    ASSERT_EQ(vumesh_meshCurveToPolygon(buf, 1e-3, MESH_RULE_CHORD, nullptr, nullptr, 0, &straight), 0);
    ASSERT_EQ(buf->count, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buf->points[i].y, poles[i].y);
    double bad[6] = {0, 0, 0.6, 0.3, 1, 1};
    KelBsplineCurve unsorted{2, 4, 0, 0, poles, nullptr, bad};
    EXPECT_EQ(vumesh_meshCurveToPolygon(buf, 1e-3, 1, nullptr, nullptr, 0, &unsorted), VU_FAILED);
    EXPECT_EQ(vumesh_meshCurveToPolygon(buf, std::nan(""), 1, nullptr, nullptr, 0, &straight), VU_FAILED);
    // Still the four points of the first, successful call: neither failure appended or removed
    // any.
    EXPECT_EQ(buf->count, 4);
    meshpnts_returnPolygon(buf);
}

// Subdivision counts: the chord rule and its floors, the leg rule, others,
// and the cap.
TEST_F(VuMesh, SpanCounts) {
    // The middle pole of bent lies 1 above the midpoint of the chord, and its two legs add up to 2
    // sqrt 2; flat has no deviation at all.
    const DPoint3d flat[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const DPoint3d bent[3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};  // deviation 1
    struct Case {
        const DPoint3d *poles;
        int32_t rule;
        double tol;
        int32_t want;
    };
    // The chord row with tolerance 10/9 puts 9 under the root, hence 3 + 1 = 4. At 1e-3 the count
    // would pass 16 and is held there. In the leg rows 2.83 / 2.83 gives 1 and 2.83 / 1 is cut
    // down to 2.
    const Case cases[] = {
        {flat, MESH_RULE_CHORD, 1e-3, 2},      // at least order - 1
        {bent, MESH_RULE_CHORD, 10.0 / 9, 4},  // floor(sqrt(9) + 1)
        {bent, MESH_RULE_CHORD, 1e-3, 16},     // capped
        {bent, MESH_RULE_LEG, 2 * std::sqrt(2), 1},
        {bent, MESH_RULE_LEG, 1.0, 2},  // truncated from 2 sqrt 2
        {bent, 0, 1e-3, 2},                    // 2 (order - 2)
    };
    for (const Case &c : cases) {
        vumeshint::CountRule r;
        r.tolerance = c.tol;
        r.rule = c.rule;
        EXPECT_EQ(vumeshint::spanCount(r, 3, c.poles, nullptr, 3, 1), c.want) << c.rule << ' ' << c.tol;
    }
}

// Grid masks: uniform lines 0x40, knots 0x60, span subdivisions 0x80, and
// creases 0x400 only where the net bends and refinement is not switched off.
TEST_F(VuMesh, GridValueMasks) {
    vumeshint::KnotAxis axis;
    // Five knots for three poles of order 2, with a single interior knot at 0.5 where the net may
    // bend.
    const double k[] = {0, 0, 0.5, 1, 1};  // order 2, three poles
    axis.assign(k, 3, 2);
    std::vector<double> values;
    std::vector<int32_t> masks;
    for (bool straight : {false, true})
        for (bool noCrease : {false, true}) {
            // The callback ignores the index it is given, so straight alone decides whether the
            // net bends at the interior knot.
            vumeshint::gridValues(axis, {1, 1}, 3, noCrease, [&](int32_t) { return straight; }, values,
                                  masks);
            ASSERT_EQ(values, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
            EXPECT_EQ(masks[0], 0x60);
            EXPECT_EQ(masks[1], 0x80);
            // Here a knot and a uniform line coincide, giving 0x40 | 0x20 = 0x60. The crease bit
            // makes it 0x460 in just one of the four combinations: a bending net with creases
            // allowed.
            EXPECT_EQ(masks[2], (straight || noCrease) ? 0x60 : 0x460);
            EXPECT_EQ(masks[3], 0x80);
            EXPECT_EQ(masks[4], 0x60);
        }
    // A sideways offset of 1e-10 on legs of length 1 still counts as straight, while 1e-6 does
    // not. Points on one line also fail if the middle one lies beyond the last, since the
    // direction reverses there.
    EXPECT_TRUE(vumeshint::straightAcross({0, 0, 0}, {1, 1e-10, 0}, {2, 0, 0}));
    EXPECT_FALSE(vumeshint::straightAcross({0, 0, 0}, {1, 1e-6, 0}, {2, 0, 0}));
    EXPECT_FALSE(vumeshint::straightAcross({0, 0, 0}, {3, 0, 0}, {2, 0, 0}));  // folds back
}

// Which edge sides are sent as edges.
TEST_F(VuMesh, EdgeOutputRule) {
    struct Case {
        int32_t mask, flags;
        bool sent;
    };
    // The rows fix which bits win. 0x1000 is sent even with 0x2 and 0x800 set. 0x400 is stopped by
    // 0x2, 0x4, 0x8 or 0x800, and 0x1 by 0x2 or 0x4 but not by 0x800. 0x40 needs the rulings flag
    // and no 0x800.
    const Case cases[] = {
        {0x1000, 0, true},          {0x1000 | 0x2 | 0x800, 0, true},
        {0x4000, 0, true},          {0x400, 0, true},
        {0x1, 0, true},             {0x40, 0, false},
        {0x40, MESH_FLAG_RULINGS, true}, {0x40 | 0x800, MESH_FLAG_RULINGS, false},
        {0x400 | 0x2, 0, false},    {0x400 | 0x4, 0, false},
        {0x400 | 0x8, 0, false},    {0x400 | 0x800, 0, false},
        {0x1 | 0x800, 0, true},     {0x1 | 0x2, 0, false},
        {0x1 | 0x4, 0, false},      {0x80 | 0x100, MESH_FLAG_RULINGS, false},
        {0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vumeshint::edgeSideQualifies(c.mask, c.flags), c.sent) << std::hex << c.mask;
}

// A star with four square holes on the plane patch: the parameter-space
// triangles cover the region exactly, without overlaps, keeping every trim
// vertex and the boundary (Shapely).
TEST_F(VuMesh, TrimmedPatchMatchesShapely) {
    if (!havePython("shapely")) GTEST_SKIP() << "python3-shapely is not installed";
    // With outer set, the first loop is the outline and the rest are holes. Without it all loops
    // are holes and the whole unit square is the outline.
    for (int outer : {1, 0}) {
        Surface s = meshtest::bilinear();
        s.outer = outer;
        if (outer) s.loops.push_back(star(300, 0.5, 0.5));
        // Holes start at 0.3 or 0.55 in each direction and are 0.12 wide, which leaves gaps of
        // 0.13 between them. Their farthest corner is about 0.283 from the centre, inside the
        // star's smallest radius of 0.35.
        for (int k = 0; k < 4; ++k) s.loops.push_back(square(0.3 + 0.25 * (k % 2), 0.3 + 0.25 * (k / 2), 0.12));
        Recorder r;
        ASSERT_EQ(mesh(s, r, 1e-3, MESH_RULE_CHORD, MESH_FLAG_FACETS), 0);
        ASSERT_FALSE(r.facets.empty());
        EXPECT_FALSE(r.indexOutOfRange);
        // On this plane patch x equals the first parameter and the normal is +z, so a mix-up
        // between points, parameters and normals shows directly.
        for (size_t i = 0; i < r.points.size(); ++i) {
            EXPECT_NEAR(r.points[i].x, r.params[i].x, 1e-15);
            EXPECT_NEAR(r.normals[i].z, 1, 1e-15);
        }
        // The lookup compares doubles exactly: trim vertices have to reach the output with the
        // very values the caller gave, not merely close to them.
        std::set<std::pair<double, double>> verts;
        for (auto &p : r.params) verts.insert({p.x, p.y});
        for (auto &l : s.loops)
            for (auto &p : l) EXPECT_TRUE(verts.count({p.x, p.y})) << p.x << ' ' << p.y;
        std::string path = ::testing::TempDir() + "vumesh_trim.txt";
        std::ofstream out(path);
        out.precision(17);
        // The first line of the file holds the rings separated by bars, outline first. When the
        // patch has no outer loop, the unit square is written in its place.
        out << (outer ? "" : "0 0 1 0 1 1 0 1");
        for (size_t L = 0; L < s.loops.size(); ++L) {
            // A bar goes before every ring but the first. Without an outer loop the square already
            // is the first ring, so even loop 0 needs one.
            if (L > 0 || !outer) out << '|';
            for (auto &p : s.loops[L]) out << p.x << ' ' << p.y << ' ';
        }
        out << '\n';
        for (size_t i = 0; i < r.facets.size(); i += 3) {
            for (int j = 0; j < 3; ++j) out << r.params[size_t(r.facets[i + j])].x << ' ' << r.params[size_t(r.facets[i + j])].y << ' ';
            out << '\n';
        }
        out.close();
        // Prints five numbers: the region's area, the area where triangles and region differ, the
        // overlap (sum of triangle areas minus the area of their union), the Hausdorff distance
        // between the boundaries, and the smallest triangle area.
        const std::string cmd =
            "/usr/bin/python3 -c \"import sys\nfrom shapely.geometry import Polygon\nfrom shapely.ops import unary_union\n"
            "def P(s):\n v=list(map(float,s.split()))\n return list(zip(v[0::2],v[1::2]))\n"
            "ls=open(sys.argv[1]).read().split(chr(10))\nr=[P(x) for x in ls[0].split('|')]\nreg=Polygon(r[0],r[1:])\n"
            "ts=[Polygon(P(x)) for x in ls[1:] if x.strip()]\nu=unary_union(ts)\n"
            "print(reg.area, u.symmetric_difference(reg).area, sum(t.area for t in ts)-u.area, "
            "reg.boundary.hausdorff_distance(u.boundary), min(t.area for t in ts))\" " + path;
        std::istringstream is(run(cmd));
        // The starting values all violate the checks below, so a script that prints nothing fails
        // the test instead of passing unnoticed.
        double area = 0, diff = 1, over = 1, haus = 1, smallest = -1;
        is >> area >> diff >> over >> haus >> smallest;
        EXPECT_GT(area, 0.1);
        EXPECT_LE(diff, 1e-9 * area) << outer;
        EXPECT_LE(std::fabs(over), 1e-9 * area) << outer;
        EXPECT_LE(haus, 1e-9) << outer;
        // An area of zero would mean a collapsed triangle, which the sums above could not reveal.
        EXPECT_GT(smallest, 0) << outer;
        std::remove(path.c_str());
    }
}

// Rulings on a plane patch: the edges sent are the boundary and the uniform
// lines, nothing else (no silhouettes), each with its triangles beside it.
TEST_F(VuMesh, PlanePatchRulings) {
    Surface s = meshtest::bilinear();
    Recorder r;
    ASSERT_EQ(mesh(s, r, 1e-3, MESH_RULE_CHORD, MESH_FLAG_EDGES | MESH_FLAG_FACETS | MESH_FLAG_RULINGS), 0);
    // uniform lines of an order-2 patch: 0, 1/3, 2/3, 1; the span split at 1/2 is no ruling
    auto onLine = [](double x) {
        // The thirds are computed values, so they are matched within 1e-12. A line at 1/2 matches
        // none of them and would be reported.
        for (double t : {0.0, 1.0 / 3, 2.0 / 3, 1.0})
            if (std::fabs(x - t) < 1e-12) return true;
        return false;
    };
    int interior = 0;
    for (auto &e : r.edges) {
        const DPoint2d &a = r.params[size_t(e.a)], &b = r.params[size_t(e.b)];
        // Exact comparison is intended: both ends of an edge on a grid line share the same stored
        // coordinate.
        const bool constU = a.x == b.x, constV = a.y == b.y;
        ASSERT_TRUE(constU || constV);
        EXPECT_TRUE(constU ? onLine(a.x) : onLine(a.y)) << a.x << ' ' << a.y << ' ' << b.x << ' ' << b.y;
        const double line = constU ? a.x : a.y;
        // Lines inside the patch must have a facet on both sides; an edge on the border must have
        // exactly one side without a facet, marked by a negative index.
        if (line > 0 && line < 1) {
            ++interior;
            EXPECT_GE(e.left, 0);
            EXPECT_GE(e.right, 0);
        } else {
            EXPECT_TRUE((e.left < 0) != (e.right < 0));
        }
    }
    // The lines at 1/3 and 2/3 in both directions make four, and crossing one another splits each
    // into at least two edges.
    EXPECT_GE(interior, 4 * 2);  // two lines each way, each cut at least twice
    Recorder plain;
    ASSERT_EQ(mesh(s, plain, 1e-3, MESH_RULE_CHORD, MESH_FLAG_EDGES), 0);
    for (auto &e : plain.edges) EXPECT_TRUE(e.left < 0 || e.right < 0);  // only the boundary
}

// A cone: null faces along the apex, no facet with two coincident vertices,
// finite unit normals, and the lateral area pi r s within the chord bound.
TEST_F(VuMesh, ConeApex) {
    const double rad = 2, h = 3;
    Surface s = meshtest::cone(rad, h);
    Recorder r;
    ASSERT_EQ(mesh(s, r, 1e-3, MESH_RULE_CHORD, MESH_FLAG_FACETS | MESH_FLAG_EDGES), 0);
    ASSERT_FALSE(r.facets.empty());
    // Checks all three sides of each triangle, (j + 1) % 3 closing the ring. Distances are taken
    // in space, since vertices along the apex have different parameters but the same point.
    for (size_t i = 0; i < r.facets.size(); i += 3)
        for (int j = 0; j < 3; ++j) {
            const DPoint3d &p = r.points[size_t(r.facets[i + j])], &q = r.points[size_t(r.facets[i + (j + 1) % 3])];
            EXPECT_GT(std::hypot(p.x - q.x, p.y - q.y, p.z - q.z), 1e-9);
        }
    // This also catches a normal that could not be formed at the apex, because a NaN fails the
    // comparison.
    for (auto &n : r.normals) EXPECT_NEAR(std::hypot(n.x, n.y, n.z), 1, 1e-12);
    // no edge along the collapsed side
    for (auto &e : r.edges) EXPECT_FALSE(r.params[size_t(e.a)].y == 1 && r.params[size_t(e.b)].y == 1);
    // The slant height is hypot(2, 3) = 3.606, so the area is about 22.65. Flat facets inscribed
    // in the cone must stay below that, but within one percent.
    const double exact = M_PI * rad * std::hypot(rad, h);
    EXPECT_NEAR(r.area(), exact, 1e-2 * exact);
    EXPECT_LT(r.area(), exact);
}

// A closed cylinder: the seam vertices at u = 0 and u = 1 meet, normals
// point outwards, and the area approaches 2 pi r h.
TEST_F(VuMesh, ClosedCylinder) {
    const double rad = 1.5, h = 2;
    Surface s = meshtest::cylinder(rad, h);
    for (double tol : {1e-2, 1e-4}) {
        Recorder r;
        ASSERT_EQ(mesh(s, r, tol, MESH_RULE_CHORD, MESH_FLAG_FACETS), 0);
        // Points on the two sides of the seam, keyed by their exact v. Both sides must be cut at
        // identical v values, otherwise the lookup fails and the surface would have a crack there.
        std::map<double, DPoint3d> atStart, atEnd;
        for (size_t i = 0; i < r.params.size(); ++i) {
            const DPoint3d &p = r.points[i], &n = r.normals[i];
            EXPECT_NEAR(std::hypot(p.x, p.y), rad, 1e-12);
            // The product of the normal with the outward radial direction has to be 1, which rules
            // out normals that point inwards or lean along the axis.
            EXPECT_NEAR(n.x * p.x / rad + n.y * p.y / rad, 1, 1e-12);
            if (r.params[i].x == 0) atStart[r.params[i].y] = p;
            if (r.params[i].x == 1) atEnd[r.params[i].y] = p;
        }
        ASSERT_EQ(atStart.size(), atEnd.size());
        ASSERT_GE(atStart.size(), 2u);
        for (auto &[v, p] : atStart) {
            ASSERT_TRUE(atEnd.count(v));
            const DPoint3d &q = atEnd[v];
            EXPECT_LT(std::hypot(p.x - q.x, p.y - q.y, p.z - q.z), 1e-14);
        }
        const double exact = 2 * M_PI * rad * h;
        // inscribed: below the exact area; 16 subdivisions per quarter at most
        EXPECT_LT(r.area(), exact);
        // With 16 cuts in each quarter the relative shortfall is about pi^2 / (6 * 64^2) = 0.0004,
        // so 1e-3 leaves some room.
        EXPECT_NEAR(r.area(), exact, 1e-3 * exact);
    }
}

// Every call gives back the cached set and the point buffer.
TEST_F(VuMesh, CachesComeBack) {
    Surface s = meshtest::cylinder(1, 1);
    s.loops.push_back(square(0.2, 0.2, 0.3));
    // Grabbing and returning at once reveals which set and which buffer are cached, so that the
    // pointers can be compared after the calls.
    VuSet *cached = vumesh_grabGraphP();
    vumesh_dropGraphP(cached);
    MeshPoints *buf = meshpnts_grabPolygon();
    meshpnts_returnPolygon(buf);
    Recorder r, again;
    ASSERT_EQ(mesh(s, r, 1e-3, MESH_RULE_CHORD, MESH_FLAG_FACETS | MESH_FLAG_EDGES), 0);
    ASSERT_EQ(mesh(s, again, 1e-3, MESH_RULE_CHORD, MESH_FLAG_FACETS | MESH_FLAG_EDGES), 0);
    // The second run works on the recycled graph. Equal facet indices show that nothing of the
    // first run was left in it.
    EXPECT_EQ(again.facets, r.facets);
    VuSet *after = vumesh_grabGraphP();
    EXPECT_EQ(after, cached);
    EXPECT_EQ(vuint::checkGraph(after, false, true), nullptr);
    vumesh_dropGraphP(after);
    // The comparison itself takes the buffer out of the pool again, so it has to be returned once
    // more.
    EXPECT_EQ(meshpnts_grabPolygon(), buf);  // the pooled buffer came back
    meshpnts_returnPolygon(buf);
}

// Ruled surfaces from point-buffer sections: two closed circles (a
// cylinder, joined at a seam) and three open polylines (a strip).
TEST_F(VuMesh, RuledSurfaces) {
    // Each section has m + 1 = 25 points, so index / 25 is the section and index % 25 the position
    // within it; the checks below depend on this layout.
    const int m = 24;
    const double rad = 2, h = 5;
    for (bool closed : {true, false}) {
        MeshPoints *buf = meshpnts_grabPolygon();
        meshpnts_clearPolygon(buf);
        std::vector<MeshSection> sec;
        const int rows = closed ? 2 : 3;
        for (int j = 0; j < rows; ++j) {
            const int32_t i0 = buf->count;
            for (int i = 0; i <= m; ++i) {
                const double a = (closed ? 2 * M_PI : 2.0) * i / m;
                DPoint3d p = closed ? DPoint3d{rad * std::cos(a), rad * std::sin(a), h * j}
                                    : DPoint3d{a, 0.1 * j * a, double(j)};
                // The sine of a rounded 2 pi is not exactly zero, so the closing point is copied
                // from the first one to make the two identical.
                if (closed && i == m) p = buf->points[i0];
                DPoint2d par{a, 0};
                ASSERT_EQ(meshpnts_addPointAndParameterToPolygon(buf, &p, &par), 0);
            }
            // First and last index are both inclusive, followed by the closed flag: the second
            // circle is {25, 49, 1}.
            sec.push_back({i0, buf->count - 1, closed ? 1 : 0});
        }
        Recorder r;
        MeshOptions o = r.options(1e-3, MESH_RULE_CHORD, MESH_FLAG_FACETS | MESH_FLAG_EDGES);
        // the consumer reads the caller's buffer
        r.points.assign(buf->points, buf->points + buf->count);
        ASSERT_EQ(vumesh_meshRuledSurface(&o, buf, sec.data(), int32_t(sec.size())), 0) << closed;
        EXPECT_FALSE(r.indexOutOfRange);
        EXPECT_EQ(r.readyCalls, 1);
        // Two triangles for each of the 24 cells in a strip: 144 indices for the cylinder's single
        // strip and 288 for the two open ones.
        ASSERT_EQ(r.facets.size(), size_t(3 * 2 * m * (rows - 1))) << closed;
        // Each of the 24 flat sides is a chord 2 r sin(pi / 24) wide and h tall, about 62.65 in
        // total against 62.83 for the round cylinder.
        const double expect = m * 2 * rad * std::sin(M_PI / m) * h;  // the prism's sides
        for (size_t i = 0; i < r.facets.size(); i += 3) {
            std::set<int32_t> rowsUsed;
            for (int k = 0; k < 3; ++k) rowsUsed.insert(r.facets[i + k] / (m + 1));
            EXPECT_EQ(rowsUsed.size(), 2u);  // every facet spans one strip
        }
        if (closed) {
            // the closure point m is the same vertex as 0: it never appears
            for (int32_t k : r.facets) EXPECT_NE(k % (m + 1), m);
            EXPECT_NEAR(r.area(), expect, 1e-9 * expect);
        } else {
            EXPECT_GT(r.area(), 0);
        }
        // edges: the sections and, for the strip, its ends; never the seam
        for (auto &e : r.edges) {
            // Edges within one section are expected and passed over. One that joins two sections
            // must belong to the open strip and run between first points or between last points.
            const int ra = e.a / (m + 1), rb = e.b / (m + 1);
            if (ra == rb) continue;
            EXPECT_FALSE(closed) << "seam or ruling sent";
            EXPECT_TRUE((e.a % (m + 1) == 0 && e.b % (m + 1) == 0) ||
                        (e.a % (m + 1) == m && e.b % (m + 1) == m));
        }
        // At least one edge per section segment, 48 for the circles and 72 for the strip.
        EXPECT_GE(r.edges.size(), size_t(rows * m));
        meshpnts_returnPolygon(buf);
    }
}

TEST_F(VuMesh, RuledSurfaceRefusals) {
    MeshPoints *buf = meshpnts_grabPolygon();
    meshpnts_clearPolygon(buf);
    // Two sections of three points, with parameters 0, 1, 2 repeated, so that valid ranges exist
    // and each case below fails by its ranges alone.
    for (int i = 0; i < 6; ++i) {
        DPoint3d p{double(i), 0, 0};
        DPoint2d par{double(i % 3), 0};
        meshpnts_addPointAndParameterToPolygon(buf, &p, &par);
    }
    struct Case {
        std::vector<MeshSection> s;
    };
    // Fewer than two sections cannot be ruled, so the empty list and the single section fail as
    // well. With six points the last valid index is 5.
    const Case cases[] = {
        {{}},
        {{{0, 2, 0}}},
        {{{0, 2, 0}, {3, 6, 0}}},   // beyond the count
        {{{0, 2, 0}, {-1, 2, 0}}},  // negative
        {{{0, 2, 0}, {4, 3, 0}}},   // reversed
        {{{0, 2, 0}, {3, 3, 0}}},   // a single point
    };
    for (const Case &c : cases) {
        Recorder r;
        MeshOptions o = r.options(1e-3, 1, MESH_FLAG_FACETS);
        EXPECT_EQ(vumesh_meshRuledSurface(&o, buf, c.s.data(), int32_t(c.s.size())), VU_FAILED);
        EXPECT_EQ(r.calls, 0);
    }
    // Point 4 is the middle of the second section, so the NaN sits inside a range that is
    // otherwise valid.
    buf->parameters[4].x = std::nan("");
    const MeshSection two[2] = {{0, 2, 0}, {3, 5, 0}};
    Recorder r;
    MeshOptions o = r.options(1e-3, 1, MESH_FLAG_FACETS);
    EXPECT_EQ(vumesh_meshRuledSurface(&o, buf, two, 2), VU_FAILED);
    // Restores the original value, 4 % 3 = 1. That the same call now succeeds shows the NaN was
    // the sole reason for the refusal.
    buf->parameters[4].x = 1;
    EXPECT_EQ(vumesh_meshRuledSurface(&o, buf, two, 2), 0);
    // Two segments times two triangles times three corners. The recorder also served the refused
    // call, so an exact 12 shows that call sent no facets.
    EXPECT_EQ(r.facets.size(), 12u);
    meshpnts_returnPolygon(buf);
}

}  // namespace
