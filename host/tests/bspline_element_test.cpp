// Design elements to B-spline curves and surfaces: the results pass
// through the element's geometry exactly (vertices, ellipse equation,
// stored poles), through the current transform, and refuse what does not
// convert.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qhtest.h"
#include "quillhost/bspline.h"
#include "quillhost/element.h"
#include "quillhost/numeric.h"

namespace {

// Stores the low byte first whatever the host's byte order. The vector must already reach off + 1,
// as nothing here grows it.
void put16(std::vector<uint8_t> &e, size_t off, uint16_t v) {
    e[off] = uint8_t(v);
    e[off + 1] = uint8_t(v >> 8);
}
// The cast to unsigned comes before the shift, so negative coordinates are split into their two's
// complement bytes.
void put32(std::vector<uint8_t> &e, size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) e[off + i] = uint8_t(uint32_t(v) >> (8 * i));
}
// Copies the bit pattern through memcpy, which avoids aliasing trouble, and writes it low byte
// first.
void putF64(std::vector<uint8_t> &e, size_t off, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) e[off + i] = uint8_t(u >> (8 * i));
}

// Builds a zeroed element with the type in the high byte of the first word and 1 in the low byte.
// The caller passes the full size, because both length words are derived from it.
std::vector<uint8_t> header(int type, size_t bytes) {
    std::vector<uint8_t> e(bytes, 0);
    put16(e, 0, uint16_t(1 | type << 8));
    // Lengths count 16-bit words. A two-point line takes 64 bytes, which gives (64 - 4) / 2 = 30
    // here and (64 - 36) / 2 = 14 at offset 30.
    put16(e, 2, uint16_t((bytes - 4) / 2));
    put16(e, 30, uint16_t((bytes - 36) / 2));
    return e;
}

// A vertex element of a 3-D design (type 3 at 40, others a count at 40 and
// the vertices from 44).
std::vector<uint8_t> vertices(int type, const std::vector<DPoint3d> &p) {
    size_t start = type == KEL_TYPE_LINE ? 40 : 44;
    std::vector<uint8_t> e = header(type, start + 12 * p.size());
    if (type != KEL_TYPE_LINE) put16(e, 40, uint16_t(p.size()));
    for (size_t i = 0; i < p.size(); ++i) {
        // The cast drops fractions, so callers pass whole coordinates if the converted curve is to
        // be compared with their input.
        put32(e, start + 12 * i, int32_t(p[i].x));
        put32(e, start + 12 * i + 4, int32_t(p[i].y));
        put32(e, start + 12 * i + 8, int32_t(p[i].z));
    }
    return e;
}

// Lays out order, flags and pole count from offset 40, then poles, weights and knots without gaps.
// Poles are passed unweighted and stored multiplied by their weights.
std::vector<uint8_t> bsplineCurve(int order, const std::vector<DPoint3d> &poles, const std::vector<double> &weights,
                                  const std::vector<double> &knots, uint8_t flags) {
    size_t n = poles.size();
    // Five unweighted poles with seven knots need 44 + 120 + 56 = 220 bytes.
    std::vector<uint8_t> e = header(KEL_TYPE_BSPLINE_CURVE, 44 + 24 * n + 8 * weights.size() + 8 * knots.size());
    e[40] = uint8_t(order);
    // Bit 2 announces the weight block, so it is derived from the weights and callers pass just
    // the other flags.
    e[41] = uint8_t(flags | (weights.empty() ? 0 : 2));
    put16(e, 42, uint16_t(n));
    size_t off = 44;
    for (auto &p : poles) {
        // The index comes from the address of p, which works because the loop takes a reference
        // into poles; a copy would break it.
        double w = weights.empty() ? 1 : weights[&p - poles.data()];
        putF64(e, off, p.x * w), putF64(e, off + 8, p.y * w), putF64(e, off + 16, p.z * w);
        off += 24;
    }
    for (double w : weights) putF64(e, off, w), off += 8;
    for (double k : knots) putF64(e, off, k), off += 8;
    return e;
}

// Returns a descriptor the caller releases with kelElmdscr_freeAll. EXPECT is used because the
// ASSERT macros need a function that returns void.
ElementDescr *make(const std::vector<uint8_t> &e) {
    ElementDescr *d = nullptr;
    EXPECT_EQ(kelElmdscr_new(&d, e.data(), uint32_t(e.size())), 0);
    return d;
}

DPoint3d at(const KelBsplineCurve &c, double u) {
    DPoint3d p{};
    EXPECT_EQ(kelBspline_evaluateCurvePoint(&p, nullptr, &c, u), 0);
    return p;
}

double dist(const DPoint3d &a, const DPoint3d &b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Sets the design to three dimensions for the length of a test, since the elements built above
// carry x, y and z. The old value is put back because tcbP is shared with other tests.
class BsplineElements : public qhtest::HostTest {
protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        saved = tcbP->ndices;
        tcbP->ndices = 3;
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, so the base class tears down with the original dimension
        // in place.
        tcbP->ndices = saved;
        qhtest::HostTest::TearDown();
    }
    int32_t saved = 0;
};

TEST_F(BsplineElements, LinearElementsArcsAndChains) {
    std::vector<DPoint3d> pts = {{0, 0, 0}, {10, 0, 0}, {10, 5, 2}, {0, 5, 0}};
    struct Case {
        int type;
        int closed;
    } cases[] = {{KEL_TYPE_LINE_STRING, 0}, {KEL_TYPE_SHAPE, 1}, {KEL_TYPE_LINE, 0}};
    for (const Case &c : cases) {
        std::vector<DPoint3d> v = c.type == KEL_TYPE_LINE ? std::vector<DPoint3d>(pts.begin(), pts.begin() + 2) : pts;
        // A shape repeats its first vertex at the end, so the four points become five and the
        // curve is expected to have five poles.
        if (c.type == KEL_TYPE_SHAPE) v.push_back(v.front());
        ElementDescr *d = make(vertices(c.type, v));
        KelBsplineCurve curve{};
        ASSERT_EQ(kelBspline_convertToCurve(&curve, d), 0) << c.type;
        EXPECT_EQ(curve.order, 2);
        EXPECT_EQ(curve.closed, c.closed);
        ASSERT_EQ(curve.numPoles, int32_t(v.size()));
        // A curve of order 2 reaches pole i at knot i + 1. With four vertices, knots 1 to 4 give
        // the four corners, the first and last being the ends of the domain.
        for (size_t i = 0; i < v.size(); ++i) EXPECT_LT(dist(at(curve, curve.knots[i + 1]), v[i]), 1e-12);
        kelBspline_freeCurve(&curve);
        kelElmdscr_freeAll(&d);
    }

    // Point strings convert only when flagged continuous.
    std::vector<uint8_t> ps = vertices(KEL_TYPE_POINT_STRING, pts);
    ElementDescr *d = make(ps);
    KelBsplineCurve curve{};
    // The refused conversion leaves nothing to free, so curve is used again as it is.
    EXPECT_EQ(kelBspline_convertToCurve(&curve, d), -102);
    kelElmdscr_freeAll(&d);
    ps[KEL_POINT_STRING_FLAGS] = 1;
    d = make(ps);
    EXPECT_EQ(kelBspline_convertToCurve(&curve, d), 0);
    kelBspline_freeCurve(&curve);
    kelElmdscr_freeAll(&d);

    // Curves (11): through their inner vertices, smoothly.
    std::vector<DPoint3d> cp = {{-10, 0, 0}, {0, 0, 0}, {10, 10, 0}, {20, 0, 0}, {30, 10, 0}, {40, 0, 0}};
    d = make(vertices(KEL_TYPE_CURVE, cp));
    ASSERT_EQ(kelBspline_convertToCurve(&curve, d), 0);
    EXPECT_EQ(curve.order, 4);
    // The six vertices give a curve through the inner four, at parameters 0, 1/3, 2/3 and 1. The
    // outer two are not passed through at its ends.
    for (int i = 1; i <= 4; ++i) EXPECT_LT(dist(at(curve, (i - 1) / 3.0), cp[i]), 1e-12) << i;
    kelBspline_freeCurve(&curve);
    kelElmdscr_freeAll(&d);

    // An arc: every point on its ellipse, ends at its angles.
    KelArc arc{};
    arc.centre = {100, 200, 5};
    // The columns are the axes: the first, (0, 1, 0), is the primary axis and the second, (-1, 0,
    // 0), the secondary. That is why the checks below negate x.
    arc.rotation = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};  // primary axis along y
    // Angles are in radians, so the arc runs from 0.3 to 0.3 + 2.5 = 2.8.
    arc.primary = 30, arc.secondary = 20, arc.start = 0.3, arc.sweep = 2.5;
    ASSERT_EQ(kelArc_create(&d, nullptr, &arc, KEL_TYPE_ARC), 0);
    ASSERT_EQ(kelBspline_convertToCurve(&curve, d), 0);
    EXPECT_EQ(curve.order, 3);
    // A quadratic without weights can only trace a parabola, so an exact elliptical arc needs
    // them.
    EXPECT_NE(curve.weights, nullptr);
    for (int i = 0; i <= 40; ++i) {
        DPoint3d p = at(curve, i / 40.0);
        double a = (p.y - 200) / 30, b = -(p.x - 100) / 20;  // along the primary and secondary axes
        EXPECT_NEAR(a * a + b * b, 1, 1e-12) << i;
        EXPECT_NEAR(p.z, 5, 1e-12);
    }
    DPoint3d s = at(curve, 0), e = at(curve, 1);
    // Dividing by the radii first turns the ellipse into a unit circle, so atan2 returns the arc's
    // own parameter angle. The end, 2.8, is below pi and does not wrap.
    EXPECT_NEAR(std::atan2(-(s.x - 100) / 20, (s.y - 200) / 30), 0.3, 1e-12);
    EXPECT_NEAR(std::atan2(-(e.x - 100) / 20, (e.y - 200) / 30), 2.8, 1e-12);
    // The plain copy moves ownership of the arrays to arcCurve. Clearing curve keeps the next
    // conversion from touching them and the two frees at the end from meeting.
    KelBsplineCurve arcCurve = curve;
    curve = KelBsplineCurve{};

    // A chain of a line and the arc: joined, through both, at order 3.
    // (Vertices are whole design units.)
    DPoint3d joint = {std::round(s.x), std::round(s.y), std::round(s.z)};
    // The arc starts near (94.09, 228.66), so the line ends at (94, 229), about 0.35 away. The
    // chain is expected to pass through the line's end at the joint.
    DPoint3d start = {joint.x - 50, joint.y, joint.z};
    std::vector<uint8_t> chain = header(KEL_TYPE_COMPLEX_CHAIN, 48);
    ElementDescr *ch = make(chain);
    std::vector<uint8_t> line = vertices(KEL_TYPE_LINE, {start, joint});
    ASSERT_EQ(kelElmdscr_appendElement(ch, line.data(), uint32_t(line.size())), 0);
    ASSERT_EQ(kelElmdscr_appendDscr(ch, d), 0);
    // The chain now holds the arc's descriptor, and freeing the chain releases both; clearing d
    // prevents a second free.
    d = nullptr;
    ASSERT_EQ(kelElmdscr_validate(ch, 0), 0);
    ASSERT_EQ(kelBspline_convertToCurve(&curve, ch), 0);
    // The line alone would have order 2 and is raised to the arc's order, as one curve has a
    // single order.
    EXPECT_EQ(curve.order, 3);
    EXPECT_LT(dist(at(curve, 0), start), 1e-9);
    // Each of the two components takes half of the parameter range, so 0.25 is the middle of the
    // line, 25 units along its length of 50.
    EXPECT_LT(dist(at(curve, 0.25), {start.x + 25, start.y, start.z}), 1e-9);
    EXPECT_LT(dist(at(curve, 0.5), joint), 1e-9);
    // By the same split, 0.75 is the middle of the arc, parameter 0.5 of the arc converted alone.
    EXPECT_LT(dist(at(curve, 0.75), at(arcCurve, 0.5)), 1e-9);
    EXPECT_LT(dist(at(curve, 1), e), 1e-9);
    kelBspline_freeCurve(&curve);
    kelBspline_freeCurve(&arcCurve);
    kelElmdscr_freeAll(&ch);
}

TEST_F(BsplineElements, StoredBsplinesThroughTheCurrentTransform) {
    // A periodic (unclamped, uniform) cubic as stored: clamped on conversion,
    // same shape over its domain.
    std::vector<DPoint3d> poles = {{0, 0, 0}, {4, 0, 0}, {4, 4, 1}, {0, 4, 0}, {-2, 2, 0}, {1, -1, 0}};
    std::vector<double> knots;
    // Six poles of order 4 need ten knots. The domain runs from knot 3 to knot 6, that is from 3
    // to 6.
    for (int i = 0; i < 10; ++i) knots.push_back(i);
    ElementDescr *d = make(bsplineCurve(4, poles, {}, knots, 0));
    KelBsplineCurve curve{};
    ASSERT_EQ(kelBspline_convertToCurve(&curve, d), 0);
    // Four equal knots at the start are what clamping an order 4 curve means, and the domain is
    // rescaled to begin at 0.
    EXPECT_EQ(curve.knots[0], 0.0);
    EXPECT_EQ(curve.knots[3], 0.0);
    // Borrows the test's vectors as the unconverted reference, so it must not be passed to
    // kelBspline_freeCurve.
    KelBsplineCurve raw = {4, 6, 0, 0, poles.data(), nullptr, knots.data()};
    for (int i = 0; i <= 12; ++i) {
        // Walks the stored domain and maps it to 0 to 1; at i = 6, u is 4.5 and the converted
        // curve is read at 0.5.
        double u = 3 + 3.0 * i / 12;
        EXPECT_LT(dist(at(curve, (u - 3) / 3), at(raw, u)), 1e-12) << u;
    }
    kelBspline_freeCurve(&curve);

    // An outer knot far beyond the domain: clamping must not lose the domain's
    // own knots to rounding.
    std::vector<DPoint3d> five = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}};
    // With order 2 and five poles the domain is knot 1 to knot 5, or 0 to 1, so 1e115 lies outside
    // it. Arithmetic that mixed it with 0.25 would lose the 0.25 entirely.
    ElementDescr *far = make(bsplineCurve(2, five, {}, {0, 0, 0.25, 0.5, 0.75, 1, 1e115}, 0));
    ASSERT_EQ(kelBspline_convertToCurve(&curve, far), 0);
    for (int i = 0; i < 5; ++i) EXPECT_LT(dist(at(curve, i / 4.0), five[i]), 1e-12) << i;
    kelBspline_freeCurve(&curve);
    kelElmdscr_freeAll(&far);

    // Master units through the transform stack: poles scale by 1000.
    double saved = tcbP->uorPerMaster;
    // Set before the transform is built, because the expected scale of 1000 comes from this value.
    tcbP->uorPerMaster = 1000;
    ASSERT_EQ(kelCurrTrans_begin(), 0);
    ASSERT_EQ(kelCurrTrans_masterUnitsIdentity(0), 0);
    ASSERT_EQ(kelBspline_convertToCurve(&curve, d), 0);
    // The middle of the converted curve is 4.5 on the raw one, the same pairing as in the loop
    // above.
    DPoint3d p = at(curve, 0.5), q = at(raw, 4.5);
    EXPECT_LT(dist(p, {q.x * 1000, q.y * 1000, q.z * 1000}), 1e-9);
    kelBspline_freeCurve(&curve);
    // Takes off the transform that begin put on, so the conversions after this one are unscaled
    // again.
    ASSERT_EQ(kelCurrTrans_end(), 0);
    tcbP->uorPerMaster = saved;
    kelElmdscr_freeAll(&d);

    // A rational surface (24): the stored net.
    const int nu = 3, nv = 2;
    std::vector<DPoint3d> net = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {0, 3, 0}, {1, 3, 2}, {2, 3, 0}};
    std::vector<double> w = {1, 2, 1, 1, 0.5, 1}, uk = {0, 0, 0, 1, 1, 1}, vk = {0, 0, 1, 1};
    // Six poles, six weights, six u knots and four v knots make 48 + 144 + 48 + 48 + 32 = 320
    // bytes.
    std::vector<uint8_t> e = header(KEL_TYPE_BSPLINE_SURFACE, 48 + 24 * 6 + 8 * 6 + 8 * 6 + 8 * 4);
    // Bytes 40 and 41 are the orders in u and v, so the knot counts are 3 + 3 = 6 and 2 + 2 = 4.
    // The 2 at offset 42 goes with the weights stored after the poles.
    e[40] = 3, e[41] = 2, e[42] = 2;
    put16(e, 44, nu), put16(e, 46, nv);
    size_t off = 48;
    // Poles go row by row with u running fastest, each multiplied by its weight as in the curve
    // element.
    for (int i = 0; i < 6; ++i, off += 24)
        putF64(e, off, net[i].x * w[i]), putF64(e, off + 8, net[i].y * w[i]), putF64(e, off + 16, net[i].z * w[i]);
    for (double x : w) putF64(e, off, x), off += 8;
    for (double x : uk) putF64(e, off, x), off += 8;
    for (double x : vk) putF64(e, off, x), off += 8;
    d = make(e);
    KelBsplineSurface s{};
    ASSERT_EQ(kelBspline_convertToSurface(&s, d), 0);
    ASSERT_EQ(s.uNumPoles, 3);
    ASSERT_EQ(s.vNumPoles, 2);
    DPoint3d mid;
    ASSERT_EQ(kelBspline_evaluateSurfacePoint(&mid, nullptr, nullptr, &s, 0.5, 0), 0);
    // Row 0 at u = 1/2: (0.25 P0 + 0.5 * 2 P1 + 0.25 P2) / (0.25 + 1 + 0.25).
    EXPECT_NEAR(mid.x, 1, 1e-12);
    // Only P1 has height, so z is 0.5 * 2 * 1 = 1 over the summed weight 1.5.
    EXPECT_NEAR(mid.z, 1 / 1.5, 1e-12);
    kelBspline_freeSurface(&s);
    // Damaged counts are refused.
    e[40] = 9;
    ElementDescr *bad = make(e);
    EXPECT_EQ(kelBspline_convertToSurface(&s, bad), -102);
    kelElmdscr_freeAll(&bad);
    kelElmdscr_freeAll(&d);
}

TEST_F(BsplineElements, SurfacesSolidsAndRegions) {
    // A surface of revolution (18, kind 1) of a line about z.
    std::vector<uint8_t> e = header(KEL_TYPE_SURFACE, 108);
    e[48] = 1;
    // Offset 52 holds a point on the axis, 76 the axis direction and 100 the sweep angle, here
    // half a turn.
    putF64(e, 52, 0), putF64(e, 60, 0), putF64(e, 68, 0);
    putF64(e, 76, 0), putF64(e, 84, 0), putF64(e, 92, 1);
    putF64(e, 100, M_PI);
    ElementDescr *d = make(e);
    std::vector<uint8_t> profile = vertices(KEL_TYPE_LINE, {{10, 0, 0}, {20, 0, 30}});
    ASSERT_EQ(kelElmdscr_appendElement(d, profile.data(), uint32_t(profile.size())), 0);
    KelBsplineSurface s{};
    ASSERT_EQ(kelBspline_convertToSurface(&s, d), 0);
    DPoint3d p;
    ASSERT_EQ(kelBspline_evaluateSurfacePoint(&p, nullptr, nullptr, &s, 1, 0.5), 0);
    // In u the surface runs round the axis and in v along the line. The line's middle, (15, 0,
    // 15), turned by half a circle, lands at (-15, 0, 15).
    EXPECT_NEAR(p.x, -15, 1e-12);
    EXPECT_NEAR(p.y, 0, 1e-12);
    EXPECT_NEAR(p.z, 15, 1e-12);
    kelBspline_freeSurface(&s);
    kelElmdscr_freeAll(&d);

    // A solid of projection (19, kind 2) of a square, moved by a transform.
    e = header(KEL_TYPE_SOLID, 108);
    e[48] = 2;
    // For a projection the vector at 76 is the sweep itself, so its length counts: the square is
    // carried up by 7.
    putF64(e, 76, 0), putF64(e, 84, 0), putF64(e, 92, 7);
    d = make(e);
    std::vector<uint8_t> square = vertices(KEL_TYPE_SHAPE, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}});
    ASSERT_EQ(kelElmdscr_appendElement(d, square.data(), uint32_t(square.size())), 0);
    Transform t = {{{1, 0, 0, 100}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    ASSERT_EQ(kelBspline_solidToSurface(&s, d, &t), 0);
    EXPECT_EQ(s.uClosed, 1);
    // The square's four equal sides each take a quarter of u, so 0.25 is the corner (4, 0), moved
    // to x = 104 by the transform. At v = 1 it is at the top.
    ASSERT_EQ(kelBspline_evaluateSurfacePoint(&p, nullptr, nullptr, &s, 0.25, 1), 0);
    EXPECT_NEAR(p.x, 104, 1e-12);
    EXPECT_NEAR(p.z, 7, 1e-12);
    // Its caps close both ends.
    KelBsplineSurface cap{};
    // The 1 selects the end at v = 1. The centre of that cap is the centre of the moved square, x
    // = 102 at height 7.
    ASSERT_EQ(kelBspline_extractCap(&cap, &s, 1, 0.01), 0);
    ASSERT_EQ(kelBspline_evaluateSurfacePoint(&p, nullptr, nullptr, &cap, 0.5, 0.5), 0);
    EXPECT_NEAR(p.x, 102, 1e-12);
    EXPECT_NEAR(p.z, 7, 1e-12);
    kelBspline_freeSurface(&cap);
    kelBspline_freeSurface(&s);
    ElementDescr *shape = make(square);
    // The shape is the same square without a solid around it, so there is no sweep to build from.
    EXPECT_EQ(kelBspline_solidToSurface(&s, shape, nullptr), -102);
    kelElmdscr_freeAll(&shape);
    kelElmdscr_freeAll(&d);

    // A closed B-spline curve flagged as a region becomes a plane patch with
    // the curve as its boundary; without the flag it is no surface.
    std::vector<DPoint3d> loop = {{0, 0, 3}, {10, 0, 3}, {10, 10, 3}, {0, 10, 3}, {0, 0, 3}};
    std::vector<double> k = {0, 0, 0.25, 0.5, 0.75, 1, 1};
    // The two flag values tried here, 0x81 and 0x01, differ in the 0x80 bit alone, which marks the
    // region.
    d = make(bsplineCurve(2, loop, {}, k, 0x81));
    ASSERT_EQ(kelBspline_convertToSurface(&s, d), 0);
    ASSERT_EQ(s.numBounds, 1);
    EXPECT_EQ(s.hasOuterBoundary, 1);
    // Boundary points are parameters of the plane patch, not positions, so each is evaluated on
    // the surface before it is compared with the square's sides.
    for (int32_t i = 0; i < s.boundaries[0].numPoints; ++i) {
        ASSERT_EQ(kelBspline_evaluateSurfacePoint(&p, nullptr, nullptr, &s, s.boundaries[0].points[i].x,
                                                  s.boundaries[0].points[i].y), 0);
        EXPECT_NEAR(p.z, 3, 1e-12);
        EXPECT_TRUE(std::fabs(p.x) < 1e-9 || std::fabs(p.x - 10) < 1e-9 || std::fabs(p.y) < 1e-9 ||
                    std::fabs(p.y - 10) < 1e-9);
    }
    kelBspline_freeSurface(&s);
    kelElmdscr_freeAll(&d);
    d = make(bsplineCurve(2, loop, {}, k, 0x01));
    EXPECT_EQ(kelBspline_convertToSurface(&s, d), -102);
    kelElmdscr_freeAll(&d);
    // Texts do not convert.
    d = make(header(KEL_TYPE_TEXT, 100));
    KelBsplineCurve c{};
    EXPECT_EQ(kelBspline_convertToCurve(&c, d), -102);
    kelElmdscr_freeAll(&d);
}


TEST_F(BsplineElements, RecordsBecomeElementsWithTheTemplatesSymbology) {
    // Template: a line on level 7 in colour 5.
    std::vector<uint8_t> t = vertices(KEL_TYPE_LINE, {{0, 0, 0}, {1, 1, 1}});
    // Byte 0 holds the level and byte 37 the colour. The type sits in byte 1, so this leaves the
    // element a line.
    t[0] = 7;
    t[37] = 5;
    ElementDescr *templ = make(t);
    std::vector<DPoint3d> poles = {{0, 0, 0}, {2, 4, 0}, {6, 4, 1}, {8, 0, 0}};
    std::vector<double> w = {1, 0.5, 2, 1}, k = {0, 0, 0, 0.5, 1, 1, 1};
    // Curve records hold poles already multiplied by their weights, so the plain points are
    // converted before the record is made.
    for (size_t i = 0; i < poles.size(); ++i) poles[i] = {poles[i].x * w[i], poles[i].y * w[i], poles[i].z * w[i]};
    KelBsplineCurve c = {3, 4, 0, 0, poles.data(), w.data(), k.data()};
    ElementDescr *d = nullptr;
    ASSERT_EQ(kelBspline_createCurveElement(&d, &c, templ), 0);
    EXPECT_EQ(kelElement_getType(d), KEL_TYPE_BSPLINE_CURVE);
    // Starting at -1 makes a query that writes nothing fail the checks.
    int32_t colour = -1, level = -1;
    ASSERT_EQ(kelElement_getSymbology(&colour, nullptr, nullptr, d), 0);
    EXPECT_EQ(colour, 5);
    ASSERT_EQ(kelElement_getProperties(&level, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, d), 0);
    EXPECT_EQ(level, 7);
    KelBsplineCurve back{};
    ASSERT_EQ(kelBspline_convertToCurve(&back, d), 0);
    // Converting back must give the same curve, which shows that the weighted poles are neither
    // multiplied nor divided twice on the way.
    for (int i = 0; i <= 10; ++i) EXPECT_LT(dist(at(back, i / 10.0), at(c, i / 10.0)), 1e-12) << i;
    kelBspline_freeCurve(&back);
    kelElmdscr_freeAll(&d);

    // A surface of revolution and back.
    std::vector<DPoint3d> prof = {{1, 0, 0}, {2, 0, 1}, {1, 0, 2}};
    double pk[6] = {0, 0, 0, 1, 1, 1};
    KelBsplineCurve profile = {3, 3, 0, 0, prof.data(), nullptr, pk};
    DPoint3d o = {0, 0, 0}, axis = {0, 0, 1};
    KelBsplineSurface s{}, s2{};
    ASSERT_EQ(kelBspline_surfaceOfRevolution(&s, &profile, &o, &axis, 0, M_PI), 0);
    // Without a template the element is still created; the template supplies just its symbology.
    ASSERT_EQ(kelBspline_createSurfaceElement(&d, &s, nullptr), 0);
    ASSERT_EQ(kelBspline_convertToSurface(&s2, d), 0);
    for (double u : {0.0, 0.3, 1.0})
        for (double v : {0.0, 0.6, 1.0}) {
            DPoint3d a, b;
            ASSERT_EQ(kelBspline_evaluateSurfacePoint(&a, nullptr, nullptr, &s, u, v), 0);
            ASSERT_EQ(kelBspline_evaluateSurfacePoint(&b, nullptr, nullptr, &s2, u, v), 0);
            EXPECT_LT(dist(a, b), 1e-12);
        }
    kelBspline_freeSurface(&s);
    kelBspline_freeSurface(&s2);
    kelElmdscr_freeAll(&d);

    // More poles than one element holds.
    std::vector<DPoint3d> many(5000, {1, 2, 3});
    std::vector<double> mk(5002);
    kelBspline_uniformKnots(mk.data(), 5000, 2);
    KelBsplineCurve big = {2, 5000, 0, 0, many.data(), nullptr, mk.data()};
    EXPECT_EQ(kelBspline_createCurveElement(&d, &big, nullptr), -102);
    // A refused creation leaves the descriptor null, so there is nothing to release.
    EXPECT_EQ(d, nullptr);
    kelElmdscr_freeAll(&templ);
}

}  // namespace
