// Subdivision counts of knot spans and the grid values cut along.
#include <algorithm>
#include <cmath>

#include "mesh_internal.h"

namespace vumeshint {

namespace {

DPoint3d sub(const DPoint3d &a, const DPoint3d &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double norm(const DPoint3d &a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
DPoint3d cross(const DPoint3d &a, const DPoint3d &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The pole as measured: unweighted, then viewed and projected when asked.
DPoint3d measured(const CountRule &r, const DPoint3d &h, double w) {
    DPoint3d p{h.x / w, h.y / w, h.z / w};
    if (r.rule & MESH_RULE_PERSPECTIVE) {
        if (r.view) {
            const double(*m)[4] = r.view->form3d;
            p = {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                 m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                 m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
        }
        // Limits the depth to a thousandth of the eye distance, so a pole at or behind the eye is
        // enlarged at most 1000 times and not mirrored. With the eye at z = 10 and distance 10, a
        // pole at z = 5 has depth 5 and is scaled by 2. When the limit gives no positive depth the
        // pole stays unprojected.
        const double limit = 0.001 * r.eyeDistance;
        const double depth = std::max(r.eye.z - p.z, limit);
        if (depth > 0) {
            const double f = r.eyeDistance / depth;
            p = {p.x * f, p.y * f, p.z};
        }
    }
    return p;
}

int32_t clampCount(double n, double lo, int32_t cap) {
    // NaN has no valid conversion to an integer, so it takes the finest count allowed.
    if (std::isnan(n)) return cap;
    // The lower bound is held down to cap, as std::clamp needs ordered bounds and spanCap may be
    // set below lo.
    return int32_t(std::clamp(n, std::min(lo, double(cap)), double(cap)));
}

}  // namespace

// The low byte of the rule picks the method, the higher bits modify it. The result is the number
// of cuts inside the span, so a count of 3 makes 4 pieces.
int32_t spanCount(const CountRule &r, int32_t order, const DPoint3d *poles, const double *weights,
                  int32_t n, int32_t stride) {
    const int32_t cap = settings().spanCap;
    const int32_t base = r.rule & 0xFF;
    // Other rules ignore the geometry and depend on the order alone: order 4 gives 4 cuts, order 2
    // gives none.
    if (base != MESH_RULE_CHORD && base != MESH_RULE_LEG)
        return std::min(order < 2 ? 0 : 2 * (order - 2), cap);
    DPoint3d pts[KEL_BSPLINE_MAX_ORDER];
    double wmin = 1;
    n = std::min(n, int32_t(KEL_BSPLINE_MAX_ORDER));
    for (int32_t i = 0; i < n; ++i) {
        const double w = weights ? weights[size_t(i) * size_t(stride)] : 1.0;
        // Starting from 1, this falls only for weights below 1. In the leg rule it then tightens
        // the tolerance.
        wmin = std::min(wmin, w);
        pts[i] = measured(r, poles[size_t(i) * size_t(stride)], w);
    }
    if (base == MESH_RULE_LEG) {
        double leg = 0;
        for (int32_t i = 1; i < n; ++i) {
            DPoint3d d = sub(pts[i], pts[i - 1]);
            if (r.rule & MESH_RULE_VIEW_PLANE) d.z = 0;
            leg = std::max(leg, norm(d));
        }
        // With order 3, tolerance 0.5, unit weights and a longest leg of 2, this is 2 / 0.5 * 2 =
        // 8 cuts.
        return clampCount((order - 1) / (r.tolerance * wmin) * leg, 1, cap);
    }
    double dev = 0;
    for (int32_t i = 0; i + 2 < n; ++i) {
        const DPoint3d chord = sub(pts[i + 2], pts[i]);
        const double len = norm(chord);
        // Poles whose neighbours nearly coincide give no chord to measure from and would divide by
        // almost zero.
        if (len <= 1e-8) continue;
        dev = std::max(dev, norm(cross(sub(pts[i + 1], pts[i]), chord)) / len);
    }
    // A deviation of 0.4 at tolerance 0.1 gives sqrt(40) + 1, so 7 cuts. A straight polygon gives
    // 1, which is raised to order - 1.
    return clampCount(std::floor(std::sqrt(10 * dev / r.tolerance) + 1), order - 1, cap);
}

void mergeGridValues(std::vector<std::pair<double, int32_t>> &vm, std::vector<double> &values,
                     std::vector<int32_t> &masks) {
    std::sort(vm.begin(), vm.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    values.clear();
    masks.clear();
    for (const auto &e : vm) {
        // The distance is taken from the value kept last, not from the previous entry. A uniform
        // line at 0.5 and a knot at 0.500000001 become one value at the knot, carrying both masks.
        if (!values.empty() && e.first - values.back() <= 1e-8) {
            masks.back() |= e.second;
            // knots win over the values merged into them
            if (e.second & VUMESH_MASK_KNOT) values.back() = e.first;
            continue;
        }
        values.push_back(e.first);
        masks.push_back(e.second);
    }
}

bool straightAcross(const DPoint3d &p0, const DPoint3d &p1, const DPoint3d &p2) {
    const DPoint3d chord = sub(p2, p0);
    const double len = norm(chord);
    // Coinciding outer poles have no chord direction and count as not straight.
    if (len <= 1e-8) return false;
    const double dev = norm(cross(sub(p1, p0), chord)) / len;
    const DPoint3d a = sub(p1, p0), b = sub(p2, p1);
    // A net that folds back on itself has no deviation from the chord's line, so the direction is
    // tested as well.
    const bool forward = a.x * b.x + a.y * b.y + a.z * b.z >= 0;
    return forward && dev < 1e-8 * len;
}

}  // namespace vumeshint
