/* Services the host program gives every module: application descriptors and
 * callbacks, allocators, diagnostics, messages, resources, control blocks and
 * file services. Modules include this header and link against libquillhost. */
#ifndef QUILLHOST_HOST_H
#define QUILLHOST_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "quillhost/geometry.h"

#define QH_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Applications and callbacks -------------------------------------- */

/* A function of a host application. Every callback has six pointer-sized
 * parameters; unused ones receive 0. The result is pointer-sized; callers
 * that expect a 32-bit status truncate it. */
typedef intptr_t (*KelFunction)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

#define KEL_APPNAME_MAX 64

/* Descriptor of a loaded host application. */
typedef struct KelDesc {
    char name[KEL_APPNAME_MAX];
    int32_t id;
    void *userData;          /* the application's own data */
    int32_t callCount;       /* calls made on its behalf (diagnostics) */
} KelDesc;

/* The application on whose behalf modules are running now. */
QH_EXPORT extern KelDesc *currKelDescP;
QH_EXPORT KelDesc *kelSystem_getCurrKelDesc(void);

/* Calls `function` of application `desc` with six arguments; currKelDescP is
 * `desc` for the length of the call. A null function returns 0. */
QH_EXPORT intptr_t dlmSystem_callKelFunction(KelDesc *desc, KelFunction function, intptr_t a1,
                                             intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                                             intptr_t a6);

/* Registers an application; the host owns the record until it is removed. */
QH_EXPORT KelDesc *kelSystem_registerApp(const char *name, void *userData);
QH_EXPORT void kelSystem_unregisterApp(KelDesc *desc);

/* ---- Memory ----------------------------------------------------------- */

QH_EXPORT void *dlmSystem_kelMalloc(size_t size);
QH_EXPORT void *dlmSystem_kelCalloc(size_t count, size_t size);
QH_EXPORT void *dlmSystem_kelRealloc(void *p, size_t size);
QH_EXPORT void dlmSystem_kelFree(void *p);

/* A four-character owner code, most significant byte first. */
#define KEL_FOURCC(a, b, c, d)                                                            \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | \
     (uint32_t)(uint8_t)(d))

typedef struct MemutilFuncs {
    void *(*allocate)(size_t size, uint32_t tag);
    void *(*allocateZeroed)(size_t count, size_t size, uint32_t tag);
    void *(*reallocate)(void *p, size_t size);
    void (*free)(void *p);
} MemutilFuncs;

QH_EXPORT extern MemutilFuncs *memutilFuncsP;

/* ---- Diagnostics (C-library meaning) ----------------------------------- */

QH_EXPORT FILE *operSys_getStderr(void);
QH_EXPORT int32_t operSys_fprintf(FILE *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
QH_EXPORT size_t operSys_fwrite(const void *data, size_t size, size_t count, FILE *stream);
QH_EXPORT int32_t operSys_fflush(FILE *stream);
/* Re-exported helpers that the C library of this platform lacks. */
QH_EXPORT char *strupr(char *s);
QH_EXPORT char *strlwr(char *s);
QH_EXPORT int strcmpi(const char *a, const char *b);

/* ---- Messages ----------------------------------------------------------- */
/* Every message is kept in the host's message log (see quillhost/testing.h)
 * and echoed to the terminal when the host program asks for it. Formats are
 * the caller's constants; texts from files go through "%s". */

QH_EXPORT void kelOutput_printf(int32_t field, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
QH_EXPORT void kelOutput_status(const char *format, ...) __attribute__((format(printf, 1, 2)));
QH_EXPORT void kelOutput_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Message `msg` of message list `list`: printed to the field / formatted into
 * `out` (at most KEL_RSC_STRING_MAX bytes with the terminator). */
QH_EXPORT int32_t kelOutput_rscPrintf(int32_t field, void *rscFile, int32_t list, int32_t msg, ...);
QH_EXPORT int32_t kelOutput_rscsPrintf(char *out, void *rscFile, int32_t list, int32_t msg, ...);
QH_EXPORT void kelDialog_dmsgsPrint(const char *text);
/* A line in the message dialog that says the data being read is damaged (a
 * decoder's error or corrupt-data warning while the read goes on). Shown like
 * kelDialog_dmsgsPrint; the host tells it apart, so that the caller of a read
 * that succeeded can still refuse what was decoded. */
QH_EXPORT void kelDialog_dmsgsPrintDamage(const char *text);
/* Returns 1 (the "OK" button); the text is logged. */
QH_EXPORT int32_t kelDialog_openMessageBox(int32_t id, const char *text, int32_t buttons);
QH_EXPORT void dlmSystem_displayError(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* ---- Resources ---------------------------------------------------------- */

/* Longest string (terminator included) that a resource fetch copies. Callers
 * hand buffers of at least this size; longer strings are truncated. */
#define KEL_RSC_STRING_MAX 128

/* Copies member `index` of string list `list`; 0 on success, -1 when the list
 * or member does not exist (the buffer is then untouched). */
QH_EXPORT int32_t kelResource_loadFromStringList(char *buffer, void *rscFile, int32_t list,
                                                 int32_t index);
/* Copies message `msg` of message list `list`; 0 on success, -1 otherwise. */
QH_EXPORT int32_t kelRsrc_fetchString(char *buffer, void *rscFile, int32_t list, int32_t msg);
/* Defines (or replaces) a string; list members and messages share one store. */
QH_EXPORT void kelResource_define(int32_t list, int32_t index, const char *text);
QH_EXPORT void kelResource_remove(int32_t list, int32_t index);

/* ---- Control blocks ---------------------------------------------------- */

#define KEL_MAXPATH 1024

#define KEL_MAX_VIEWS 8
#define KEL_FENCE_MAX 101

/* A view's camera: lens angle (radians), focal length, eye (design units). */
typedef struct CameraInfo {
    double lensAngle;
    double focalLength;
    DPoint3d eye;
} CameraInfo;

/* A view as the design keeps it (pointer-free). The view box is origin +
 * R^T (x, y, z) for 0 <= x, y, z <= extent, R = rotation (rows: view axes). */
typedef struct KelViewRecord {
    int32_t origin[3];   /* design units */
    uint32_t extent[3];  /* design units */
    RotMatrix rotation;  /* design to view */
    uint16_t levels[4];  /* levels shown: level n is bit (n-1) % 16 of word (n-1) / 16 */
    uint16_t classMask;  /* classes shown: bit c */
    uint16_t reserved;
    int32_t screen;      /* the screen its window is on */
    int32_t window[4];   /* window rectangle on the screen, inclusive: x0 y0 x1 y1 */
} KelViewRecord;

/* View flag bits of tcbP->viewFlags[v]. */
#define KEL_VIEW_OPEN 0x1
#define KEL_VIEW_PATTERNS 0x10
#define KEL_VIEW_CAMERA 0x40
#define KEL_VIEW_RENDERMODE_SHIFT 7   /* bits 7-9 */
#define KEL_VIEW_PATTERNS_SHOWN (1u << 17)
#define KEL_VIEW_TRANSPARENCY (1u << 19)
#define KEL_VIEW_ACCELERATED (1u << 22)

/* The fence: points in view axes relative to the view origin. */
typedef struct KelFence {
    int32_t view;    /* the view it was placed in */
    int32_t count;   /* 0: no fence */
    int32_t mode;    /* 1: operations take the inside only */
    int32_t reserved;
    DPoint2d points[KEL_FENCE_MAX];
} KelFence;

/* Active design settings. Fields are added as modules come to read them. */
typedef struct Tcb {
    char dgnFileName[KEL_MAXPATH]; /* path of the active design file */
    int32_t ndices;                /* dimension of the design: 2 or 3 (set with qhDesign_setDimension) */
    int32_t activeLevel;           /* active symbology: level 1..64, colour, weight, style */
    int32_t activeColour, activeWeight, activeStyle;
    uint32_t unitFactor1;          /* sub units per master unit */
    uint32_t unitFactor2;          /* design units per sub unit */
    double uorPerMaster;           /* design units per master unit (factor 1 x factor 2) */
    int32_t refFileCount;          /* reference files 1..refFileCount (refFilePP) */
    double scaleFactor;            /* host scale factor (chord tolerances) */
    double detailA, detailB;       /* drawing detail values */
    char backgroundImage[KEL_MAXPATH];
    uint32_t viewFlags[KEL_MAX_VIEWS];
    KelViewRecord views[KEL_MAX_VIEWS];
    CameraInfo viewCameras[KEL_MAX_VIEWS]; /* the 40-byte block of each view */
    KelFence fence;
    uint32_t lightFlags;           /* bit 0 ambient, 1 sun, 2 eye light, 11 linear texture filter */
    double ambient[3], ambientIntensity;
    double eyeLight[3], eyeLightIntensity;
    double sun[3], sunIntensity, sunDirection[3];
} Tcb;

/* Byte 0: nonzero in a three-dimensional design. */
typedef struct VrexModes { uint8_t is3d; uint8_t reserved[3]; } VrexModes;
typedef struct UserPrefs { int32_t reserved; } UserPrefs;
typedef struct GraphConfig { int32_t numScreens; } GraphConfig;
typedef struct QlDialogState { int32_t imageType; intptr_t imageValue; } QlDialogState;

QH_EXPORT extern Tcb *tcbP;
QH_EXPORT extern VrexModes *vrex_modesP;
QH_EXPORT extern UserPrefs **userPrefsPP;
QH_EXPORT extern GraphConfig *graphConfigP;
QH_EXPORT extern QlDialogState *qlDialogStateP;

QH_EXPORT extern const double *fc_zeroP, *fc_onehalfP, *fc_1P, *fc_2P, *fc_3P, *fc_4P, *fc_5P,
    *fc_piP, *fc_2piP, *fc_piover180P, *fc_180overpiP, *fc_epsilonP, *fc_p0001P;

/* ---- Files --------------------------------------------------------------- */

/* Splits `path` into its parts; each output may be null and receives at most
 * KEL_MAXPATH bytes. dev: always "" on this platform. dir: up to and including
 * the last '/'. name: the last component without its extension. ext: the text
 * after the last dot of the last component, without the dot ("a.b.c" gives
 * name "a.b", ext "c"; dots in directory names are ignored; a name without a
 * dot, or with only a leading dot as in ".profile", has ext ""). Returns 0,
 * or -1 for a null path. */
QH_EXPORT int32_t kelFile_parseName(const char *path, char *dev, char *dir, char *name, char *ext);
/* Joins parts into `out` (KEL_MAXPATH bytes); a '/' is added after a non-empty
 * dir that lacks one, and a '.' before a non-empty ext that lacks one. Null
 * parts are empty. Returns 0, or -1 when the result does not fit. */
QH_EXPORT int32_t kelFile_buildName(char *out, const char *dev, const char *dir, const char *name,
                                    const char *ext);
/* Looks for `name` as given, then in each directory of `pathList` (separated
 * by ';'; an element starting with "QL_" is the value of that environment
 * variable, itself a ';' list); a name without extension also tries
 * `defaultExt`. Stores the first readable file in `found` (KEL_MAXPATH bytes).
 * Returns 0 when found, -1 otherwise. */
QH_EXPORT int32_t kelFile_find(char *found, const char *name, const char *pathList,
                               const char *defaultExt);
/* Advances the number in a file name by `by`: the last run of digits before
 * the extension counts, its zero padding is kept and it grows on carry
 * ("f099.tif" + 1 gives "f100.tif"). `name` is a buffer of KEL_MAXPATH bytes.
 * Returns 0, 1 when the name holds no number (unchanged), -1 when the result
 * would not fit or would be negative (unchanged). */
QH_EXPORT int32_t kelString_incrementNumber(char *name, int32_t by);
/* Stamps a file with an OS file type and creator code. This platform has no
 * such stamp: the call is recorded (see testing.h) and 0 returned. */
QH_EXPORT int32_t kelFile_setFileType(const char *path, uint32_t fileType, uint32_t creator);

/* Shortens `path` in place to at most `length` characters: the file name
 * and as many trailing directories as fit, behind "..." ("/a/b/c/name.x"
 * at 14 gives ".../c/name.x"); when not even ".../name" fits, "..." and the
 * end of the name. A path that fits is unchanged. 0, or -1 for a null path. */
QH_EXPORT int32_t kelFile_abbreviateName(char *path, int32_t length);

/* ---- Configuration variables ------------------------------------------- */

/* The value of the configuration variable that `text` names as "$(NAME)",
 * in a new host block (dlmSystem_kelFree), or null when the text names none.
 * Variables are set by the host program (qhConfig_set) and seeded from the
 * environment's QL_ variables. */
QH_EXPORT char *kelSystem_expandCfgVar(const char *text);

/* ---- Image forwarding (to rasterio's imageDLM_ exports) ------------------ */

QH_EXPORT int32_t kelImage_typeFromExtension(const char *path);
QH_EXPORT int32_t kelImage_extractTarnAttach(double *origin, double *extent, int32_t *orientation,
                                            const char *path);
QH_EXPORT int32_t kelImage_updateTarnAttach(const double *origin, const double *extent,
                                           const char *path);

#ifdef __cplusplus
}

namespace qh {
/* Calls an application's function with up to six arguments (the rest 0). */
template <typename... A>
inline intptr_t call(KelDesc *d, KelFunction f, A... a) {
    static_assert(sizeof...(A) <= 6, "at most six arguments");
    intptr_t v[6] = {static_cast<intptr_t>(a)...};
    return dlmSystem_callKelFunction(d, f, v[0], v[1], v[2], v[3], v[4], v[5]);
}
}  // namespace qh
#endif

#endif
