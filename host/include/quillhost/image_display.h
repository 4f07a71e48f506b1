/* Raster display services: the host's forwarders of rasterio's display
 * exports (same arguments, rasterio/display.h), the image display dialog and
 * the raster hook of view updates. */
#ifndef QUILLHOST_IMAGE_DISPLAY_H
#define QUILLHOST_IMAGE_DISPLAY_H

#include <stdint.h>

#include "quillhost/element.h"
#include "quillhost/host.h"
#include "quillhost/screens.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ImageSize ImageSize;

QH_EXPORT int32_t kelImage_display(const char *name, int32_t type, intptr_t value);
QH_EXPORT int32_t kelImage_draw(void *window, const char *path);
QH_EXPORT int32_t kelImage_previewRaster(void *window, const KelRect *rect, const char *path,
                                         int32_t type, KelFunction stopFunc);
QH_EXPORT int32_t kelImage_displayRasterBuffer(void *window, const KelRect *rect, void *image,
                                               const ImageSize *size, int32_t format, int32_t mode,
                                               const uint8_t *red, const uint8_t *green,
                                               const uint8_t *blue, int32_t count,
                                               KelFunction stopFunc);
QH_EXPORT int32_t kelImage_drawClippedRaster(void *window, const KelRect *rect, const void *data,
                                             const ImageSize *size, int32_t format,
                                             const DPoint2d *polygon, int32_t count, int32_t inside,
                                             int32_t setValue, const int32_t *clearValuePtr,
                                             intptr_t reserved, intptr_t drawFlags,
                                             KelFunction stopFunc);
QH_EXPORT int32_t kelImage_transparentRasterDataDraw(void *window, const KelRect *rect,
                                                     const uint8_t *map, int32_t stride, intptr_t a,
                                                     intptr_t b, intptr_t c, intptr_t extra,
                                                     int32_t transparent);
QH_EXPORT int32_t kelImage_transparentRgbDataDraw(void *window, const KelRect *rect, int32_t stride,
                                                  const uint8_t *rgb, int32_t layout,
                                                  const KelRect *clipRect, const uint8_t *transparent);
QH_EXPORT int32_t kelImage_captureScreen(void **imageOut, const KelRect *rect, int32_t screen,
                                         int32_t format);
QH_EXPORT int32_t kelImage_captureScreenMap(void **imageOut, const KelRect *rect, int32_t screen);
/* Null when rasterio cannot be reached. */
QH_EXPORT const KelDisplayDescr *kelImage_displayDescrGet(int32_t screen);
QH_EXPORT int32_t kelImage_displayViewBackground(void);
QH_EXPORT int32_t kelImage_rasterElementToBitMap(uint8_t **bitsOut, int32_t *secondColourOut,
                                                 int32_t *firstColourOut, const ElementDescr *header,
                                                 KelFunction stopCheck);
QH_EXPORT int32_t kelImage_rasterElementToByteMap(uint8_t **mapOut, int32_t *secondColourOut,
                                                  int32_t *firstColourOut, const ElementDescr *header,
                                                  const int32_t *colourValues, KelFunction stopCheck);
QH_EXPORT int32_t kelImage_rasterElementDraw(const ElementDescr *header, void *window,
                                             const KelDrawRequest *request);
QH_EXPORT int32_t kelImage_createRasterFromRGB(ElementDescr **descrOut, const uint8_t *rgb,
                                               const ImageSize *size, const DPoint3d *origin,
                                               double pixelSize, int32_t level,
                                               int32_t useDesignColours, int32_t transparent,
                                               KelFunction stopFunc);

/* ---- The image display dialog (id -80) ----------------------------------------
 * A modeless dialog that shows one image file at a time. Every call is
 * logged (QH_MSG_DIALOG, "dialog ..."). */

/* The open dialog of `id`, or null. */
QH_EXPORT void *kelDialog_find(int32_t id);
/* Shows `path` in an open dialog. 0, or -1 for a null dialog or path. */
QH_EXPORT int32_t kelDialog_sendFileName(void *dialog, const char *path);
/* Opens dialog `id` (showing the file of qhDialog_setPending / the last
 * name sent). 0, or -1 when the host cannot open it (see the knob). */
QH_EXPORT int32_t kelDialog_open(int32_t id, const char *path);
/* Knob: opening dialogs fails (nonzero) or works (0, default). */
QH_EXPORT void qhDialog_setCannotOpen(int32_t on);
/* Closes every dialog and forgets the file shown. */
QH_EXPORT void qhDialog_reset(void);
/* The file the image display dialog shows ("" when closed). */
QH_EXPORT const char *qhDialog_shownFile(void);

/* ---- Raster elements in view updates -------------------------------------------- */

/* Draws a raster element into a view window through kelImage_rasterElementDraw
 * (request kind 0, keys file number and file position). 0, or rasterio's
 * status; -119 when rasterio cannot be reached. */
QH_EXPORT int32_t qhView_drawRasterElement(const ElementDescr *header, void *window, int32_t file);

#ifdef __cplusplus
}
#endif

#endif
