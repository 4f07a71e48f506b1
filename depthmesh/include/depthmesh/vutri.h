/* Triangulation, slicing and regularisation of vertex-use graphs. "Above"
 * and "below" are lexical: y first, then x.
 *
 * Guarantees the meshing and boolean code relies on:
 * - After vureg_regularizeGraph with both passes on, every bounded face is
 *   y-monotone and the graph is connected (components beside or above each
 *   other, and loops nested in others, are joined by new edges), except
 *   loops that meet only at a point (a vertex of both, or a vertex on the
 *   other's edge) without sharing a vertex loop: the lower one already has
 *   an edge into that point, so no joining edge is made. vu_mergeLoops or
 *   vu_unionLoops first makes such points one vertex. With pending-vertex
 *   suppression on, components apart in height stay apart.
 * - After vumesh_divideGraphToMonotonic every piece lies between two
 *   consecutive extremum lines, is monotone in x and in y, and nested loops
 *   are joined to the loop around them.
 * - After triangulation every interior face of positive area is a
 *   counter-clockwise triangle. A face the monotone sweep cannot take is
 *   star-triangulated around its centroid when every star triangle is
 *   counter-clockwise, else ear-clipped; vu_panic is called in both cases.
 * - Edges made here carry no fixed mark, except slicing edges (0x100 for
 *   constant u, 0x200 for constant v). Edges carrying any of 0xCEF are never
 *   flipped.
 *
 * Results: 0, VU_FAILED (0x8000) when a face could not be handled or a
 * scratch mask or array was missing, -116 when memory ran out. */
#ifndef DEPTHMESH_VUTRI_H
#define DEPTHMESH_VUTRI_H

#include "depthmesh/vu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VU_ERR_NOMEMORY (-116)

/* Split callback: code -1 asks to split the edge at `node` (the callback may
 * split only that edge and reports the two new nodes through a and b);
 * -2 and -3 report a new edge at `node`. */
typedef int (*VuSplitFunction)(int code, VuP *a, VuP *b, VuSet *set, VuP node, void *userData);

QH_EXPORT int32_t vu_triangulateByVerticalSweep(VuSet *set, VuP lowest);
QH_EXPORT int32_t vu_triangulateMonotoneInteriorFaces(VuSet *set, int32_t rotate);
QH_EXPORT int32_t vu_splitMonotoneFaceOnSortedHorizontalLines(VuSet *set, VuArray *out, VuP face,
                                                              const double *y,
                                                              const int32_t *masks,
                                                              int32_t count, int32_t mask);
QH_EXPORT int32_t vu_horizontalSplit(VuSet *set, VuArray *faces, VuArray *down, VuArray *up,
                                     const double *y, int32_t count, int32_t maskA,
                                     int32_t maskB);
QH_EXPORT int32_t vu_joinSortedPairs(VuSet *set, VuArray *up, VuArray *down, int32_t maskA,
                                     int32_t maskB);
QH_EXPORT int32_t vu_splitOnSortedHorizontalLines(VuSet *set, VuArray *faces, const double *y,
                                                  int32_t count, VuArray *q, VuArray *r);
QH_EXPORT int32_t vu_sliceAndTriangulate(VuSet *set, const double *u, const int32_t *uMasks,
                                         int32_t uCount, const double *v, const int32_t *vMasks,
                                         int32_t vCount, VuArray *a1, VuArray *a2, VuArray *a3,
                                         int32_t triangulate);
QH_EXPORT int32_t vu_splitMonotoneFacesToEdgeLimit(VuSet *set, int32_t limit);
QH_EXPORT int32_t vu_flipTrianglesToImproveQuadraticAspectRatio(VuSet *set);
QH_EXPORT int32_t vu_flipTrianglesToImproveScaledQuadraticAspectRatio(VuSet *set, double a,
                                                                      double b);
QH_EXPORT int32_t vu_flipTrianglesToImproveUAspectRatio(VuSet *set);
/* Does nothing unless the edge has two distinct triangles beside it whose
 * far corners differ. */
QH_EXPORT void vu_flipOneEdge(VuP node);
QH_EXPORT int32_t vu_subdivideAndRetriangulate(VuSet *set, VuSplitFunction split, void *userData);
QH_EXPORT int32_t vu_regularizeGraph(VuSet *set);
QH_EXPORT int32_t vureg_regularizeGraph(VuSet *set);
QH_EXPORT int32_t vumesh_divideGraphToMonotonic(VuSet *set, VuArray *faces, VuArray *extrema,
                                                VuArray *crossings);

#ifdef __cplusplus
}
#endif

#endif
