/* The window-system and GL-context services the view accelerator calls,
 * under their usual names and values, served on Linux by one EGL display on
 * Mesa's surfaceless platform (libqhwgl.so).
 *
 * Windows are framebuffer objects made per (context, window) when a context
 * is made current on a window's device context: the front buffer is colour
 * attachment 0, the back buffer attachment 1, with a depth buffer of the
 * pixel format's bits. The module keeps plain glDrawBuffer / glReadBuffer
 * calls; it links with --wrap for both, and the wrappers here map GL_FRONT
 * and GL_BACK onto the attachments of the current window.
 *
 * Device contexts are of three kinds: a window's own (one per window), the
 * screen's (GetDC(NULL)) and memory DCs (RGBA images, top row first, made by
 * the controls of platform/wgl_testing.h). */
#ifndef PLATFORM_WGL_H
#define PLATFORM_WGL_H

#include <stdint.h>

#define QHW_EXPORT __attribute__((visibility("default")))
#ifndef APIENTRY
#define APIENTRY
#endif
#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BOOL;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef intptr_t LPARAM;
typedef intptr_t LONG_PTR;

typedef struct QhwWindow *HWND;
typedef struct QhwDc *HDC;
typedef struct QhwContext *HGLRC;
typedef struct QhwRegion *HRGN;
typedef struct QhwBrush *HBRUSH;
typedef void *HGDIOBJ;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef struct RECT {
    LONG left, top, right, bottom;
} RECT;

typedef struct POINT {
    LONG x, y;
} POINT;

/* A pixel format (40 bytes, field by field as the services define it). */
typedef struct PIXELFORMATDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift;
    BYTE cAlphaBits, cAlphaShift;
    BYTE cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
} PIXELFORMATDESCRIPTOR;

#define PFD_DOUBLEBUFFER 0x00000001u
#define PFD_STEREO 0x00000002u
#define PFD_DRAW_TO_WINDOW 0x00000004u
#define PFD_DRAW_TO_BITMAP 0x00000008u
#define PFD_SUPPORT_GDI 0x00000010u
#define PFD_SUPPORT_OPENGL 0x00000020u
#define PFD_GENERIC_FORMAT 0x00000040u
#define PFD_TYPE_RGBA 0
#define PFD_MAIN_PLANE 0

#define WS_CLIPSIBLINGS 0x04000000
#define WS_CLIPCHILDREN 0x02000000
#define WS_VISIBLE 0x10000000
#define WS_CHILD 0x40000000
#define GWL_STYLE (-16)

#define SRCCOPY 0x00CC0020u
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4

#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_INVALID_HANDLE 6
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INVALID_PIXEL_FORMAT 2000
#define ERROR_CLIPPING_NOT_SUPPORTED 2005

typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

/* ---- Errors, version ---------------------------------------------------- */

/* Per-thread error word, provided by the kernel stand-in (libqhwin32.so). */
QHW_EXPORT DWORD GetLastError(void);
QHW_EXPORT void SetLastError(DWORD error);
/* Low byte major, next byte minor, bit 31 clear for the NT family
 * (qhwgl_setVersion). */
QHW_EXPORT DWORD GetVersion(void);

/* ---- Device contexts ----------------------------------------------------- */

/* The window's device context (one per window), or the screen's for null. */
QHW_EXPORT HDC GetDC(HWND window);
QHW_EXPORT int32_t ReleaseDC(HWND window, HDC dc);
/* Copies w x h pixels at (sx, sy) of a window DC's front buffer to (x, y) of
 * a memory DC; only SRCCOPY. Pixels outside either side are left alone. */
QHW_EXPORT BOOL BitBlt(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, int32_t sx, int32_t sy,
                       DWORD rop);
/* Fills a rectangle of a memory DC with a stock brush. Non-zero on success. */
QHW_EXPORT int32_t FillRect(HDC dc, const RECT *rect, HBRUSH brush);
QHW_EXPORT HGDIOBJ GetStockObject(int32_t which);
/* Selects (non-null) or removes (null) a clip region: 1 simple, 0 error. */
QHW_EXPORT int32_t SelectClipRgn(HDC dc, HRGN region);
QHW_EXPORT BOOL GdiFlush(void);

/* ---- Pixel formats --------------------------------------------------------- */

/* The number of formats; fills *out (`bytes` of it) for format 1..count. */
QHW_EXPORT int32_t DescribePixelFormat(HDC dc, int32_t format, UINT bytes, PIXELFORMATDESCRIPTOR *out);
/* The format that matches `want` best (1-based), 0 when none: formats must
 * have every one of PFD_DRAW_TO_WINDOW and PFD_SUPPORT_OPENGL that `want`
 * asks; among those, one whose PFD_SUPPORT_GDI equals the request is
 * preferred, then one whose PFD_DOUBLEBUFFER equals it, then the smallest
 * depth at least the request (else the largest below it), then a format
 * without PFD_GENERIC_FORMAT, then the lower number. */
QHW_EXPORT int32_t ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR *want);
/* Once per window: setting another format fails with 2000. */
QHW_EXPORT BOOL SetPixelFormat(HDC dc, int32_t format, const PIXELFORMATDESCRIPTOR *descr);
QHW_EXPORT int32_t GetPixelFormat(HDC dc);
QHW_EXPORT BOOL SwapBuffers(HDC dc);

/* ---- GL contexts --------------------------------------------------------------- */

QHW_EXPORT HGLRC wglCreateContext(HDC dc);
QHW_EXPORT BOOL wglDeleteContext(HGLRC context);
/* Binds the context and the window's framebuffer (made or resized here);
 * (null, null) releases the current context. */
QHW_EXPORT BOOL wglMakeCurrent(HDC dc, HGLRC context);
QHW_EXPORT HGLRC wglGetCurrentContext(void);
QHW_EXPORT HDC wglGetCurrentDC(void);

/* ---- Windows ------------------------------------------------------------------- */

QHW_EXPORT LONG GetWindowLongA(HWND window, int32_t index);
/* The previous value, or 0 with the last error set on failure. */
QHW_EXPORT LONG SetWindowLongA(HWND window, int32_t index, LONG value);
/* (0, 0, client width, client height). */
QHW_EXPORT BOOL GetClientRect(HWND window, RECT *out);
/* The window's rectangle in screen pixels. */
QHW_EXPORT BOOL GetWindowRect(HWND window, RECT *out);
QHW_EXPORT HWND GetParent(HWND window);
QHW_EXPORT BOOL IsWindowVisible(HWND window);
/* Top-level windows, top of the Z order first, until `proc` returns FALSE. */
QHW_EXPORT BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
/* Descendants of `parent`, depth first, each level top of the Z order first. */
QHW_EXPORT BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param);
/* Points from the client coordinates of `from` to those of `to` (null: the
 * screen). Returns the offset's x in the low and y in the high 16 bits. */
QHW_EXPORT int32_t MapWindowPoints(HWND from, HWND to, POINT *points, UINT count);

#ifdef __cplusplus
}
#endif

#endif
