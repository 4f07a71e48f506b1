/* The OpenGL view accelerator: exports, data items and options. */
#ifndef GLACCEL_GLACCEL_H
#define GLACCEL_GLACCEL_H

#include <stddef.h>
#include <stdint.h>

#include "quillhost/accel.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Options of one view (40 bytes), edited by the host's settings dialog. */
typedef struct GlViewOptions {
    int32_t enabled;        /* the view may be drawn through OpenGL */
    int32_t spare;
    int32_t batchTriangles; /* short strips go into one batch of triangles */
    int32_t doubleBuffer;   /* with inViewMask: a double-buffered format */
    int32_t floatVertices;  /* coordinates in single precision */
    int32_t inViewMask;     /* reported in the view mask */
    int32_t cacheEnabled;   /* a whole update may be recorded and replayed */
    int32_t cacheReset;     /* forces the recording to be discarded */
    double cacheDetail;     /* factor on the detail values while recording */
} GlViewOptions;

typedef struct GlOpenGLOptions {
    uint8_t reserved[8];
    GlViewOptions views[8];
} GlOpenGLOptions;

QH_EXPORT extern GlOpenGLOptions qlOpenGLOptions;
QH_EXPORT extern int32_t appRscFileHandle;

QH_EXPORT int32_t initialize(void);
QH_EXPORT int32_t installAcceleratorFuncs(void);
QH_EXPORT int32_t removeAcceleratorFuncs(void);
QH_EXPORT void setview_setAccelerationStatus(int32_t view, int32_t on);
QH_EXPORT int32_t nativeUpdateHook(int32_t before, intptr_t a, intptr_t b, int32_t count, const UpdateRect *records,
                                   intptr_t c, intptr_t d, intptr_t e);
QH_EXPORT int32_t nativeWindowModifyHook(void *window, int32_t kind);
QH_EXPORT int32_t nativeWindowScrollHook(void *window, int32_t kind);

#ifdef __cplusplus
}
#endif

#endif
