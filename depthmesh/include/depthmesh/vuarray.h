/* Containers, queries and loop builders over the vertex-use graph: growable
 * handle arrays with a read cursor, lexical (y, then x) heaps and sorts,
 * marked-edge sets, geometric predicates, collectors and loop builders.
 *
 * Arrays grow by 1024 slots at a time. vu_arrayAdd returns the new index,
 * 0 for a null node or array, and -1 when growth failed (the array is then
 * unchanged). Indices outside 0..count-1 (negative ones too) read as null
 * and write nothing. Sorts are stable, so equal keys keep their order on
 * every platform.
 *
 * Builders treat points within 1e-7 in both x and y as one: loops smaller
 * than that vanish (null), while near-duplicates at large coordinates
 * survive. Non-finite points make nothing and give null. */
#ifndef DEPTHMESH_VUARRAY_H
#define DEPTHMESH_VUARRAY_H

#include "depthmesh/vu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*VuCompare)(const VuP *a, const VuP *b);

QH_EXPORT VuArray *vu_arrayNew(void);
QH_EXPORT void vu_arrayFree(VuArray *a);
QH_EXPORT void vu_arrayClear(VuArray *a);
QH_EXPORT int32_t vu_arraySize(VuArray *a);
QH_EXPORT int32_t vu_arrayGetHeapMemorySize(VuArray *a);
QH_EXPORT int32_t vu_arrayAdd(VuArray *a, VuP node);
QH_EXPORT void vu_arrayAddBlock(VuArray *a, VuP *nodes, int32_t n);
QH_EXPORT VuP vu_arrayGetVuP(VuArray *a, int32_t i);
QH_EXPORT VuP vu_arrayGetCyclicVuP(VuArray *a, int32_t i);
QH_EXPORT void vu_arrayReplaceVuP(VuArray *a, int32_t i, VuP node);
QH_EXPORT void vu_arrayReplaceMatched(VuArray *a, VuP oldNode, VuP newNode);
QH_EXPORT void vu_arrayOpen(VuArray *a);
QH_EXPORT int32_t vu_arrayRead(VuArray *a, VuP *out);
QH_EXPORT int32_t vu_arrayReadBlock(VuArray *a, VuP *out, int32_t max);
QH_EXPORT void vu_arrayReplaceCurrent(VuArray *a, VuP node);
QH_EXPORT void vu_arrayRemoveCurrent(VuArray *a);
QH_EXPORT void vu_arrayReplaceBlock(VuArray *a, VuP *nodes, int32_t n);
QH_EXPORT void vu_arrayDeleteBlock(VuArray *a, int32_t n);
QH_EXPORT VuP vu_arrayRemoveLast(VuArray *a);
QH_EXPORT void vu_arrayReverse(VuArray *a);
/* The comparison is the caller's; it is called through the host. */
QH_EXPORT void vu_arraySort(VuArray *a, VuCompare cmp);

QH_EXPORT int32_t vu_compareLexicalUV(const VuP *a, const VuP *b);
QH_EXPORT void vu_sortArrayToHeap(VuArray *a);
QH_EXPORT void vu_heapInsert(VuArray *a, VuP node);
QH_EXPORT int32_t vu_heapRemoveMin(VuArray *a, VuP *out);
/* Stable counting sort by work label; buckets < 0 does nothing. */
QH_EXPORT void vu_sortBuckets(VuSet *set, VuArray *a, int32_t buckets, int32_t *start,
                              int32_t *counts);

/* Null when the set's pools cannot supply an array and a mask bit. */
QH_EXPORT VuMarkedEdgeSet *vu_markedEdgeSetNew(VuSet *set, int32_t skipMask);
QH_EXPORT void vu_markedEdgeSetTestAndAdd(VuMarkedEdgeSet *s, VuP node);
QH_EXPORT VuP vu_markedEdgeSetChooseAny(VuMarkedEdgeSet *s);
QH_EXPORT void vu_markedEdgeSetFree(VuMarkedEdgeSet *s);

QH_EXPORT int32_t vu_below(VuP a, VuP b);
QH_EXPORT int32_t vu_leftOf(VuP a, VuP b);
QH_EXPORT int32_t vu_sameUV(VuP a, VuP b);
QH_EXPORT double vu_cross(VuP a, VuP b, VuP c);
QH_EXPORT double vu_crossPoint(VuP a, VuP b, const DPoint2d *p);
QH_EXPORT double vu_distanceSquared(VuP a, VuP b);
QH_EXPORT void vu_vector(DPoint2d *out, VuP a, VuP b);
QH_EXPORT double vu_area(VuP face);
QH_EXPORT double vu_markFaceAndComputeArea(VuP face, int32_t bits);
QH_EXPORT void vu_markFace(VuP face, int32_t bits);
QH_EXPORT void vu_markMarkedFaces(VuSet *set, int32_t testBits, int32_t setBits);
QH_EXPORT int32_t vu_nodeInSector(VuP test, VuP sector);
QH_EXPORT int32_t vu_pointInSector(const DPoint2d *p, VuP sector);
QH_EXPORT int32_t vu_EulerCharacteristic(VuSet *set);
QH_EXPORT int32_t vu_isEdgeInBand(VuP node, int32_t useY, double lo, double hi);
QH_EXPORT void vu_setIsoCoordinateMask(VuSet *set, int32_t useY, double lo, double hi,
                                       int32_t bits);
QH_EXPORT VuP vu_edgeMateInNonNullFace(VuP node, int32_t bits);

QH_EXPORT void vu_findExtrema(VuP face, VuP *left, VuP *right, VuP *bottom, VuP *top);
QH_EXPORT void vu_findExtremaInGraph(VuSet *set, VuP *left, VuP *right, VuP *bottom, VuP *top);
/* area receives the true signed area of the face (as vu_area). */
QH_EXPORT int32_t vu_centroid(DPoint2d *c, double *area, int32_t *nPositive, int32_t *nOther,
                              VuP face);

/* Collectors leave the array empty (and the set marked failed) when no
 * scratch mask can be had. */
QH_EXPORT void vu_collectExteriorFaceLoops(VuArray *a, VuSet *set);
QH_EXPORT void vu_collectInteriorFaceLoops(VuArray *a, VuSet *set);
QH_EXPORT void vu_collectVertexLoops(VuArray *a, VuSet *set);
QH_EXPORT void vu_collectLocalExtrema(VuArray *a, VuSet *set);
QH_EXPORT void vu_collectVExtrema(VuArray *maxima, VuArray *minima, VuSet *set, int32_t skipBits);

QH_EXPORT void vu_rotate180(VuSet *set);
QH_EXPORT void vu_rotate90CCW(VuSet *set);
QH_EXPORT void vu_rotate90CW(VuSet *set);
QH_EXPORT void vu_mapCoordinates(VuSet *set, double x0, double x1, double X0, double X1, double y0,
                                 double y1, double Y0, double Y1);

/* markExterior = 0 marks nothing; orient still applies. */
QH_EXPORT VuP vu_makeLoopFromArray(VuSet *set, const DPoint2d *pts, int32_t n,
                                   int32_t markExterior, int32_t orient);
QH_EXPORT VuP vu_makeLoopFromArray3d(VuSet *set, const DPoint3d *pts, int32_t n,
                                     int32_t exteriorMode, int32_t orient);
/* `first` receives the chain's first node. */
QH_EXPORT void vu_makeIndexedChain(VuSet *set, VuP *first, VuP *last, const DPoint2d *pts,
                                   int32_t i0, int32_t i1, int32_t closed, int32_t maskA,
                                   int32_t maskB);
QH_EXPORT VuP vu_joinIndexedChains(VuSet *set, VuP *prevFirst, VuP *prevLast, int32_t prevClosed,
                                   VuP *first, VuP *last, int32_t closed);
QH_EXPORT void vu_augmentMasks(const double *values, int32_t *masks, int32_t nValues,
                               const double *targets, int32_t nTargets, int32_t bits, double tol);

#ifdef __cplusplus
}
#endif

#endif
