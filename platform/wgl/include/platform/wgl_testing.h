/* Controls of the window-system stand-in: the host program, tests and
 * benchmarks make, move, stack and hide windows, choose the pixel formats
 * and the version, read the buffers of windows and memory DCs, and make
 * single calls fail. */
#ifndef PLATFORM_WGL_TESTING_H
#define PLATFORM_WGL_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "platform/wgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the EGL display works; otherwise 0 and a reason naming the EGL
 * error in `why` (bytes). Sets LIBGL_ALWAYS_SOFTWARE=1 unless set. */
QHW_EXPORT int32_t qhwgl_available(char *why, size_t bytes);
/* Deletes every window, memory DC and context; default formats, version
 * and no injected failures. */
QHW_EXPORT void qhwgl_reset(void);

/* A window at (left, top) of the screen, or of its parent's client area,
 * with a client area of width x height, visible, style WS_VISIBLE (plus
 * WS_CHILD for a child), on top of its siblings. Null for bad sizes. */
QHW_EXPORT HWND qhwgl_createWindow(HWND parent, int32_t left, int32_t top, int32_t width, int32_t height);
QHW_EXPORT void qhwgl_destroyWindow(HWND window);
/* Moves and resizes; framebuffers follow at the next wglMakeCurrent. */
QHW_EXPORT BOOL qhwgl_moveWindow(HWND window, int32_t left, int32_t top, int32_t width, int32_t height);
QHW_EXPORT BOOL qhwgl_showWindow(HWND window, BOOL visible);
/* Puts a window on top of (top non-zero) or below its siblings. */
QHW_EXPORT BOOL qhwgl_stackWindow(HWND window, BOOL top);

/* Pixel formats: `count` descriptors (0: none at all). */
QHW_EXPORT void qhwgl_setPixelFormats(const PIXELFORMATDESCRIPTOR *formats, int32_t count);
/* The default table: generic single-buffered formats with PFD_SUPPORT_GDI
 * (depth 32, 16), then generic double-buffered ones without it (32, 16),
 * and, when `hardware`, a double-buffered format without
 * PFD_GENERIC_FORMAT (depth 32) last. */
QHW_EXPORT void qhwgl_useDefaultFormats(BOOL hardware);
QHW_EXPORT void qhwgl_setVersion(DWORD version);

/* Memory DCs: width x height RGBA pixels, top row first, all zero. */
QHW_EXPORT HDC qhwgl_createMemoryDC(int32_t width, int32_t height);
QHW_EXPORT void qhwgl_deleteMemoryDC(HDC dc);
/* The pixels of a memory DC (null for another DC); *width, *height may be null. */
QHW_EXPORT uint8_t *qhwgl_memoryPixels(HDC dc, int32_t *width, int32_t *height);

/* Buffers of a window's framebuffer in the context last made current on it,
 * top row first: colour as RGBA (buffer 0 front, 1 back), depth as floats
 * 0..1. `bytes` must cover width x height of the client area. 0, or -1 (no
 * framebuffer, single-buffered window for the back, short buffer). */
enum { QHWGL_FRONT = 0, QHWGL_BACK = 1 };
QHW_EXPORT int32_t qhwgl_readColor(HWND window, int32_t buffer, uint8_t *rgba, size_t bytes);
QHW_EXPORT int32_t qhwgl_readDepth(HWND window, float *depth, size_t bytes);
/* Non-zero while a clip region is selected into the DC. */
QHW_EXPORT int32_t qhwgl_hasClipRegion(HDC dc);
/* Swaps done on a window since it was made. */
QHW_EXPORT int32_t qhwgl_swapCount(HWND window);

/* Failures: the next `count` calls of the kind fail (0 clears). */
enum {
    QHWGL_FAIL_STYLE_ZERO = 0,    /* GetWindowLongA(GWL_STYLE) reads 0 */
    QHWGL_FAIL_SET_STYLE,         /* SetWindowLongA fails */
    QHWGL_FAIL_CREATE_CONTEXT,    /* wglCreateContext returns null */
    QHWGL_FAIL_MAKE_CURRENT_CLIP, /* wglMakeCurrent fails with 2005 while a clip region is selected */
    QHWGL_FAIL_MAKE_CURRENT,      /* wglMakeCurrent fails with ERROR_INVALID_HANDLE */
    QHWGL_FAIL_KINDS
};
QHW_EXPORT void qhwgl_failNext(int32_t kind, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
