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
