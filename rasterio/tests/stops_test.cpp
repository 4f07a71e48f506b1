// Stops in every codec: each entry of the table reports a stop at its first
// and at a middle stop check as IMGERR_STOPPED (row-reader types as 1, in
// their own status set), and each public operation returns the status its
// type's files promise for a stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "codec_table.h"
#include "common/raster.h"
#include "qhtest.h"
#include "rasterio/fileops.h"
#include "rasterio/imagedlm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using riotest::armStop;
using riotest::gStopCalls;

// With a width that is a multiple of 8, a bit map row is exactly 3 bytes with no unused bits. A
// codec that asks once per row makes 16 checks here, so the middle one falls well after the first.
constexpr int32_t kW = 24, kH = 16;
// Codec entries must turn this value into IMGERR_STOPPED, while public operations marked kValue
// hand it back unchanged. A status of 7 therefore shows that the stop value itself came through.
constexpr intptr_t kStopValue = 7;  // what the stop function returns
constexpr int32_t kValue = -1;      // expected: the stop function's value

// The From operations write a file and the To operations read one. The test relies on this split
// to decide whether a case needs a source file first.
enum Op { FromRGB, FromMap, FromBitMap, ToRGB, ToMap, ToBitMap };

// The mode is passed on for FromRGB and FromMap alone, so rows for the other operations put 0
// there. The ext also forms the file name, so rows that share one reuse the same path.
struct Case {
    const char *what;
    int32_t type;
    Op op;
    int32_t mode;
    const char *ext;
    int32_t promised;  // public status of a stop (kValue: the stop value)
};

// What each type's files promise for a stop, stated here independently of
// the records.
const Case kCases[] = {
    {"TIFF from RGB", IMAGETYPE_TIFF, FromRGB, COLORMODE_256, "tif", IMGERR_STOPPED},
    {"TIFF from map", IMAGETYPE_TIFF, FromMap, COLORMODE_256, "tif", kValue},
    {"TIFF from bit map", IMAGETYPE_TIFFLZW, FromBitMap, 0, "tif", IMGERR_STOPPED},
    {"TIFF to RGB", IMAGETYPE_TIFF, ToRGB, 0, "tif", IMGERR_STOPPED},
    {"TIFF to map", IMAGETYPE_TIFF, ToMap, 0, "tif", IMGERR_STOPPED},
    {"TIFF to bit map", IMAGETYPE_TIFFLZW, ToBitMap, 0, "tif", IMGERR_STOPPED},
    {"JPEG from RGB", IMAGETYPE_JPEG, FromRGB, COLORMODE_RGB, "jpg", IMGERR_FAILED},
    {"JPEG to RGB", IMAGETYPE_JPEG, ToRGB, 0, "jpg", IMGERR_BADHEADER},
    {"JPEG to map", IMAGETYPE_JPEG, ToMap, 0, "jpg", IMGERR_BADHEADER},
    {"PCX from RGB", IMAGETYPE_PCX, FromRGB, COLORMODE_256, "pcx", 1},
    {"PCX from map", IMAGETYPE_PCX, FromMap, COLORMODE_256, "pcx", 1},
    {"PCX to map", IMAGETYPE_PCX, ToMap, 0, "pcx", kValue},
    {"EPS from RGB", IMAGETYPE_EPS, FromRGB, COLORMODE_RGB, "eps", kValue},
    {"GIF from RGB", IMAGETYPE_GIF, FromRGB, COLORMODE_256, "gif", kValue},
    {"GIF from map", IMAGETYPE_GIF, FromMap, COLORMODE_256, "gif", kValue},
    {"GIF to map", IMAGETYPE_GIF, ToMap, 0, "gif", kValue},
    {"WPG from RGB", IMAGETYPE_WPG, FromRGB, COLORMODE_256, "wpg", kValue},
    {"WPG from map", IMAGETYPE_WPG, FromMap, COLORMODE_256, "wpg", kValue},
    {"PICT from map", IMAGETYPE_PICT, FromMap, COLORMODE_256, "pct", kValue},
    {"BMP from RGB", IMAGETYPE_BMP, FromRGB, COLORMODE_256, "bmp", kValue},
    {"BMP from map", IMAGETYPE_BMP, FromMap, COLORMODE_256, "bmp", kValue},
    {"Sun raster from RGB", IMAGETYPE_SUNRASTER, FromRGB, COLORMODE_256, "ras", 1},
    {"Sun raster from map", IMAGETYPE_SUNRASTER, FromMap, COLORMODE_256, "ras", 1},
    {"Sun raster to map", IMAGETYPE_SUNRASTER, ToMap, 0, "ras", kValue},
    {"SCMI from RGB", IMAGETYPE_SCMI, FromRGB, COLORMODE_256, "img", 1},
    {"SCMI from map", IMAGETYPE_SCMI, FromMap, COLORMODE_256, "img", 1},
    {"SCMI to map", IMAGETYPE_SCMI, ToMap, 0, "img", 1},
    {"RGB planes from RGB", IMAGETYPE_RGBPLANES, FromRGB, COLORMODE_RGB, "red", 1},
    {"RGB planes to RGB", IMAGETYPE_RGBPLANES, ToRGB, 0, "red", 1},
    {"Tarn run-length from bit map", IMAGETYPE_TARNRLE, FromBitMap, 0, "rle", IMGERR_STOPPED},
    {"Tarn run-length to bit map", IMAGETYPE_TARNRLE, ToBitMap, 0, "rle", IMGERR_STOPPED},
    {"Tarn CCITT from bit map", IMAGETYPE_TARNCIT, FromBitMap, 0, "cit", IMGERR_STOPPED},
    {"Tarn CCITT to map", IMAGETYPE_TARNCIT, ToMap, 0, "cit", IMGERR_STOPPED},
    {"Tarn continuous tone from RGB", IMAGETYPE_TARNCOT, FromRGB, COLORMODE_256, "cot", IMGERR_STOPPED},
    {"Tarn continuous tone from map", IMAGETYPE_TARNCOT, FromMap, COLORMODE_256, "cot", IMGERR_STOPPED},
    {"Tarn continuous tone to map", IMAGETYPE_TARNCOT, ToMap, 0, "cot", IMGERR_STOPPED},
};

// Holds one small raster in each input form the operations take: RGB rows, palette indices with a
// palette, and packed bits. The two dispatchers below run the same case through the codec record
// and through the public interface, so their statuses can be compared.
class Stops : public qhtest::HostTest {
protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        // Each row holds kW reds, then kW greens, then kW blues, not triplets. The green of pixel
        // x = 2, y = 1 sits at (1 * 3 + 1) * 24 + 2 = 98 and is 20 + 7 + 60 = 87.
        rgb_.resize(3 * kW * kH);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t x = 0; x < kW; ++x) rgb_[(y * 3 + c) * kW + x] = uint8_t(x * 10 + y * 7 + c * 60);
        map_.resize(kW * kH);
        // Indices stay within 0 to 15 because the map writers are told that the palette has 16
        // colours.
        for (int32_t i = 0; i < kW * kH; ++i) map_[i] = uint8_t(i % 16);
        // The bits are set with OR below, so the buffer has to start out as zeros.
        bits_.assign((kW + 7) / 8 * kH, 0);
        // Draws blocks 3 pixels wide and 2 rows high, with the leftmost pixel in the high bit. In
        // row 0 the pixels 3 to 5, 9 to 11, 15 to 17 and 21 to 23 are set, which gives the bytes
        // 0x1C, 0x71, 0xC7.
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                if ((x / 3 + y / 2) % 2) bits_[y * ((kW + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
        // The product wraps at 256, and since 37 is odd all 256 entries differ. Entry 7, for
        // example, is 259 - 256 = 3. The one table serves as red, green and blue.
        for (int32_t i = 0; i < 256; ++i) pal_[i] = uint8_t(i * 37);
    }

    // The file the readers of a case read, written without a stop.
    std::string source(const Case &c) {
        const std::string p = dir_.path(std::string("src.") + c.ext);
        const ImageSize size{kW, kH};
        int32_t st;
        // Tarn CCITT is tested by type as well as by operation: its reading case is ToMap, but the
        // file must still be written from a bit map. The other readers get a file made from RGB,
        // in COLORMODE_RGB for JPEG and RGB planes and in COLORMODE_256 otherwise.
        if (c.op == ToBitMap || c.type == IMAGETYPE_TARNCIT)
            st = imageDLM_createFileFromBitMap(p.c_str(), c.type, &size, bits_.data(), 0, nullptr, nullptr, nullptr);
        else
            st = imageDLM_createFileFromRGB(p.c_str(), c.type, c.type == IMAGETYPE_JPEG ? COLORMODE_RGB :
                                            c.type == IMAGETYPE_RGBPLANES ? COLORMODE_RGB : COLORMODE_256,
                                            &size, rgb_.data(), nullptr);
        // This has to be an EXPECT, as gtest's ASSERT macros only work in functions that return
        // void. After a failure the path is still returned and the case goes on to its own checks.
        EXPECT_EQ(st, 0) << c.what << ": cannot make the source file";
        return p;
    }

    // Runs the codec entry of the case directly.
    int32_t entry(const Case &c, const std::string &path, ImageStopFunc stop) {
        // Looks the entries up by type and calls the one for the operation, so the status seen is
        // the codec's own, before a public operation can translate it.
        const rio::CodecEntries &e = rio::codecEntries(c.type);
        const ImageSize size{kW, kH};
        uint8_t r[256], g[256], b[256];
        int32_t count = 0, orient = 0;
        ImageSize got{};
        switch (c.op) {
            case FromRGB: return e.fromRGB(path.c_str(), c.type, c.mode, &size, rgb_.data(), 75, stop);
            case FromMap:
                return e.fromMap(path.c_str(), c.type, c.mode, &size, map_.data(), 0, pal_, pal_, pal_, 16, stop);
            case FromBitMap: return e.fromBitMap(path.c_str(), c.type, &size, bits_.data(), 0, stop);
            case ToRGB: {
                uint8_t *out = nullptr;
                int32_t st = e.toRGB(path.c_str(), c.type, nullptr, &out, &got, &orient, stop);
                // Freed whether the read finished or was stopped. The pointer starts as null, so
                // an entry that sets nothing leaves no stray address here.
                dlmSystem_kelFree(out);
                return st;
            }
            case ToMap: {
                void *out = nullptr;
                int32_t st = e.toMap(path.c_str(), c.type, &out, &got, r, g, b, &count, 0, stop);
                dlmSystem_kelFree(out);
                return st;
            }
            case ToBitMap: {
                void *out = nullptr;
                int32_t st = e.toBitMap(path.c_str(), c.type, &out, &got, 0, stop);
                dlmSystem_kelFree(out);
                return st;
            }
        }
        return 0;
    }

    // Runs the public operation of the case.
    int32_t publicOp(const Case &c, const std::string &path, ImageStopFunc stop) {
        // Passes the same rasters as entry() but through the public calls, which take the stop
        // function in the same last position. Any difference in status between the two comes from
        // the public layer.
        const ImageSize size{kW, kH};
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        ImageSize got{};
        switch (c.op) {
            case FromRGB: return imageDLM_createFileFromRGB(path.c_str(), c.type, c.mode, &size, rgb_.data(), stop);
            case FromMap:
                return imageDLM_createFileFromMap(path.c_str(), c.type, c.mode, &size, map_.data(), pal_, pal_,
                                                  pal_, 16, stop);
            case FromBitMap:
                return imageDLM_createFileFromBitMap(path.c_str(), c.type, &size, bits_.data(), 0, nullptr,
                                                     nullptr, stop);
            case ToRGB: {
                uint8_t *out = nullptr;
                int32_t st = imageDLM_readFileToRGB(&out, &got, path.c_str(), c.type, nullptr, stop);
                dlmSystem_kelFree(out);
                return st;
            }
            case ToMap: {
                uint8_t *out = nullptr;
                int32_t st = imageDLM_readFileToMap(&out, &got, r, g, b, &count, path.c_str(), c.type, stop);
                dlmSystem_kelFree(out);
                return st;
            }
            case ToBitMap: {
                void *out = nullptr;
                int32_t st = imageDLM_readFileToBitMap(&out, &got, path.c_str(), c.type, 0, stop);
                dlmSystem_kelFree(out);
                return st;
            }
        }
        return 0;
    }

    riotest::TempDir dir_;
    Bytes rgb_, map_, bits_;
    uint8_t pal_[256];
};

TEST_F(Stops, EveryCodecReportsAStopAndEachOperationReturnsItsPromisedStatus) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const bool reads = c.op == ToRGB || c.op == ToMap || c.op == ToBitMap;
        // Writers need only a path, and each later run of the case writes to that same path again.
        // Readers need a complete file, made without a stop.
        const std::string path = reads ? source(c) : dir_.path(std::string("out.") + c.ext);
        // How often the entry asks, when nothing stops it.
        ASSERT_EQ(entry(c, path, armStop(1 << 30)), 0);
        // Saved at once, because the runs below arm the stop function again and count anew. The
        // limit of 1 << 30 used above is far beyond any count that these small rasters reach.
        const int32_t checks = gStopCalls;
        // With no checks at all, both stop positions below would be 0 and neither could ever be
        // reached.
        ASSERT_GT(checks, 0) << "the entry never asks the stop function";
        const int32_t want = c.promised == kValue ? int32_t(kStopValue) : c.promised;
        // With 16 checks this stops at 0 and at 8. As checks is above 0, checks / 2 is less than
        // checks, so the middle stop is certain to be reached; with a single check both positions
        // are 0.
        for (int32_t at : {0, checks / 2}) {
            SCOPED_TRACE("stop at check " + std::to_string(at));
            // The entry must report IMGERR_STOPPED whatever the type, and the stop is armed again
            // for the public call. That one may differ: a stop in JPEG to RGB comes out as
            // IMGERR_BADHEADER.
            EXPECT_EQ(entry(c, path, armStop(at, kStopValue)), IMGERR_STOPPED);
            EXPECT_EQ(publicOp(c, path, armStop(at, kStopValue)), want);
        }
    }
}

}  // namespace
