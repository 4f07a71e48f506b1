// Record checks and the module's own rational tensor-product evaluator.
#include <algorithm>
#include <cmath>

#include "mesh_internal.h"

namespace vumeshint {

namespace {

// Sizes the stack arrays of basis and the two evaluate methods. knotsUsable refuses larger orders,
// so records must pass the checks before they are evaluated.
constexpr int32_t kMaxOrder = KEL_BSPLINE_MAX_ORDER;

bool finite3(const DPoint3d &p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Reads numPoles + order knots from k. The callers bound numPoles first, which keeps that sum from
// overflowing.
bool knotsUsable(const double *k, int32_t numPoles, int32_t order) {
    if (!k || order < 2 || order > kMaxOrder || numPoles < order) return false;
    const int32_t n = numPoles + order;
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(k[i])) return false;
        if (i > 0 && k[i] < k[i - 1]) return false;
    }
    // a non-empty domain whose width does not overflow
    return k[numPoles] > k[order - 1] && std::isfinite(k[numPoles] - k[order - 1]);
}

// Weights must be strictly positive because the evaluators divide by their blended sum, which
// could otherwise vanish.
bool polesUsable(const DPoint3d *poles, const double *weights, size_t n) {
    if (!poles) return false;
    for (size_t i = 0; i < n; ++i) {
        if (!finite3(poles[i])) return false;
        if (weights && !(std::isfinite(weights[i]) && weights[i] > 0)) return false;
    }
    return true;
}

}  // namespace

// One instance serves the whole module, so a change made through the reference holds for later
// calls until resetSettings.
Settings &settings() {
    static Settings s;
    return s;
}

void resetSettings() { settings() = Settings(); }

bool toleranceIsUsable(double t) { return std::isfinite(t) && t > 0; }

bool curveIsUsable(const KelBsplineCurve *c) {
    if (!c || c->numPoles > KEL_BSPLINE_MAX_POLES) return false;
    if (!knotsUsable(c->knots, c->numPoles, c->order)) return false;
    return polesUsable(c->poles, c->weights, size_t(c->numPoles));
}

bool surfaceIsUsable(const KelBsplineSurface *s) {
    if (!s || s->uNumPoles > KEL_BSPLINE_MAX_POLES || s->vNumPoles > KEL_BSPLINE_MAX_POLES)
        return false;
    // Negative counts are refused before the casts, which would turn them into huge unsigned
    // values. The product is capped as well, since two counts that pass alone can still make too
    // large a net.
    if (s->uNumPoles < 0 || s->vNumPoles < 0 ||
        size_t(s->uNumPoles) * size_t(s->vNumPoles) > size_t(KEL_BSPLINE_MAX_POLES))
        return false;
    if (!knotsUsable(s->uKnots, s->uNumPoles, s->uOrder) ||
        !knotsUsable(s->vKnots, s->vNumPoles, s->vOrder))
        return false;
    const size_t n = size_t(s->uNumPoles) * size_t(s->vNumPoles);
    if (!polesUsable(s->poles, s->weights, n)) return false;
    if (s->numBounds < 0 || s->numBounds > KEL_BSPLINE_MAX_BOUNDARY_POINTS) return false;
    if (s->numBounds > 0 && !s->boundaries) return false;
    // The limit applies to the points of all boundaries together, so the sum is tested after each
    // one and before its points are read.
    size_t total = 0;
    for (int32_t b = 0; b < s->numBounds; ++b) {
        const KelBsplineBoundary &bd = s->boundaries[b];
        if (bd.numPoints < 0 || (bd.numPoints > 0 && !bd.points)) return false;
        total += size_t(bd.numPoints);
        if (total > size_t(KEL_BSPLINE_MAX_BOUNDARY_POINTS)) return false;
        for (int32_t i = 0; i < bd.numPoints; ++i) {
            const DPoint2d &p = bd.points[i];
            // Written as a negated range test so that a NaN coordinate fails too.
            if (!(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1)) return false;
        }
    }
    return true;
}

// Maps the domain k[ord - 1] to k[n] onto 0 to 1; knots outside it land below 0 or above 1. With
// order 3 and 4 poles, 0 0 0 2 4 4 4 becomes 0 0 0 0.5 1 1 1. The domain must have a width above
// zero, which knotsUsable checks, as the width is the divisor.
void KnotAxis::assign(const double *k, int32_t n, int32_t ord) {
    order = ord;
    numPoles = n;
    const double a = k[ord - 1], b = k[n];
    knots.resize(size_t(n) + size_t(ord));
    for (size_t i = 0; i < knots.size(); ++i) knots[i] = (k[i] - a) / (b - a);
    // exact ends, so that grid values and spans agree at 0 and 1
    for (int32_t i = 0; i < ord; ++i) {
        if (k[i] == a) knots[size_t(i)] = 0;
        if (k[size_t(n) + size_t(i)] == b) knots[size_t(n) + size_t(i)] = 1;
    }
    for (int32_t i = ord; i < n; ++i) {
        if (k[i] == a) knots[size_t(i)] = 0;
        if (k[i] == b) knots[size_t(i)] = 1;
    }
}

int32_t KnotAxis::span(double t) const {
    const int32_t p = order - 1;
    // The negated test moves values before the domain, and NaN, to its start.
    if (!(t > knots[size_t(p)])) t = knots[size_t(p)];
    // last non-empty span for the domain's end
    int32_t lo = p, hi = numPoles;  // knots[lo] <= t, and the answer is below hi
    // No span begins at the domain's end, so the search steps back over repeated knots. For 0 0 0
    // 0.5 1 1 1 with order 3, t = 1 gives span 3, from 0.5 to 1.
    if (t >= knots[size_t(numPoles)]) {
        int32_t k = numPoles - 1;
        while (k > p && knots[size_t(k)] == knots[size_t(k) + 1]) --k;
        return k;
    }
    // Bisection keeps knots[lo] <= t < knots[hi]. At a repeated knot lo ends on the last copy, so
    // the span found is not empty. With the knots 0 0 0 0.5 1 1 1, t = 0.25 first tries index 3,
    // lowers hi to 3 and returns 2.
    while (hi - lo > 1) {
        int32_t mid = lo + (hi - lo) / 2;
        if (knots[size_t(mid)] <= t) lo = mid;
        else hi = mid;
    }
    return lo;
}

// Raises the basis one degree per pass, in place. N[k] and dN[k] belong to pole sp - p + k, and
// both arrays need room for order values. Knots 0 0 1 1 with order 2, span 1 and t = 0.25 give N =
// 0.75, 0.25 and dN = -1, 1.
void KnotAxis::basis(int32_t sp, double t, double *N, double *dN) const {
    const int32_t p = order - 1;
    const double *U = knots.data();
    double left[kMaxOrder + 1], right[kMaxOrder + 1], prev[kMaxOrder + 1];
    N[0] = 1;
    prev[0] = 1;
    for (int32_t j = 1; j <= p; ++j) {
        // Keeps the values of degree p - 1 before the last pass overwrites them; the derivative
        // loop is built from them.
        if (j == p)
            for (int32_t r = 0; r < p; ++r) prev[r] = N[r];
        left[j] = t - U[sp + 1 - j];
        right[j] = U[sp + j] - t;
        double saved = 0;
        for (int32_t r = 0; r < j; ++r) {
            const double den = right[r + 1] + left[j - r];
            // A zero knot distance counts as a zero term, the usual convention for repeated knots.
            const double temp = den != 0 ? N[r] / den : 0;
            N[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N[j] = saved;
    }
    // derivative from the basis of one degree lower
    for (int32_t k = 0; k <= p; ++k) {
        const int32_t i = sp - p + k;
        double d = 0;
        if (k > 0) {
            const double den = U[i + p] - U[i];
            if (den != 0) d += prev[k - 1] / den;
        }
        if (k < p) {
            const double den = U[i + p + 1] - U[i + 1];
            if (den != 0) d -= prev[k] / den;
        }
        dN[k] = p * d;
    }
}

void SurfaceEval::assign(const KelBsplineSurface *surface) {
    // Keeps the pointer while the knots are copied, so the record and its poles must outlive the
    // evaluator.
    s = surface;
    u.assign(surface->uKnots, surface->uNumPoles, surface->uOrder);
    v.assign(surface->vKnots, surface->vNumPoles, surface->vOrder);
}

void SurfaceEval::evaluate(double uu, double vv, DPoint3d &p, DPoint3d &pu, DPoint3d &pv) const {
    double Nu[kMaxOrder + 1], dNu[kMaxOrder + 1], Nv[kMaxOrder + 1], dNv[kMaxOrder + 1];
    const int32_t su = u.span(uu), sv = v.span(vv);
    // Values slightly outside the square are evaluated on its side instead of extrapolating the
    // end span's polynomial.
    const double tu = std::clamp(uu, 0.0, 1.0), tv = std::clamp(vv, 0.0, 1.0);
    u.basis(su, tu, Nu, dNu);
    v.basis(sv, tv, Nv, dNv);
    const int32_t pu1 = u.order - 1, pv1 = v.order - 1;
    double A[3] = {0, 0, 0}, Au[3] = {0, 0, 0}, Av[3] = {0, 0, 0};
    double W = 0, Wu = 0, Wv = 0;
    for (int32_t b = 0; b <= pv1; ++b) {
        const size_t j = size_t(sv - pv1 + b);
        for (int32_t a = 0; a <= pu1; ++a) {
            const size_t i = size_t(su - pu1 + a);
            // Poles are stored with u running fastest.
            const size_t idx = j * size_t(s->uNumPoles) + i;
            const DPoint3d &P = s->poles[idx];
            const double w = s->weights ? s->weights[idx] : 1.0;
            const double f = Nu[a] * Nv[b], fu = dNu[a] * Nv[b], fv = Nu[a] * dNv[b];
            const double c[3] = {P.x, P.y, P.z};
            // The poles are homogeneous, already multiplied by their weights, so the weight enters
            // W but not A. Multiplying here would apply it twice.
            for (int q = 0; q < 3; ++q) {
                A[q] += f * c[q];
                Au[q] += fu * c[q];
                Av[q] += fv * c[q];
            }
            W += f * w;
            Wu += fu * w;
            Wv += fv * w;
        }
    }
    double S[3], Su[3], Sv[3];
    for (int q = 0; q < 3; ++q) {
        S[q] = A[q] / W;
        // Quotient rule for A / W, reusing the finished point S. Without weights W is 1 and Wu is
        // 0 up to rounding, which leaves Au.
        Su[q] = (Au[q] - Wu * S[q]) / W;
        Sv[q] = (Av[q] - Wv * S[q]) / W;
    }
    p = {S[0], S[1], S[2]};
    pu = {Su[0], Su[1], Su[2]};
    pv = {Sv[0], Sv[1], Sv[2]};
}

namespace {

bool unitCross(const DPoint3d &a, const DPoint3d &b, DPoint3d &n) {
    n = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const double lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    // The cross product's length is compared with the product of both lengths, so the test bounds
    // the sine of the angle and does not depend on the surface's size. Zero vectors and NaN fail
    // the strict comparison.
    if (!(len > 1e-12 * la * lb) || !std::isfinite(len) || len == 0) return false;
    n = {n.x / len, n.y / len, n.z / len};
    return true;
}

}  // namespace

// p is the point at the requested parameters even when the normal is taken from the second try,
// whose point goes to q. On failure n is the zero vector.
bool SurfaceEval::normal(double uu, double vv, DPoint3d &p, DPoint3d &n) const {
    DPoint3d pu, pv;
    evaluate(uu, vv, p, pu, pv);
    if (unitCross(pu, pv, n)) return true;
    // a collapsed side: the normal just inside the square
    const double step = 1e-6;
    // Moves each parameter towards the centre in proportion to its distance from it: 0 becomes
    // 0.000001, 1 becomes 0.999999 and 0.5 stays.
    const double u2 = uu + (0.5 - uu) * step * 2, v2 = vv + (0.5 - vv) * step * 2;
    DPoint3d q;
    evaluate(u2, v2, q, pu, pv);
    if (unitCross(pu, pv, n)) return true;
    n = {0, 0, 0};
    return false;
}

void CurveEval::assign(const KelBsplineCurve *curve) {
    // The record is referenced, not copied, and must outlive the evaluator; the knots alone are
    // copied into k.
    c = curve;
    k.assign(curve->knots, curve->numPoles, curve->order);
}

// The one-direction form of SurfaceEval::evaluate, with homogeneous poles and the same quotient
// rule. d is the derivative per unit of the normalized parameter, not of the record's own knots.
void CurveEval::evaluate(double t, DPoint3d &p, DPoint3d &d) const {
    double N[kMaxOrder + 1], dN[kMaxOrder + 1];
    const int32_t sp = k.span(t);
    k.basis(sp, std::clamp(t, 0.0, 1.0), N, dN);
    const int32_t p1 = k.order - 1;
    double A[3] = {0, 0, 0}, Ad[3] = {0, 0, 0}, W = 0, Wd = 0;
    for (int32_t a = 0; a <= p1; ++a) {
        const size_t i = size_t(sp - p1 + a);
        const DPoint3d &P = c->poles[i];
        const double w = c->weights ? c->weights[i] : 1.0;
        const double q[3] = {P.x, P.y, P.z};
        for (int r = 0; r < 3; ++r) {
            A[r] += N[a] * q[r];
            Ad[r] += dN[a] * q[r];
        }
        W += N[a] * w;
        Wd += dN[a] * w;
    }
    double S[3], D[3];
    for (int r = 0; r < 3; ++r) {
        S[r] = A[r] / W;
        D[r] = (Ad[r] - Wd * S[r]) / W;
    }
    p = {S[0], S[1], S[2]};
    d = {D[0], D[1], D[2]};
}

}  // namespace vumeshint
