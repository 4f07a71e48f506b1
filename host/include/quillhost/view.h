/* Host views that the renderer mirrors its pixels into: the windows of views
 * 0-7 (drawing target 0..7 names the window of that view). The host program
 * and tests open, read and save them with qhView_. */
#ifndef QUILLHOST_VIEW_H
#define QUILLHOST_VIEW_H

#include <stdint.h>

#include "quillhost/host.h"
#include "quillhost/screens.h"

#ifdef __cplusplus
extern "C" {
#endif

/* kelPixel_setByRGB and kelDither_drawClipRowRGB: quillhost/screens.h. */

/* ---- Controls (host program and tests) ---------------------------------- */

#define QH_MAX_VIEWS 8

/* Opens (or re-opens, cleared to black) the window of view 0..7 with a
 * content area of width x height, on screen 0 at (0, 0) unless it was open. */
QH_EXPORT int32_t qhView_create(intptr_t target, int32_t width, int32_t height);
QH_EXPORT void qhView_destroy(intptr_t target);
/* 0x00BBGGRR of a content pixel, or -1 outside it or for a closed view. */
QH_EXPORT int64_t qhView_pixel(intptr_t target, int32_t x, int32_t y);
/* Drawing calls on the view's window since the last create. */
QH_EXPORT int64_t qhView_drawCalls(intptr_t target);
/* Writes the content area as a binary PPM (P6, maxval 255); 0 or -1. */
QH_EXPORT int32_t qhView_savePPM(intptr_t target, const char *path);

#ifdef __cplusplus
}
#endif

#endif
