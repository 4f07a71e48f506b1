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

#ifdef __cplusplus
}
#endif

#endif
