/*
 * Tests the format registry through its C entry points: import and export lists, export support,
 * extensions and OS file types, detection of a type from a name or from a file's bytes, memory
 * sizes, freeing and the stop callback. Format types are written as plain numbers, so a
 * renumbering shows up as a failure. The detection tests that need real content write small files
 * into a temporary directory and pass their paths to the library. The allocation tests hand memory
 * back through the library and then check the host's counters of bad frees and live blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/raster.h"
#include "detect.h"
#include "fixtures.h"
#include "qhtest.h"
#include "rasterio/imagedlm.h"
#include "registry.h"

namespace {

using qhtest::HostTest;
using riotest::tarnHeader;
using riotest::TempDir;

// Adds nothing to HostTest. It gives the suite its name, and kelBlocksAtStart_, which the
// allocation test compares against, is inherited.
class Registry : public HostTest {};

TEST_F(Registry, ImportAndExportListsGiveTypesAndNames) {
    char name[IMAGE_FORMATNAME_MAX];
    int32_t type = 1234;
    // The position is the list index and the value the type, so the order is part of the contract.
    // The 22 entries end with -1 at index 21, an entry that has a name but no real type.
    const int32_t imports[] = {22, 14, 15, 7, 11, 12, 16, 19, 17, 1, 13,
                               20, 23, 18, 5, 27, 24, 10, 2,  3,  9, -1};
    for (int32_t i = 0; i < IMAGE_IMPORT_COUNT; ++i) {
        ASSERT_EQ(imageDLM_getImportFormat(name, &type, i), 0);
        EXPECT_EQ(type, imports[i]);
        EXPECT_GT(std::strlen(name), 0u);
    }
    char any[KEL_RSC_STRING_MAX];
    // The expected name of the -1 entry is loaded from the same string resource, so the test does
    // not depend on its wording.
    kelResource_loadFromStringList(any, nullptr, -7502, 99);
    ASSERT_EQ(imageDLM_getImportFormat(name, &type, 21), 0);
    EXPECT_EQ(type, -1);
    EXPECT_STREQ(name, any);

    const int32_t exports[] = {14, 15, 11, 12, 19, 17, 1, 13, 18, 5,
                               4,  6,  10, 2,  3,  0,  9, 26, 8};
    for (int32_t i = 0; i < IMAGE_EXPORT_COUNT; ++i) {
        ASSERT_EQ(imageDLM_getExportFormat(name, &type, i), 0);
        EXPECT_EQ(type, exports[i]);
    }

    // A marker value shows that a refused index leaves the type alone. 22 and 19 are the first
    // indices past the two lists.
    type = 1234;
    for (int32_t bad : {-1, 22, 1000}) EXPECT_EQ(imageDLM_getImportFormat(name, &type, bad), IMGERR_BADARG);
    for (int32_t bad : {-1, 19}) EXPECT_EQ(imageDLM_getExportFormat(name, &type, bad), IMGERR_BADARG);
    EXPECT_EQ(type, 1234);
}

TEST_F(Registry, MissingOrLongNamesAreHandledByTheHost) {
    char name[IMAGE_FORMATNAME_MAX];
    int32_t type = 1234;
    // Export index 0 is type 14, and its name is string 14 of list -7503, so removing that string
    // breaks exactly this lookup. The type must stay unwritten when the name cannot be loaded.
    kelResource_remove(-7503, 14);
    EXPECT_EQ(imageDLM_getExportFormat(name, &type, 0), IMGERR_NOSTRING);
    EXPECT_EQ(type, 1234);
    // A 1000-character name has to be cut to the caller's buffer, leaving one byte for the
    // terminator.
    std::string huge(1000, 'n');
    kelResource_define(-7503, 14, huge.c_str());
    ASSERT_EQ(imageDLM_getExportFormat(name, &type, 0), 0);
    EXPECT_EQ(std::strlen(name), static_cast<size_t>(IMAGE_FORMATNAME_MAX - 1));
    // Leaves a short name under id 14 instead of the 1000-character one.
    kelResource_define(-7503, 14, "FLI Animation");
}

TEST_F(Registry, ExportSupportTable) {
    struct Row {
        // The default mode agrees with a supported column in each row: 1 goes with rgb, 3 with
        // c256, 4 with grey and 5 with mono. The 19 rows cover the same types as the export list,
        // so a new exporter needs a row here too.
        int32_t type, mode, rgb, c256, c16, grey, mono;
    } rows[] = {
        {0, 1, 1, 1, 1, 1, 1},  {3, 1, 1, 1, 1, 1, 1},  {1, 1, 1, 0, 0, 0, 0},
        {2, 1, 1, 0, 0, 0, 0},  {4, 1, 1, 1, 0, 1, 0},  {5, 3, 0, 1, 1, 1, 0},
        {6, 1, 1, 0, 0, 1, 0},  {8, 3, 0, 1, 1, 1, 0},  {9, 1, 1, 1, 1, 1, 0},
        {10, 3, 0, 1, 0, 1, 0}, {11, 3, 0, 1, 1, 1, 0}, {12, 1, 1, 0, 0, 0, 0},
        {13, 5, 0, 0, 0, 0, 1}, {14, 3, 0, 1, 0, 0, 0}, {15, 3, 0, 1, 0, 0, 0},
        {17, 4, 0, 1, 0, 1, 0}, {18, 1, 1, 0, 0, 1, 0}, {19, 5, 0, 0, 0, 0, 1},
        {26, 1, 1, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        int32_t m, a, b, c, d, e;
        ASSERT_EQ(imageDLM_getExportSupport(&m, &a, &b, &c, &d, &e, r.type), 0) << r.type;
        EXPECT_EQ(m, r.mode) << r.type;
        EXPECT_EQ(a, r.rgb) << r.type;
        EXPECT_EQ(b, r.c256) << r.type;
        EXPECT_EQ(c, r.c16) << r.type;
        EXPECT_EQ(d, r.grey) << r.type;
        EXPECT_EQ(e, r.mono) << r.type;
    }
    // Every output is optional, so a caller can ask just whether a type can be exported.
    EXPECT_EQ(imageDLM_getExportSupport(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 19), 0);
    // Types such as 7 and 16 can be imported but not exported, 21 and 25 are in neither list, and
    // -1 and 28 lie outside the type range. They all get the same error, and the output keeps its
    // marker 77.
    for (int32_t t : {7, 16, 20, 21, 22, 23, 24, 25, 27, -1, 28}) {
        int32_t m = 77;
        EXPECT_EQ(imageDLM_getExportSupport(&m, nullptr, nullptr, nullptr, nullptr, nullptr, t),
                  IMGERR_BADARG)
            << t;
        EXPECT_EQ(m, 77);
    }
}

TEST_F(Registry, ExtensionsAndOsTypes) {
    char ext[IMAGE_EXTENSION_MAX];
    // Indexed by type, 0 to 27. An extension can occur twice, as "tif" does at 0 and 3, so going
    // back from extension to type needs a rule for which one wins.
    const char *exts[] = {"tif", "rgb", "tga", "tif", "pct", "pcx", "eps", "gif", "wpg", "bmp",
                          "rs",  "p",   "a",   "rle", "fli", "flc", "bum", "cot", "jpg", "cit",
                          "tg4", "fax", "cal", "int", "rlc", "t29", "avi", "pma"};
    for (int32_t t = 0; t < 28; ++t) {
        ASSERT_EQ(imageDLM_getExtension(ext, t), 0);
        EXPECT_STREQ(ext, exts[t]);
    }
    EXPECT_EQ(imageDLM_getExtension(ext, 28), IMGERR_BADARG);
    // Unlike the list lookups, a failed call still writes its output: the wildcard "*".
    EXPECT_STREQ(ext, "*");
    EXPECT_EQ(imageDLM_getExtension(ext, -1), IMGERR_BADARG);
    EXPECT_STREQ(ext, "*");

    uint32_t os = 0;
    ASSERT_EQ(imageDLM_getOSFileType(&os, 7), 0);
    EXPECT_EQ(os, 0x47494666u);  // "GIFf", most significant byte first
    ASSERT_EQ(imageDLM_getOSFileType(&os, 2), 0);
    EXPECT_EQ(os, 0x54504943u);  // "TPIC"
    ASSERT_EQ(imageDLM_getOSFileType(&os, 27), 0);
    EXPECT_EQ(os, 0x54455854u);  // "TEXT"
    // The output pointer is required here, whereas getExportSupport accepts null.
    EXPECT_EQ(imageDLM_getOSFileType(nullptr, 0), IMGERR_BADARG);
    EXPECT_EQ(imageDLM_getOSFileType(&os, 28), IMGERR_BADARG);
}

TEST_F(Registry, TypeFromExtensionOfPlainNames) {
    struct Case {
        const char *path;
        int32_t type;
    } cases[] = {
        {"photo.tif", 3},       {"photo.TIF", 3},      {"photo.Tif", 3},    {"x.JPG", 18},
        {"a.b.flc", 15},        {"/no/such/x.rgb", 1}, {"dir.rle/x.cit", 19}, {"x.pma", 27},
        {"noextension", IMGERR_BADARG}, {"x.jpeg", IMGERR_BADARG}, {"x.", IMGERR_BADARG},
        {"dir.tif/x", IMGERR_BADARG},
    };
    for (const Case &c : cases) EXPECT_EQ(imageDLM_typeFromExtension(c.path), c.type) << c.path;
    EXPECT_EQ(imageDLM_typeFromExtension(nullptr), IMGERR_BADARG);
}

TEST_F(Registry, TypeFromExtensionReadsTarnHeaders) {
    TempDir d;
    struct Case {
        const char *name;
        uint16_t dataType, tileType;
        int32_t type;
    } cases[] = {
        {"a.int", 9, 0, 13},   {"b.int", 65, 24, 20}, {"c.int", 65, 2, 23}, {"d.rgb", 2, 0, 17},
        {"e.rle", 24, 0, 19},  {"f.cot", 28, 0, 1},   {"g.t29", 29, 0, 23}, {"h.int", 77, 0, 23},
        {"i.bum", 27, 0, 1},
    };
    for (const Case &c : cases) {
        std::string p = d.write(c.name, tarnHeader(c.dataType, c.tileType));
        EXPECT_EQ(imageDLM_typeFromExtension(p.c_str()), c.type) << c.name;
    }
    // Not a Tarn header: the record's own type.
    std::string p = d.write("j.cit", std::string(2048, 'x'));
    EXPECT_EQ(imageDLM_typeFromExtension(p.c_str()), 19);
}

TEST_F(Registry, TypeFromFileRunsTheContentTestsInOrder) {
    TempDir d;
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        // The names carry no extension, so the bytes alone decide. Two bytes "II" are enough for
        // 3, but a Tarn header cut after six bytes is not accepted. The pcx, bmp and sun cases
        // start with the usual signatures of those formats and still give "not found", so such
        // files must be identified by extension.
        int32_t type;
    } cases[] = {
        {"planes", std::vector<uint8_t>({' ', ' ', '6', '4', '0', '4', '8', '0', 0, 0, 0, 0}), 12},
        {"rgb27", tarnHeader(27), 16},
        {"rgb28", tarnHeader(28), 16},
        {"cit", tarnHeader(24), 19},
        {"cot", tarnHeader(2), 17},
        {"rle", tarnHeader(9), 13},
        {"tg4", tarnHeader(65, 24), 20},
        {"tiled2", tarnHeader(65, 2), 23},
        {"t29", tarnHeader(29), 23},
        {"tiledBad", tarnHeader(65, 9), IMGERR_TYPENOTFOUND},
        {"mm", std::vector<uint8_t>({'M', 'M', 0, 42}), 3},
        {"ii", std::vector<uint8_t>({'I', 'I'}), 3},
        {"empty", {}, IMGERR_TYPENOTFOUND},
        {"zeroPlane", std::vector<uint8_t>({' ', ' ', ' ', '0', ' ', ' ', '1', '0', 0, 0, 0, 0}),
         IMGERR_TYPENOTFOUND},
        {"pcx", std::vector<uint8_t>({0x0A, 5, 1, 8, 0, 0, 0, 0}), IMGERR_TYPENOTFOUND},
        {"bmp", std::vector<uint8_t>({'B', 'M', 0, 0, 0, 0, 0, 0}), IMGERR_TYPENOTFOUND},
        {"sun", std::vector<uint8_t>({0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 4}), IMGERR_TYPENOTFOUND},
        {"shortTarn", std::vector<uint8_t>({0x08, 0x09, 0xfe, 0x01, 24, 0}), IMGERR_TYPENOTFOUND},
    };
    for (const Case &c : cases) {
        std::string p = d.write(c.name, c.data);
        EXPECT_EQ(imageDLM_typeFromFile(p.c_str()), c.type) << c.name;
    }
    EXPECT_EQ(imageDLM_typeFromFile("/no/such/file"), IMGERR_OPEN);
    // A null path counts as a file that cannot be opened, not as a bad argument as in
    // typeFromExtension.
    EXPECT_EQ(imageDLM_typeFromFile(nullptr), IMGERR_OPEN);
}

TEST_F(Registry, FilesMadeByIndependentToolsDetect) {
    if (!riotest::have("pnmtotiff") || !riotest::have("pnmtojpeg") || !riotest::have("pnmtorast"))
        GTEST_SKIP() << "netpbm is not installed";
    TempDir d;
    std::string ppm = d.path("in.ppm"), tif = d.path("x.tif"), g4 = d.path("g.tif"),
                pbm = d.path("g.pbm"), jpg = d.path("x.jpg"), rs = d.path("x.rs");
    ASSERT_EQ(riotest::run("ppmmake rgb:80/40/20 17 9 > " + ppm + " 2>/dev/null"), 0);
    ASSERT_EQ(riotest::run("pnmtotiff " + ppm + " > " + tif + " 2>/dev/null"), 0);
    ASSERT_EQ(riotest::run("pbmmake -gray 1024 64 > " + pbm + " && pnmtotiff -g4 " + pbm + " > " +
                           g4 + " 2>/dev/null"),
              0);
    ASSERT_EQ(riotest::run("pnmtojpeg " + ppm + " > " + jpg + " 2>/dev/null"), 0);
    ASSERT_EQ(riotest::run("pnmtorast -standard " + ppm + " > " + rs + " 2>/dev/null"), 0);
    // The independent identification first, so a wrong fixture cannot pass.
    auto fileSays = [](const std::string &path, const char *what) {
        return riotest::run("file -b " + path + " | grep -q '" + what + "'") == 0;
    };
    ASSERT_TRUE(fileSays(tif, "TIFF image data"));
    ASSERT_TRUE(fileSays(g4, "TIFF image data"));
    ASSERT_TRUE(fileSays(jpg, "JPEG image data"));
    ASSERT_TRUE(fileSays(rs, "Sun raster image data"));
    EXPECT_EQ(imageDLM_typeFromFile(tif.c_str()), 3);
    EXPECT_EQ(imageDLM_typeFromFile(g4.c_str()), 3);
    EXPECT_EQ(imageDLM_typeFromFile(jpg.c_str()), 18);
    // Sun raster is importable as type 10, but content detection does not look for it.
    EXPECT_EQ(imageDLM_typeFromFile(rs.c_str()), IMGERR_TYPENOTFOUND);
    // A JPEG cut short before its frame header is not a JPEG.
    std::string cut = d.path("cut.jpg");
    // Twenty bytes hold the start marker and a usual 18-byte JFIF segment, which is too little to
    // reach a frame header.
    ASSERT_EQ(riotest::run("head -c 20 " + jpg + " > " + cut), 0);
    EXPECT_EQ(imageDLM_typeFromFile(cut.c_str()), IMGERR_TYPENOTFOUND);
}

TEST_F(Registry, LegacyFileNameType) {
    struct Case {
        const char *path;
        int32_t type;
    } cases[] = {{"a.rgb", 1}, {"a.TGA", 2}, {"a.tif", 3}, {"a.pct", 4}, {"a.gif", 7},
                 {"a.Rs", 10}, {"a.pcx", 5}, {"a.bmp", 0}, {"a.eps", 0}, {"a.jpg", 0},
                 {"a.tiff", 0}, {"noext", 0}};
    // An unknown extension gives 0 instead of a negative status, so callers cannot tell it from
    // type 0. The set of names is smaller than that of typeFromExtension: "a.jpg" gives 0 here and
    // 18 there.
    for (const Case &c : cases) EXPECT_EQ(imageDLM_fileNameType(c.path), c.type) << c.path;
}

TEST_F(Registry, MemorySizeOfEveryFormat) {
    ImageSize s{10, 3};
    // Bit rows are padded to whole bytes: (10 + 7) / 8 = 2 bytes times 3 rows is 6. The two
    // row-array formats count just the pointers, 3 x 8 = 24 bytes with 64-bit pointers, and not
    // the rows behind them.
    EXPECT_EQ(imageDLM_memorySize(&s, IMAGEFMT_BITMAP), 6);
    EXPECT_EQ(imageDLM_memorySize(&s, IMAGEFMT_RLEBITMAP), static_cast<int32_t>(sizeof(void *) * 3));
    EXPECT_EQ(imageDLM_memorySize(&s, IMAGEFMT_BYTEMAP), 30);
    EXPECT_EQ(imageDLM_memorySize(&s, IMAGEFMT_BYTEMAP2), 30);
    EXPECT_EQ(imageDLM_memorySize(&s, IMAGEFMT_RGBROWS), 90);
    EXPECT_EQ(imageDLM_memorySize(&s, IMAGEFMT_RGBPIXELS), 90);
    EXPECT_EQ(imageDLM_memorySize(&s, IMAGEFMT_RGBA), 120);
    EXPECT_EQ(imageDLM_memorySize(&s, IMAGEFMT_PACKBYTE), 24);
    for (int32_t f : {0, 9, -1}) EXPECT_EQ(imageDLM_memorySize(&s, f), IMGERR_BADARG);
    struct {
        ImageSize s;
        int32_t format;
    } bad[] = {{{0, 3}, 3}, {{10, 0}, 3}, {{-4, 3}, 5}, {{3, -4}, 2}, {{50000, 50000}, 5},
               {{INT32_MAX, INT32_MAX}, 7}, {{50000, 50000}, 3}};
    for (auto &b : bad) EXPECT_EQ(imageDLM_memorySize(&b.s, b.format), IMGERR_BADARG);
    EXPECT_EQ(imageDLM_memorySize(nullptr, 3), IMGERR_BADARG);
    // The limit is inclusive: exactly INT32_MAX bytes is still a valid answer.
    ImageSize edge{INT32_MAX, 1};
    EXPECT_EQ(imageDLM_memorySize(&edge, IMAGEFMT_BYTEMAP), INT32_MAX);
}

TEST_F(Registry, FreeImageReleasesRowsAndArrays) {
    ImageSize s{8, 4};
    for (int32_t format : {IMAGEFMT_RLEBITMAP, IMAGEFMT_PACKBYTE}) {
        // The zeroed array leaves rows 1 and 3 null, as after a read that failed midway, and
        // freeImage has to pass over them.
        auto **rows = static_cast<uint8_t **>(dlmSystem_kelCalloc(4, sizeof(void *)));
        ASSERT_NE(rows, nullptr);
        rows[0] = static_cast<uint8_t *>(dlmSystem_kelMalloc(4));
        rows[2] = static_cast<uint8_t *>(dlmSystem_kelMalloc(4));  // rows 1, 3 null
        EXPECT_EQ(imageDLM_freeImage(rows, &s, format), 0);
    }
    void *map = dlmSystem_kelMalloc(32);
    // A byte map is a single block, so no size is needed; the row arrays need it for their row
    // count.
    EXPECT_EQ(imageDLM_freeImage(map, nullptr, IMAGEFMT_BYTEMAP), 0);
    EXPECT_EQ(imageDLM_freeImage(nullptr, &s, IMAGEFMT_PACKBYTE), 0);
    EXPECT_EQ(qhMem_badFrees(), 0);
}

TEST_F(Registry, RowArrayOwnerFreesWhatItMadeWhenAllocationsFail) {
    int points = qhtest::forEachAllocationFailure([] {
        rio::RowArray rows;
        if (!rows.create(5)) return true;
        for (int32_t i = 0; i < 5; ++i)
            if (!rows.allocRow(i, 16)) return true;  // the owner frees the rest
        // After release the rows belong to the caller, so they must be freed here and no longer by
        // the owner.
        uint8_t **raw = rows.release();
        ImageSize s{16, 5};
        return imageDLM_freeImage(raw, &s, IMAGEFMT_PACKBYTE) == 0;
    });
    // One allocation for the pointer array and five for the rows make six points of failure.
    EXPECT_EQ(points, 6);
    EXPECT_EQ(qhMem_liveBlocks(QH_FAMILY_KEL), kelBlocksAtStart_);
}

intptr_t stopAtRow(intptr_t total, intptr_t row, intptr_t, intptr_t, intptr_t, intptr_t) {
    // The value 7 comes back only for total 0 and row 0, which shows that imageUtil_stopped passes
    // zeros and returns the callback's own result. Otherwise the answer is 1 from row 2 on.
    return total == 0 && row == 0 ? 7 : row >= 2;
}

TEST_F(Registry, StopFunctionIsCalledThroughTheHost) {
    // Without a callback nothing is ever stopped.
    EXPECT_EQ(imageUtil_stopped(nullptr), 0);
    EXPECT_EQ(imageUtil_stopped(stopAtRow), 7);
    EXPECT_EQ(rio::stopRequested(stopAtRow, 10, 1), 0);
    EXPECT_EQ(rio::stopRequested(stopAtRow, 10, 2), 1);
}

}  // namespace
