// The in-memory model of a loaded script and the module's frame state.
#pragma once

#include "internal.h"
#include "quillhost/avltree.h"
#include "quillhost/bspline.h"
#include "quillhost/design.h"

namespace anim {

constexpr int32_t kNameMax = KEL_ANIM_NAME_MAX;
constexpr int32_t kMaxSubScriptDepth = 32;

struct KeyFrameRecord {
    int32_t frame;
    int32_t interpolation;
    int32_t easing;
    char name[kNameMax];
    ElementDescr *element;
    KeyFrameRecord *next, *previous;
};

struct ActorTransform {
    int32_t begin, end;
    const char *expr[9];
    ActorTransform *next;
};

struct PathRecord {
    int32_t begin, end;
    AnimPathData data;
    KelBsplineCurve curve;
    double length;
    int32_t count;
    double *segments;  // count - 1 lengths, null for fewer than two points
    DPoint3d *points;
    PathRecord *next;
};

struct ViewStep {
    int32_t kind;  // 1 saved view, 0 camera
    char name[kNameMax];
    int32_t frame;
    ElementDescr *chain;
    ViewStep *next;
};

struct TargetRecord {
    char name[kNameMax];
    int32_t begin, end;
    ElementDescr *chain;
    TargetRecord *next;
};

struct Model {
    KelAvlTree **trees = nullptr;  // key frames per file
    int32_t treeCount = 0;
    KelAvlTree *actors = nullptr;
    KelAvlTree *paths = nullptr;
    ViewStep *views = nullptr;
    TargetRecord *targets = nullptr;
    const AnimScript *script = nullptr;
    bool hidden = false;  // drawing: the host's redraw must not call back
    bool drawWhole = false;  // the application that draws cells whole was loaded
    DPoint3d rangeLo{0, 0, 0}, rangeHi{0, 0, 0};
};

Model &model();
const AnimScript *loadedScript();  // null when none or hidden

// Frame state, published to the evaluator.
extern int32_t g_frame, g_beginFrame, g_endFrame, g_maxFrame;
extern double g_tSeconds, g_pi, g_pathLength;

// Bounded string helpers.
void copyName(char *out, const char *in, size_t outBytes = kNameMax);
void compoundName(char *out, const char *name, const char *file);
bool sameFile(const char *a, const char *b);
void masterNameExt(char *out);
// The cell name of a cell (trailing spaces dropped), "" otherwise.
void cellName(char out[KEL_SHAREDNAME_MAX], const ElementDescr *d);
bool sameCellName(const char *cell, const char *name);

// Design access.
const KelRefFile *refFile(int32_t file);  // 1-based, null outside the table
// Reads and flattens the key-frame shared cell `name` of file n into a chain
// of duplicates of its components (definitions replaced by their
// components). 0 or a failure.
int32_t readKeyFrameCell(ElementDescr **chain, const char *name, int32_t file);
// The key-frame tag of a component (linkage 20900), 0 when none.
int32_t keyFrameTag(const ElementDescr *d);
// Scans `file` for candidate (actor) cells and calls fn(chain, position,
// arg) for each; fn says whether it took the chain over and whether the
// scan goes on. Returns whether a chain was taken with a stop.
enum CandidateAction { kCandidateSkip, kCandidateTakeAndStop, kCandidateTakeAndGoOn };
bool readCandidates(int32_t file, CandidateAction (*fn)(ElementDescr *, int32_t, void *), void *arg);
// Keeps only actor and camera cells among the components, recursively.
void pruneToActors(ElementDescr *d);
void unlinkComponent(ElementDescr *parent, ElementDescr *c);
void appendChain(ElementDescr **chain, ElementDescr *d);

// Key frames of an element of file n, and reshaping.
KeyFrameRecord *keyFramesOf(int32_t tag, int32_t file);
// The four key elements (K-1, K0, K1, K2) in force at frame f, the
// parameter between K0 and K1 and K1's method.
struct Selection {
    const ElementDescr *keys[4];
    double t;
    int32_t method;
};
Selection selectKeys(KeyFrameRecord *first, int32_t f);
// Reshapes `element` by its key frames at the current frame into *out (a new
// descriptor); false when it has none or the reshaping fails.
bool shapeAtFrame(ElementDescr **out, const ElementDescr *element, int32_t file);
// Reshapes element by four key elements with parameter t and method.
bool reshape(ElementDescr **out, const ElementDescr *element, const ElementDescr *const keys[4], double t,
             int32_t method);
// Moves actor cells in d (a chain head, not its next elements) of file n at
// the current frame; true when anything moved.
bool positionActorsIn(ElementDescr *d, int32_t file);
int32_t evaluate(double *out, const char *expression);  // 0 when it evaluates
// The point at `distance` along a path's polyline (a record with points).
DPoint3d pointAlong(const PathRecord &p, double distance);
// The saved view whose Radix-50 name is r50 among the elements of a scan
// buffer of `bytes`, copied to out (KEL_ELEMENT_MAX_BYTES): 0; 1 when none
// is in the buffer; 0x8000 when the match does not fit.
int32_t findSavedView(uint8_t *out, const uint8_t *buffer, size_t bytes, const uint16_t r50[2]);

void freeChain(ElementDescr *d);  // kelElmdscr_freeAll on a pointer copy

}  // namespace anim
