// Cameras (front distances by flag, targets), drawing for the host (window
// record and script restored, transparent elements deferred, hidden views),
// and the saved-view lookup's bounds.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model.h"
#include "qhtest.h"
#include "quillhost/design.h"
#include "quillhost/expression.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

namespace {

// Units of 1000: front distances of a tenth of a unit survive rounding.
const char *kDesign = R"({"format": "quillhost-design", "version": 1, "dimension": 3, "units": 1000,
 "views": [{"number": 0, "origin": [0, 0, 0], "extent": [20, 10, 10], "rotation": "top"}],
 "materials": [{"name": "glass", "assign": [{"level": 7, "colour": 4}], "transparency": 0.5, "flags": 8192}],
 "elements": [
  {"kind": "actor", "name": "RIG", "origin": [0, 0, 50], "elements": [
   {"kind": "camera", "name": "CAMA", "distance": 30, "size": 8},
   {"kind": "camera", "name": "CAMB", "distance": 30, "size": 8, "front": 0.05},
   {"kind": "camera", "name": "CAMC", "distance": 30, "size": 8, "front": 0.5}]},
  {"kind": "actor", "name": "ROBOT", "origin": [30, 0, 10], "elements": [
   {"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]},
  {"kind": "line", "level": 7, "colour": 4, "tag": 9, "points": [[0, 0, 0], [5, 0, 0]]},
  {"kind": "actor", "name": "CART", "origin": [0, 30, 10], "elements": [
   {"kind": "actor", "name": "DRIVER", "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]}]}
 ]})";

class Views : public qhtest::HostTest {
  protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        char error[512];
        ASSERT_EQ(qhDesign_loadBuffer(kDesign, std::strlen(kDesign), "cams.json", "", 0, error, sizeof error), 0)
            << error;
        kelAnimate_publishSymbols(0);
        kelAnimate_designFileInitialize();
    }
    void TearDown() override {
        kelAnimate_unloadScript();
        for (AnimScriptFile *f : files_) qhScript_free(f);
        qhView_destroy(0);
        qhExpression_reset();
        qhDesign_reset();
        qhtest::HostTest::TearDown();
    }
    void play(const std::string &entries, int32_t frame) {
        std::string text = R"({"design": "cams.json", "script": {"entries": [)" + entries + "]}}";
        AnimScriptFile *f = nullptr;
        char error[512];
        ASSERT_EQ(qhScript_loadBuffer(&f, text.data(), text.size(), "s.json", nullptr, error, sizeof error), 0)
            << error;
        files_.push_back(f);
        ASSERT_EQ(kelAnimate_loadScript(nullptr, qhScript_record(f)), 0);
        kelAnimate_setFrameNumber(frame);
        kelAnimate_interpolateView(0);
    }
    std::vector<AnimScriptFile *> files_;
};

TEST_F(Views, FrontDistanceFollowsTheFlag) {
    // Looking down from 50 with a distance of 30 (back distance given): the
    // default front distance is 30 / 300 = 0.1. Without a front distance
    // given the default holds; a given one holds unless it exceeds the
    // default.
    struct Case {
        const char *camera;
        uint32_t depth;  // back - front, design units
    } cases[] = {{"CAMA", 29900}, {"CAMB", 29950}, {"CAMC", 29900}};
    for (const Case &c : cases) {
        play(std::string(R"({"kind": "camera", "file": "cams.json", "begin": 1, "name": ")") + c.camera + "\"}", 2);
        EXPECT_EQ(tcbP->views[0].extent[2], c.depth) << c.camera;
        EXPECT_EQ(tcbP->views[0].origin[2], 50000 - int32_t(c.depth)) << c.camera;
        // Size 8 on the shorter side of a 2:1 view.
        EXPECT_EQ(tcbP->views[0].extent[0], 16000u) << c.camera;
        EXPECT_EQ(tcbP->views[0].extent[1], 8000u) << c.camera;
        EXPECT_EQ(tcbP->viewFlags[0] & KEL_VIEW_CAMERA, 0u);
        kelAnimate_unloadScript();
    }
}

TEST_F(Views, CamerasLookAtTheirTarget) {
    play(R"({"kind": "camera", "name": "CAMA", "file": "cams.json", "begin": 1},
            {"kind": "target", "name": "ROBOT", "begin": 1, "end": 10})",
         2);
    // From (0, 0, 50) towards (30, 0, 10): the view's z axis points back
    // from the target to the camera.
    const RotMatrix &r = tcbP->views[0].rotation;
    DPoint3d z{r.form3d[2][0], r.form3d[2][1], r.form3d[2][2]};
    EXPECT_NEAR(z.x, -0.6, 1e-9);
    EXPECT_NEAR(z.y, 0, 1e-9);
    EXPECT_NEAR(z.z, 0.8, 1e-9);
    // A target nested in another actor cell.
    kelAnimate_unloadScript();
    play(R"({"kind": "camera", "name": "CAMA", "file": "cams.json", "begin": 1},
            {"kind": "target", "name": "DRIVER", "begin": 1, "end": 10})",
         2);
    EXPECT_NEAR(r.form3d[2][0], 0, 1e-9);
    EXPECT_NEAR(r.form3d[2][1], -0.6, 1e-9);
    EXPECT_NEAR(r.form3d[2][2], 0.8, 1e-9);
    // Out of the target's frames the camera looks along its own axis.
    kelAnimate_setFrameNumber(20);
    kelAnimate_interpolateView(0);
    EXPECT_NEAR(tcbP->views[0].rotation.form3d[2][2], 1, 1e-9);
}

TEST_F(Views, DrawingRestoresTheHostsState) {
    ASSERT_EQ(qhView_create(0, 64, 48), 0);
    tcbP->viewFlags[0] |= KEL_VIEW_OPEN;
    qhView_synchTransform(0);
    play(R"({"kind": "actor", "name": "ROBOT", "file": "cams.json", "begin": 1, "end": 10,
            "translation": ["-25", "2", "0"]})",
         3);
    ElementDescr *robot = nullptr;
    struct Arg {
        ElementDescr **out;
    } arg{&robot};
    anim::readCandidates(
        0,
        [](ElementDescr *d, int32_t, void *p) {
            char cn[KEL_SHAREDNAME_MAX];
            anim::cellName(cn, d);
            if (std::strcmp(cn, "ROBOT") != 0) return anim::kCandidateSkip;
            *static_cast<Arg *>(p)->out = d;
            return anim::kCandidateTakeAndStop;
        },
        &arg);
    ASSERT_NE(robot, nullptr);
    KelWindow *w = kelWindow_viewWindowGet(0);
    std::vector<uint8_t> before(sizeof(KelWindow));
    std::memcpy(before.data(), w, before.size());
    KelWindow caller = *w;  // the caller's record: the same window, another title
    std::snprintf(caller.title, sizeof caller.title, "%s", "caller's");
    KelAnimDisplayRecord display{{0, 0, 0}, 0};
    int64_t calls = qhView_drawCalls(0);
    EXPECT_EQ(kelAnimate_positionActors(0, 0, &caller, &display, 0, 0, robot, 0), 1);
    EXPECT_GT(qhView_drawCalls(0), calls) << "the moved actor was drawn";
    EXPECT_EQ(std::memcmp(before.data(), w, before.size()), 0) << "the view's window record is back";
    EXPECT_EQ(kelAnimate_isScriptLoaded(), 1);
    EXPECT_FALSE(anim::model().hidden);
    // The caller's element is not moved.
    DPoint3d o;
    kelCell_extract(&o, nullptr, nullptr, robot);
    EXPECT_EQ(o.x, 30000);

    // A view that does not show draws nothing and still answers 1.
    qhView_destroy(0);
    calls = qhView_drawCalls(0);
    EXPECT_EQ(kelAnimate_positionActors(0, 0, nullptr, &display, 0, 0, robot, 0), 1);
    EXPECT_EQ(kelAnimate_positionActors(0, 0, nullptr, &display, 9, 0, robot, 0), 1);

    // Transparent material in a view that defers transparency: 2.
    ElementDescr *glass = nullptr;
    ASSERT_EQ(kelAssoc_getElementDescr(&glass, 9, 0), 0);
    tcbP->viewFlags[0] |= KEL_VIEW_TRANSPARENCY;
    EXPECT_EQ(kelAnimate_positionActors(0, 0, nullptr, &display, 0, 0, glass, 1), 2);
    EXPECT_EQ(kelAnimate_positionActors(0, 0, nullptr, &display, 0, 0, glass, 0), 1);
    EXPECT_EQ(kelAnimate_positionActors(0, 0, nullptr, &display, 0, 0, robot, 1), 1);
    tcbP->viewFlags[0] &= ~uint32_t(KEL_VIEW_TRANSPARENCY);
    EXPECT_EQ(kelAnimate_positionActors(0, 0, nullptr, &display, 0, 0, glass, 1), 1);
    anim::freeChain(glass);
    anim::freeChain(robot);
}

TEST_F(Views, SavedViewLookupStaysInsideTheBuffer) {
    // A saved view named WIDE after a short element, then one whose length
    // runs past the words read.
    auto element = [](uint16_t wtf, uint16_t props, uint16_t attr, const uint8_t *name) {
        std::vector<uint8_t> e(size_t(wtf) * 2 + 4, 0);
        uint16_t w0 = KEL_TYPE_SAVED_VIEW << KEL_EL_TYPE_SHIFT;
        std::memcpy(&e[0], &w0, 2);
        std::memcpy(&e[2], &wtf, 2);
        std::memcpy(&e[30], &attr, 2);
        std::memcpy(&e[32], &props, 2);
        if (name && 36 + 2 * size_t(attr) + 4 <= e.size()) std::memcpy(&e[36 + 2 * attr], name, 4);
        return e;
    };
    uint16_t r50[2];
    kelCnv_fromAsciiToR50(6, "WIDE  ", r50);
    uint8_t name[4];
    std::memcpy(name, r50, 4);
    std::vector<uint8_t> buffer;
    auto add = [&](const std::vector<uint8_t> &e) {
        buffer.insert(buffer.end(), e.begin(), e.end());
        while (buffer.size() % 8) buffer.push_back(0);  // padded to 4 words
    };
    add(element(16, 1, 0, nullptr));  // class 1, another name
    add(element(30, 1, 10, name));
    std::vector<uint8_t> out(KEL_ELEMENT_MAX_BYTES, 0xEE);
    ASSERT_EQ(anim::findSavedView(out.data(), buffer.data(), buffer.size(), r50), 0);
    EXPECT_EQ(out[2], 30);
    EXPECT_EQ(out[64], 0xEE) << "only the element's own bytes are copied";
    // The same element cut short: not found, nothing copied.
    std::vector<uint8_t> cut(buffer.begin(), buffer.end() - 16);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(anim::findSavedView(out.data(), cut.data(), cut.size(), r50), 1);
    EXPECT_EQ(out[0], 0xEE);
    // A name position beyond the element is not read.
    std::vector<uint8_t> far;
    auto farEl = element(20, 1, 200, nullptr);
    far.insert(far.end(), farEl.begin(), farEl.end());
    EXPECT_EQ(anim::findSavedView(out.data(), far.data(), far.size(), r50), 1);
    // Through the design: the saved views of the master file.
    std::vector<uint8_t> found(KEL_ELEMENT_MAX_BYTES);
    EXPECT_EQ(kelView_getSavedViewElement(found.data(), "nosuch"), KEL_ANIM_FAIL);
}

}  // namespace

namespace {

// Saved views are found by their Radix-50 names: the published table
// (space, A-Z, $, ., an unused code, 0-9 for 0-39), three characters a
// 16-bit word, first word first.
TEST(Radix50, PublishedTable) {
    struct Case {
        const char *text;
        uint16_t words[2];
    } cases[] = {{"ABCDEF", {1 * 1600 + 2 * 40 + 3, 4 * 1600 + 5 * 40 + 6}},
                 {"$.0 9Z", {27 * 1600 + 28 * 40 + 30, 0 * 1600 + 39 * 40 + 26}},
                 {"wide", {23 * 1600 + 9 * 40 + 4, 5 * 1600}}};
    for (const Case &c : cases) {
        uint16_t w[2] = {0xFFFF, 0xFFFF};
        kelCnv_fromAsciiToR50(6, c.text, w);
        EXPECT_EQ(w[0], c.words[0]) << c.text;
        EXPECT_EQ(w[1], c.words[1]) << c.text;
    }
}

}  // namespace
