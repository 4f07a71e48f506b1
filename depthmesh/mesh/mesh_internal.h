// Shared pieces of the surface and curve mesher: settings, record checks,
// the evaluator and the grid values. Only this module's sources and tests
// include this header.
#pragma once
#include <cstdint>
#include <vector>

#include "depthmesh/vumesh.h"

namespace vumeshint {

// Module-wide switches (defaults as listed); tests change them directly.
struct Settings {
    int32_t pipelineLevel = 100;
    int32_t mergeLoops = 1;
    int32_t uniformLinesPerOrder = 2;  // uniform lines = this x order
    int32_t spanCap = 16;              // most subdivisions of one knot span
};
Settings &settings();
void resetSettings();

// Checks of records from outside: true when the mesher may use them.
bool surfaceIsUsable(const KelBsplineSurface *s);
bool curveIsUsable(const KelBsplineCurve *c);
bool toleranceIsUsable(double t);

// One direction of a tensor-product record, with its knots mapped so that
// the domain is [0, 1].
struct KnotAxis {
    int32_t order = 0, numPoles = 0;
    std::vector<double> knots;
    void assign(const double *k, int32_t numPoles, int32_t order);
    int32_t span(double t) const;  // p <= span < numPoles, knots[span] < knots[span + 1]
    // Basis values and first derivatives of the order functions nonzero at t.
    void basis(int32_t span, double t, double *N, double *dN) const;
};

// The surface as the evaluator sees it.
struct SurfaceEval {
    const KelBsplineSurface *s = nullptr;
    KnotAxis u, v;
    void assign(const KelBsplineSurface *surface);
    // Point and partials (per unit of normalized parameter).
    void evaluate(double uu, double vv, DPoint3d &p, DPoint3d &pu, DPoint3d &pv) const;
    // Unit normal; false when the partials are parallel or vanish here and
    // slightly inside the square.
    bool normal(double uu, double vv, DPoint3d &p, DPoint3d &n) const;
};

struct CurveEval {
    const KelBsplineCurve *c = nullptr;
    KnotAxis k;
    void assign(const KelBsplineCurve *curve);
    void evaluate(double t, DPoint3d &p, DPoint3d &d) const;
};

// How the subdivision counts measure a control polygon.
struct CountRule {
    double tolerance = 0;
    int32_t rule = 0;
    const Transform *view = nullptr;
    DPoint3d eye{0, 0, 0};
    double eyeDistance = 0;
};

// Subdivisions of one span from its (homogeneous) poles and weights (null
// when not rational), `stride` apart.
int32_t spanCount(const CountRule &r, int32_t order, const DPoint3d *poles, const double *weights,
                  int32_t n, int32_t stride);

// Sorted grid values in [0, 1] with masks: uniform lines, knots, span
// subdivisions and (unless noCrease) creases. spanCounts has one entry per
// non-empty span, in order. creaseStraight(knotIndex) answers whether the
// control net is straight across that full-multiplicity knot.
template <typename Straight>
void gridValues(const KnotAxis &axis, const std::vector<int32_t> &spanCounts, int32_t uniformCount,
                bool noCrease, Straight creaseStraight, std::vector<double> &values,
                std::vector<int32_t> &masks);
void mergeGridValues(std::vector<std::pair<double, int32_t>> &vm, std::vector<double> &values,
                     std::vector<int32_t> &masks);

// Sends codes -2 and -3, then the facets of `faces` (interior faces, fanned
// when not triangles, null faces skipped) and the edges the flags ask for;
// node labels are vertex numbers in `buf`. The consumer's answer, or 0.
int32_t emit(VuSet *set, const MeshOptions *o, MeshPoints *buf, VuArray *faces, bool reversed);
bool edgeSideQualifies(int32_t mask, int32_t flags);

// Whether the poles before, at and after a crease deviate from a straight
// line by less than 1e-8 relative.
bool straightAcross(const DPoint3d &p0, const DPoint3d &p1, const DPoint3d &p2);

template <typename Straight>
void gridValues(const KnotAxis &axis, const std::vector<int32_t> &spanCounts, int32_t uniformCount,
                bool noCrease, Straight creaseStraight, std::vector<double> &values,
                std::vector<int32_t> &masks) {
    std::vector<std::pair<double, int32_t>> vm;
    for (int32_t i = 0; i < uniformCount; ++i)
        vm.push_back({uniformCount > 1 ? double(i) / (uniformCount - 1) : 0.0,
                      VUMESH_MASK_RULING});
    const int32_t p = axis.order - 1;
    size_t spanIndex = 0;
    for (int32_t k = p; k <= axis.numPoles; ++k) {
        double t = axis.knots[size_t(k)];
        if (k > p && t == axis.knots[size_t(k) - 1]) continue;
        // multiplicity of this value
        int32_t m = 1;
        while (size_t(k + m) < axis.knots.size() && axis.knots[size_t(k + m)] == t) ++m;
        int32_t mask = VUMESH_MASK_KNOT | VUMESH_MASK_RULING;
        const bool inner = t < axis.knots[size_t(axis.numPoles)];
        if (k > p && inner && m >= p && !noCrease && !creaseStraight(k)) mask |= VUMESH_MASK_CREASE;
        vm.push_back({t, mask});
        if (inner && spanIndex < spanCounts.size()) {
            double t1 = axis.knots[size_t(k + m)];
            int32_t c = spanCounts[spanIndex++];
            for (int32_t j = 1; j <= c; ++j)
                vm.push_back({t + (t1 - t) * double(j) / double(c + 1), VUMESH_MASK_SPAN});
        }
    }
    mergeGridValues(vm, values, masks);
}

}  // namespace vumeshint
