/* Controls of the host stand-in that the host program and tests use: module
 * loading, the message log, allocation accounting and failure injection.
 * Modules never call these. */
#ifndef QUILLHOST_TESTING_H
#define QUILLHOST_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "quillhost/host.h"
#include "quillhost/viewfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Modules ------------------------------------------------------------ */

#define QH_MAX_MODULES 16

typedef struct QhModule {
    char name[64];             /* "rasterio", "renderer", ... */
    char path[KEL_MAXPATH];    /* where it was loaded from */
    void *handle;              /* dlopen handle */
    int32_t initResult;        /* what initialize returned */
} QhModule;

/* Loads module `name` (lib<name>.so) from `dir`, or from the module folder
 * when `dir` is null, and calls its initialize. Loading a module twice returns
 * the first record. Null on failure; qhModule_lastError tells why. */
QH_EXPORT const QhModule *qhModule_load(const char *name, const char *dir);
QH_EXPORT const char *qhModule_lastError(void);
QH_EXPORT const QhModule *qhModule_find(const char *name);
/* dlsym in a loaded module; null when the module or symbol is missing. */
QH_EXPORT void *qhModule_symbol(const char *name, const char *symbol);
/* The export `symbol` of the first loaded module that has one, or null. */
QH_EXPORT void *qhModule_findSymbol(const char *symbol);
/* The module folder: $QUILLHOST_MODULE_PATH, else the folder this library
 * was loaded from. */
QH_EXPORT const char *qhModule_defaultDir(void);
/* The interface version passed to modules whose initialize takes one. */
#define QH_INTERFACE_VERSION 1360

/* ---- Message log -------------------------------------------------------- */

typedef enum QhMessageKind {
    QH_MSG_PRINTF = 1,
    QH_MSG_STATUS,
    QH_MSG_ERROR,
    QH_MSG_DIALOG,     /* kelDialog_dmsgsPrint */
    QH_MSG_BOX,        /* kelDialog_openMessageBox */
    QH_MSG_DISPLAYERROR,
    QH_MSG_DAMAGE      /* kelDialog_dmsgsPrintDamage */
} QhMessageKind;

/* The log holds the newest 4096 messages. */
QH_EXPORT int32_t qhLog_count(void);
/* Text of entry i (0 = oldest), or null; `kind` may be null. */
QH_EXPORT const char *qhLog_get(int32_t i, int32_t *kind);
QH_EXPORT void qhLog_clear(void);
/* Echo each new message to stderr (the host program turns this on). */
QH_EXPORT void qhLog_setEcho(int32_t on);

/* ---- Allocation accounting --------------------------------------------- */

enum { QH_FAMILY_KEL = 0, QH_FAMILY_MEMUTIL = 1 };

/* Live blocks of a family, or of one tag of the tagged family. */
QH_EXPORT int64_t qhMem_liveBlocks(int32_t family);
QH_EXPORT int64_t qhMem_liveBlocksTagged(uint32_t tag);
QH_EXPORT int64_t qhMem_liveBytes(void);
/* Frees of pointers the host never handed out, or handed out by the other
 * family. Each is logged and the block is left alone. */
QH_EXPORT int64_t qhMem_badFrees(void);
/* The n-th allocation from now (1 = the next) returns null; 0 disarms.
 * With `every` set, every allocation from the n-th on fails. */
QH_EXPORT void qhMem_failAfter(int64_t n, int32_t every);
/* Allocations attempted since the last reset (successful or not). */
QH_EXPORT int64_t qhMem_allocCount(void);
QH_EXPORT void qhMem_resetCounts(void);
/* Writes one line per live block to `out`; returns the number of blocks. */
QH_EXPORT int64_t qhMem_reportLeaks(FILE *out);

/* ---- Design and views -------------------------------------------------------
 * The design's controls (qhDesign_: reset, dimension, units, appending,
 * reference files, patterns, materials, loading design and OBJ files) are in
 * quillhost/design.h; the views' (qhView_) in quillhost/view.h. */

/* ---- Automation -------------------------------------------------------------
 * The automation controls (qhAutomation_: the host's macro library, the
 * Application object, serving the hand-off, counters) are in
 * quillhost/script.h, which needs the automation types. */

/* ---- Recorded file stamps ------------------------------------------------ */

QH_EXPORT int32_t qhFile_stampCount(void);
/* Entry i: path (at most KEL_MAXPATH bytes), type and creator; 0 or -1. */
QH_EXPORT int32_t qhFile_stamp(int32_t i, char *path, uint32_t *fileType, uint32_t *creator);
QH_EXPORT void qhFile_clearStamps(void);

/* ---- Windows and drawing ------------------------------------------------- */
/* (KelWindow, KelRect: quillhost/screens.h) */

struct KelWindow;
struct KelRect;

/* All windows back to the start: views 0-7 closed, other windows gone,
 * frame buffers back to 1280 x 1024 and cleared, the draw log empty, the
 * knobs below off. */
QH_EXPORT void qhWindow_reset(void);
/* Opens the window of a view on a screen at an origin, with a content area
 * of width x height (local (0, 0) .. (width - 1, height - 1)), cleared to 0;
 * the frame buffer grows to hold it. Null for bad arguments. */
QH_EXPORT struct KelWindow *qhWindow_openView(int32_t view, int32_t screen, int32_t originX,
                                              int32_t originY, int32_t width, int32_t height);
QH_EXPORT void qhWindow_closeView(int32_t view);
/* A window that is not a view (at most 8 at a time), not cleared. */
QH_EXPORT struct KelWindow *qhWindow_create(int32_t screen, int32_t originX, int32_t originY,
                                            int32_t width, int32_t height, const char *title);
QH_EXPORT void qhWindow_destroy(struct KelWindow *window);
/* 0x00BBGGRR of a content pixel (local), or -1. */
QH_EXPORT int64_t qhWindow_pixel(struct KelWindow *window, int32_t x, int32_t y);
/* Drawing calls made on the window since it was opened. */
QH_EXPORT int64_t qhWindow_drawCalls(struct KelWindow *window);
/* The content area as binary PPM; 0 or -1. */
QH_EXPORT int32_t qhWindow_savePPM(struct KelWindow *window, const char *path);
QH_EXPORT int32_t qhWindow_setHandles(struct KelWindow *window, intptr_t nativeWindow,
                                      intptr_t deviceContext, intptr_t offscreen);
/* The draw log: the newest 4096 calls, each with its function name, window
 * and the rectangle it asked for (i = 0 oldest). */
QH_EXPORT int64_t qhWindow_drawLogCount(void);
QH_EXPORT int32_t qhWindow_drawLogGet(int64_t i, const char **function, void **window,
                                      struct KelRect *rect);
QH_EXPORT void qhWindow_drawLogClear(void);
/* Knobs: the host's transparent drawing refuses (0) or works (1, default);
 * captures write nothing (1); kelDisplay_stopDrawing answers 0 to the next
 * `calls` calls and 1 after them (-1: never stops, the default). */
QH_EXPORT void qhWindow_setTransparentDrawing(int32_t on);
QH_EXPORT void qhWindow_setEmptyCapture(int32_t on);
QH_EXPORT void qhWindow_stopDrawingAfter(int64_t calls);

/* ---- Configuration, application resources, element entries -------------- */

/* Sets (value null: removes) a configuration variable. 0 or -1. */
QH_EXPORT int32_t qhConfig_set(const char *name, const char *value);
/* A string of application `desc`'s resources: fetches made while desc is
 * current find it before the host's own. */
QH_EXPORT void qhResource_defineFor(const KelDesc *desc, int32_t list, int32_t index, const char *text);
QH_EXPORT void qhResource_removeAllFor(const KelDesc *desc);
/* Registers (or replaces the function of) a named element entry; the
 * record lives as long as the process. Null for a bad argument. */
QH_EXPORT const KelElementEntry *qhElementEntry_register(const char *name,
                                                         KelElementEntryFunction function);

/* ---- Pen tables (the pen-table owner application) ------------------------ */
/* The owner reads pen-table files (docs/pen-tables.md) and installs them
 * into a view-filter module's variables as a section chain and a
 * substitution list in host blocks. An installed chain is never edited: a
 * changed table is installed as a new chain, and the old one freed after. */

typedef struct QhPenTable QhPenTable; /* a parsed table, with its messages */

/* Where a table goes: the module's variables (the program resolves them
 * in the loaded module, tests take pentable_core's). */
typedef struct QhPenTableTargets {
    DlmGlobals *globals;          /* dlmGlobals */
    KelFunction *replaceText;     /* gReplaceTextElementOffset */
    KelFunction *addLineStyle;    /* gAddLineStyleLinkageOffset */
    KelDesc **ownerDesc;          /* gPenTableKelDesc */
} QhPenTableTargets;

#define QH_PENTABLE_MAX_BYTES (1024 * 1024)

/* Reads and parses a table file; parses text. Null only without memory;
 * otherwise look at the errors. `name` labels the messages. */
QH_EXPORT QhPenTable *qhPenTable_load(const char *path);
QH_EXPORT QhPenTable *qhPenTable_parse(const char *name, const char *text, size_t bytes);
QH_EXPORT void qhPenTable_free(QhPenTable *table);
QH_EXPORT int32_t qhPenTable_errorCount(const QhPenTable *table);
/* Errors and warnings in line order: "NAME:LINE: text" (the file itself:
 * line 0), *isError (may be null) 1 for errors. Null past the end. */
QH_EXPORT int32_t qhPenTable_messageCount(const QhPenTable *table);
QH_EXPORT const char *qhPenTable_message(const QhPenTable *table, int32_t i, int32_t *line,
                                         int32_t *isError);
/* The summary: one line per section (criteria, outputs, action), then the
 * substitutions and cell inheritance. Null past the end. */
QH_EXPORT int32_t qhPenTable_summaryCount(const QhPenTable *table);
QH_EXPORT const char *qhPenTable_summary(const QhPenTable *table, int32_t i);
/* Dash lengths of a named style the table defines (at most `max`); the
 * number of lengths, or -1 when the table does not define the style. */
QH_EXPORT int32_t qhPenTable_dashPattern(const QhPenTable *table, const char *name, double *dashes,
                                         int32_t max);
/* Installs a table without errors: builds a new chain and substitution
 * list, fills the targets (activeA 1, the owner's functions and
 * descriptor) and frees what was installed there before. 0, -1 for a
 * table with errors or bad targets, -116 without memory (nothing changed). */
QH_EXPORT int32_t qhPenTable_install(const QhPenTable *table, const QhPenTableTargets *targets);
/* Clears the targets and frees the chain installed there. */
QH_EXPORT void qhPenTable_uninstall(const QhPenTableTargets *targets);
/* The owner application (registered on first use; its month names are
 * string list 2 of its resources). */
QH_EXPORT KelDesc *qhPenTable_ownerDesc(void);

#ifdef __cplusplus
}
#endif

#endif
