// Reshaping by element type half-way between two linear key frames: arcs,
// texts, cones, B-spline curves (rational too), complex chains and shared
// cell instances, against values worked out by hand.
#include <cmath>
#include <cstring>
#include <string>

#include "model.h"
#include "qhtest.h"
#include "quillhost/bspline.h"
#include "quillhost/design.h"
#include "quillhost/expression.h"

namespace {

// Reshapes one element of each of six kinds at frame 15, half-way between the key frame cells K1
// at frame 10 and K2 at frame 20, and compares the results with the mean of the two. The elements
// carry tags 1 to 6, and the members of K1 and K2 point back to them through keyFrameOf. The
// fixture loads the design, then the script that places the key frames, and sets the frame last.
// Coordinates here are in master units, while extracted values come back multiplied by the
// declared 1000 units.
const char *kDesign = R"({"format": "quillhost-design", "version": 1, "dimension": 3, "units": 1000,
 "elements": [
  {"kind": "arc", "tag": 1, "centre": [0, 0, 0], "primary": 5, "secondary": 3, "start": 0, "sweep": 90},
  {"kind": "text", "tag": 2, "origin": [0, 0, 0], "text": "AB", "height": 2, "width": 2},
  {"kind": "cone", "tag": 3, "centres": [[0, 0, 0], [0, 0, 4]], "radii": [2, 1]},
  {"kind": "bsplineCurve", "tag": 4, "order": 3, "poles": [[0, 0, 0], [5, 5, 0], [10, 0, 0]], "weights": [1, 2, 1]},
  {"kind": "complexChain", "tag": 5, "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]},
   {"kind": "line", "points": [[1, 0, 0], [1, 1, 0]]}]},
  {"kind": "sharedCellDefinition", "name": "mark", "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}]},
  {"kind": "sharedCell", "tag": 6, "name": "mark", "origin": [0, 0, 0]},
  {"kind": "sharedCellDefinition", "name": "K1", "elements": [
   {"kind": "arc", "keyFrameOf": 1, "centre": [0, 0, 0], "primary": 5, "secondary": 3, "start": 0, "sweep": 90},
   {"kind": "text", "keyFrameOf": 2, "origin": [0, 0, 0], "text": "AB", "height": 2, "width": 2},
   {"kind": "cone", "keyFrameOf": 3, "centres": [[0, 0, 0], [0, 0, 4]], "radii": [2, 1]},
   {"kind": "bsplineCurve", "keyFrameOf": 4, "order": 3, "poles": [[0, 0, 0], [5, 5, 0], [10, 0, 0]], "weights": [1, 2, 1]},
   {"kind": "complexChain", "keyFrameOf": 5, "elements": [{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]},
    {"kind": "line", "points": [[1, 0, 0], [1, 1, 0]]}]},
   {"kind": "sharedCell", "keyFrameOf": 6, "name": "mark", "origin": [0, 0, 0]}]},
  {"kind": "sharedCellDefinition", "name": "K2", "elements": [
   {"kind": "arc", "keyFrameOf": 1, "centre": [10, 0, 0], "primary": 7, "secondary": 3, "start": 0, "sweep": 90},
   {"kind": "text", "keyFrameOf": 2, "origin": [10, 0, 0], "text": "AB", "height": 4, "width": 2},
   {"kind": "cone", "keyFrameOf": 3, "centres": [[0, 0, 2], [0, 0, 8]], "radii": [4, 1]},
   {"kind": "bsplineCurve", "keyFrameOf": 4, "order": 3, "poles": [[0, 0, 0], [5, 9, 0], [10, 0, 0]], "weights": [1, 2, 1]},
   {"kind": "complexChain", "keyFrameOf": 5, "elements": [{"kind": "line", "points": [[0, 0, 0], [3, 0, 0]]},
    {"kind": "line", "points": [[3, 0, 0], [3, 3, 0]]}]},
   {"kind": "sharedCell", "keyFrameOf": 6, "name": "mark", "origin": [20, 0, 0], "scale": 3}]}
 ]})";

class Reshaping : public qhtest::HostTest {
  protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        char error[512];
        ASSERT_EQ(qhDesign_loadBuffer(kDesign, std::strlen(kDesign), "shapes.json", "", 0, error, sizeof error), 0)
            << error;
        // Both entries name shapes.json, the name the design was loaded under just above. Frames
        // 10 and 20 put frame 15 at the fraction (15 - 10) / (20 - 10) = 0.5.
        const char *text = R"({"design": "shapes.json", "script": {"entries": [
            {"kind": "keyframe", "name": "K1", "file": "shapes.json", "begin": 10},
            {"kind": "keyframe", "name": "K2", "file": "shapes.json", "begin": 20}]}})";
        ASSERT_EQ(qhScript_loadBuffer(&file_, text, std::strlen(text), "s.json", nullptr, error, sizeof error), 0)
            << error;
        ASSERT_EQ(kelAnimate_loadScript(nullptr, qhScript_record(file_)), 0);
        kelAnimate_setFrameNumber(15);  // half-way, linear
    }
    void TearDown() override {
        // The loaded script goes before the file that owns its record, and the design goes after
        // both. The base class is torn down last, the reverse of SetUp.
        kelAnimate_unloadScript();
        qhScript_free(file_);
        qhExpression_reset();
        qhDesign_reset();
        qhtest::HostTest::TearDown();
    }
    // Fetches the element, reshapes it for the current frame and frees the fetched copy. The
    // result is a separate chain that the caller must free. The checks are EXPECT because ASSERT
    // can't be used in a function that returns a value, so after a failure the result may be null.
    ElementDescr *shaped(int32_t tag) {
        ElementDescr *e = nullptr, *r = nullptr;
        EXPECT_EQ(kelAssoc_getElementDescr(&e, tag, 0), 0);
        EXPECT_TRUE(anim::shapeAtFrame(&r, e, 0)) << tag;
        anim::freeChain(e);
        return r;
    }
    AnimScriptFile *file_ = nullptr;
};

TEST_F(Reshaping, HalfWayByType) {
    const double u = 1000;  // design units per master unit
    ElementDescr *arc = shaped(1);
    KelArc a;
    ASSERT_EQ(kelArc_extract(&a, arc), 0);
    // The centre moves from x = 0 to 10 and the primary axis grows from 5 to 7, giving 5 and 6.
    // The secondary axis is 3 in both keys and must stay so.
    EXPECT_NEAR(a.centre.x, 5 * u, 1e-6);
    EXPECT_NEAR(a.primary, 6 * u, 1e-6);
    EXPECT_NEAR(a.secondary, 3 * u, 1e-6);

    ElementDescr *text = shaped(2);
    KelText t;
    ASSERT_EQ(kelText_extract(&t, text), 0);
    EXPECT_NEAR(t.origin.x, 5 * u, 1);
    EXPECT_NEAR(t.height, 3 * u, 1);

    ElementDescr *cone = shaped(3);
    KelCone c;
    ASSERT_EQ(kelCone_extract(&c, cone), 0);
    // The ends move separately: z goes from 0 to 2 at the first and from 4 to 8 at the second,
    // giving 1 and 6. The first radius goes from 2 to 4, giving 3.
    EXPECT_NEAR(c.centre[0].z, 1 * u, 1e-6);
    EXPECT_NEAR(c.centre[1].z, 6 * u, 1e-6);
    EXPECT_NEAR(c.radius[0], 3 * u, 1e-6);
    EXPECT_NEAR(c.radius[1], 1 * u, 1e-6);

    // Rational poles are blended as points, the weights put back.
    ElementDescr *curve = shaped(4);
    KelBsplineCurve b{};
    ASSERT_EQ(kelBspline_convertToCurve(&b, curve), 0);
    ASSERT_EQ(b.numPoles, 3);
    ASSERT_NE(b.weights, nullptr);
    EXPECT_NEAR(b.weights[1], 2, 1e-12);
    // The curve holds its poles multiplied by their weights, so the division recovers the point.
    // The middle pole has y = 5 and 9 in the keys, so y is 7 and the stored value is 14 * u.
    EXPECT_NEAR(b.poles[1].y / b.weights[1], 7 * u, 1e-6);
    // Frees what the conversion put in b. The element chain it was read from is freed at the end.
    kelBspline_freeCurve(&b);

    ElementDescr *chain = shaped(5);
    ASSERT_NE(chain->components, nullptr);
    ASSERT_NE(chain->components->next, nullptr);
    DPoint3d p[KEL_MAX_VERTICES];
    int32_t n = 0;
    // The second line of the chain ends at (1, 1) in K1 and (3, 3) in K2, so a right answer here
    // shows that components after the first are reshaped too.
    ASSERT_EQ(kelLinear_extract(p, &n, chain->components->next, 0), 0);
    EXPECT_NEAR(p[1].x, 2 * u, 1e-6);
    EXPECT_NEAR(p[1].y, 2 * u, 1e-6);

    // The shared cell instance: origin and scale half-way.
    ElementDescr *inst = shaped(6);
    Transform w;
    ASSERT_EQ(kelTMatrix_fromCell(&w, nullptr, inst), 0);
    // The last column of the matrix holds the origin, half of 20, and the diagonal holds the
    // scale, half-way from 1 to 3.
    EXPECT_NEAR(w.form3d[0][3], 10 * u, 1e-6);
    EXPECT_NEAR(w.form3d[0][0], 2, 1e-9);
    for (ElementDescr *d : {arc, text, cone, curve, chain, inst}) anim::freeChain(d);
}

}  // namespace
