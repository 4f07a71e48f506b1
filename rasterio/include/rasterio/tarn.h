/* Placement (attachment) of Tarn raster files in design space. */
#ifndef RASTERIO_TARN_H
#define RASTERIO_TARN_H

#include <stdint.h>

#include "rasterio/imagedlm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the origin (3 doubles), extent (2 doubles) and scan-line orientation
 * of a Tarn file; each output may be null. 0, IMGERR_OPEN, or IMGERR_NOTTARN
 * (then *orientation, when given, is turned in place from a corner code to
 * the horizontal code of that corner: 1 -> 5, 2 -> 6, 3 -> 7, else 4). */
QH_EXPORT int32_t imageDLM_extractTarnAttach(double *origin, double *extent, int32_t *orientation,
                                             const char *path);

/* Rewrites the transformation matrix of an existing Tarn file from an
 * origin and extent. 0, IMGERR_OPEN, IMGERR_BADARG (null origin or extent),
 * IMGERR_BADHEADER (not a Tarn header; the file is unchanged), IMGERR_WRITE. */
QH_EXPORT int32_t imageDLM_updateTarnAttach(const double *origin, const double *extent,
                                            const char *path);

#ifdef __cplusplus
}
#endif

#endif
