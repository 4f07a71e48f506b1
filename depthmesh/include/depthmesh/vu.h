/* Vertex-use graph: a planar half-edge graph whose nodes sit at one end of an
 * edge side. Every node lies on one face loop (fsucc) and one vertex loop
 * (vsucc); the edge mate of n is vsucc(fsucc(n)). Records are opaque: reach
 * them only through these functions, their layout is not part of the
 * interface.
 *
 * 64-bit notes: user data is pointer-sized; vu_getUserDataPAsInt truncates
 * it to int (enough for winding numbers, not for pointers). Mask words are
 * 32-bit; bits 24..31 belong to callers. vu_getHeapMemorySize and
 * vu_arrayGetHeapMemorySize report the nominal 32-bit figures (48 bytes per
 * node, 4 per array slot), not the real footprint. */
#ifndef DEPTHMESH_VU_H
#define DEPTHMESH_VU_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Vu Vu;
typedef Vu *VuP;
typedef struct VuSet VuSet;
typedef struct VuArray VuArray;
typedef struct VuMarkedEdgeSet VuMarkedEdgeSet;

#define VUMASK_BOUNDARY 0x1u
#define VUMASK_EXTERIOR 0x2u
#define VUMASK_NULL_FACE 0x800u
#define VUMASK_POOL 0x00FF0000u
#define VU_FAILED 0x8000

/* ---- Graph set ---------------------------------------------------------- */
QH_EXPORT VuSet *vu_newVuSet(int32_t ignored);
QH_EXPORT int32_t vu_freeVuSet(VuSet *set);
QH_EXPORT void vu_reinitializeVuSet(VuSet *set);
QH_EXPORT int32_t vu_emptyGraph(VuSet *set);
QH_EXPORT int32_t vu_getHeapMemorySize(VuSet *set);
QH_EXPORT int32_t vu_getErrorMask(VuSet *set);
QH_EXPORT void vu_setErrorBit(VuSet *set, int32_t bits);
QH_EXPORT int32_t vu_getExtraDataSize(VuSet *set);
QH_EXPORT void *vu_getExtraDataPointer(VuP node);
QH_EXPORT VuSet *vu_getDebugGraph(void);

/* ---- Nodes and edits ---------------------------------------------------- */
/* Edits take every node they need before linking any: on allocation failure
 * the outputs are null and the graph is unchanged. */
QH_EXPORT VuP vu_newVuP(VuSet *set);
QH_EXPORT void vu_makePair(VuSet *set, VuP *a, VuP *b);
QH_EXPORT void vu_makeSling(VuSet *set, VuP *a, VuP *b);
QH_EXPORT void vu_splitEdge(VuSet *set, VuP node, VuP *a, VuP *b);
QH_EXPORT void vu_splitEdgeAtPoint(VuSet *set, VuP *a, VuP *b, VuP node, const DPoint2d *p);
QH_EXPORT void vu_vtwist(VuP a, VuP b);
QH_EXPORT void vu_join(VuSet *set, VuP a, VuP b, VuP *newA, VuP *newB);
QH_EXPORT void vu_copyMaskAroundVertex(VuSet *set, VuP from, VuP to);
QH_EXPORT void vu_copyCoordinates(VuP to, VuP from);

/* ---- Masks and pools ---------------------------------------------------- */
QH_EXPORT int32_t vu_grabMask(VuSet *set);
QH_EXPORT void vu_returnMask(VuSet *set, int32_t bit);
QH_EXPORT VuArray *vu_grabArray(VuSet *set);
QH_EXPORT void vu_returnArray(VuSet *set, VuArray *array);
QH_EXPORT void vu_clearMaskInSet(VuSet *set, int32_t bits);
QH_EXPORT void vu_setMaskInSet(VuSet *set, int32_t bits);
QH_EXPORT void vu_setMaskAroundVertex(VuP node, int32_t bits);
QH_EXPORT void vu_setMaskAroundFace(VuP node, int32_t bits);
QH_EXPORT void vu_setMaskAroundEdge(VuP node, int32_t bits);
QH_EXPORT int32_t vu_getMask(VuP node, int32_t bits);
QH_EXPORT int32_t vu_getCompleteMask(VuP node);
QH_EXPORT int32_t vu_setMask(VuP node, int32_t bits);
QH_EXPORT int32_t vu_clrMask(VuP node, int32_t bits);
QH_EXPORT int32_t vu_writeMask(VuP node, int32_t bits, int32_t on);

/* ---- Coordinates, user data, walking ------------------------------------ */
QH_EXPORT double vu_getX(VuP node);
QH_EXPORT double vu_getY(VuP node);
QH_EXPORT void vu_getXY(double *x, double *y, VuP node);
QH_EXPORT void vu_getDPoint2d(DPoint2d *out, VuP node);
QH_EXPORT void vu_setX(VuP node, double x);
QH_EXPORT void vu_setY(VuP node, double y);
QH_EXPORT void vu_setXY(VuP node, double x, double y);
QH_EXPORT void vu_setDPoint2d(VuP node, const DPoint2d *p);
QH_EXPORT void vu_setXYAroundVertex(VuP node, double x, double y);
QH_EXPORT void vu_setDPoint2dAroundVertex(VuP node, const DPoint2d *p);
/* Sets y on one face loop only: keeps one point per vertex only where the
 * face covers whole vertex loops. */
QH_EXPORT void vu_setVAroundFace(VuP node, double y);
QH_EXPORT double getDX(VuP node);
QH_EXPORT double getDY(VuP node);
QH_EXPORT double vu_getDX(VuP node);
QH_EXPORT double vu_getDY(VuP node);
QH_EXPORT void vu_getDXY(double *dx, double *dy, VuP node);
QH_EXPORT void vu_getDPoint2dDXY(DPoint2d *out, VuP node);
QH_EXPORT void *vu_getUserDataP(VuP node);
QH_EXPORT int vu_getUserDataPAsInt(VuP node);
QH_EXPORT void vu_setUserDataP(VuP node, void *value);
QH_EXPORT void vu_setUserDataPAsInt(VuP node, int value);
QH_EXPORT void vu_clearUserDataPInGraph(VuSet *set);
QH_EXPORT VuP vu_fsucc(VuP node);
QH_EXPORT VuP vu_vsucc(VuP node);
QH_EXPORT VuP vu_fpred(VuP node);
QH_EXPORT VuP vu_vpred(VuP node);
QH_EXPORT VuP vu_edgeMate(VuP node);
QH_EXPORT int32_t vu_faceLoopSize(VuP node);
QH_EXPORT int32_t vu_countEdgesAroundFace(VuP node);
QH_EXPORT int32_t vu_vertexLoopSize(VuP node);
QH_EXPORT int32_t vu_countEdgesAroundVertex(VuP node);
QH_EXPORT VuP vu_firstNodeInGraph(VuSet *set);
QH_EXPORT VuP vu_nextNodeInGraph(VuSet *set, VuP node);
QH_EXPORT int32_t vu_getIndex(VuP node);
QH_EXPORT int32_t vu_assignIndices(VuSet *set);

/* ---- Freeing edges ------------------------------------------------------ */
QH_EXPORT void vu_freeMarkedEdges(VuSet *set, int32_t bits);
QH_EXPORT void vu_freeNonMarkedEdges(VuSet *set, int32_t bits);

/* ---- State stack --------------------------------------------------------- */
/* A pop splices the saved nodes in directly after the current anchor, so
 * they come first in list order. */
typedef void (*VuStackOperation)(VuSet *set, void *userData);
QH_EXPORT int32_t vu_stackPush(VuSet *set);
QH_EXPORT int32_t vu_stackPushCopy(VuSet *set);
QH_EXPORT int32_t vu_stackPop(VuSet *set);
QH_EXPORT int32_t vu_stackPopWithOperation(VuSet *set, VuStackOperation fn, void *userData);
QH_EXPORT void vu_stackPopNEntries(VuSet *set, int32_t n);
QH_EXPORT void vu_stackPopAll(VuSet *set);
QH_EXPORT void vu_stackExchange(VuSet *set);
QH_EXPORT int32_t vu_stackSize(VuSet *set);
QH_EXPORT void vu_stackClearAll(VuSet *set);

/* ---- Consistency hooks --------------------------------------------------- */
QH_EXPORT void vu_panic(VuSet *set);
QH_EXPORT void vu_panicPair(VuP a, VuP b);
QH_EXPORT void vu_checkPredecessors(VuSet *set);
QH_EXPORT void vu_checkNextInSet(VuSet *set);

/* ---- Graph cache --------------------------------------------------------- */
/* A grabbed set comes back empty, with full pools, a clear error mask and an
 * empty state stack. */
QH_EXPORT VuSet *vumesh_grabGraphP(void);
QH_EXPORT void vumesh_dropGraphP(VuSet *set);
QH_EXPORT VuSet *vumesh_peekGraphP(void);
QH_EXPORT void vumesh_freeSavedGraph(void);

#ifdef __cplusplus
}
#endif

#include "depthmesh/vuarray.h"

#endif
