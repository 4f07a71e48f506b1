/* Scan conversion of integer polygons (several loops, even-odd rule) into
 * depth arrays, clip bitmaps or span callbacks, and the small geometric
 * routines of the depth buffer. */
#ifndef DEPTHMESH_ZBPOLY_H
#define DEPTHMESH_ZBPOLY_H

#include <stdint.h>

#include "depthmesh/zbarray.h"
#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Integer box of a scan: the scan stops below ylow; rows above yhigh are
 * not written. */
typedef struct ZBBox {
    int32_t xlow, ylow, xhigh, yhigh;
} ZBBox;

/* ---- Scan state (module-wide; sessions nest by count) ----------------------
 * Every init is matched by a terminate; the edge table is freed by the last
 * one. Loops use the even-odd rule, so loops inside loops make holes. */

QH_EXPORT int32_t zbpoly_initSession(void);
QH_EXPORT int32_t zbpoly_terminateSession(void);
QH_EXPORT void zbpoly_startPolygon(void);
/* Adds a closed loop; returns the edge count (unchanged when the table
 * cannot grow or a coordinate lies beyond +-ZB_STEPPER_COORD_LIMIT). */
QH_EXPORT int32_t zbpoly_addLoopToPolygon(const ZBPoint3i *points, int32_t count);
/* Each finish scans and consumes the collected polygon. 0, or 0x8000 for a
 * missing target or a scan cut short by memory. A null box does not bound
 * the scan. */
QH_EXPORT int32_t zbpoly_finishPolygon(ZBArray *array, const ZBBox *box);
QH_EXPORT int32_t zbpoly_finishPolygonToBitmap(ZBBitmap *bitmap, const ZBBox *box, int32_t value);
QH_EXPORT int32_t zbpoly_writePolygonToZBuffer(ZBArray *array, const ZBPoint3i *points,
                                               int32_t count, const ZBBox *box);
/* Scans until no edge is active or waiting (whatever the first point), and
 * calls the function directly for every span. */
QH_EXPORT int32_t zbpoly_scanPolygonToStroker(ZBStrokerFunction function, void *user);

/* ---- Utilities --------------------------------------------------------------- */

/* Centre, scaled axis vectors, and their copies used for the derivatives. */
typedef struct ZBEllipse {
    DPoint3d centre;
    DPoint3d vector0, vector90;
    DPoint3d derivVector0, derivVector90;
} ZBEllipse;

QH_EXPORT void zbutil_indexedBitops(uint32_t *andOut, uint32_t *orOut, const int32_t *indices,
                                    int32_t count, const uint32_t *values);
QH_EXPORT void zbutil_getMinMax(DPoint3d *min, DPoint3d *max, const DPoint3d *points,
                                int32_t count);
/* Saturates at INT32_MAX. */
QH_EXPORT int32_t zbutil_getBlockedCount(int32_t n, int32_t block, int32_t minimum);
QH_EXPORT void zbutil_applyPerspective(DPoint3d *out, const DPoint3d *in, double eye,
                                       double ignored);
QH_EXPORT void zbutil_invertPerspective(DPoint3d *out, const DPoint3d *in, double eye);
QH_EXPORT void zbutil_interpolatePoint(DPoint3d *out, const DPoint3d *a, const DPoint3d *b,
                                       double t);
QH_EXPORT void zbutil_interpolateParamPoint(DPoint2d *out, const DPoint2d *a, const DPoint2d *b,
                                            double t);
QH_EXPORT void zbutil_interpolateParamPointStep(DPoint2d *out, const DPoint2d *a, const DPoint2d *b,
                                                int32_t i, int32_t n);
QH_EXPORT void zbutil_parametricPositionBetweenPoints(double *t, const DPoint3d *a,
                                                      const DPoint3d *b, const DPoint3d *p);
QH_EXPORT double zbutil_planeFunction(const DPoint3d *point, const DPoint3d *origin,
                                      const DPoint3d *normal, double tolerance);
/* emit(const DPoint3d *point, flag, user) is called through the host. */
QH_EXPORT void zbutil_simplePolygonClip(const DPoint3d *points, int32_t count,
                                        const DPoint3d *origin, const DPoint3d *normal,
                                        int32_t closed, KelFunction emit, void *user,
                                        double tolerance);
QH_EXPORT int32_t zbutil_closestApproachOfLines(double *s, double *t, DPoint3d *onA, DPoint3d *onB,
                                                const DPoint3d *a0, const DPoint3d *a1,
                                                const DPoint3d *b0, const DPoint3d *b1,
                                                double limit);
QH_EXPORT int32_t zbutil_moreSubdivisionNeededOnChord(const ZBPoint3i *p0, const ZBPoint3i *mid,
                                                      const ZBPoint3i *p1, double tolerance);
QH_EXPORT void zbutil_fullCircleAngleRange(DPoint2d *start, DPoint2d *end, void *ignored0,
                                           void *ignored1);
QH_EXPORT void zbutil_evaluateEllipse(DPoint3d *point, DPoint3d *tangent, DPoint3d *second,
                                      const DPoint2d *param, void *ignored,
                                      const ZBEllipse *ellipse);
QH_EXPORT int32_t zbutil_updateDepthChange(int32_t *maxChange, const ZBPoint3i *a,
                                           const ZBPoint3i *b, const ZBPoint3i *c);

#ifdef __cplusplus
}
#endif

#endif
