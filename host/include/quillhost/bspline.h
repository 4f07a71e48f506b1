/* B-spline curves and surfaces of the host: records, evaluation, knot and
 * Bezier services, curve edits, and the surfaces the host builds (revolution,
 * projection, caps, disjoint parts).
 *
 * Conventions every record follows:
 * - knots: poles + order values, nondecreasing, clamped (the first `order`
 *   values equal, and the last `order`), from 0 to 1 for records the host
 *   makes; parameters are knot values, and evaluation never wraps around;
 * - rational records hold homogeneous poles: (x w, y w, z w) with the weight
 *   w beside it in `weights` (null for non-rational records);
 * - closed: the first and last poles (rows, columns) coincide; periodic: the
 *   closure is smooth as well. A periodic shape is stored clamped like any
 *   other, so both flags only describe it;
 * - surfaces hold their poles row by row: pole (i, j), i along u, j along v,
 *   at poles[j * uNumPoles + i];
 * - trimming boundaries are closed loops of DPoint2d in [0, 1]^2 (u, v);
 *   with hasOuterBoundary zero the unit square bounds the surface and every
 *   loop is a hole (or, nested, an island); with it set the loops include
 *   the outer one.
 * Arrays of records the host fills come from dlmSystem_kelMalloc and are
 * released with kelBspline_freeCurve / kelBspline_freeSurface (the record
 * itself belongs to the caller). Results are 0, KEL_BSPLINE_BADARG for an
 * invalid record or argument, or -116 when memory runs out. */
#ifndef QUILLHOST_BSPLINE_H
#define QUILLHOST_BSPLINE_H

#include <stdint.h>

#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_BSPLINE_MAX_ORDER 26
#define KEL_BSPLINE_MAX_POLES 1000000 /* per curve, and u x v per surface */
#define KEL_BSPLINE_MAX_BOUNDARY_POINTS 1000000
#define KEL_BSPLINE_BADARG (-1)
#define KEL_BSPLINE_NOMEMORY (-116)

typedef struct KelBsplineCurve {
    int32_t order;    /* degree + 1: 2 .. KEL_BSPLINE_MAX_ORDER */
    int32_t numPoles; /* at least order */
    int32_t closed;
    int32_t periodic;
    DPoint3d *poles;  /* numPoles, homogeneous when rational */
    double *weights;  /* numPoles, or null */
    double *knots;    /* numPoles + order */
} KelBsplineCurve;

typedef struct KelBsplineBoundary {
    int32_t numPoints;
    DPoint2d *points; /* the loop; the last point may repeat the first */
} KelBsplineBoundary;

typedef struct KelBsplineSurface {
    int32_t uOrder, vOrder;
    int32_t uNumPoles, vNumPoles;
    int32_t uClosed, vClosed;
    int32_t uPeriodic, vPeriodic;
    DPoint3d *poles;  /* uNumPoles x vNumPoles, row by row */
    double *weights;  /* same count, or null */
    double *uKnots;   /* uNumPoles + uOrder */
    double *vKnots;   /* vNumPoles + vOrder */
    int32_t hasOuterBoundary;
    int32_t numBounds;
    KelBsplineBoundary *boundaries;
} KelBsplineSurface;

/* Degenerate sides of the parameter square. */
enum {
    KEL_BSPLINE_SIDE_U0 = 1,
    KEL_BSPLINE_SIDE_U1 = 2,
    KEL_BSPLINE_SIDE_V0 = 4,
    KEL_BSPLINE_SIDE_V1 = 8
};

/* ---- Records ---------------------------------------------------------------- */

/* 0 when the record keeps the conventions above (counts in range, finite
 * values, knots nondecreasing with a non-empty domain, positive weights;
 * clampedness is not required here), else KEL_BSPLINE_BADARG. */
QH_EXPORT int32_t kelBspline_validateCurve(const KelBsplineCurve *curve);
QH_EXPORT int32_t kelBspline_validateSurface(const KelBsplineSurface *surface);
/* Frees the arrays of a record the host filled and zeroes it. */
QH_EXPORT void kelBspline_freeCurve(KelBsplineCurve *curve);
QH_EXPORT void kelBspline_freeSurface(KelBsplineSurface *surface);
/* Frees `count` surfaces and the array holding them (kelBspline_segmentDisjointSurface). */
QH_EXPORT void kelBspline_freeSurfaceArray(KelBsplineSurface *surfaces, int32_t count);
/* A deep copy with host arrays. */
QH_EXPORT int32_t kelBspline_copyCurve(KelBsplineCurve *out, const KelBsplineCurve *in);
QH_EXPORT int32_t kelBspline_copySurface(KelBsplineSurface *out, const KelBsplineSurface *in);
/* A new curve with the template's order, knots and flags and the given
 * poles and weights (weights null for a non-rational result; the count must
 * be the template's). Poles are homogeneous when weights are given. */
QH_EXPORT int32_t kelBspline_createCurve(KelBsplineCurve *out, const KelBsplineCurve *templ,
                                         const DPoint3d *poles, const double *weights,
                                         int32_t numPoles);
/* The same for surfaces: the template's orders, knots, flags and boundaries. */
QH_EXPORT int32_t kelBspline_createSurface(KelBsplineSurface *out, const KelBsplineSurface *templ,
                                           const DPoint3d *poles, const double *weights,
                                           int32_t numPoles);

/* ---- Evaluation ----------------------------------------------------------------- */

/* The point at parameter u (clamped to the knot domain) and, when
 * derivative is non-null, the first derivative. */
QH_EXPORT int32_t kelBspline_evaluateCurvePoint(DPoint3d *point, DPoint3d *derivative,
                                                const KelBsplineCurve *curve, double u);
/* Points at count parameters (any order; sorted ones are quickest) into
 * out[]: the record is checked once, whole. */
QH_EXPORT int32_t kelBspline_evaluateCurvePoints(DPoint3d *out, const double *params, int32_t count,
                                                 const KelBsplineCurve *curve);
/* Derivatives 0 .. count - 1 (count 1 .. 4) at u into out[]. */
QH_EXPORT int32_t kelBspline_evaluateCurveDerivatives(DPoint3d *out, int32_t count,
                                                      const KelBsplineCurve *curve, double u);
/* The point and (each may be null) the partial derivatives at (u, v). */
QH_EXPORT int32_t kelBspline_evaluateSurfacePoint(DPoint3d *point, DPoint3d *dPdu, DPoint3d *dPdv,
                                                  const KelBsplineSurface *surface, double u,
                                                  double v);
/* A polyline of the curve: each non-empty knot span divided into `steps`
 * equal parameter steps (1 .. 10000; order-2 spans take one step, being
 * straight), both ends included. *pointsOut comes from dlmSystem_kelMalloc
 * (freed with dlmSystem_kelFree); at most 2^22 points. */
QH_EXPORT int32_t kelBspline_evaluateCurve(const KelBsplineCurve *curve, double steps,
                                           DPoint3d **pointsOut, int32_t *countOut);
/* The curve point nearest to `point`: its distance, the point and its
 * parameter (each output may be null). */
QH_EXPORT int32_t kelBspline_minimumDistanceToCurve(double *distanceOut, DPoint3d *closestOut,
                                                    double *paramOut, const KelBsplineCurve *curve,
                                                    const DPoint3d *point);
/* Frenet frame at u: frame[0] tangent T, frame[1] normal N, frame[2]
 * binormal B (unit, right-handed); where the curve is straight N is a fixed
 * choice perpendicular to T. point, curvature and torsion may be null.
 * KEL_BSPLINE_BADARG where the tangent vanishes. */
QH_EXPORT int32_t kelBspline_frenetFrame(DPoint3d *frame, DPoint3d *point, double *curvature,
                                         double *torsion, const KelBsplineCurve *curve, double u);
/* Nonzero when the side (KEL_BSPLINE_SIDE_…) of the parameter square
 * collapses to one point: all its poles within `tolerance` of the first. */
QH_EXPORT int32_t kelBspline_isDegenerateEdge(const KelBsplineSurface *surface, int32_t side,
                                              double tolerance);

/* ---- Knots and Bezier spans ------------------------------------------------------- */

/* Clamped uniform knots for numPoles and order, from 0 to 1, into knots[]
 * (numPoles + order values). */
QH_EXPORT int32_t kelBspline_uniformKnots(double *knots, int32_t numPoles, int32_t order);
/* Maps the knots linearly so that the domain becomes [0, 1]. */
QH_EXPORT int32_t kelBspline_normalizeKnots(KelBsplineCurve *curve);
/* Inserts u (inside the domain) `times` times, up to a multiplicity of
 * order - 1; the shape is unchanged. */
QH_EXPORT int32_t kelBspline_insertKnot(KelBsplineCurve *curve, double u, int32_t times);
/* The number of non-empty knot spans. */
QH_EXPORT int32_t kelBspline_spanCount(const KelBsplineCurve *curve);
/* Bezier poles (order of them; homogeneous with weights when rational;
 * weights may be null) of span `span` and its parameter interval. */
QH_EXPORT int32_t kelBspline_bezierSpan(DPoint3d *poles, double *weights, double *u0, double *u1,
                                        const KelBsplineCurve *curve, int32_t span);

/* ---- Curve edits (clamped records) ---------------------------------------------- */

/* Reverses the direction in place: knots t -> first + last - t. */
QH_EXPORT int32_t kelBspline_reverseCurve(KelBsplineCurve *curve);
/* The piece between parameters u0 and u1 (u0 > u1: the piece runs
 * backwards), with knots from 0 to 1. */
QH_EXPORT int32_t kelBspline_cutCurve(KelBsplineCurve *out, const KelBsplineCurve *curve, double u0,
                                      double u1);
/* A closed curve opened at u: the same loop, starting and ending at the
 * point at u, knots from 0 to 1 (the old start becomes an inner knot). */
QH_EXPORT int32_t kelBspline_openCurve(KelBsplineCurve *out, const KelBsplineCurve *curve, double u);

/* ---- Surfaces the host builds ------------------------------------------------------- */

/* Revolves `profile` about the axis through axisPoint along axisDirection
 * by `sweep` radians (|sweep| up to 2 pi) from startAngle, measured about
 * the axis from the profile's own position. u runs around the axis
 * (rational arcs of order 3, at most a quarter turn each), v along the
 * profile. */
QH_EXPORT int32_t kelBspline_surfaceOfRevolution(KelBsplineSurface *out,
                                                 const KelBsplineCurve *profile,
                                                 const DPoint3d *axisPoint,
                                                 const DPoint3d *axisDirection, double startAngle,
                                                 double sweep);
/* Sweeps `profile` along `direction`: u along the profile, v (order 2) from
 * the profile to its translate. */
QH_EXPORT int32_t kelBspline_projectionSurface(KelBsplineSurface *out, const KelBsplineCurve *profile,
                                               const DPoint3d *direction);
/* The planar cap closing a lateral surface at v = 0 (which 0) or v = 1
 * (which 1): a plane patch over the end curve's box with the end curve,
 * stroked within `tolerance`, as its outer boundary. Its normal faces away
 * from the other end. KEL_BSPLINE_BADARG when that end is not a closed
 * planar curve within `tolerance`. */
QH_EXPORT int32_t kelBspline_extractCap(KelBsplineSurface *out, const KelBsplineSurface *lateral,
                                        int32_t which, double tolerance);
/* Splits a surface whose trimming falls into disjoint regions: one surface
 * per region (an outer loop, or the unit square, with the holes directly
 * inside it), each a copy with its own boundaries. *partsOut (host array of
 * *countOut records) goes back with kelBspline_freeSurfaceArray. */
QH_EXPORT int32_t kelBspline_segmentDisjointSurface(KelBsplineSurface **partsOut,
                                                    int32_t *countOut,
                                                    const KelBsplineSurface *surface);

/* ---- From design elements ------------------------------------------------------------
 * Coordinates in design units through the top of the current transform
 * (kelCurrTrans_…, numeric.h), like the element extractors. Knots from 0 to
 * 1. Results as above, or -102 for an element that does not convert. */

struct ElementDescr;

/* Curves: lines, line strings and shapes (3, 4, 6) and conics (13) as
 * order-2 curves through their vertices; point strings (22) likewise when
 * flagged continuous; curves (11) as uniform Catmull-Rom cubics through
 * vertices 2 .. n - 1, the first and last vertices setting the end slopes;
 * arcs and ellipses (16, 15) exactly, as rational quadratics of at most a
 * quarter turn a piece; complex chains and shapes (12, 14) as their
 * components joined, raised to the highest order among them, each
 * component taking an equal share of the parameter; B-spline curves (27)
 * as stored. Shapes, ellipses and complex shapes are closed. */
QH_EXPORT int32_t kelBspline_convertToCurve(KelBsplineCurve *out, const struct ElementDescr *element);
/* Surfaces: B-spline surfaces (24) as stored; B-spline curves (27) flagged
 * as regions, as a plane patch bounded by the curve; surfaces and solids
 * (18, 19): the lateral surface, revolved (kind 1) about the axis by the
 * sweep, or projected along the stored vector, from the first boundary
 * element. */
QH_EXPORT int32_t kelBspline_convertToSurface(KelBsplineSurface *out, const struct ElementDescr *element);
/* New B-spline elements from records, symbology, level and class from the
 * template element (may be null): a curve (27) or a surface (24), closed
 * flags kept, rational when the record has weights. -102 when the record
 * does not fit in one element. */
QH_EXPORT int32_t kelBspline_createCurveElement(struct ElementDescr **out, const KelBsplineCurve *curve,
                                                const struct ElementDescr *templ);
QH_EXPORT int32_t kelBspline_createSurfaceElement(struct ElementDescr **out,
                                                  const KelBsplineSurface *surface,
                                                  const struct ElementDescr *templ);
/* A solid's (19) lateral surface, transformed by t when given. */
QH_EXPORT int32_t kelBspline_solidToSurface(KelBsplineSurface *out, const struct ElementDescr *solid,
                                            const Transform *t);

#ifdef __cplusplus
}
#endif

#endif
