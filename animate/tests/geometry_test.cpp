// Quaternions, slerp, ortho-normalisation, placements and the path frame,
// against Eigen and SciPy where they apply and hand-computed fixtures where
// they do not.
#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"
#include "model.h"
#include "qhtest.h"
#include "quillhost/bspline.h"
#include "quillhost/design.h"
#include "quillhost/numeric.h"

namespace {

using anim::dot;

// Checks the rotation, interpolation, placement and path mathematics against independent
// references: Eigen in process, SciPy through a child process, and values worked out by hand. The
// fixture resets the host's design before each test and supplies random unit quaternions.
// Quaternion results are compared up to sign where q and -q mean the same rotation, and exactly in
// sign where the sign is part of the result. Small helpers measure quaternion distance and check
// that a matrix is a right-handed rotation.
class Geometry : public qhtest::HostTest {
  protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        qhDesign_reset();
    }
    // GoogleTest builds a new fixture for each test, so with the fixed seed every test draws the
    // same numbers on each run, whichever tests run before it.
    std::mt19937_64 rng_{2027};
    // Four normal deviates scaled to length 1 are spread evenly over the unit sphere, as the
    // normal distribution favours no direction; uniform deviates would crowd towards the corners
    // of a cube.
    DQuat randomUnit() {
        std::normal_distribution<double> n;
        DQuat q{n(rng_), n(rng_), n(rng_), n(rng_)};
        double l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        return {q.w / l, q.x / l, q.y / l, q.z / l};
    }
};

// For unit quaternions an absolute value near 1 means nearly the same rotation, which the slerp
// tests use to pick out degenerate pairs.
double qdot(const DQuat &a, const DQuat &b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }
double maxDiff(const DQuat &a, const DQuat &b) {
    return std::fmax(std::fmax(std::fabs(a.w - b.w), std::fabs(a.x - b.x)),
                     std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}
DQuat neg(const DQuat &q) { return {-q.w, -q.x, -q.y, -q.z}; }
// The distance from a to the nearer of b and -b.
double upToSign(const DQuat &a, const DQuat &b) { return std::fmin(maxDiff(a, b), maxDiff(a, neg(b))); }

// Columns of unit length at right angles still allow a mirror image. The final product of the
// three columns is the determinant, which is +1 for a rotation and -1 for a reflection.
void expectRotation(const RotMatrix &r, const char *what) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double d = dot(anim::column(r, i), anim::column(r, j));
            EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12) << what << " columns " << i << " " << j;
        }
    DPoint3d c = anim::cross(anim::column(r, 0), anim::column(r, 1));
    EXPECT_NEAR(dot(c, anim::column(r, 2)), 1.0, 1e-12) << what << ": right-handed";
}

TEST_F(Geometry, QuaternionsAgreeWithEigen) {
    for (int n = 0; n < 2000; ++n) {
        DQuat q = randomUnit();
        RotMatrix m;
        kelRMatrix_fromDQuat(&m, &q);
        // The transpose is deliberate: the matrices under test hold the transpose of Eigen's, so
        // comparing without it would show rotations turning the other way.
        Eigen::Matrix3d e = Eigen::Quaterniond(q.w, q.x, q.y, q.z).toRotationMatrix().transpose();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) ASSERT_NEAR(m.form3d[i][j], e(i, j), 1e-12) << n;

        DQuat back;
        kelRMatrix_toDQuat(&back, &m);
        // Transposing again returns to Eigen's own convention before it extracts a quaternion.
        Eigen::Quaterniond ref(Eigen::Matrix3d(e.transpose()));
        DQuat r{ref.w(), ref.x(), ref.y(), ref.z()};
        // Reading a component near zero back from a matrix loses digits, so the tight bound
        // applies only when all four components are clearly away from zero.
        bool clear = std::fabs(q.w) > 1e-3 && std::fabs(q.x) > 1e-3 && std::fabs(q.y) > 1e-3 && std::fabs(q.z) > 1e-3;
        EXPECT_LT(upToSign(back, r), clear ? 1e-12 : 2e-5) << n;
        EXPECT_LT(upToSign(back, q), 2e-5) << n;
    }
    // Identity both ways.
    DQuat one{1, 0, 0, 0}, got;
    RotMatrix id = anim::identityR(), m;
    kelRMatrix_toDQuat(&got, &id);
    // The identity must come back exactly, sign included, so no tolerance is given.
    EXPECT_EQ(maxDiff(got, one), 0.0);
    kelRMatrix_fromDQuat(&m, &one);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m.form3d[i][j], i == j ? 1.0 : 0.0);
}

TEST_F(Geometry, HalfTurnsComeBackAsThemselves) {
    // Small w with w terms outweighing the products: the near-half-turn
    // signs must come from the symmetric sums.
    std::vector<DQuat> cases = {{0.00095, -0.00101, -0.6815, -0.7318}, {0, 1, 0, 0}, {0, 0, 1, 0},
                                {0, 0, 0, 1},  {0, 0.6, -0.8, 0},     {-0.0009, 0.5, 0.5, -0.7071}};
    std::normal_distribution<double> n;
    for (int i = 0; i < 2000; ++i) {
        DQuat q = randomUnit();
        // A w this small means a turn close to 180 degrees: w = 0.0005 is about 0.001 radians
        // short of it. There w is a poor base for finding the other components and their signs.
        q.w = 1e-3 * n(rng_) * 0.5;
        double l = std::sqrt(qdot(q, q));
        // Replacing w changed the length, so the quaternion is scaled back to unit length.
        cases.push_back({q.w / l, q.x / l, q.y / l, q.z / l});
    }
    for (const DQuat &c : cases) {
        // The listed constants are rounded and not exactly of unit length, so every case is
        // normalised before use.
        double l = std::sqrt(qdot(c, c));
        DQuat q{c.w / l, c.x / l, c.y / l, c.z / l}, back;
        RotMatrix m;
        kelRMatrix_fromDQuat(&m, &q);
        kelRMatrix_toDQuat(&back, &m);
        EXPECT_LT(upToSign(back, q), 2e-5) << q.w << " " << q.x << " " << q.y << " " << q.z;
    }
}

TEST_F(Geometry, SlerpAgreesWithEigen) {
    for (int n = 0; n < 2000; ++n) {
        DQuat a = randomUnit(), b = randomUnit();
        if (n % 3 == 0) b = neg(b);  // the short way round
        // The range runs past both ends, so extrapolation is compared as well.
        double t = std::uniform_real_distribution<double>(-0.25, 1.25)(rng_);
        // Slerp divides by the sine of the angle between the quaternions, which vanishes for pairs
        // that are nearly equal or opposite, so those pairs are left out.
        if (1 - std::fabs(qdot(a, b)) < 1e-6) continue;
        DQuat s = anim::slerp(a, b, t, 0);
        Eigen::Quaterniond e = Eigen::Quaterniond(a.w, a.x, a.y, a.z).slerp(t, Eigen::Quaterniond(b.w, b.x, b.y, b.z));
        // No allowance for sign here: the result must lie on the same side as Eigen's.
        EXPECT_LT(maxDiff(s, {e.w(), e.x(), e.y(), e.z()}), 1e-12) << n;
    }
    // q and -q are the same rotation, so the path between them has no length and every t must
    // return q itself rather than -q.
    for (double t : {0.0, 0.3, 1.0}) {
        DQuat q = randomUnit();
        EXPECT_LT(maxDiff(anim::slerp(q, neg(q), t, 0), q), 1e-15) << t;
    }
    // An extra half-turn goes the long way: half-way between q and itself
    // is then q turned by a half-turn of the quaternion (-q).
    DQuat a{1, 0, 0, 0}, b{std::cos(0.1), std::sin(0.1), 0, 0};
    DQuat h = anim::slerp(a, b, 1.0, 1);
    // The extra half-turn may end on -b, which is the same rotation as b.
    EXPECT_LT(upToSign(h, b), 1e-12);
    DQuat mid = anim::slerp(a, b, 0.5, 1);
    // The plain half-way angle is 0.05. The extra half-turn adds pi over the whole way and so pi/2
    // at the middle, which makes w about -0.05 instead of nearly 1.
    EXPECT_NEAR(mid.w, std::cos(0.05 + M_PI / 2), 1e-12);
}

TEST_F(Geometry, OrthoNormalisationAlwaysGivesARotation) {
    // Apart from the scaled and sheared matrices, these have too few independent columns to fix a
    // rotation, so the missing axes have to be made up.
    struct Case {
        const char *what;
        RotMatrix m;
    } cases[] = {
        {"scaled", {{{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}}},
        {"sheared", {{{1, 1, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"zero first column", {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
        {"zero second column", {{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}}},
        {"zero third column", {{{0, 1, 0}, {0, 0, 0}, {1, 0, 0}}}},
        {"parallel columns", {{{1, 2, 0}, {1, 2, 0}, {0, 0, 1}}}},
        {"only the third column", {{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}}},
        {"all zero", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}},
    };
    for (const Case &c : cases) {
        RotMatrix r;
        DPoint3d s;
        kelRMatrix_orthoNormalize(&r, &s, &c.m);
        expectRotation(r, c.what);
    }
    RotMatrix r;
    DPoint3d s;
    // The scale reports the column lengths of the diagonal case: 2, 3 and 4, which come out exact.
    kelRMatrix_orthoNormalize(&r, &s, &cases[0].m);
    EXPECT_EQ(s.x, 2);
    EXPECT_EQ(s.y, 3);
    EXPECT_EQ(s.z, 4);
    // A zero second column keeps the given third one.
    kelRMatrix_orthoNormalize(&r, &s, &cases[3].m);
    EXPECT_NEAR(r.form3d[2][2], 1, 1e-15);
    // A zero quaternion still gives a rotation.
    DQuat zero{0, 0, 0, 0};
    kelRMatrix_fromDQuat(&r, &zero);
    expectRotation(r, "zero quaternion");
}

TEST_F(Geometry, EasingAndKernels) {
    // The fields are first frame, last frame, current frame and easing mode. With u as the
    // fraction covered, mode 0 gives u, mode 1 gives u squared (0.25 to 0.0625), and mode 2 gives
    // 1 - (1 - u) squared (0.25 to 0.4375). Mode 3 joins two halves: 0.2 gives 2 * 0.04 = 0.08 and
    // 0.7 gives 1 - 2 * 0.09 = 0.82. An empty span and frames outside the span give 0.
    struct Case {
        int32_t a, b, c, e;
        double want;
    } cases[] = {
        {0, 10, 5, 0, 0.5},  {0, 10, 5, 3, 0.5},   {0, 4, 1, 2, 0.4375}, {0, 4, 1, 1, 0.0625},
        {0, 10, 3, 4, 1.0},  {0, 10, 7, 3, 0.82},  {0, 10, 2, 3, 0.08},  {5, 5, 5, 0, 0.0},
        {0, 10, -1, 0, 0.0}, {0, 10, 11, 4, 0.0},  {0, 10, 10, 9, 1.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(anim::easing(c.a, c.b, c.c, c.e), c.want, 1e-12) << c.a << " " << c.b << " " << c.c << " " << c.e;
    // Catmull-Rom passes through its middle keys and equals v0 when v0 = v1.
    DPoint3d k[4] = {{0, 0, 0}, {1, 2, 3}, {4, 0, 1}, {6, 6, 6}};
    // At t = 0 the curve is at the second key, and at t = 1 at the third; the outer keys only
    // shape the tangents.
    DPoint3d p0 = anim::interpolatePoints(k, 0, 1), p1 = anim::interpolatePoints(k, 1, 1);
    EXPECT_NEAR(p0.x, 1, 1e-15);
    EXPECT_NEAR(p1.z, 1, 1e-15);
    DPoint3d same[4] = {{9, 9, 9}, {1, 1, 1}, {1, 1, 1}, {5, 5, 5}};
    // Equal middle keys must hold still. A plain spline with the tangents -4 and 2 from the outer
    // keys would swing to 0.25 half-way.
    EXPECT_EQ(anim::interpolatePoints(same, 0.5, 1).x, 1);
}

// SciPy's rotations, slerp and cubic Hermite splines are independent
// references; the data go through a file, one case a line.
TEST_F(Geometry, AgreesWithSciPy) {
    // mkdtemp writes the final name into this array, so it has to be writable and not a string
    // literal.
    char dir[] = "/tmp/animgeoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/cases.txt", out = std::string(dir) + "/result.txt";
    std::ofstream f(in);
    // Seventeen significant digits carry a double through text unchanged, so both sides work on
    // the same inputs.
    f.precision(17);
    std::uniform_real_distribution<double> u(-50, 50), t01(0, 1);
    // Filled in exactly the order in which the script prints its results, because the two lists
    // are compared by position.
    std::vector<double> ours;
    for (int n = 0; n < 200; ++n) {
        DQuat a = randomUnit(), b = randomUnit();
        double t = t01(rng_);
        // Skipped before anything is written, so neither list gets an entry for the pair.
        if (1 - std::fabs(qdot(a, b)) < 1e-6) continue;
        RotMatrix ma, ms;
        kelRMatrix_fromDQuat(&ma, &a);
        DQuat s = anim::slerp(a, b, t, 0);
        kelRMatrix_fromDQuat(&ms, &s);
        // SciPy takes quaternions as x, y, z, w, so w is written last.
        f << "q " << a.x << " " << a.y << " " << a.z << " " << a.w << " " << b.x << " " << b.y << " " << b.z << " "
          << b.w << " " << t << "\n";
        // Nine values of the first rotation, then nine of the interpolated one, row by row. The
        // script transposes SciPy's matrices to match.
        for (auto *m : {&ma, &ms})
            for (auto &row : m->form3d)
                for (double v : row) ours.push_back(v);
    }
    for (int n = 0; n < 200; ++n) {
        DPoint3d k[4];
        for (auto &p : k) p = {u(rng_), u(rng_), u(rng_)};
        double t = t01(rng_);
        DPoint3d r = anim::interpolatePoints(k, t, 1);
        // The x coordinates are also run through the scalar version, giving a fourth result per
        // case.
        double nums[4] = {k[0].x, k[1].x, k[2].x, k[3].x};
        f << "c";
        for (auto &p : k) f << " " << p.x << " " << p.y << " " << p.z;
        f << " " << t << "\n";
        ours.insert(ours.end(), {r.x, r.y, r.z, anim::interpolateNumbers(nums, t, 1)});
    }
    // Closing flushes the cases to disk before Python reads them.
    f.close();
    const char *script = R"(
import sys, numpy as np
from scipy.spatial.transform import Rotation, Slerp
from scipy.interpolate import CubicHermiteSpline
out = []
for line in open(sys.argv[1]):
    w = line.split(); v = [float(x) for x in w[1:]]
    if w[0] == 'q':
        r0 = Rotation.from_quat(v[0:4]); r1 = Rotation.from_quat(v[4:8])
        out += list(r0.as_matrix().T.flatten())
        s = Slerp([0, 1], Rotation.concatenate([r0, r1]))([v[8]])[0]
        out += list(s.as_matrix().T.flatten())
    else:
        P = np.array(v[0:12]).reshape(4, 3); t = v[12]
        h = CubicHermiteSpline([0, 1], [P[1], P[2]], [(P[2] - P[0]) / 2, (P[3] - P[1]) / 2])
        out += list(h(t))
        hx = CubicHermiteSpline([0, 1], [P[1][0], P[2][0]], [(P[2][0] - P[0][0]) / 2, (P[3][0] - P[1][0]) / 2])
        out.append(float(hx(t)))
open(sys.argv[2], 'w').write('\n'.join(repr(float(x)) for x in out))
)";
    std::string py = std::string(dir) + "/ref.py";
    // The temporary stream is destroyed at the end of this statement, so the script is complete on
    // disk before it is run.
    std::ofstream(py) << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + py + " " + in + " " + out).c_str()), 0);
    std::ifstream r(out);
    std::vector<double> theirs;
    for (double v; r >> v;) theirs.push_back(v);
    // Must hold before the loop, which reads both lists up to the length of ours.
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_NEAR(ours[i], theirs[i], 1e-12 * std::fmax(1.0, std::fabs(theirs[i]))) << "value " << i;
    std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST_F(Geometry, CellPlacements) {
    // A cell element with a known matrix: rotation by 90 degrees about z,
    // scaled by 2 along its own x, origin (10, 20, 30).
    std::vector<uint8_t> el(132, 0);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(&el[at], &v, 4); };
    // The second word counts the 16-bit words after the first four bytes: (132 - 4) / 2 = 64.
    uint16_t w0 = KEL_TYPE_CELL << KEL_EL_TYPE_SHIFT | 1, wtf = (132 - 4) / 2;
    std::memcpy(&el[0], &w0, 2);
    std::memcpy(&el[2], &wtf, 2);
    int32_t unit = 214748;
    // Stored row by row, with unit standing for 1. The first column is (0, 2, 0), so local x
    // points along world y at twice the length.
    int32_t m[9] = {0, -unit, 0, 2 * unit, 0, 0, 0, 0, unit};
    for (int i = 0; i < 9; ++i) put32(84 + 4 * i, m[i]);
    put32(120, 10);
    put32(124, 20);
    put32(128, 30);
    ElementDescr *d = nullptr;
    ASSERT_EQ(kelElmdscr_new(&d, el.data(), el.size()), 0);
    Transform w, l;
    ASSERT_EQ(kelTMatrix_fromCell(&w, &l, d), 0);
    // The two transforms must be inverses, so their product is the identity, translation column
    // included.
    Transform both = anim::multiply(w, l);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(both.form3d[i][j], i == j ? 1.0 : 0.0, 1e-12);
    DPoint3d p{1, 0, 0}, q;
    // Local (1, 0, 0) turns and scales to (0, 2, 0); adding the origin gives (10, 22, 30).
    kelTMatrix_transformPoint(&q, &w, &p);
    EXPECT_NEAR(q.x, 10, 1e-9);
    EXPECT_NEAR(q.y, 22, 1e-9);
    EXPECT_NEAR(q.z, 30, 1e-9);
    // A zero-scaled cell: toWorld collapses, toLocal counts the scale as 1.
    for (int i = 0; i < 9; ++i) put32(84 + 4 * i, 0);
    ElementDescr *z = nullptr;
    ASSERT_EQ(kelElmdscr_new(&z, el.data(), el.size()), 0);
    ASSERT_EQ(kelTMatrix_fromCell(&w, &l, z), 0);
    expectRotation(anim::rotationOf(l), "zero-scaled cell");
    // Not a cell.
    std::vector<uint8_t> line(64, 0);
    // The same header layout for a 64-byte element: (64 - 4) / 2 = 30 words follow.
    uint16_t lw0 = KEL_TYPE_LINE << KEL_EL_TYPE_SHIFT | 1, lwtf = 30;
    std::memcpy(&line[0], &lw0, 2);
    std::memcpy(&line[2], &lwtf, 2);
    ElementDescr *ld = nullptr;
    ASSERT_EQ(kelElmdscr_new(&ld, line.data(), line.size()), 0);
    EXPECT_EQ(kelTMatrix_fromCell(&w, &l, ld), KEL_ANIM_FAIL);
    kelElmdscr_freeAll(&d);
    kelElmdscr_freeAll(&z);
    kelElmdscr_freeAll(&ld);
}

// A curve of order 2 is the polyline through its poles. It needs as many knots as poles plus the
// order, so 4 points take 6 knots. The arrays come from the host's allocator because
// kelBspline_freeCurve releases them.
KelBsplineCurve polylineCurve(std::vector<DPoint3d> pts) {
    KelBsplineCurve c{};
    c.order = 2;
    c.numPoles = int32_t(pts.size());
    c.poles = static_cast<DPoint3d *>(dlmSystem_kelMalloc(sizeof(DPoint3d) * pts.size()));
    c.knots = static_cast<double *>(dlmSystem_kelMalloc(sizeof(double) * (pts.size() + 2)));
    std::copy(pts.begin(), pts.end(), c.poles);
    kelBspline_uniformKnots(c.knots, c.numPoles, 2);
    return c;
}

TEST_F(Geometry, PathFrameTurnsWithThePath) {
    // Along x, then turning to y: the frame's z column follows the tangent
    // and the frame stays a rotation; a reversal turns half-way about N.
    KelBsplineCurve c = polylineCurve({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {10, 0, 0}});
    struct Case {
        DPoint3d at, tangent;
    } cases[] = {{{5, 0, 0}, {1, 0, 0}}, {{10, 5, 0}, {0, 1, 0}}, {{10, 2, 0}, {0, 1, 0}}};
    for (const Case &k : cases) {
        Transform w, l;
        ASSERT_EQ(kelAnimate_getPathTransform(&w, &l, &c, &k.at), 0);
        RotMatrix r = anim::rotationOf(w);
        expectRotation(r, "path frame");
        DPoint3d t = anim::column(r, 2), o = anim::translationOf(w);
        // The last leg runs back over the second, so (10, 5) and (10, 2) lie on both with opposite
        // tangents. Only the line of the tangent is checked, not its direction.
        EXPECT_NEAR(std::fabs(dot(t, k.tangent)), 1.0, 1e-9);
        EXPECT_NEAR(o.x, k.at.x, 1e-6);
        EXPECT_NEAR(o.y, k.at.y, 1e-6);
        Transform both = anim::multiply(w, l);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(both.form3d[i][i], 1.0, 1e-12);
    }
    kelBspline_freeCurve(&c);
}

}  // namespace

namespace {

// Points along polylines, degenerate ones included.
TEST_F(Geometry, PointsAlongPaths) {
    struct Case {
        std::vector<DPoint3d> pts;
        double distance;  // in path lengths (0 length: absolute)
        DPoint3d want;
    } cases[] = {
        {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, 0.25, {5, 0, 0}},
        {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, 0.75, {10, 5, 0}},
        {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, 2.5, {10, 0, 0}},          // modulo the length
        {{{0, 0, 0}, {10, 0, 0}, {10, 0, 0}}, 1 + 1e-13, {10, 0, 0}},     // ends on a zero-length segment
        {{{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, 7, {3, 3, 3}},                // length 0
        {{{4, 5, 6}}, 3, {4, 5, 6}},                                      // one point
        {{{0, 0, 0}, {10, 0, 0}}, -1, {0, 0, 0}},                         // before the start
    };
    // Distances are fractions of the length: 0.75 of 20 is 15, which is 10 along the first leg and
    // 5 up the second. At 2.5 the distance is 50, and the remainder after 20 is 10, the corner.
    for (const Case &c : cases) {
        anim::PathRecord p{};
        std::vector<DPoint3d> pts = c.pts;
        std::vector<double> seg(pts.size() - 1);
        // Fills the segment lengths and their sum in one pass, as the loader does for a real path.
        for (size_t i = 0; i < seg.size(); ++i) p.length += seg[i] = anim::norm(anim::sub(pts[i + 1], pts[i]));
        p.count = int32_t(pts.size());
        // The record only borrows the vectors' memory, so it must not be passed to anything that
        // frees a path.
        p.points = pts.data();
        p.segments = seg.empty() ? nullptr : seg.data();
        DPoint3d got = anim::pointAlong(p, p.length > 0 ? c.distance * p.length : c.distance);
        EXPECT_NEAR(got.x, c.want.x, 1e-9) << c.distance;
        EXPECT_NEAR(got.y, c.want.y, 1e-9) << c.distance;
        EXPECT_NEAR(got.z, c.want.z, 1e-9) << c.distance;
    }
}

}  // namespace

namespace {

// A 2-D design: cells keep four matrix words and an x, y origin, and
// quaternions act on the 2 x 2 block.
TEST_F(Geometry, TwoDimensionalCells) {
    const char *design = R"({"format": "quillhost-design", "version": 1, "dimension": 2, "units": 1,
      "elements": [{"kind": "cell", "name": "A", "tag": 1, "origin": [10, 20], "angle": 90, "scale": 2,
                    "elements": [{"kind": "line", "points": [[0, 0], [1, 0]]}]}]})";
    char error[256];
    ASSERT_EQ(qhDesign_loadBuffer(design, std::strlen(design), "flat.json", "", 0, error, sizeof error), 0) << error;
    ElementDescr *cell = nullptr;
    // Tag 1 in file 0 is the cell of the design just loaded.
    ASSERT_EQ(kelAssoc_getElementDescr(&cell, 1, 0), 0);
    Transform w, l;
    ASSERT_EQ(kelTMatrix_fromCell(&w, &l, cell), 0);
    DPoint3d p{1, 0, 0}, q;
    kelTMatrix_transformPoint(&q, &w, &p);
    // The angle of 90 and scale of 2 take (1, 0) to (0, 2), and the origin (10, 20) moves it to
    // (10, 22).
    EXPECT_NEAR(q.x, 10, 1e-4);
    EXPECT_NEAR(q.y, 22, 1e-4);
    EXPECT_NEAR(q.z, 0, 1e-12);
    RotMatrix r = anim::rotationOf(w), n, back;
    // A quaternion holds no scale, so the factor of 2 has to be removed before the conversion.
    kelRMatrix_orthoNormalize(&n, nullptr, &r);
    DQuat quat;
    kelRMatrix_toDQuat(&quat, &n);
    // A quarter turn about z has half-angle 45 degrees, so w and z are both about 0.7071 in size;
    // their common sign is left open.
    EXPECT_NEAR(std::fabs(quat.w), std::sqrt(0.5), 1e-5);
    EXPECT_NEAR(std::fabs(quat.z), std::sqrt(0.5), 1e-5);
    kelRMatrix_fromDQuat(&back, &quat);
    // Only the 2 x 2 block is compared, the part a two-dimensional cell defines.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(back.form3d[i][j], n.form3d[i][j], 1e-5) << i << j;
    kelElmdscr_freeAll(&cell);
    qhDesign_reset();
}

}  // namespace
