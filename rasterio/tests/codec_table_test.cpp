// The codec records against every other table that names image types: the
// import and export lists, the lists' names, the export colour modes and
// the content tests. Adding a type or a writer mode that the records do not
// back fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_table.h"
#include "fixtures.h"
#include "qhtest.h"
#include "rasterio/fileops.h"
#include "rasterio/imagedlm.h"
#include "registry.h"

namespace {

using rio::codecEntries;
using rio::CodecEntries;

class CodecTable : public qhtest::HostTest {};

bool reads(const CodecEntries &e) { return e.toRGB || e.toMap || e.toBitMap; }
bool writes(const CodecEntries &e) { return e.fromRGB || e.fromMap || e.fromBitMap; }

TEST_F(CodecTable, EveryListedTypeHasARecordThatBacksIt) {
    for (int32_t pos = 0; pos < IMAGE_IMPORT_COUNT; ++pos) {
        char name[IMAGE_FORMATNAME_MAX];
        int32_t type = -2;
        ASSERT_EQ(imageDLM_getImportFormat(name, &type, pos), 0);
        if (type < 0) continue;  // "any type"
        SCOPED_TRACE("import " + std::to_string(type));
        const CodecEntries &e = codecEntries(type);
        ASSERT_NE(e.name, nullptr);
        EXPECT_STREQ(name, e.name);
        EXPECT_NE(e.info, nullptr);
        EXPECT_TRUE(reads(e));
    }
    for (int32_t pos = 0; pos < IMAGE_EXPORT_COUNT; ++pos) {
        char name[IMAGE_FORMATNAME_MAX];
        int32_t type = -2;
        ASSERT_EQ(imageDLM_getExportFormat(name, &type, pos), 0);
        SCOPED_TRACE("export " + std::to_string(type));
        const CodecEntries &e = codecEntries(type);
        ASSERT_NE(e.name, nullptr);
        EXPECT_STREQ(name, e.name);
        // AVI is written frame by frame through the movie writer only.
        if (type != IMAGETYPE_AVI) {
            EXPECT_TRUE(writes(e));
        }
    }
    // A content test that no import-list position reaches would never run.
    for (int32_t t = 0; t < IMAGETYPE_COUNT; ++t) {
        if (codecEntries(t).detect) {
            EXPECT_TRUE(rio::inImportList(t)) << t;
        }
    }
}

// Every colour mode an export row offers is one its writers take: a small
// picture written in that mode through the front door succeeds.
TEST_F(CodecTable, EveryExportModeIsOneItsWriterTakes) {
    riotest::TempDir dir;
    const ImageSize size{6, 4};
    std::vector<uint8_t> rgb(3 * 6 * 4);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 29);
    for (int32_t t = 0; t < IMAGETYPE_COUNT; ++t) {
        rio::ExportSupport s{};
        if (!rio::exportSupport(t, &s) || t == IMAGETYPE_AVI) continue;
        const bool offered[6] = {false, s.rgb, s.colors16, s.colors256, s.grey, s.mono};
        EXPECT_TRUE(s.defaultMode >= COLORMODE_RGB && s.defaultMode <= COLORMODE_MONO && offered[s.defaultMode])
            << "type " << t << ": default mode " << s.defaultMode << " is not offered";
        for (int32_t mode = COLORMODE_RGB; mode <= COLORMODE_MONO; ++mode) {
            if (!offered[mode]) continue;
            char ext[IMAGE_EXTENSION_MAX] = {};
            ASSERT_EQ(imageDLM_getExtension(ext, t), 0);
            const std::string p = dir.path("t" + std::to_string(t) + "m" + std::to_string(mode) + "." + ext);
            EXPECT_EQ(imageDLM_createFileFromRGB(p.c_str(), t, mode, &size, rgb.data(), nullptr), 0)
                << "type " << t << " mode " << mode;
        }
    }
}

}  // namespace
