/* Rasters on the host's screens and in its design: showing image files,
 * drawing raster buffers (scaled, clipped, with a transparent colour),
 * capturing screen areas, and raster elements (decoding, cached drawing,
 * creation from RGB).
 *
 * Window rectangles are KelRect in window-local pixels, corners included;
 * capture rectangles are in screen pixels. Everything that touches a window
 * goes through the host's window services (quillhost/screens.h). */
#ifndef RASTERIO_DISPLAY_H
#define RASTERIO_DISPLAY_H

#include <stdint.h>

#include "quillhost/element.h"
#include "quillhost/screens.h"
#include "rasterio/imagedlm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host resource messages used here, of message list IMAGE_MSG_LIST. */
#define IMAGE_MSG_LIST (-7501)
#define IMAGE_MSG_NOTFOUND 2121   /* its first "%s" is the searched name */
#define IMAGE_MSG_NOTIMPORT 2405
/* Host dialogs. */
#define IMAGE_DIALOG_MESSAGE (-97)
#define IMAGE_DIALOG_DISPLAY (-80)

/* ---- Showing files ---------------------------------------------------------- */

/* Finds `name` on QL_IMAGEOUT (default extension ".jpg") and shows it in the
 * image display dialog with `type` (negative: from the extension) and
 * `value`. 0, or IMGERR_FAILED (not found: message 2121; not importable:
 * message 2405; the dialog cannot be opened). */
QH_EXPORT int32_t imageDLM_display(const char *name, int32_t type, intptr_t value);
/* Reads `path` as RGB at the size of the window's content area and draws it
 * there, top row first. The read status, IMGERR_FAILED for an empty content
 * area, or 0. */
QH_EXPORT int32_t imageDLM_draw(void *window, const char *path);
/* Reads `path` without conversion at the size of rect (null: the content
 * area) and draws it with imageDLM_displayRasterBuffer. */
QH_EXPORT int32_t imageDLM_previewRaster(void *window, const KelRect *rect, const char *path,
                                         int32_t type, ImageStopFunc stopFunc);

/* ---- Drawing raster buffers -------------------------------------------------- */

/* Draws a raster scaled (nearest sample) into rect (null: the content area).
 * mode 1: formats 5, 6, 7 as colour; 5 (mono): formats 3, 4 remapped to the
 * screen palette (in a copy) and drawn as raster data; 2-4: formats 3, 4, 8
 * expanded through the palette (count entries) and drawn as colour; modes 0,
 * 6 and others draw nothing and return 0. A format the mode does not take:
 * IMGERR_BADARG. 0, IMGERR_NOMEMORY or the expansion's status. */
QH_EXPORT int32_t imageDLM_displayRasterBuffer(void *window, const KelRect *rect, void *image,
                                               const ImageSize *size, int32_t format, int32_t mode,
                                               const uint8_t *red, const uint8_t *green,
                                               const uint8_t *blue, int32_t count,
                                               ImageStopFunc stopFunc);
/* Draws a raster scaled into rect, inside (inside != 0) or outside the
 * polygon (count points in raster pixels). Formats 1, 2 (set pixels
 * setValue, clear ones *clearValuePtr, or undrawn when it is null), 3, 4, 8
 * (byte values), 5 (colour). 0, IMGERR_BADARG, IMGERR_NOMEMORY,
 * IMGERR_STOPPED. */
QH_EXPORT int32_t imageDLM_drawClippedRaster(void *window, const KelRect *rect, const void *data,
                                             const ImageSize *size, int32_t format,
                                             const DPoint2d *polygon, int32_t count, int32_t inside,
                                             int32_t setValue, const int32_t *clearValuePtr,
                                             intptr_t reserved, intptr_t drawFlags,
                                             ImageStopFunc stopFunc);
/* Draws a byte map (row stride in bytes, 0: the rect width) leaving pixels
 * equal to `transparent` untouched. Returns 0. */
QH_EXPORT int32_t imageDLM_transparentRasterDataDraw(void *window, const KelRect *rect,
                                                     const uint8_t *map, int32_t stride, intptr_t a,
                                                     intptr_t b, intptr_t c, intptr_t extra,
                                                     int32_t transparent);
/* Draws colour data leaving pixels of colour transparent[0..2] untouched.
 * layout 0/5 row-planar, 1/6 R, G, B triplets, 2/7 four bytes per pixel;
 * stride in pixels (0: the rect width). clipRect (may be null) is set as the
 * clip override for the call. 0, IMGERR_BADARG, IMGERR_TYPENOTFOUND. */
QH_EXPORT int32_t imageDLM_transparentRgbDataDraw(void *window, const KelRect *rect, int32_t stride,
                                                  const uint8_t *rgb, int32_t layout,
                                                  const KelRect *clipRect,
                                                  const uint8_t *transparent);

/* ---- Capture ---------------------------------------------------------------------- */

/* A new raster (host allocator) of screen rectangle rect: format 3 (screen
 * palette indices) or 6 (R, G, B). IMGERR_BADARG for other formats, a bad
 * screen or an empty rect; IMGERR_CAPTURE when the host captures nothing. */
QH_EXPORT int32_t imageDLM_captureScreen(void **imageOut, const KelRect *rect, int32_t screen,
                                         int32_t format);
QH_EXPORT int32_t imageDLM_captureScreenMap(void **imageOut, const KelRect *rect, int32_t screen);
/* The host's description of a screen's display, or null. */
QH_EXPORT const KelDisplayDescr *imageDLM_displayDescrGet(int32_t screen);
/* View backgrounds are not drawn here: always IMGERR_FAILED. */
QH_EXPORT int32_t imageDLM_displayViewBackground(void);

/* ---- Raster elements ---------------------------------------------------------------
 * A header (type 87) and its components (type 88). The decoded raster is
 * upright, header width x height for orientations 4-7 and height x width for
 * the vertical ones 0-3 (whose scan lines are columns). Outputs are new
 * host blocks, freed with imageDLM_freeImage. Colour outputs are 0-based
 * indices (colour byte - 1, byte 0 meaning 255). */

/* Formats 1 and 9 into an IMAGEFMT_BITMAP (set bits as stored). */
QH_EXPORT int32_t imageDLM_rasterElementToBitMap(uint8_t **bitsOut, int32_t *secondColourOut,
                                                 int32_t *firstColourOut, const ElementDescr *header,
                                                 ImageStopFunc stopCheck);
/* Formats 1, 9, 2, 24 into a byte map of draw values from colourValues (256
 * entries; null: the colour indices themselves). */
QH_EXPORT int32_t imageDLM_rasterElementToByteMap(uint8_t **mapOut, int32_t *secondColourOut,
                                                  int32_t *firstColourOut, const ElementDescr *header,
                                                  const int32_t *colourValues,
                                                  ImageStopFunc stopCheck);
/* window null: frees the element raster cache. Request kind 0 draws (cached
 * under the request's keys), 1 and 2 fill the outline, 3 to 5 clip to it.
 * 0, IMGERR_FAILED (nothing visible), IMGERR_BADHEADER, IMGERR_NOMEMORY,
 * IMGERR_STOPPED. */
QH_EXPORT int32_t imageDLM_rasterElementDraw(const ElementDescr *header, void *window,
                                             const KelDrawRequest *request);
/* A new raster element of an IMAGEFMT_RGBROWS image: top left at origin,
 * square pixels of pixelSize design units, on level. With useDesignColours
 * the design colour table is used as it is; otherwise a palette of at most
 * 240 colours (n) goes into entries 255 - n .. 254 of the table, attached as "Image
 * Palette" once the element is complete. 0, IMGERR_BADARG, IMGERR_NOMEMORY,
 * IMGERR_BADHEADER, or a stop's nonzero value (*descrOut null, table
 * unchanged). */
QH_EXPORT int32_t imageDLM_createRasterFromRGB(ElementDescr **descrOut, const uint8_t *rgb,
                                               const ImageSize *size, const DPoint3d *origin,
                                               double pixelSize, int32_t level,
                                               int32_t useDesignColours, int32_t transparent,
                                               ImageStopFunc stopFunc);

/* Bytes of element rasters the cache keeps before it drops the least
 * recently drawn (default 256 MiB); for tests and the host's settings. */
QH_EXPORT void imageDLM_setRasterCacheBudget(int64_t bytes);
/* Decodes done by the cache since it was last freed. */
QH_EXPORT int64_t imageDLM_rasterCacheDecodes(void);

#ifdef __cplusplus
}
#endif

#endif
