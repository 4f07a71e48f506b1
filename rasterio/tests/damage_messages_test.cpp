// Damage that libjpeg and libtiff read past: the read keeps its status, and
// the decoder's words reach the host's message log marked as damage, so that
// the caller can refuse the picture. Clean files log no damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec_fixtures.h"
#include "codecs/jpeg_codec.h"
#include "codecs/tiff_codec.h"
#include "common/raster.h"
#include "qhtest.h"

using namespace riotest;

namespace {

// Runs the JPEG and TIFF readers over files that cjpeg and pnmtotiff make, and compares the status
// they return with the texts they leave in the host log. SetUp writes one picture as a PPM, from
// which each test builds its own files. The read helpers drop the pixels and return only the
// status. The log is shared by all reads of a test and damage() empties it, so it has to be called
// after one read and before the next.
class DamageMessages : public qhtest::HostTest {
protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        // GTEST_SKIP returns from SetUp, so neither the picture nor the PPM is made, and the test
        // body does not run.
        if (!have("cjpeg") || !have("pnmtotiff")) GTEST_SKIP() << "cjpeg or pnmtotiff missing";
        rgb_ = picture(w_, h_);
        ppm_ = d_.path("in.ppm");
        // picture() returns each row as three colour planes, but a P6 file holds triplets, hence
        // the conversion.
        writePnm(ppm_, Pnm{'6', w_, h_, planarToTriplets(rgb_.data(), w_, h_)});
    }
    // The damage texts logged since the last call (joined), then a clear log.
    std::string damage() {
        std::string all;
        for (int32_t i = 0; i < qhLog_count(); ++i) {
            int32_t kind = 0;
            const char *t = qhLog_get(i, &kind);
            if (kind == QH_MSG_DAMAGE) all += std::string(t) + "\n";
        }
        // Clears the other kinds of message too, so a check with logged() has to come before the
        // call to damage().
        qhLog_clear();
        return all;
    }
    static void overwrite(const std::string &path, long at, const std::string &bytes) {
        // Mode "r+b" keeps the bytes around the patch, where "wb" would empty the file.
        FILE *f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, at, SEEK_SET);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    static void truncate(const std::string &path, size_t keep) {
        // The whole file is in memory before "wb" empties it. A `keep` beyond the end writes it
        // back at full length.
        std::vector<uint8_t> d = readFile(path);
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(d.data(), 1, std::min(keep, d.size()), f);
        std::fclose(f);
    }
    int32_t readJpeg(const std::string &path) {
        uint8_t *rgb = nullptr;
        ImageSize size{};
        int32_t st = rio::jpeg::readToRGB(path.c_str(), IMAGETYPE_JPEG, nullptr, &rgb, &size,
                                          nullptr, nullptr);
        dlmSystem_kelFree(rgb);
        return st;
    }
    int32_t readTiff(const std::string &path) {
        uint8_t *rgb = nullptr;
        ImageSize size{};
        int32_t st = rio::tiff::readToRGB(path.c_str(), IMAGETYPE_TIFFLZW, nullptr, &rgb, &size,
                                          nullptr, nullptr);
        dlmSystem_kelFree(rgb);
        return st;
    }
    const int32_t w_ = 160, h_ = 96;
    TempDir d_;
    std::vector<uint8_t> rgb_;
    std::string ppm_;
};

TEST_F(DamageMessages, JpegWarningsAreLoggedAsDamageOncePerKind) {
    const std::string good = d_.path("good.jpg");
    ASSERT_EQ(run("cjpeg -quality 85 -outfile " + good + " " + ppm_), 0);
    EXPECT_EQ(readJpeg(good), 0);
    EXPECT_EQ(damage(), "");

    const size_t size = readFile(good).size();
    const std::string cut = d_.path("cut.jpg");
    ASSERT_EQ(run("cp " + good + " " + cut), 0);
    truncate(cut, size / 2);
    EXPECT_EQ(readJpeg(cut), 0);  // libjpeg fills the rest; the status stays
    std::string said = damage();
    EXPECT_NE(said.find("Premature end of JPEG file"), std::string::npos) << said;
    // Each kind once, although libjpeg warns for every missing row group.
    EXPECT_EQ(said.find("Premature end of JPEG file"), said.rfind("Premature end of JPEG file"));

    const std::string bad = d_.path("bad.jpg");
    ASSERT_EQ(run("cp " + good + " " + bad), 0);
    // The length 8 is given because the bytes include a zero, at which the string constructor
    // would otherwise stop.
    overwrite(bad, static_cast<long>(size / 2), std::string("\xff\x00\x13\x37\xff\xd0\x55\x66", 8));
    EXPECT_EQ(readJpeg(bad), 0);
    EXPECT_NE(damage().find("Corrupt JPEG data"), std::string::npos);
}

TEST_F(DamageMessages, JpegFailureReasonIsShownButNotAsDamage) {
    const std::string notJpeg = d_.path("not.jpg");
    // A TIFF under a .jpg name, so the reader fails at the header and has no damaged picture data
    // to report.
    ASSERT_EQ(run("pnmtotiff " + ppm_ + " > " + notJpeg + " 2>/dev/null"), 0);
    EXPECT_EQ(readJpeg(notJpeg), IMGERR_BADHEADER);
    EXPECT_TRUE(logged("Not a JPEG file"));
    EXPECT_EQ(damage(), "");
}

TEST_F(DamageMessages, TiffDecodingErrorsAreLoggedAsDamage) {
    const std::string good = d_.path("good.tif");
    // 96 rows at 8 a strip make 12 strips, so one overwritten place leaves other strips readable.
    ASSERT_EQ(run("pnmtotiff -lzw -rowsperstrip 8 " + ppm_ + " > " + good + " 2>/dev/null"), 0);
    EXPECT_EQ(readTiff(good), 0);
    EXPECT_EQ(damage(), "");

    const std::string bad = d_.path("bad.tif");
    ASSERT_EQ(run("cp " + good + " " + bad), 0);
    overwrite(bad, 20000, std::string(64, '\xff'));
    EXPECT_EQ(readTiff(bad), 0);  // the RGBA reader goes on past a bad strip
    EXPECT_NE(damage(), "");
}

}  // namespace
