// Elements, design files, scans, views and cameras of the host stand-in.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qhtest.h"
#include "quillhost/design.h"
#include "quillhost/numeric.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

namespace {

// Fixture for the tests below: the design and the windows are process-wide state, so each test
// starts from a reset of both. Tests load a design from text, read descriptors by position and
// compare what the accessors return. Descriptors obtained from the host belong to the test, which
// releases them with kelElmdscr_freeAll.
class Design : public qhtest::HostTest {
protected:
    // The resets come before the base set-up, so that set-up already runs on an empty design.
    // TearDown goes the other way round: the base finishes first, then the design is cleared.
    void SetUp() override {
        qhDesign_reset();
        qhWindow_reset();
        HostTest::SetUp();
    }
    void TearDown() override {
        HostTest::TearDown();
        qhDesign_reset();
    }
    // Loads a design from text; fails the test with the message otherwise.
    void load(const std::string &json) {
        char err[512];
        // ASSERT_EQ returns from load only, not from the calling test. After a failed load the
        // test is marked as failed, but its body still runs on.
        ASSERT_EQ(qhDesign_loadBuffer(json.data(), json.size(), "t.json", "", 0, err, sizeof err), 0) << err;
    }
    // Counterpart of load for input that must be refused; it returns the message for the caller to
    // search. The buffer starts as an empty string, so building the result is valid even if no
    // message was written. EXPECT is needed because googletest's ASSERT macros cannot be used in a
    // function that returns a value.
    std::string loadError(const std::string &json) {
        char err[512] = "";
        EXPECT_EQ(qhDesign_loadBuffer(json.data(), json.size(), "t.json", "", 0, err, sizeof err), -1);
        return err;
    }
    // Reads the element at pos of the given file; 0 is the design itself, higher numbers are
    // references. The caller owns the result and must free it. A failed read is recorded but does
    // not stop the test, so the result can be null.
    ElementDescr *read(int32_t pos, int32_t file = 0) {
        ElementDescr *d = nullptr;
        EXPECT_EQ(kelElmdscr_read(&d, pos, file, 0, nullptr), 0);
        return d;
    }
};

// Stores the low byte first, whatever the byte order of the machine: 0x0102 becomes 02 01. There
// is no bounds check, so at + 1 must lie inside b.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Same order for four bytes: 0x00030702 becomes 02 07 03 00. The caller must leave room up to at +
// 3.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 3-D line from (1, 2, 3) to (4, 5, 6) on level 64, colour 7, weight 3,
// style 2, class 5, by hand at the fixed positions.
std::vector<uint8_t> handLine() {
    // 40 bytes come before the coordinates and six 32-bit coordinates take 24, together 64. The
    // range block from byte 4 stays zero until the element is validated.
    std::vector<uint8_t> b(64, 0);
    put16(b, 0, static_cast<uint16_t>(0 | KEL_TYPE_LINE << 8));  // level 64 is stored as 0
    // The length counts 16-bit words after the first four bytes: (64 - 4) / 2 = 30. Readers get
    // the size back as 4 + 2 * 30 = 64.
    put16(b, 2, (64 - 4) / 2);
    // The attribute index counts words from byte 36: 14 words lead to 36 + 28 = 64, the end of the
    // element, which means there are no attributes.
    put16(b, 30, (64 - 36) / 2);
    put16(b, 32, 5);
    // Style sits in the low bits, colour from bit 8 and weight from bit 16, giving 0x00030702.
    put32(b, 36, 2 | 7 << 8 | 3 << 16);
    int32_t v[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) put32(b, 40 + 4 * i, static_cast<uint32_t>(v[i]));
    return b;
}

// The bytes come from handLine and not from the host's own element builders, so a layout error
// shared by the host's writer and reader would still show up here.
TEST_F(Design, FixedPositionsOfAHandMadeElement) {
    auto b = handLine();
    ElementDescr *d = nullptr;
    ASSERT_EQ(kelElmdscr_new(&d, b.data(), static_cast<uint32_t>(b.size())), 0);
    EXPECT_EQ(kelElement_getType(d), KEL_TYPE_LINE);
    int32_t colour, weight, style, level, cls;
    ASSERT_EQ(kelElement_getSymbology(&colour, &weight, &style, d), 0);
    EXPECT_EQ(colour, 7);
    EXPECT_EQ(weight, 3);
    EXPECT_EQ(style, 2);
    ASSERT_EQ(kelElement_getProperties(&level, nullptr, &cls, nullptr, nullptr, nullptr, nullptr, nullptr, d), 0);
    EXPECT_EQ(level, 64);
    EXPECT_EQ(cls, 5);
    // With no attributes there is no fill, which is reported as -1 and not as a colour number.
    EXPECT_EQ(kelElement_getFillColor(d), -1);
    DPoint3d p[KEL_MAX_VERTICES];
    int32_t n = 0;
    ASSERT_EQ(kelLinear_extract(p, &n, d, 0), 0);
    ASSERT_EQ(n, 2);
    // The second vertex comes from the last three stored integers, 4, 5 and 6.
    EXPECT_EQ(p[1].x, 4);
    EXPECT_EQ(p[1].z, 6);
    // the range block after validation, in scan format
    ASSERT_EQ(kelElmdscr_validate(d, 0), 0);
    int32_t r[6];
    // The range holds low x, y, z and then high x, y, z from byte 4, so index 0 is the lowest x
    // and index 5 the highest z.
    kelCnv_fromScanFormat(r, reinterpret_cast<const uint32_t *>(d->el + 4), 6);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[5], 6);
    kelElmdscr_freeAll(&d);
    EXPECT_EQ(d, nullptr);
}

TEST_F(Design, AccessorsStayInsideTheElement) {
    auto b = handLine();
    ElementDescr *d = nullptr;
    // words to follow claiming more than the buffer: refused
    EXPECT_EQ(kelElmdscr_new(&d, b.data(), 63), -102);
    EXPECT_EQ(d, nullptr);
    ASSERT_EQ(kelElmdscr_new(&d, b.data(), 64), 0);
    // a descriptor whose element claims more than it holds answers nothing
    d->el[2] = 0xFF;
    // Both length bytes are now 0xFF: 65535 words, or 131074 bytes, against the 64 the descriptor
    // holds. Size 0 and type -1 are the answers for such an element.
    d->el[3] = 0xFF;
    EXPECT_EQ(kelElement_size(d), 0u);
    EXPECT_EQ(kelElement_getType(d), -1);
    int32_t colour;
    EXPECT_NE(kelElement_getSymbology(&colour, nullptr, nullptr, d), 0);
    put16(b, 2, 30);
    // Copying the intact bytes back undoes the damage, so the next checks fail only for the
    // reasons they set up themselves.
    std::memcpy(d->el, b.data(), 64);
    // attributes indexed past the end, and linkages whose lengths run past it
    d->el[32 + 1] |= KEL_PROP_ATTRIBUTES >> 8;
    // Index 240 would put the attributes at byte 36 + 480 = 516, far outside the element. The
    // extraction succeeds with a count of zero.
    d->el[30] = 0xF0;
    std::vector<uint16_t> words(KEL_ELEMENT_MAX_WORDS);
    int32_t count = -1;
    EXPECT_EQ(kelElement_extractAttributes(&count, words.data(), d), 0);
    EXPECT_EQ(count, 0);
    d->el[30] = 10;  // attributes from byte 56: a user-data linkage claiming 256 words
    // The low byte counts the words after the first, so 255 means 256 in all, while only four
    // words remain between byte 56 and byte 64. The search must stop there and report nothing
    // found.
    d->el[56] = 0xFF;
    d->el[57] = 0x10;
    EXPECT_EQ(kelElement_findLinkage(nullptr, nullptr, d, 0), 0x8000);
    // a text whose count runs past the element
    std::vector<uint8_t> t(70, 0);
    put16(t, 0, KEL_TYPE_TEXT << 8 | 1);
    put16(t, 2, (70 - 4) / 2);
    // This is byte 64, the character count. Creating the descriptor still succeeds, because the
    // header length matches the 70 bytes; it is the text extraction that has to compare 200
    // characters with the few bytes left.
    t[80 - 16] = 200;
    ElementDescr *td = nullptr;
    ASSERT_EQ(kelElmdscr_new(&td, t.data(), 70), 0);
    char s[KEL_TEXT_MAX + 1];
    EXPECT_NE(kelText_extractString(s, td), 0);
    kelElmdscr_freeAll(&td);
    kelElmdscr_freeAll(&d);
}

TEST_F(Design, LevelsAreStoredModulo64AndMaterialsTakeTheRawField) {
    load(R"({"format": "quillhost-design", "dimension": 3,
      "materials": [{"name": "m", "assign": [{"level": 64, "colour": 9}]}],
      "elements": [{"kind": "line", "level": 64, "colour": 9, "points": [[0,0,0],[1,1,1]]}]})");
    ElementDescr *d = read(0);
    ASSERT_TRUE(d);
    // 64 does not fit the level field and wraps to 0, and getProperties turns that 0 back into 64.
    // The material assigned to level 64 in the file must therefore be looked up with the raw 0.
    EXPECT_EQ(d->el[0] & KEL_EL_LEVEL_MASK, 0);
    int32_t level;
    kelElement_getProperties(&level, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, d);
    EXPECT_EQ(level, 64);
    const MaterialInfo *m = kelMaterial_useTable(0, d->el[0] & KEL_EL_LEVEL_MASK, 9);
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->name, "m");
    // The colour matches but the level does not; a material needs both.
    EXPECT_EQ(kelMaterial_useTable(0, 1, 9), nullptr);
    kelElmdscr_freeAll(&d);
}

const char *kCellDesign = R"({"format": "quillhost-design", "dimension": 3, "units": 10,
  "elements": [
    {"kind": "cell", "name": "CHAIR", "origin": [1, 2, 0], "angle": 90, "tag": 44, "elements": [
      {"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]},
      {"kind": "arc", "centre": [0, 0, 0], "primary": 1, "start": 0, "sweep": 90}
    ]},
    {"kind": "text", "origin": [0, 0, 0], "text": "hello", "height": 1}
  ]})";

TEST_F(Design, ReadDuplicateTransformValidate) {
    load(kCellDesign);
    EXPECT_EQ(kelDesign_elementCount(0), 4);
    ElementDescr *d = nullptr;
    int32_t next = -1;
    ASSERT_EQ(kelElmdscr_read(&d, 0, 0, 0, &next), 0);
    // Reading the cell takes its two components along, so the next element to read is the text at
    // 3.
    EXPECT_EQ(next, 3);
    ASSERT_EQ(kelElement_getType(d), KEL_TYPE_CELL);
    // Components form a linked list; this demands exactly two entries before the assertions below
    // follow the pointers.
    ASSERT_TRUE(d->components && d->components->next && !d->components->next->next);
    EXPECT_TRUE(d->components->el[0] & KEL_EL_COMPONENT);
    char name[KEL_CELLNAME_MAX];
    DPoint3d o;
    RotMatrix m;
    ASSERT_EQ(kelCell_extract(&o, &m, name, d), 0);
    EXPECT_STREQ(name, "CHAIR");
    EXPECT_EQ(o.x, 10);
    // Row 1, column 0 is the sine of the cell's angle, 1 for 90 degrees.
    EXPECT_NEAR(m.form3d[1][0], 1.0, 1e-5);
    // components were placed by the cell: the line runs from (10, 20) up to (10, 30)
    DPoint3d p[KEL_MAX_VERTICES];
    int32_t n;
    ASSERT_EQ(kelLinear_extract(p, &n, d->components, 0), 0);
    EXPECT_EQ(p[1].x, 10);
    EXPECT_EQ(p[1].y, 30);
    EXPECT_EQ(kelElement_getAssocTag(d), 44);
    ElementDescr *a = nullptr;
    // Looking up the tag hands out a further descriptor of the cell at position 0, which is owned
    // and freed apart from d.
    ASSERT_EQ(kelAssoc_getElementDescr(&a, 44, 0), 0);
    EXPECT_EQ(a->filePosition, 0);
    kelElmdscr_freeAll(&a);

    ElementDescr *c = nullptr;
    ASSERT_EQ(kelElmdscr_duplicate(&c, d), 0);
    // Zeroed first, so that only the diagonal and the shift in x are set: every point is doubled
    // and then moved by 100 in x.
    Transform t{};
    t.form3d[0][0] = t.form3d[1][1] = t.form3d[2][2] = 2;
    t.form3d[0][3] = 100;
    ASSERT_EQ(kelElmdscr_transform(c, &t), 0);
    ASSERT_EQ(kelElmdscr_validate(c, 0), 0);
    ASSERT_EQ(kelLinear_extract(p, &n, c->components, 0), 0);
    // The line's end at (10, 30) goes to (2 * 10 + 100, 2 * 30) = (120, 60). Applying the
    // transform to the cell must reach its components.
    EXPECT_EQ(p[1].x, 120);
    EXPECT_EQ(p[1].y, 60);
    KelArc arc;
    ASSERT_EQ(kelArc_extract(&arc, c->components->next), 0);
    EXPECT_DOUBLE_EQ(arc.primary, 20);
    EXPECT_DOUBLE_EQ(arc.centre.x, 120);
    // the header's range covers both components after validation
    int32_t r[6];
    kelCnv_fromScanFormat(r, reinterpret_cast<const uint32_t *>(c->el + 4), 6);
    // The arc sets the low x. Turned with the cell, it runs from 90 to 180 degrees around (120,
    // 40) with radius 20, so it reaches x = 100, while the line stays at x = 120. Both end at y =
    // 60, the high y at index 4.
    EXPECT_EQ(r[0], 100);
    EXPECT_EQ(r[4], 60);
    // the original is untouched
    ASSERT_EQ(kelLinear_extract(p, &n, d->components, 0), 0);
    EXPECT_EQ(p[1].x, 10);
    kelElmdscr_freeAll(&c);
    kelElmdscr_freeAll(&d);
}

TEST_F(Design, ReadAndDuplicateSurviveEveryAllocationFailure) {
    load(kCellDesign);
    // The design is loaded beforehand, so only the read and the duplication meet failing
    // allocations. The lambda returns whether a run ended properly: success, or -116 with the
    // output left null. After a failed duplication d is still owned and must be freed here.
    int points = qhtest::forEachAllocationFailure([] {
        ElementDescr *d = nullptr, *c = nullptr;
        int32_t st = kelElmdscr_read(&d, 0, 0, 0, nullptr);
        if (st) return st == -116 && d == nullptr;
        st = kelElmdscr_duplicate(&c, d);
        bool ok = st == 0 || (st == -116 && c == nullptr);
        kelElmdscr_freeAll(&c);
        kelElmdscr_freeAll(&d);
        return ok;
    });
    // Guards against the test passing without having tried enough allocations, for instance if the
    // hook were never reached.
    EXPECT_GT(points, 4);
}

TEST_F(Design, ScansDeliverPositionsOfActorCellsAndSavedViewData) {
    // Twenty views are more than the 16 a single read may deliver, which forces the second scan
    // below to continue.
    std::string j = R"({"format": "quillhost-design", "dimension": 3, "savedViews": [)";
    for (int i = 0; i < 20; ++i)
        j += std::string(i ? "," : "") + R"({"name": "V)" + std::to_string(i) +
             R"(", "origin": [0, 0, 0], "extent": [10, 10, 10]})";
    j += R"(], "elements": [
      {"kind": "cell", "name": "A1", "actor": true, "elements": [{"kind": "line", "points": [[0,0,0],[1,0,0]]}]},
      {"kind": "cell", "name": "PLAIN", "elements": [{"kind": "line", "points": [[0,0,0],[1,0,0]]}]},
      {"kind": "cell", "name": "A2", "actor": true, "elements": [
         {"kind": "cell", "name": "INNER", "actor": true, "elements": [{"kind": "line", "points": [[0,0,0],[1,0,0]]}]}]}
    ]})";
    load(j);
    KelScanList l;
    // A list must be initialised before its fields are set; the calls further down reuse the same
    // variable and start afresh, which also drops the type and linkage filters set here.
    ASSERT_EQ(kelScan_initScanlist(&l), 0);
    kelScan_noRangeCheck(&l);
    l.elementType = KEL_TYPE_CELL;
    l.linkageNumber = KEL_LINKAGE_ACTOR;
    l.scanMode = 16386;
    l.alignWords = 10;
    l.maxPerRead = 4096;
    l.lastPosition = -1;
    l.maxWords = 4096;
    ASSERT_EQ(kelScan_initialize(0, &l), 0);
    uint16_t buf[400];
    int32_t words = 0;
    EXPECT_EQ(kelScan_file(buf, 400, &words), 0);
    ASSERT_EQ(words, 4);  // two top-level actor cells, the nested one skipped
    std::vector<int32_t> pos;
    // A position takes two 16-bit words, low word first, so the four words hold two positions.
    for (int i = 0; i < words; i += 2) pos.push_back(buf[i] | buf[i + 1] << 16);
    // The second position must belong to A2 itself. INNER is an actor cell too, but as a component
    // it is not reported.
    ElementDescr *d = read(pos[1]);
    char name[KEL_CELLNAME_MAX];
    kelCell_extract(nullptr, nullptr, name, d);
    EXPECT_STREQ(name, "A2");
    kelElmdscr_freeAll(&d);

    // saved views: element data padded to 4 words, 16 a read, 11 while more follow
    kelScan_initScanlist(&l);
    kelScan_noRangeCheck(&l);
    l.scanMode = 0x6001;
    l.alignWords = 4;
    l.maxPerRead = 16;
    ASSERT_EQ(kelScan_initialize(0, &l), 0);
    std::vector<uint16_t> big(8192);
    int found = 0, reads = 0;
    uint16_t r50[2];
    // Saved view names are compared in packed form: six characters take two words, joined below in
    // the same low-word-first order in which the element stores them.
    kelCnv_fromAsciiToR50(6, "V17", r50);
    uint32_t want = r50[0] | uint32_t(r50[1]) << 16;
    int32_t status;
    do {
        status = kelScan_file(big.data(), 8192, &words);
        ++reads;
        const uint8_t *p = reinterpret_cast<const uint8_t *>(big.data());
        // at is a byte offset while words counts 16-bit units, hence the factor 2. Each step reads
        // one element's length to find the next one.
        for (int32_t at = 0; at < 2 * words;) {
            uint16_t wtf = p[at + 2] | p[at + 3] << 8;
            uint16_t w30 = p[at + 30] | p[at + 31] << 8;
            uint16_t w32 = p[at + 32] | p[at + 33] << 8;
            uint32_t v;
            // The packed name is taken from the start of the attributes, found through the index
            // at byte 30. memcpy avoids an unaligned 32-bit read.
            std::memcpy(&v, p + at + 36 + 2 * w30, 4);
            if ((w32 & 15) == 1 && v == want) ++found;
            // An element has wtf + 2 words, rounded up to a multiple of 4 to match alignWords: wtf
            // = 31 gives 33 words, padded to 36, so the step is 72 bytes. A different alignWords
            // would need a different rounding here.
            at += ((wtf + 5) & ~3) * 2;
        }
    } while (status == KEL_SCAN_MORE);
    EXPECT_EQ(status, 0);
    // The first read returns 16 views and KEL_SCAN_MORE, the second the remaining 4 and status 0.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(found, 1);

    // range checks: only elements whose range meets the list's (scan format)
    kelScan_initScanlist(&l);
    // This time range checking stays on. A low x of 2 lies just beyond the lines, which end at x =
    // 1.
    int32_t lo[3] = {2, -100, -100}, hi[3] = {100, 100, 100};
    kelCnv_toScanFormat(l.rangeLow, lo, 3);
    kelCnv_toScanFormat(l.rangeHigh, hi, 3);
    l.scanMode = KEL_SCAN_TOPLEVEL;
    ASSERT_EQ(kelScan_initialize(0, &l), 0);
    EXPECT_EQ(kelScan_file(buf, 400, &words), 0);
    EXPECT_EQ(words, 0);  // every line ends at x = 1
    lo[0] = 1;
    kelCnv_toScanFormat(l.rangeLow, lo, 3);
    // The changed list is handed over again so that the scan starts from the beginning with the
    // new range. A low x of 1 only touches the lines, and touching counts as meeting.
    ASSERT_EQ(kelScan_initialize(0, &l), 0);
    EXPECT_EQ(kelScan_file(buf, 400, &words), 0);
    EXPECT_EQ(words, 2 * 3);  // the three cells; the saved views lie at x = 0
}

TEST_F(Design, SharedCellsPatternsAndReferences) {
    load(R"({"format": "quillhost-design", "dimension": 3,
      "elements": [
        {"kind": "sharedCellDefinition", "name": "bolt", "elements": [{"kind": "line", "points": [[0,0,0],[1,0,0]]}]},
        {"kind": "sharedCell", "name": "bolt", "origin": [5, 5, 0], "scale": 2,
         "pattern": [{"kind": "line", "points": [[5,5,0],[6,6,0]]}]}
      ]})");
    int32_t pos = -1;
    ASSERT_EQ(kelSharedCell_find(&pos, 0, "bolt", 0, 0), 0);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(kelSharedCell_find(&pos, 0, "nut", 0, 0), 0x8000);
    // The definition is at 0 and its line at 1, which puts the instance at 2.
    ElementDescr *inst = read(2), *def = nullptr, *pat = nullptr;
    ASSERT_EQ(kelSharedCell_read(&def, inst, 0), 0);
    DPoint3d p[KEL_MAX_VERTICES];
    int32_t n;
    ASSERT_EQ(kelLinear_extract(p, &n, def->components, 0), 0);
    // The definition comes back placed as the instance says: 1 * 2 + 5 = 7.
    EXPECT_EQ(p[1].x, 7);
    // The pattern belongs to the instance, not to the definition, and is returned as a descriptor
    // of its own that must be freed separately.
    ASSERT_EQ(kelPattern_getElementDescr(&pat, inst, 0), 0);
    EXPECT_EQ(kelElement_getType(pat), KEL_TYPE_LINE);
    kelElmdscr_freeAll(&pat);
    kelElmdscr_freeAll(&def);
    kelElmdscr_freeAll(&inst);
}

// Owner function for kelModify_elementDescr. The first argument is the address of the descriptor
// pointer, the second the caller's value, here the address of a byte vector that must outlive the
// call. The new descriptor is made before the old one is freed, so a failure returns -1 with the
// old one still in place.
intptr_t replaceWithLine(intptr_t descrPP, intptr_t arg, intptr_t, intptr_t, intptr_t, intptr_t) {
    auto **pp = reinterpret_cast<ElementDescr **>(descrPP);
    const auto *bytes = reinterpret_cast<const std::vector<uint8_t> *>(arg);
    ElementDescr *n = nullptr;
    if (kelElmdscr_new(&n, bytes->data(), static_cast<uint32_t>(bytes->size())) != 0) return -1;
    kelElmdscr_freeAll(pp);
    *pp = n;
    return 7;
}

TEST_F(Design, ModifyRunsTheOwnerFunctionWhichMayReplaceTheDescriptor) {
    load(kCellDesign);
    ElementDescr *d = read(0);
    auto line = handLine();
    // The result 7 is the owner function's own return value, passed through unchanged. d now
    // points to the replacement, and it is that one the test frees.
    EXPECT_EQ(kelModify_elementDescr(&d, 0, 1, replaceWithLine, reinterpret_cast<intptr_t>(&line), 0), 7);
    EXPECT_EQ(kelElement_getType(d), KEL_TYPE_LINE);
    EXPECT_EQ(kelModify_elementDescr(&d, 0, 1, nullptr, 0, 0), 0x8000);
    kelElmdscr_freeAll(&d);
}

TEST_F(Design, SurfacesOfRevolutionAndSettings) {
    load(R"({"format": "quillhost-design", "dimension": 3, "units": 10, "scaleFactor": 2, "detail": [3, 4],
      "active": {"level": 5, "colour": 6}, "background": "sky.jpg",
      "fence": {"view": 1, "points": [[0, 0], [1, 0], [1, 1]]},
      "elements": [{"kind": "surface", "revolution": {"origin": [1, 0, 0], "axis": [0, 0, 2], "sweep": 180},
                    "elements": [{"kind": "line", "points": [[2, 0, 0], [2, 0, 1]]}]}]})");
    ElementDescr *s = read(0), *profile = nullptr;
    DPoint3d o, a;
    double sweep;
    ASSERT_EQ(kelElmdscr_extractSurfaceOfRevolution(&profile, &o, &a, &sweep, s), 0);
    EXPECT_EQ(o.x, 10);
    // The axis (0, 0, 2) is returned with length 1: neither its length nor the units of 10 affect
    // it, unlike the origin, whose x of 1 becomes 10.
    EXPECT_DOUBLE_EQ(a.z, 1);
    // The file gives degrees, the host returns radians: 180 becomes pi.
    EXPECT_DOUBLE_EQ(sweep, M_PI);
    EXPECT_EQ(kelElement_getType(profile), KEL_TYPE_LINE);
    // The profile is a plain line, so asking it for a revolution is refused. It has to be freed
    // only after this check.
    EXPECT_EQ(kelElmdscr_extractSurfaceOfRevolution(nullptr, &o, &a, &sweep, profile), 0x8000);
    kelElmdscr_freeAll(&profile);
    kelElmdscr_freeAll(&s);
    EXPECT_EQ(tcbP->scaleFactor, 2);
    EXPECT_EQ(tcbP->detailB, 4);
    EXPECT_EQ(tcbP->activeColour, 6);
    EXPECT_STREQ(tcbP->backgroundImage, "sky.jpg");
    EXPECT_EQ(tcbP->fence.count, 3);
    // Fence points are scaled like element coordinates: 1 * 10 = 10.
    EXPECT_EQ(tcbP->fence.points[1].x, 10);
    EXPECT_EQ(vrex_modesP->is3d, 1);
    // Changing the dimension must keep both globals in step: is3d drops to 0 and ndices to 2.
    qhDesign_setDimension(2);
    EXPECT_EQ(vrex_modesP->is3d, 0);
    EXPECT_EQ(tcbP->ndices, 2);
}

TEST_F(Design, DesignFileErrorsAreLocatedAndLeaveTheDesign) {
    load(kCellDesign);
    // Remembered after the good load, so the checks after the loop can show that no refused file
    // counted as a change or replaced the loaded design.
    int32_t changes = kelSystem_getDgnFileChangeCount();
    // Each case pairs a file with a part of the message it must cause. Some sit just past a limit:
    // level 65 of 64, 102 vertices of 101, and 2147484 * 1000 = 2147484000, which exceeds the
    // largest 32-bit integer, 2147483647. The number 1e400 is too large for a double.
    struct Case {
        const char *json, *expect;
    } cases[] = {
        {"{\"format\": \"quillhost-design\",\n \"elements\": [ {\"kind\": \"line\",, } ]}", "t.json:2:"},
        {R"({"format": "quillhost-design", "elements": [{"kind": "line", "points": [[0, 0], [1e400, 0]]}]})", "t.json:1:"},
        {R"({"format": "quillhost-design", "elements": [{"kind": "line", "level": 65, "points": [[0,0],[1,0]]}]})",
         "at elements[0].level: expected an integer in 1..64"},
        {R"({"format": "quillhost-design", "units": 1000, "elements": [{"kind": "line", "points": [[0,0],[2147484,0]]}]})",
         "at elements[0].points[1]: coordinate does not fit"},
        {R"({"format": "quillhost-design", "elements": [{"kind": "lineString", "points": [)"
         R"([0,0],[1,0],[2,0],[3,0],[4,0],[5,0],[6,0],[7,0],[8,0],[9,0],[0,1],[1,1],[2,1],[3,1],[4,1],[5,1],[6,1],[7,1],[8,1],[9,1],)"
         R"([0,2],[1,2],[2,2],[3,2],[4,2],[5,2],[6,2],[7,2],[8,2],[9,2],[0,3],[1,3],[2,3],[3,3],[4,3],[5,3],[6,3],[7,3],[8,3],[9,3],)"
         R"([0,4],[1,4],[2,4],[3,4],[4,4],[5,4],[6,4],[7,4],[8,4],[9,4],[0,5],[1,5],[2,5],[3,5],[4,5],[5,5],[6,5],[7,5],[8,5],[9,5],)"
         R"([0,6],[1,6],[2,6],[3,6],[4,6],[5,6],[6,6],[7,6],[8,6],[9,6],[0,7],[1,7],[2,7],[3,7],[4,7],[5,7],[6,7],[7,7],[8,7],[9,7],)"
         R"([0,8],[1,8],[2,8],[3,8],[4,8],[5,8],[6,8],[7,8],[8,8],[9,8],[0,9],[1,9],[2,9],[3,9],[4,9],[5,9],[6,9],[7,9],[8,9],[9,9],[0,10],[1,10]]}]})",
         "more than 101 vertices"},
        {R"({"format": "quillhost-design", "elements": [{"kind": "line", "points": [[0,0],[1,0]]}], "units": 5})",
         "must come before the elements"},
        {R"({"format": "quillhost-design", "elements": [{"kind": "mesh", "obj": "x.obj"}]})", "named files are not allowed"},
        {R"({"format": "quillhost-design", "elements": [{"kind": "line", "colr": 3, "points": [[0,0],[1,0]]}]})",
         "at elements[0].colr: unknown key"},
        {R"([1, 2])", "a design file is a JSON object"},
    };
    for (const Case &c : cases) {
        std::string e = loadError(c.json);
        EXPECT_NE(e.find(c.expect), std::string::npos) << c.json << "\n -> " << e;
    }
    EXPECT_EQ(kelSystem_getDgnFileChangeCount(), changes);
    EXPECT_EQ(kelDesign_elementCount(0), 4);
    // a colour table recolours elements: a change of the design
    uint8_t table[768] = {};
    kelColor_attachColorTable(table, "black");
    EXPECT_GT(kelSystem_getDgnFileChangeCount(), changes);
}

TEST_F(Design, ObjErrorsNameTheFileAndLine) {
    struct Case {
        const char *obj, *expect;
    } cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n", "m.obj:4: vertex index 0 out of range"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4\n", "m.obj:4: vertex index -4 out of range"},
        {"v 0 0 0\nv 1 0 0\nf 1 2\n", "m.obj:3: a face needs at least three vertices"},
        {"v 0 0 0\r\nv 1 inf 0\r\n", "m.obj:2: number not finite"},
        {"v 0 0 \\\n0\nv 1 0 0\nv 0 1 0\nf 1/1 2 3\n", "m.obj:5: texture coordinate index 1 out of range"},
    };
    for (const Case &c : cases) {
        ElementDescr *d = nullptr;
        char err[256] = "";
        EXPECT_EQ(qhDesign_importObjBuffer(&d, c.obj, std::strlen(c.obj), "m.obj", 1, 0, nullptr, err, sizeof err), -1);
        EXPECT_EQ(d, nullptr);
        EXPECT_NE(std::string(err).find(c.expect), std::string::npos) << c.obj << " -> " << err;
    }
    const char *ok = "# square\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nmtllib x.mtl\ns 1\nf 1//1 2//1 3//1 4//1\n";
    ElementDescr *d = nullptr;
    int64_t ignored = 0;
    char err[256];
    ASSERT_EQ(qhDesign_importObjBuffer(&d, ok, std::strlen(ok), "m.obj", 1, 3, &ignored, err, sizeof err), 0) << err;
    // The two ignored statements are mtllib and s; the normal is used by the face.
    EXPECT_EQ(ignored, 2);
    // The face arrives as a component under a header element, not as the top descriptor, and
    // carries the mesh data linkage itself.
    ASSERT_TRUE(d && d->components);
    EXPECT_EQ(kelElement_getType(d->components), KEL_TYPE_SHAPE);
    const uint8_t *data;
    uint32_t bytes;
    EXPECT_EQ(kelElement_findLinkage(&data, &bytes, d->components, KEL_LINKAGE_MESHDATA), 0);
    kelElmdscr_freeAll(&d);
}

TEST_F(Design, CameraParametersKeepTheirInvariants) {
    DPoint3d eye{1000, -2000, 500}, target{0, 0, 0};
    // The near distance of 100 also becomes the focal length, and the depth of the view is 5000 -
    // 100 = 4900.
    const double lens = 0.8, front = 100, back = 5000, aspect = 0.75;
    ASSERT_EQ(kelView_setCameraParameters(&eye, &target, nullptr, lens, aspect, nullptr, front, back, 3), 0);
    DPoint3d o, e;
    RotMatrix r;
    CameraInfo c;
    ASSERT_EQ(kelView_getParameters(&o, &e, &r, &c, nullptr, 3), 0);
    EXPECT_DOUBLE_EQ(c.focalLength, front);
    EXPECT_NEAR(e.z, back - front, 0.5);
    // The lens angle spans the larger side at the near distance: 2 * 100 * tan(0.4) is about 84.6.
    // The tolerance of 0.5 leaves room for whole units.
    EXPECT_NEAR(std::max(e.x, e.y), 2 * front * std::tan(lens / 2), 0.5);
    EXPECT_NEAR(e.y / e.x, aspect, 0.02);
    // the eye is at o + R^T (dx / 2, dy / 2, dz + f), within the rounding of o
    DPoint3d v{e.x / 2, e.y / 2, e.z + c.focalLength};
    for (int i = 0; i < 3; ++i) {
        double w = (&o.x)[i] + r.form3d[0][i] * v.x + r.form3d[1][i] * v.y + r.form3d[2][i] * v.z;
        EXPECT_NEAR(w, (&eye.x)[i], 1.5);
    }
    // rows orthonormal, row 2 towards the eye
    DPoint3d dir{eye.x - target.x, eye.y - target.y, eye.z - target.z};
    double l = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    EXPECT_NEAR(r.form3d[2][0], dir.x / l, 1e-12);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double d = 0;
            // The dot product of two rows must be 1 for a row with itself and 0 for two different
            // rows.
            for (int k = 0; k < 3; ++k) d += r.form3d[a][k] * r.form3d[b][k];
            EXPECT_NEAR(d, a == b ? 1 : 0, 1e-12);
        }
    EXPECT_NEAR(r.form3d[0][2], 0, 1e-12);  // x stays horizontal
    // The angle must lie strictly between 0 and pi; at either end the tangent gives no usable
    // width.
    for (double bad : {0.0, M_PI, -1.0})
        EXPECT_EQ(kelView_setCameraParameters(&eye, &target, nullptr, bad, aspect, nullptr, front, back, 3), -102);
    // Equal near and far distances would leave a view without depth.
    EXPECT_EQ(kelView_setCameraParameters(&eye, &target, nullptr, lens, aspect, nullptr, front, front, 3), -102);
    EXPECT_EQ(kelView_getParameters(&o, &e, &r, &c, nullptr, 8), -102);
    qhView_failGetParameters(1);
    EXPECT_NE(kelView_getParameters(&o, nullptr, nullptr, nullptr, nullptr, 0), 0);
    // The forced failure is switched off again, so that it does not reach later calls.
    qhView_failGetParameters(0);
}

TEST_F(Design, CurrentTransformStack) {
    EXPECT_EQ(kelCurrTrans_end(), 0x8000);
    // One master unit is 10 * 100 = 1000 units of resolution, so 1.5 becomes 1500 below.
    qhDesign_setUnits(10, 100);
    ASSERT_EQ(kelCurrTrans_begin(), 0);
    ASSERT_EQ(kelCurrTrans_begin(), 0);
    // Only the top of the stack changes. The transform begun first stays an identity, which the
    // point (1, 2, 3) shows after the first end. Points may be transformed in place.
    ASSERT_EQ(kelCurrTrans_masterUnitsIdentity(0), 0);
    DPoint3d p{1.5, -2, 3};
    ASSERT_EQ(kelCurrTrans_transformPointArray(&p, &p, 1), 0);
    EXPECT_DOUBLE_EQ(p.x, 1500);
    EXPECT_DOUBLE_EQ(p.z, 3000);
    ASSERT_EQ(kelCurrTrans_end(), 0);  // back to the outer identity
    p = {1, 2, 3};
    kelCurrTrans_transformPointArray(&p, &p, 1);
    EXPECT_DOUBLE_EQ(p.x, 1);
    ASSERT_EQ(kelCurrTrans_end(), 0);
    EXPECT_EQ(kelCurrTrans_depth(), 0);
    // Two begins were matched by two ends, so one more meets an empty stack and is refused as at
    // the start.
    EXPECT_EQ(kelCurrTrans_end(), 0x8000);
}

TEST_F(Design, UpdateDrawsTheWireframeOfWhatTheViewShows) {
    // An extent of 100 on 101 pixels makes one unit one pixel. The probed points are symmetric
    // about y = 50 with respect to what is drawn, so they hold whichever way the y axis runs.
    load(R"({"format": "quillhost-design", "dimension": 2,
      "colourTable": [[0, 0, 0], [255, 0, 0], [0, 255, 0]],
      "views": [{"number": 0, "origin": [0, 0, 0], "extent": [100, 100, 1], "levels": [1],
                 "window": {"width": 101, "height": 101}}],
      "elements": [
        {"kind": "line", "level": 1, "colour": 1, "points": [[10, 50], [90, 50]]},
        {"kind": "line", "level": 2, "colour": 2, "points": [[50, 10], [50, 90]]},
        {"kind": "arc", "level": 1, "colour": 2, "centre": [50, 50], "primary": 15, "sweep": 1e12}
      ]})");
    ASSERT_EQ(kelView_isVisible(0), 1);
    ASSERT_EQ(kelView_updateSingle(0), 0);
    // Red is in the low byte of a pixel value, so the table entry (255, 0, 0) reads as 0x0000FF.
    EXPECT_EQ(qhView_pixel(0, 30, 50), 0x0000FF);   // level 1: shown, red
    EXPECT_EQ(qhView_pixel(0, 50, 30), 0x000000);   // level 2: not shown
    // The horizontal line starts at x = 10, so x = 5 must still show the background.
    EXPECT_EQ(qhView_pixel(0, 5, 50), 0x000000);
    EXPECT_EQ(qhView_pixel(0, 50, 30), 0x000000);
    EXPECT_EQ(qhView_pixel(0, 50, 35), 0x00FF00);   // the arc of many turns: one full circle
    EXPECT_EQ(kelView_updateSingle(1), 0x8000);     // no window
    KelIPoint c0, c1;
    ASSERT_EQ(kelView_getContentCorners(&c0, &c1, kelWindow_viewWindowGet(0), 0), 0);
    // Both corners are part of the content, hence the + 1. For the dialog below, 10 rows from y =
    // 40 end at 40 + 10 - 1 = 49.
    EXPECT_EQ(c1.x - c0.x + 1, 101);
    KelWindow *dialog = qhWindow_create(0, 30, 40, 20, 10, "preview");
    ASSERT_TRUE(dialog);
    ASSERT_EQ(kelView_getContentCorners(&c0, &c1, dialog, 0), 0);
    EXPECT_EQ(c0.x, 30);
    EXPECT_EQ(c1.y, 49);
    qhWindow_destroy(dialog);
    // Any address that is not a known window must be refused; the address of a local variable
    // serves as one.
    int unknown = 0;
    EXPECT_EQ(kelView_getContentCorners(&c0, &c1, &unknown, 0), -102);
}

TEST_F(Design, LightsAndConversions) {
    load(R"({"format": "quillhost-design", "dimension": 3,
      "lights": [{"name": "a", "type": "point", "position": [1, 2, 3]}, {"type": "distant", "direction": [0, 0, -1]}]})");
    LightSource *l = nullptr;
    ASSERT_EQ(kelView_readLightSources(&l), 0);
    ASSERT_TRUE(l && l->next && !l->next->next);
    // Point lights have type 2 and distant ones type 1, and the list keeps the order of the file.
    EXPECT_EQ(l->type, 2);
    EXPECT_EQ(l->position.z, 3);
    EXPECT_EQ(l->next->type, 1);
    kelView_freeLightSources(&l);
    EXPECT_EQ(l, nullptr);

    uint16_t r[2];
    char back[8];
    kelCnv_fromAsciiToR50(6, "ab$.9", r);
    kelCnv_fromR50ToAscii(6, r, back);
    // Lower case comes back as upper case, and the five characters are filled up to six with a
    // blank.
    EXPECT_STREQ(back, "AB$.9 ");
    int32_t in[3] = {-5, 0, 7};
    uint32_t s[3];
    kelCnv_toScanFormat(s, in, 3);
    // Scan format keeps the order of signed numbers under unsigned comparison. A plain cast would
    // make -5 the largest of the three.
    EXPECT_LT(s[0], s[1]);
    EXPECT_LT(s[1], s[2]);
}


TEST_F(Design, SettersLineStylesConesSavedViewsAndHoles) {
    load(R"({"format": "quillhost-design", "dimension": 3, "units": 10,
      "savedViews": [{"name": "Top", "origin": [1, 2, 3], "extent": [4, 5, 6], "flags": 65, "camera": {"lens": 60}}],
      "elements": [
        {"kind": "shape", "colour": 1, "points": [[0,0,0],[1,0,0],[1,1,0]]},
        {"kind": "cone", "centres": [[0,0,0],[0,0,2]], "radii": [1, 0.5], "open": true},
        {"kind": "cell", "name": "H", "hole": true, "elements": [{"kind": "line", "points": [[0,0,0],[1,0,0]]}]}
      ]})");
    // Saved views take the first positions, ahead of the elements. The hole cell is at 3, its line
    // at 4.
    ElementDescr *sv = read(0), *shape = read(1), *cone = read(2), *cell = read(3);
    DPoint3d o, e;
    RotMatrix r;
    uint32_t flags;
    int32_t hasFlags, hasCamera;
    CameraInfo c;
    ASSERT_EQ(kelView_extractSavedView(&o, &e, &r, &flags, &hasFlags, &c, &hasCamera, sv), 0);
    EXPECT_EQ(o.z, 30);
    EXPECT_EQ(e.y, 50);
    EXPECT_EQ(flags, 65u);
    EXPECT_EQ(hasFlags, 1);
    EXPECT_EQ(hasCamera, 1);
    // The file gives the lens in degrees: 60 becomes pi / 3.
    EXPECT_NEAR(c.lensAngle, M_PI / 3, 1e-12);
    EXPECT_EQ(kelView_extractSavedView(&o, &e, &r, nullptr, nullptr, nullptr, nullptr, shape), -102);

    int32_t colour = 9, weight = 4;
    // A null pointer leaves that attribute as it is; the style is still 0 when read back.
    ASSERT_EQ(kelElement_setSymbology(shape, &colour, &weight, nullptr), 0);
    ASSERT_EQ(kelElement_setFillColor(shape, 12), 0);
    int32_t cl, w, st;
    kelElement_getSymbology(&cl, &w, &st, shape);
    EXPECT_EQ(cl, 9);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(kelElement_getFillColor(shape), 12);
    char name[KEL_LINESTYLE_NAME_MAX];
    // An element without a named line style reports failure, so name must not be used here.
    EXPECT_NE(kelElement_getLineStyle(name, nullptr, shape, 0, nullptr), 0);
    KelLineStyleParams lp{1, 0, 2.5}, got{};
    ASSERT_EQ(kelElement_setLineStyle(shape, nullptr, nullptr, "dash-dot", &lp), 0);
    ASSERT_EQ(kelElement_setLineStyle(shape, nullptr, nullptr, "border", &lp), 0);  // replaces it
    ASSERT_EQ(kelElement_getLineStyle(name, &got, shape, 0, nullptr), 0);
    EXPECT_STREQ(name, "border");
    EXPECT_EQ(got.scale, 2.5);
    DPoint3d p[KEL_MAX_VERTICES];
    int32_t n;
    ASSERT_EQ(kelLinear_extract(p, &n, shape, 0), 0);  // the linkage leaves the vertices alone
    // Three points were given; the shape is closed by repeating the first one as the fourth.
    EXPECT_EQ(n, 4);

    KelCone k;
    ASSERT_EQ(kelCone_extract(&k, cone), 0);
    EXPECT_EQ(k.open, 1);
    EXPECT_EQ(k.radius[0], 10);
    EXPECT_EQ(k.centre[1].z, 20);
    EXPECT_NEAR(k.rotation.form3d[2][2], 1, 1e-12);
    ElementDescr *made = nullptr;
    // The existing cone serves as the template, which is why the new one is open as well. Centres
    // and radii are taken in stored units, without the factor of 10.
    ASSERT_EQ(kelCone_createWithRotMatrix(&made, cone, &k.rotation, &k.centre[0], &k.centre[1], 3, 4), 0);
    KelCone k2;
    ASSERT_EQ(kelCone_extract(&k2, made), 0);
    EXPECT_EQ(k2.radius[1], 4);
    EXPECT_EQ(k2.open, 1);
    kelElmdscr_freeAll(&made);

    EXPECT_EQ(kelElmdscr_isGroupedHole(cell), 1);
    EXPECT_EQ(kelElmdscr_isGroupedHole(shape), 0);
    // freeAll sets only the loop's own copy to null. The four named pointers keep their old
    // addresses and must not be used afterwards.
    for (ElementDescr *d : {sv, shape, cone, cell}) kelElmdscr_freeAll(&d);
}

TEST_F(Design, ReferenceFilesRangeAndSelectedViews) {
    std::string path = std::string(QH_SAMPLE_DESIGNS) + "/house_with_site.json";
    char err[512];
    ASSERT_EQ(qhDesign_load(path.c_str(), err, sizeof err, nullptr), 0) << err;
    ASSERT_EQ(tcbP->refFileCount, 1);
    const KelRefFile &r = (*refFilePP)[0];
    EXPECT_STREQ(r.nameExt, "site_ref.json");
    // Handle 0 is the design itself, so the first reference gets 1, the number used below for its
    // elements.
    EXPECT_EQ(r.fileHandle, 1);
    EXPECT_NE(std::string(r.path).find("site_ref.json"), std::string::npos);
    EXPECT_TRUE(r.flags & KEL_REF_ATTACHED);
    EXPECT_EQ(kelSystem_fileInUse(1), 1);
    EXPECT_EQ(kelDesign_elementCount(1), 3);
    DPoint3d lo, hi;
    // The last file of -1 takes in the references too. The second call stops at file 0, and the
    // low x goes from -5000 back to 0.
    ASSERT_EQ(kelSystem_computeDesignRange(&lo, &hi, 0, -1, 0, 0), 0);
    EXPECT_EQ(lo.x, -5000);  // the site reaches beyond the house
    EXPECT_EQ(hi.y, 15000);
    ASSERT_EQ(kelSystem_computeDesignRange(&lo, &hi, 0, 0, 0, 0), 0);
    EXPECT_EQ(lo.x, 0);
    // an element drawn into the selected views only
    ElementDescr *d = nullptr;
    ASSERT_EQ(kelElmdscr_read(&d, 0, 1, 0, nullptr), 0);
    int64_t before = qhView_drawCalls(0);
    // The mask has one bit per view. Bit 1 alone must not draw anything in view 0, so its draw
    // count stays the same until bit 0 is given.
    EXPECT_EQ(kelElmdscr_displayInSelectedViews(d, 1, 0, 1u << 1), 0);
    EXPECT_EQ(qhView_drawCalls(0), before);
    EXPECT_EQ(kelElmdscr_displayInSelectedViews(d, 1, 0, 1u << 0), 0);
    EXPECT_GT(qhView_drawCalls(0), before);
    kelElmdscr_freeAll(&d);
}

TEST_F(Design, SampleDesignsLoad) {
    // The order matters for the last check: the reference attached by the house design must be
    // gone after the later loads.
    for (const char *f : {"plan2d.json", "scene3d.json", "house_with_site.json", "box.obj", "pyramid.obj"}) {
        std::string path = std::string(QH_SAMPLE_DESIGNS) + "/" + f;
        char err[512];
        EXPECT_EQ(qhDesign_load(path.c_str(), err, sizeof err, nullptr), 0) << err;
        EXPECT_GT(kelDesign_elementCount(0), 0) << f;
    }
    EXPECT_EQ(tcbP->refFileCount, 0);  // the OBJ load came last
}

}  // namespace

namespace {

TEST_F(Design, NamedLineStylesFromDesignFiles) {
    load(R"({"format": "quillhost-design", "version": 1, "elements": [
        {"kind": "line", "points": [[0, 0, 0], [1, 0, 0]], "lineStyle": "DASHED"},
        {"kind": "line", "points": [[0, 0, 0], [1, 0, 0]], "lineStyle": {"name": "BORDER", "scale": 2.5},
         "linkages": [{"number": 99, "data": [1, 2]}]}]})");
    // A bare name gives modifiers 0 and scale 0, a given scale sets modifiers to 1. The second
    // line also carries a foreign linkage, which the style lookup has to pass over.
    struct Case {
        int32_t pos;
        const char *name;
        uint32_t modifiers;
        double scale;
    } cases[] = {{0, "DASHED", 0, 0}, {1, "BORDER", 1, 2.5}};
    for (const Case &c : cases) {
        ElementDescr *d = read(c.pos);
        char name[KEL_LINESTYLE_NAME_MAX];
        KelLineStyleParams p{};
        ASSERT_EQ(kelElement_getLineStyle(name, &p, d, 0, nullptr), 0);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(p.modifiers, c.modifiers);
        EXPECT_EQ(p.scale, c.scale);
        kelElmdscr_freeAll(&d);
    }
    // Values that are no valid style, such as an object without a name, a negative scale, a bare
    // number or a name that is too long. Each must fail the whole load with a message that names
    // the file.
    for (const char *bad : {R"("")", R"({"scale": 1})", R"({"name": "A", "scale": -1})", "3",
                            R"("0123456789012345678901234567890123456789012345678901234567890123")"}) {
        std::string e = loadError(std::string(R"({"format": "quillhost-design", "version": 1, "elements": [)") +
                                  R"({"kind": "line", "points": [[0, 0, 0], [1, 0, 0]], "lineStyle": )" + bad + "}]}");
        EXPECT_NE(e.find("t.json"), std::string::npos) << bad;
    }
}

}  // namespace
