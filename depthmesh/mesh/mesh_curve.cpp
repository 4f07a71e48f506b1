// Curves stroked into point buffers.
#include <new>

#include "depthmesh/vutri.h"
#include "mesh_internal.h"

using namespace vumeshint;

namespace {

// Appends the stroked curve to buf without clearing it; points already added stay there when a
// later append fails.
int32_t strokeCurve(MeshPoints *buf, const CountRule &rule, const KelBsplineCurve *c) {
    // With order 2 and no weights the curve is its own control polygon: pole i is the curve's
    // point at knot i + 1. The poles are therefore exact output and tolerance plays no part.
    if (c->order == 2 && !c->weights) {
        for (int32_t i = 0; i < c->numPoles; ++i)
            if (meshpnts_addPointToPolygon(buf, &c->poles[i]) != 0) return MESHPNTS_GROWTH_FAILED;
        return 0;
    }
    CurveEval ev;
    ev.assign(c);
    const KnotAxis &axis = ev.k;
    const int32_t p = axis.order - 1;
    std::vector<int32_t> counts;
    // Span k is shaped by poles k - p to k. Empty spans get no entry, because gridValues takes the
    // counts in the order of the non-empty spans.
    for (int32_t k = p; k < axis.numPoles; ++k) {
        if (!(axis.knots[size_t(k)] < axis.knots[size_t(k) + 1])) continue;
        const size_t i0 = size_t(k - p);
        counts.push_back(spanCount(rule, axis.order, c->poles + i0,
                                   c->weights ? c->weights + i0 : nullptr, axis.order, 1));
    }
    std::vector<double> values;
    std::vector<int32_t> masks;
    // Passing true for noCrease means the straightness callback is not consulted. An order 4 curve
    // with the default setting gets 8 uniform values: 0, 1/7, and so on to 1.
    gridValues(axis, counts, settings().uniformLinesPerOrder * axis.order, true,
               [](int32_t) { return true; }, values, masks);
    for (double t : values) {
        DPoint3d pt, d;
        ev.evaluate(t, pt, d);
        if (meshpnts_addPointToPolygon(buf, &pt) != 0) return MESHPNTS_GROWTH_FAILED;
    }
    return 0;
}

}  // namespace

extern "C" int32_t vumesh_meshCurveToPolygon(MeshPoints *buffer, double tolerance,
                                             int32_t strokeRule, const Transform *view,
                                             const DPoint3d *eye, double eyeDistance,
                                             const KelBsplineCurve *curve) {
    if (!buffer) return MESHPNTS_NO_BUFFER;
    if (!toleranceIsUsable(tolerance) || !curveIsUsable(curve)) return VU_FAILED;
    CountRule rule{tolerance, strokeRule, view, eye ? *eye : DPoint3d{0, 0, 0}, eyeDistance};
    // The vectors used while stroking can throw, and no exception may leave through the C
    // interface.
    try {
        return strokeCurve(buffer, rule, curve);
    } catch (const std::bad_alloc &) {
        return VU_ERR_NOMEMORY;
    } catch (...) {
        return VU_FAILED;
    }
}
