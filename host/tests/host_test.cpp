/*
 * Exercises the host library that the filter modules run against: calls made for an application,
 * the two allocator families, file names and searches, resource strings, the message log, string
 * helpers and file stamps. Each test runs in the HostTest fixture, which clears the log, disarms
 * allocation failures and checks afterwards that the numbers of live blocks are back where they
 * began. Other host state outlives a test, so tests that define resources, set an environment
 * variable or register an application undo that themselves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qhtest.h"
#include "quillhost/testing.h"

namespace {

using qhtest::HostTest;

KelDesc *gSeen = nullptr;
// Stores the descriptor in force during the call, which the test cannot see from outside. Each
// argument has its own weight, so six ones give 1 + 2 + 3 + 4 + 5 + 6 = 21, and a first argument
// followed by zeros comes back as it is.
intptr_t recordCaller(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
    gSeen = currKelDescP;
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}

TEST_F(HostTest, CallKelFunctionRunsOnBehalfOfTheApplicationAndRestores) {
    KelDesc *app = kelSystem_registerApp("tester", nullptr);
    KelDesc *before = currKelDescP;
    EXPECT_EQ(dlmSystem_callKelFunction(app, recordCaller, 1, 1, 1, 1, 1, 1), 21);
    EXPECT_EQ(gSeen, app);
    EXPECT_EQ(currKelDescP, before);
    EXPECT_EQ(kelSystem_getCurrKelDesc(), before);
    // Pointer-sized arguments survive the call unchanged.
    intptr_t big = static_cast<intptr_t>(0x123456789abcLL);
    EXPECT_EQ(qh::call(app, recordCaller, big), big);
    EXPECT_EQ(dlmSystem_callKelFunction(app, nullptr, 1, 2, 3, 4, 5, 6), 0);
    // Three calls were made but two are expected here: the one with a null function returns 0 and
    // is not counted.
    EXPECT_EQ(app->callCount, 2);
    kelSystem_unregisterApp(app);
}

TEST_F(HostTest, AllocatorsCountPerFamilyAndTag) {
    const uint32_t tag = KEL_FOURCC('T', 'e', 's', 't');
    void *a = dlmSystem_kelMalloc(10);
    void *b = dlmSystem_kelCalloc(4, 8);
    void *c = memutilFuncsP->allocate(5, tag);
    void *d = memutilFuncsP->allocateZeroed(3, 3, tag);
    ASSERT_TRUE(a && b && c && d);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<char *>(b)[i], 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(static_cast<char *>(d)[i], 0);
    // Only a and b belong to this family. The blocks c and d are counted under their tag, and
    // reallocating a block must not change either count.
    EXPECT_EQ(qhMem_liveBlocks(QH_FAMILY_KEL), kelBlocksAtStart_ + 2);
    EXPECT_EQ(qhMem_liveBlocksTagged(tag), 2);
    a = dlmSystem_kelRealloc(a, 1000);
    ASSERT_TRUE(a);
    c = memutilFuncsP->reallocate(c, 100);
    EXPECT_EQ(qhMem_liveBlocksTagged(tag), 2);

    // A block freed by the wrong family is refused and reported.
    int64_t bad = qhMem_badFrees();
    // The refused block stays alive, which is why c is freed again below through the family that
    // allocated it. The tagged count reaches 0 only after that second call.
    dlmSystem_kelFree(c);
    EXPECT_EQ(qhMem_badFrees(), bad + 1);
    EXPECT_TRUE(logged("did not allocate"));

    dlmSystem_kelFree(a);
    dlmSystem_kelFree(b);
    memutilFuncsP->free(c);
    memutilFuncsP->free(d);
    dlmSystem_kelFree(nullptr);
    EXPECT_EQ(qhMem_liveBlocksTagged(tag), 0);
    EXPECT_EQ(dlmSystem_kelCalloc(SIZE_MAX / 2, 4), nullptr);  // overflowing product
    qhMem_resetCounts();
}

TEST_F(HostTest, FailureSwitchFailsTheNthAllocationOnly) {
    // The first argument picks which coming allocation fails, counted from 1, and a second
    // argument of 0 limits the failure to that one. Here b fails, and c shows that the switch has
    // let go again.
    qhMem_failAfter(2, 0);
    void *a = dlmSystem_kelMalloc(1);
    void *b = dlmSystem_kelMalloc(1);
    void *c = memutilFuncsP->allocate(1, 0);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    dlmSystem_kelFree(a);
    memutilFuncsP->free(c);

    qhMem_failAfter(1, 1);  // every allocation from the next on
    EXPECT_EQ(dlmSystem_kelMalloc(1), nullptr);
    EXPECT_EQ(dlmSystem_kelCalloc(1, 1), nullptr);
    // Disarms the switch, without which the next allocation would fail too.
    qhMem_failAfter(0, 0);
    void *d = dlmSystem_kelMalloc(1);
    EXPECT_NE(d, nullptr);
    dlmSystem_kelFree(d);
}

TEST_F(HostTest, ParseNameSplitsTheLastComponent) {
    // The extension starts at the last dot of the last component, so the dot in "my.dir" does not
    // count and "a.b.c" keeps "a.b" as its name. A dot that opens the component belongs to the
    // name, as in ".profile". The directory keeps its closing slash, and the dot itself goes into
    // neither part.
    struct Case {
        const char *path, *dir, *name, *ext;
    } cases[] = {
        {"a.b.c", "", "a.b", "c"},
        {"photo.TIF", "", "photo", "TIF"},
        {"/tmp/my.dir/photo", "/tmp/my.dir/", "photo", ""},
        {"/tmp/my.dir/photo.jpg", "/tmp/my.dir/", "photo", "jpg"},
        {"dir/.profile", "dir/", ".profile", ""},
        {"trailing.", "", "trailing", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        char dev[KEL_MAXPATH], dir[KEL_MAXPATH], name[KEL_MAXPATH], ext[KEL_MAXPATH];
        ASSERT_EQ(kelFile_parseName(c.path, dev, dir, name, ext), 0) << c.path;
        EXPECT_STREQ(dev, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    EXPECT_EQ(kelFile_parseName(nullptr, nullptr, nullptr, nullptr, nullptr), -1);

    char out[KEL_MAXPATH];
    // The directory has no closing slash and the extension no dot, so buildName has to supply
    // both.
    ASSERT_EQ(kelFile_buildName(out, "", "/tmp/x", "photo", "r"), 0);
    EXPECT_STREQ(out, "/tmp/x/photo.r");
    // KEL_MAXPATH letters leave no room for the terminating zero, so the name must be refused.
    std::string huge(KEL_MAXPATH, 'a');
    EXPECT_EQ(kelFile_buildName(out, "", nullptr, huge.c_str(), nullptr), -1);
}

TEST_F(HostTest, FindSearchesListsAndEnvironmentAndDefaultExtension) {
    // mkdtemp writes the unique name into its argument, so this has to be a writable array.
    char dirTemplate[] = "/tmp/qhfindXXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::string dir = dirTemplate;
    std::string file = dir + "/tex.rgb";
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    char found[KEL_MAXPATH];
    // The list is split at semicolons and its first directory does not exist, so the search must
    // go on to the second. The name "tex" matches only with the default extension added.
    EXPECT_EQ(kelFile_find(found, "tex", ("/nonexistent;" + dir).c_str(), ".rgb"), 0);
    EXPECT_EQ(file, found);
    setenv("QL_TESTDIR", dir.c_str(), 1);
    // Here the list argument is the name of an environment variable that holds the directory.
    EXPECT_EQ(kelFile_find(found, "tex.rgb", "QL_TESTDIR", nullptr), 0);
    EXPECT_EQ(file, found);
    EXPECT_EQ(kelFile_find(found, "missing", dir.c_str(), ".rgb"), -1);
    unsetenv("QL_TESTDIR");
    std::remove(file.c_str());
    rmdir(dir.c_str());
}

TEST_F(HostTest, ResourceStringsAreCopiedWithABound) {
    // The 8 spare bytes lie beyond the bound and make an overrun visible.
    char buffer[KEL_RSC_STRING_MAX + 8];
    EXPECT_EQ(kelResource_loadFromStringList(buffer, nullptr, -7502, 99), 0);
    EXPECT_STRNE(buffer, "");
    std::string longText(500, 'x');
    kelResource_define(42, 1, longText.c_str());
    // After the fill, a cut string must have its zero at index KEL_RSC_STRING_MAX - 1 and leave
    // the '#' at the next index alone.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(kelResource_loadFromStringList(buffer, nullptr, 42, 1), 0);
    EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(KEL_RSC_STRING_MAX - 1));
    EXPECT_EQ(buffer[KEL_RSC_STRING_MAX], '#');
    kelResource_remove(42, 1);
    // A failed load must leave the buffer as it was.
    std::strcpy(buffer, "kept");
    EXPECT_EQ(kelResource_loadFromStringList(buffer, nullptr, 42, 1), -1);
    EXPECT_STREQ(buffer, "kept");

    kelResource_define(399, 57, "Texture %s not found");
    EXPECT_EQ(kelOutput_rscsPrintf(buffer, nullptr, 399, 57, "brick"), 0);
    EXPECT_STREQ(buffer, "Texture brick not found");
    kelResource_remove(399, 57);
}

TEST_F(HostTest, MessagesAreLoggedWithTheirKind) {
    // The text arrives as an argument, so its percent signs must reach the log unread; formatting
    // it a second time would act on them.
    kelOutput_error("%s", "%n%s%x from a file");
    kelDialog_dmsgsPrint("line");
    EXPECT_EQ(kelDialog_openMessageBox(-97, "box", 0), 1);
    ASSERT_EQ(qhLog_count(), 3);
    int32_t kind = 0;
    EXPECT_STREQ(qhLog_get(0, &kind), "%n%s%x from a file");
    EXPECT_EQ(kind, QH_MSG_ERROR);
    EXPECT_STREQ(qhLog_get(1, &kind), "line");
    EXPECT_EQ(kind, QH_MSG_DIALOG);
    EXPECT_EQ(qhLog_get(3, nullptr), nullptr);
}

TEST_F(HostTest, LogKeepsOnlyTheNewestMessages) {
    for (int i = 0; i < 5000; ++i) kelOutput_status("message %d", i);
    ASSERT_EQ(qhLog_count(), 4096);
    // 5000 messages less the 4096 kept leaves 904 dropped, so the oldest one left is number 904.
    EXPECT_STREQ(qhLog_get(0, nullptr), "message 904");
    EXPECT_STREQ(qhLog_get(4095, nullptr), "message 4999");
}

TEST_F(HostTest, StringHelpersAndConstants) {
    char s[] = "MiXed";
    EXPECT_STREQ(strupr(s), "MIXED");
    EXPECT_STREQ(strlwr(s), "mixed");
    EXPECT_EQ(strcmpi("Photo.TIF", "photo.tif"), 0);
    // Plain ASCII order would put 'B' (66) before 'a' (97); the result is negative only when case
    // is ignored.
    EXPECT_LT(strcmpi("a", "B"), 0);
    EXPECT_DOUBLE_EQ(*fc_piover180P * *fc_180overpiP, 1.0);
    EXPECT_DOUBLE_EQ(*fc_2piP, 2 * *fc_piP);
    EXPECT_EQ(*fc_5P, 5.0);
}

TEST_F(HostTest, FileStampsAreRecorded) {
    // The fixture does not clear stamps, so the count below would include those of earlier tests.
    qhFile_clearStamps();
    EXPECT_EQ(kelFile_setFileType("/tmp/x.tif", KEL_FOURCC('T', 'I', 'F', 'F'),
                                  KEL_FOURCC('?', '?', '?', '?')),
              0);
    ASSERT_EQ(qhFile_stampCount(), 1);
    char path[KEL_MAXPATH];
    uint32_t type = 0, creator = 0;
    ASSERT_EQ(qhFile_stamp(0, path, &type, &creator), 0);
    EXPECT_STREQ(path, "/tmp/x.tif");
    // The first character of a code lands in the top byte: 'T', 'I', 'F', 'F' are 0x54, 0x49,
    // 0x46, 0x46.
    EXPECT_EQ(type, 0x54494646u);
    EXPECT_EQ(creator, 0x3f3f3f3fu);
}

}  // namespace
