// Scripts against a small design: loading (chains clamped and wrapped,
// discarded keys, sub-script placement, cycles, reloading, memory
// failures), frame state and symbols, reshaping, actors, paths, views and
// lights.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model.h"
#include "qhtest.h"
#include "quillhost/design.h"
#include "quillhost/expression.h"
#include "quillhost/stringlist.h"
#include "quillhost/view.h"

namespace {

// Loads small scripts against one shared design and checks both the model they build and what the
// module gives for chosen frames. The usual path is script(), which parses JSON entries into a
// record, then load(), which makes that record current, then a frame number, then a query for
// elements, views, lights or symbols. KEY1 and KEY2 are the key frame cells, ROBOT is the moving
// actor, RIG carries a camera and tag 50 is a straight path 100 long. The loaded script, the frame
// and the symbols are global state, so the fixture sets them up and clears them around each test.
const char *kDesign = R"({"format": "quillhost-design", "version": 1, "dimension": 3, "units": 1,
 "views": [{"number": 0, "origin": [0, 0, 0], "extent": [200, 100, 100], "rotation": "top"}],
 "savedViews": [{"name": "wide", "origin": [-50, -50, 0], "extent": [100, 100, 100], "rotation": "top"}],
 "lights": [{"name": "lamp", "type": "point", "position": [0, 0, 0], "cellTag": 7, "tag": 8}],
 "elements": [
  {"kind": "lineString", "tag": 100, "points": [[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0]]},
  {"kind": "shape", "tag": 101, "points": [[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0]]},
  {"kind": "cell", "name": "BOX", "tag": 102, "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]},
  {"kind": "lineString", "tag": 103, "points": [[0, 0, 0], [10, 0, 0], [10, 10, 0]]},
  {"kind": "sharedCellDefinition", "name": "KEY1", "elements": [
   {"kind": "lineString", "keyFrameOf": 100, "points": [[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0]]},
   {"kind": "shape", "keyFrameOf": 101, "points": [[0, 0, 0], [20, 0, 0], [20, 20, 0], [0, 20, 0]]},
   {"kind": "cell", "name": "BOX", "keyFrameOf": 102, "origin": [100, 0, 0],
    "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]},
   {"kind": "lineString", "keyFrameOf": 103, "points": [[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0]]},
   {"kind": "line", "points": [[0, 0, 0], [1, 1, 1]]}]},
  {"kind": "sharedCellDefinition", "name": "KEY2", "elements": [
   {"kind": "lineString", "keyFrameOf": 100, "points": [[100, 0, 0], [110, 0, 0], [110, 10, 0], [100, 10, 0]]},
   {"kind": "shape", "keyFrameOf": 101, "points": [[0, 0, 0], [20, 0, 0], [20, 20, 0], [10, 30, 0], [0, 20, 0]]},
   {"kind": "cell", "name": "BOX", "keyFrameOf": 102, "origin": [200, 0, 0], "angle": 90,
    "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]},
   {"kind": "lineString", "keyFrameOf": 103, "points": [[5, 0, 0], [15, 0, 0], [15, 10, 0], [5, 10, 0]]}]},
  {"kind": "actor", "name": "ROBOT", "tag": 7, "elements": [
   {"kind": "cell", "name": "HEAD", "tag": 8, "origin": [0, 0, 5], "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]}]},
  {"kind": "actor", "name": "RIG", "origin": [0, -100, 50], "elements": [
   {"kind": "camera", "name": "CAM1", "lens": 0, "distance": 100, "size": 80,
    "elements": [{"kind": "line", "points": [[0, 0, 0], [0, 0, -1]]}]},
   {"kind": "line", "points": [[0, 0, 0], [5, 0, 0]]}]},
  {"kind": "bsplineCurve", "tag": 50, "order": 2, "poles": [[0, 0, 0], [100, 0, 0]]},
  {"kind": "sharedCell", "name": "KEY1", "tag": 200, "compression": true},
  {"kind": "sharedCell", "name": "KEY1", "tag": 201}
 ]})";

class Scripts : public qhtest::HostTest {
  protected:
    // The design must be in place before the module is initialised for it. The speed of 14 frames
    // per second is what makes frame 7 fall at 0.5 seconds in the variable test.
    void SetUp() override {
        qhtest::HostTest::SetUp();
        char error[512];
        ASSERT_EQ(qhDesign_loadBuffer(kDesign, std::strlen(kDesign), "anim.json", "", 0, error, sizeof error), 0)
            << error;
        kelAnimate_publishSymbols(0);
        kelAnimate_designFileInitialize();
        kelAnimate_setSpeed(14);
    }
    void TearDown() override {
        // Unloading comes before the files are freed, since the loaded script is a record inside
        // one of them. Some tests have already unloaded by now, so this may be a second call.
        kelAnimate_unloadScript();
        for (AnimScriptFile *f : files_) qhScript_free(f);
        qhExpression_reset();
        qhDesign_reset();
        qhtest::HostTest::TearDown();
    }
    // Wraps the entries and variables in a whole script document, parses it and publishes its
    // variables as symbols. The file is kept in files_, so the returned record stays valid until
    // TearDown and callers don't free it. Returns null when parsing fails.
    AnimScript *script(const std::string &entries, const std::string &variables = "[]") {
        std::string text = R"({"design": "anim.json", "script": {"entries": [)" + entries + "], \"variables\": " +
                           variables + "}}";
        AnimScriptFile *f = nullptr;
        char error[512];
        EXPECT_EQ(qhScript_loadBuffer(&f, text.data(), text.size(), "s.json", nullptr, error, sizeof error), 0)
            << error;
        if (!f) return nullptr;
        files_.push_back(f);
        qhScript_publishVariables(f, 0);
        return qhScript_record(f);
    }
    int32_t load(AnimScript *s, int32_t *maxFrame = nullptr) {
        // Starts at -1, a value no test expects, so a load that leaves the maximum unwritten shows
        // up in the caller's comparison.
        int32_t m = -1;
        int32_t r = kelAnimate_loadScript(&m, s);
        if (maxFrame) *maxFrame = m;
        return r;
    }
    std::vector<ElementDescr *> owned_;
    // Owns the files made by script(). Several may be alive in one test, as each load of a new
    // script adds one.
    std::vector<AnimScriptFile *> files_;

    // Returns a descriptor the caller must release with freeChain, or null after a failed lookup,
    // which is recorded with the tag.
    ElementDescr *byTag(int32_t tag) {
        ElementDescr *d = nullptr;
        EXPECT_EQ(kelAssoc_getElementDescr(&d, tag, 0), 0) << tag;
        return d;
    }
    // Gives NaN for a vertex past the end or when nothing was extracted. NaN fails a nearness
    // check, so a missing vertex can't pass for a coordinate of 0.
    static DPoint3d vertex(const ElementDescr *d, int i) {
        DPoint3d p[KEL_MAX_VERTICES];
        int32_t n = 0;
        kelLinear_extract(p, &n, d, 0);
        return i < n ? p[i] : DPoint3d{NAN, NAN, NAN};
    }
    static DPoint3d origin(const ElementDescr *d) {
        // Preset to NaN for the same reason as in vertex(): if the extraction writes nothing, the
        // comparison fails.
        DPoint3d o{NAN, NAN, NAN};
        kelCell_extract(&o, nullptr, nullptr, d);
        return o;
    }
};

// KEY1 stands at both ends, so the motion runs out to KEY2 at frame 20 and back by frame 30, and
// the chains built from it wrap. The text has no closing comma, so tests can append further
// entries.
const std::string kKeys = R"({"kind": "keyframe", "name": "KEY1", "file": "anim.json", "begin": 10},
 {"kind": "keyframe", "name": "KEY2", "file": "anim.json", "begin": 20},
 {"kind": "keyframe", "name": "KEY1", "file": "anim.json", "begin": 30})";

TEST_F(Scripts, KeyFrameChainsWrapAndClamp) {
    int32_t maxFrame;
    ASSERT_EQ(load(script(kKeys), &maxFrame), 0);
    EXPECT_EQ(maxFrame, 30);
    EXPECT_EQ(kelAnimate_isScriptLoaded(), 1);
    // The same key frame first and last: the chain wraps.
    anim::KeyFrameRecord *k = anim::keyFramesOf(100, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->frame, 10);
    EXPECT_EQ(k->next->frame, 20);
    EXPECT_EQ(k->next->next->frame, 30);
    EXPECT_EQ(k->next->next->next->frame, 20) << "after 30 comes 20";
    EXPECT_EQ(k->previous->frame, 20) << "before 10 comes 20";
    // Different first and last key frames clamp.
    ASSERT_EQ(load(script(R"({"kind": "keyframe", "name": "KEY1", "file": "anim.json", "begin": 10},
        {"kind": "keyframe", "name": "KEY2", "file": "anim.json", "begin": 20})")),
              0);
    // Fetched again because the load above has built new chains. With clamping, the first record
    // is its own previous and the last is its own next, so walking the chain never meets a null.
    k = anim::keyFramesOf(100, 0);
    EXPECT_EQ(k->previous, k);
    EXPECT_EQ(k->next->next, k->next);
    // A later entry for an earlier frame is discarded.
    ASSERT_EQ(load(script(R"({"kind": "keyframe", "name": "KEY2", "file": "anim.json", "begin": 20},
        {"kind": "keyframe", "name": "KEY1", "file": "anim.json", "begin": 10})")),
              0);
    k = anim::keyFramesOf(100, 0);
    // Just the record for frame 20 is left, linked to itself. Entries therefore have to be listed
    // in rising frame order to take part.
    EXPECT_EQ(k->frame, 20);
    EXPECT_EQ(k->next, k);
    // Files out of the tree table have no key frames.
    EXPECT_EQ(anim::keyFramesOf(100, 5), nullptr);
    EXPECT_EQ(anim::keyFramesOf(100, -1), nullptr);
}

TEST_F(Scripts, ReshapingBetweenKeys) {
    ASSERT_EQ(load(script(kKeys)), 0);
    ElementDescr *line = byTag(100), *shape = byTag(101), *box = byTag(102), *shorter = byTag(103);
    struct Case {
        int32_t frame;
        double x0, boxX;
    } cases[] = {{5, 0, 100}, {10, 0, 100}, {15, 50, 150}, {20, 100, 200}, {25, 50, 150}, {30, 0, 100}, {40, 0, 100}};
    for (const Case &c : cases) {
        kelAnimate_setFrameNumber(c.frame);
        ElementDescr *r = nullptr;
        ASSERT_TRUE(anim::shapeAtFrame(&r, line, 0)) << c.frame;
        EXPECT_NEAR(vertex(r, 0).x, c.x0, 1e-9) << c.frame;
        EXPECT_NEAR(vertex(r, 2).y, 10, 1e-9) << c.frame;
        anim::freeChain(r);
        ASSERT_TRUE(anim::shapeAtFrame(&r, box, 0)) << c.frame;
        EXPECT_NEAR(origin(r).x, c.boxX, 1e-6) << c.frame;
        anim::freeChain(r);
        // Keys of 5 and 6 vertices, and an element with fewer vertices
        // than its keys, do not reshape.
        EXPECT_FALSE(anim::shapeAtFrame(&r, shape, 0)) << c.frame;
        EXPECT_EQ(r, nullptr);
        EXPECT_FALSE(anim::shapeAtFrame(&r, shorter, 0)) << c.frame;
    }
    // Half-way the cell has turned half of its quarter turn.
    kelAnimate_setFrameNumber(15);
    ElementDescr *r = nullptr;
    ASSERT_TRUE(anim::shapeAtFrame(&r, box, 0));
    RotMatrix m;
    kelCell_extract(nullptr, &m, nullptr, r);
    // The cell has angle 0 in KEY1 and 90 in KEY2, so at frame 15 it stands at 45 degrees and this
    // entry of the matrix is sin 45, about 0.707.
    EXPECT_NEAR(m.form3d[1][0], std::sin(M_PI / 4), 1e-5);
    anim::freeChain(r);
    // Key-frame elements: each original shaped by that key frame alone.
    ElementDescr *shaped = nullptr, *originals = nullptr;
    ASSERT_EQ(kelAnimate_getKeyFrameElements(&shaped, &originals, "KEY2"), 0);
    int n = 0;
    for (ElementDescr *e = shaped; e; e = e->next) ++n;
    EXPECT_EQ(n, 2) << "the line string and the cell; the shape and the shorter string do not reshape";
    // No blending takes place here: the vertex is at KEY2's own 100, whatever frame was set
    // before.
    EXPECT_NEAR(vertex(shaped, 0).x, 100, 1e-9);
    EXPECT_NE(originals, nullptr);
    anim::freeChain(shaped);
    anim::freeChain(originals);
    EXPECT_EQ(kelAnimate_getKeyFrameElements(&shaped, nullptr, "NOSUCH"), KEL_ANIM_FAIL);
    for (ElementDescr *d : {line, shape, box, shorter}) anim::freeChain(d);
}

TEST_F(Scripts, SubScriptsRepeatAndRefuseThemselves) {
    int32_t maxFrame;
    ASSERT_EQ(load(script(R"({"kind": "subscript", "begin": 50, "repeat": 2, "script": {"entries": [
        {"kind": "savedview", "name": "wide", "begin": 1},
        {"kind": "actor", "name": "ROBOT", "file": "anim.json", "begin": 1, "end": 11}]}})"),
                   &maxFrame),
              0);
    // Frame f of the sub-script lands on 50 + f - 1 in the first pass, so 1 to 11 becomes 50 to
    // 60. The second pass starts on the last frame of the first and runs from 60 to 70.
    EXPECT_EQ(maxFrame, 70);
    std::vector<int32_t> frames;
    for (anim::ViewStep *v = anim::model().views; v; v = v->next) frames.push_back(v->frame);
    EXPECT_EQ(frames, (std::vector<int32_t>{50, 60}));
    // Actors are keyed by the compound name, cell name and file name joined by a tilde. The slot
    // holds the head of a list with one transform for each pass.
    void **slot = kelAvlTree_find(anim::model().actors, "ROBOT~anim.json");
    ASSERT_NE(slot, nullptr);
    auto *a = static_cast<anim::ActorTransform *>(*slot);
    EXPECT_EQ(a->begin, 60);  // the second pass, put in front
    EXPECT_EQ(a->end, 70);
    EXPECT_EQ(a->next->begin, 50);

    // Skipped entries reach no frame.
    ASSERT_EQ(load(script(R"({"kind": "savedview", "name": "wide", "begin": 5, "skip": true})"), &maxFrame),
              KEL_ANIM_FAIL);
    EXPECT_EQ(maxFrame, 0);

    // A script that embeds itself: the embedded entry is refused.
    StringList *entries = kelStringList_create();
    ScriptEntry sub{};
    sub.type = ANIM_ENTRY_SUBSCRIPT;
    sub.begin = 3;
    sub.u.sub.repeat = 5;
    // The entry points at the very list it is stored in, which makes the cycle. It is built by
    // hand because JSON text can only nest a script, not refer back to it.
    sub.u.sub.script.entries = entries;
    ScriptEntry view{};
    view.type = ANIM_ENTRY_SAVEDVIEW;
    view.begin = 2;
    StringListInfo si{6, &sub}, vi{1, &view};
    // Each entry takes four strings in the list, and its record is attached to the second, the
    // name.
    for (auto *info : {&si, &vi}) {
        kelStringList_append(entries, "", nullptr);
        kelStringList_append(entries, "wide", info);
        kelStringList_append(entries, "anim.json", nullptr);
        kelStringList_append(entries, "", nullptr);
    }
    AnimScript self{{0, 0}, entries, nullptr};
    // Refusing the embedded entry doesn't fail the load. The maximum of 3 is that entry's own
    // begin frame; had the view at frame 2 been placed through it, it would have landed on 3 + 2 -
    // 1 = 4.
    ASSERT_EQ(load(&self, &maxFrame), 0);
    EXPECT_EQ(maxFrame, 3);
    kelAnimate_setFrameNumber(4);  // variables of the same lists are evaluated once
    // Has to happen here and not be left to TearDown, because the list is freed next and the
    // record is a local variable.
    kelAnimate_unloadScript();
    kelStringList_free(entries);
}

TEST_F(Scripts, FrameStateAndVariables) {
    AnimScript *s = script(R"({"kind": "savedview", "name": "wide", "begin": 1, "end": 9})",
                           R"([{"name": "spin", "expression": "frame * 2 + tSeconds"}, {"name": "half", "expression": "frame / 2"}])");
    ASSERT_EQ(load(s), 0);
    kelAnimate_setSpeed(0);            // ignored
    kelAnimate_setSpeed(NAN);          // ignored
    EXPECT_EQ(framesPerSecondG, 14);
    kelAnimate_setFrameNumber(7);
    KelCExprValue v;
    ASSERT_EQ(kelCExpression_getValue(&v, 0, "tSeconds", 8), 0);
    // Frame 7 at 14 frames per second is 0.5 seconds, so spin is 7 * 2 + 0.5 = 14.5. The division
    // in half is between integers, so 7 / 2 gives 3.
    EXPECT_DOUBLE_EQ(v.real, 0.5);
    ASSERT_EQ(kelCExpression_getValue(&v, 0, "spin", 8), 0);
    EXPECT_DOUBLE_EQ(v.real, 14.5);
    ASSERT_EQ(kelCExpression_getValue(&v, 0, "half", 8), 0);
    EXPECT_DOUBLE_EQ(v.real, 3) << "an integer result";
    ASSERT_EQ(kelCExpression_getValue(&v, 0, "beginFrame * 100 + endFrame", 8), 0);
    // Packs both symbols into one number: begin 1 and end 9 give 1 * 100 + 9.
    EXPECT_EQ(v.integer, 109);
    EXPECT_EQ(kelAnimate_setBeginFrame(3), 3);
    EXPECT_EQ(kelAnimate_setEndFrame(8), 8);
    ASSERT_EQ(kelCExpression_getValue(&v, 0, "maxFrame + pi", 8), 0);
    // Narrowing the range to 3 to 8 leaves maxFrame at 9, the last frame of the script.
    EXPECT_DOUBLE_EQ(v.real, 9 + M_PI);
    // A zero speed set directly leaves tSeconds at 0.
    framesPerSecondG = 0;
    kelAnimate_setFrameNumber(7);
    EXPECT_EQ(anim::g_tSeconds, 0);
    framesPerSecondG = 14;
}

TEST_F(Scripts, Names) {
    char out[KEL_ANIM_NAME_MAX], name[KEL_ANIM_NAME_MAX], file[KEL_ANIM_NAME_MAX];
    kelAnimate_createCompoundName(out, "Robot", "Scene.JSON");
    // The file part is lowered in case while the cell name keeps its own. Without a file there is
    // no tilde either.
    EXPECT_STREQ(out, "Robot~scene.json");
    kelAnimate_createCompoundName(out, "Robot", nullptr);
    EXPECT_STREQ(out, "Robot");
    struct Case {
        const char *in, *name, *file;
    } cases[] = {{"cam~a.json", "cam", "a.json"}, {"cam", "cam", ""}, {"~x", "", "x"}, {"a~b~c", "a", "b~c"}};
    for (const Case &c : cases) {
        char buffer[64];
        // Copied into an array because the function writes the terminator over the tilde, which
        // must not happen in a string literal.
        std::snprintf(buffer, sizeof buffer, "%s", c.in);
        kelAnimate_extractCompoundName(name, file, buffer);
        EXPECT_STREQ(name, c.name) << c.in;
        EXPECT_STREQ(file, c.file) << c.in;
        EXPECT_STREQ(buffer, c.name) << "cut in place";
    }
    std::string longName(2000, 'n');
    kelAnimate_createCompoundName(out, longName.c_str(), "f.json");
    // An overlong name is cut so that it fits the buffer together with its terminator.
    EXPECT_EQ(std::strlen(out), size_t(KEL_ANIM_NAME_MAX - 1));
    kelAnimate_extractNameAndExt(out, "/some/dir/Design.v2.json");
    EXPECT_STREQ(out, "Design.v2.json");
    EXPECT_EQ(kelAnimate_fileNameFromNumber(out, 0), 0);
    EXPECT_STREQ(out, "anim.json");
    // Number 0 is the design itself. Number 1 is a bad number until a reference is added below,
    // and after that the same number gives a different error.
    EXPECT_EQ(kelAnimate_fileNameFromNumber(out, 1), KEL_ANIM_BADFILE);
    EXPECT_EQ(kelAnimate_fileNameFromNumber(out, -1), KEL_ANIM_BADFILE);
    int32_t ref = qhDesign_addReferenceFile("other.json", "/tmp/other.json", 0, 0);
    ASSERT_EQ(ref, 1);
    EXPECT_EQ(kelAnimate_fileNameFromNumber(out, 1), KEL_ANIM_NOTATTACHED);
}

TEST_F(Scripts, ActorsMoveByFormulasAndPaths) {
    ASSERT_EQ(load(script(R"({"kind": "actor", "name": "ROBOT", "file": "anim.json", "begin": 1, "end": 20,
        "translation": ["frame", "0", "0"], "rotation": ["0", "0", "nosuch"]},
        {"kind": "path", "name": "ROBOT", "file": "anim.json", "begin": 30, "end": 40, "tag": 50,
         "distance": "2.5 * pathLength"},
        {"kind": "path", "name": "ROBOT", "file": "anim.json", "begin": 50, "end": 60, "tag": 50, "easing": 0})")),
              0);
    ElementDescr *originals = nullptr;
    // The script has no key frames, so the actor is the first of the originals.
    ASSERT_EQ(kelAnimate_getOriginal(&originals, -1, 0), 0);
    ASSERT_NE(originals, nullptr);
    char cn[KEL_SHAREDNAME_MAX];
    anim::cellName(cn, originals);
    EXPECT_STREQ(cn, "ROBOT");
    // On a path the cell's z axis follows the tangent (here x), so the head,
    // 5 up the cell's z, rides 5 ahead.
    struct Case {
        int32_t frame;
        double x, headX;
    } cases[] = {{10, 10, 10}, {20, 20, 20}, {25, 0, 0}, {35, 50, 55}, {50, 0, 5}, {55, 50, 55}, {60, 100, 105}};
    for (const Case &c : cases) {
        kelAnimate_setFrameNumber(c.frame);
        ElementDescr *now = nullptr;
        // Each result is a new chain made from the same originals, which are left as they were for
        // the next frame. It keeps the original's file position, so it can still be matched to its
        // element.
        ASSERT_EQ(kelAnimate_getFrameFromOriginal(&now, originals), 0);
        ASSERT_NE(now, nullptr);
        EXPECT_NEAR(origin(now).x, c.x, 1e-6) << c.frame;
        EXPECT_EQ(now->filePosition, originals->filePosition);
        // The head rides along.
        EXPECT_NEAR(origin(now->components).x, c.headX, 1e-6) << c.frame;
        anim::freeChain(now);
    }
    // Lights tied to the head follow it.
    kelAnimate_setFrameNumber(10);
    ASSERT_EQ(kelAnimate_interpolateLights(), 0);
    ASSERT_NE(*render_designLightPP, nullptr);
    EXPECT_NEAR((*render_designLightPP)->position.x, 10, 1e-6);
    EXPECT_NEAR((*render_designLightPP)->position.z, 5, 1e-6);
    // The interpolated lights hang on a global pointer, so they are released here and not left to
    // the next test.
    kelView_freeLightSources(render_designLightPP);
    anim::freeChain(originals);
}

TEST_F(Scripts, ViewsFollowSavedViewsAndCameras) {
    ASSERT_EQ(load(script(R"({"kind": "savedview", "name": "wide", "begin": 1},
        {"kind": "camera", "name": "CAM1", "file": "anim.json", "begin": 10})")),
              0);
    // The saved view fits the view's aspect: 2 wide for 1 high.
    kelAnimate_setFrameNumber(5);
    kelAnimate_interpolateView(0);
    // The saved view is 100 by 100 about x = 0, from -50 to 50. Its height is kept and its width
    // doubled to 200 about the same centre, so the origin moves to -100.
    EXPECT_EQ(tcbP->views[0].origin[0], -100);
    EXPECT_EQ(tcbP->views[0].extent[0], 200u);
    EXPECT_EQ(tcbP->views[0].extent[1], 100u);
    // A step takes effect on the frame after its own.
    kelAnimate_setFrameNumber(10);
    kelAnimate_interpolateView(0);
    EXPECT_EQ(tcbP->views[0].extent[0], 200u);
    // One frame past the camera's begin. The height becomes the camera's size of 80 and the width
    // follows the 2 to 1 aspect, 160.
    kelAnimate_setFrameNumber(11);
    kelAnimate_interpolateView(0);
    // The camera looks down its z axis from above: a parallel view of size 80.
    EXPECT_EQ(tcbP->views[0].extent[1], 80u);
    EXPECT_EQ(tcbP->views[0].extent[0], 160u);
    EXPECT_NEAR(tcbP->views[0].rotation.form3d[2][2], 1, 1e-9);
    // Without a script nothing is drawn by the module.
    kelAnimate_unloadScript();
    ElementDescr *line = byTag(100);
    EXPECT_EQ(kelAnimate_positionActors(0, 0, nullptr, nullptr, 0, 0, line, 0), 0);
    EXPECT_EQ(kelAnimate_interpolateView(0), 0);
    anim::freeChain(line);
}

TEST_F(Scripts, CellKindsOriginalsAndReloading) {
    struct Case {
        int32_t tag;
        int32_t actor, camera, compression;
    } cases[] = {{7, 1, 0, 0}, {8, 0, 0, 0}, {100, 0, 0, 0}, {200, 0, 0, 1}, {201, 0, 0, 0}};
    for (const Case &c : cases) {
        ElementDescr *d = byTag(c.tag);
        EXPECT_EQ(kelAnimate_isActorCell(d), c.actor) << c.tag;
        EXPECT_EQ(kelAnimate_isCameraCell(d), c.camera) << c.tag;
        EXPECT_EQ(kelAnimate_isCompressionInstance(d), c.compression) << c.tag;
        anim::freeChain(d);
    }
    ElementDescr *rig = nullptr;
    int32_t position = -1;
    // The camera is nested in RIG, so the search returns the whole actor that contains it, and a
    // second search inside that descriptor finds the camera cell.
    ASSERT_EQ(kelAnimate_findCameraEdP(&rig, &position, "CAM1~anim.json"), 0);
    EXPECT_GE(position, 0);
    // An array and not a literal, since the search cuts the name at the tilde. The lower case also
    // shows that the match with CAM1 ignores case.
    char name[] = "cam1~anim.json";
    ElementDescr *cam = kelAnimate_findCameraInEdP(rig, name);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(kelAnimate_isCameraCell(cam), 1);
    EXPECT_STREQ(name, "cam1");
    // Frees the camera as well, because cam points into this descriptor and is not a copy.
    anim::freeChain(rig);
    EXPECT_EQ(kelAnimate_findCameraEdP(&rig, nullptr, "NOCAM"), KEL_ANIM_FAIL);

    ElementDescr *out = nullptr;
    EXPECT_EQ(kelAnimate_getOriginal(&out, -1, 0), KEL_ANIM_FAIL) << "no script";
    AnimScript *s = script(kKeys + R"(, {"kind": "savedview", "name": "wide", "begin": 1},
        {"kind": "actor", "name": "ROBOT", "file": "anim.json", "begin": 1, "end": 20})");
    for (int pass = 0; pass < 2; ++pass) {  // reloading keeps no earlier view steps
        ASSERT_EQ(load(s), 0);
        int steps = 0;
        for (anim::ViewStep *v = anim::model().views; v; v = v->next) ++steps;
        EXPECT_EQ(steps, 1);
    }
    // Originals: the key-framed elements and the actor, each once.
    ASSERT_EQ(kelAnimate_getOriginal(&out, -1, 0), 0);
    int n = 0;
    for (ElementDescr *e = out; e; e = e->next) {
        ++n;
        EXPECT_GE(e->filePosition, 0);
        EXPECT_EQ(e->fileNumber, 0);
    }
    // Several key frames refer to the same element, yet it is listed once. Tags 101 and 103 count
    // although they can't be reshaped, while the line in KEY1 without keyFrameOf adds nothing.
    EXPECT_EQ(n, 5) << "tags 100 to 103 and ROBOT";
    anim::freeChain(out);
    // Headers only: the actor keeps no component but nested actors.
    ASSERT_EQ(kelAnimate_getOriginal(&out, -1, 1), 0);
    ElementDescr *robot = nullptr;
    for (ElementDescr *e = out; e; e = e->next)
        if (kelAnimate_isActorCell(e)) robot = e;
    ASSERT_NE(robot, nullptr);
    // HEAD is a plain cell and not an actor, so it is dropped and nothing is left below ROBOT.
    EXPECT_EQ(robot->components, nullptr);
    anim::freeChain(out);
    kelAnimate_unloadScript();
    EXPECT_EQ(kelAnimate_isScriptLoaded(), 0);
}

TEST_F(Scripts, SoundWhenMemoryRunsOut) {
    // Mixes key frames, an actor, a path, a camera and a target so that the load allocates for
    // many kinds of record. The script is parsed before the failures begin, so they fall on
    // loading alone.
    AnimScript *s = script(kKeys + R"(, {"kind": "actor", "name": "ROBOT", "file": "anim.json", "begin": 1, "end": 20},
        {"kind": "path", "name": "ROBOT", "file": "anim.json", "begin": 30, "end": 40, "tag": 50},
        {"kind": "camera", "name": "CAM1", "file": "anim.json", "begin": 10},
        {"kind": "target", "name": "ROBOT", "begin": 1, "end": 40})");
    qhtest::forEachAllocationFailure([&] {
        int32_t r = kelAnimate_loadScript(nullptr, s);
        bool ok = r == 0 || r == KEL_ANIM_NOMEMORY;
        // A load that ran out of memory must not leave a half-built script that counts as loaded.
        if (r == KEL_ANIM_NOMEMORY) ok = ok && kelAnimate_isScriptLoaded() == 0;
        // Runs after failed loads too, so unloading has to cope with whatever state they leave,
        // and each round starts with no script.
        kelAnimate_unloadScript();
        return ok;
    });
}

}  // namespace
