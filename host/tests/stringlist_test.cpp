/*
 * Checks the kelStringList calls from building a list to freeing it: appending, reading members
 * back, searching by text or by column, and running out of memory. Each test fills a list of its
 * own and releases it at the end. Appends, lookups and searches return a status, 0 for success,
 * and hand results back through pointers, so the tests check both the status and what the output
 * holds after a miss.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qhtest.h"
#include "quillhost/stringlist.h"
#include "quillhost/testing.h"

namespace {

using qhtest::HostTest;

// Members take the order of the vector, so a position in the braces is the index the searches
// report. Every append passes a null info. A failed append is reported but does not stop the test,
// and the caller must free the list.
StringList *makeList(const std::vector<const char *> &members) {
    StringList *list = kelStringList_create();
    for (const char *m : members) EXPECT_EQ(kelStringList_append(list, m, nullptr), 0);
    return list;
}

TEST_F(HostTest, StringListMembersKeepStringsAndInfoRecords) {
    StringList *list = kelStringList_create();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kelStringList_size(list), 0);
    double target = 0;
    std::vector<StringListInfo> infos;
    // Enough members to grow the array several times: earlier members keep
    // their addresses.
    char *firstString = nullptr;
    StringListInfo *firstInfo = nullptr;
    for (int32_t i = 0; i < 100; ++i) {
        // Both the record and the string die at the end of each pass, so the read-back below holds
        // only if the list made its own copies. Values differ per member and the pointer
        // alternates: member 5 must give 15 and &target, member 6 must give 18 and null.
        StringListInfo info{i * 3, i % 2 ? &target : nullptr};
        std::string s = "member " + std::to_string(i);
        ASSERT_EQ(kelStringList_append(list, s.c_str(), &info), 0);
        if (i == 0) {
            // Taken while the list has one member and compared after 100 more appends, so a member
            // that moved during growth would show.
            ASSERT_EQ(kelStringList_getMember(&firstString, &firstInfo, list, 0), 0);
        }
    }
    EXPECT_EQ(kelStringList_append(list, nullptr, nullptr), 0);
    EXPECT_EQ(kelStringList_size(list), 101);

    for (int32_t i = 0; i < 100; ++i) {
        char *s = nullptr;
        StringListInfo *info = nullptr;
        ASSERT_EQ(kelStringList_getMember(&s, &info, list, i), 0);
        EXPECT_EQ(std::string(s), "member " + std::to_string(i));
        EXPECT_EQ(info->value, i * 3);
        EXPECT_EQ(info->data, i % 2 ? &target : nullptr);
    }
    char *s = nullptr;
    StringListInfo *info = nullptr;
    ASSERT_EQ(kelStringList_getMember(&s, &info, list, 0), 0);
    EXPECT_EQ(s, firstString);
    EXPECT_EQ(info, firstInfo);
    // The info record belongs to the member and may be changed in place.
    info->value = 77;
    StringListInfo *again = nullptr;
    // A null string output is accepted when only the record is wanted. A fresh lookup has to show
    // the 77, which proves the earlier pointer was to the stored record and not to a copy.
    ASSERT_EQ(kelStringList_getMember(nullptr, &again, list, 0), 0);
    EXPECT_EQ(again->value, 77);
    // Null string and info append as "" and zeros.
    ASSERT_EQ(kelStringList_getMember(&s, &info, list, 100), 0);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(info->value, 0);
    EXPECT_EQ(info->data, nullptr);

    // Members that do not exist leave the outputs alone.
    for (int32_t bad : {-1, 101, INT32_MAX}) {
        // A recognisable non-null start value exposes any write, even one of null. The index 101
        // equals the size, so it is the first one past the end.
        char *untouched = reinterpret_cast<char *>(&target);
        EXPECT_EQ(kelStringList_getMember(&untouched, nullptr, list, bad), KEL_STRINGLIST_NOTFOUND);
        EXPECT_EQ(untouched, reinterpret_cast<char *>(&target));
    }
    kelStringList_free(list);
}

TEST_F(HostTest, StringListSearchesExactFoldedPrefixAndFromStart) {
    // Indexes run from 0 to 5. An exact "Title" started at 1 passes over "TITLE" and lands on 5,
    // while a start of -4 acts like 0 and a start of 6 is past the end. The prefix "title" finds 2
    // when case counts. "sheets" misses because the text is longer than "sheet".
    StringList *list = makeList({"Title", "TITLE", "title block", "", "sheet", "Title"});
    struct Case {
        const char *text;
        int32_t ignoreCase, prefix, start;
        int32_t status, index;
    } cases[] = {
        {"Title", 0, 0, 0, 0, 0},
        {"TITLE", 0, 0, 0, 0, 1},
        {"title", 0, 0, 0, KEL_STRINGLIST_NOTFOUND, -1},
        {"title", 1, 0, 0, 0, 0},
        {"title", 0, 1, 0, 0, 2},
        {"TITLE B", 1, 1, 0, 0, 2},
        {"", 0, 0, 0, 0, 3},
        {"Title", 0, 0, 1, 0, 5},
        {"Title", 0, 0, -4, 0, 0},
        {"Title", 0, 0, 6, KEL_STRINGLIST_NOTFOUND, -1},
        {"sheets", 0, 1, 0, KEL_STRINGLIST_NOTFOUND, -1},
    };
    for (const Case &c : cases) {
        int32_t index = -1;
        EXPECT_EQ(kelStringList_search(&index, list, c.text, c.ignoreCase, c.prefix, c.start),
                  c.status)
            << c.text;
        EXPECT_EQ(index, c.index) << c.text << " from " << c.start;
    }
    int32_t index = -1;
    EXPECT_EQ(kelStringList_search(&index, nullptr, "x", 0, 0, 0), KEL_STRINGLIST_NOTFOUND);
    EXPECT_EQ(kelStringList_search(&index, list, nullptr, 0, 0, 0), KEL_STRINGLIST_NOTFOUND);
    kelStringList_free(list);
}

TEST_F(HostTest, StringListSearchByColumnLooksOnlyAtThatColumnOfWholeRows) {
    // Rows of two: search text, replacement; the last row lacks its second member.
    StringList *list = makeList({"TITLE", "_DATE_", "_DATE_", "x", "NAME", "_FILE_", "TAIL"});
    // Seven members in rows of two make three whole rows, and a match at member i counts as row i
    // / 2. "NAME" is member 4, so row 2. "TAIL" is member 6 and is found only with one column, as
    // row 6. A column outside 0 to columns - 1, or zero columns, is a miss.
    struct Case {
        const char *text;
        int32_t ignoreCase, column, columns, startRow;
        int32_t status, row;
    } cases[] = {
        {"TITLE", 0, 0, 2, 0, 0, 0},
        {"NAME", 0, 0, 2, 0, 0, 2},
        {"_DATE_", 0, 0, 2, 0, 0, 1},   // column 0 of row 1
        {"_DATE_", 0, 1, 2, 0, 0, 0},   // column 1 of row 0
        {"_FILE_", 0, 0, 2, 0, KEL_STRINGLIST_NOTFOUND, -1},
        {"name", 1, 0, 2, 0, 0, 2},
        {"TITLE", 0, 0, 2, 1, KEL_STRINGLIST_NOTFOUND, -1},
        {"TAIL", 0, 0, 2, 0, KEL_STRINGLIST_NOTFOUND, -1},  // not a whole row
        {"TAIL", 0, 0, 1, 0, 0, 6},
        {"TITLE", 0, 2, 2, 0, KEL_STRINGLIST_NOTFOUND, -1},
        {"TITLE", 0, -1, 2, 0, KEL_STRINGLIST_NOTFOUND, -1},
        {"TITLE", 0, 0, 0, 0, KEL_STRINGLIST_NOTFOUND, -1},
    };
    for (const Case &c : cases) {
        int32_t row = -1;
        EXPECT_EQ(kelStringList_searchByColumn(&row, list, c.text, c.ignoreCase, 0, c.column,
                                               c.columns, c.startRow),
                  c.status)
            << c.text << " column " << c.column << " of " << c.columns;
        EXPECT_EQ(row, c.row) << c.text;
    }
    kelStringList_free(list);
}

TEST_F(HostTest, StringListAppendWithoutMemoryLeavesTheListAsItWas) {
    StringList *list = makeList({"a", "b"});
    qhtest::forEachAllocationFailure([&] {
        // The list is shared by all runs of this lambda and grows whenever an append succeeds, so
        // the size has to be read anew each time.
        int32_t before = kelStringList_size(list);
        StringListInfo info{1, list};
        int32_t st = kelStringList_append(list, "grown", &info);
        if (st == 0) return kelStringList_size(list) == before + 1;
        char *s = nullptr;
        // After a failure the last old member must still be readable: "b" while the list has its
        // first two members, "grown" once an earlier run has added one.
        return st == KEL_STRINGLIST_NOMEMORY && kelStringList_size(list) == before &&
               kelStringList_getMember(&s, nullptr, list, before - 1) == 0 &&
               std::string(s) == (before == 2 ? "b" : "grown");
    });
    // A null list is tolerated: append reports not found, the size is 0 and free does nothing
    // harmful.
    EXPECT_EQ(kelStringList_append(nullptr, "x", nullptr), KEL_STRINGLIST_NOTFOUND);
    EXPECT_EQ(kelStringList_size(nullptr), 0);
    kelStringList_free(nullptr);
    kelStringList_free(list);
}

}  // namespace
