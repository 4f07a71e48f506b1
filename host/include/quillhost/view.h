/* Host views that the renderer mirrors its pixels into. A view is an RGB
 * canvas selected by the drawing target; modules draw with the two kel calls,
 * the host program and tests create, read and save canvases with qhView_. */
#ifndef QUILLHOST_VIEW_H
#define QUILLHOST_VIEW_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Draws one pixel: red, green and blue are bytes 0, 1 and 2 of *pixel.
 * Pixels outside the canvas, and targets without one, are ignored. */
QH_EXPORT void kelPixel_setByRGB(intptr_t target, int32_t x, int32_t y, const uint32_t *pixel);
/* Draws pixels xFirst..xLast (inclusive) of row y from row[0..], clipped to
 * the canvas. A run with xLast < xFirst draws nothing. */
QH_EXPORT void kelDither_drawClipRowRGB(intptr_t target, int32_t xFirst, int32_t xLast, int32_t y,
                                        const uint32_t *row);

/* ---- Controls (host program and tests) ---------------------------------- */

#define QH_MAX_VIEWS 8

/* Creates (or re-creates, cleared to black) the canvas of target 0..7. */
QH_EXPORT int32_t qhView_create(intptr_t target, int32_t width, int32_t height);
QH_EXPORT void qhView_destroy(intptr_t target);
/* 0x00BBGGRR of a canvas pixel, or -1 outside the canvas or without one. */
QH_EXPORT int64_t qhView_pixel(intptr_t target, int32_t x, int32_t y);
/* Calls that reached a canvas (pixels plus runs), since the last create. */
QH_EXPORT int64_t qhView_drawCalls(intptr_t target);
/* Writes the canvas as a binary PPM (P6, maxval 255); 0 or -1. */
QH_EXPORT int32_t qhView_savePPM(intptr_t target, const char *path);

#ifdef __cplusplus
}
#endif

#endif
