// Script files from untrusted input through the reader, then loaded over a
// small fixed design, played for a few frames (originals, frames, views,
// lights, drawing) and unloaded.
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "animate/animate.h"
#include "quillhost/animscript.h"
#include "quillhost/design.h"
#include "quillhost/expression.h"
#include "quillhost/view.h"

namespace {
// Elements 100 to 105 each have a keyFrameOf partner in K1 of the same kind and vertex or pole
// count: line string 100 has three points here and three in K1, its last moving from (10,10,0) to
// (20,20,0). HEAD pairs through tag 8 in the same way. K2 places K1 as a nested cell and adds its
// own partner for 100. The lamp's cellTag 7 and tag 8 match ROBOT and its HEAD, so tags must be
// changed on both sides together.
const char kDesign[] = R"({"format": "quillhost-design", "version": 1, "dimension": 3, "units": 1,
 "views": [{"number": 0, "origin": [0, 0, 0], "extent": [200, 100, 100], "rotation": "top"}],
 "savedViews": [{"name": "wide", "origin": [-50, -50, 0], "extent": [100, 100, 100], "rotation": "top"}],
 "lights": [{"name": "lamp", "type": "point", "cellTag": 7, "tag": 8}],
 "elements": [
  {"kind": "lineString", "tag": 100, "points": [[0, 0, 0], [10, 0, 0], [10, 10, 0]]},
  {"kind": "arc", "tag": 101, "centre": [0, 0, 0], "primary": 5, "secondary": 3, "start": 0, "sweep": 90},
  {"kind": "text", "tag": 102, "origin": [1, 1, 0], "text": "A", "height": 2},
  {"kind": "cone", "tag": 103, "centres": [[0, 0, 0], [0, 0, 5]], "radii": [2, 1]},
  {"kind": "bsplineCurve", "tag": 104, "order": 3, "poles": [[0, 0, 0], [5, 5, 0], [10, 0, 0]], "weights": [1, 2, 1]},
  {"kind": "complexChain", "tag": 105, "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]},
   {"kind": "line", "points": [[1, 0, 0], [1, 1, 0]]}]},
  {"kind": "sharedCellDefinition", "name": "K1", "elements": [
   {"kind": "lineString", "keyFrameOf": 100, "points": [[0, 0, 0], [20, 0, 0], [20, 20, 0]]},
   {"kind": "arc", "keyFrameOf": 101, "centre": [5, 0, 0], "primary": 6, "secondary": 2, "start": 0, "sweep": 90},
   {"kind": "text", "keyFrameOf": 102, "origin": [3, 1, 0], "text": "A", "height": 4, "angle": 30},
   {"kind": "cone", "keyFrameOf": 103, "centres": [[0, 0, 0], [5, 0, 0]], "radii": [1, 3]},
   {"kind": "bsplineCurve", "keyFrameOf": 104, "order": 3, "poles": [[0, 0, 1], [5, 9, 0], [10, 0, 2]], "weights": [1, 3, 1]},
   {"kind": "complexChain", "keyFrameOf": 105, "elements": [{"kind": "line", "points": [[0, 0, 0], [2, 0, 0]]},
    {"kind": "line", "points": [[2, 0, 0], [2, 2, 0]]}]},
   {"kind": "cell", "name": "HEAD", "keyFrameOf": 8, "origin": [0, 3, 5], "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]}]},
  {"kind": "sharedCellDefinition", "name": "K2", "elements": [
   {"kind": "sharedCell", "name": "K1", "origin": [1, 1, 1]},
   {"kind": "lineString", "keyFrameOf": 100, "points": [[0, 0, 0], [20, 5, 0], [20, 20, 9]]}]},
  {"kind": "actor", "name": "ROBOT", "tag": 7, "elements": [
   {"kind": "cell", "name": "HEAD", "tag": 8, "origin": [0, 0, 5], "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]}]},
  {"kind": "actor", "name": "RIG", "origin": [0, -100, 50], "elements": [
   {"kind": "camera", "name": "CAM1", "lens": 40, "distance": 100, "size": 80, "front": 2,
    "elements": [{"kind": "line", "points": [[0, 0, 0], [0, 0, -1]]}]},
   {"kind": "camera", "name": "CAM2", "distance": 100, "size": 80}]},
  {"kind": "bsplineCurve", "tag": 50, "order": 2, "poles": [[0, 0, 0], [100, 0, 0]]},
  {"kind": "shape", "tag": 51, "points": [[0, 0, 0], [9, 0, 0], [9, 9, 0]]}
 ]})";

// The design text is fixed, so a load failure means the fixture itself is broken; trapping stops
// the run at once instead of playing every script against an empty design. The length is sizeof
// minus one to leave out the terminating zero.
bool setUp() {
    char error[256];
    if (qhDesign_loadBuffer(kDesign, sizeof kDesign - 1, "anim.json", "", 0, error, sizeof error) != 0) __builtin_trap();
    kelAnimate_publishSymbols(0);
    kelAnimate_designFileInitialize();
    qhView_create(0, 64, 48);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The static initialiser runs on the first input and the design then stays loaded for the
    // whole process, so each input has to release what it adds.
    static bool ready = setUp();
    (void)ready;
    AnimScriptFile *f = nullptr;
    char error[512];
    // Text the reader refuses ends the input here; everything below works on an accepted script.
    if (qhScript_loadBuffer(&f, reinterpret_cast<const char *>(data), size, "fuzz.json", nullptr, error,
                            sizeof error) != 0)
        return 0;
    qhScript_publishVariables(f, 0);
    // Zero is the fallback if the load sets no frame count, since its result is not checked; the
    // loop then plays frames 1, 15, 0 and 1.
    int32_t maxFrame = 0;
    kelAnimate_loadScript(&maxFrame, qhScript_record(f));
    ElementDescr *originals = nullptr;
    kelAnimate_getOriginal(&originals, -1, 0);
    ElementDescr *headers = nullptr;
    kelAnimate_getOriginal(&headers, 0, 1);
    // The list is not sorted, so play also jumps backwards: a maxFrame of 10 gives 1, 15, 5 and
    // 11. The last entry is one past the end, and the INT32_MAX test keeps that addition from
    // overflowing.
    for (int32_t frame : {1, 15, maxFrame / 2, maxFrame < INT32_MAX ? maxFrame + 1 : maxFrame}) {
        kelAnimate_setFrameNumber(frame);
        ElementDescr *now = nullptr;
        // Each frame gets its own chain built from the same originals, so the originals must live
        // until the loop is over while this chain is freed in every pass.
        kelAnimate_getFrameFromOriginal(&now, originals);
        for (ElementDescr *e = now; e; e = e->next) {
            KelAnimDisplayRecord display{{0, 0, 0}, 0};
            kelAnimate_positionActors(0, 0, nullptr, &display, 0, 0, e, 1);
        }
        kelElmdscr_freeAll(&now);
        kelAnimate_interpolateView(0);
        kelAnimate_interpolateLights();
    }
    // Runs with the last frame of the loop still set. Both chains belong to this function and are
    // freed separately.
    ElementDescr *shaped = nullptr, *orig = nullptr;
    kelAnimate_getKeyFrameElements(&shaped, &orig, "K1");
    kelElmdscr_freeAll(&shaped);
    kelElmdscr_freeAll(&orig);
    kelElmdscr_freeAll(&originals);
    kelElmdscr_freeAll(&headers);
    // The record given to the loader came from f, so the script is unloaded before f is freed.
    kelAnimate_unloadScript();
    kelView_freeLightSources(render_designLightPP);
    qhScript_free(f);
    return 0;
}
