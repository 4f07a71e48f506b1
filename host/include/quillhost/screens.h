/* The host's screens, palettes and colours: how many screens there are
 * (graphConfigP->numScreens), each with a colour depth, a palette, colour
 * settings and a display description; the host's HSV representation; colour
 * descriptors of element colours, window backgrounds and system colours.
 *
 * The stand-in holds up to KEL_MAX_SCREENS screens. Screen 0 starts as a
 * 24-bit screen with gamma 1 and no palette of its own; its colour settings
 * are the balanced 6 x 6 x 6 cube (216 entries). The design colour table of
 * element colours is one table of 256 entries (entry i = (i, i, i) until a
 * test sets another); the `context` every colour query takes is recorded,
 * not interpreted. */
#ifndef QUILLHOST_SCREENS_H
#define QUILLHOST_SCREENS_H

#include <stdint.h>

#include "quillhost/host.h"
#include "quillhost/expression.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_MAX_SCREENS 4
/* Entries of a screen palette or colour table that the host keeps. */
#define KEL_MAX_PALETTE 1024

/* What the host knows of the display a screen is on. */
typedef struct KelDisplayDescr {
    int32_t colorDepth;        /* bits per pixel */
    double gamma;              /* display gamma; values <= 0 mean none */
    int32_t systemBackground;  /* views on this screen may use the system window colour */
    int32_t systemColorsValid; /* the system colours of this screen are known */
} KelDisplayDescr;

/* A screen's colour settings: its colour table and entry count. */
typedef struct KelColorSettings {
    int32_t count;
    const uint8_t *colorTable; /* count R, G, B triplets */
} KelColorSettings;

/* A colour descriptor: the RGB a colour is drawn with, and its draw index. */
typedef struct KelColorDescr {
    uint8_t red, green, blue;
    int32_t drawIndex;
} KelColorDescr;

/* A rectangle of pixels, corners included: x0 <= x1 and y0 <= y1 for a
 * rectangle that holds any pixel. */
typedef struct KelRect {
    int32_t x0, y0, x1, y1;
} KelRect;

/* A pixel position (screen or window-local). */
typedef struct KelIPoint {
    int32_t x, y;
} KelIPoint;

/* A clip descriptor: an optional rectangle in window-local pixels. */
typedef struct KelClipDescr {
    int32_t hasRect; /* nonzero: drawing stays inside `rect` */
    KelRect rect;
} KelClipDescr;

#define KEL_WINDOW_TITLE_MAX 256
#define KEL_COLORMAP_SIZE 256
#define KEL_MAX_VIEWS 8

/* A window of the host. Local (0, 0) is the pixel at (originX, originY) of
 * its screen; drawing lands in the screen's frame buffer, clipped to the
 * content area, the clip, the clip override and the frame buffer. The record
 * holds no pointer to storage of its own, so it may be copied whole and put
 * back (the per-view records are). Native handles are opaque values of this
 * platform, 0 for none. */
typedef struct KelWindow {
    int32_t screen;
    KelColorDescr background;
    int32_t open;                   /* the host shows the window */
    int32_t view;                   /* 0..7, or -1 for a window that is not a view */
    int32_t originX, originY;       /* screen pixel of local (0, 0) */
    KelRect content;                /* content area, local */
    KelClipDescr clip;              /* the window's own clip */
    KelClipDescr clipOverride;      /* kelWindow_clipOverrideSet */
    int32_t colorMap[KEL_COLORMAP_SIZE]; /* draw value of each element colour */
    char title[KEL_WINDOW_TITLE_MAX];
    intptr_t nativeWindow;          /* handle kind 0 */
    intptr_t deviceContext;         /* handle kind 1 */
    intptr_t offscreen;             /* handle kind 2 (off-screen image), 0 = none */
    int32_t lineValue, lineColor, lineStyle, lineWeight; /* kelGraph_setWindowLineStyle */
    Transform designToLocal;        /* design coordinates to local pixels (y down) */
    double viewScale;               /* local pixels per design unit */
} KelWindow;

/* Graphics preferences of the user. */
typedef struct KelGraphPrefs {
    int32_t viewSystemBackground; /* draw views on the system window colour */
} KelGraphPrefs;

QH_EXPORT extern KelGraphPrefs *kelGraphPrefsP;

/* ---- Screens -------------------------------------------------------------- */

/* Copies at most `maxEntries` R, G, B triplets of the screen's own palette
 * into rgbOut and stores the palette's full count (which may exceed
 * maxEntries). 0, or -1 for a bad screen or one without a palette. */
QH_EXPORT int32_t kelGraph_getPalette(int32_t screen, uint8_t *rgbOut, int32_t maxEntries,
                                      int32_t *countOut);
/* The screen's colour settings, or null for a bad screen. */
QH_EXPORT const KelColorSettings *kelColor_getColorSettings(int32_t screen);
/* The screen's display description, or null for a bad screen. */
QH_EXPORT const KelDisplayDescr *kelGraph_getDisplayDescr(int32_t screen);
/* The screen a window is on; -1 for a null window. */
QH_EXPORT int32_t kelWindow_screenNumGet(void *window);

/* ---- HSV ------------------------------------------------------------------ */
/* Hue 0..359 (0 for greys), saturation 0..255, value 0..255. */

QH_EXPORT void kelColor_rgbToHsv(int32_t *hsvOut, int32_t red, int32_t green, int32_t blue);
/* HSV of `count` colours into hsvOut (3 integers each). `packed` nonzero:
 * `colours` holds count R, G, B triplets; zero: three planes of count bytes
 * (reds, then greens, then blues). */
QH_EXPORT void kelColor_calcHsvTablePackedOrUnpacked(int32_t *hsvOut, const uint8_t *colours,
                                                     int32_t count, int32_t packed);

/* ---- Colour descriptors ----------------------------------------------------- */

/* The descriptor of element colour `colour` (0..255 of the design colour
 * table). 0, or -1 for a colour out of range or a null output. */
QH_EXPORT int32_t kelColorPal_getColorDescr(void *context, int32_t colour, KelColorDescr *out);
/* Black or white, whichever contrasts best with the descriptor's colour
 * (white on colours whose luminance 0.30 R + 0.59 G + 0.11 B is below 128). */
QH_EXPORT int32_t kelColorDescr_getBestBWContrast(const KelColorDescr *descr, uint8_t *rgbOut);
/* The element colour of the design colour table closest to `rgb` (first of
 * equals). 0, or -1 for a null argument. */
QH_EXPORT int32_t kelColor_elementColorFromRGB(void *context, const uint8_t *rgb,
                                               int32_t *colourOut);
/* The window's background descriptor; -1 for a null window. */
QH_EXPORT int32_t kelWindow_backgroundCDGet(void *window, KelColorDescr *out);
/* System colour `index` (0..15) of the host; -1 out of range. System colour
 * 7 is the window colour, white on this host until set. */
QH_EXPORT int32_t kelWindow_systemColorGet(int32_t index, KelColorDescr *out);

/* ---- Frame buffers and drawing ---------------------------------------------
 * Every screen has a frame buffer: indexed (one byte per pixel, a palette
 * index; screens of depth 8 or less) or RGB (three bytes per pixel). The
 * screen palette is the screen's own palette, else its colour settings
 * (black and white when those are empty).
 *
 * Draw values: a draw value is a palette index of the window's screen (its
 * low 24 bits; values beyond the screen palette draw nothing). Indexed
 * screens store it; RGB screens store the palette colour. Byte data
 * (rasterDataDraw) are draw values. RGB data are stored unchanged on RGB
 * screens and as the nearest palette entry (first of equals) on indexed ones.
 *
 * Every call clips to the content area, the clip, the clip override and the
 * frame buffer, reads caller data only inside what its rectangle, stride and
 * count cover (64-bit arithmetic; rectangles up to KEL_MAX_DRAW_SIDE pixels
 * a side, strides at least the row's bytes), and is logged with the
 * rectangle it asked for (see qhWindow_drawLog). Results: 0, or -1 for a
 * window the host does not know, a closed window, or bad arguments. */

#define KEL_MAX_DRAW_SIDE 65536

/* Byte data: row r of rect at data + r * stride (stride 0: the rectangle's
 * width). a, b, c, extra are the caller's drawing flags; they are logged. */
QH_EXPORT int32_t kelWindow_rasterDataDraw(void *window, const KelRect *rect, const uint8_t *data,
                                           int32_t stride, intptr_t a, intptr_t b, intptr_t c,
                                           intptr_t extra);
/* RGB data. layout 0: per row w reds, w greens, w blues; 1: R, G, B per
 * pixel; 2: four bytes per pixel (R, G, B, unused). stride 0: natural. */
QH_EXPORT int32_t kelWindow_rgbDataDraw(void *window, const KelRect *rect, const uint8_t *rgb,
                                        int32_t stride, int32_t layout, intptr_t flags);
/* Like kelWindow_rasterDataDraw, leaving pixels equal to the transparent
 * index untouched. `transparent` carries the index in bits 0-7 with bit 24
 * set; without bit 24 (or with transparent drawing switched off, see
 * qhWindow_setTransparentDrawing) nothing is drawn and 1 is returned. */
QH_EXPORT int32_t win32Intface_transparentRasterDataDraw(void *window, const KelRect *rect,
                                                         const uint8_t *data, int32_t stride,
                                                         intptr_t a, intptr_t b, intptr_t c,
                                                         intptr_t extra, int32_t transparent);
/* One row of colours: pixels x .. x + count - 1 of row y from red[i],
 * green[i], blue[i]. Exact on RGB screens; nearest palette entry on indexed. */
QH_EXPORT int32_t kelDither_drawClipRow(void *window, int32_t x, int32_t y, int32_t count,
                                        const uint8_t *red, const uint8_t *green,
                                        const uint8_t *blue);
/* The same with pixel i taken from red[(offset + i) * step] (and green,
 * blue); step 1 for planes, 3 for R, G, B triplets, 4 for four-byte pixels. */
QH_EXPORT int32_t kelDither_drawClipRowWithOffset(void *window, int32_t x, int32_t y,
                                                  int32_t count, const uint8_t *red,
                                                  const uint8_t *green, const uint8_t *blue,
                                                  int32_t step, int32_t offset);
/* Pixel words with red, green, blue in bytes 0, 1, 2. `target` is a window,
 * or 0..7 for the window of that view. Exact on RGB screens. */
QH_EXPORT void kelPixel_setByRGB(intptr_t target, int32_t x, int32_t y, const uint32_t *pixel);
/* Pixels xFirst..xLast of row y from row[0..]; xLast < xFirst draws nothing. */
QH_EXPORT void kelDither_drawClipRowRGB(intptr_t target, int32_t xFirst, int32_t xLast, int32_t y,
                                        const uint32_t *row);
/* Fills a polygon of `count` local points (pixel x covers [x, x + 1)) with a
 * draw value: pixels whose centre is inside by the even-odd rule. */
QH_EXPORT int32_t kelGraph_polygonFill(void *window, const DPoint2d *points, int32_t count,
                                       int32_t value);
/* Line strings with the window's line symbology: segments between
 * consecutive points, both ends drawn, a pen of weight + 1 pixels square
 * (top-left at x - weight / 2), dashed by the style's pattern. One point is
 * a dot. mode 0 draws in the line colour, 1 in the background draw value. */
QH_EXPORT int32_t kelWindow_lineStringDraw(void *window, const KelIPoint *points, int32_t count,
                                           int32_t mode);
QH_EXPORT int32_t kelWindow_pointDraw(void *window, int32_t x, int32_t y, int32_t mode);
/* Line symbology of a window. style 0: solid; otherwise dashed by the low 16
 * bits of `value` (bit 0 first, one bit per pen step) or, when those are 0,
 * by the built-in pattern of style 1..7. color: a draw value. weight 0..31. */
QH_EXPORT int32_t kelGraph_setWindowLineStyle(void *window, int32_t value, int32_t color,
                                              int32_t style, int32_t weight);
/* Captures `rect` (screen pixels) of a screen into `buffer`: format 1 one
 * palette index per pixel, 2 R, G, B per pixel; rows unpadded, top row
 * first; pixels beyond the frame buffer are 0. `bufferSize` must cover the
 * rectangle. 0, or -1 (bad screen, format, rectangle or size). */
QH_EXPORT int32_t kelGraph_saveImage(uint8_t *buffer, size_t bufferSize, const KelRect *rect,
                                     int32_t screen, int32_t format);

/* ---- Design colour table ------------------------------------------------------ */

/* Copies the design colour table (256 R, G, B triplets) into rgbOut. */
QH_EXPORT int32_t kelColor_getColorTable(uint8_t *rgbOut);
/* Replaces the design colour table and names it (the name may be null;
 * up to 63 bytes are kept). Every window's colour map is refreshed and the
 * colour table change count raised, since elements change colour. */
QH_EXPORT int32_t kelColor_attachColorTable(const uint8_t *rgb, const char *name);
/* The name last attached ("" at start). */
QH_EXPORT const char *kelColor_colorTableName(void);
/* Raised by every attach (and by qhColor_setDesignTable). */
QH_EXPORT int32_t kelColor_colorTableChangeCount(void);
/* The draw index of a descriptor's colour on a screen: the nearest screen
 * palette entry (first of equals). 0, or -1. */
QH_EXPORT int32_t kelColorDescr_getDrawIndex(int32_t *indexOut, const KelColorDescr *descr,
                                             int32_t screen);

/* ---- Windows ---------------------------------------------------------------- */

/* The first open window (view windows in view order, then others), or null. */
QH_EXPORT void *kelWindow_getFirst(void);
/* Hides the cursor while an automation call holds the host (counted for
 * tests: qhAutomation_cursorOffs in quillhost/script.h). */
QH_EXPORT void kelWindow_cursorTurnOff(void);
/* The window of view 0..7 (its record, open or not), or null. */
QH_EXPORT KelWindow *kelWindow_viewWindowGet(int32_t view);
/* Nonzero when `window` is the open window of a view. */
QH_EXPORT int32_t kelWindow_isView(void *window);
/* The view a window shows, or -1. */
QH_EXPORT int32_t kelWindow_viewNumGet(void *window);
/* Native handle of `kind` (0 window, 1 device context, 2 off-screen image).
 * 0, or -1 when the window has none of that kind (then *handle is 0). */
QH_EXPORT int32_t kelWindow_nativeWindowHandleGet(intptr_t *handle, void *window, int32_t kind);
/* Screen pixels to window-local pixels (out may be in). */
QH_EXPORT int32_t kelWindow_pointToLocal(KelIPoint *out, void *window, const KelIPoint *in);
/* The content area in local pixels. */
QH_EXPORT int32_t kelWindow_contentRectGet(KelRect *out, void *window);
/* Copies the title (at most size - 1 bytes and a terminator). */
QH_EXPORT int32_t kelWindow_titleGet(void *window, char *out, int32_t size);
/* Sets the title (truncated to 255 bytes); null only redraws it. */
QH_EXPORT int32_t kelWindow_titleSet(void *window, const char *title);
/* The window's colour map: KEL_COLORMAP_SIZE draw values, the draw value of
 * element colour i at [i]; null for an unknown window. */
QH_EXPORT const int32_t *kelWindow_colorMapGet(void *window);
/* Sets (rect non-null) or removes the clip override, in local pixels. */
QH_EXPORT int32_t kelWindow_clipOverrideSet(void *window, const KelRect *rect);
/* The intersection of two rectangles into out (may be null): 1 when they
 * overlap, else 0. */
QH_EXPORT int32_t kelDialog_rectOverlap(KelRect *out, const KelRect *a, const KelRect *b);
/* Nonzero when drawing should stop (the user interrupted an update). */
QH_EXPORT int32_t kelDisplay_stopDrawing(void);

/* ---- View control state ---------------------------------------------------------- */

/* The host variable viewCtrlState: one int32 per view at index view + 2. */
QH_EXPORT extern int32_t viewCtrlState[KEL_MAX_VIEWS + 2];

/* The expression evaluator (kelCExpression_getValue) answers "&viewCtrlState"
 * in context 0: quillhost/expression.h. */

/* ---- Drawing elements: scaling, clipping, requests --------------------------------- */

/* What the host asks an element drawer to do. */
typedef struct KelDrawRequest {
    int32_t kind;          /* 0 draw, 1 and 2 fill the outline, 3 to 5 clip (update_clipOutline) */
    intptr_t key1, key2;   /* keys of the drawer's cache */
    double referenceScale; /* scale of the element's file (reference files) */
    const KelClipDescr *clip; /* clip of the update, or null */
} KelDrawRequest;

/* Design points to local pixels through the window's designToLocal (out may
 * be in); *scaleOut (may be null) gets viewScale. 0, or -1. */
QH_EXPORT int32_t update_scaleFunction(void *window, DPoint3d *out, const DPoint3d *in,
                                       int32_t count, double *scaleOut);
/* Bounding rectangle of local points, cut to the content area, the clip and
 * the clip override, into visibleOut (may be null): 1 when any pixel is
 * visible, 0 when none, -1 for bad arguments. */
QH_EXPORT int32_t update_clipFunction(void *window, const DPoint3d *points, int32_t count,
                                      KelRect *visibleOut);
/* Clip requests (kinds 3-5) with an element outline in local pixels: 3 sets
 * the window clip to the outline's bounding rectangle, 4 narrows the clip
 * to it, 5 removes the clip. Returns update_clipFunction's answer for the
 * outline, or -1 (bad arguments, other kinds). */
QH_EXPORT int32_t update_clipOutline(void *window, int32_t kind, const DPoint2d *outline,
                                     int32_t count);

/* ---- Controls (host program and tests) -------------------------------------- */

/* Back to the start-up state described above (one screen). */
QH_EXPORT void qhScreen_reset(void);
/* Sets the number of screens (1..KEL_MAX_SCREENS). */
QH_EXPORT void qhScreen_setCount(int32_t count);
/* Sets a screen's depth and display description fields. */
QH_EXPORT void qhScreen_setDisplay(int32_t screen, const KelDisplayDescr *descr);
/* Gives a screen its own palette (count may be 0); a negative count removes
 * it, so kelGraph_getPalette fails. */
QH_EXPORT void qhScreen_setPalette(int32_t screen, const uint8_t *rgb, int32_t count);
/* Sets a screen's colour settings table (count triplets, count may be 0). */
QH_EXPORT void qhScreen_setColorSettings(int32_t screen, const uint8_t *rgb, int32_t count);
/* Sets entries of the design colour table, starting at entry `first`. */
QH_EXPORT void qhColor_setDesignTable(int32_t first, const uint8_t *rgb, int32_t count);
/* Sets system colour `index`. */
QH_EXPORT void qhColor_setSystemColor(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
/* Frame buffer size of a screen (default 1280 x 1024; up to 32768 a side);
 * what fits of the old content stays. */
QH_EXPORT void qhScreen_setSize(int32_t screen, int32_t width, int32_t height);
QH_EXPORT int32_t qhScreen_size(int32_t screen, int32_t *width, int32_t *height);
/* 1 for an indexed frame buffer (depth 8 or less), 0 for RGB, -1 bad screen. */
QH_EXPORT int32_t qhScreen_isIndexed(int32_t screen);
/* The stored pixel: a palette index (indexed) or 0x00BBGGRR; -1 outside. */
QH_EXPORT int64_t qhScreen_pixel(int32_t screen, int32_t x, int32_t y);
/* Clears the frame buffer to 0. */
QH_EXPORT void qhScreen_clear(int32_t screen);
/* Writes the whole frame buffer as binary PPM (indices through the screen
 * palette), through a temporary file beside `path`; 0 or -1. */
QH_EXPORT int32_t qhScreen_savePPM(int32_t screen, const char *path);
/* Makes the colour-descriptor queries fail (nonzero) or work again (0). */
QH_EXPORT void qhColor_failQueries(int32_t fail);
/* The context passed to the last colour query. */
QH_EXPORT void *qhColor_lastContext(void);

#ifdef __cplusplus
}
#endif

#endif
