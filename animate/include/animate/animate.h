/* The animation player: scripts, frame state, key-framed elements, actors,
 * paths, views from saved views and cameras, moving lights, and the geometry
 * services behind them. Every export runs on the host's thread. */
#ifndef ANIMATE_ANIMATE_H
#define ANIMATE_ANIMATE_H

#include <stdint.h>

#include "quillhost/animscript.h"
#include "quillhost/bspline.h"
#include "quillhost/element.h"
#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names (entry names, compound names, file names) are at most this many
 * bytes with the terminator; every output buffer of the name exports holds
 * at least this much. */
#define KEL_ANIM_NAME_MAX 516

#define KEL_ANIM_FAIL 0x8000
#define KEL_ANIM_NOMEMORY (-116)
#define KEL_ANIM_BADFILE (-107)
#define KEL_ANIM_NOTATTACHED (-125)

/* Frames per second of the animation: 14 until kelAnimate_setSpeed. */
QH_EXPORT extern double framesPerSecondG;

/* ---- Script and frames ---------------------------------------------------- */

/* Loads a script (unloading a loaded one first). *maxFrame (may be null)
 * receives the largest frame reached. 0 when that is at least 1, else
 * 0x8000; -116 when memory runs out (nothing stays loaded). */
QH_EXPORT int32_t kelAnimate_loadScript(int32_t *maxFrame, const AnimScript *script);
QH_EXPORT int32_t kelAnimate_unloadScript(void);
QH_EXPORT int32_t kelAnimate_isScriptLoaded(void);
/* Sets "frame" and "tSeconds" and evaluates the script's variables. */
QH_EXPORT int32_t kelAnimate_setFrameNumber(int32_t frame);
/* Zero and non-finite speeds are ignored. */
QH_EXPORT void kelAnimate_setSpeed(double framesPerSecond);
QH_EXPORT int32_t kelAnimate_setBeginFrame(int32_t frame);
QH_EXPORT int32_t kelAnimate_setEndFrame(int32_t frame);
/* Publishes frame, tSeconds, pi, beginFrame, endFrame, maxFrame, pathLength. */
QH_EXPORT int32_t kelAnimate_publishSymbols(int32_t context);
/* Records the design range (used for cameras' back distances). */
QH_EXPORT int32_t kelAnimate_designFileInitialize(void);

/* ---- Names (buffers of KEL_ANIM_NAME_MAX bytes) ------------------------------ */

QH_EXPORT void kelAnimate_createCompoundName(char *out, const char *name, const char *file);
/* Cuts `compound` at its first '~' (in place). Outputs may be null. */
QH_EXPORT void kelAnimate_extractCompoundName(char *nameOut, char *fileOut, char *compound);
QH_EXPORT void kelAnimate_extractNameAndExt(char *out, const char *path);
/* 0; -107 for a number outside the table, -125 for a detached file. */
QH_EXPORT int32_t kelAnimate_fileNameFromNumber(char *out, int32_t fileNumber);

/* ---- Cells ------------------------------------------------------------------------ */

QH_EXPORT int32_t kelAnimate_isActorCell(const ElementDescr *d);
QH_EXPORT int32_t kelAnimate_isCameraCell(const ElementDescr *d);
QH_EXPORT int32_t kelAnimate_isCompressionInstance(const ElementDescr *d);
/* The first camera cell in the chain or its components (depth first) named
 * `name` cut at its '~' (cut in place); null if none. */
QH_EXPORT ElementDescr *kelAnimate_findCameraInEdP(ElementDescr *chain, char *name);
/* Scans the master file for the camera cell `name`: its whole top-level
 * chain (*out, the caller frees it) and file position. 0 or 0x8000. */
QH_EXPORT int32_t kelAnimate_findCameraEdP(ElementDescr **out, int32_t *position, const char *name);

/* ---- Key frames and originals ---------------------------------------------------- */

QH_EXPORT int32_t kelAnimate_getKeyFrameElements(ElementDescr **shaped, ElementDescr **originals,
                                                 const char *keyFrameName);
/* view < 0: no display filter. 0, or 0x8000 for an empty result. */
QH_EXPORT int32_t kelAnimate_getOriginal(ElementDescr **out, int32_t view, int32_t headersOnly);
QH_EXPORT int32_t kelAnimate_getFrameFromOriginal(ElementDescr **out, const ElementDescr *originals);

/* ---- Drawing, views, lights ------------------------------------------------------- */

/* The display record: its fourth word is the element's file number. */
typedef struct KelAnimDisplayRecord {
    int32_t reserved[3];
    int32_t fileNumber;
} KelAnimDisplayRecord;
/* 0 without a script (the host draws), 2 deferred as transparent, else 1. */
QH_EXPORT int32_t kelAnimate_positionActors(intptr_t unused, int32_t drawMode, const void *windowRecord,
                                            const KelAnimDisplayRecord *display, int32_t view,
                                            intptr_t unused2, ElementDescr *element,
                                            int32_t deferTransparent);
QH_EXPORT int32_t kelAnimate_interpolateView(int32_t view);
QH_EXPORT int32_t kelAnimate_interpolateLights(void);

/* ---- Geometry ---------------------------------------------------------------------- */

/* The path frame at the curve point nearest `point`; outputs may be null. */
QH_EXPORT int32_t kelAnimate_getPathTransform(Transform *toWorld, Transform *toLocal,
                                              const KelBsplineCurve *curve, const DPoint3d *point);
QH_EXPORT void kelRMatrix_fromDQuat(RotMatrix *out, const DQuat *q);
QH_EXPORT void kelRMatrix_toDQuat(DQuat *out, const RotMatrix *m);
/* Always a rotation: degenerate columns are completed to a right-handed
 * basis. scales (column lengths) may be null. */
QH_EXPORT void kelRMatrix_orthoNormalize(RotMatrix *out, DPoint3d *scales, const RotMatrix *in);
/* Column i of `in` times scale i (x, y, z); out may be in. */
QH_EXPORT void kelRMatrix_scaleColumns(RotMatrix *out, const DPoint3d *scales, const RotMatrix *in);
QH_EXPORT int32_t kelTMatrix_fromCell(Transform *toWorld, Transform *toLocal, const ElementDescr *cell);
QH_EXPORT void kelTMatrix_rotateAndTranslate(Transform *toWorld, Transform *toLocal,
                                             const RotMatrix *rotation, const DPoint3d *origin);
QH_EXPORT int32_t kelElmdscr_transformSingle(ElementDescr *d, const Transform *t);
/* Copies the saved-view element named `name` into `out` (KEL_ELEMENT_MAX_BYTES
 * bytes). 0 or 0x8000. */
QH_EXPORT int32_t kelView_getSavedViewElement(uint8_t *out, const char *name);

#ifdef __cplusplus
}
#endif

#endif
