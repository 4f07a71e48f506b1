/*
 * Checks the way from pen-table text to the structures the filter reads: parsing, messages with
 * their line numbers, summaries, and installation into the filter's variables. Parsing returns a
 * table object even for bad input and collects its errors there; installation then refuses a table
 * with errors. An installed chain is separate from the parsed table, which can be installed again
 * and must be freed by the caller.
 */
#include <string>
#include <vector>

#include "pentable_fixture.h"

namespace {

using pttest::PenTest;

const char kExample[] = R"(inherit-cell-section yes
linestyle BORDER 6 2 1 2        # dash pattern of a named style for the plot
substitute "TITLE" "_DATE_"     # search text, replacement
section "Construction"
  level 50-64
  drop
section "Borders"
  colour 0-7, 12
  style 0, BORDER
  entity 10-20
  set-colour 3
  defer 10
  entry outline 7
)";

std::vector<std::string> messages(const QhPenTable *t) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < qhPenTable_messageCount(t); ++i) {
        int32_t e = 0;
        // The E or W prefix puts the error flag into the text, so one comparison checks wording,
        // severity and order together.
        std::string m = qhPenTable_message(t, i, nullptr, &e);
        out.push_back((e ? "E " : "W ") + m);
    }
    return out;
}

TEST_F(PenTest, TableParsesIntoSectionsSubstitutionsAndStyles) {
    QhPenTable *t = qhPenTable_parse("ex.pen", kExample, sizeof kExample - 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(qhPenTable_errorCount(t), 0);
    EXPECT_TRUE(messages(t).empty());
    std::vector<std::string> summary;
    for (int32_t i = 0; i < qhPenTable_summaryCount(t); ++i) summary.push_back(qhPenTable_summary(t, i));
    // The summary has its own order, not that of the file: sections first, then substitutions,
    // line styles and the cell setting, although the last three stand at the top of the text.
    // Lists come out without blanks after their commas.
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "section \"Construction\" (line 4): level 50-64 -> drop",
                           "section \"Borders\" (line 7): colour 0-7,12; style 0,BORDER; entity 10-20 -> "
                           "set-colour 3, defer 10, entry outline 7",
                           "substitute \"TITLE\" -> \"_DATE_\"",
                           "linestyle BORDER: 6 2 1 2",
                           "inherit-cell-section yes",
                       }));
    double dashes[8];
    EXPECT_EQ(qhPenTable_dashPattern(t, "BORDER", dashes, 8), 4);
    EXPECT_EQ(dashes[1], 2.0);
    // An unknown style gives -1, which keeps it apart from a count of dashes.
    EXPECT_EQ(qhPenTable_dashPattern(t, "NONE", dashes, 8), -1);

    QhPenTableTargets tg = pttest::targets();
    ASSERT_EQ(qhPenTable_install(t, &tg), 0);
    const PenTableSection *s = dlmGlobals.sections;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->criteria, static_cast<uint32_t>(PEN_CRITERION_LEVEL));
    // Level 50 is bit (50 - 1) % 16 = 1 of word 49 / 16 = 3, and level 64 is bit 15 of the same
    // word.
    EXPECT_EQ(s->levelMask[3], 0xFFFE);  // levels 50-64: bits 1-15 of the fourth word
    EXPECT_EQ(s->levelMask[2], 0);
    EXPECT_EQ(s->output.action, PEN_ACTION_DROP);
    s = s->next;
    ASSERT_NE(s, nullptr);
    // The entity list sets no criterion bit; its text in entityRanges is what makes the section
    // test it.
    EXPECT_EQ(s->criteria, static_cast<uint32_t>(PEN_CRITERION_COLOR | PEN_CRITERION_STYLE));
    // Colours 0-7 give 0xFF and colour 12 adds 0x1000.
    EXPECT_EQ(s->colorMask[0], 0x10FFu);
    EXPECT_STREQ(s->entityRanges, "10-20");
    EXPECT_EQ(kelStringList_size(s->styleNames), 2);
    EXPECT_EQ(s->output.outputs, static_cast<uint32_t>(PEN_OUTPUT_COLOR | PEN_OUTPUT_DEFER));
    EXPECT_EQ(s->output.priority, 10);
    EXPECT_EQ(s->output.action, PEN_ACTION_ENTRY);
    EXPECT_EQ(s->elementEntry, kelElementEntry_find("outline"));
    EXPECT_EQ(s->entryArgument, 7);
    EXPECT_EQ(s->next, nullptr);
    EXPECT_EQ(dlmGlobals.inheritCellSection, 1);
    EXPECT_EQ(dlmGlobals.activeA, 1);
    // One substitution takes two entries in the list, the search text and its replacement.
    EXPECT_EQ(kelStringList_size(dlmGlobals.textSubstitutions), 2);
    EXPECT_EQ(gPenTableKelDesc, qhPenTable_ownerDesc());
    EXPECT_NE(gReplaceTextElementOffset, nullptr);

    // Installing again gives a new chain at a new head; the old one is freed
    // (the fixture's leak check sees it).
    const PenTableSection *first = dlmGlobals.sections;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(qhPenTable_install(t, &tg), 0);
        EXPECT_NE(dlmGlobals.sections, first);
    }
    qhPenTable_free(t);
}

TEST_F(PenTest, TableErrorsAndWarningsCarryTheirLines) {
    const std::string text = std::string(R"(colour 3
section "A"
  colour 256
  weight 32
  class 0-31
  level 0
  type 128
  type arc, wobble
  fill 1-x
  file 255
  entity )") + std::string(300, '1') + R"(
  style )" + std::string(64, 'S') + R"(
  entity -5, abc, 3
  drop
  set-colour 3
  result 4
section "B"
  entry nowhere
  frobnicate
  substitute "open
section "C"
section "D"
  colour 1
)";
    QhPenTable *t = qhPenTable_parse("bad.pen", text.data(), text.size());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(messages(t), (std::vector<std::string>{
                               "E bad.pen:1: colour outside a section",
                               "E bad.pen:3: colour: 256 outside 0-255",
                               "E bad.pen:4: weight: 32 outside 0-31",
                               "E bad.pen:6: level: 0 outside 1-64",
                               "E bad.pen:7: type: 128 outside 0-127",
                               "E bad.pen:8: type: \"wobble\" is neither a number nor a range",
                               "E bad.pen:9: fill: \"1-x\" is neither a number nor a range",
                               "E bad.pen:11: entity: range list longer than 255 characters",
                               "E bad.pen:12: style: style name longer than 63 characters",
                               "W bad.pen:13: entity: \"-5\" never passes",
                               "W bad.pen:13: entity: \"abc\" never passes",
                               "W bad.pen:15: outputs beside drop have no effect",
                               "E bad.pen:16: a second action in one section",
                               "E bad.pen:18: entry: unknown element entry \"nowhere\"",
                               "E bad.pen:19: unknown keyword \"frobnicate\"",
                               "E bad.pen:20: unterminated quoted string",
                               "W bad.pen:21: never reached: the section of line 17 has no criteria",
                               "W bad.pen:22: never reached: the section of line 17 has no criteria",
                           }));
    // Of the 18 messages, 13 are errors and 5 are warnings. Parsing goes on after an error, so a
    // single run reports them all.
    EXPECT_EQ(qhPenTable_errorCount(t), 13);
    QhPenTableTargets tg = pttest::targets();
    EXPECT_EQ(qhPenTable_install(t, &tg), -1);
    // A refused installation leaves the chain head as it was, which is null here because no table
    // was installed before.
    EXPECT_EQ(dlmGlobals.sections, nullptr);
    qhPenTable_free(t);

    // Too large a file, and an unreadable one.
    std::string big(QH_PENTABLE_MAX_BYTES + 1, '#');
    t = qhPenTable_parse("big.pen", big.data(), big.size());
    EXPECT_EQ(messages(t), std::vector<std::string>{"E big.pen:0: file larger than 1 MiB"});
    qhPenTable_free(t);
    t = qhPenTable_load("/nonexistent/x.pen");
    ASSERT_EQ(qhPenTable_messageCount(t), 1);
    // The path and the start of the message are searched for rather than the whole text compared,
    // so what follows them is left open.
    EXPECT_NE(std::string(qhPenTable_message(t, 0, nullptr, nullptr)).find("/nonexistent/x.pen: cannot read"),
              std::string::npos);
    qhPenTable_free(t);
}

TEST_F(PenTest, QuotedStringsTakeEscapes) {
    const char text[] = "substitute \"say \\\"hi\\\"\" \"back\\\\slash # not a comment\" # a comment\n";
    QhPenTable *t = qhPenTable_parse("q.pen", text, sizeof text - 1);
    EXPECT_EQ(qhPenTable_errorCount(t), 0);
    EXPECT_STREQ(qhPenTable_summary(t, 0), "substitute \"say \"hi\"\" -> \"back\\slash # not a comment\"");
    qhPenTable_free(t);
}

TEST_F(PenTest, InstallWithoutMemoryChangesNothing) {
    QhPenTable *t = qhPenTable_parse("ex.pen", kExample, sizeof kExample - 1);
    QhPenTableTargets tg = pttest::targets();
    ASSERT_EQ(qhPenTable_install(t, &tg), 0);
    // The table installed above gives each failing run something to keep. A run passes if
    // installation succeeds with a new, non-null head, or fails with -116 and the old head still
    // in place. The head is read again in each run because a successful one replaces it.
    qhtest::forEachAllocationFailure([&] {
        PenTableSection *before = dlmGlobals.sections;
        int32_t st = qhPenTable_install(t, &tg);
        if (st == 0) return dlmGlobals.sections != before && dlmGlobals.sections != nullptr;
        return st == -116 && dlmGlobals.sections == before;
    });
    qhPenTable_free(t);
}

}  // namespace
