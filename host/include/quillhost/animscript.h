/* Animation scripts as the host builds them and the animation module reads
 * them: a script record holding two string lists, the entries those lists
 * point to, and the script file that fills them (docs/script-file.md). */
#ifndef QUILLHOST_ANIMSCRIPT_H
#define QUILLHOST_ANIMSCRIPT_H

#include <stddef.h>
#include <stdint.h>

#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StringList;

/* A script. Entries take four list members each: member 4k + 1 the entry's
 * name with an info record whose data points to its ScriptEntry, member
 * 4k + 2 the design file (name and extension) it belongs to. Variables take
 * three: member 3k + 1 the expression with an info record whose data points
 * to the double that receives its value. The other members are the host's. */
typedef struct AnimScript {
    int32_t reserved[2];
    struct StringList *entries;
    struct StringList *variables;
} AnimScript;

enum {
    ANIM_ENTRY_KEYFRAME = 0,
    ANIM_ENTRY_SAVEDVIEW = 1,
    ANIM_ENTRY_ACTOR = 2,
    ANIM_ENTRY_PATH = 3,
    ANIM_ENTRY_CAMERA = 4,
    ANIM_ENTRY_TARGET = 5,
    ANIM_ENTRY_SUBSCRIPT = 6
};

#define ANIM_EXPRESSION_MAX 260 /* bytes of a path entry's distance expression */

/* Type 0: key frame. */
typedef struct AnimKeyFrameData {
    int32_t easing;        /* 0..4 */
    int32_t interpolation; /* 0 linear, 1 smooth */
} AnimKeyFrameData;

/* Type 3: the 384 pointer-free bytes from entry byte 16. */
typedef struct AnimPathData {
    int32_t tag;          /* 16: association tag of the path element */
    int32_t easing;       /* 20 */
    Transform placement;  /* 24: the actor relative to the path frame */
    double startParam;    /* 120 */
    double endParam;      /* 128 */
    int32_t hasDistance;  /* 136 */
    char distance[ANIM_EXPRESSION_MAX]; /* 140: distance expression, master units */
} AnimPathData;

typedef struct ScriptEntry {
    int32_t type;   /* ANIM_ENTRY_… */
    int32_t begin;  /* frames */
    int32_t end;
    int32_t skip;   /* non-zero: not loaded */
    union {
        AnimKeyFrameData keyFrame;  /* 0 */
        /* 2: rotation x y z (degrees), translation x y z (master units),
         * scale x y z; null: the default */
        const char *actor[9];
        AnimPathData path;          /* 3 */
        struct {
            int32_t repeat;         /* 16: 0 means 1 */
            int32_t reserved;
            AnimScript script;      /* 24 */
        } sub;                      /* 6 */
    } u;
} ScriptEntry;

#ifdef __cplusplus
static_assert(offsetof(ScriptEntry, u) == 16, "type data at byte 16");
static_assert(offsetof(ScriptEntry, u.actor) == 16 && sizeof(((ScriptEntry *)0)->u.actor) == 72,
              "nine expression pointers from byte 16");
static_assert(offsetof(ScriptEntry, u.path.placement) == 24 && offsetof(ScriptEntry, u.path.startParam) == 120 &&
                  offsetof(ScriptEntry, u.path.endParam) == 128 &&
                  offsetof(ScriptEntry, u.path.hasDistance) == 136 &&
                  offsetof(ScriptEntry, u.path.distance) == 140 && sizeof(AnimPathData) == 384,
              "path data: 384 bytes from byte 16");
static_assert(offsetof(ScriptEntry, u.sub.script) == 24, "embedded script at byte 24");
#endif

/* ---- The script file ---------------------------------------------------------
 * A script as the host keeps it: one block owning the record, its lists,
 * entries and expressions. */
typedef struct AnimScriptFile AnimScriptFile;

/* Reads a script file `{"design": FILE, "script": {...}}`, or the "script"
 * member of a design file. *script gets the loaded script (owned by *out);
 * designPath (KEL_MAXPATH bytes, may be null) the design file named, resolved
 * against the script's folder ("" when the file is itself a design). 0, or
 * -1 with "FILE:LINE:COLUMN: message" or "FILE: at PATH: message" in
 * `error`; -116 without memory. */
QH_EXPORT int32_t qhScript_load(AnimScriptFile **out, const char *path, char *designPath,
                                char *error, size_t errorBytes);
QH_EXPORT int32_t qhScript_loadBuffer(AnimScriptFile **out, const char *data, size_t size,
                                      const char *name, char *designPath, char *error,
                                      size_t errorBytes);
QH_EXPORT AnimScript *qhScript_record(AnimScriptFile *file);
/* Publishes each variable's value (a double) under its name in `context`,
 * until the file is freed. 0, or -1 when a name could not be published. */
QH_EXPORT int32_t qhScript_publishVariables(AnimScriptFile *file, int32_t context);
QH_EXPORT void qhScript_free(AnimScriptFile *file);

#ifdef __cplusplus
}
#endif

#endif
