/* The host's design: design files (master 0, reference files 1...), each an
 * element stream in which a file position is the index of an element
 * (components included: a complex header is followed by its components);
 * scans, shared cells, patterns, associations, reference-file records, the
 * change count, the design range and materials. The active settings live in
 * tcbP (host.h). Designs are loaded from design files (docs/design-file.md)
 * with qhDesign_load, or built by tests with the qhDesign_ controls. */
#ifndef QUILLHOST_DESIGN_H
#define QUILLHOST_DESIGN_H

#include <stddef.h>
#include <stdint.h>

#include "quillhost/element.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_MAX_FILES 64          /* master + 63 reference files */
#define KEL_MAX_ELEMENTS 50000000 /* elements of one design file */

/* ---- Reference files ----------------------------------------------------- */

/* One record per reference file (656 bytes, pointer-free). */
typedef struct KelRefFile {
    int32_t fileNumber;       /* 0: 1..refFileCount */
    int32_t elementCount;     /* 4 */
    int32_t reserved0;        /* 8 */
    char fullName[68];        /* 12: full path, or the name as written when the path does not fit */
    int32_t fileHandle;       /* 80: 32-bit file id (the file number), for shared-cell lookup */
    char nameExt[136];        /* 84: name and extension */
    uint32_t flags;           /* 220: bit 2 attached, bit 7 detached for display */
    uint8_t displayFlags;     /* 224: bit 1 displayed */
    uint8_t reserved1[3];
    char path[428];           /* 228: full path, always */
} KelRefFile;
#define KEL_REF_ATTACHED 0x04
#define KEL_REF_OFF 0x80
#define KEL_REF_DISPLAYED 0x02

/* refFilePP points to the array of tcbP->refFileCount records. */
QH_EXPORT extern KelRefFile **refFilePP;

/* 1 when file `n` is in use: the master always; reference file i when
 * attached, not switched off and displayed. */
QH_EXPORT int32_t kelSystem_fileInUse(int32_t file);
/* Raised whenever the design changes: loads, appends, reference files and
 * every colour table attached (kelColor_attachColorTable). */
QH_EXPORT int32_t kelSystem_getDgnFileChangeCount(void);
/* The box of every element of files first..last (last -1: every file in
 * use), design units. 0, or 0x8000 when there is none (lo = hi = 0). */
QH_EXPORT int32_t kelSystem_computeDesignRange(DPoint3d *lo, DPoint3d *hi, int32_t first, int32_t last,
                                               int32_t reserved1, int32_t reserved2);

/* ---- Reading ------------------------------------------------------------------ */

/* Reads the element at `position` of `file` with its components into a new
 * descriptor (*out, null when nothing was read); *next (may be null) gets the
 * position after it and its components. 0; 0x8000 beyond the end; -102 for a
 * damaged stream; -116 without memory. */
QH_EXPORT int32_t kelElmdscr_read(ElementDescr **out, int32_t position, int32_t file, int32_t context,
                                  int32_t *next);
/* Elements (components included) in a file; -1 for a file not loaded. */
QH_EXPORT int32_t kelDesign_elementCount(int32_t file);

/* ---- Scans ---------------------------------------------------------------------- */

/* A scan list. The fields after `linkageNumber` take the settings callers
 * give in this order:
 *   scanMode    0x4000 filter by elementType / linkageNumber when nonzero;
 *               0x2000 deliver element data, else file positions (int32);
 *               0x0002 top-level elements only (components are skipped);
 *               0x0001 whole elements only (an element that does not fit
 *               the buffer ends the read, status 11);
 *   alignWords  element data stride: each element's words rounded up to a
 *               multiple of this (0 or 1: none);
 *   maxPerRead  most elements (or positions) one kelScan_file delivers;
 *   lastPosition the last position scanned (-1: to the end);
 *   maxWords    most element data words one read delivers (0: the buffer).
 * So (type 2, linkage 20902, 0x4002, 10, 4096, -1, 4096) scans positions of
 * cells with that linkage and (0x6001, 4, 16) element data of every element
 * padded to 4 words, 16 at a time. Ranges: when rangeCheck is set only
 * elements whose range meets [rangeLow, rangeHigh] (scan format) pass. */
typedef struct KelScanList {
    int32_t rangeCheck;
    uint32_t rangeLow[3], rangeHigh[3];
    int32_t elementType;     /* 0: any */
    int32_t linkageNumber;   /* 0: any */
    uint32_t scanMode;
    int32_t alignWords;
    int32_t maxPerRead;
    int32_t lastPosition;
    int32_t maxWords;
    /* filled by kelScan_initialize */
    int32_t file;
    int32_t nextPosition;
} KelScanList;

#define KEL_SCAN_FILTER 0x4000
#define KEL_SCAN_DATA 0x2000
#define KEL_SCAN_TOPLEVEL 0x0002
#define KEL_SCAN_WHOLE 0x0001
#define KEL_SCAN_MORE 11

/* Clears the list: no filters, range checks on over everything. */
QH_EXPORT int32_t kelScan_initScanlist(KelScanList *list);
QH_EXPORT int32_t kelScan_noRangeCheck(KelScanList *list);
/* Starts a scan of `file` with the list (kept until the next initialize).
 * 0, or 0x8000 for a file that is not loaded. */
QH_EXPORT int32_t kelScan_initialize(int32_t file, KelScanList *list);
/* Fills `buffer` (bufferWords 16-bit words) with the next positions or
 * element data; *words receives the words written (0 when none). Returns 0
 * when the scan is done, KEL_SCAN_MORE when more follow, negative on error. */
QH_EXPORT int32_t kelScan_file(uint16_t *buffer, int32_t bufferWords, int32_t *words);

/* ---- Shared cells, patterns, associations -------------------------------------------- */

/* Position of the shared cell definition (type 34) named `name` in the file
 * whose handle is `fileHandle` (0: master). 0, or 0x8000 when none. */
QH_EXPORT int32_t kelSharedCell_find(int32_t *position, int32_t reserved, const char *name,
                                     int32_t fileHandle, int32_t reserved2);
/* The definition of shared cell instance `instance` (type 35), its
 * components placed by the instance and the current transform: a new cell
 * (type 34) descriptor. 0, 0x8000 without a definition, -102, -116. */
QH_EXPORT int32_t kelSharedCell_read(ElementDescr **out, const ElementDescr *instance, int32_t context);
/* Pattern elements of an element (by its file and position): a new chain,
 * or 0x8000 when it has none. */
QH_EXPORT int32_t kelPattern_getElementDescr(ElementDescr **out, const ElementDescr *element, int32_t context);
/* The element carrying association tag `tag` in `file`. 0 or 0x8000. */
QH_EXPORT int32_t kelAssoc_getElementDescr(ElementDescr **out, int32_t tag, int32_t file);

/* ---- Materials ------------------------------------------------------------------------- */

/* A material (pointer-free, 464 bytes; offsets fixed). */
typedef struct MaterialInfo {
    char name[32];              /* 0 */
    uint32_t flags;             /* 32: bit 1 pattern background transparent, 7 pattern v negated, 13 transparent */
    char bumpMap[132];          /* 36: bump map image file name */
    double base[3];             /* 168 */
    double specular[3];         /* 192 */
    double ambient;             /* 216 */
    double finish;              /* 224 */
    double reflect;             /* 232 */
    double transparency;        /* 240 */
    double diffuse;             /* 248 */
    double specularCoeff;       /* 256 */
    double reserved1;           /* 264 */
    char patternMap[132];       /* 272 */
    int32_t mappingMode;        /* 404 */
    int32_t unitsMode;          /* 408 */
    int32_t reserved2;          /* 412 */
    double patternAngle;        /* 416, degrees */
    double reserved3;           /* 424 */
    double patternSize[2];      /* 432 */
    double patternOffset[2];    /* 448 */
} MaterialInfo;
#define KEL_MATERIAL_TRANSPARENT (1u << 13)

/* The material assigned to (level field 0..63 of word 0, colour) in `file`,
 * or null. */
QH_EXPORT const MaterialInfo *kelMaterial_useTable(int32_t file, int32_t level, int32_t colour);

/* ---- Controls (host program and tests) ------------------------------------------------- */

/* An empty 3-D design: master file only, default views, units 1. */
QH_EXPORT void qhDesign_reset(void);
/* Sets tcbP->ndices and vrex_modesP->is3d together (2 or 3). */
QH_EXPORT int32_t qhDesign_setDimension(int32_t dimension);
QH_EXPORT int32_t qhDesign_setUnits(uint32_t subPerMaster, uint32_t designPerSub);
/* Appends an element, or a descriptor with its components (validated
 * first), to `file`; *position (may be null) gets its position. 0, -102,
 * -116, 0x8000 for a file not loaded. */
QH_EXPORT int32_t qhDesign_appendElement(int32_t file, const uint8_t *element, uint32_t bytes,
                                         int32_t *position);
QH_EXPORT int32_t qhDesign_appendDescr(int32_t file, const ElementDescr *d, int32_t *position);
/* Adds a reference file record; returns its file number or -1. */
QH_EXPORT int32_t qhDesign_addReferenceFile(const char *name, const char *path, uint32_t flags,
                                            uint8_t displayFlags);
/* Pattern elements (copied) of the element at (file, position). */
QH_EXPORT int32_t qhDesign_setPattern(int32_t file, int32_t position, const ElementDescr *chain);
/* Adds a material, assigned to (level 1..64, colour) pairs. */
QH_EXPORT int32_t qhDesign_addMaterial(const MaterialInfo *m, int32_t file, const int32_t *levels,
                                       const int32_t *colours, int32_t assignments);
QH_EXPORT const MaterialInfo *qhDesign_findMaterial(const char *name);
QH_EXPORT int32_t qhDesign_materialCount(void);
QH_EXPORT const MaterialInfo *qhDesign_material(int32_t i);
QH_EXPORT void qhDesign_touch(void);  /* raises the change count */

/* Loads a design file or, by its ".obj" extension, a Wavefront OBJ file (one
 * mesh cell in a 3-D design of 10000 design units per master unit, a default
 * view). The design is replaced only on success. On
 * failure `error` (errorBytes) receives "FILE:LINE:COLUMN: message" (OBJ:
 * "FILE:LINE: message") or "FILE: at PATH: message". `progress`, when
 * given, is called with (bytes read, bytes total). 0 or -1. */
typedef void (*QhProgressFunction)(uint64_t done, uint64_t total);
QH_EXPORT int32_t qhDesign_load(const char *path, char *error, size_t errorBytes,
                                QhProgressFunction progress);
/* Reads an OBJ file into one mesh cell (a new descriptor, level and colour
 * given). Counts of statements ignored go to *ignored (may be null). */
QH_EXPORT int32_t qhDesign_importObj(ElementDescr **out, const char *path, int32_t level, int32_t colour,
                                     int64_t *ignored, char *error, size_t errorBytes);
/* The same over a buffer (name used in messages). */
QH_EXPORT int32_t qhDesign_importObjBuffer(ElementDescr **out, const char *data, size_t size,
                                           const char *name, int32_t level, int32_t colour,
                                           int64_t *ignored, char *error, size_t errorBytes);
/* Design file over a buffer: `baseDir` resolves named files; with
 * `allowFiles` zero every external file is refused. */
QH_EXPORT int32_t qhDesign_loadBuffer(const char *data, size_t size, const char *name, const char *baseDir,
                                      int32_t allowFiles, char *error, size_t errorBytes);

#ifdef __cplusplus
}
#endif

#endif
