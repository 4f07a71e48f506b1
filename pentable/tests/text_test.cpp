#include <cstdlib>
#include <cstring>
#include <string>

#include "pentable_fixture.h"

namespace {

using pttest::PenTest;

std::tm gFixed{};
bool fixedClock(std::tm *out) {
    *out = gFixed;
    return true;
}

class PenText : public PenTest {
protected:
    // A text element of a 2-D or 3-D design, read from a design file.
    ElementDescr *text(const std::string &s, int32_t dimension = 2) {
        std::string json = R"({"format": "quillhost-design", "version": 1, "dimension": )" +
                           std::to_string(dimension) + R"(, "elements": [{"kind": "text", "origin": [0, 0, 0], "height": 1, "text": ")" +
                           s + R"(", "linkages": [{"number": 99, "data": [1, 2, 3, 4]}]}]})";
        char error[256];
        EXPECT_EQ(qhDesign_loadBuffer(json.data(), json.size(), "t.json", "", 0, error, sizeof error), 0)
            << error;
        ElementDescr *d = nullptr;
        EXPECT_EQ(kelElmdscr_read(&d, 0, 0, 0, nullptr), 0);
        return d;
    }
    std::string string(const ElementDescr *d) {
        char b[KEL_TEXT_MAX + 1] = {};
        EXPECT_EQ(kelText_extractString(b, d), 0);
        return b;
    }
};

TEST_F(PenText, SubstitutionInPlaceAndThroughTheOwner) {
    install(R"T(
substitute "TITLE" "SHEET"
substitute "NAME" "a longer name"
substitute "SHORT" "ab"
substitute "VAR" "$(QL_PLOTTER)"
substitute "NOVAR" "$(QL_NO_SUCH_VARIABLE)"
section
  colour 200
  drop
)T");
    ASSERT_EQ(qhConfig_set("QL_PLOTTER", "pen plotter 7"), 0);
    struct Case {
        const char *before, *after;
        int32_t dimension;
        bool inPlace;
    } cases[] = {
        {"TITLE", "SHEET", 2, true},
        {"TITLE", "SHEET", 3, true},
        {"NAME", "a longer name", 2, false},
        {"NAME", "a longer name", 3, false},
        {"SHORT", "ab", 2, false},
        {"VAR", "pen plotter 7", 2, false},
        {"NOVAR", "$(QL_NO_SUCH_VARIABLE)", 2, false},
        {"title", "title", 2, true},   // the search is exact
        {"OTHER", "OTHER", 2, true},
    };
    for (const Case &c : cases) {
        ElementDescr *d = text(c.before, c.dimension);
        ElementDescr *original = d;
        d->filterMark = 0;
        // No section matches: the substitution happens all the same.
        EXPECT_EQ(filter(&d), 0);
        EXPECT_EQ(string(d), c.after) << c.before;
        EXPECT_EQ(d == original, c.inPlace) << c.before;
        EXPECT_EQ(d->filterMark, 1);
        // The owner's replacement keeps the element whole: linkage and range.
        const uint8_t *data = nullptr;
        uint32_t bytes = 0;
        EXPECT_EQ(kelElement_findLinkage(&data, &bytes, d, 99), 0) << c.before;
        kelElmdscr_freeAll(&d);
    }
    qhConfig_set("QL_PLOTTER", nullptr);
}

TEST_F(PenText, KeywordsInAnyCaseWithAFixedClock) {
    install(R"(
substitute "D" "_date_"
substitute "T" "_TiMe_"
substitute "F" "_FILE_"
substitute "AAAAAAAAAAAAAAAA" "_FileA_"
)");
    const char *kPath = "/home/plots/projects/bridge/deck.json";
    pt::gClock = fixedClock;
    // The owner's month names, read with the owner current: the host's own
    // list 2 says otherwise.
    kelResource_define(2, 1, "HOSTS");
    struct Case {
        int year, month, day, hour, minute, second;
        const char *key, *expected;
    } cases[] = {
        {1996, 1, 3, 9, 5, 7, "D", "03 Feb 96"},
        {2005, 11, 31, 0, 0, 0, "D", "31 Dec 05"},
        {2026, 0, 1, 23, 59, 58, "D", "01 Jan 26"},
        {2026, 0, 1, 23, 59, 58, "T", "23:59:58"},
        {2026, 0, 1, 7, 4, 0, "T", "07:04:00"},
        {2026, 0, 1, 0, 0, 0, "F", "/home/plots/projects/bridge/deck.json"},
        // The path shortened to the length of the text it replaces (16).
        {2026, 0, 1, 0, 0, 0, "AAAAAAAAAAAAAAAA", ".../deck.json"},
    };
    for (const Case &c : cases) {
        gFixed = {};
        gFixed.tm_year = c.year - 1900;
        gFixed.tm_mon = c.month;
        gFixed.tm_mday = c.day;
        gFixed.tm_hour = c.hour;
        gFixed.tm_min = c.minute;
        gFixed.tm_sec = c.second;
        ElementDescr *d = text(c.key);
        std::strcpy(tcbP->dgnFileName, kPath);
        filter(&d);
        EXPECT_EQ(string(d), c.expected) << c.key << " " << c.year;
        kelElmdscr_freeAll(&d);
    }
    EXPECT_STREQ(tcbP->dgnFileName, kPath) << "the host's path is intact";
    kelResource_remove(2, 1);
}

TEST_F(PenText, DamagedTextsAreNeverWrittenPastTheirLength) {
    install("substitute \"AB\" \"CD\"\n");
    ElementDescr *d = text("AB");
    // The count byte claims more characters than the element holds: the
    // text is not extracted and nothing is written.
    uint32_t n = kelElement_size(d);
    d->el[64] = 200;
    std::vector<uint8_t> before(d->el, d->el + n);
    filter(&d);
    EXPECT_EQ(std::vector<uint8_t>(d->el, d->el + n), before);
    kelElmdscr_freeAll(&d);
}

TEST_F(PenText, AbbreviatedNamesKeepTheNameAndTrailingDirectories) {
    struct Case {
        const char *path;
        int32_t length;
        const char *expected;
    } cases[] = {
        {"/a/b/c/name.x", 13, "/a/b/c/name.x"},
        {"/a/b/c/name.x", 12, ".../c/name.x"},
        {"/a/b/c/name.x", 14, "/a/b/c/name.x"},
        {"/a/b/c/name.x", 10, ".../name.x"},
        {"/a/b/c/name.x", 9, "...name.x"},
        {"/a/b/c/name.x", 3, "..."},
        {"/a/b/c/name.x", 0, ""},
        {"plain-name.json", 8, "....json"},
    };
    for (const Case &c : cases) {
        char b[64];
        std::strcpy(b, c.path);
        EXPECT_EQ(kelFile_abbreviateName(b, c.length), 0);
        EXPECT_STREQ(b, c.expected) << c.path << " at " << c.length;
        EXPECT_LE(std::strlen(b), static_cast<size_t>(c.length));
    }
}

}  // namespace

namespace {

// Set before the host's configuration table is first used, which seeds it.
const bool gSeeded = setenv("QL_PEN_SEEDED", "from the environment", 1) == 0;

TEST_F(PenText, ConfigurationVariablesAreWholeTextsNamingAKnownVariable) {
    ASSERT_TRUE(gSeeded);
    ASSERT_EQ(qhConfig_set("QL_SHEET", "A1"), 0);
    struct Case {
        const char *text, *expanded;  // null: names no variable
    } cases[] = {
        {"$(QL_PEN_SEEDED)", "from the environment"},
        {"$(QL_SHEET)", "A1"},
        {"$(QL_UNKNOWN)", nullptr},
        {"x$(QL_SHEET)", nullptr},
        {"$(QL_SHEET) ", nullptr},
        {"$()", nullptr},
        {"QL_SHEET", nullptr},
    };
    for (const Case &c : cases) {
        char *v = kelSystem_expandCfgVar(c.text);
        if (c.expanded) {
            ASSERT_NE(v, nullptr) << c.text;
            EXPECT_STREQ(v, c.expanded);
        } else {
            EXPECT_EQ(v, nullptr) << c.text;
        }
        dlmSystem_kelFree(v);
    }
    qhConfig_set("QL_SHEET", nullptr);
    char *gone = kelSystem_expandCfgVar("$(QL_SHEET)");
    EXPECT_EQ(gone, nullptr);
    dlmSystem_kelFree(gone);
}

}  // namespace

namespace {

TEST_F(PenText, AReplacedComponentTakesItsPlaceInTheCell) {
    install("substitute \"NAME\" \"a longer name\"\n");
    const std::string json = R"({"format": "quillhost-design", "version": 1, "dimension": 2, "elements": [
        {"kind": "cell", "name": "C", "origin": [0, 0], "elements": [
          {"kind": "line", "points": [[0, 0], [1, 0]]},
          {"kind": "text", "origin": [0, 0], "height": 1, "text": "NAME"},
          {"kind": "line", "points": [[0, 1], [1, 1]]}]}]})";
    char error[256];
    ASSERT_EQ(qhDesign_loadBuffer(json.data(), json.size(), "c.json", "", 0, error, sizeof error), 0) << error;
    ElementDescr *cell = nullptr;
    ASSERT_EQ(kelElmdscr_read(&cell, 0, 0, 0, nullptr), 0);
    ElementDescr *first = cell->components, *old = first->next, *last = old->next;
    filter(&cell);
    for (ElementDescr **c = &cell->components; *c; c = &(*c)->next) filter(c);
    ElementDescr *fresh = first->next;
    ASSERT_NE(fresh, old);
    EXPECT_EQ(string(fresh), "a longer name");
    EXPECT_EQ(fresh->previous, first);
    EXPECT_EQ(fresh->next, last);
    EXPECT_EQ(last->previous, fresh);
    EXPECT_EQ(fresh->parent, cell);
    EXPECT_EQ(fresh->filterMark, 1);
    EXPECT_EQ(fresh->filePosition, 2);
    EXPECT_TRUE(pt::isComponent(fresh));
    kelElmdscr_freeAll(&cell);
}

}  // namespace
