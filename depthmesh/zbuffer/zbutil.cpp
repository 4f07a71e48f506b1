// Small geometric routines of the depth buffer: perspective, interpolation,
// plane clipping, closest approach, chord tests, ellipses, depth change.
#include <algorithm>
#include <climits>
#include <cmath>

#include "depthmesh/zbpoly.h"
#include "zbarray_internal.h"

namespace {

inline double dot(const DPoint3d &a, const DPoint3d &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline DPoint3d sub(const DPoint3d &a, const DPoint3d &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline DPoint3d along(const DPoint3d &a, const DPoint3d &d, double t) {
    return {a.x + t * d.x, a.y + t * d.y, a.z + t * d.z};
}

// Limits are tested before the cast because converting an out-of-range double to an integer is
// undefined. NaN gives 0, and fractions are cut towards zero: -2.9 becomes -2.
int32_t saturate(double v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

// Null indices mean the values are taken in order. Given indices are used unchecked and must lie
// within values. With nothing to combine, the results are all ones for AND and zero for OR.
void zbutil_indexedBitops(uint32_t *andOut, uint32_t *orOut, const int32_t *indices, int32_t count,
                          const uint32_t *values) {
    uint32_t a = 0xFFFFFFFFu, o = 0;
    if (values)
        for (int32_t i = 0; i < count; ++i) {
            uint32_t v = values[indices ? indices[i] : i];
            a &= v;
            o |= v;
        }
    if (andOut) *andOut = a;
    if (orOut) *orOut = o;
}

// An empty list leaves both outputs untouched, so the caller must preset them if count can be 0.
void zbutil_getMinMax(DPoint3d *min, DPoint3d *max, const DPoint3d *p, int32_t count) {
    if (count <= 0 || !p) return;
    DPoint3d lo = p[0], hi = p[0];
    for (int32_t i = 1; i < count; ++i) {
        lo = {std::min(lo.x, p[i].x), std::min(lo.y, p[i].y), std::min(lo.z, p[i].z)};
        hi = {std::max(hi.x, p[i].x), std::max(hi.y, p[i].y), std::max(hi.z, p[i].z)};
    }
    if (min) *min = lo;
    if (max) *max = hi;
}

int32_t zbutil_getBlockedCount(int32_t n, int32_t block, int32_t minimum) {
    // No multiple of a block <= 0 is sought: the count itself is used.
    int64_t v = n;
    if (block > 0) {
        // Rounds up for either sign, since integer division cuts towards zero: with block 4, 10
        // gives 12 and -5 gives -4.
        int64_t q = v >= 0 ? (v + block - 1) / block : -((-v) / block);
        v = q * block;
    }
    // Applied after the rounding, so the result need not be a multiple: n = 1, block 4 and minimum
    // 6 give 6.
    v = std::max<int64_t>(v, minimum);
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

void zbutil_applyPerspective(DPoint3d *out, const DPoint3d *in, double eye, double) {
    if (!out || !in) return;
    DPoint3d r = *in;
    // Only points clearly below z = 0 are projected, which keeps the division away from zero;
    // others are copied unchanged. With eye = -1 and z = -2, a is 0.5, so x and y are halved and z
    // becomes -0.5.
    if (in->z < -*fc_epsilonP) {
        double a = eye / in->z;
        r = {a * in->x, a * in->y, a - 1.0};
    }
    *out = r;
}

// Undoes zbutil_applyPerspective for points it projected: eye = -1 and z = -0.5 give a = 2 and z =
// -2 again. Points it only copied do not come back, and z must not be -1.
void zbutil_invertPerspective(DPoint3d *out, const DPoint3d *in, double eye) {
    if (!out || !in) return;
    double a = 1.0 / (in->z + 1.0);
    *out = {a * in->x, a * in->y, a * eye};
}

void zbutil_interpolatePoint(DPoint3d *out, const DPoint3d *a, const DPoint3d *b, double t) {
    if (!out || !a || !b) return;
    *out = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z)};
}

// The weighted form returns b exactly at t = 1 for finite input, which a + t(b - a) in
// zbutil_interpolatePoint need not do because of rounding. Neither clamps t.
void zbutil_interpolateParamPoint(DPoint2d *out, const DPoint2d *a, const DPoint2d *b, double t) {
    if (!out || !a || !b) return;
    *out = {(1.0 - t) * a->x + t * b->x, (1.0 - t) * a->y + t * b->y};
}

void zbutil_interpolateParamPointStep(DPoint2d *out, const DPoint2d *a, const DPoint2d *b,
                                      int32_t i, int32_t n) {
    if (!out || !a || !b) return;
    if (n == 0) {
        *out = *a;
        return;
    }
    // The cast comes before the division, so step 1 of 4 is 0.25 and not 0.
    zbutil_interpolateParamPoint(out, a, b, static_cast<double>(i) / n);
}

// Projects p onto the line through a and b. t is not clamped, so it is below 0 or above 1 beyond
// the ends; coincident a and b give 0.
void zbutil_parametricPositionBetweenPoints(double *t, const DPoint3d *a, const DPoint3d *b,
                                            const DPoint3d *p) {
    if (!t || !a || !b || !p) return;
    DPoint3d d = sub(*b, *a);
    double dd = dot(d, d);
    *t = dd == 0.0 ? 0.0 : dot(sub(*p, *a), d) / dd;
}

// Positive on the side the normal points to. The normal is not scaled to unit length, so both the
// value and the tolerance are in units of its length. Values within the tolerance become exactly
// 0, which the clipper relies on for its sign tests.
double zbutil_planeFunction(const DPoint3d *point, const DPoint3d *origin, const DPoint3d *normal,
                            double tolerance) {
    if (!point || !origin || !normal) return 0.0;
    double v = dot(sub(*point, *origin), *normal);
    return std::fabs(v) <= tolerance ? 0.0 : v;
}

// Keeps the part where the plane function is <= 0. The callback gets a pointer to a temporary
// copy, valid only during the call, and a flag that is 1 where the path comes back from the
// positive side.
void zbutil_simplePolygonClip(const DPoint3d *p, int32_t count, const DPoint3d *origin,
                              const DPoint3d *normal, int32_t closed, KelFunction emit, void *user,
                              double tolerance) {
    if (!p || count <= 0 || !origin || !normal || !emit) return;
    const intptr_t u = reinterpret_cast<intptr_t>(user);
    auto out = [&](const DPoint3d &q, int32_t flag) {
        DPoint3d copy = q;
        dlmSystem_callKelFunction(currKelDescP, emit, reinterpret_cast<intptr_t>(&copy), flag, u, 0,
                                  0, 0);
    };
    auto f = [&](int32_t i) { return zbutil_planeFunction(&p[i], origin, normal, tolerance); };
    auto cut = [&](int32_t i, int32_t j, double dp, double dq) {
        double t = dq == dp ? 0.0 : -dp / (dq - dp);
        return along(p[i], sub(p[j], p[i]), t);
    };
    int32_t edges = closed ? count : count - 1;
    // Each edge emits only its end point, so an open path needs its first point emitted here.
    if (!closed && f(0) <= 0.0) out(p[0], 0);
    for (int32_t i = 0; i < edges; ++i) {
        int32_t j = (i + 1) % count;
        double dp = f(i), dq = f(j);
        if (dq != 0.0 && dq <= 0.0) {
            // Crossing into the kept side: the cut point comes before the vertex. With dp = 2 and
            // dq = -2, t is 0.5.
            if (dp > 0.0) out(cut(i, j, dp, dq), 1);
            out(p[j], 0);
        } else if (dq > 0.0 && dp < 0.0) {
            out(cut(i, j, dp, dq), 0);
        } else if (dq == 0.0) {
            // A vertex on the plane is emitted as it is, with no cut computed, even when both its
            // neighbours are on the positive side.
            out(p[j], dp > 0.0 ? 1 : 0);
        }
    }
}

// Treats both pairs as infinite lines and solves for the s and t at which the joining vector is
// perpendicular to both. Lines from (0,0,0) to (1,0,0) and from (2,-1,5) to (2,0,5) give g = -1, h
// = -2 and l = -1, so s = 2 and t = 1. On failure no output is written.
int32_t zbutil_closestApproachOfLines(double *s, double *t, DPoint3d *onA, DPoint3d *onB,
                                      const DPoint3d *a0, const DPoint3d *a1, const DPoint3d *b0,
                                      const DPoint3d *b1, double limit) {
    if (!a0 || !a1 || !b0 || !b1) return ZB_FAILED;
    DPoint3d c = sub(*a1, *a0), d = sub(*b1, *b0), r = sub(*b0, *a0);
    double cd = dot(c, d), cc = dot(c, c), dd = dot(d, d), rd = dot(r, d), rc = dot(r, c);
    double g = cd * cd - cc * dd;
    double h = cd * rd - dd * rc;
    double l = cc * rd - cd * rc;
    // The limit bounds |s| and |t|, that is, distance counted in lengths of each line's own point
    // pair.
    if (limit <= 0.0) limit = 1000000.0;
    // g = 0 (coincident lines, a zero-length line) and non-finite input are
    // parallel too: there is no single answer.
    double bound = std::fabs(g) * limit;
    if (!(std::fabs(g) > 0.0) || !(std::fabs(l) <= bound) || !(std::fabs(h) <= bound))
        return ZB_FAILED;
    double sv = h / g, tv = l / g;
    if (s) *s = sv;
    if (t) *t = tv;
    if (onA) *onA = along(*a0, c, sv);
    if (onB) *onB = along(*b0, d, tv);
    return 0;
}

// Compares mid with the chord's midpoint on x and y separately; z plays no part. The midpoint is
// cut to whole cells, so 0 and 5 give 2. A tolerance of 0 or less always asks for more
// subdivision.
int32_t zbutil_moreSubdivisionNeededOnChord(const ZBPoint3i *p0, const ZBPoint3i *mid,
                                            const ZBPoint3i *p1, double tolerance) {
    if (!p0 || !mid || !p1) return 0;
    int64_t hx = (static_cast<int64_t>(p0->x) + p1->x) / 2;
    int64_t hy = (static_cast<int64_t>(p0->y) + p1->y) / 2;
    double ex = std::fabs(static_cast<double>(mid->x - hx));
    double ey = std::fabs(static_cast<double>(mid->y - hy));
    return ex >= tolerance || ey >= tolerance ? 1 : 0;
}

// The angle is in x, where zbutil_evaluateEllipse reads it.
void zbutil_fullCircleAngleRange(DPoint2d *start, DPoint2d *end, void *, void *) {
    const double pi = 3.14159265358979323846;
    if (start) *start = {-pi, 0.0};
    if (end) *end = {pi, 0.0};
}

void zbutil_evaluateEllipse(DPoint3d *point, DPoint3d *tangent, DPoint3d *second,
                            const DPoint2d *param, void *, const ZBEllipse *e) {
    if (!param || !e) return;
    double c = std::cos(param->x), s = std::sin(param->x);
    if (point)
        *point = {e->centre.x + c * e->vector0.x + s * e->vector90.x,
                  e->centre.y + c * e->vector0.y + s * e->vector90.y,
                  e->centre.z + c * e->vector0.z + s * e->vector90.z};
    // The derivatives use their own pair of vectors, so they match the point only if the caller
    // keeps both pairs consistent.
    if (tangent)
        *tangent = {c * e->derivVector90.x - s * e->derivVector0.x,
                    c * e->derivVector90.y - s * e->derivVector0.y,
                    c * e->derivVector90.z - s * e->derivVector0.z};
    if (second)
        *second = {-(c * e->derivVector0.x + s * e->derivVector90.x),
                   -(c * e->derivVector0.y + s * e->derivVector90.y),
                   -(c * e->derivVector0.z + s * e->derivVector90.z)};
}

// Measures how far c rises above the line from a to b, and raises *maxChange if this is larger.
// The return value is this call's own result, possibly negative, except on the early exits, which
// return the current maximum.
int32_t zbutil_updateDepthChange(int32_t *maxChange, const ZBPoint3i *a, const ZBPoint3i *b,
                                 const ZBPoint3i *c) {
    int32_t current = maxChange ? *maxChange : 0;
    if (!a || !b || !c) return current;
    // A point farther away than both ends is skipped.
    if (!(c->z >= a->z || c->z >= b->z)) return current;
    double dx = static_cast<double>(b->x) - a->x, dy = static_cast<double>(b->y) - a->y;
    bool xMajor = std::fabs(dx) >= std::fabs(dy);
    double major = xMajor ? dx : dy;
    if (major == 0.0) return current;
    double t =
        (xMajor ? static_cast<double>(c->x) - a->x : static_cast<double>(c->y) - a->y) / major;
    double depth = a->z + t * (static_cast<double>(b->z) - a->z);
    double minorAt = xMajor ? a->y + t * dy : a->x + t * dx;
    double dist = std::fabs((xMajor ? c->y : c->x) - minorAt);
    double diff = c->z - depth;
    // Beyond one cell the rise is spread over the distance: a = (0,0,0), b = (10,0,100) and c =
    // (5,4,90) give depth 50, diff 40, dist 4 and a result of 10. Within one cell it is not
    // divided, so a tiny distance cannot inflate it.
    int32_t v = saturate(dist <= 1.0 ? diff : diff / dist);
    if (maxChange && v > *maxChange) *maxChange = v;
    return v;
}

}  // extern "C"
