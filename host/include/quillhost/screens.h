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

/* A view window of the stand-in: the screen it is on and its background. */
typedef struct KelWindow {
    int32_t screen;
    KelColorDescr background;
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
/* Makes the colour-descriptor queries fail (nonzero) or work again (0). */
QH_EXPORT void qhColor_failQueries(int32_t fail);
/* The context passed to the last colour query. */
QH_EXPORT void *qhColor_lastContext(void);

#ifdef __cplusplus
}
#endif

#endif
