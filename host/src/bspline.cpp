// B-spline records and services. Internally every pole is homogeneous
// (x w, y w, z w, w), so knot insertion, splitting and evaluation treat
// rational and non-rational records alike.
#include "quillhost/bspline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Short names for the two failure codes of the record services. Functions that read design
// elements report kBadElement instead, and some of them translate kBad into it.
constexpr int32_t kBad = KEL_BSPLINE_BADARG;
constexpr int32_t kNoMem = KEL_BSPLINE_NOMEMORY;

// Sums of these are meaningful term by term, so interpolation and basis sums run over all four
// numbers and the division by w is left to the very end.
struct H {  // homogeneous point
    double x = 0, y = 0, z = 0, w = 0;
};
H operator*(double s, const H &a) { return {s * a.x, s * a.y, s * a.z, s * a.w}; }
H operator+(const H &a, const H &b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

DPoint3d sub(const DPoint3d &a, const DPoint3d &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
DPoint3d add(const DPoint3d &a, const DPoint3d &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
DPoint3d scale(double s, const DPoint3d &a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(const DPoint3d &a, const DPoint3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
DPoint3d cross(const DPoint3d &a, const DPoint3d &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(const DPoint3d &a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back as zero rather than as infinities; callers test the norm of the result
// to detect a missing direction.
DPoint3d unit(const DPoint3d &a) {
    double n = norm(a);
    return n > 0 ? scale(1 / n, a) : DPoint3d{0, 0, 0};
}
bool finite(const DPoint3d &p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A curve in working form.
struct Curve {
    int32_t order = 0;
    std::vector<H> poles;
    std::vector<double> knots;
    bool rational = false;
    int32_t closed = 0, periodic = 0;
    int32_t degree() const { return order - 1; }
    int32_t n() const { return static_cast<int32_t>(poles.size()); }
    // The domain starts at knot order - 1 and ends at knot n. Knots outside that range shape the
    // basis functions but are not valid parameters. With order 3 and 4 poles there are 7 knots,
    // and the domain runs from knots[2] to knots[4].
    double lo() const { return knots[order - 1]; }
    double hi() const { return knots[poles.size()]; }
};

// The caller passes count = poles + order and has already checked that poles is at least order,
// which keeps the two indices of the last test in range. That test demands a domain of positive
// length, so later divisions by hi - lo are defined.
bool validKnots(const double *k, int64_t count, int32_t order, int64_t poles) {
    if (!k) return false;
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(k[i])) return false;
        if (i > 0 && k[i] < k[i - 1]) return false;
    }
    // Inner knots of multiplicity above order would split the curve.
    for (int64_t i = 0, run = 1; i + 1 < count; ++i) {
        run = k[i + 1] == k[i] ? run + 1 : 1;
        if (run > order) return false;
    }
    return k[order - 1] < k[poles];
}

// Weights must be strictly positive, since evaluation divides by a weighted sum of them. Writing
// the test as a negated condition also turns away NaN.
bool validPoles(const DPoint3d *p, const double *w, int64_t count) {
    if (!p) return false;
    for (int64_t i = 0; i < count; ++i) {
        if (!finite(p[i])) return false;
        if (w && !(std::isfinite(w[i]) && w[i] > 0)) return false;
    }
    return true;
}

// Record poles are already multiplied by their weights, so they are copied unchanged and the
// weight becomes the fourth coordinate; a missing weight array counts as 1. The record must have
// been validated, because its counts size the copies here.
Curve load(const KelBsplineCurve &c) {
    Curve r;
    r.order = c.order;
    r.rational = c.weights != nullptr;
    r.closed = c.closed;
    r.periodic = c.periodic;
    r.poles.resize(static_cast<size_t>(c.numPoles));
    for (int32_t i = 0; i < c.numPoles; ++i) {
        double w = c.weights ? c.weights[i] : 1.0;
        r.poles[i] = {c.poles[i].x, c.poles[i].y, c.poles[i].z, w};
    }
    r.knots.assign(c.knots, c.knots + c.numPoles + c.order);
    return r;
}

// Memory from the host allocator, to be given back with dlmSystem_kelFree. A count of 0 still asks
// for one element, so callers can read null as failure without a special case for empty arrays.
template <typename T>
T *hostArray(size_t count) {
    return static_cast<T *>(dlmSystem_kelMalloc(std::max<size_t>(count, 1) * sizeof(T)));
}

// The inverse of load. All three arrays are obtained before out is written, so on failure the
// caller's record is untouched. On success it owns the new arrays; anything it pointed to before
// is overwritten, not freed.
int32_t store(KelBsplineCurve *out, const Curve &c) {
    size_t n = c.poles.size();
    DPoint3d *poles = hostArray<DPoint3d>(n);
    double *knots = hostArray<double>(n + static_cast<size_t>(c.order));
    double *weights = c.rational ? hostArray<double>(n) : nullptr;
    if (!poles || !knots || (c.rational && !weights)) {
        dlmSystem_kelFree(poles);
        dlmSystem_kelFree(knots);
        dlmSystem_kelFree(weights);
        return kNoMem;
    }
    for (size_t i = 0; i < n; ++i) {
        poles[i] = {c.poles[i].x, c.poles[i].y, c.poles[i].z};
        if (weights) weights[i] = c.poles[i].w;
    }
    // Copies as many knots as the vector holds, so the curve must satisfy knots = poles + order,
    // the size the array was given.
    std::copy(c.knots.begin(), c.knots.end(), knots);
    *out = {c.order, static_cast<int32_t>(n), c.closed, c.periodic, poles, weights, knots};
    return 0;
}

// Index of the knot span holding u: knots[s] <= u < knots[s + 1], within the domain.
int32_t findSpan(const double *k, int32_t n, int32_t p, double u) {
    if (u >= k[n]) {
        int32_t s = n - 1;
        while (s > p && k[s] == k[s + 1]) --s;
        return s;
    }
    if (u <= k[p]) {
        int32_t s = p;
        while (s < n - 1 && k[s] == k[s + 1]) ++s;
        return s;
    }
    int32_t lo = p, hi = n;
    // Keeps k[lo] <= u < k[hi] while halving, so the result is a span of positive length. In the
    // example above u = 0.5 starts with 2 and 4, tries 3, moves lo there and returns 3.
    while (hi - lo > 1) {
        int32_t mid = (lo + hi) / 2;
        if (u < k[mid]) hi = mid;
        else lo = mid;
    }
    return lo;
}

constexpr int32_t kMaxOrder = KEL_BSPLINE_MAX_ORDER;
constexpr int32_t kMaxDer = 3;  // highest derivative asked for

// Basis functions and their derivatives 0..nd at u in span s (degree p):
// ders[k][j] for j = 0..p (the standard recurrence with its table of knot
// differences), in fixed buffers: evaluation allocates nothing.
void basisDerivatives(const double *U, int32_t s, double u, int32_t p, int32_t nd,
                      double (*ders)[kMaxOrder]) {
    double ndu[kMaxOrder][kMaxOrder], left[kMaxOrder], right[kMaxOrder], a[2][kMaxOrder];
    ndu[0][0] = 1.0;
    for (int32_t j = 1; j <= p; ++j) {
        left[j] = u - U[s + 1 - j];
        right[j] = U[s + j] - u;
        double saved = 0.0;
        for (int32_t r = 0; r < j; ++r) {
            // The table serves two purposes: below the diagonal lie the knot differences, on and
            // above it the basis functions of each lower degree, one degree per column. The
            // derivative loop further down reads both halves.
            ndu[j][r] = right[r + 1] + left[j - r];
            double temp = ndu[r][j - 1] / ndu[j][r];
            ndu[r][j] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        ndu[j][j] = saved;
    }
    for (int32_t j = 0; j <= p; ++j) ders[0][j] = ndu[j][p];
    for (int32_t k = 1; k <= nd; ++k)
        for (int32_t j = 0; j <= p; ++j) ders[k][j] = 0.0;
    // For each basis function r, the rows of a hold the coefficients that express its k-th
    // derivative through functions of degree p - k. Only the previous row is needed for the next,
    // so two rows are swapped back and forth.
    for (int32_t r = 0; r <= p; ++r) {
        int32_t s1 = 0, s2 = 1;
        a[0][0] = 1.0;
        for (int32_t k = 1; k <= nd; ++k) {
            double d = 0.0;
            int32_t rk = r - k, pk = p - k;
            if (r >= k) {
                a[s2][0] = a[s1][0] / ndu[pk + 1][rk];
                d = a[s2][0] * ndu[rk][pk];
            }
            // These bounds drop the terms whose lower-degree function would have an index outside
            // 0..p-k; those functions do not exist in the table.
            int32_t j1 = rk >= -1 ? 1 : -rk;
            int32_t j2 = (r - 1 <= pk) ? k - 1 : p - r;
            for (int32_t j = j1; j <= j2; ++j) {
                a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
                d += a[s2][j] * ndu[rk + j][pk];
            }
            if (r <= pk) {
                a[s2][k] = -a[s1][k - 1] / ndu[pk + 1][r];
                d += a[s2][k] * ndu[r][pk];
            }
            ders[k][r] = d;
            std::swap(s1, s2);
        }
    }
    // The recurrence leaves out the factor p(p-1)...(p-k+1). For a cubic the rows of derivatives
    // 1, 2 and 3 are multiplied by 3, 6 and 6.
    double f = p;
    for (int32_t k = 1; k <= nd; ++k) {
        for (int32_t j = 0; j <= p; ++j) ders[k][j] *= f;
        f *= (p - k);
    }
}

// A caller's record read in place (no copy): the pole accessor the
// evaluators share with working curves.
struct CurveView {
    int32_t order, count;
    const double *kn;
    const DPoint3d *p;
    const double *w;
    explicit CurveView(const KelBsplineCurve &c)
        : order(c.order), count(c.numPoles), kn(c.knots), p(c.poles), w(c.weights) {}
    explicit CurveView(const Curve &c)
        : order(c.order), count(c.n()), kn(c.knots.data()), p(nullptr), w(nullptr), working(&c) {}
    H pole(int32_t i) const {
        if (working) return working->poles[size_t(i)];
        return {p[i].x, p[i].y, p[i].z, w ? w[i] : 1.0};
    }
    double lo() const { return kn[order - 1]; }
    double hi() const { return kn[count]; }
    const Curve *working = nullptr;
};

// Multiplying before dividing keeps every intermediate value a whole number. For n = 3 and k = 2
// it goes 1, 2, then 2 * 3 / 2 = 3.
double binomial(int32_t n, int32_t k) {
    double r = 1;
    for (int32_t i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// Basis functions alone (the cheaper recurrence for points).
void basisFunctions(const double *U, int32_t s, double u, int32_t p, double *N) {
    double left[kMaxOrder], right[kMaxOrder];
    N[0] = 1.0;
    for (int32_t j = 1; j <= p; ++j) {
        left[j] = u - U[s + 1 - j];
        right[j] = U[s + j] - u;
        double saved = 0.0;
        for (int32_t r = 0; r < j; ++r) {
            double temp = N[r] / (right[r + 1] + left[j - r]);
            N[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N[j] = saved;
    }
}

// Cartesian derivatives 0..nd (nd <= kMaxDer) at u into out[]: the
// homogeneous ones, then the quotient rule in its general form. u is put
// into the domain; the span found must have increasing knots around it.
void derivs(const CurveView &c, double u, int32_t nd, DPoint3d *out, int32_t span = -1) {
    int32_t p = c.order - 1;
    u = std::max(c.lo(), std::min(u, c.hi()));
    int32_t s = span >= 0 ? span : findSpan(c.kn, c.count, p, u);
    H a[kMaxDer + 1];
    if (nd == 0) {
        double N[kMaxOrder];
        basisFunctions(c.kn, s, u, p, N);
        for (int32_t j = 0; j <= p; ++j) a[0] = a[0] + N[j] * c.pole(s - p + j);
        out[0] = {a[0].x / a[0].w, a[0].y / a[0].w, a[0].z / a[0].w};
        return;
    }
    double ders[kMaxDer + 1][kMaxOrder];
    // Basis derivatives above the degree vanish, so they are not computed and their sums stay at
    // zero. The quotient loop still runs to nd, because a rational curve can have nonzero
    // derivatives beyond its degree.
    int32_t upto = std::min(nd, p);
    basisDerivatives(c.kn, s, u, p, upto, ders);
    for (int32_t k = 0; k <= upto; ++k)
        for (int32_t j = 0; j <= p; ++j) a[k] = a[k] + ders[k][j] * c.pole(s - p + j);
    for (int32_t k = 0; k <= nd; ++k) {
        DPoint3d v = {a[k].x, a[k].y, a[k].z};
        // Solves the product rule A = wC for the k-th derivative of C: from the homogeneous
        // derivative are taken binomial(k, i) times the i-th derivative of w times the already
        // finished out[k - i]. That is why out is filled in rising order. With constant weights
        // all the subtracted terms are zero.
        for (int32_t i = 1; i <= k; ++i) v = sub(v, scale(binomial(k, i) * a[i].w, out[k - i]));
        out[k] = scale(1.0 / a[0].w, v);
    }
}

// Knots around the span of u in one direction: finite, nondecreasing, the
// span itself non-empty. The span index goes to *span.
bool localKnots(const double *k, int32_t n, int32_t order, double u, int32_t *span) {
    int32_t p = order - 1;
    double lo = k[p], hi = k[n];
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return false;
    u = std::max(lo, std::min(u, hi));
    int32_t s = findSpan(k, n, p, u);
    for (int32_t i = s - p; i <= s + p + 1; ++i)
        if (!std::isfinite(k[i]) || (i > s - p && k[i] < k[i - 1])) return false;
    *span = s;
    return k[s] < k[s + 1];
}

// Checks what one evaluation touches instead of the whole net: the counts, the knots around both
// spans and the uOrder by vOrder block of poles under them. Poles are stored with u running
// fastest, so pole (i, j) sits at j * uNumPoles + i.
bool evaluableSurface(const KelBsplineSurface *s, double u, double v) {
    if (!s || s->uOrder < 2 || s->vOrder < 2 || s->uOrder > KEL_BSPLINE_MAX_ORDER ||
        s->vOrder > KEL_BSPLINE_MAX_ORDER || s->uNumPoles < s->uOrder || s->vNumPoles < s->vOrder ||
        int64_t(s->uNumPoles) * s->vNumPoles > KEL_BSPLINE_MAX_POLES || !s->poles || !s->uKnots || !s->vKnots ||
        !std::isfinite(u) || !std::isfinite(v))
        return false;
    int32_t su, sv;
    if (!localKnots(s->uKnots, s->uNumPoles, s->uOrder, u, &su) ||
        !localKnots(s->vKnots, s->vNumPoles, s->vOrder, v, &sv))
        return false;
    for (int32_t j = sv - s->vOrder + 1; j <= sv; ++j)
        for (int32_t i = su - s->uOrder + 1; i <= su; ++i) {
            size_t k = size_t(j) * size_t(s->uNumPoles) + size_t(i);
            if (!finite(s->poles[k])) return false;
            if (s->weights && !(std::isfinite(s->weights[k]) && s->weights[k] > 0)) return false;
        }
    return true;
}

// What one evaluation reads, checked in O(order): counts and pointers, a
// finite non-empty domain, finite nondecreasing knots around the span of u,
// and finite poles with positive weights under it. (kelBspline_validateCurve
// checks the whole record.)
bool evaluable(const KelBsplineCurve *c, double u, int32_t *span) {
    // The span found on success is handed back, so the evaluator can go straight to derivs without
    // a second search.
    if (!c || c->order < 2 || c->order > KEL_BSPLINE_MAX_ORDER || c->numPoles < c->order ||
        c->numPoles > KEL_BSPLINE_MAX_POLES || !c->poles || !c->knots || !std::isfinite(u))
        return false;
    int32_t p = c->order - 1, s;
    if (!localKnots(c->knots, c->numPoles, c->order, u, &s)) return false;
    *span = s;
    for (int32_t i = s - p; i <= s; ++i) {
        if (!finite(c->poles[i])) return false;
        if (c->weights && !(std::isfinite(c->weights[i]) && c->weights[i] > 0)) return false;
    }
    return true;
}

DPoint3d pointAt(const CurveView &c, double u) {
    DPoint3d p;
    derivs(c, u, 0, &p);
    return p;
}

std::vector<DPoint3d> derivatives(const Curve &c, double u, int32_t nd) {
    std::vector<DPoint3d> out(size_t(nd + 1));
    derivs(CurveView(c), u, nd, out.data());
    return out;
}

// True when the first order knots are equal and the last order knots are equal. Such a curve
// starts at its first pole and ends at its last, which split, normalize and the joining code build
// on.
bool clamped(const Curve &c) {
    int32_t n = c.n(), p = c.degree();
    for (int32_t i = 1; i <= p; ++i)
        if (c.knots[i] != c.knots[0] || c.knots[n + i] != c.knots[n]) return false;
    return true;
}

// Compares exactly, so a parameter that differs from a knot in the last bit counts as new. Callers
// that want an existing knot must pass the stored value itself.
int32_t multiplicity(const Curve &c, double u) {
    return static_cast<int32_t>(std::count(c.knots.begin(), c.knots.end(), u));
}

// Inserts u r times (the standard knot insertion on homogeneous poles).
void insert(Curve &c, double u, int32_t r) {
    if (r <= 0) return;
    int32_t p = c.degree(), n = c.n();
    int32_t k = findSpan(c.knots.data(), n, p, u);
    // The span whose right end is past u when u is itself a knot.
    while (k + 1 < n && c.knots[k + 1] <= u) ++k;
    int32_t s = multiplicity(c, u);
    // A knot is not raised beyond the degree, so fewer than r copies may go in, or none at all.
    // Callers may therefore ask for p copies without first counting those present.
    r = std::min(r, p - s);
    if (r <= 0) return;
    std::vector<H> q(n + r);
    std::vector<double> uq(c.knots.size() + r);
    for (int32_t i = 0; i <= k; ++i) uq[i] = c.knots[i];
    for (int32_t i = 1; i <= r; ++i) uq[k + i] = u;
    for (size_t i = k + 1; i < c.knots.size(); ++i) uq[i + r] = c.knots[i];
    // Poles up to k - p and from k - s on lie outside the reach of the new knot and are copied,
    // the latter moved up by r. The ones between are rebuilt from rw.
    for (int32_t i = 0; i <= k - p; ++i) q[i] = c.poles[i];
    for (int32_t i = k - s; i < n; ++i) q[i + r] = c.poles[i];
    std::vector<H> rw(p - s + 1);
    for (int32_t i = 0; i <= p - s; ++i) rw[i] = c.poles[k - p + i];
    int32_t L = 0;
    // Each round blends neighbouring entries of rw and shortens it by one. Its first and last
    // results are final poles, filling q from both sides towards the middle; what remains in rw
    // after the last round fills the gap.
    for (int32_t j = 1; j <= r; ++j) {
        L = k - p + j;
        for (int32_t i = 0; i <= p - j - s; ++i) {
            double alpha = (u - c.knots[L + i]) / (c.knots[i + k + 1] - c.knots[L + i]);
            rw[i] = alpha * rw[i + 1] + (1.0 - alpha) * rw[i];
        }
        q[L] = rw[0];
        q[k + r - j - s] = rw[p - j - s];
    }
    for (int32_t i = L + 1; i < k - s; ++i) q[i] = rw[i - L];
    c.poles.swap(q);
    c.knots.swap(uq);
}

// Splits a clamped curve at an inner parameter u into its two pieces.
// False when u is not a knot the pieces can be cut at (after insertion it
// must stand p times with a pole of its own).
bool split(const Curve &c, double u, Curve &left, Curve &right) {
    Curve w = c;
    int32_t p = w.degree();
    insert(w, u, p);
    // Last index holding u.
    int32_t last = static_cast<int32_t>(std::upper_bound(w.knots.begin(), w.knots.end(), u) - w.knots.begin()) - 1;
    int32_t joint = last - p;  // pole at u
    if (last < p || joint < 0 || joint >= w.n() || multiplicity(w, u) < p) return false;
    left = w;
    // The joint pole goes into both pieces. With poles 0, 2.5, 10 and knots 0 0 0.25 1 1, last is
    // 2 and joint is 1: the left piece gets 0, 2.5 with knots 0 0 0.25 0.25, the right one 2.5, 10
    // with knots 0.25 0.25 1 1. The extra copy of u completes the clamped end.
    left.poles.assign(w.poles.begin(), w.poles.begin() + joint + 1);
    left.knots.assign(w.knots.begin(), w.knots.begin() + last + 1);
    left.knots.push_back(u);
    right = w;
    right.poles.assign(w.poles.begin() + joint, w.poles.end());
    right.knots.assign(1, u);
    right.knots.insert(right.knots.end(), w.knots.begin() + last - p + 1, w.knots.end());
    left.closed = right.closed = 0;
    left.periodic = right.periodic = 0;
    return true;
}

// Meant for clamped curves: the outer knots are overwritten with exact 0 and 1, which on an
// unclamped curve would alter the shape. A domain of 2 to 6 sends knot 3 to 0.25.
void normalize(Curve &c) {
    double a = c.lo(), b = c.hi();
    for (double &k : c.knots) k = (k - a) / (b - a);
    // Exact ends.
    for (int32_t i = 0; i < c.order; ++i) {
        c.knots[i] = 0.0;
        c.knots[c.knots.size() - 1 - i] = 1.0;
    }
}

// Knots mirrored about the domain's middle, so that its knots map exactly
// whatever the outer ones hold.
void reverse(Curve &c) {
    std::reverse(c.poles.begin(), c.poles.end());
    double a = c.lo(), b = c.hi();
    std::vector<double> k(c.knots.size());
    for (size_t i = 0; i < k.size(); ++i) k[i] = a + b - c.knots[c.knots.size() - 1 - i];
    c.knots.swap(k);
}

// ---- Surfaces ------------------------------------------------------------------

struct Surface {
    int32_t uOrder = 0, vOrder = 0, nu = 0, nv = 0;
    std::vector<H> poles;
    std::vector<double> uk, vk;
    bool rational = false;
    H &at(int32_t i, int32_t j) { return poles[size_t(j) * size_t(nu) + size_t(i)]; }
    const H &at(int32_t i, int32_t j) const { return poles[size_t(j) * size_t(nu) + size_t(i)]; }
};

// Expects a validated record, whose counts size the copies. As for curves, the stored poles
// already include their weights.
Surface load(const KelBsplineSurface &s) {
    Surface r;
    r.uOrder = s.uOrder, r.vOrder = s.vOrder, r.nu = s.uNumPoles, r.nv = s.vNumPoles;
    r.rational = s.weights != nullptr;
    size_t n = size_t(s.uNumPoles) * size_t(s.vNumPoles);
    r.poles.resize(n);
    for (size_t i = 0; i < n; ++i)
        r.poles[i] = {s.poles[i].x, s.poles[i].y, s.poles[i].z, s.weights ? s.weights[i] : 1.0};
    r.uk.assign(s.uKnots, s.uKnots + s.uNumPoles + s.uOrder);
    r.vk.assign(s.vKnots, s.vKnots + s.vNumPoles + s.vOrder);
    return r;
}

// Frees the points of each loop and then the array. count must cover the whole array, including
// entries not yet filled when a copy is abandoned.
void freeBoundaries(KelBsplineBoundary *b, int32_t count) {
    if (!b) return;
    for (int32_t i = 0; i < count; ++i) dlmSystem_kelFree(b[i].points);
    dlmSystem_kelFree(b);
}

// Copies `count` boundaries into a host array; null count gives null.
int32_t copyBoundaries(KelBsplineBoundary **out, const KelBsplineBoundary *const *loops, int32_t count) {
    *out = nullptr;
    if (count == 0) return 0;
    // Zeroed memory, so that entries not yet reached hold null pointers rather than garbage if an
    // allocation fails partway and freeBoundaries runs over all of them.
    KelBsplineBoundary *b = static_cast<KelBsplineBoundary *>(
        dlmSystem_kelCalloc(static_cast<size_t>(count), sizeof(KelBsplineBoundary)));
    if (!b) return kNoMem;
    for (int32_t i = 0; i < count; ++i) {
        b[i].points = hostArray<DPoint2d>(static_cast<size_t>(loops[i]->numPoints));
        if (!b[i].points) {
            freeBoundaries(b, count);
            return kNoMem;
        }
        b[i].numPoints = loops[i]->numPoints;
        std::memcpy(b[i].points, loops[i]->points, sizeof(DPoint2d) * static_cast<size_t>(loops[i]->numPoints));
    }
    *out = b;
    return 0;
}

// Stores the pole net and knots (flags and boundaries are the caller's).
int32_t store(KelBsplineSurface *out, const Surface &s) {
    size_t n = s.poles.size();
    DPoint3d *poles = hostArray<DPoint3d>(n);
    double *weights = s.rational ? hostArray<double>(n) : nullptr;
    double *uk = hostArray<double>(s.uk.size()), *vk = hostArray<double>(s.vk.size());
    if (!poles || !uk || !vk || (s.rational && !weights)) {
        dlmSystem_kelFree(poles);
        dlmSystem_kelFree(weights);
        dlmSystem_kelFree(uk);
        dlmSystem_kelFree(vk);
        return kNoMem;
    }
    for (size_t i = 0; i < n; ++i) {
        poles[i] = {s.poles[i].x, s.poles[i].y, s.poles[i].z};
        if (weights) weights[i] = s.poles[i].w;
    }
    std::copy(s.uk.begin(), s.uk.end(), uk);
    std::copy(s.vk.begin(), s.vk.end(), vk);
    // Clears closed and periodic flags and the boundary list, so the record is complete and
    // untrimmed until the caller adds more. This happens after all allocations have succeeded; on
    // failure out is left as it was.
    std::memset(out, 0, sizeof *out);
    out->uOrder = s.uOrder, out->vOrder = s.vOrder, out->uNumPoles = s.nu, out->vNumPoles = s.nv;
    out->poles = poles, out->weights = weights, out->uKnots = uk, out->vKnots = vk;
    return 0;
}

// A surface read in place: a caller's record or a working net.
struct SurfaceView {
    int32_t uOrder, vOrder, nu, nv;
    const double *uk, *vk;
    const DPoint3d *p = nullptr;
    const double *w = nullptr;
    const Surface *working = nullptr;
    explicit SurfaceView(const KelBsplineSurface &s)
        : uOrder(s.uOrder), vOrder(s.vOrder), nu(s.uNumPoles), nv(s.vNumPoles), uk(s.uKnots), vk(s.vKnots),
          p(s.poles), w(s.weights) {}
    explicit SurfaceView(const Surface &s)
        : uOrder(s.uOrder), vOrder(s.vOrder), nu(s.nu), nv(s.nv), uk(s.uk.data()), vk(s.vk.data()), working(&s) {}
    H at(int32_t i, int32_t j) const {
        if (working) return working->at(i, j);
        size_t k = size_t(j) * size_t(nu) + size_t(i);
        return {p[k].x, p[k].y, p[k].z, w ? w[k] : 1.0};
    }
};

// Point and partials of the surface at (u, v).
void surfaceDerivatives(const SurfaceView &s, double u, double v, DPoint3d &P, DPoint3d &Pu, DPoint3d &Pv) {
    int32_t p = s.uOrder - 1, q = s.vOrder - 1;
    u = std::max(s.uk[p], std::min(u, s.uk[s.nu]));
    v = std::max(s.vk[q], std::min(v, s.vk[s.nv]));
    int32_t su = findSpan(s.uk, s.nu, p, u), sv = findSpan(s.vk, s.nv, q, v);
    double bu[2][kMaxOrder], bv[2][kMaxOrder];
    basisDerivatives(s.uk, su, u, p, 1, bu);
    basisDerivatives(s.vk, sv, v, q, 1, bv);
    H a, au, av;
    for (int32_t l = 0; l <= q; ++l) {
        H row, rowU;
        for (int32_t k = 0; k <= p; ++k) {
            const H h = s.at(su - p + k, sv - q + l);
            row = row + bu[0][k] * h;
            rowU = rowU + bu[1][k] * h;
        }
        a = a + bv[0][l] * row;
        au = au + bv[0][l] * rowU;
        av = av + bv[1][l] * row;
    }
    P = {a.x / a.w, a.y / a.w, a.z / a.w};
    // The quotient rule with the point already known: (Au - wu P) / w, where Au and wu are the u
    // derivatives of the homogeneous position and weight. P has to be computed first.
    Pu = scale(1 / a.w, sub({au.x, au.y, au.z}, scale(au.w, P)));
    Pv = scale(1 / a.w, sub({av.x, av.y, av.z}, scale(av.w, P)));
}

// Chord-height stroking of a curve within tol, both ends included.
void stroke(const Curve &c, double tol, std::vector<DPoint3d> &out) {
    CurveView view(c);
    auto at = [&](double u) { return pointAt(view, u); };
    struct Piece {
        double a, b;
        int depth;
    };
    std::vector<double> breaks;
    // Each non-empty span is stroked on its own, so corners at knots become vertices instead of
    // being cut across.
    for (int32_t i = c.degree(); i < c.n(); ++i)
        if (c.knots[i] < c.knots[i + 1]) breaks.push_back(c.knots[i]);
    breaks.push_back(c.hi());
    out.push_back(at(breaks[0]));
    for (size_t s = 0; s + 1 < breaks.size(); ++s) {
        // At least a few points per span, then halve where the chord is off.
        const int base = 4;
        for (int k = 0; k < base; ++k) {
            double a = breaks[s] + (breaks[s + 1] - breaks[s]) * k / base;
            double b = breaks[s] + (breaks[s + 1] - breaks[s]) * (k + 1) / base;
            // An explicit stack replaces recursion. Every accepted piece contributes just its end
            // point, because its start was added by the piece before it; a straight single span
            // thus yields 5 points.
            std::vector<Piece> stack = {{a, b, 0}};
            while (!stack.empty()) {
                Piece pc = stack.back();
                stack.pop_back();
                DPoint3d pa = at(pc.a), pb = at(pc.b), pm = at(0.5 * (pc.a + pc.b));
                DPoint3d chord = sub(pb, pa);
                double len = norm(chord);
                // The distance of the middle point from the chord line is the cross product
                // divided by the chord length. When both ends coincide there is no line, and the
                // distance from the shared end is used.
                double dev = len > 0 ? norm(cross(sub(pm, pa), chord)) / len : norm(sub(pm, pa));
                // The depth limit bounds the work where the tolerance cannot be met: a starting
                // piece is halved at most 12 times, so it adds no more than 4096 points.
                if (dev > tol && pc.depth < 12) {
                    double m = 0.5 * (pc.a + pc.b);
                    // The right half is pushed first so that the left one is taken next, which
                    // keeps the output in parameter order.
                    stack.push_back({m, pc.b, pc.depth + 1});
                    stack.push_back({pc.a, m, pc.depth + 1});
                } else {
                    out.push_back(pb);
                }
            }
        }
    }
}

// A plane patch bounded by a closed planar curve, stroked within tol: the
// patch covers the curve's box in its plane; the curve is its outer
// boundary. The normal faces away from `awayFrom`'s centroid when given,
// else it is the curve's own (Newell) normal.
int32_t planarRegion(KelBsplineSurface *out, const Curve &boundary, const std::vector<DPoint3d> *awayFrom,
                     double tol) {
    std::vector<DPoint3d> pts;
    stroke(boundary, tol, pts);
    // The stroked list repeats its start at the end, so 4 entries mean 3 corners. The repeat is
    // removed once the curve has proved closed, so that it does not count twice in the centroid.
    if (pts.size() < 4 || norm(sub(pts.front(), pts.back())) > tol) return kBad;
    pts.pop_back();
    DPoint3d centre = {0, 0, 0}, normal = {0, 0, 0};
    for (size_t i = 0; i < pts.size(); ++i) {
        const DPoint3d &p = pts[i], &n = pts[(i + 1) % pts.size()];
        // The sum over the edges has twice the enclosed area as its length and points to the side
        // from which the loop runs counterclockwise. For a unit square in the xy plane it is (0,
        // 0, 2). A loop that encloses no area gives zero and is refused below.
        normal = add(normal, {(p.y - n.y) * (p.z + n.z), (p.z - n.z) * (p.x + n.x), (p.x - n.x) * (p.y + n.y)});
        centre = add(centre, p);
    }
    centre = scale(1.0 / pts.size(), centre);
    normal = unit(normal);
    if (norm(normal) == 0) return kBad;
    for (const DPoint3d &p : pts)
        if (std::fabs(dot(sub(p, centre), normal)) > tol) return kBad;
    if (awayFrom && !awayFrom->empty()) {
        DPoint3d farCentre = {0, 0, 0};
        for (const DPoint3d &p : *awayFrom) farCentre = add(farCentre, p);
        farCentre = scale(1.0 / awayFrom->size(), farCentre);
        // The centroid of the other end lies inside the body's side of the plane, so a normal that
        // leans towards it is turned round. This has to precede the axes, because Y is derived
        // from the normal.
        if (dot(sub(farCentre, centre), normal) > 0) normal = scale(-1, normal);
    }
    // Axes: X towards the first point, Y = N x X, so that X x Y = N.
    DPoint3d X = sub(pts[0], centre);
    // Removes what little the first point departs from the plane, so X is exactly at right angles
    // to the normal. If that point falls on the centroid there is no direction left and the region
    // is refused.
    X = unit(sub(X, scale(dot(X, normal), normal)));
    if (norm(X) == 0) return kBad;
    DPoint3d Y = cross(normal, X);
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    std::vector<DPoint2d> local(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        DPoint3d d = sub(pts[i], centre);
        local[i] = {dot(d, X), dot(d, Y)};
        x0 = std::min(x0, local[i].x), x1 = std::max(x1, local[i].x);
        y0 = std::min(y0, local[i].y), y1 = std::max(y1, local[i].y);
    }
    if (!(x1 > x0) || !(y1 > y0)) return kBad;
    // A single bilinear patch whose four poles are the corners of the box. Its parameters run
    // linearly from 0 to 1 over each side, so the loop can be mapped into parameter space by
    // simple scaling.
    Surface cap;
    cap.uOrder = cap.vOrder = 2, cap.nu = cap.nv = 2;
    cap.uk = cap.vk = {0, 0, 1, 1};
    cap.poles.resize(4);
    for (int32_t j = 0; j < 2; ++j)
        for (int32_t i = 0; i < 2; ++i) {
            DPoint3d p = add(centre, add(scale(i ? x1 : x0, X), scale(j ? y1 : y0, Y)));
            cap.at(i, j) = {p.x, p.y, p.z, 1.0};
        }
    KelBsplineBoundary loop;
    // Boundary points become fractions of the box: with x0 = -2 and x1 = 2, a local x of 1 maps to
    // 0.75. The extra last entry repeats the first, so the stored loop is explicitly closed.
    std::vector<DPoint2d> uv(local.size() + 1);
    for (size_t i = 0; i < local.size(); ++i)
        uv[i] = {(local[i].x - x0) / (x1 - x0), (local[i].y - y0) / (y1 - y0)};
    uv.back() = uv.front();
    loop.numPoints = static_cast<int32_t>(uv.size());
    loop.points = uv.data();
    const KelBsplineBoundary *loops[1] = {&loop};
    KelBsplineSurface r;
    int32_t st = store(&r, cap);
    if (st) return st;
    st = copyBoundaries(&r.boundaries, loops, 1);
    // numBounds is still 0 and boundaries null here, so freeing the record releases just the patch
    // arrays.
    if (st) {
        kelBspline_freeSurface(&r);
        return st;
    }
    r.numBounds = 1;
    r.hasOuterBoundary = 1;
    *out = r;
    return 0;
}

// Counts how many edges a ray towards larger x crosses; an odd number means inside. An end exactly
// at height y counts as not above, so a ray through a vertex is handled alike by both edges that
// meet there. Horizontal edges fail the first test, which also keeps the division away from zero.
bool insideLoop(const KelBsplineBoundary &b, double x, double y) {
    bool in = false;
    for (int32_t i = 0, j = b.numPoints - 1; i < b.numPoints; j = i++) {
        const DPoint2d &p = b.points[i], &q = b.points[j];
        if ((p.y > y) != (q.y > y) && x < (q.x - p.x) * (y - p.y) / (q.y - p.y) + p.x) in = !in;
    }
    return in;
}

}  // namespace

extern "C" {

// ---- Records ---------------------------------------------------------------------

int32_t kelBspline_validateCurve(const KelBsplineCurve *c) {
    if (!c || c->order < 2 || c->order > KEL_BSPLINE_MAX_ORDER || c->numPoles < c->order ||
        c->numPoles > KEL_BSPLINE_MAX_POLES)
        return kBad;
    if (!validPoles(c->poles, c->weights, c->numPoles)) return kBad;
    return validKnots(c->knots, int64_t(c->numPoles) + c->order, c->order, c->numPoles) ? 0 : kBad;
}

int32_t kelBspline_validateSurface(const KelBsplineSurface *s) {
    if (!s || s->uOrder < 2 || s->vOrder < 2 || s->uOrder > KEL_BSPLINE_MAX_ORDER ||
        s->vOrder > KEL_BSPLINE_MAX_ORDER || s->uNumPoles < s->uOrder || s->vNumPoles < s->vOrder ||
        int64_t(s->uNumPoles) * s->vNumPoles > KEL_BSPLINE_MAX_POLES)
        return kBad;
    // The product is formed in 64 bits and limited before the poles are read, so large counts
    // cannot wrap round and pass.
    int64_t n = int64_t(s->uNumPoles) * s->vNumPoles;
    if (!validPoles(s->poles, s->weights, n)) return kBad;
    if (!validKnots(s->uKnots, int64_t(s->uNumPoles) + s->uOrder, s->uOrder, s->uNumPoles) ||
        !validKnots(s->vKnots, int64_t(s->vNumPoles) + s->vOrder, s->vOrder, s->vNumPoles))
        return kBad;
    // Loops need at least 3 points each, and the sum over all loops is limited as well. Both are
    // tested before the coordinates of a loop are read.
    if (s->numBounds < 0 || (s->numBounds > 0 && !s->boundaries)) return kBad;
    int64_t total = 0;
    for (int32_t i = 0; i < s->numBounds; ++i) {
        const KelBsplineBoundary &b = s->boundaries[i];
        if (b.numPoints < 3 || !b.points) return kBad;
        total += b.numPoints;
        if (total > KEL_BSPLINE_MAX_BOUNDARY_POINTS) return kBad;
        for (int32_t k = 0; k < b.numPoints; ++k)
            if (!std::isfinite(b.points[k].x) || !std::isfinite(b.points[k].y)) return kBad;
    }
    return 0;
}

// Frees the arrays but not the record itself, which belongs to the caller. Clearing it afterwards
// removes the stale pointers and leaves zero counts.
void kelBspline_freeCurve(KelBsplineCurve *c) {
    if (!c) return;
    dlmSystem_kelFree(c->poles);
    dlmSystem_kelFree(c->weights);
    dlmSystem_kelFree(c->knots);
    std::memset(c, 0, sizeof *c);
}

void kelBspline_freeSurface(KelBsplineSurface *s) {
    if (!s) return;
    dlmSystem_kelFree(s->poles);
    dlmSystem_kelFree(s->weights);
    dlmSystem_kelFree(s->uKnots);
    dlmSystem_kelFree(s->vKnots);
    freeBoundaries(s->boundaries, s->numBounds);
    std::memset(s, 0, sizeof *s);
}

// For arrays that came from the host allocator as one block, such as the parts made by
// kelBspline_segmentDisjointSurface. Each record's own arrays go first, then the block.
void kelBspline_freeSurfaceArray(KelBsplineSurface *surfaces, int32_t count) {
    if (!surfaces) return;
    for (int32_t i = 0; i < count; ++i) kelBspline_freeSurface(&surfaces[i]);
    dlmSystem_kelFree(surfaces);
}

// A deep copy: out shares no array with in and must later be released with kelBspline_freeCurve.
// Arrays that out may already hold are not released here.
int32_t kelBspline_copyCurve(KelBsplineCurve *out, const KelBsplineCurve *in) {
    if (!out || kelBspline_validateCurve(in) != 0) return kBad;
    try {
        return store(out, load(*in));
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

int32_t kelBspline_copySurface(KelBsplineSurface *out, const KelBsplineSurface *in) {
    if (!out || kelBspline_validateSurface(in) != 0) return kBad;
    try {
        // The copy is assembled in a local record and handed over once complete, so out is not
        // changed by a failure in either the net or the loops.
        KelBsplineSurface r;
        int32_t st = store(&r, load(*in));
        if (st) return st;
        std::vector<const KelBsplineBoundary *> loops;
        for (int32_t i = 0; i < in->numBounds; ++i) loops.push_back(&in->boundaries[i]);
        st = copyBoundaries(&r.boundaries, loops.data(), in->numBounds);
        if (st) {
            kelBspline_freeSurface(&r);
            return st;
        }
        r.numBounds = in->numBounds;
        r.uClosed = in->uClosed, r.vClosed = in->vClosed;
        r.uPeriodic = in->uPeriodic, r.vPeriodic = in->vPeriodic;
        r.hasOuterBoundary = in->hasOuterBoundary;
        *out = r;
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// A new curve with the template's order, knots and flags but other poles, which must match in
// number and already be multiplied by their weights. Null weights make the result non-rational
// even if the template was rational.
int32_t kelBspline_createCurve(KelBsplineCurve *out, const KelBsplineCurve *templ, const DPoint3d *poles,
                               const double *weights, int32_t numPoles) {
    if (!out || kelBspline_validateCurve(templ) != 0 || numPoles != templ->numPoles ||
        !validPoles(poles, weights, numPoles))
        return kBad;
    // The temporary record borrows the caller's arrays; the casts just fit the record's field
    // types, since copying reads them. It must not be passed to kelBspline_freeCurve.
    KelBsplineCurve t = *templ;
    t.poles = const_cast<DPoint3d *>(poles);
    t.weights = const_cast<double *>(weights);
    return kelBspline_copyCurve(out, &t);
}

// The surface counterpart of kelBspline_createCurve. numPoles counts the whole net, u running
// fastest, and the template's boundaries and flags are copied too.
int32_t kelBspline_createSurface(KelBsplineSurface *out, const KelBsplineSurface *templ,
                                 const DPoint3d *poles, const double *weights, int32_t numPoles) {
    if (!out || kelBspline_validateSurface(templ) != 0 ||
        int64_t(numPoles) != int64_t(templ->uNumPoles) * templ->vNumPoles ||
        !validPoles(poles, weights, numPoles))
        return kBad;
    KelBsplineSurface t = *templ;
    t.poles = const_cast<DPoint3d *>(poles);
    t.weights = const_cast<double *>(weights);
    return kelBspline_copySurface(out, &t);
}

// ---- Evaluation --------------------------------------------------------------------

int32_t kelBspline_evaluateCurveDerivatives(DPoint3d *out, int32_t count, const KelBsplineCurve *curve,
                                            double u) {
    int32_t span;
    // count includes the point itself, so 1 asks for the position and 4 for everything up to the
    // third derivative, the limit of the buffers in derivs.
    if (!out || count < 1 || count > 4 || !evaluable(curve, u, &span)) return kBad;
    derivs(CurveView(*curve), u, count - 1, out, span);
    return 0;
}

int32_t kelBspline_evaluateCurvePoints(DPoint3d *out, const double *params, int32_t count,
                                       const KelBsplineCurve *curve) {
    // The whole record is checked once, after which each point skips the per-point checks of the
    // single evaluations. If a parameter is not finite the call fails at that point, with the
    // earlier results already written.
    if (!out || !params || count < 0 || kelBspline_validateCurve(curve) != 0) return kBad;
    CurveView c(*curve);
    int32_t p = c.order - 1, s = p;
    const double lo = c.lo(), hi = c.hi();
    for (int32_t i = 0; i < count; ++i) {
        double u = params[i];
        if (!std::isfinite(u)) return kBad;
        u = std::max(lo, std::min(u, hi));
        // The previous span, or the next ones, before a search.
        if (!(c.kn[s] <= u && u < c.kn[s + 1])) {
            if (s + 1 < c.count && c.kn[s + 1] <= u && u < c.kn[s + 2]) ++s;
            else s = findSpan(c.kn, c.count, p, u);
        }
        derivs(c, u, 0, &out[i], s);
    }
    return 0;
}

int32_t kelBspline_evaluateCurvePoint(DPoint3d *point, DPoint3d *derivative, const KelBsplineCurve *curve,
                                      double u) {
    DPoint3d d[2];
    // Without a derivative argument just the point is requested, which takes the cheaper route
    // through basisFunctions. Either output may be null.
    int32_t st = kelBspline_evaluateCurveDerivatives(d, derivative ? 2 : 1, curve, u);
    if (st) return st;
    if (point) *point = d[0];
    if (derivative) *derivative = d[1];
    return 0;
}

int32_t kelBspline_evaluateSurfacePoint(DPoint3d *point, DPoint3d *dPdu, DPoint3d *dPdv,
                                        const KelBsplineSurface *surface, double u, double v) {
    if (!evaluableSurface(surface, u, v)) return kBad;
    DPoint3d P, Pu, Pv;
    surfaceDerivatives(SurfaceView(*surface), u, v, P, Pu, Pv);
    if (point) *point = P;
    if (dPdu) *dPdu = Pu;
    if (dPdv) *dPdv = Pv;
    return 0;
}

// Tabulates the curve with a fixed number of steps per non-empty span. Two spans with steps = 10
// give 2 * 10 + 1 = 21 points. The array comes from the host allocator and passes to the caller.
int32_t kelBspline_evaluateCurve(const KelBsplineCurve *curve, double steps, DPoint3d **pointsOut,
                                 int32_t *countOut) {
    if (!pointsOut || !countOut || !std::isfinite(steps) || kelBspline_validateCurve(curve) != 0) return kBad;
    *pointsOut = nullptr;
    *countOut = 0;
    int32_t n = std::clamp(static_cast<int32_t>(std::lround(steps)), 1, 10000);
    // An order 2 curve is straight between its knots, so the span ends describe it fully.
    if (curve->order == 2) n = 1;
    try {
        CurveView c(*curve);
        std::vector<double> breaks;
        for (int32_t i = c.order - 1; i < c.count; ++i)
            if (c.kn[i] < c.kn[i + 1]) breaks.push_back(c.kn[i]);
        breaks.push_back(c.hi());
        int64_t total = int64_t(breaks.size() - 1) * n + 1;
        if (total > (1 << 22)) return kBad;
        DPoint3d *pts = hostArray<DPoint3d>(static_cast<size_t>(total));
        if (!pts) return kNoMem;
        int64_t k = 0;
        // Each span writes its start and inner points and leaves its end to the next one, so
        // joints appear once. The end of the domain is added after the loop.
        for (size_t s = 0; s + 1 < breaks.size(); ++s)
            for (int32_t i = 0; i < n; ++i)
                pts[k++] = pointAt(c, breaks[s] + (breaks[s + 1] - breaks[s]) * i / n);
        pts[k++] = pointAt(c, breaks.back());
        *pointsOut = pts;
        *countOut = static_cast<int32_t>(k);
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// Coarse sampling finds the candidates and Newton steps sharpen them; every candidate goes through
// the same comparison, so a refinement that drifts to a worse place cannot spoil the result. The
// distances, the point and the parameter are each optional outputs.
int32_t kelBspline_minimumDistanceToCurve(double *distanceOut, DPoint3d *closestOut, double *paramOut,
                                          const KelBsplineCurve *curve, const DPoint3d *point) {
    if (!point || !finite(*point) || kelBspline_validateCurve(curve) != 0) return kBad;
    try {
        CurveView c(*curve);
        double bestU = c.lo(), bestD = INFINITY;
        auto consider = [&](double u) {
            double d = norm(sub(pointAt(c, u), *point));
            if (d < bestD) bestD = d, bestU = u;
        };
        std::vector<double> breaks;
        for (int32_t i = c.order - 1; i < c.count; ++i)
            if (c.kn[i] < c.kn[i + 1]) breaks.push_back(c.kn[i]);
        breaks.push_back(c.hi());
        // Sampling grows with the order, since curves of higher degree can bend more often within
        // a span. A cubic gets 16 intervals, or 17 samples, per span.
        const int32_t samples = 4 * c.order;
        for (size_t s = 0; s + 1 < breaks.size(); ++s) {
            // Sample the span, then refine each local minimum of the samples by Newton steps on
            // f(u) = C'(u) . (C(u) - P).
            std::vector<double> us(samples + 1), ds(samples + 1);
            for (int32_t i = 0; i <= samples; ++i) {
                us[i] = breaks[s] + (breaks[s + 1] - breaks[s]) * i / samples;
                ds[i] = norm(sub(pointAt(c, us[i]), *point));
                if (ds[i] < bestD) bestD = ds[i], bestU = us[i];
            }
            for (int32_t i = 0; i <= samples; ++i) {
                // Keeps samples that are no farther away than their neighbours. Ends of a span
                // have one neighbour and qualify against that one alone, so minima at corners and
                // curve ends are considered.
                if ((i > 0 && ds[i - 1] < ds[i]) || (i < samples && ds[i + 1] < ds[i])) continue;
                double u = us[i];
                for (int it = 0; it < 30; ++it) {
                    DPoint3d d[3];
                    derivs(c, u, 2, d);
                    DPoint3d r = sub(d[0], *point);
                    // fp is the derivative of f by the product rule. At the nearest point the
                    // vector to the given point is perpendicular to the tangent, so f is zero
                    // there.
                    double f = dot(d[1], r), fp = dot(d[2], r) + dot(d[1], d[1]);
                    if (!(std::fabs(fp) > 0)) break;
                    // Steps are held inside the span, because the derivatives may jump at its
                    // knots and the sampled neighbourhood says nothing about what lies beyond.
                    double nu = std::clamp(u - f / fp, breaks[s], breaks[s + 1]);
                    if (std::fabs(nu - u) < 1e-15) break;
                    u = nu;
                }
                consider(u);
            }
        }
        DPoint3d best = pointAt(c, bestU);
        if (distanceOut) *distanceOut = bestD;
        if (closestOut) *closestOut = best;
        if (paramOut) *paramOut = bestU;
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// frame receives three unit vectors at right angles: tangent, normal and binormal. A point where
// the first derivative vanishes has no tangent and is an error. The other outputs may be null.
int32_t kelBspline_frenetFrame(DPoint3d *frame, DPoint3d *point, double *curvature, double *torsion,
                               const KelBsplineCurve *curve, double u) {
    if (!frame) return kBad;
    DPoint3d d[4];
    int32_t st = kelBspline_evaluateCurveDerivatives(d, 4, curve, u);
    if (st) return st;
    double speed = norm(d[1]);
    if (!(speed > 0)) return kBad;
    DPoint3d T = scale(1 / speed, d[1]);
    DPoint3d b = cross(d[1], d[2]);
    double bn = norm(b);
    DPoint3d N, B;
    // The length of b is speed times the length of C'' times the sine of the angle between them,
    // so this tests the angle independently of the curve's scale. The 1e-300 keeps the bound above
    // zero when C'' vanishes.
    if (bn > 1e-12 * speed * std::max(norm(d[2]), 1e-300) && bn > 0) {
        B = scale(1 / bn, b);
        N = cross(B, T);
    } else {
        // Straight here: the axis least aligned with T gives N.
        DPoint3d axis = {1, 0, 0};
        // For T = (1, 0, 0) the y axis is chosen, giving N = (0, 1, 0) and B = (0, 0, 1). Taking
        // an axis far from T keeps the subtraction below from leaving almost nothing to normalise.
        if (std::fabs(T.y) < std::fabs(T.x) && std::fabs(T.y) <= std::fabs(T.z)) axis = {0, 1, 0};
        else if (std::fabs(T.z) < std::fabs(T.x) && std::fabs(T.z) < std::fabs(T.y)) axis = {0, 0, 1};
        N = unit(sub(axis, scale(dot(axis, T), T)));
        B = cross(T, N);
        bn = 0;
    }
    frame[0] = T, frame[1] = N, frame[2] = B;
    if (point) *point = d[0];
    // For a circle of radius 2 run at speed 2, the cross product has length 4 and the curvature is
    // 4 / 8 = 0.5. On a straight stretch bn was set to 0, so curvature and torsion are both 0.
    if (curvature) *curvature = bn / (speed * speed * speed);
    if (torsion) *torsion = bn > 0 ? dot(b, d[3]) / (bn * bn) : 0.0;
    return 0;
}

// Answers 1 when all poles of the chosen side lie within tolerance of that side's first pole.
// Invalid surfaces, unknown sides and negative or NaN tolerances answer 0, the same as an ordinary
// edge.
int32_t kelBspline_isDegenerateEdge(const KelBsplineSurface *s, int32_t side, double tolerance) {
    if (kelBspline_validateSurface(s) != 0 || !(tolerance >= 0)) return 0;
    int32_t nu = s->uNumPoles, nv = s->vNumPoles;
    auto pole = [&](int32_t i, int32_t j) {
        DPoint3d p = s->poles[size_t(j) * size_t(nu) + size_t(i)];
        double w = s->weights ? s->weights[size_t(j) * size_t(nu) + size_t(i)] : 1.0;
        // Stored poles include their weights, so two that mark the same place can differ in the
        // record. Dividing first makes the distances real ones.
        return scale(1 / w, p);
    };
    int32_t count;
    bool alongV;  // the side's poles run along v
    int32_t fixed;
    switch (side) {
        case KEL_BSPLINE_SIDE_U0: alongV = true, fixed = 0, count = nv; break;
        case KEL_BSPLINE_SIDE_U1: alongV = true, fixed = nu - 1, count = nv; break;
        case KEL_BSPLINE_SIDE_V0: alongV = false, fixed = 0, count = nu; break;
        case KEL_BSPLINE_SIDE_V1: alongV = false, fixed = nv - 1, count = nu; break;
        default: return 0;
    }
    DPoint3d first = alongV ? pole(fixed, 0) : pole(0, fixed);
    for (int32_t k = 1; k < count; ++k) {
        DPoint3d p = alongV ? pole(fixed, k) : pole(k, fixed);
        if (norm(sub(p, first)) > tolerance) return 0;
    }
    return 1;
}

// ---- Knots and Bezier spans --------------------------------------------------------

int32_t kelBspline_uniformKnots(double *knots, int32_t numPoles, int32_t order) {
    if (!knots || order < 2 || order > KEL_BSPLINE_MAX_ORDER || numPoles < order ||
        numPoles > KEL_BSPLINE_MAX_POLES)
        return kBad;
    int32_t spans = numPoles - order + 1;
    for (int32_t i = 0; i < numPoles + order; ++i) {
        int32_t k = std::clamp(i - order + 1, 0, spans);
        knots[i] = double(k) / spans;
    }
    return 0;
}

int32_t kelBspline_normalizeKnots(KelBsplineCurve *curve) {
    if (kelBspline_validateCurve(curve) != 0) return kBad;
    // Both ends are read before the loop, because it overwrites them. All knots are mapped alike
    // and the outer ones are not forced to 0 or 1, so an unclamped curve keeps its shape.
    double a = curve->knots[curve->order - 1], b = curve->knots[curve->numPoles];
    for (int32_t i = 0; i < curve->numPoles + curve->order; ++i)
        curve->knots[i] = (curve->knots[i] - a) / (b - a);
    return 0;
}

int32_t kelBspline_insertKnot(KelBsplineCurve *curve, double u, int32_t times) {
    if (kelBspline_validateCurve(curve) != 0 || !std::isfinite(u) || times < 1) return kBad;
    try {
        Curve c = load(*curve);
        // The parameter has to lie strictly inside the domain. Copies beyond the degree are
        // dropped by insert, so the call can succeed with fewer new knots than asked for.
        if (!(u > c.lo() && u < c.hi())) return kBad;
        if (int64_t(c.n()) + times > KEL_BSPLINE_MAX_POLES) return kBad;
        insert(c, u, times);
        KelBsplineCurve out;
        int32_t st = store(&out, c);
        if (st) return st;
        // The old arrays are released once the new ones exist; an earlier failure leaves the
        // caller's curve as it was.
        kelBspline_freeCurve(curve);
        *curve = out;
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// Counts the distinct polynomial pieces; repeated knots give empty intervals, which do not count.
// An invalid curve returns the error code, which kelBspline_bezierSpan recognises as negative.
int32_t kelBspline_spanCount(const KelBsplineCurve *curve) {
    if (kelBspline_validateCurve(curve) != 0) return kBad;
    int32_t n = 0;
    for (int32_t i = curve->order - 1; i < curve->numPoles; ++i)
        if (curve->knots[i] < curve->knots[i + 1]) ++n;
    return n;
}

// poles, and weights if given, need room for order entries. The poles come out multiplied by their
// weights, as in a record, so a caller that passes null weights for a rational curve cannot
// recover the positions.
int32_t kelBspline_bezierSpan(DPoint3d *poles, double *weights, double *u0, double *u1,
                              const KelBsplineCurve *curve, int32_t span) {
    int32_t spans = kelBspline_spanCount(curve);
    if (!poles || spans < 0 || span < 0 || span >= spans) return kBad;
    try {
        Curve c = load(*curve);
        int32_t p = c.degree(), idx = -1;
        // k advances for non-empty intervals alone, because the test before it cuts the expression
        // short. This numbering agrees with kelBspline_spanCount, and span was checked against
        // that count, so idx is found.
        for (int32_t i = p, k = 0; i < c.n(); ++i)
            if (c.knots[i] < c.knots[i + 1] && k++ == span) idx = i;
        double a = c.knots[idx], b = c.knots[idx + 1];
        // Cut the span out: insert both ends to full multiplicity inside the domain.
        if (a > c.lo()) insert(c, a, p);
        if (b < c.hi()) insert(c, b, p);
        // The insertions shifted the indices, so the span is looked up again, by its middle, which
        // is clear of both end knots.
        int32_t s = findSpan(c.knots.data(), c.n(), p, 0.5 * (a + b));
        for (int32_t j = 0; j <= p; ++j) {
            const H &h = c.poles[s - p + j];
            poles[j] = {h.x, h.y, h.z};
            if (weights) weights[j] = h.w;
        }
        if (u0) *u0 = a;
        if (u1) *u1 = b;
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// ---- Curve edits -----------------------------------------------------------------------

int32_t kelBspline_reverseCurve(KelBsplineCurve *curve) {
    if (kelBspline_validateCurve(curve) != 0) return kBad;
    int32_t n = curve->numPoles, m = curve->numPoles + curve->order;
    std::reverse(curve->poles, curve->poles + n);
    if (curve->weights) std::reverse(curve->weights, curve->weights + n);
    double a = curve->knots[curve->order - 1], b = curve->knots[n];  // the domain maps onto itself
    std::reverse(curve->knots, curve->knots + m);
    for (int32_t i = 0; i < m; ++i) curve->knots[i] = a + b - curve->knots[i];
    return 0;
}

int32_t kelBspline_cutCurve(KelBsplineCurve *out, const KelBsplineCurve *curve, double u0, double u1) {
    if (!out || kelBspline_validateCurve(curve) != 0 || !std::isfinite(u0) || !std::isfinite(u1) || u0 == u1)
        return kBad;
    try {
        Curve c = load(*curve);
        if (!clamped(c)) return kBad;
        bool backwards = u0 > u1;
        if (backwards) std::swap(u0, u1);
        u0 = std::max(u0, c.lo());
        u1 = std::min(u1, c.hi());
        if (!(u0 < u1)) return kBad;
        Curve piece = c, l, r;
        // Cutting at an end of the domain is skipped, since there is no piece beyond it. The
        // second cut can use u1 unchanged because split keeps the original parameters; normalizing
        // has to wait until both cuts are done.
        if (u0 > c.lo()) {
            if (!split(piece, u0, l, r)) return kBad;
            piece = r;
        }
        if (u1 < piece.hi()) {
            if (!split(piece, u1, l, r)) return kBad;
            piece = l;
        }
        piece.closed = piece.periodic = 0;
        normalize(piece);
        if (backwards) reverse(piece);
        return store(out, piece);
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// Moves the start of a closed curve to u: the part after u comes first, then the part before it.
// The curve must be clamped and its ends must meet, within a tolerance relative to the size of its
// coordinates.
int32_t kelBspline_openCurve(KelBsplineCurve *out, const KelBsplineCurve *curve, double u) {
    if (!out || kelBspline_validateCurve(curve) != 0 || !std::isfinite(u)) return kBad;
    try {
        Curve c = load(*curve);
        if (!clamped(c)) return kBad;
        DPoint3d first = derivatives(c, c.lo(), 0)[0], last = derivatives(c, c.hi(), 0)[0];
        double size = 0;
        for (const H &h : c.poles) size = std::max(size, norm({h.x / h.w, h.y / h.w, h.z / h.w}));
        if (norm(sub(first, last)) > 1e-9 * std::max(size, 1.0)) return kBad;  // not closed
        // At or beyond an end of the domain the start is already in place, so the curve is just
        // brought to the domain 0 to 1.
        if (u <= c.lo() || u >= c.hi()) {
            Curve same = c;
            normalize(same);
            same.closed = 1;
            return store(out, same);
        }
        Curve l, r;
        if (!split(c, u, l, r)) return kBad;
        // r then l, joined at the old start; l's weights scaled so that the joint pole matches.
        double f = r.poles.back().w / l.poles.front().w;
        // Multiplying all homogeneous poles of a piece by one factor leaves its shape alone, yet
        // makes its first pole equal to the last of r in all four numbers. One of the two can then
        // be dropped.
        for (H &h : l.poles) h = f * h;
        double lenR = (c.hi() - u) / (c.hi() - c.lo());
        int32_t p = c.degree();
        Curve j = c;
        j.poles = r.poles;
        j.poles.insert(j.poles.end(), l.poles.begin() + 1, l.poles.end());
        j.knots.assign(size_t(p + 1), 0.0);
        // Each piece keeps its share of the parameter range. With a domain of 0 to 1 and u = 0.25,
        // r fills 0 to 0.75 and l the rest: knot 0.5 of r moves to 0.25, knot 0.1 of l to 0.85.
        auto mapR = [&](double t) { return (t - u) / (c.hi() - c.lo()); };
        auto mapL = [&](double t) { return lenR + (t - c.lo()) / (c.hi() - c.lo()); };
        // The end knots of both pieces are skipped and written explicitly: order copies at 0 and
        // 1, and p at the joint, where the pieces share one pole. That keeps the count at poles +
        // order.
        for (size_t i = size_t(p + 1); i + size_t(p + 1) < r.knots.size(); ++i) j.knots.push_back(mapR(r.knots[i]));
        for (int32_t i = 0; i < p; ++i) j.knots.push_back(lenR);
        for (size_t i = size_t(p + 1); i + size_t(p + 1) < l.knots.size(); ++i) j.knots.push_back(mapL(l.knots[i]));
        for (int32_t i = 0; i <= p; ++i) j.knots.push_back(1.0);
        j.closed = 1;
        j.periodic = 0;
        return store(out, j);
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// ---- Surfaces ------------------------------------------------------------------------

int32_t kelBspline_surfaceOfRevolution(KelBsplineSurface *out, const KelBsplineCurve *profile,
                                       const DPoint3d *axisPoint, const DPoint3d *axisDirection,
                                       double startAngle, double sweep) {
    if (!out || !axisPoint || !axisDirection || kelBspline_validateCurve(profile) != 0 ||
        !finite(*axisPoint) || !finite(*axisDirection) || !std::isfinite(startAngle) ||
        !std::isfinite(sweep) || sweep == 0)
        return kBad;
    DPoint3d a = unit(*axisDirection);
    if (norm(a) == 0) return kBad;
    sweep = std::clamp(sweep, -2 * M_PI, 2 * M_PI);
    // One quadratic arc covers at most a quarter turn, so a full turn takes 4 arcs and 9 poles.
    // The small subtraction keeps rounding from turning an exact multiple into one arc more.
    int32_t arcs = std::max(1, static_cast<int32_t>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-12)));
    if (int64_t(2 * arcs + 1) * profile->numPoles > KEL_BSPLINE_MAX_POLES) return kBad;
    try {
        Curve c = load(*profile);
        double delta = sweep / arcs, wm = std::cos(delta / 2);
        Surface s;
        s.uOrder = 3, s.vOrder = c.order, s.nu = 2 * arcs + 1, s.nv = c.n(), s.rational = true;
        s.poles.resize(size_t(s.nu) * size_t(s.nv));
        s.uk = {0, 0, 0};
        // Two knots at each joint let neighbouring arcs share one pole, as p = 2 requires.
        for (int32_t k = 1; k < arcs; ++k) s.uk.push_back(double(k) / arcs), s.uk.push_back(double(k) / arcs);
        s.uk.insert(s.uk.end(), {1, 1, 1});
        s.vk = c.knots;
        for (int32_t j = 0; j < s.nv; ++j) {
            const H &h = c.poles[j];
            DPoint3d P = {h.x / h.w, h.y / h.w, h.z / h.w};
            // The foot of the perpendicular from the pole to the axis is the centre of its circle.
            // X points from there to the pole, and Y is a quarter turn further on.
            DPoint3d centre = add(*axisPoint, scale(dot(sub(P, *axisPoint), a), a));
            DPoint3d X = sub(P, centre);
            double radius = norm(X);
            // A pole on the axis has no direction. With X zero, its whole row of poles falls on
            // the centre, which closes the surface to a point there.
            X = radius > 0 ? scale(1 / radius, X) : DPoint3d{0, 0, 0};
            DPoint3d Y = cross(a, X);
            auto onCircle = [&](double angle, double r) {
                return add(centre, add(scale(r * std::cos(angle), X), scale(r * std::sin(angle), Y)));
            };
            for (int32_t i = 0; i < s.nu; ++i) {
                double angle = startAngle + delta * i / 2.0;
                bool middle = i % 2 == 1;
                // Odd poles are the corners where the tangents of the arc ends meet. For a quarter
                // turn wm is 0.7071, so the corner lies at 1.4142 times the radius and carries the
                // weight 0.7071, multiplied by that of the profile pole.
                DPoint3d q = onCircle(angle, middle ? radius / wm : radius);
                double w = h.w * (middle ? wm : 1.0);
                s.at(i, j) = {q.x * w, q.y * w, q.z * w, w};
            }
        }
        KelBsplineSurface r;
        int32_t st = store(&r, s);
        if (st) return st;
        r.uClosed = std::fabs(std::fabs(sweep) - 2 * M_PI) < 1e-12;
        r.vClosed = profile->closed;
        r.vPeriodic = profile->periodic;
        *out = r;
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// Sweeps the profile along a straight line: u follows the profile, v runs from 0 at the profile to
// 1 at its shifted copy. The length of direction is the distance covered, so it is not normalised.
int32_t kelBspline_projectionSurface(KelBsplineSurface *out, const KelBsplineCurve *profile,
                                     const DPoint3d *direction) {
    if (!out || !direction || !finite(*direction) || norm(*direction) == 0 ||
        kelBspline_validateCurve(profile) != 0 || int64_t(profile->numPoles) * 2 > KEL_BSPLINE_MAX_POLES)
        return kBad;
    try {
        Curve c = load(*profile);
        Surface s;
        s.uOrder = c.order, s.vOrder = 2, s.nu = c.n(), s.nv = 2, s.rational = c.rational;
        s.poles.resize(size_t(2) * size_t(s.nu));
        for (int32_t i = 0; i < s.nu; ++i) {
            const H &h = c.poles[i];
            s.at(i, 0) = h;
            // The shift has to be multiplied by the weight like the pole itself. A pole with x = 4
            // and w = 2 stands at 2; moved by 3 it becomes 4 + 6 = 10, which divides back to 5.
            s.at(i, 1) = {h.x + direction->x * h.w, h.y + direction->y * h.w, h.z + direction->z * h.w, h.w};
        }
        s.uk = c.knots;
        s.vk = {0, 0, 1, 1};
        KelBsplineSurface r;
        int32_t st = store(&r, s);
        if (st) return st;
        r.uClosed = profile->closed;
        r.uPeriodic = profile->periodic;
        *out = r;
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// Closes one v end of a swept surface, which = 0 at the start and 1 at the end, by a trimmed plane
// facing away from the opposite end. planarRegion refuses an end curve that is open or leaves its
// plane by more than the tolerance.
int32_t kelBspline_extractCap(KelBsplineSurface *out, const KelBsplineSurface *lateral, int32_t which,
                              double tolerance) {
    if (!out || (which != 0 && which != 1) || !(tolerance > 0) || !std::isfinite(tolerance) ||
        kelBspline_validateSurface(lateral) != 0)
        return kBad;
    try {
        Surface s = load(*lateral);
        // The end row of a clamped net is the end curve itself.
        int32_t q = s.vOrder - 1;
        for (int32_t i = 1; i <= q; ++i)
            if (s.vk[i] != s.vk[0] || s.vk[s.nv + i] != s.vk[s.nv]) return kBad;
        auto row = [&](int32_t j) {
            Curve c;
            c.order = s.uOrder;
            c.knots = s.uk;
            c.rational = s.rational;
            for (int32_t i = 0; i < s.nu; ++i) c.poles.push_back(s.at(i, j));
            return c;
        };
        // The opposite row is stroked just to obtain points for its centroid, which decides the
        // direction of the normal.
        Curve end = row(which == 0 ? 0 : s.nv - 1), other = row(which == 0 ? s.nv - 1 : 0);
        std::vector<DPoint3d> far;
        stroke(other, tolerance, far);
        return planarRegion(out, end, &far, tolerance);
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// Splits a trimmed surface into one surface per separate region, each with its own holes. The
// parts repeat the full pole net and differ in their loops. The array is released with
// kelBspline_freeSurfaceArray.
int32_t kelBspline_segmentDisjointSurface(KelBsplineSurface **partsOut, int32_t *countOut,
                                          const KelBsplineSurface *surface) {
    if (!partsOut || !countOut || kelBspline_validateSurface(surface) != 0) return kBad;
    *partsOut = nullptr;
    *countOut = 0;
    try {
        int32_t n = surface->numBounds;
        // Depth of each loop: the loops around it, plus one inside the unit square.
        std::vector<int32_t> depth(size_t(n), surface->hasOuterBoundary ? 0 : 1), parent(size_t(n), -1);
        for (int32_t i = 0; i < n; ++i) {
            const DPoint2d &p = surface->boundaries[i].points[0];
            for (int32_t j = 0; j < n; ++j)
                if (j != i && insideLoop(surface->boundaries[j], p.x, p.y)) ++depth[i];
        }
        // A loop's parent: the containing loop one level up.
        for (int32_t i = 0; i < n; ++i) {
            const DPoint2d &p = surface->boundaries[i].points[0];
            for (int32_t j = 0; j < n; ++j)
                if (j != i && depth[j] == depth[i] - 1 && insideLoop(surface->boundaries[j], p.x, p.y)) parent[i] = j;
        }
        // Regions: the unit square (when it bounds the surface) and every outer (even-depth) loop.
        std::vector<int32_t> roots;
        // The index -1 stands for the unit square, which has no loop of its own. It also serves as
        // the sole region when no loop qualifies, so the result holds at least one part.
        if (!surface->hasOuterBoundary) roots.push_back(-1);
        for (int32_t i = 0; i < n; ++i)
            if (depth[i] % 2 == 0) roots.push_back(i);
        if (roots.empty()) roots.push_back(-1);
        KelBsplineSurface *parts = static_cast<KelBsplineSurface *>(
            dlmSystem_kelCalloc(roots.size(), sizeof(KelBsplineSurface)));
        if (!parts) return kNoMem;
        for (size_t k = 0; k < roots.size(); ++k) {
            std::vector<const KelBsplineBoundary *> loops;
            int32_t root = roots[k];
            if (root >= 0) loops.push_back(&surface->boundaries[root]);
            for (int32_t i = 0; i < n; ++i) {
                // A region takes the holes directly inside it; deeper loops belong to regions
                // further in. For the unit square these are the loops of depth 1, which have no
                // parent loop.
                bool hole = depth[i] % 2 == 1 && (root >= 0 ? parent[i] == root : depth[i] == 1);
                if (hole) loops.push_back(&surface->boundaries[i]);
            }
            // A shallow copy with the boundaries removed, so that copying duplicates the net alone
            // and the selected loops can be added afterwards.
            KelBsplineSurface shell = *surface;
            shell.numBounds = 0;
            shell.boundaries = nullptr;
            int32_t st = kelBspline_copySurface(&parts[k], &shell);
            if (st == 0) {
                st = copyBoundaries(&parts[k].boundaries, loops.data(), static_cast<int32_t>(loops.size()));
                if (st == 0) parts[k].numBounds = static_cast<int32_t>(loops.size());
            }
            parts[k].hasOuterBoundary = root >= 0;
            if (st) {
                // The array was zeroed, so parts not yet built are empty records and the whole
                // array can be released at once.
                kelBspline_freeSurfaceArray(parts, static_cast<int32_t>(roots.size()));
                return st;
            }
        }
        *partsOut = parts;
        *countOut = static_cast<int32_t>(roots.size());
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

}  // extern "C"

// ---- From design elements ------------------------------------------------------------

#include "element_bytes.h"
#include "internal.h"
#include "quillhost/element.h"

namespace {

constexpr int32_t kBadElement = -102;

bool validWorking(const Curve &c);
bool clampEnds(Curve &c);

// Applies the transform on top of the current stack, with the translation in the fourth column.
// Without one, points pass unchanged.
DPoint3d throughTop(const DPoint3d &p) {
    const Transform *t = qhCurrTrans_top();
    if (!t) return p;
    const auto &m = t->form3d;
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

// An order 2 curve through the points, each segment taking an equal share of 0 to 1 whatever its
// length. Three points give the knots 0 0 0.5 1 1.
Curve polyline(const std::vector<DPoint3d> &pts) {
    Curve c;
    c.order = 2;
    for (const DPoint3d &p : pts) c.poles.push_back({p.x, p.y, p.z, 1.0});
    c.knots.assign(pts.size() + 2, 0.0);
    kelBspline_uniformKnots(c.knots.data(), static_cast<int32_t>(pts.size()), 2);
    return c;
}

// Bezier pieces of one degree joined end to end (each piece `order` poles,
// adjacent pieces sharing their joint pole), each piece over its interval.
Curve joinBezier(const std::vector<std::vector<H>> &pieces, const std::vector<double> &breaks, int32_t order) {
    Curve c;
    c.order = order;
    int32_t p = order - 1;
    c.knots.assign(size_t(order), breaks.front());
    for (size_t k = 0; k < pieces.size(); ++k) {
        for (size_t j = k == 0 ? 0 : 1; j < pieces[k].size(); ++j) c.poles.push_back(pieces[k][j]);
        for (int32_t i = 0; i < (k + 1 < pieces.size() ? p : order); ++i) c.knots.push_back(breaks[k + 1]);
    }
    return c;
}

// Bezier pieces of a clamped curve and their parameter breaks.
void toBezier(const Curve &in, std::vector<std::vector<H>> &pieces, std::vector<double> &breaks) {
    Curve c = in;
    int32_t p = c.degree();
    std::vector<double> inner;
    for (int32_t i = p + 1; i < c.n(); ++i)
        if (c.knots[i] > c.lo() && c.knots[i] < c.hi() && (inner.empty() || inner.back() != c.knots[i]))
            inner.push_back(c.knots[i]);
    // Raising each inner knot to multiplicity p makes the poles fall into groups, piece k starting
    // at pole k * p. A cubic with two single inner knots ends up with 10 poles, and its pieces
    // start at 0, 3 and 6.
    for (double u : inner) insert(c, u, p);
    breaks = {c.lo()};
    for (double u : inner) breaks.push_back(u);
    breaks.push_back(c.hi());
    pieces.clear();
    for (size_t k = 0; k + 1 < breaks.size(); ++k)
        pieces.emplace_back(c.poles.begin() + k * p, c.poles.begin() + k * p + p + 1);
}

// One degree up: Q_i = i/(p+1) P_{i-1} + (1 - i/(p+1)) P_i.
std::vector<H> elevate(const std::vector<H> &b) {
    int32_t p = static_cast<int32_t>(b.size()) - 1;
    std::vector<H> q(b.size() + 1);
    q[0] = b[0];
    q[p + 1] = b[p];
    for (int32_t i = 1; i <= p; ++i) {
        double a = double(i) / (p + 1);
        q[i] = a * b[i - 1] + (1 - a) * b[i];
    }
    return q;
}

// Components joined into one curve of the highest order, each over an equal
// share of [0, 1]; homogeneous poles are rescaled so that joints match.
int32_t joinCurves(std::vector<Curve> &parts, Curve &out) {
    if (parts.empty()) return kBadElement;
    int32_t order = 2;
    for (const Curve &c : parts) order = std::max(order, c.order);
    std::vector<std::vector<H>> all;
    std::vector<double> breaks = {0.0};
    bool rational = false;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (!validWorking(parts[k]) || !clampEnds(parts[k])) return kBadElement;
        std::vector<std::vector<H>> pieces;
        std::vector<double> b;
        toBezier(parts[k], pieces, b);
        if (!all.empty()) {
            // One factor for the whole component, so its shape stays and its first weight equals
            // the last one so far.
            double f = all.back().back().w / pieces.front().front().w;
            for (auto &pc : pieces)
                for (H &h : pc) h = f * h;
        }
        for (size_t j = 0; j < pieces.size(); ++j) {
            while (static_cast<int32_t>(pieces[j].size()) < order) pieces[j] = elevate(pieces[j]);
            all.push_back(pieces[j]);
            // With two components, a knot halfway through the second lands at (1 + 0.5) / 2 =
            // 0.75. The last break of a component is computed from k alone, so rounding in its own
            // knots does not shift the joint.
            double t = (double(k) + (b[j + 1] - b.front()) / (b.back() - b.front())) / parts.size();
            breaks.push_back(j + 1 == pieces.size() ? double(k + 1) / parts.size() : t);
        }
        rational = rational || parts[k].rational;
    }
    out = joinBezier(all, breaks, order);
    out.rational = rational;
    if (out.n() > KEL_BSPLINE_MAX_POLES) return kBadElement;
    return 0;
}

// The rational quadratic of an arc: C + a cos t X + b sin t Y.
Curve arcCurve(const KelArc &arc) {
    DPoint3d C = arc.centre;
    DPoint3d X = {arc.rotation.form3d[0][0], arc.rotation.form3d[1][0], arc.rotation.form3d[2][0]};
    DPoint3d Y = {arc.rotation.form3d[0][1], arc.rotation.form3d[1][1], arc.rotation.form3d[2][1]};
    double sweep = std::clamp(arc.sweep, -2 * M_PI, 2 * M_PI);
    int32_t n = std::max(1, static_cast<int32_t>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-12)));
    double delta = sweep / n, wm = std::cos(delta / 2);
    auto pt = [&](double t, double r) {
        return add(C, add(scale(r * arc.primary * std::cos(t), X), scale(r * arc.secondary * std::sin(t), Y)));
    };
    Curve c;
    c.order = 3;
    c.rational = true;
    c.knots = {0, 0, 0};
    for (int32_t k = 0; k < n; ++k) {
        double t0 = arc.start + k * delta;
        if (k == 0) {
            DPoint3d p0 = pt(t0, 1);
            c.poles.push_back({p0.x, p0.y, p0.z, 1});
        }
        // Each arc of at most a quarter turn adds its tangent corner, pushed out by 1 / wm and
        // weighted wm, and its end. The start was added by the arc before, or above for the first.
        DPoint3d m = pt(t0 + delta / 2, 1 / wm), e = pt(t0 + delta, 1);
        c.poles.push_back({m.x * wm, m.y * wm, m.z * wm, wm});
        c.poles.push_back({e.x, e.y, e.z, 1});
        if (k + 1 < n) c.knots.insert(c.knots.end(), {double(k + 1) / n, double(k + 1) / n});
    }
    c.knots.insert(c.knots.end(), {1, 1, 1});
    return c;
}

// Catmull-Rom cubic through p[1..n-2], p[0] and p[n-1] giving the end slopes.
Curve catmullRom(const std::vector<DPoint3d> &p) {
    std::vector<std::vector<H>> pieces;
    std::vector<double> breaks = {0.0};
    size_t segs = p.size() - 3;
    for (size_t i = 1; i + 2 < p.size(); ++i) {
        DPoint3d b1 = add(p[i], scale(1.0 / 6, sub(p[i + 1], p[i - 1])));
        DPoint3d b2 = sub(p[i + 1], scale(1.0 / 6, sub(p[i + 2], p[i])));
        pieces.push_back({{p[i].x, p[i].y, p[i].z, 1}, {b1.x, b1.y, b1.z, 1}, {b2.x, b2.y, b2.z, 1},
                          {p[i + 1].x, p[i + 1].y, p[i + 1].z, 1}});
        breaks.push_back(double(i) / segs);
    }
    return joinBezier(pieces, breaks, 4);
}

// Raw B-spline element data as a curve (u direction only) or a surface net.
bool readPoles(const uint8_t *bytes, const uint8_t *weightBytes, int64_t n, std::vector<H> &out) {
    qhel::View v(bytes, static_cast<uint32_t>(24 * n));
    qhel::View w(weightBytes, weightBytes ? static_cast<uint32_t>(8 * n) : 0);
    out.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        DPoint3d p;
        double wt = 1;
        if (!v.fin(uint32_t(24 * i), p.x) || !v.fin(uint32_t(24 * i + 8), p.y) || !v.fin(uint32_t(24 * i + 16), p.z))
            return false;
        if (weightBytes && !(w.fin(uint32_t(8 * i), wt) && wt > 0)) return false;
        // The weight is divided out before the transform and multiplied back after it; otherwise
        // the translation would be added to weighted coordinates and shift each pole by a
        // different amount.
        DPoint3d q = throughTop({p.x / wt, p.y / wt, p.z / wt});
        out[size_t(i)] = {q.x * wt, q.y * wt, q.z * wt, wt};
    }
    return true;
}

bool readKnots(const uint8_t *bytes, int64_t count, std::vector<double> &out) {
    qhel::View v(bytes, static_cast<uint32_t>(8 * count));
    out.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        if (!v.fin(uint32_t(8 * i), out[size_t(i)])) return false;
    return true;
}

// The counterpart of kelBspline_validateCurve for curves assembled here. The number of knots is
// compared with poles + order before validKnots indexes them.
bool validWorking(const Curve &c) {
    if (c.order < 2 || c.order > KEL_BSPLINE_MAX_ORDER || c.n() < c.order || c.n() > KEL_BSPLINE_MAX_POLES ||
        c.knots.size() != size_t(c.n() + c.order))
        return false;
    for (const H &h : c.poles)
        if (!std::isfinite(h.x) || !std::isfinite(h.y) || !std::isfinite(h.z) || !(h.w > 0)) return false;
    return validKnots(c.knots.data(), int64_t(c.knots.size()), c.order, c.n());
}

// The same shape with clamped ends (stored periodic curves are not).
bool clampEnds(Curve &c) {
    if (clamped(c)) return true;
    int32_t closed = c.closed, periodic = c.periodic;
    // Clamp the start, then the start of the reversed curve: knot insertion
    // works from the left end of a span, which the far end has no room for.
    for (int pass = 0; pass < 2; ++pass) {
        Curve l, r;
        // Cutting at the start of the domain drops the part before it and leaves a clamped
        // beginning. Two passes, each followed by a reversal, treat both ends and restore the
        // direction.
        if (!split(c, c.lo(), l, r)) return false;
        c = r;
        reverse(c);
    }
    // split clears these marks, as a piece of a curve is normally open; here the shape is still
    // the whole curve.
    c.closed = closed, c.periodic = periodic;
    return validWorking(c) && clamped(c);
}

// Checks a working curve as a record would be checked, clamps it and stores
// it with knots 0..1.
int32_t finish(KelBsplineCurve *out, Curve &c) {
    if (!validWorking(c) || !clampEnds(c)) return kBadElement;
    normalize(c);
    return store(out, c);
}

int32_t toCurve(const ElementDescr *d, Curve &out, int32_t depth);

// Converts the chain of children one by one and stops at the first that fails. Together with
// toCurve it recurses into nested complex elements, so depth grows by one per level and is checked
// there.
int32_t componentsToCurve(const ElementDescr *d, Curve &out, int32_t depth) {
    std::vector<Curve> parts;
    for (const ElementDescr *c = d->components; c; c = c->next) {
        Curve part;
        int32_t st = toCurve(c, part, depth + 1);
        if (st) return st;
        parts.push_back(std::move(part));
        if (parts.size() > 100000) return kBadElement;
    }
    return joinCurves(parts, out);
}

int32_t toCurve(const ElementDescr *d, Curve &out, int32_t depth) {
    if (depth > KEL_MAX_NESTING) return kBadElement;
    int32_t type = kelElement_getType(d);
    switch (type) {
    case KEL_TYPE_LINE: case KEL_TYPE_LINE_STRING: case KEL_TYPE_SHAPE: case KEL_TYPE_CONIC:
    case KEL_TYPE_POINT_STRING: case KEL_TYPE_CURVE: {
        if (type == KEL_TYPE_POINT_STRING) {
            qhel::View v(d);
            uint8_t flags;
            // Point strings are accepted when the lowest bit of their flags is set; the others are
            // refused.
            if (!v.u8(KEL_POINT_STRING_FLAGS, flags) || !(flags & 1)) return kBadElement;
        }
        DPoint3d pts[KEL_MAX_VERTICES];
        int32_t count = 0;
        if (kelLinear_extract(pts, &count, d, d->fileNumber) != 0 || count < 2) return kBadElement;
        std::vector<DPoint3d> v(pts, pts + count);
        if (type == KEL_TYPE_CURVE) {
            // The first and last points merely give slopes, so fewer than 4 leave no segment to
            // draw.
            if (count < 4) return kBadElement;
            out = catmullRom(v);
        } else {
            out = polyline(v);
        }
        out.closed = type == KEL_TYPE_SHAPE;
        return 0;
    }
    case KEL_TYPE_ARC: case KEL_TYPE_ELLIPSE: {
        KelArc arc;
        if (kelArc_extract(&arc, d) != 0) return kBadElement;
        // An ellipse is treated as an arc over the full turn, whatever sweep was extracted.
        if (type == KEL_TYPE_ELLIPSE) arc.sweep = 2 * M_PI;
        // The comparisons are written so that NaN fails them too.
        if (!(std::fabs(arc.sweep) > 0) || !std::isfinite(arc.start) || !(arc.primary >= 0) || !(arc.secondary >= 0))
            return kBadElement;
        out = arcCurve(arc);
        out.closed = type == KEL_TYPE_ELLIPSE || std::fabs(std::fabs(arc.sweep) - 2 * M_PI) < 1e-12;
        out.periodic = out.closed;
        return 0;
    }
    case KEL_TYPE_COMPLEX_CHAIN: case KEL_TYPE_COMPLEX_SHAPE: {
        int32_t st = componentsToCurve(d, out, depth);
        if (st) return st;
        out.closed = type == KEL_TYPE_COMPLEX_SHAPE;
        return 0;
    }
    case KEL_TYPE_BSPLINE_CURVE: {
        KelBsplineData b;
        if (kelBspline_extractData(&b, d) != 0) return kBadElement;
        out = Curve{};
        out.order = b.order[0];
        out.rational = b.weightBytes != nullptr;
        // Knots are taken as stored and may be unclamped; finish or joinCurves checks and clamps
        // them later.
        if (!readPoles(b.poleBytes, b.weightBytes, b.poles[0], out.poles) ||
            !readKnots(b.knotBytes, int64_t(b.poles[0]) + b.order[0], out.knots))
            return kBadElement;
        out.closed = b.flags & 1;
        return 0;
    }
    default:
        return kBadElement;
    }
}

// The lateral surface of a type-18 or type-19 element.
int32_t lateral(const ElementDescr *d, KelBsplineSurface *out) {
    qhel::View v(d);
    uint8_t kind;
    DPoint3d a, dir;
    double sweep = 0;
    if (!v.u8(qhel::kSurfKind, kind) || !v.fin(qhel::kSurfAxis, a.x) || !v.fin(qhel::kSurfAxis + 8, a.y) ||
        !v.fin(qhel::kSurfAxis + 16, a.z) || !v.fin(qhel::kSurfDir, dir.x) || !v.fin(qhel::kSurfDir + 8, dir.y) ||
        !v.fin(qhel::kSurfDir + 16, dir.z) || !d->components)
        return kBadElement;
    // The first boundary element alone.
    Curve profile;
    // A shallow copy whose chain is cut, so the original element is not altered. It borrows the
    // components and must not be freed.
    ElementDescr first = *d->components;
    first.next = nullptr;
    int32_t st = toCurve(&first, profile, 1);
    if (st) return st;
    KelBsplineCurve rec;
    st = finish(&rec, profile);
    if (st) return st;
    // Axis and direction through the current transform, like the profile.
    DPoint3d ta = throughTop(a), tip = throughTop(add(a, dir));
    DPoint3d tdir = sub(tip, ta);
    if (kind == 1) {
        if (!v.fin(qhel::kSurfSweep, sweep)) st = kBadElement;
        else st = kelBspline_surfaceOfRevolution(out, &rec, &ta, &tdir, 0, sweep);
    } else {
        st = kelBspline_projectionSurface(out, &rec, &tdir);
    }
    // The surface holds its own copies, so the profile is released whether or not the construction
    // succeeded.
    kelBspline_freeCurve(&rec);
    return st == kBad ? kBadElement : st;
}

// Writes a B-spline element (27 curve, 24 surface) with the template's
// symbology, level and class.
int32_t writeElement(ElementDescr **out, int32_t type, const int32_t order[2], const int32_t poles[2],
                     uint8_t flags, const DPoint3d *p, const double *w, const double *uk, const double *vk,
                     const ElementDescr *templ) {
    const bool surface = type == KEL_TYPE_BSPLINE_SURFACE;
    uint64_t n = uint64_t(poles[0]) * uint64_t(surface ? poles[1] : 1);
    uint64_t data = surface ? qhel::kBssData : qhel::kBsData;
    // The sum is formed in 64 bits and compared with the limit before it is narrowed. Four
    // non-rational poles of order 4 take 96 bytes of poles and 64 of knots after the fixed part.
    // Pole counts must also fit their 16-bit fields.
    uint64_t bytes = data + 24 * n + (w ? 8 * n : 0) + 8ull * (poles[0] + order[0]) +
                     (surface ? 8ull * (poles[1] + order[1]) : 0);
    if (bytes > KEL_ELEMENT_MAX_BYTES || poles[0] > 65535 || (surface && poles[1] > 65535)) return kBadElement;
    std::vector<uint8_t> el(static_cast<size_t>(bytes), 0);
    qhel::initHeader(el.data(), static_cast<uint32_t>(bytes), type, 1);
    if (kelElement_size(templ) >= KEL_EL_HEADER_BYTES) {
        std::memcpy(el.data() + KEL_EL_SYMBOLOGY, templ->el + KEL_EL_SYMBOLOGY, 4);
        // Byte 0 shares the level with other bits, so just the level bits are replaced. Further
        // down the attribute bit is cleared, because the new element copies none of the template's
        // attribute data.
        el[0] = static_cast<uint8_t>((el[0] & ~KEL_EL_LEVEL_MASK) | (templ->el[0] & KEL_EL_LEVEL_MASK));
        std::memcpy(el.data() + KEL_EL_PROPERTIES, templ->el + KEL_EL_PROPERTIES, 2);
        el[KEL_EL_PROPERTIES + 1] &= static_cast<uint8_t>(~(KEL_PROP_ATTRIBUTES >> 8));
    }
    qhel::put16(el.data() + KEL_EL_ATTRINDEX, static_cast<uint16_t>((bytes - 36) / 2));
    el[qhel::kBsOrder] = static_cast<uint8_t>(order[0]);
    el[KEL_BSPLINE_FLAGS] = static_cast<uint8_t>(flags | (w ? 2 : 0));
    if (surface) {
        el[qhel::kBssOrderV] = static_cast<uint8_t>(order[1]);
        qhel::put16(el.data() + qhel::kBssPolesU, static_cast<uint16_t>(poles[0]));
        qhel::put16(el.data() + qhel::kBssPolesV, static_cast<uint16_t>(poles[1]));
    } else {
        qhel::put16(el.data() + qhel::kBsPoles, static_cast<uint16_t>(poles[0]));
    }
    // The data follow in a fixed order without gaps: poles, weights if any, u knots, v knots. The
    // size computed above must match these loops, as d is not checked against the end of the
    // buffer.
    uint8_t *d = el.data() + data;
    for (uint64_t i = 0; i < n; ++i, d += 24) {
        qhel::putF64(d, p[i].x);
        qhel::putF64(d + 8, p[i].y);
        qhel::putF64(d + 16, p[i].z);
    }
    if (w)
        for (uint64_t i = 0; i < n; ++i, d += 8) qhel::putF64(d, w[i]);
    for (int32_t i = 0; i < poles[0] + order[0]; ++i, d += 8) qhel::putF64(d, uk[i]);
    if (surface)
        for (int32_t i = 0; i < poles[1] + order[1]; ++i, d += 8) qhel::putF64(d, vk[i]);
    int32_t st = kelElmdscr_new(out, el.data(), static_cast<uint32_t>(bytes));
    if (st == 0) kelElmdscr_validate(*out, 0);
    return st;
}

}  // namespace

extern "C" {

// The poles go out as they stand in the record, multiplied by their weights, which is the form
// readPoles expects. out is set to null before the curve is examined, so a refused curve leaves no
// stale pointer.
int32_t kelBspline_createCurveElement(ElementDescr **out, const KelBsplineCurve *curve, const ElementDescr *templ) {
    if (!out) return kBad;
    *out = nullptr;
    if (kelBspline_validateCurve(curve) != 0) return kBad;
    try {
        int32_t order[2] = {curve->order, 0}, poles[2] = {curve->numPoles, 1};
        return writeElement(out, KEL_TYPE_BSPLINE_CURVE, order, poles, curve->closed ? 1 : 0, curve->poles,
                            curve->weights, curve->knots, nullptr, templ);
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

int32_t kelBspline_createSurfaceElement(ElementDescr **out, const KelBsplineSurface *surface,
                                        const ElementDescr *templ) {
    if (!out) return kBad;
    *out = nullptr;
    if (kelBspline_validateSurface(surface) != 0) return kBad;
    try {
        int32_t order[2] = {surface->uOrder, surface->vOrder}, poles[2] = {surface->uNumPoles, surface->vNumPoles};
        // Bit 1 marks closure in u and bit 4 closure in v, the bits kelBspline_convertToSurface
        // reads back. writeElement adds bit 2 for weights.
        uint8_t flags = static_cast<uint8_t>((surface->uClosed ? 1 : 0) | (surface->vClosed ? 4 : 0));
        return writeElement(out, KEL_TYPE_BSPLINE_SURFACE, order, poles, flags, surface->poles, surface->weights,
                            surface->uKnots, surface->vKnots, templ);
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// Element coordinates pass through the current transform on the way. The result is clamped over 0
// to 1 and owned by the caller.
int32_t kelBspline_convertToCurve(KelBsplineCurve *out, const ElementDescr *element) {
    if (!out || !element) return kBad;
    try {
        Curve c;
        int32_t st = toCurve(element, c, 0);
        return st ? st : finish(out, c);
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// Takes one of three routes: swept surfaces and solids are rebuilt from their profile, a B-spline
// curve with flag 0x80 becomes a trimmed plane inside it, and a B-spline surface is read directly.
int32_t kelBspline_convertToSurface(KelBsplineSurface *out, const ElementDescr *element) {
    if (!out || !element) return kBad;
    try {
        int32_t type = kelElement_getType(element);
        if (type == KEL_TYPE_SURFACE || type == KEL_TYPE_SOLID) return lateral(element, out);
        KelBsplineData b;
        if (type == KEL_TYPE_BSPLINE_CURVE) {
            if (kelBspline_extractData(&b, element) != 0 || !(b.flags & 0x80)) return kBadElement;
            Curve c;
            int32_t st = toCurve(element, c, 0);
            if (st) return st;
            KelBsplineCurve rec;
            if ((st = finish(&rec, c)) != 0) return st;
            Curve norm1 = load(rec);
            kelBspline_freeCurve(&rec);
            double size = 0;
            for (const H &h : norm1.poles) size = std::max(size, norm({h.x / h.w, h.y / h.w, h.z / h.w}));
            // The tolerance is a thousandth of the largest pole distance from the origin, with a
            // floor of 1e-9: a curve reaching out to 500 is stroked within 0.5.
            st = planarRegion(out, norm1, nullptr, std::max(1e-3 * size, 1e-9));
            return st == kBad ? kBadElement : st;
        }
        if (type != KEL_TYPE_BSPLINE_SURFACE || kelBspline_extractData(&b, element) != 0) return kBadElement;
        Surface s;
        s.uOrder = b.order[0], s.vOrder = b.order[1], s.nu = b.poles[0], s.nv = b.poles[1];
        s.rational = b.weightBytes != nullptr;
        if (int64_t(s.nu) * s.nv > KEL_BSPLINE_MAX_POLES ||
            !readPoles(b.poleBytes, b.weightBytes, int64_t(s.nu) * s.nv, s.poles) ||
            !readKnots(b.knotBytes, int64_t(s.nu) + s.uOrder, s.uk) ||
            !readKnots(b.knotBytes + 8 * (size_t(s.nu) + size_t(s.uOrder)), int64_t(s.nv) + s.vOrder, s.vk))
            return kBadElement;
        if (!validKnots(s.uk.data(), int64_t(s.uk.size()), s.uOrder, s.nu) ||
            !validKnots(s.vk.data(), int64_t(s.vk.size()), s.vOrder, s.nv))
            return kBadElement;
        // Brings both directions to the domain 0 to 1. The ends are read first because the loop
        // overwrites them, and validKnots above has ensured that they differ.
        for (auto *k : {&s.uk, &s.vk}) {
            int32_t order = k == &s.uk ? s.uOrder : s.vOrder;
            int32_t n = static_cast<int32_t>(k->size()) - order;
            double lo = (*k)[order - 1], hi = (*k)[n];
            for (double &x : *k) x = (x - lo) / (hi - lo);
        }
        KelBsplineSurface r;
        int32_t st = store(&r, s);
        if (st) return st;
        r.uClosed = b.flags & 1;
        r.vClosed = (b.flags >> 2) & 1;
        *out = r;
        return 0;
    } catch (const std::bad_alloc &) {
        return kNoMem;
    }
}

// The conversion already applied the current transform; t, if given, comes on top of it. Weights,
// knots and boundaries lie in parameter space or are unaffected by an affine map, so just the
// poles change.
int32_t kelBspline_solidToSurface(KelBsplineSurface *out, const ElementDescr *solid, const Transform *t) {
    if (!out || kelElement_getType(solid) != KEL_TYPE_SOLID) return kBadElement;
    int32_t st = kelBspline_convertToSurface(out, solid);
    if (st || !t) return st;
    size_t n = size_t(out->uNumPoles) * size_t(out->vNumPoles);
    const auto &m = t->form3d;
    for (size_t i = 0; i < n; ++i) {
        double w = out->weights ? out->weights[i] : 1.0;
        DPoint3d p = scale(1 / w, out->poles[i]);
        DPoint3d q = {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                      m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                      m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
        // A transform that overflows or holds non-finite numbers would leave a half-changed
        // surface, so the record is freed and cleared instead of returned.
        if (!finite(q)) {
            kelBspline_freeSurface(out);
            return kBadElement;
        }
        out->poles[i] = scale(w, q);
    }
    return 0;
}

}  // extern "C"
