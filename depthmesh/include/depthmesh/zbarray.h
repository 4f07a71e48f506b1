/* Floating-point depth arrays, one-bit clip bitmaps and the incremental edge
 * steppers that write them. Larger depths are nearer to the viewer. */
#ifndef DEPTHMESH_ZBARRAY_H
#define DEPTHMESH_ZBARRAY_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Raw words of the empty cell (-1.0e30f) and of the edge marker (+1.0e30f). */
#define ZBARRAY_EMPTY_BITS 0xF149F2CAu
#define ZBARRAY_MARKER_BITS 0x7149F2CAu
#define ZBARRAY_EMPTY (-1.0e30f)
#define ZBARRAY_MARKER (1.0e30f)
#define ZB_FAILED 0x8000

/* Results of a cell write or cell test. */
enum { ZB_CELL_HIDDEN = 0, ZB_CELL_VISIBLE = 1, ZB_CELL_OUTSIDE = 2 };

typedef struct ZBPoint2i {
    int32_t x, y;
} ZBPoint2i;
/* Cell x, cell y and an integer depth. */
typedef struct ZBPoint3i {
    int32_t x, y, z;
} ZBPoint3i;

/* Opaque to callers: created and freed only through the functions below. */
typedef struct ZBArray ZBArray;
typedef struct ZBBitmap ZBBitmap;

/* End points handed to steppers must lie strictly within +-2^29 so that the
 * Bresenham increments and error fit the 32-bit fields (asserted in debug
 * builds; the polygon scan converter rejects loops beyond it). */
#define ZB_STEPPER_COORD_LIMIT (1 << 29)

/* One polygon edge or line segment being stepped. Callers own steppers, so
 * the record is pointer-free and has the same 84-byte layout everywhere. */
typedef struct ZBEdgeStepper {
    int32_t x, y;         /* current cell */
    float z;              /* current depth */
    int32_t xMajor;       /* 1 when |dx| >= |dy| (also for a single point) */
    int32_t twoDx, twoDy; /* Bresenham increments 2|dx|, 2|dy| */
    int32_t sx, sy;       /* step directions, -1, 0 or 1 */
    int32_t error;        /* starts at -(major length) */
    int32_t yEnd;         /* end point's y + 1; stored, not used by the stepping */
    int32_t stepsLeft;    /* major length at start */
    int32_t reserved0;
    float reserved1, reserved2;
    float dz;          /* depth increment per step */
    int32_t rowStartX; /* left end of the cells of the current row */
    float rowStartZ;
    int32_t rowY;    /* the row just processed */
    int32_t rowEndX; /* right end of those cells */
    float rowEndZ;
    int32_t tag; /* caller's value, stored unchanged */
} ZBEdgeStepper;

/* Span callback of a stroker: user value, row y, left row start x, left row
 * end x, right row start x, right row end x, then the four matching depths.
 * Called directly with this exact prototype (its float depths do not fit the
 * host's six-integer callback convention). */
typedef void (*ZBStrokerFunction)(void *user, int32_t y, int32_t leftStartX, int32_t leftEndX,
                                  int32_t rightStartX, int32_t rightEndX, float leftStartZ,
                                  float leftEndZ, float rightStartZ, float rightEndZ);
typedef struct ZBStroker {
    ZBStrokerFunction function;
    void *user;
} ZBStroker;

/* ---- Array life and access --------------------------------------------- */

QH_EXPORT ZBArray *zbarray_new(int32_t xlow, int32_t ylow, int32_t xhigh, int32_t yhigh);
/* 0, or 0x8000 for an empty, oversized or unallocatable box; the array is
 * then empty (width, height and capacity 0, no cell inside its limits). The
 * clip bitmap is freed either way: holders make it again. The cell block is
 * kept when it is large enough. */
QH_EXPORT int32_t zbarray_resize(ZBArray *array, int32_t xlow, int32_t ylow, int32_t xhigh,
                                 int32_t yhigh);
QH_EXPORT int32_t zbarray_free(ZBArray *array);
QH_EXPORT void zbarray_reset(ZBArray *array, uint32_t value);
QH_EXPORT float *zbarray_cellAddressFromXY(ZBArray *array, int32_t x, int32_t y);
QH_EXPORT void zbarray_setZ(ZBArray *array, int32_t x, int32_t y, uint32_t value);
QH_EXPORT void zbarray_setZRange(ZBArray *array, float zmin, float zmax);
QH_EXPORT int32_t zbarray_zIsInOpenRange(const ZBArray *array, float z);
/* The array's clip bitmap, made (all bits set: writing allowed) when missing.
 * Null when it cannot be allocated. Freed by the array. */
QH_EXPORT ZBBitmap *zbarray_getAuxClipMask(ZBArray *array);
/* dz = (z1 - z0) / n, 0 for n = 0. */
QH_EXPORT void zbarray_computeFractionalSlopeParts(void *ignored0, float *dz, void *ignored1,
                                                   float z0, float z1, int32_t n);

/* ---- Depth writing ------------------------------------------------------ */

/* The stepper writes every cell of its segment but the end point, which
 * belongs to the next edge of a chain. Cells it writes into the array also
 * grow the change box, so thin slivers and lines lie inside it. */
QH_EXPORT void zbarray_setupIncrementalBreshenham(ZBEdgeStepper *stepper, const ZBPoint3i *p0,
                                                  const ZBPoint3i *p1, int32_t tag);
QH_EXPORT void zbarray_writeAtCurrentY(ZBArray *array, ZBEdgeStepper *stepper);
QH_EXPORT void zbarray_advanceEdgeAtCurrentY(ZBArray *array, ZBEdgeStepper *stepper);
QH_EXPORT void zbarray_fillHorizontalScan(ZBArray *array, const ZBEdgeStepper *left,
                                          const ZBEdgeStepper *right);
QH_EXPORT void zbarray_passScanLine(const ZBStroker *stroker, const ZBEdgeStepper *left,
                                    const ZBEdgeStepper *right);
QH_EXPORT int32_t zbarray_compareIncrementalOutputXrange(const ZBEdgeStepper *a,
                                                         const ZBEdgeStepper *b);
QH_EXPORT int32_t zbarray_compareDownwardIncrementalOutputY(const ZBEdgeStepper *a,
                                                            const ZBEdgeStepper *b);

/* ---- Change box -------------------------------------------------------------
 * A box that is reversed or does not meet the array at all is empty. */

QH_EXPORT void zbarray_clearChangeBox(ZBArray *array);
QH_EXPORT int32_t zbarray_fixBoxLimits(const ZBArray *array, ZBPoint2i *low, ZBPoint2i *high);
QH_EXPORT int32_t zbarray_queryChangeBox(ZBPoint2i *low, ZBPoint2i *high, const ZBArray *array);

/* ---- State map -------------------------------------------------------------
 * Codes are raw 32-bit words written over the depths; the float arguments are
 * compared with the cells read as floats. */

QH_EXPORT void zbarray_conditionalResetBox(ZBArray *array, const ZBPoint2i *low,
                                           const ZBPoint2i *high, uint32_t codeOther, float match,
                                           uint32_t codeMatch);
QH_EXPORT void zbarray_changeBaseStateToMarkedRegionState(
    ZBArray *a, const ZBArray *b, const ZBPoint2i *low, const ZBPoint2i *high, float valueA,
    float valueB, uint32_t codeA, uint32_t codeFront, uint32_t codeBehind, uint32_t codeB);
QH_EXPORT uint32_t zbarray_changeMarkedRegionStateToMarkedEdgeState(
    ZBArray *array, const ZBPoint2i *low, const ZBPoint2i *high, void *ignored, float region,
    float neighbour, float c, uint32_t codeNotC, uint32_t codeEdge, uint32_t codeC);
/* report(ZBPoint2i *points, count, context) through the host, once per chain
 * of at most 2048 points (coordinates relative to the array's low corner). A
 * longer chain is reported in pieces, each starting at the previous piece's
 * last point. */
QH_EXPORT int32_t zbarray_extractEdgesFromMarkedEdgeState(ZBArray *array, const ZBPoint2i *low,
                                                          const ZBPoint2i *high, uint32_t codeDone,
                                                          float edgeCode, KelFunction report,
                                                          void *context);
#define ZB_TRACE_MAX_POINTS 2048

/* ---- Segment visibility ---------------------------------------------------
 * report(first index, last index, n, context, state, single-point flag) and
 * perCell(x, y, z bits, state, context, 0) are called through the host; the
 * depth reaches perCell as the raw 32-bit word of the float. Returns 0, or
 * 0x8000 for missing arguments. */
QH_EXPORT int32_t zbarray_writeAndReportIntervalsOfLineSegment(
    const ZBArray *array, const ZBPoint3i *p0, const ZBPoint3i *p1, int32_t testWidth,
    void *ignored, int32_t gap, KelFunction report, KelFunction perCell, void *context);

/* ---- Clip bitmap ------------------------------------------------------------ */

/* Bits of a new or resized bitmap start set. A size <= 0, too large, or
 * unallocatable gives a record with all sizes 0 (null when not even the
 * record can be made). */
QH_EXPORT ZBBitmap *zbBitmap_new2D(ZBBitmap *old, int32_t width, int32_t height);
QH_EXPORT ZBBitmap *zbBitmap_free(ZBBitmap *bitmap);
QH_EXPORT void zbBitmap_fill(ZBBitmap *bitmap, int32_t on);
QH_EXPORT int32_t zbBitmap_getBit2D(const ZBBitmap *bitmap, int32_t x, int32_t y);
QH_EXPORT void zbBitmap_writeAtCurrentY(ZBBitmap *bitmap, ZBEdgeStepper *stepper);
QH_EXPORT void zbBitmap_fillHorizontalScan(ZBBitmap *bitmap, const ZBEdgeStepper *left,
                                           const ZBEdgeStepper *right);

#ifdef __cplusplus
}
static_assert(sizeof(ZBEdgeStepper) == 84, "steppers are owned by callers: fixed layout");
#endif

#endif
