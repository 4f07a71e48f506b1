// Ruled surfaces between sections of a point buffer.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "depthmesh/vubool.h"
#include "depthmesh/vutri.h"
#include "mesh_internal.h"
#include "vu/vu_internal.h"

using namespace vumeshint;

namespace {

constexpr int32_t kCrease = VUMESH_MASK_CREASE;
constexpr int32_t kEdgeInside = kCrease | VUMASK_BOUNDARY;
constexpr int32_t kEdgeOutside = kCrease | VUMASK_BOUNDARY | VUMASK_EXTERIOR;

int32_t meshRuled(VuSet *set, const MeshOptions *o, MeshPoints *buf, const MeshSection *sec,
                  int32_t count) {
    if (!buf || !sec || count < 2 || !buf->parameters) return VU_FAILED;
    // closed sections are cut open along a seam, open ones merged at their ends
    for (int32_t i = 1; i < count; ++i)
        if ((sec[i].closed != 0) != (sec[0].closed != 0)) return VU_FAILED;
    for (int32_t i = 0; i < count; ++i) {
        if (!(0 <= sec[i].i0 && sec[i].i0 < sec[i].i1 && sec[i].i1 < buf->count)) return VU_FAILED;
        for (int32_t k = sec[i].i0; k <= sec[i].i1; ++k)
            if (!std::isfinite(buf->parameters[k].x)) return VU_FAILED;
    }
    // chain coordinates: the section's parameter, and v = the section's number
    std::vector<DPoint2d> pts(size_t(buf->count));
    double u0 = INFINITY, u1 = -INFINITY;
    VuP prevFirst = nullptr, prevLast = nullptr;
    int32_t prevClosed = 0;
    const bool increasing = buf->parameters[sec[0].i1].x >= buf->parameters[sec[0].i0].x;
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t k = sec[i].i0; k <= sec[i].i1; ++k) {
            pts[size_t(k)] = {buf->parameters[k].x, double(i)};
            u0 = std::min(u0, pts[size_t(k)].x);
            u1 = std::max(u1, pts[size_t(k)].x);
        }
        int32_t a = kCrease, b = kCrease;
        // the left side of a chain running towards larger u faces larger v
        if (i == 0) a = kEdgeInside, b = kEdgeOutside;
        if (i == count - 1) a = kEdgeOutside, b = kEdgeInside;
        if (!increasing) std::swap(a, b);
        VuP first = nullptr, last = nullptr;
        vu_makeIndexedChain(set, &first, &last, pts.data(), sec[i].i0, sec[i].i1, sec[i].closed, a, b);
        if (!first) return VU_ERR_NOMEMORY;
        if (i > 0 && !sec[i].closed) {
            // open neighbours: the strip is closed by edges between their ends,
            // made apart and merged into the chains' end vertices below
            for (auto [p, q] : {std::pair{prevFirst, first}, std::pair{prevLast, last}}) {
                VuP ea, eb;
                vu_makePair(set, &ea, &eb);
                if (!ea) return VU_ERR_NOMEMORY;
                vu_setXY(ea, vu_getX(p), vu_getY(p));
                vu_setXY(eb, vu_getX(q), vu_getY(q));
                vuint::setLabel(ea, vuint::getLabel(p));
                vuint::setLabel(eb, vuint::getLabel(q));
                vu_setMask(ea, VUMASK_BOUNDARY);
                vu_setMask(eb, VUMASK_BOUNDARY);
            }
        }
        if (i == 0) {
            prevFirst = first, prevLast = last, prevClosed = sec[i].closed;
        } else {
            VuP f = first, l = last;
            vu_joinIndexedChains(set, &prevFirst, &prevLast, prevClosed, &f, &l, sec[i].closed);
            prevClosed = sec[i].closed;
        }
    }
    if (vu_getErrorMask(set) != 0) return VU_FAILED;
    const double span = u1 > u0 ? u1 - u0 : 1;
    if (increasing) vu_mapCoordinates(set, u0, u0 + span, 0, 1, 0, count - 1, 0, 1);
    else vu_mapCoordinates(set, u0, u0 + span, 1, 0, 0, count - 1, 0, 1);
    // the nodes of the chains carry the vertex numbers; nodes made later copy them
    const int32_t known = vu_grabMask(set);
    if (!known) return VU_FAILED;
    vu_setMaskInSet(set, known);
    if (!sec[0].closed) {
        // the merge numbers vertices in the work labels: keep ours in the user data
        for (VuP n = vu_firstNodeInGraph(set); n; n = vu_nextNodeInGraph(set, n))
            vu_setUserDataPAsInt(n, vuint::getLabel(n));
        vu_mergeLoops(set);
        for (VuP n = vu_firstNodeInGraph(set); n; n = vu_nextNodeInGraph(set, n))
            if (vu_getMask(n, known)) vuint::setLabel(n, vu_getUserDataPAsInt(n));
    }
    int32_t status = vu_triangulateMonotoneInteriorFaces(set, 1);
    if (status == 0) status = vu_flipTrianglesToImproveQuadraticAspectRatio(set);
    for (VuP n = vu_firstNodeInGraph(set); n; n = vu_nextNodeInGraph(set, n)) {
        if (vu_getMask(n, known)) continue;
        for (VuP m = vu_vsucc(n); m != n; m = vu_vsucc(m))
            if (vu_getMask(m, known)) {
                vuint::setLabel(n, vuint::getLabel(m));
                break;
            }
    }
    vu_returnMask(set, known);
    if (status == VU_ERR_NOMEMORY) return status;
    VuArray *faces = vu_grabArray(set);
    if (!faces) return VU_FAILED;
    vu_collectInteriorFaceLoops(faces, set);
    // what lies around the ribbon: faces touching an outer side, or of no area
    for (uint32_t i = 0; i < faces->count; ++i) {
        VuP f = faces->slots[i];
        bool outside = vu_area(f) <= 0;
        VuP g = f;
        do {
            outside = outside || vu_getMask(g, VUMASK_EXTERIOR);
            g = vu_fsucc(g);
        } while (!outside && g != f);
        if (outside) vu_setMaskAroundFace(f, VUMASK_EXTERIOR);
    }
    vu_collectInteriorFaceLoops(faces, set);
    int32_t r = 0;
    if (o->flags & (MESH_FLAG_FACETS | MESH_FLAG_EDGES))
        r = emit(set, o, buf, faces, (o->flags & MESH_FLAG_REVERSED) != 0);
    vu_returnArray(set, faces);
    return r != 0 ? r : status;
}

}  // namespace

extern "C" int32_t vumesh_meshRuledSurface(const MeshOptions *options, MeshPoints *points,
                                           const MeshSection *sections, int32_t count) {
    if (!options) return VU_FAILED;
    VuSet *set = vumesh_grabGraphP();
    if (!set) return VU_ERR_NOMEMORY;
    int32_t r;
    try {
        r = meshRuled(set, options, points, sections, count);
    } catch (const std::bad_alloc &) {
        r = VU_ERR_NOMEMORY;
    } catch (...) {
        r = VU_FAILED;
    }
    vumesh_dropGraphP(set);
    return r;
}
