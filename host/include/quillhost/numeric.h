/* Numeric services of the host: point transforms, rounding and sorting. */
#ifndef QUILLHOST_NUMERIC_H
#define QUILLHOST_NUMERIC_H

#include <stdint.h>

#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* out = t x in (in and out may be the same record). */
QH_EXPORT void kelTMatrix_transformPoint(DPoint3d *out, const Transform *t, const DPoint3d *in);
/* Matrices act on column vectors: p' = M p (form3d[row][column]); a
 * Transform maps p to R p + t with t in column 3. */

/* The identity transform. */
QH_EXPORT void kelTMatrix_getIdentity(Transform *out);
/* out = a x b: b applied first (out may be a or b). */
QH_EXPORT void kelTMatrix_multiply(Transform *out, const Transform *a, const Transform *b);
/* out = in^-1 (out may be in). 0, or -1 when in is singular (|det| of the
 * 3 x 3 block below 1e-300 or not finite; out is then the identity). */
QH_EXPORT int32_t kelTMatrix_getInverse(Transform *out, const Transform *in);
/* out = R^T in: a point of the rotated frame back in the unrotated one
 * (out may be in). */
QH_EXPORT void kelRMatrix_unrotatePoint(DPoint3d *out, const RotMatrix *r, const DPoint3d *in);
/* out = Rz(z) Ry(y) Rx(x) in, angles in radians, counter-clockwise about
 * each axis (in null: the identity; out may be in). */
QH_EXPORT void kelRMatrix_rotate(RotMatrix *out, const RotMatrix *in, double xAngle, double yAngle,
                                 double zAngle);
/* 1 when the points are equal component by component, else 0. */
QH_EXPORT int32_t kelVec_pointEqual(const DPoint3d *a, const DPoint3d *b);
/* out = the unit vector from `from` towards `to`; returns the distance.
 * Equal points give (0, 0, 0) and 0. */
QH_EXPORT double kelVec_computeNormal(DPoint3d *out, const DPoint3d *to, const DPoint3d *from);
/* Nearest integer, halves away from zero; values beyond the int32_t range
 * saturate and NaN gives 0. */
QH_EXPORT int32_t kelCnv_roundDoubleToLong(double value);
/* Sorts count doubles ascending in place (NaNs last). */
QH_EXPORT void kelUtil_sortDoubles(double *values, int32_t count);

/* ---- Current transform --------------------------------------------------
 * A stack of contexts. begin pushes identity, clear resets the top to
 * identity, masterUnitsIdentity(0) makes the top scale master units to design
 * units (tcbP->uorPerMaster), end pops: 0, or 0x8000 for an end without a
 * begin. Element extraction, shared-cell reads and transformPointArray apply
 * the top (identity when the stack is empty). */
QH_EXPORT int32_t kelCurrTrans_begin(void);
QH_EXPORT int32_t kelCurrTrans_clear(void);
QH_EXPORT int32_t kelCurrTrans_end(void);
QH_EXPORT int32_t kelCurrTrans_masterUnitsIdentity(int32_t reserved);
/* out[i] = top x in[i]; out may equal in. */
QH_EXPORT int32_t kelCurrTrans_transformPointArray(DPoint3d *out, const DPoint3d *in, int32_t count);
/* The top as a Transform (identity when empty); depth of the stack. */
QH_EXPORT int32_t kelCurrTrans_get(Transform *out);
QH_EXPORT int32_t kelCurrTrans_depth(void);

#ifdef __cplusplus
}
#endif

#endif
