/*
 * Each test installs a small pen table from text, passes built elements through the filter and
 * checks the result, the element and the filter's variables. The result is 0 for an element that
 * is drawn, 1 for a dropped one, 2 for a deferred one, or the number given by the section or its
 * element entry. The filter marks an element it has handled, so a second pass needs a cleared mark
 * or a fresh element. dlmGlobals and the section kept for a cell outlast a call, so the order of
 * filter calls within a test matters.
 */
#include <cstring>
#include <string>
#include <vector>

#include "pentable_fixture.h"

namespace {

using pttest::PenTest;
using pttest::Fields;

TEST_F(PenTest, InitializeTakesTheInterfaceVersionAndStoresTheIdentifier) {
    vsdlmId = 0;
    gVersion = 0;
    EXPECT_EQ(initialize(0, 0, 7, 1359), -1);
    // The message prints the required version in hexadecimal: 0x550 is 1360, and 1359 is one below
    // it.
    EXPECT_TRUE(logged("pentable: version of this DLM must be 0x550."));
    EXPECT_EQ(vsdlmId, 0);
    EXPECT_EQ(gVersion, 0);
    EXPECT_EQ(initialize(0, 0, 7, 1360), 0);
    EXPECT_EQ(vsdlmId, 7);
    EXPECT_EQ(gVersion, 1360);
}

// One element goes through all stages, so each step starts from the mark the step before left: 1
// after the inactive pass, cleared by hand, still 0 after deferral, 1 after the last pass.
TEST_F(PenTest, FilterMarkActivationAndDeferral) {
    install("section\n colour 5\n set-weight 9\n defer 4\n");
    // Inactive: drawn as it is, but marked.
    dlmGlobals.activeA = 0;
    ElementDescr *d = pttest::make({.colour = 5});
    EXPECT_EQ(filter(&d), 0);
    EXPECT_EQ(d->filterMark, 1);
    // activeB alone makes the filter active while activeA is still 0. Only the mark keeps the
    // element from being deferred here, as the next step shows by clearing it.
    dlmGlobals.activeB = 1;
    EXPECT_EQ(filter(&d), 0) << "filtered already";
    // Deferred: priority given, mark cleared, nothing changed; filtered
    // again later, with deferral refused, the outputs apply.
    d->filterMark = 0;
    int32_t priority = -1;
    EXPECT_EQ(filter(&d, &priority), 2);
    EXPECT_EQ(priority, 4);
    EXPECT_EQ(d->filterMark, 0);
    int32_t weight = -1;
    kelElement_getSymbology(nullptr, &weight, nullptr, d);
    EXPECT_EQ(weight, 0);
    priority = -1;
    EXPECT_EQ(filter(&d, &priority, 0), 0);
    EXPECT_EQ(priority, -1);
    EXPECT_EQ(d->filterMark, 1);
    kelElement_getSymbology(nullptr, &weight, nullptr, d);
    EXPECT_EQ(weight, 9);
    kelElmdscr_freeAll(&d);
}

// An element with default fields fits none of the nine sections, so the one or two fields set in a
// case decide its result, and 0 means that no section matched.
TEST_F(PenTest, CriteriaPickTheFirstMatchingSection) {
    install(R"(
section "weight"
  weight 3-4
  result 11
section "class"
  class 2
  result 12
section "level"
  level 40, 64
  result 13
section "type"
  type arc, 17
  result 14
section "file"
  file 1-3
  result 15
section "colour"
  colour 200-255
  result 16
section "fill"
  fill 7
  result 17
section "two criteria"
  colour 9
  weight 1
  result 18
section "style"
  style 2, DASHED
  result 19
)");
    // Cases sit at the edges of ranges: weight 4 is the last value inside 3-4 and weight 5 the
    // first outside. Level 64 leaves 0 in the element's six level bits (64 & 0x3F), so matching
    // has to read 0 as 64.
    struct Case {
        Fields s;
        int32_t file;
        int32_t result;
    } cases[] = {
        {{.weight = 4}, 0, 11},
        {{.weight = 5}, 0, 0},
        {{.cls = 2}, 0, 12},
        {{.level = 40}, 0, 13},
        {{.level = 64}, 0, 13},  // stored as 0
        {{.level = 39}, 0, 0},
        {{.type = KEL_TYPE_ARC}, 0, 14},
        {{.type = KEL_TYPE_TEXT, .fixed = 84}, 0, 14},
        {{}, 2, 15},
        {{}, 4, 0},
        {{}, -1, 0},   // outside the mask's range: fails, never indexes
        {{}, 300, 0},
        {{.colour = 255}, 0, 16},
        {{.type = KEL_TYPE_SHAPE, .fill = 7}, 0, 17},
        {{.type = KEL_TYPE_SHAPE, .fill = 8}, 0, 0},
        {{.type = KEL_TYPE_SHAPE}, 0, 0},  // no fill never passes a fill criterion
        {{.colour = 9, .weight = 1}, 0, 18},
        {{.colour = 9, .weight = 2}, 0, 0},
        {{.style = 2}, 0, 19},
        {{.style = 3}, 0, 0},
        {{.weight = 3, .cls = 2}, 0, 11},  // chain order decides
    };
    for (const Case &c : cases) EXPECT_EQ(filterOnce(c.s, c.file), c.result) << "result " << c.result;

    // A named style is matched by its name, and then its number is not its name.
    ElementDescr *d = pttest::make({.style = 2});
    // The style number 2 stays in the element beside the name and is in the section's list too.
    // Only the OTHER case below, which must fail, proves that the number no longer counts.
    ASSERT_EQ(kelElement_setLineStyle(d, nullptr, nullptr, "DASHED", nullptr), 0);
    EXPECT_EQ(filter(&d), 19);
    kelElmdscr_freeAll(&d);
    d = pttest::make({.style = 2});
    kelElement_setLineStyle(d, nullptr, nullptr, "OTHER", nullptr);
    EXPECT_EQ(filter(&d), 0);
    kelElmdscr_freeAll(&d);
}

// The filter keeps a matched header's section between calls, so elements must come in design
// order: header, components, then what follows. The colour tells which section was applied: 40 for
// "cells", 50 for "lines".
TEST_F(PenTest, CellsHandTheirSectionToTheirComponents) {
    install(R"(
inherit-cell-section yes
section "cells"
  type cell
  level 5
  set-colour 40
section "lines"
  colour 3
  set-colour 50
)");
    auto colourOf = [](const ElementDescr *d) {
        int32_t c = -1;
        kelElement_getSymbology(&c, nullptr, nullptr, d);
        return c;
    };
    Fields cell{.type = KEL_TYPE_CELL, .fixed = 100};
    // The level criterion reads a header's usage words, not its level field, which is 1 here.
    // Level n is bit (n - 1) % 16 of word (n - 1) / 16, so level 5 is bit 4 of word 0.
    cell.levelUsage[0] = 1u << 4;  // level 5
    Fields part{.colour = 3, .component = true};
    Fields after{.colour = 3};

    // The header matched: every component takes its section, even one that
    // alone would match "lines"; the first element outside the cell ends it.
    ElementDescr *h = pttest::make(cell), *c1 = pttest::make(part), *c2 = pttest::make(part),
                 *out = pttest::make(after);
    EXPECT_EQ(filter(&h), 0);
    EXPECT_EQ(dlmGlobals.cellState, 1);
    EXPECT_EQ(filter(&c1), 0);
    EXPECT_EQ(filter(&c2), 0);
    EXPECT_EQ(colourOf(c1), 40);
    EXPECT_EQ(colourOf(c2), 40);
    EXPECT_EQ(filter(&out), 0);
    EXPECT_EQ(dlmGlobals.cellState, 0);
    EXPECT_EQ(colourOf(out), 50);
    for (ElementDescr *d : {h, c1, c2, out}) kelElmdscr_freeAll(&d);

    // A header that matched nothing: its components are matched on their own.
    Fields plain{.type = KEL_TYPE_CELL, .fixed = 100};
    h = pttest::make(plain);
    c1 = pttest::make(part);
    filter(&h);
    filter(&c1);
    EXPECT_EQ(colourOf(c1), 50);
    kelElmdscr_freeAll(&h);
    kelElmdscr_freeAll(&c1);

    // A header filtered already still ends the previous cell (its components
    // do not take the old cell's section).
    h = pttest::make(cell);
    ElementDescr *again = pttest::make(plain);
    c1 = pttest::make(part);
    filter(&h);
    // The marked header returns 0 without being matched, yet cellState must fall from 1 to 0;
    // otherwise c1 would come out with colour 40 instead of 50.
    again->filterMark = 1;
    EXPECT_EQ(filter(&again), 0);
    EXPECT_EQ(dlmGlobals.cellState, 0);
    filter(&c1);
    EXPECT_EQ(colourOf(c1), 50);
    for (ElementDescr *d : {h, again, c1}) kelElmdscr_freeAll(&d);

    // A host that resets cellState between passes forgets the section.
    h = pttest::make(cell);
    c1 = pttest::make(part);
    filter(&h);
    dlmGlobals.cellState = 0;
    filter(&c1);
    EXPECT_EQ(colourOf(c1), 50);
    kelElmdscr_freeAll(&h);
    kelElmdscr_freeAll(&c1);
}

// Range lists are no criteria bits; they are tested against the entity and value in the element's
// range linkage. Both lists of a section must pass: entity 30 with value 5 gives 23, with value 6
// nothing.
TEST_F(PenTest, RangeListsOverRangeLinkages) {
    install(R"(
section "entity"
  entity 10-20, 7 9
  result 21
section "value"
  value 100000-100010
  result 22
section "both"
  entity 30
  value 5
  result 23
section "minus"
  entity -5
  result 24
section "unsigned"
  entity 4294967295
  result 25
)");
    using pttest::rangeLinkage;
    auto with = [](std::vector<uint16_t> words) {
        Fields s;
        s.attributes = std::move(words);
        return s;
    };
    auto concat = [](std::vector<uint16_t> a, const std::vector<uint16_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The low byte of a user-data header counts the words after it, so 3 makes a linkage of 4
    // words to step over.
    std::vector<uint16_t> other = {KEL_LINKAGE_USERDATA | 3, 0, 1234, 0};   // another user-data linkage
    std::vector<uint16_t> plain = {0x0001, 15, 0x0F81, 15};                 // not user data: 4 words
    Fields flagOnly;
    flagOnly.attributeFlag = true;
    // Numbers are compared as unsigned 32 bits: entity -1 is stored as 0xFFFF, sign-extends to
    // 4294967295 and gives 25. A value takes two words, low one first: 100005 is 0x186A5, stored
    // as 0x86A5 and 1. A linkage whose header claims more words than remain gives no match.
    struct Case {
        const char *what;
        Fields s;
        int32_t result;
    } cases[] = {
        {"10", with(rangeLinkage(10, 0)), 21},
        {"15", with(rangeLinkage(15, 0)), 21},
        {"20", with(rangeLinkage(20, 0)), 21},
        {"21", with(rangeLinkage(21, 0)), 0},
        {"7", with(rangeLinkage(7, 0)), 21},
        {"9", with(rangeLinkage(9, 0)), 21},
        {"8", with(rangeLinkage(8, 0)), 0},
        {"value", with(rangeLinkage(0, 100005)), 22},
        {"value high word", with(rangeLinkage(0, 100011)), 0},
        {"both", with(rangeLinkage(30, 5)), 23},
        {"entity only of both", with(rangeLinkage(30, 6)), 0},
        {"-5 is a range that passes nothing", with(rangeLinkage(-5, 0)), 0},
        {"-1 as unsigned", with(rangeLinkage(-1, 0)), 25},
        {"other linkages stepped over", with(concat(other, concat(plain, rangeLinkage(12, 0)))), 21},
        {"other number", with(rangeLinkage(12, 0, 0x0F82)), 0},
        {"no attribute data", {}, 0},
        {"flag without words: lists not consulted", flagOnly, 21},
        {"zero step ends the walk",
         with(concat({KEL_LINKAGE_USERDATA | 2, 0, 0x0F81, 12}, rangeLinkage(12, 0))), 0},
        {"words 2-5 beyond the data", with({KEL_LINKAGE_USERDATA | 7, 0, 0x0F81, 12, 0}), 0},
        {"words 2-5 beyond, after a good one", with(concat(rangeLinkage(99, 0), {KEL_LINKAGE_USERDATA | 7, 0, 0x0F81})), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(filterOnce(c.s), c.result) << c.what;

    // The lists are read, never written: the section's text is intact.
    const PenTableSection *s = dlmGlobals.sections;
    EXPECT_STREQ(s->entityRanges, "10-20,7,9");
}

TEST_F(PenTest, RangeFieldsWithoutTerminatorAreReadTo255Characters) {
    install("section\n entity 1\n result 31\n");
    auto *s = dlmGlobals.sections;
    // 254 blanks, then "5", then a "6" that lies past the 255 characters read.
    std::memset(s->entityRanges, ' ', sizeof s->entityRanges);
    // Index 254 holds the 255th character, the last one read. Reading one further would make the
    // number 56, which is why entity 56 is tried below.
    s->entityRanges[254] = '5';
    s->entityRanges[255] = '6';
    // The section was changed in place after installation, so the index is reset before the next
    // match.
    pt::resetIndex();
    Fields e5, e56, e6;
    e5.attributes = pttest::rangeLinkage(5, 0);
    e56.attributes = pttest::rangeLinkage(56, 0);
    e6.attributes = pttest::rangeLinkage(6, 0);
    EXPECT_EQ(filterOnce(e5), 31);
    EXPECT_EQ(filterOnce(e56), 0);
    EXPECT_EQ(filterOnce(e6), 0);
    EXPECT_EQ(s->entityRanges[255], '6');
}

// Records what the owner's line-style function received.
struct StyleCall {
    int calls = 0;
    std::string name;
    // Tells a null parameter pointer from parameters whose scale is 0.
    bool params = false;
    double scale = 0;
    KelDesc *current = nullptr;
} gStyleCall;

// Stands in for the owner's function and leaves the element alone; the second argument carries the
// address of a PenLineStyleArgument.
intptr_t recordStyle(intptr_t a1, intptr_t a2, intptr_t, intptr_t, intptr_t, intptr_t) {
    auto *arg = reinterpret_cast<const PenLineStyleArgument *>(a2);
    gStyleCall.calls++;
    // The name may fill its field without a terminator, so the length is bounded before copying.
    gStyleCall.name.assign(arg->output->lineStyle, strnlen(arg->output->lineStyle, PEN_LINESTYLE_MAX));
    gStyleCall.params = arg->parameters != nullptr;
    gStyleCall.scale = arg->parameters ? arg->parameters->scale : 0;
    gStyleCall.current = currKelDescP;
    (void)a1;
    return 0;
}

// A text that is wholly a number from 0 to 6 sets the style number, and other text is a name: " 5
// " sets style 5, while 7 and 3D-dash are names. The first part runs the installed owner function,
// the second replaces it with recordStyle.
TEST_F(PenTest, LineStylesByNumberByNameAndThroughTheOwner) {
    install(R"(
inherit-cell-section yes
section
  colour 1
  set-style 6
section
  colour 2
  set-style 7
section
  colour 3
  set-style BORDER scale 2.5
section
  colour 4
  set-style " 5 "
section
  colour 5
  set-style 3D-dash
section
  type cell
  set-style BORDER
)");
    KelDesc *owner = gPenTableKelDesc;
    ASSERT_NE(owner, nullptr);
    auto style = [](const ElementDescr *d) {
        int32_t s = -1;
        kelElement_getSymbology(nullptr, nullptr, &s, d);
        return s;
    };
    // Standard styles 0-6, the whole text a number.
    ElementDescr *d = pttest::make({.colour = 1});
    filter(&d);
    EXPECT_EQ(style(d), 6);
    kelElmdscr_freeAll(&d);
    d = pttest::make({.colour = 4});
    filter(&d);
    EXPECT_EQ(style(d), 5);
    kelElmdscr_freeAll(&d);

    // Names go through the real owner for an element without a named style...
    struct Case {
        int32_t colour;
        const char *name;
        double scale;
    } cases[] = {{2, "7", 0}, {3, "BORDER", 2.5}, {5, "3D-dash", 0}};
    for (const Case &c : cases) {
        d = pttest::make({.colour = c.colour});
        filter(&d);
        char name[KEL_LINESTYLE_NAME_MAX];
        KelLineStyleParams p{};
        ASSERT_EQ(kelElement_getLineStyle(name, &p, d, 0, nullptr), 0) << c.name;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(p.scale, c.scale);
        EXPECT_EQ(p.modifiers, c.scale != 0 ? 1u : 0u);
        EXPECT_EQ(style(d), 0) << "the style number stays";
        kelElmdscr_freeAll(&d);
    }
    // ...and are set directly on one that has one; the owner is not called.
    gAddLineStyleLinkageOffset = recordStyle;
    gStyleCall = {};
    d = pttest::make({.colour = 3});
    // OLD gives the element a named style beforehand, which is what makes the filter replace the
    // name itself.
    kelElement_setLineStyle(d, nullptr, nullptr, "OLD", nullptr);
    filter(&d);
    char name[KEL_LINESTYLE_NAME_MAX];
    kelElement_getLineStyle(name, nullptr, d, 0, nullptr);
    EXPECT_STREQ(name, "BORDER");
    EXPECT_EQ(gStyleCall.calls, 0);
    kelElmdscr_freeAll(&d);

    // A component that took its cell's section counts as carrying no named
    // style: the owner is called, with the owner current, and the field read
    // as at most 64 characters.
    Fields cell{.type = KEL_TYPE_CELL, .fixed = 100};
    ElementDescr *h = pttest::make(cell), *c = pttest::make({.colour = 9, .component = true});
    kelElement_setLineStyle(c, nullptr, nullptr, "OLD", nullptr);
    filter(&h);
    // The header takes the BORDER section as well, so the record is cleared after it and the count
    // of 1 belongs to the component. Colour 9 fits no section, so the component can get BORDER
    // only from its header.
    gStyleCall = {};
    filter(&c);
    EXPECT_EQ(gStyleCall.calls, 1);
    EXPECT_EQ(gStyleCall.name, "BORDER");
    EXPECT_FALSE(gStyleCall.params);
    EXPECT_EQ(gStyleCall.current, owner);
    EXPECT_NE(currKelDescP, owner);
    kelElmdscr_freeAll(&h);
    kelElmdscr_freeAll(&c);

    // A full field without terminator: the setter gets a terminated copy.
    PenTableSection *s = dlmGlobals.sections->next->next;  // colour 3
    std::memset(s->output.lineStyle, 'L', sizeof s->output.lineStyle);
    gStyleCall = {};
    d = pttest::make({.colour = 3});
    filter(&d);
    EXPECT_EQ(gStyleCall.name, std::string(64, 'L'));
    EXPECT_TRUE(gStyleCall.params);
    EXPECT_EQ(gStyleCall.scale, 2.5);
    kelElmdscr_freeAll(&d);
}

TEST_F(PenTest, StandardStyleNumbersAreWholeDecimalTexts) {
    // Surrounding blanks, a plus sign and leading zeros are accepted. The rest gives -1, meaning
    // no standard style: 7 and -1 are out of range, "3 4" is two numbers, and 99999999999 does not
    // fit 32 bits.
    struct Case {
        const char *text;
        int32_t number;
    } cases[] = {{"0", 0}, {"6", 6}, {" 6 ", 6}, {"+3", 3}, {"7", -1}, {"-1", -1},
                 {"3D-dash", -1}, {"3 4", -1}, {"", -1}, {"06", 6}, {"99999999999", -1}};
    for (const Case &c : cases) EXPECT_EQ(pt::standardStyle(c.text), c.number) << c.text;
}

TEST_F(PenTest, OutputsColourFillWeightAndDrop) {
    install(R"(
section
  colour 1
  set-colour 30
  drop
section
  colour 2
  set-colour 44
  set-fill 12
  set-weight 7
section
  colour 3
  set-fill 12
  entry outline 2
)");
    // action 1 drops and changes nothing.
    ElementDescr *d = pttest::make({.colour = 1});
    // The whole element is copied first, so that a byte changed by the section's set-colour 30
    // would show; drop has to win over it.
    std::vector<uint8_t> before(d->el, d->el + kelElement_size(d));
    EXPECT_EQ(filter(&d), 1);
    EXPECT_EQ(std::vector<uint8_t>(d->el, d->el + kelElement_size(d)), before);
    kelElmdscr_freeAll(&d);

    // The shape has no fill, so set-fill must add one. Style 3 is checked because colour, weight
    // and style share one 32-bit word, and writing two of them must keep the third.
    d = pttest::make({.type = KEL_TYPE_SHAPE, .colour = 2, .weight = 1, .style = 3});
    EXPECT_EQ(filter(&d), 0);
    int32_t c = 0, w = 0, s = 0;
    kelElement_getSymbology(&c, &w, &s, d);
    EXPECT_EQ(c, 44);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(kelElement_getFillColor(d), 12);
    kelElmdscr_freeAll(&d);

    // The outline entry runs after the outputs: fill removed, weight 2.
    d = pttest::make({.type = KEL_TYPE_SHAPE, .colour = 3, .fill = 1});
    EXPECT_EQ(filter(&d), 0);
    // Had the entry run before the outputs, set-fill would have left 12 here.
    EXPECT_EQ(kelElement_getFillColor(d), -1);
    kelElement_getSymbology(nullptr, &w, nullptr, d);
    EXPECT_EQ(w, 2);
    kelElmdscr_freeAll(&d);

    // Short elements: the colour is written only inside the element.
    std::vector<uint8_t> shortEl(8, 0);
    pttest::put16(shortEl, 0, KEL_TYPE_LINE << 8 | 1);
    pttest::put16(shortEl, 2, 2);
    ASSERT_EQ(kelElmdscr_new(&d, shortEl.data(), 8), 0);
    EXPECT_EQ(filter(&d), 0);
    kelElmdscr_freeAll(&d);
}

struct EntryCall {
    intptr_t argument = 0, hostValue = 0;
    int32_t file = -1;
    int calls = 0;
} gEntryCall;

// Returns 9 only if the mark is already set when the entry is called, and 8 otherwise, so the
// result checks that order too. The 77 shows that an entry can write the host's priority although
// its section has no defer.
int32_t recordEntry(intptr_t argument, ElementDescr **d, intptr_t hostValue, const KelFileInfo *info,
                    int32_t *priorityOut) {
    gEntryCall.calls++;
    gEntryCall.argument = argument;
    gEntryCall.hostValue = hostValue;
    gEntryCall.file = info ? info->fileNumber : -1;
    *priorityOut = 77;
    return (*d)->filterMark == 1 ? 9 : 8;
}

TEST_F(PenTest, ElementEntriesReceiveTheHostsArgumentsAndGiveTheResult) {
    // The entry must be registered before the table is parsed, since the parser reports an unknown
    // entry name as an error.
    ASSERT_NE(qhElementEntry_register("record", recordEntry), nullptr);
    install("section\n entry record 123456\n");
    ElementDescr *d = pttest::make({});
    KelFileInfo info{};
    info.fileNumber = 3;
    int32_t priority = 0;
    gEntryCall = {};
    EXPECT_EQ(vsdlm_viewFilter(0, 0, 4242, &info, 0, &priority, &d, 1), 9);
    EXPECT_EQ(gEntryCall.calls, 1);
    EXPECT_EQ(gEntryCall.argument, 123456);
    EXPECT_EQ(gEntryCall.hostValue, 4242);
    EXPECT_EQ(gEntryCall.file, 3);
    EXPECT_EQ(priority, 77);
    kelElmdscr_freeAll(&d);
}

// The answer is 0 for an element whose section drops it and 1 for one that can be located. It
// comes from the globals passed in, so changing the copy g changes the answer without installing
// another table.
TEST_F(PenTest, LocatingAsksTheFirstMatchingSectionAndChangesNothing) {
    ASSERT_EQ(qhDesign_setDimension(2), 0);
    // Position 0: a cell on level 5 with a component of colour 3.
    Fields cell{.type = KEL_TYPE_CELL, .fixed = 100};
    cell.levelUsage[0] = 1u << 4;
    ElementDescr *h = pttest::make(cell);
    std::vector<uint8_t> part = pttest::bytes({.colour = 3});
    ASSERT_EQ(kelElmdscr_appendElement(h, part.data(), static_cast<uint32_t>(part.size())), 0);
    ASSERT_EQ(qhDesign_appendDescr(0, h, nullptr), 0);
    kelElmdscr_freeAll(&h);
    install(R"(
inherit-cell-section yes
section
  type cell
  level 5
  drop
section
  colour 3
  set-colour 1
)");
    ElementDescr *comp = pttest::make({.colour = 3, .component = true});
    DlmGlobals g = dlmGlobals;
    // Locating must not disturb a cell that a filter pass has open, so the state is set to 1 here
    // and must still be 1 at the end.
    dlmGlobals.cellState = 1;
    // A component of an inheriting table is located by its cell at filePosition.
    EXPECT_EQ(vsdlm_locateFilterElement(comp, 0, 0, &g), 0);
    EXPECT_EQ(vsdlm_locateFilterElement(comp, 0, 99, &g), 1) << "nothing there";
    // Without inheritance the component is matched by its own colour 3, and that section recolours
    // but does not drop.
    g.inheritCellSection = 0;
    EXPECT_EQ(vsdlm_locateFilterElement(comp, 0, 0, &g), 1);
    ElementDescr *dropped = pttest::make(cell);
    EXPECT_EQ(vsdlm_locateFilterElement(dropped, 0, 0, &g), 0);
    EXPECT_EQ(vsdlm_locateFilterElement(dropped, 0, 0, nullptr), 1);
    EXPECT_EQ(dlmGlobals.cellState, 1);
    EXPECT_EQ(comp->filterMark, 0);
    int32_t c = -1;
    kelElement_getSymbology(&c, nullptr, nullptr, comp);
    EXPECT_EQ(c, 3);
    kelElmdscr_freeAll(&comp);
    kelElmdscr_freeAll(&dropped);
}

}  // namespace
