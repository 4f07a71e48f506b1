/* Video accelerators: a module hands the host a table of drawing functions
 * (VideoAcceleratorFuncs) and the host routes the updates of accelerated
 * views through it.
 *
 * An accelerated update of view v (kelView_updateSingle, flag bit 22 of
 * tcbP->viewFlags[v] set and a table installed):
 *   beginViewDraw(window, 1, render mode, base, 0, camera or null, lights, 1)
 *   drawBackground(window, 0, ...): the background image cached (or none)
 *   nativeUpdateHook(1, 0, 0, count, UpdateRect records, 0, 0, 0)
 *   unless the hook returned 1 (it replayed a recording): the elements
 *   beginViewDraw(..., 2)
 *   nativeUpdateHook(0, ...)
 * The hooks are the exports of that name of the loaded modules.
 *
 * The base transform maps design coordinates to window-local pixels (the
 * window's designToLocal): x to the right, y downwards, z towards the eye:
 *   local = diag(s, -s, 1) R (p - origin) + (x0, y1, 0)
 * with R the view rotation, s the window's pixels per design unit, x0 the
 * content's left and y1 its bottom edge; z is the view's z in design units,
 * 0 at the back of the view box. The accelerator scales z by s (the ratio
 * of the rows' lengths), so that glOrtho(c0.x, c1.x, c1.y, c0.y, -65535, 0)
 * over the content corners shows the view box (s dz up to 65535).
 * Elements go to the table as: linear elements (lines, line strings,
 * shapes, curves, arcs and ellipses as their strokes) drawLineString with
 * coordinate size 4 (three int32 design coordinates a point); points
 * (zero-length lines) drawPoint; mesh faces drawTriangleStrip; B-spline
 * surfaces drawQuadMesh of their evaluated grid; cells between
 * pushTransform and popTransform of their placement; one setMaterial per
 * element (its material, else its colour as base colour); the background
 * image through drawBackground with its raster of the rectangle's size. */
#ifndef QUILLHOST_ACCEL_H
#define QUILLHOST_ACCEL_H

#include <stddef.h>
#include <stdint.h>

#include "quillhost/host.h"
#include "quillhost/design.h"
#include "quillhost/geometry.h"
#include "quillhost/view.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a table reports about the views it takes (queryViews). */
typedef struct AcceleratorInfo {
    int32_t reserved;  /* left alone */
    int32_t version;   /* 0x05000400 */
    uint32_t viewMask; /* bit v: view v is accelerated */
    int32_t pad;
    KelDesc *desc;     /* the accelerator's application */
} AcceleratorInfo;

/* An update rectangle of a view (192 bytes; inclusive, window-local, y down). */
typedef struct UpdateRect {
    int32_t reserved0;
    int32_t view;          /* 4 */
    int32_t reserved1[8];
    int32_t x0, y0;        /* 40, 44 */
    int32_t reserved2;
    int32_t x1, y1;        /* 52, 56 */
    int32_t reserved3[33];
} UpdateRect;

typedef int32_t (*VaQueryViews)(AcceleratorInfo *info);
typedef int32_t (*VaBeginViewDraw)(void *window, int32_t accept, int32_t renderMode, const Transform *base,
                                   intptr_t unused, const CameraInfo *camera, const LightSource *lights,
                                   int32_t phase);
typedef int32_t (*VaSetSymbology)(void *window, int32_t styleValue, int32_t colour, int32_t style,
                                  int32_t weight);
typedef int32_t (*VaPushTransform)(void *window, intptr_t unused, const Transform *top);
typedef int32_t (*VaPopTransform)(void *window);
typedef int32_t (*VaReserved)(void);
/* points: count points of three int16 (size 2), int32 (4) or doubles (8). */
typedef int32_t (*VaDrawLineString)(void *window, const void *points, int32_t count, int32_t coordSize);
typedef int32_t (*VaDrawPoint)(void *window, const void *point, int32_t coordSize);
typedef int32_t (*VaSetMaterial)(void *window, const MaterialInfo *material);
/* uv: two doubles a vertex (may be null without an active pattern). */
typedef int32_t (*VaDrawTriangleStrip)(void *window, const DPoint3d *points, const DPoint3d *normals,
                                       const double *uv, int32_t count);
typedef int32_t (*VaDrawQuadMesh)(void *window, const DPoint3d *points, const DPoint3d *normals,
                                  const double *uv, int32_t rows, int32_t columns);
typedef int32_t (*VaSetBackfaceCulling)(void *window, int32_t cull, int32_t keepBatch);
/* rgb: IMAGEFMT_RGBROWS of the rectangle's size (size[0] x size[1], or the
 * viewport's when size is null); origin and size: two int32 each. */
typedef int32_t (*VaDrawBackground)(void *window, int32_t drawNow, intptr_t unused, const uint8_t *rgb,
                                    const int32_t *origin, const int32_t *size);
typedef void *(*VaGetViewContext)(void *window);
typedef int32_t (*VaFlushView)(void *window);

typedef struct VideoAcceleratorFuncs {
    VaQueryViews queryViews;                 /* 0 */
    VaBeginViewDraw beginViewDraw;           /* 1 */
    VaSetSymbology setSymbology;             /* 2 */
    VaPushTransform pushTransform;           /* 3 */
    VaPopTransform popTransform;             /* 4 */
    VaReserved reserved5;                    /* 5 */
    VaDrawLineString drawLineString;         /* 6 */
    VaDrawPoint drawPoint;                   /* 7 */
    VaReserved reserved8;                    /* 8 */
    VaReserved reserved9;                    /* 9 */
    VaSetMaterial setMaterial;               /* 10 */
    VaDrawTriangleStrip drawTriangleStrip;   /* 11 */
    VaDrawQuadMesh drawQuadMesh;             /* 12 */
    VaSetBackfaceCulling setBackfaceCulling; /* 13 */
    VaDrawBackground drawBackground;         /* 14 */
    VaGetViewContext getViewContext;         /* 15 */
    VaGetViewContext getViewContext2;        /* 16 */
    VaFlushView flushView;                   /* 17 */
    VaReserved unsupported;                  /* 18 */
} VideoAcceleratorFuncs;

/* The hooks a module exports by these names. */
typedef int32_t (*KelNativeUpdateHook)(int32_t before, intptr_t a, intptr_t b, int32_t count,
                                       const UpdateRect *records, intptr_t c, intptr_t d, intptr_t e);
typedef int32_t (*KelNativeWindowHook)(void *window, int32_t kind);

/* Installs a table (null removes it); returns the previous one. */
QH_EXPORT const VideoAcceleratorFuncs *dlmSystem_setVideoAcceleratorFuncs(const VideoAcceleratorFuncs *table);
/* The installed table, or null. */
QH_EXPORT const VideoAcceleratorFuncs *kelAccel_table(void);
/* The sun direction of tcbP (kept as set: this host has no solar time). */
QH_EXPORT void kelVec_updateSunDirection(intptr_t a, intptr_t b);

/* ---- Controls (host program and tests) ---------------------------------- */

/* The update rectangles that the next accelerated update of a view hands
 * the hook (count 0: none). */
QH_EXPORT void qhAccel_setUpdateRects(const UpdateRect *rects, int32_t count);
/* The render mode (0..7) that accelerated updates pass (default 6). */
QH_EXPORT void qhAccel_setRenderMode(int32_t mode);
/* Table calls of the last accelerated update (beginViewDraw excluded) and
 * whether its hook replayed a recording. */
QH_EXPORT int64_t qhAccel_lastPrimitives(void);
QH_EXPORT int32_t qhAccel_lastReplayed(void);
/* What beginViewDraw answered at the start of the last accelerated update
 * (0 when it ran; 0x8000 when the set-up failed and the host drew instead). */
QH_EXPORT int32_t qhAccel_lastStatus(void);
/* Runs the accelerated update of a view when a table is installed and the
 * view is accelerated (flag bit 22): 0; otherwise 1 (the host draws). */
QH_EXPORT int32_t qhAccel_update(int32_t view);
/* Attaches a native handle of `kind` (0 window, 1 device context, 2
 * off-screen image) to a host window; 0 or -1. */
QH_EXPORT int32_t qhWindow_setNativeHandle(KelWindow *window, int32_t kind, intptr_t handle);
/* The base transform an accelerated update of the view passes. 0 or -1. */
QH_EXPORT int32_t qhAccel_baseTransform(Transform *out, int32_t view);

#ifdef __cplusplus
}
#endif

#endif
