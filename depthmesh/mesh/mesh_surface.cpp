// The surface pipeline: loops in the parameter square, parity, grid cuts,
// triangulation, evaluation at the vertices, and output to the consumer.
#include <algorithm>
#include <cmath>
#include <new>

#include "depthmesh/vubool.h"
#include "depthmesh/vutri.h"
#include "mesh_internal.h"
#include "vu/vu_internal.h"

namespace vumeshint {
namespace {

// Distance in the parameter square, whose sides lie at 0 and 1.
constexpr double kOnSide = 1e-8;
constexpr int32_t kSideMasks[4] = {KEL_BSPLINE_SIDE_U0, KEL_BSPLINE_SIDE_U1, KEL_BSPLINE_SIDE_V0,
                                   KEL_BSPLINE_SIDE_V1};

bool onSide(int32_t side, double x, double y) {
    switch (side) {
        case KEL_BSPLINE_SIDE_U0: return std::fabs(x) <= kOnSide;
        case KEL_BSPLINE_SIDE_U1: return std::fabs(x - 1) <= kOnSide;
        case KEL_BSPLINE_SIDE_V0: return std::fabs(y) <= kOnSide;
        default: return std::fabs(y - 1) <= kOnSide;
    }
}

// Scratch arrays of the set, returned on every path.
struct Arrays {
    VuSet *set;
    VuArray *a[3] = {nullptr, nullptr, nullptr};
    // A grab may yield null, so ok() has to be asked before the arrays are used; the destructor
    // skips the null ones.
    explicit Arrays(VuSet *s) : set(s) {
        for (auto &x : a) x = vu_grabArray(s);
    }
    ~Arrays() {
        for (auto &x : a)
            if (x) vu_returnArray(set, x);
    }
    bool ok() const { return a[0] && a[1] && a[2]; }
};

// Sides of the parameter square that collapse to a point.
int32_t degenerateSides(const KelBsplineSurface *s) {
    // The box around the unweighted poles gives the surface's scale, so the collapse tolerance is
    // relative to its size. The 1e-300 floor keeps the tolerance above zero when the poles all
    // coincide.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    const size_t n = size_t(s->uNumPoles) * size_t(s->vNumPoles);
    for (size_t i = 0; i < n; ++i) {
        const double w = s->weights ? s->weights[i] : 1.0;
        const double c[3] = {s->poles[i].x / w, s->poles[i].y / w, s->poles[i].z / w};
        for (int q = 0; q < 3; ++q) {
            lo[q] = std::min(lo[q], c[q]);
            hi[q] = std::max(hi[q], c[q]);
        }
    }
    const double diag = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    const double tol = 1e-9 * std::max(diag, 1e-300);
    int32_t sides = 0;
    for (int32_t side : kSideMasks)
        if (kelBspline_isDegenerateEdge(s, side, tol)) sides |= side;
    return sides;
}

// Marks a node when it and its face successor lie on the same collapsed side. Testing the two ends
// against one side matters: an edge cutting a corner has its ends on two different sides and must
// stay unmarked. The node coordinates must still be surface parameters.
void markDegenerateEdges(VuSet *set, int32_t sides) {
    for (VuP n = vu_firstNodeInGraph(set); n; n = vu_nextNodeInGraph(set, n)) {
        VuP f = vu_fsucc(n);
        for (int32_t side : kSideMasks)
            if ((sides & side) && onSide(side, vu_getX(n), vu_getY(n)) &&
                onSide(side, vu_getX(f), vu_getY(f)))
                vu_setMask(n, VUMESH_MASK_DEGENERATE);
    }
}

struct Grid {
    std::vector<double> values;
    std::vector<int32_t> masks;
};

// Grid values of one direction: counts per span over every row across it.
void buildGrid(const KnotAxis &axis, const KelBsplineSurface *s, bool alongU, const CountRule &rule,
               bool noCrease, Grid &g) {
    const int32_t p = axis.order - 1;
    const int32_t rows = alongU ? s->vNumPoles : s->uNumPoles;
    const int32_t stride = alongU ? 1 : s->uNumPoles;
    // Index of a pole given its place along the direction and the row across it. With 4 poles in
    // u, along 1 and row 2 give 2 * 4 + 1 = 9 in the u direction, but 1 * 4 + 2 = 6 in the v
    // direction.
    auto pole = [&](int32_t along, int32_t row) {
        return alongU ? size_t(row) * size_t(s->uNumPoles) + size_t(along)
                      : size_t(along) * size_t(s->uNumPoles) + size_t(row);
    };
    std::vector<int32_t> counts;
    for (int32_t k = p; k < axis.numPoles; ++k) {
        if (!(axis.knots[size_t(k)] < axis.knots[size_t(k) + 1])) continue;
        // A grid line crosses the whole square, so the row that needs the most cuts decides for
        // its span.
        int32_t c = 0;
        for (int32_t r = 0; r < rows; ++r) {
            const size_t i0 = pole(k - p, r);
            c = std::max(c, spanCount(rule, axis.order, s->poles + i0,
                                      s->weights ? s->weights + i0 : nullptr, axis.order, stride));
        }
        counts.push_back(c);
    }
    // gridValues asks this for the first index k of an inner knot repeated at least p times. There
    // the surface passes through pole k - 1, so poles k - 2, k - 1 and k show whether it bends.
    // One bent row is enough to make a crease.
    auto straight = [&](int32_t k) {
        for (int32_t r = 0; r < rows; ++r) {
            DPoint3d q[3];
            for (int32_t d = 0; d < 3; ++d) {
                const size_t i = pole(k - 2 + d, r);
                const double w = s->weights ? s->weights[i] : 1.0;
                q[d] = {s->poles[i].x / w, s->poles[i].y / w, s->poles[i].z / w};
            }
            if (!straightAcross(q[0], q[1], q[2])) return false;
        }
        return true;
    };
    const int32_t uniform = settings().uniformLinesPerOrder * axis.order;
    gridValues(axis, counts, uniform, noCrease, straight, g.values, g.masks);
}

// Interior triangle beside node n: its third vertex, or -1.
int32_t thirdVertex(VuP n) {
    // Boundary edges and faces that are not plain triangles have no third vertex to report.
    if (vu_getMask(n, VUMASK_EXTERIOR | VUMASK_NULL_FACE) || vu_faceLoopSize(n) != 3) return -1;
    return vuint::getLabel(vu_fsucc(vu_fsucc(n)));
}

}  // namespace

// Judges one side of an edge by its mask. A silhouette counts whatever else is set. Creases, zero
// sets, boundaries and, on request, rulings count unless a blocking bit or a null face rules them
// out.
bool edgeSideQualifies(int32_t mask, int32_t flags) {
    if (mask & VUMESH_MASK_SILHOUETTE) return true;
    const int32_t blocked = VUMASK_EXTERIOR | VUMESH_MASK_DEGENERATE | 0x8;
    int32_t wanted = VUMESH_MASK_ZERO_SET | VUMESH_MASK_CREASE | VUMASK_BOUNDARY;
    if (flags & MESH_FLAG_RULINGS) wanted |= VUMESH_MASK_RULING;
    if ((mask & wanted) && !(mask & (blocked | VUMASK_NULL_FACE))) return true;
    // Reached by sides on a null face: a boundary still counts there, while the other kinds do
    // not.
    return (mask & VUMASK_BOUNDARY) && !(mask & blocked);
}

// Codes -2 and -3, then the facets and edges asked for. `faces` holds the
// interior faces; labels are vertex numbers in `buf`.
int32_t emit(VuSet *set, const MeshOptions *o, MeshPoints *buf, VuArray *faces, bool reversed) {
    VuArray *arrFaces = faces;
    auto send = [&](int32_t code, const int32_t *a, const int32_t *b, const int32_t *c, int32_t n) {
        // Without a consumer the answer is 0, so the walk runs to its end and nothing is sent.
        return o->consumer ? o->consumer(code, buf, set, a, b, c, n, o->userData) : 0;
    };
    // The first nonzero answer ends the sending and becomes the result; the later loops all test r
    // before going on.
    int32_t r = send(-2, nullptr, nullptr, nullptr, 0);
    if (r == 0) r = send(-3, nullptr, nullptr, nullptr, 0);
    if (r == 0 && (o->flags & MESH_FLAG_FACETS)) {
        for (uint32_t i = 0; r == 0 && i < arrFaces->count; ++i) {
            VuP f = arrFaces->slots[i];
            if (vu_getMask(f, VUMASK_NULL_FACE | VUMASK_EXTERIOR)) continue;
            // Faces the sweep left whole are slivers of rounding between
            // nearly coincident cuts: a fan keeps the mesh closed there.
            for (VuP g = vu_fsucc(f); r == 0 && vu_fsucc(g) != f; g = vu_fsucc(g)) {
                // The fan starts at f: a loop labelled 0 1 2 3 gives 0 1 2 and 0 2 3. Reversed,
                // the last two swap, giving 0 2 1 and 0 3 2.
                int32_t t[3] = {vuint::getLabel(f), vuint::getLabel(g), vuint::getLabel(vu_fsucc(g))};
                if (reversed) std::swap(t[1], t[2]);
                r = send(-5, t, nullptr, nullptr, 3);
            }
        }
    }
    if (r == 0 && (o->flags & MESH_FLAG_EDGES)) {
        // An edge is met once from each of its two nodes. Marking both at the first visit sends it
        // a single time.
        const int32_t seen = vu_grabMask(set);
        if (!seen) return VU_FAILED;
        vu_clearMaskInSet(set, seen);
        for (VuP n = vu_firstNodeInGraph(set); r == 0 && n; n = vu_nextNodeInGraph(set, n)) {
            if (vu_getMask(n, seen)) continue;
            VuP m = vu_edgeMate(n);
            vu_setMask(n, seen);
            vu_setMask(m, seen);
            // One qualifying side is enough, so an edge between the interior and the exterior is
            // judged from both.
            if (!edgeSideQualifies(vu_getCompleteMask(n), o->flags) &&
                !edgeSideQualifies(vu_getCompleteMask(m), o->flags))
                continue;
            const int32_t a[2] = {vuint::getLabel(n), vuint::getLabel(m)};
            const int32_t b = thirdVertex(n), c = thirdVertex(m);
            // Sends the two end vertices and, for each side, the vertex opposite the edge, or -1
            // where no interior triangle lies there.
            r = send(-4, a, &b, &c, 2);
        }
        // A stop by the consumer ends the loop instead of returning from it, so the mask is handed
        // back in that case too.
        vu_returnMask(set, seen);
    }
    return r;
}

namespace {

// Numbers the vertices and evaluates the surface there, marks collapsed edges, fills in the
// missing normals, then hands over to emit. The order matters: the facet normals need all points
// in the buffer, and the node coordinates are read as surface parameters.
int32_t output(VuSet *set, const MeshOptions *o, const SurfaceEval &ev, int32_t sides) {
    MeshPoints *buf = meshpnts_grabPolygon();
    if (!buf) return VU_ERR_NOMEMORY;
    // Gives the buffer back on each return below and when an exception passes through.
    struct Return {
        MeshPoints *b;
        ~Return() { meshpnts_returnPolygon(b); }
    } giveBack{buf};
    meshpnts_clearPolygon(buf);
    const bool reversed = (o->flags & MESH_FLAG_REVERSED) != 0;

    // one vertex per vertex loop
    for (VuP n = vu_firstNodeInGraph(set); n; n = vu_nextNodeInGraph(set, n)) vuint::setLabel(n, -1);
    std::vector<int32_t> noNormal;
    int32_t count = 0;
    for (VuP n = vu_firstNodeInGraph(set); n; n = vu_nextNodeInGraph(set, n)) {
        if (vuint::getLabel(n) >= 0) continue;
        if (count == INT32_MAX) return VU_ERR_NOMEMORY;
        VuP m = n;
        // All nodes around the vertex get the same number, so the faces meeting there share one
        // buffer entry.
        do {
            vuint::setLabel(m, count);
            m = vu_vsucc(m);
        } while (m != n);
        DPoint2d uv{vu_getX(n), vu_getY(n)};
        DPoint3d p, nrm;
        // The point is valid even when the normal fails. The vertex then holds a zero normal and
        // is listed for the facet pass below.
        if (!ev.normal(uv.x, uv.y, p, nrm)) noNormal.push_back(count);
        if (reversed) nrm = {-nrm.x, -nrm.y, -nrm.z};
        if (meshpnts_addPointAndParameterToPolygon(buf, &p, &uv) != 0) return VU_ERR_NOMEMORY;
        // The normal is stored by index, which relies on the buffer having been cleared: count is
        // then the position of the point just added.
        buf->points2[count] = nrm;
        ++count;
    }

    // Cutting and triangulating may have made new edges along a collapsed side, so the marks are
    // set again here. This precedes the facet pass and emit, which both skip null faces.
    if (sides) {
        markDegenerateEdges(set, sides);
        vu_markMarkedFaces(set, VUMESH_MASK_DEGENERATE, VUMASK_NULL_FACE);
    }

    Arrays arr(set);
    if (!arr.ok()) return VU_ERR_NOMEMORY;
    vu_collectInteriorFaceLoops(arr.a[0], set);
    auto properTriangle = [](VuP f) {
        return vu_faceLoopSize(f) == 3 && !vu_getMask(f, VUMASK_NULL_FACE) &&
               !vu_getMask(f, VUMASK_EXTERIOR);
    };
    // normals the surface cannot give come from a proper facet beside the vertex
    if (!noNormal.empty()) {
        // One flag per vertex still without a normal. The first proper triangle touching it
        // supplies one and clears the flag; a vertex that finds none keeps its zero normal.
        std::vector<char> want(size_t(count), 0);
        for (int32_t k : noNormal) want[size_t(k)] = 1;
        for (uint32_t i = 0; i < arr.a[0]->count; ++i) {
            VuP f = arr.a[0]->slots[i];
            if (!properTriangle(f)) continue;
            const int32_t a = vuint::getLabel(f), b = vuint::getLabel(vu_fsucc(f)),
                          c = vuint::getLabel(vu_fsucc(vu_fsucc(f)));
            const DPoint3d &A = buf->points[a], &B = buf->points[b], &C = buf->points[c];
            const DPoint3d e1{B.x - A.x, B.y - A.y, B.z - A.z}, e2{C.x - A.x, C.y - A.y, C.z - A.z};
            DPoint3d nn{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                        e1.x * e2.y - e1.y * e2.x};
            const double len = std::sqrt(nn.x * nn.x + nn.y * nn.y + nn.z * nn.z);
            // A triangle without area, or with an overflowing cross product, has no usable
            // direction, so its vertices wait for another triangle.
            if (!(len > 0) || !std::isfinite(len)) continue;
            // emit swaps two vertices of each facet when reversed, and the normal is negated to
            // match.
            const double sgn = reversed ? -1 : 1;
            nn = {sgn * nn.x / len, sgn * nn.y / len, sgn * nn.z / len};
            for (int32_t k : {a, b, c})
                if (want[size_t(k)]) {
                    buf->points2[k] = nn;
                    want[size_t(k)] = 0;
                }
        }
    }

    return emit(set, o, buf, arr.a[0], reversed);
}

}  // namespace

// Adds the loops to the graph and, when loops is not null, lists them there. After a failure the
// loops already made remain in the set.
int32_t buildLoops(VuSet *set, VuArray *loops, const KelBsplineSurface *s, int32_t markExterior) {
    // Without an outer boundary of its own the surface is bounded by the full unit square, and the
    // record's boundaries are added to it as further loops.
    if (!s->hasOuterBoundary) {
        static const DPoint2d square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        VuP l = vu_makeLoopFromArray(set, square, 4, markExterior, 0);
        if (!l) return VU_ERR_NOMEMORY;
        if (loops) vu_arrayAdd(loops, l);
    }
    for (int32_t b = 0; b < s->numBounds; ++b) {
        const KelBsplineBoundary &bd = s->boundaries[b];
        // Five points whose last repeats the first leave four vertices.
        int32_t n = bd.numPoints;
        // a repeated closing point is not a vertex of its own
        while (n > 1 && bd.points[n - 1].x == bd.points[0].x && bd.points[n - 1].y == bd.points[0].y)
            --n;
        // Fewer than three vertices enclose no area; such a boundary is passed over without an
        // error.
        if (n < 3) continue;
        VuP l = vu_makeLoopFromArray(set, bd.points, n, markExterior, 0);
        if (!l) return VU_ERR_NOMEMORY;
        if (loops) vu_arrayAdd(loops, l);
    }
    return 0;
}

// Runs the stages in a fixed order, each gated by the pipeline level. The set may arrive empty, in
// which case the loops are built here, or with a graph the caller prepared.
int32_t meshSurface(VuSet *set, const MeshOptions *o, const KelBsplineSurface *s) {
    if (!set || !o || !toleranceIsUsable(o->tolerance) || !surfaceIsUsable(s)) return VU_FAILED;
    const Settings &cfg = settings();
    SurfaceEval ev;
    ev.assign(s);
    CountRule rule{o->tolerance, o->strokeRule, o->view, o->eye, o->eyeDistance};
    Grid gu, gv;
    // The no-refine flags suppress only the crease marks; the knots themselves stay in the grid as
    // cutting lines.
    buildGrid(ev.u, s, true, rule, (o->flags & MESH_FLAG_NO_U_KNOT_REFINE) != 0, gu);
    buildGrid(ev.v, s, false, rule, (o->flags & MESH_FLAG_NO_V_KNOT_REFINE) != 0, gv);

    int32_t sides = 0;
    // A set that already has nodes is meshed as it stands, and the record's boundaries are then
    // not read.
    if (vu_firstNodeInGraph(set) == nullptr) {
        int32_t r = buildLoops(set, nullptr, s, 0);
        if (r != 0) return r;
        sides = degenerateSides(s);
        if (sides) {
            markDegenerateEdges(set, sides);
            // Recorded on the set so that a later call finding this graph in place knows to look
            // for collapsed sides again.
            set->flags |= VUMESH_MASK_DEGENERATE;
        }
    } else if (set->flags & VUMESH_MASK_DEGENERATE) {
        sides = degenerateSides(s);
    }
    // Level 45, for example, merges, divides, marks parity and cuts, but neither flips edges nor
    // sends output. The default of 100 runs all stages.
    const int32_t level = cfg.pipelineLevel;
    if (level > 9 && cfg.mergeLoops) vu_mergeLoops(set);
    Arrays arr(set);
    if (!arr.ok()) return VU_ERR_NOMEMORY;
    vu_collectInteriorFaceLoops(arr.a[0], set);
    int32_t status = 0;
    // Keeps the first failure while the following stages still run, so a later result does not
    // hide it.
    auto note = [&](int32_t r) {
        if (r != 0 && status == 0) status = r;
    };
    if (level >= 20) note(vumesh_divideGraphToMonotonic(set, arr.a[0], arr.a[1], arr.a[2]));
    if (level >= 30) vu_markAlternatingExteriorBoundaries(set, 1);
    if (level >= 40)
        note(vu_sliceAndTriangulate(set, gu.values.data(), gu.masks.data(), int32_t(gu.values.size()),
                                    gv.values.data(), gv.masks.data(), int32_t(gv.values.size()),
                                    arr.a[0], arr.a[1], arr.a[2], 1));
    if (level >= 50) note(vu_flipTrianglesToImproveQuadraticAspectRatio(set));
    // Lack of memory or an error noted in the set stops before output. Any other failure lets the
    // mesh go to the consumer and is returned at the end.
    if (status == VU_ERR_NOMEMORY || vu_getErrorMask(set) != 0) return status ? status : VU_FAILED;
    if (level >= 60 && (o->flags & (MESH_FLAG_EDGES | MESH_FLAG_FACETS))) {
        // The grid has done its work by now; the vertices are evaluated on the surface itself. A
        // nonzero answer from here takes precedence over the status kept above.
        int32_t r = output(set, o, ev, sides);
        if (r != 0) return r;
    }
    return status;
}

}  // namespace vumeshint

using namespace vumeshint;

extern "C" int32_t vumesh_orientAndMeshSurface(VuSet *set, const MeshOptions *options,
                                               const KelBsplineSurface *surface) {
    // Exceptions become status codes here, as callers through the C interface cannot catch them.
    try {
        return meshSurface(set, options, surface);
    } catch (const std::bad_alloc &) {
        return VU_ERR_NOMEMORY;
    } catch (...) {
        return VU_FAILED;
    }
}

extern "C" int32_t vumesh_buildLoopsOnBsplineSurface(VuSet *set, VuArray *loops,
                                                     const KelBsplineSurface *surface,
                                                     int32_t markExterior) {
    if (!set || !surfaceIsUsable(surface)) return VU_FAILED;
    try {
        // Builds loops without meshing them. An exception is reported as lack of memory, while a
        // null set or an unusable record gives VU_FAILED above.
        return buildLoops(set, loops, surface, markExterior);
    } catch (...) {
        return VU_ERR_NOMEMORY;
    }
}

extern "C" int32_t vumesh_meshSurfaceBoundary(const MeshOptions *options,
                                              const KelBsplineSurface *surface) {
    if (!options || !toleranceIsUsable(options->tolerance) || !surfaceIsUsable(surface))
        return VU_FAILED;
    VuSet *set = vumesh_grabGraphP();
    if (!set) return VU_ERR_NOMEMORY;
    int32_t r = 0;
    try {
        KelBsplineSurface *parts = nullptr;
        int32_t count = 0;
        // Only a surface with several boundaries can fall into separate pieces, so splitting is
        // tried just for those. When no parts come back the surface is meshed whole.
        if (surface->numBounds > 1) {
            r = kelBspline_segmentDisjointSurface(&parts, &count, surface);
            if (r != 0) {
                vumesh_dropGraphP(set);
                return r;
            }
        }
        if (!parts) {
            r = meshSurface(set, options, surface);
        } else {
            for (int32_t i = 0; r == 0 && i < count; ++i) {
                // meshSurface builds loops only when the graph is empty, so the set is
                // reinitialised before each part. Otherwise the previous part's graph would be
                // taken as the one to mesh.
                vu_reinitializeVuSet(set);
                // Each part that reaches output starts with a cleared buffer, so the consumer sees
                // codes -2 and -3 and vertex numbers from 0 again for each. A nonzero result ends
                // the loop and leaves the remaining parts unmeshed.
                r = meshSurface(set, options, &parts[i]);
            }
            // The parts are released after the loop, whether it finished or was stopped by a
            // nonzero result.
            kelBspline_freeSurfaceArray(parts, count);
        }
    } catch (const std::bad_alloc &) {
        r = VU_ERR_NOMEMORY;
    } catch (...) {
        r = VU_FAILED;
    }
    vumesh_dropGraphP(set);
    return r;
}
