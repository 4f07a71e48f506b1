/* Host views that the renderer mirrors its pixels into: the windows of views
 * 0-7 (drawing target 0..7 names the window of that view). The host program
 * and tests open, read and save them with qhView_. */
#ifndef QUILLHOST_VIEW_H
#define QUILLHOST_VIEW_H

#include <stdint.h>

#include "quillhost/host.h"
#include "quillhost/element.h"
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


/* ---- Views, cameras and lights ---------------------------------------------
 * Views 0-7 are tcbP->views[v] (origin, extent, rotation, level and class
 * masks), tcbP->viewFlags[v] and the camera block tcbP->viewCameras[v]. A
 * camera view (flag KEL_VIEW_CAMERA) keeps f > 0 and its eye at
 * origin + R^T (dx / 2, dy / 2, dz + f). Results: 0, -102 for a view out of
 * 0..7 or a bad argument, 0x8000 for a failure the call names. */

/* Origin, extent (dx, dy, dz) and rotation (design to view) of a view, and
 * its camera (null when not wanted; for a view without a camera: lens 0,
 * focal length 0, eye at origin + R^T (dx / 2, dy / 2, dz)). `reserved` is
 * not written. */
QH_EXPORT int32_t kelView_getParameters(DPoint3d *origin, DPoint3d *extent, RotMatrix *rotation,
                                        CameraInfo *camera, void *reserved, int32_t view);
/* Corners of a window's content area in screen pixels (inclusive): c0 top
 * left, c1 bottom right; `window` is a view's or any other host window
 * (KelWindow *). -102 for a window the host does not know. */
QH_EXPORT int32_t kelView_getContentCorners(KelIPoint *c0, KelIPoint *c1, void *window, int32_t reserved);
/* 1 when the view is open and its window shows, else 0. */
QH_EXPORT int32_t kelView_isVisible(int32_t view);
/* Redraws a view: clears its window to the background and draws every
 * element of every file in use that the view shows (levels, classes) as a
 * wireframe in its colour and weight. Raster headers go to the raster hook
 * when one is set, elements to the view filter when one is set; with an
 * accelerator table installed the update begins and ends through it. 0, or
 * 0x8000 when the view has no open window. */
QH_EXPORT int32_t kelView_updateSingle(int32_t view);
/* Draws an element chain into the windows of the views in viewMask (bit v:
 * view v), without clearing. mode 0 draws, 1 erases (background). */
QH_EXPORT int32_t kelElmdscr_displayInSelectedViews(const ElementDescr *d, int32_t fileNumber, int32_t mode,
                                                    uint32_t viewMask);
/* Hook points of the update (null: none). A raster hook draws a raster
 * header and its components; a view filter returns 0 to draw the element as
 * it now is, 1 to skip it (see kelView_updateSingle). Both are called
 * through dlmSystem_callKelFunction as fn(descr, window, view, file). */
QH_EXPORT void kelView_setRasterHook(KelFunction fn);
QH_EXPORT void kelView_setViewFilter(KelFunction fn);
/* The accelerator's part of an update: fn(window, view, phase), phase 1
 * before drawing (nonzero: the accelerator drew the view, the wireframe is
 * skipped) and 2 after. */
QH_EXPORT void kelView_setAcceleratorHook(KelFunction fn);

/* A saved view element (type 5): origin, extent, rotation, and when it
 * carries them its flags word and camera block (*hasFlags, *hasCamera set
 * to 1; any output may be null). 0 or -102. */
QH_EXPORT int32_t kelView_extractSavedView(DPoint3d *origin, DPoint3d *extent, RotMatrix *rotation,
                                           uint32_t *flags, int32_t *hasFlags, CameraInfo *camera,
                                           int32_t *hasCamera, const ElementDescr *savedView);
/* Makes `view` a camera view looking from eye to target: R from the
 * eye-to-target direction (up = design z, or y when looking along z; `up`
 * may give another), f = front, dz = back - front, the larger of dx, dy =
 * 2 f tan(lens / 2) and the other from aspect = dy / dx, the origin from the
 * eye. cameraOut (may be null) gets the camera block. -102 for lens angles
 * outside (0, pi), front <= 0, back <= front, aspect <= 0 or eye = target. */
QH_EXPORT int32_t kelView_setCameraParameters(const DPoint3d *eye, const DPoint3d *target, const DPoint3d *up,
                                              double lensAngle, double aspect, CameraInfo *cameraOut,
                                              double front, double back, int32_t view);
/* Rotation whose view z axis (row 2) is the unit of `direction` (towards
 * the viewer), x horizontal (perpendicular to design z, or to design y when
 * the direction is vertical). 0 or -102 for a zero direction. */
QH_EXPORT int32_t kelView_computeCameraRotMatrix(RotMatrix *out, const DPoint3d *direction);
/* The host takes up a view record changed in tcbP: its window's design
 * transform is recomputed and the view redrawn. 0, -102 for a bad view or
 * an empty extent. */
QH_EXPORT int32_t kelView_synchWithTCB(int32_t view);

/* A light of the design (pointer at byte 120 on LP64; fixed offsets). */
typedef struct LightSource {
    int32_t reserved0;     /* 0 */
    int32_t type;          /* 4: 1 distant, 2 point, 3 cone */
    int32_t on;            /* 8 */
    int32_t reserved1;     /* 12 */
    double intensity;      /* 16 */
    double colour[3];      /* 24, 32, 40 */
    DPoint3d position;     /* 48 */
    double reserved2;      /* 72 */
    DPoint3d direction;    /* 80 */
    double angle;          /* 104, radians */
    double coneAngle;      /* 112, radians */
    struct LightSource *next; /* 120 */
    int32_t cellTag;       /* 128: association tag of the cell it follows, 0 none */
    int32_t tag;           /* 132: its own tag (a cell carrying it gives its place) */
    char name[32];         /* 136 */
} LightSource;

/* The host's current light list (kelView_readLightSources's chain). */
QH_EXPORT extern LightSource **render_designLightPP;
/* A new chain (host allocator) of the design's lights; null when none. 0 or -116. */
QH_EXPORT int32_t kelView_readLightSources(LightSource **out);
/* Frees a chain and sets *chain to null. */
QH_EXPORT void kelView_freeLightSources(LightSource **chain);

/* Controls: recomputes the design-to-window transform of a view's window
 * from its record, without drawing. */
QH_EXPORT int32_t qhView_synchTransform(int32_t view);
/* Fail kelView_getParameters (nonzero) or not (0). */
QH_EXPORT void qhView_failGetParameters(int32_t fail);
/* Puts a view back to the default: top view of a 1000-unit cube, open,
 * every level and class shown. */
QH_EXPORT void qhView_resetRecord(int32_t view);

#ifdef __cplusplus
}
#endif

#endif
