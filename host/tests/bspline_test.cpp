// B-spline services against SciPy's B-splines (Debian's python3-scipy) and
// against their own invariants (knot insertion, splitting and reversing keep
// the shape; revolutions keep radii).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qhtest.h"
#include "quillhost/bspline.h"

namespace {

// A curve record over vectors the test owns.
struct OwnedCurve {
    // The record c points into these vectors. Moving an OwnedCurve keeps their buffers and so the
    // pointers, but a copy's record would still point into the source, and resizing a vector would
    // leave c stale.
    std::vector<DPoint3d> poles;
    std::vector<double> weights, knots;
    KelBsplineCurve c{};
    // Takes plain poles and multiplies them by the weights, the form the record expects. Weights,
    // if given, must be one to a pole; missing knots are filled in as uniform ones.
    OwnedCurve(int32_t order, std::vector<DPoint3d> p, std::vector<double> w = {},
               std::vector<double> k = {})
        : poles(std::move(p)), weights(std::move(w)), knots(std::move(k)) {
        int32_t n = static_cast<int32_t>(poles.size());
        if (knots.empty()) {
            // A curve has as many knots as poles plus order, so five poles of order 4 get nine.
            knots.resize(n + order);
            kelBspline_uniformKnots(knots.data(), n, order);
        }
        if (!weights.empty())
            for (int32_t i = 0; i < n; ++i)
                poles[i] = {poles[i].x * weights[i], poles[i].y * weights[i], poles[i].z * weights[i]};
        // Filled last, once the vectors have their final size and contents. A null weights pointer
        // is how the record says the curve is not rational.
        c = {order, n, 0, 0, poles.data(), weights.empty() ? nullptr : weights.data(), knots.data()};
    }
};

double dist(const DPoint3d &a, const DPoint3d &b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Fails the running test on an error status but still returns a point, so it can be used inside
// expressions. The derivative is optional.
DPoint3d at(const KelBsplineCurve &c, double u, DPoint3d *d = nullptr) {
    DPoint3d p{};
    EXPECT_EQ(kelBspline_evaluateCurvePoint(&p, d, &c, u), 0);
    return p;
}

// Every test must give back each host block it was handed.
class Bspline : public qhtest::HostTest {};

// The import itself is tried, so a Python without SciPy counts as absent too.
bool haveScipy() { return std::system("/usr/bin/python3 -c 'import scipy.interpolate' 2>/dev/null") == 0; }

// Runs a SciPy script over an input file and returns the numbers it prints.
std::vector<double> scipy(const std::string &script, const std::string &input) {
    // mkdtemp writes the generated name into this array, so it cannot be a string literal.
    char dir[] = "/tmp/qhbsXXXXXX";
    std::string d = mkdtemp(dir);
    std::string in = d + "/in.txt", py = d + "/s.py", out = d + "/out.txt";
    FILE *f = std::fopen(in.c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    f = std::fopen(py.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
    std::vector<double> v;
    if (std::system(("/usr/bin/python3 '" + py + "' '" + in + "' > '" + out + "'").c_str()) == 0) {
        f = std::fopen(out.c_str(), "r");
        double x;
        while (std::fscanf(f, "%lf", &x) == 1) v.push_back(x);
        std::fclose(f);
    }
    // Runs whether or not the script succeeded, so no temporary directory stays behind.
    std::system(("rm -rf '" + d + "'").c_str());
    return v;
}

// Each curve: a line "k n rational", the knots, then n homogeneous poles
// (x, y, z, w), then "m" parameters. SciPy prints the point and derivative.
const char *kCurveScript = R"(
import sys
import numpy as np
from scipy.interpolate import BSpline
tok = open(sys.argv[1]).read().split()
pos = 0
def take(n):
    global pos
    v = [float(x) for x in tok[pos:pos + n]]
    pos += n
    return v
while pos < len(tok):
    k, n, rat = [int(x) for x in take(3)]
    t = np.array(take(n + k))
    c = np.array(take(4 * n)).reshape(n, 4)
    m = int(take(1)[0])
    b = BSpline(t, c, k - 1)
    db = b.derivative()
    for u in take(m):
        h, dh = b(u), db(u)
        p = h[:3] / h[3]
        d = (dh[:3] - dh[3] * p) / h[3]
        print(*p, *d)
)";

TEST_F(Bspline, CurvePointsAndDerivativesMatchScipy) {
    if (!haveScipy()) GTEST_SKIP() << "python3-scipy is not installed";
    // The fixed seed gives the same curves on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    // Weights stay well above zero: validation refuses a negative one, and a tiny one would spoil
    // the division by the weight.
    std::uniform_real_distribution<double> coord(-5, 5), weight(0.3, 3);
    std::vector<OwnedCurve> curves;
    std::vector<std::vector<double>> params;
    std::ostringstream in;
    // Seventeen significant digits carry a double through text without loss, so SciPy works on the
    // same numbers.
    in.precision(17);
    for (int32_t order : {2, 3, 4, 5, 7}) {
        for (bool rational : {false, true}) {
            // Three poles more than the order leave three inner knots to place.
            int32_t n = order + 3;
            std::vector<DPoint3d> p(n);
            std::vector<double> w;
            for (auto &q : p) q = {coord(rng), coord(rng), coord(rng)};
            if (rational)
                for (int32_t i = 0; i < n; ++i) w.push_back(weight(rng));
            // Non-uniform knots with a double inner knot.
            std::vector<double> k(n + order, 0.0);
            // For order 4 and seven poles this places 0.1, 0.367 and 0.633 at indices 4 to 6; the
            // next line then turns them into 0.1, 0.1 and 0.633.
            for (int32_t i = order; i < n; ++i) k[i] = 0.1 + 0.8 * (i - order) / (n - order);
            // Skipped for order 2, where a double inner knot would tear the polyline apart instead
            // of only bending it.
            if (order > 2) k[order + 1] = k[order];
            for (int32_t i = n; i < n + order; ++i) k[i] = 1.0;
            curves.emplace_back(order, p, w, k);
            // The list has both ends of the domain and 0.1, which is an inner knot. There the
            // derivative can jump for low orders, so both sides must pick the same span.
            std::vector<double> us = {0.0, 0.05, 0.1, 0.33, 0.5, 0.77, 0.999, 1.0};
            params.push_back(us);
            // This reference is good until the next emplace_back, which may move the vector's
            // elements.
            const KelBsplineCurve &c = curves.back().c;
            ASSERT_EQ(kelBspline_validateCurve(&c), 0);
            in << order << " " << n << " " << rational << "\n";
            for (int32_t i = 0; i < n + order; ++i) in << c.knots[i] << " ";
            for (int32_t i = 0; i < n; ++i)
                in << c.poles[i].x << " " << c.poles[i].y << " " << c.poles[i].z << " "
                   << (c.weights ? c.weights[i] : 1.0) << " ";
            in << us.size();
            for (double u : us) in << " " << u;
            in << "\n";
        }
    }
    // A single run of the script handles the whole batch, so the interpreter starts once.
    std::vector<double> want = scipy(kCurveScript, in.str());
    size_t expected = 0;
    for (auto &u : params) expected += 6 * u.size();
    // Ten curves at eight parameters with six values make 480 numbers. Stopping here on a failed
    // run keeps the loop below inside the vector.
    ASSERT_EQ(want.size(), expected);
    size_t k = 0;
    for (size_t i = 0; i < curves.size(); ++i)
        for (double u : params[i]) {
            // The results are read in the order the input was written, with k running on across
            // curves. The tolerance is absolute near zero and relative for large values.
            DPoint3d d, p = at(curves[i].c, u, &d);
            double got[6] = {p.x, p.y, p.z, d.x, d.y, d.z};
            for (int j = 0; j < 6; ++j, ++k)
                EXPECT_NEAR(got[j], want[k], 1e-9 * (1 + std::fabs(want[k])))
                    << "curve " << i << " u " << u << " value " << j;
        }
}

// A surface: "p q nu nv", u knots, v knots, homogeneous poles row by row,
// then m (u, v) pairs; SciPy prints the point and both partials.
const char *kSurfaceScript = R"(
import sys
import numpy as np
from scipy.interpolate import BSpline
tok = open(sys.argv[1]).read().split()
pos = 0
def take(n):
    global pos
    v = [float(x) for x in tok[pos:pos + n]]
    pos += n
    return v
while pos < len(tok):
    ku, kv, nu, nv = [int(x) for x in take(4)]
    tu, tv = np.array(take(nu + ku)), np.array(take(nv + kv))
    c = np.array(take(4 * nu * nv)).reshape(nv, nu, 4)
    m = int(take(1)[0])
    for _ in range(m):
        u, v = take(2)
        rows = np.array([BSpline(tu, c[j], ku - 1)(u) for j in range(nv)])
        drows = np.array([BSpline(tu, c[j], ku - 1).derivative()(u) for j in range(nv)])
        bv = BSpline(tv, rows, kv - 1)
        h, hv, hu = bv(v), bv.derivative()(v), BSpline(tv, drows, kv - 1)(v)
        p = h[:3] / h[3]
        print(*p, *((hu[:3] - hu[3] * p) / h[3]), *((hv[:3] - hv[3] * p) / h[3]))
)";

TEST_F(Bspline, RevolutionIsRoundAndMatchesScipy) {
    // Profile: a cubic in the x-z plane, revolved 270 degrees about z.
    OwnedCurve profile(4, {{1, 0, 0}, {2, 0, 1}, {1.5, 0, 2}, {0.5, 0, 3}, {1, 0, 4}});
    DPoint3d axisPoint = {0, 0, 0}, axis = {0, 0, 1};
    KelBsplineSurface s{};
    // The sweep starts at angle 0, so the edge at u = 0 is the profile itself.
    ASSERT_EQ(kelBspline_surfaceOfRevolution(&s, &profile.c, &axisPoint, &axis, 0, 1.5 * M_PI), 0);
    ASSERT_EQ(kelBspline_validateSurface(&s), 0);
    // Each quarter arc needs three poles and shares one with its neighbour, so three arcs take 2 *
    // 3 + 1 = 7.
    EXPECT_EQ(s.uNumPoles, 7);  // three quarter arcs
    EXPECT_EQ(s.uClosed, 0);
    std::vector<std::pair<double, double>> uv = {{0, 0}, {0.2, 0.3}, {0.5, 0.5}, {0.9, 0.75}, {1, 1}};
    for (auto [u, v] : uv) {
        DPoint3d p, pu, pv;
        ASSERT_EQ(kelBspline_evaluateSurfacePoint(&p, &pu, &pv, &s, u, v), 0);
        DPoint3d q = at(profile.c, v);
        // The profile lies in the x-z plane and the axis is z, so its x is the radius and its z
        // the height at any u.
        EXPECT_NEAR(std::hypot(p.x, p.y), q.x, 1e-12) << u << "," << v;
        EXPECT_NEAR(p.z, q.z, 1e-12);
    }
    // The end of the sweep lies at 270 degrees.
    DPoint3d end;
    ASSERT_EQ(kelBspline_evaluateSurfacePoint(&end, nullptr, nullptr, &s, 1, 0), 0);
    // At v = 0 the profile is at (1, 0, 0), which 270 degrees turn to (0, -1, 0).
    EXPECT_NEAR(end.x, 0, 1e-12);
    EXPECT_NEAR(end.y, -1, 1e-12);

    // The geometric checks above need no SciPy, so its absence drops just this part instead of
    // skipping the test.
    if (haveScipy()) {
        std::ostringstream in;
        in.precision(17);
        int32_t n = s.uNumPoles * s.vNumPoles;
        in << s.uOrder << " " << s.vOrder << " " << s.uNumPoles << " " << s.vNumPoles << "\n";
        for (int32_t i = 0; i < s.uNumPoles + s.uOrder; ++i) in << s.uKnots[i] << " ";
        for (int32_t i = 0; i < s.vNumPoles + s.vOrder; ++i) in << s.vKnots[i] << " ";
        // Poles are written as they are stored, with u running fastest, which matches the script's
        // reshape to nv rows of nu. The weights are read without a null check because a revolved
        // surface is rational.
        for (int32_t i = 0; i < n; ++i)
            in << s.poles[i].x << " " << s.poles[i].y << " " << s.poles[i].z << " " << s.weights[i] << " ";
        in << uv.size();
        for (auto [u, v] : uv) in << " " << u << " " << v;
        std::vector<double> want = scipy(kSurfaceScript, in.str());
        ASSERT_EQ(want.size(), 9 * uv.size());
        for (size_t i = 0; i < uv.size(); ++i) {
            DPoint3d p, pu, pv;
            ASSERT_EQ(kelBspline_evaluateSurfacePoint(&p, &pu, &pv, &s, uv[i].first, uv[i].second), 0);
            double got[9] = {p.x, p.y, p.z, pu.x, pu.y, pu.z, pv.x, pv.y, pv.z};
            for (int j = 0; j < 9; ++j)
                EXPECT_NEAR(got[j], want[9 * i + j], 1e-9 * (1 + std::fabs(want[9 * i + j]))) << i << "," << j;
        }
    }
    // The record is filled again below, so the arrays it holds have to go first.
    kelBspline_freeSurface(&s);

    // A full turn is closed in u; a profile touching the axis gives a
    // degenerate side.
    OwnedCurve apex(2, {{0, 0, 2}, {1, 0, 0}});
    ASSERT_EQ(kelBspline_surfaceOfRevolution(&s, &apex.c, &axisPoint, &axis, 0, 2 * M_PI), 0);
    EXPECT_EQ(s.uClosed, 1);
    EXPECT_EQ(kelBspline_isDegenerateEdge(&s, KEL_BSPLINE_SIDE_V0, 1e-9), 1);
    EXPECT_EQ(kelBspline_isDegenerateEdge(&s, KEL_BSPLINE_SIDE_V1, 1e-9), 0);
    EXPECT_EQ(kelBspline_isDegenerateEdge(&s, KEL_BSPLINE_SIDE_U0, 1e-9), 0);
    EXPECT_EQ(kelBspline_isDegenerateEdge(&s, 3, 1e-9), 0);
    kelBspline_freeSurface(&s);
    DPoint3d zero = {0, 0, 0};
    // A zero vector gives no direction to turn about.
    EXPECT_EQ(kelBspline_surfaceOfRevolution(&s, &apex.c, &axisPoint, &zero, 0, M_PI), KEL_BSPLINE_BADARG);
}

// Every edit keeps the shape: knot insertion, Bezier spans, reversal,
// cutting and opening.
TEST_F(Bspline, EditsKeepTheShape) {
    // Six poles of order 4 on uniform knots make 6 - 4 + 1 = 3 spans, with inner knots at 1/3 and
    // 2/3. The uneven weights make an edit that ignores them show up.
    OwnedCurve oc(4, {{0, 0, 0}, {1, 2, 0}, {3, 3, 1}, {4, 0, 2}, {6, -1, 0}, {7, 1, 1}},
                  {1, 2, 0.5, 1, 3, 1});
    const KelBsplineCurve &c = oc.c;
    KelBsplineCurve k{};
    // Edits work in place, so a copy is changed and the original stays as the reference.
    ASSERT_EQ(kelBspline_copyCurve(&k, &c), 0);
    ASSERT_EQ(kelBspline_insertKnot(&k, 0.3, 2), 0);
    EXPECT_EQ(k.numPoles, 8);
    // The knot 0.3 is there twice already and may occur three times, so one of the five is
    // inserted and the poles go from 8 to 9.
    ASSERT_EQ(kelBspline_insertKnot(&k, 0.3, 5), 0);  // capped at order - 1
    EXPECT_EQ(k.numPoles, 9);
    // The end of the domain is not an inner knot and cannot be inserted.
    EXPECT_EQ(kelBspline_insertKnot(&k, 1.0, 1), KEL_BSPLINE_BADARG);
    // The step is a power of two, so the sums are exact and the loop does reach u = 1.
    for (double u = 0; u <= 1.0; u += 0.0625) EXPECT_LT(dist(at(c, u), at(k, u)), 1e-12) << u;

    // Bezier spans: each span's polynomial is the curve over its interval.
    int32_t spans = kelBspline_spanCount(&c);
    ASSERT_EQ(spans, 3);
    for (int32_t s = 0; s < spans; ++s) {
        DPoint3d bp[4];
        double bw[4], u0, u1;
        // Gives four poles and weights for span s together with the interval it covers on the
        // curve.
        ASSERT_EQ(kelBspline_bezierSpan(bp, bw, &u0, &u1, &c, s), 0);
        // Four zeros and four ones make a cubic B-spline identical to a Bezier curve, so the span
        // can be checked with the ordinary evaluator.
        double bk[8] = {0, 0, 0, 0, 1, 1, 1, 1};
        KelBsplineCurve bez = {4, 4, 0, 0, bp, bw, bk};
        for (double t = 0; t <= 1.0; t += 0.125)
            EXPECT_LT(dist(at(bez, t), at(c, u0 + (u1 - u0) * t)), 1e-12) << s << " " << t;
    }

    KelBsplineCurve r{};
    ASSERT_EQ(kelBspline_copyCurve(&r, &c), 0);
    ASSERT_EQ(kelBspline_reverseCurve(&r), 0);
    // Reversal keeps the domain at 0 to 1, so the point at u moves to 1 - u.
    for (double u = 0; u <= 1.0; u += 0.125) EXPECT_LT(dist(at(c, u), at(r, 1 - u)), 1e-12);

    KelBsplineCurve piece{};
    ASSERT_EQ(kelBspline_cutCurve(&piece, &c, 0.2, 0.7), 0);
    // The cut piece is given a domain of its own from 0 to 1 instead of keeping 0.2 to 0.7.
    EXPECT_EQ(piece.knots[0], 0.0);
    EXPECT_EQ(piece.knots[piece.numPoles + piece.order - 1], 1.0);
    // Its parameter runs linearly over the cut interval.
    for (double t = 0; t <= 1.0; t += 0.125) EXPECT_LT(dist(at(piece, t), at(c, 0.2 + 0.5 * t)), 1e-12) << t;
    KelBsplineCurve back{};
    // Limits in falling order give the piece reversed: t = 0 is at 0.7 and t = 1 at 0.2.
    ASSERT_EQ(kelBspline_cutCurve(&back, &c, 0.7, 0.2), 0);
    for (double t = 0; t <= 1.0; t += 0.125) EXPECT_LT(dist(at(back, t), at(c, 0.7 - 0.5 * t)), 1e-12) << t;

    // Opening needs a closed curve.
    EXPECT_EQ(kelBspline_openCurve(&piece, &c, 0.5), KEL_BSPLINE_BADARG);
    OwnedCurve loop(3, {{1, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {1, 0, 0}}, {1, 2, 1, 1, 0.5, 1});
    // The first and last poles coincide, but the constructor leaves this flag at zero, so it is
    // set by hand; opening would be refused without it.
    loop.c.closed = 1;
    KelBsplineCurve opened{};
    ASSERT_EQ(kelBspline_openCurve(&opened, &loop.c, 0.4), 0);
    EXPECT_EQ(opened.closed, 1);
    EXPECT_LT(dist(at(opened, 0), at(loop.c, 0.4)), 1e-12);
    EXPECT_LT(dist(at(opened, 1), at(loop.c, 0.4)), 1e-12);
    for (double t = 0; t <= 1.0; t += 0.05) {
        double u = 0.4 + t;
        // The opened curve runs over the old seam: t = 0.7 gives 1.1, which is parameter 0.1 of
        // the loop.
        if (u > 1) u -= 1;
        EXPECT_LT(dist(at(opened, t), at(loop.c, u)), 1e-12) << t;
    }
    for (KelBsplineCurve *x : {&k, &r, &piece, &back, &opened}) kelBspline_freeCurve(x);
}

TEST_F(Bspline, PolylinesDistancesAndFrames) {
    // A helix-like cubic and a straight polyline.
    OwnedCurve cubic(4, {{1, 0, 0}, {1, 1, 0.3}, {-1, 1, 0.6}, {-1, -1, 0.9}, {1, -1, 1.2}});
    DPoint3d *pts = nullptr;
    int32_t n = 0;
    ASSERT_EQ(kelBspline_evaluateCurve(&cubic.c, 100.0, &pts, &n), 0);
    // Five poles of order 4 make two spans. At 100 steps in each, plus the starting point, that is
    // 201 points, and index 150 lies at 0.75.
    ASSERT_EQ(n, 2 * 100 + 1);
    EXPECT_LT(dist(pts[0], at(cubic.c, 0)), 1e-15);
    EXPECT_LT(dist(pts[150], at(cubic.c, 0.75)), 1e-12);
    EXPECT_LT(dist(pts[n - 1], at(cubic.c, 1)), 1e-15);
    // The points come from the host's allocator and go back to it before pts is used again.
    dlmSystem_kelFree(pts);
    // One call over many parameters, sorted or not, gives the same points.
    std::vector<double> us = {0.9, 0.1, 0.1, 0.5, 0.49, 1.0, 0.0, 0.75, 0.3, 2.0, -1.0};
    std::vector<DPoint3d> many(us.size());
    ASSERT_EQ(kelBspline_evaluateCurvePoints(many.data(), us.data(), int32_t(us.size()), &cubic.c), 0);
    // Compared for exact equality, so both services must reach a point by the same arithmetic,
    // also for 2.0 and -1.0.
    for (size_t i = 0; i < us.size(); ++i) EXPECT_EQ(dist(many[i], at(cubic.c, us[i])), 0.0) << us[i];
    // One NaN makes the whole call fail, even though the parameters before it are good.
    us.push_back(NAN);
    many.resize(us.size());
    EXPECT_EQ(kelBspline_evaluateCurvePoints(many.data(), us.data(), int32_t(us.size()), &cubic.c),
              KEL_BSPLINE_BADARG);
    OwnedCurve line(2, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}});
    ASSERT_EQ(kelBspline_evaluateCurve(&line.c, 100.0, &pts, &n), 0);
    ASSERT_EQ(n, 3);  // straight spans take one step
    EXPECT_LT(dist(pts[1], {3, 0, 0}), 1e-15);
    dlmSystem_kelFree(pts);

    // Nearest point: its residual is perpendicular to the tangent, and no
    // dense sample is nearer.
    DPoint3d probe = {0.2, 0.3, 2.0}, closest;
    double d = 0, u = 0;
    ASSERT_EQ(kelBspline_minimumDistanceToCurve(&d, &closest, &u, &cubic.c, &probe), 0);
    DPoint3d tangent;
    at(cubic.c, u, &tangent);
    DPoint3d r = {probe.x - closest.x, probe.y - closest.y, probe.z - closest.z};
    // The nearest point has to lie inside the domain for the next check, since at an end the
    // residual need not be perpendicular to the tangent.
    EXPECT_GT(u, 0);
    EXPECT_LT(u, 1);
    EXPECT_NEAR(r.x * tangent.x + r.y * tangent.y + r.z * tangent.z, 0, 1e-9);
    for (int i = 0; i <= 4000; ++i) EXPECT_GE(dist(at(cubic.c, i / 4000.0), probe), d - 1e-12);
    EXPECT_NEAR(dist(closest, probe), d, 1e-15);
    // On the polyline: the corner is nearest to a point beyond it.
    DPoint3d outside = {4, -1, 0};
    ASSERT_EQ(kelBspline_minimumDistanceToCurve(&d, &closest, &u, &line.c, &outside), 0);
    // Both segments come nearest at their shared corner (3, 0, 0), one unit away in x and in y.
    // The corner is the middle knot, so u is 0.5.
    EXPECT_NEAR(d, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(u, 0.5, 1e-12);

    // Frenet frame of a circle of radius 2 (a rational quadratic quarter):
    // curvature 1/2, N towards the centre, B along z.
    double w = std::sqrt(0.5);
    OwnedCurve arc(3, {{2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {1, w, 1});
    DPoint3d frame[3], p;
    // The torsion starts at 1 so that the expected 0 proves it was written.
    double kappa = 0, tau = 1;
    ASSERT_EQ(kelBspline_frenetFrame(frame, &p, &kappa, &tau, &arc.c, 0.5), 0);
    EXPECT_NEAR(kappa, 0.5, 1e-12);
    EXPECT_NEAR(tau, 0, 1e-12);
    // The circle is centred on the origin with radius 2, so -p / 2 is the unit vector from the
    // point to the centre.
    EXPECT_NEAR(frame[1].x, -p.x / 2, 1e-12);
    EXPECT_NEAR(frame[1].y, -p.y / 2, 1e-12);
    EXPECT_NEAR(frame[2].z, 1, 1e-12);
    // Straight: a fixed perpendicular normal, zero curvature.
    ASSERT_EQ(kelBspline_frenetFrame(frame, &p, &kappa, nullptr, &line.c, 0.25), 0);
    EXPECT_EQ(kappa, 0);
    EXPECT_NEAR(frame[0].x, 1, 1e-15);
    EXPECT_NEAR(frame[0].x * frame[1].x + frame[0].y * frame[1].y + frame[0].z * frame[1].z, 0, 1e-15);
}

TEST_F(Bspline, CapsAndDisjointParts) {
    // A unit-radius circle at z = 0, swept up by 3: lateral surface and caps.
    double w = std::sqrt(0.5);
    // The doubled inner knots separate four quarter arcs; nine poles of order 3 need these twelve
    // knots.
    std::vector<double> k = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    OwnedCurve circle(3,
                      {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0},
                       {1, -1, 0}, {1, 0, 0}},
                      {1, w, 1, w, 1, w, 1, w, 1}, k);
    // Set by hand, as a cap can be made only where the swept curve is closed.
    circle.c.closed = 1;
    DPoint3d up = {0, 0, 3};
    KelBsplineSurface lateral{}, cap0{}, cap1{};
    ASSERT_EQ(kelBspline_projectionSurface(&lateral, &circle.c, &up), 0);
    EXPECT_EQ(lateral.uClosed, 1);
    DPoint3d top;
    // The parameter 0.125 is the middle of the first quarter arc, where a wrong weight would move
    // the point off the circle.
    ASSERT_EQ(kelBspline_evaluateSurfacePoint(&top, nullptr, nullptr, &lateral, 0.125, 1), 0);
    EXPECT_NEAR(top.z, 3, 1e-12);
    EXPECT_NEAR(std::hypot(top.x, top.y), 1, 1e-12);
    ASSERT_EQ(kelBspline_extractCap(&cap0, &lateral, 0, 0.001), 0);
    ASSERT_EQ(kelBspline_extractCap(&cap1, &lateral, 1, 0.001), 0);
    for (auto *cap : {&cap0, &cap1}) {
        ASSERT_EQ(cap->numBounds, 1);
        EXPECT_EQ(cap->hasOuterBoundary, 1);
        DPoint3d p, pu, pv;
        // Every boundary point lies on the circle (within the tolerance).
        const KelBsplineBoundary &b = cap->boundaries[0];
        for (int32_t i = 0; i < b.numPoints; ++i) {
            ASSERT_EQ(kelBspline_evaluateSurfacePoint(&p, &pu, &pv, cap, b.points[i].x, b.points[i].y), 0);
            // The boundary is a chain of points in the cap's parameters, so they meet the circle
            // within the tolerance given to the cap.
            EXPECT_NEAR(std::hypot(p.x, p.y), 1, 0.001);
        }
        ASSERT_EQ(kelBspline_evaluateSurfacePoint(&p, &pu, &pv, cap, 0.5, 0.5), 0);
        // The z part of the cross product of the partials tells which way the cap faces; both caps
        // must face out of the swept body.
        double nz = pu.x * pv.y - pu.y * pv.x;
        if (cap == &cap0) {
            EXPECT_NEAR(p.z, 0, 1e-12);
            EXPECT_LT(nz, 0);  // faces down, away from the top
        } else {
            EXPECT_NEAR(p.z, 3, 1e-12);
            EXPECT_GT(nz, 0);
        }
    }
    // An open end has no cap.
    OwnedCurve open(2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    KelBsplineSurface flat{}, none{};
    ASSERT_EQ(kelBspline_projectionSurface(&flat, &open.c, &up), 0);
    EXPECT_EQ(kelBspline_extractCap(&none, &flat, 0, 0.001), KEL_BSPLINE_BADARG);

    // Disjoint trimming: the unit square with a hole holding an island, and
    // a second hole: two regions.
    auto squareLoop = [](double x0, double y0, double x1, double y1) {
        return std::vector<DPoint2d>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    };
    std::vector<std::vector<DPoint2d>> loops = {squareLoop(0.1, 0.1, 0.5, 0.5), squareLoop(0.2, 0.2, 0.3, 0.3),
                                                squareLoop(0.6, 0.6, 0.9, 0.9)};
    std::vector<KelBsplineBoundary> bounds;
    // The bounds point into loops, which has to stay alive and unchanged while they are in use.
    for (auto &l : loops) bounds.push_back({static_cast<int32_t>(l.size()), l.data()});
    // A shallow copy: the poles and knots still belong to flat and the boundaries to the test. It
    // is therefore left out of the frees at the end.
    KelBsplineSurface trimmed = flat;
    trimmed.numBounds = 3;
    trimmed.boundaries = bounds.data();
    KelBsplineSurface *parts = nullptr;
    int32_t count = 0;
    ASSERT_EQ(kelBspline_segmentDisjointSurface(&parts, &count, &trimmed), 0);
    // Without an outer loop, nesting decides. The island lies inside the first hole, so it is a
    // region apart from the square around both holes.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(parts[0].hasOuterBoundary, 0);  // the square with both holes
    EXPECT_EQ(parts[0].numBounds, 2);
    EXPECT_EQ(parts[1].hasOuterBoundary, 1);  // the island on its own
    ASSERT_EQ(parts[1].numBounds, 1);
    EXPECT_EQ(parts[1].boundaries[0].points[0].x, 0.2);
    EXPECT_EQ(kelBspline_validateSurface(&parts[1]), 0);
    kelBspline_freeSurfaceArray(parts, count);
    // With explicit outer loops: two outer loops, one holding a hole, are two parts.
    trimmed.hasOuterBoundary = 1;
    // The loop from 0.6 to 0.7 lies inside the second outer loop, so it is that part's hole and
    // the first part has none.
    std::vector<std::vector<DPoint2d>> outer = {squareLoop(0.0, 0.0, 0.4, 0.4), squareLoop(0.5, 0.5, 1, 1),
                                                squareLoop(0.6, 0.6, 0.7, 0.7)};
    // Refilling may move the array, so trimmed.boundaries is set again below.
    bounds.clear();
    for (auto &l : outer) bounds.push_back({static_cast<int32_t>(l.size()), l.data()});
    trimmed.boundaries = bounds.data();
    ASSERT_EQ(kelBspline_segmentDisjointSurface(&parts, &count, &trimmed), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(parts[0].numBounds, 1);
    EXPECT_EQ(parts[1].numBounds, 2);  // its outer loop and the hole
    EXPECT_EQ(parts[1].boundaries[1].points[0].x, 0.6);
    EXPECT_EQ(parts[0].hasOuterBoundary + parts[1].hasOuterBoundary, 2);
    kelBspline_freeSurfaceArray(parts, count);
    for (auto *s : {&lateral, &cap0, &cap1, &flat}) kelBspline_freeSurface(s);
}

TEST_F(Bspline, InvalidRecordsAreRefused) {
    std::vector<DPoint3d> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // Each faulty array fits three poles of order 3: w has a negative middle weight, and kd falls
    // from 1 to 0.5.
    double k[6] = {0, 0, 0, 1, 1, 1}, w[3] = {1, -1, 1}, kd[6] = {0, 0, 1, 0.5, 1, 1};
    double kn[6] = {0, 0, 0, NAN, 1, 1}, kempty[6] = {0, 0, 0, 0, 0, 0};
    KelBsplineCurve good = {3, 3, 0, 0, p.data(), nullptr, k};
    EXPECT_EQ(kelBspline_validateCurve(&good), 0);
    // Each case departs from the good record above. Order 27 would call for 30 knots where k has
    // six, so the order must be refused before the knots are read.
    struct Case {
        const char *what;
        KelBsplineCurve c;
    } cases[] = {
        {"order 1", {1, 3, 0, 0, p.data(), nullptr, k}},
        {"order 27", {27, 3, 0, 0, p.data(), nullptr, k}},
        {"fewer poles than order", {3, 2, 0, 0, p.data(), nullptr, k}},
        {"negative weight", {3, 3, 0, 0, p.data(), w, k}},
        {"decreasing knots", {3, 3, 0, 0, p.data(), nullptr, kd}},
        {"NaN knot", {3, 3, 0, 0, p.data(), nullptr, kn}},
        {"empty domain", {3, 3, 0, 0, p.data(), nullptr, kempty}},
        {"null poles", {3, 3, 0, 0, nullptr, nullptr, k}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kelBspline_validateCurve(&c.c), KEL_BSPLINE_BADARG) << c.what;
        DPoint3d out;
        // Evaluation refuses the same records itself, so a caller that skips validation gets an
        // error and not a bad read.
        EXPECT_EQ(kelBspline_evaluateCurvePoint(&out, nullptr, &c.c, 0.5), KEL_BSPLINE_BADARG) << c.what;
    }
    DPoint3d poles2[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    KelBsplineCurve made{};
    // The new curve takes its order and knots from good, so two poles do not fit and three do.
    EXPECT_EQ(kelBspline_createCurve(&made, &good, poles2, nullptr, 2), KEL_BSPLINE_BADARG);
    ASSERT_EQ(kelBspline_createCurve(&made, &good, poles2, nullptr, 3), 0);
    // The middle of this quadratic is 0.25 * 0 + 0.5 * 1 + 0.25 * 2 = 1 in each coordinate.
    EXPECT_LT(dist(at(made, 0.5), {1, 1, 1}), 1e-15);
    kelBspline_freeCurve(&made);
}

}  // namespace
