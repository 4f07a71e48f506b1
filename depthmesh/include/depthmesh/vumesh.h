/* Meshing of B-spline surfaces and curves in the parameter square.
 *
 * A surface is meshed in a graph set: its trimming loops (and the unit
 * square when it has no outer boundary) are merged, classified by parity,
 * cut along constant-u and constant-v grid lines derived from the knots and
 * the chord tolerance, triangulated and flipped; then the surface is
 * evaluated at every vertex and the mesh handed to the consumer.
 *
 * Consumer codes: -2 all vertex points are ready; -3 clipping stage; -4 one
 * edge (a: its two vertex indices; b and c: one index each, the third
 * vertex of the triangle on the left and on the right side, or -1 where
 * that side is exterior or not a proper triangle; n = 2); -5 one facet (a:
 * three vertex indices counter-clockwise in (u, v), n = 3). A nonzero answer
 * stops the output and becomes the call's result. The vertex buffer holds,
 * for vertex k, its point, its (u, v) parameter and, in points2, its unit
 * normal (Su x Sv, reversed with MESH_FLAG_REVERSED).
 *
 * Records are checked before use: orders 2 .. poles, finite poles, weights
 * finite and positive, knots nondecreasing with a non-empty domain,
 * trimming points inside [0, 1]^2, and bounded counts. A record or option
 * that fails gives VU_FAILED (0x8000) and nothing reaches the consumer; a
 * tolerance that is not finite and positive fails likewise. Work arrays
 * that cannot be had give -116.
 *
 * Not built here: silhouettes (0x1000 / 0x2000), side points, solids and
 * the split by function values. */
#ifndef DEPTHMESH_VUMESH_H
#define DEPTHMESH_VUMESH_H

#include <stdint.h>

#include "depthmesh/meshpnts.h"
#include "depthmesh/vu.h"
#include "quillhost/bspline.h"
#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*VuMeshConsumer)(int32_t code, MeshPoints *vertices, VuSet *set,
                                  const int32_t *a, const int32_t *b, const int32_t *c,
                                  int32_t n, void *userData);

enum {
    MESH_RULE_CHORD = 1,
    MESH_RULE_LEG = 2,
    MESH_RULE_PERSPECTIVE = 0x200, /* with the chord or leg rule: measure projected */
    MESH_RULE_VIEW_PLANE = 0x100   /* leg rule: 2D leg lengths */
};

enum {
    MESH_FLAG_RULINGS = 0x4,
    MESH_FLAG_REVERSED = 0x8,
    MESH_FLAG_NO_V_KNOT_REFINE = 0x20,
    MESH_FLAG_NO_U_KNOT_REFINE = 0x40,
    MESH_FLAG_EDGES = 0x10000,
    MESH_FLAG_FACETS = 0x20000
};

/* Node masks written by the mesher. */
enum {
    VUMESH_MASK_DEGENERATE = 0x4,
    VUMESH_MASK_KNOT = 0x20,
    VUMESH_MASK_RULING = 0x40,
    VUMESH_MASK_SPAN = 0x80,
    VUMESH_MASK_CREASE = 0x400,
    VUMESH_MASK_SILHOUETTE = 0x1000,
    VUMESH_MASK_ZERO_SET = 0x4000
};

typedef struct MeshOptions {
    VuMeshConsumer consumer;
    void *userData;
    double tolerance;          /* chord tolerance in design units */
    int32_t strokeRule;        /* MESH_RULE_… */
    int32_t flags;             /* MESH_FLAG_…; 0x1, 0x2 and 0x10 are carried, not read */
    const Transform *view;     /* view transform, or null for the identity */
    DPoint3d eye;              /* eye point in view coordinates (perspective rule) */
    double eyeDistance;
    const DPoint3d *sidePoints[4]; /* carried; side closing is not built */
    void *context;             /* the depth-buffer context, carried for the consumer */
} MeshOptions;

/* Runs the surface pipeline in `set` (emptied first by the caller or not:
 * loops already in a non-empty set are meshed as they stand). 0, the
 * consumer's nonzero answer, VU_FAILED or -116. */
QH_EXPORT int32_t vumesh_orientAndMeshSurface(VuSet *set, const MeshOptions *options,
                                              const KelBsplineSurface *surface);

/* Meshes a surface in a cached set; a surface whose trimming falls into
 * disjoint regions is split by the host and each part meshed. Host errors
 * come back unchanged. */
QH_EXPORT int32_t vumesh_meshSurfaceBoundary(const MeshOptions *options,
                                             const KelBsplineSurface *surface);

/* Appends to `loops` the unit-square loop (when the surface has no outer
 * boundary) and one loop per trimming boundary, made in `set` with
 * vu_makeLoopFromArray (exterior sides marked when markExterior is set).
 * 0, VU_FAILED for a record that fails the checks, or -116. */
QH_EXPORT int32_t vumesh_buildLoopsOnBsplineSurface(VuSet *set, VuArray *loops,
                                                    const KelBsplineSurface *surface,
                                                    int32_t markExterior);

/* Appends a polyline of the curve to `buffer`: a non-rational order-2 curve
 * as its poles, any other curve evaluated at the grid values of its spans
 * (counts by the stroke rule, 2 x order uniform values). 0, VU_FAILED for
 * a bad record or tolerance, or the buffer's growth failure. */
QH_EXPORT int32_t vumesh_meshCurveToPolygon(MeshPoints *buffer, double tolerance,
                                            int32_t strokeRule, const Transform *view,
                                            const DPoint3d *eye, double eyeDistance,
                                            const KelBsplineCurve *curve);

/* One section of a ruled surface: points i0 .. i1 of the point buffer, in
 * order along the section (their parameters' x increasing), closed when the
 * last point closes the section onto the first. */
typedef struct MeshSection {
    int32_t i0, i1;
    int32_t closed;
} MeshSection;

/* Meshes the ruled surface through the sections, in order, in a cached set:
 * section i becomes a chain at v = i with u the parameters' x; consecutive
 * closed sections are joined by seam edges (0x8) at their closure points,
 * open ones by boundary edges between their ends; section curves carry 0x400, the
 * first and last sections also the boundary. The graph is mapped to the
 * unit square, triangulated and flipped. Vertex numbers sent are the
 * buffer's indices; its points, parameters and normals are the caller's.
 * Sections are all closed or all open. 0, the consumer's answer, VU_FAILED
 * for fewer than two sections, a mix of closed and open ones, a range
 * outside 0 <= i0 < i1 < count or a parameter that is not finite, or -116. */
QH_EXPORT int32_t vumesh_meshRuledSurface(const MeshOptions *options, MeshPoints *points,
                                          const MeshSection *sections, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
