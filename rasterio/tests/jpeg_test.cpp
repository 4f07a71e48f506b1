// JPEG files through libjpeg, checked against cjpeg and djpeg.
#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include "codec_fixtures.h"
#include "codecs/jpeg_codec.h"
#include "common/raster.h"
#include "qhtest.h"

using namespace riotest;
namespace jp = rio::jpeg;

namespace {

// Compares the codec's output with the command-line tools: written files byte for byte, decoded
// rasters pixel for pixel. SetUp makes one planar picture and its PPM copy, which the tests feed
// to the codec and to cjpeg respectively, so both sides start from the same pixels. The later
// tests cover refused files, callbacks that stop the work part way, and failing allocations.
// Scratch files live in d_, and rgb_ and ppm_ are filled before a test body runs.
class Jpeg : public qhtest::HostTest {
protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        // The skip returns from SetUp at once and keeps the test body from running, so the empty
        // rgb_ and ppm_ are not used.
        if (!have("cjpeg") || !have("djpeg")) GTEST_SKIP() << "libjpeg-turbo-progs missing";
        rgb_ = picture(w_, h_);
        ppm_ = d_.path("in.ppm");
        writePnm(ppm_, Pnm{'6', w_, h_, planarToTriplets(rgb_.data(), w_, h_)});
    }
    // EXPECT is used because ASSERT cannot return from a function with a result. A failed run is
    // recorded and the path still comes back, so the caller goes on to open it.
    std::string cjpeg(const std::string &opts, const std::string &in, const std::string &name) {
        std::string out = d_.path(name);
        EXPECT_EQ(run("cjpeg " + opts + " -outfile " + out + " " + in), 0);
        return out;
    }
    // The output name is the same for each call, so the picture is read into memory before a later
    // call overwrites the file.
    Pnm djpeg(const std::string &opts, const std::string &in) {
        std::string out = d_.path("dj.pnm");
        EXPECT_EQ(run("djpeg -pnm " + opts + " -outfile " + out + " " + in), 0);
        return readPnm(out);
    }
    // Neither side is a multiple of 8: 45 is 5 blocks and 5 columns, 34 is 4 blocks and 2 rows.
    // Padding at the right and bottom edges is therefore part of what gets compared.
    const int32_t w_ = 45, h_ = 34;
    TempDir d_;
    std::vector<uint8_t> rgb_;
    std::string ppm_;
};

TEST_F(Jpeg, WritesWhatCjpegWritesForTheQualityRule) {
    const ImageSize size{w_, h_};
    // Quality 90 is taken as given, while 91, 100 and -5 fall back to 75. The pair 90 and 91 pins
    // the upper bound.
    struct Case { int32_t quality, asCjpeg; } cases[] = {{90, 90}, {50, 50}, {100, 75}, {91, 75}, {-5, 75}};
    for (const Case &c : cases) {
        std::string ours = d_.path("q.jpg");
        ASSERT_EQ(jp::write(ours.c_str(), rgb_.data(), &size, c.quality, 0, nullptr), 0);
        std::string ref = cjpeg("-quality " + std::to_string(c.asCjpeg), ppm_, "ref.jpg");
        EXPECT_EQ(readFile(ours), readFile(ref)) << "quality " << c.quality;
    }
    // Grey: the truncated grey of each pixel, as cjpeg writes that PGM.
    Pnm pgm{'5', w_, h_, {}};
    for (int32_t y = 0; y < h_; ++y)
        for (int32_t x = 0; x < w_; ++x) {
            // Each line holds its red bytes, then green, then blue, so one line spans 3 * w_ = 135
            // bytes and the green of column x sits 45 bytes after its red.
            const uint8_t *r = rgb_.data() + y * 3 * w_;
            pgm.data.push_back(jp::greyTruncated(r[x], r[w_ + x], r[2 * w_ + x]));
        }
    std::string pgmPath = d_.path("g.pgm");
    writePnm(pgmPath, pgm);
    std::string ours = d_.path("grey.jpg");
    ASSERT_EQ(jp::writeFromRGB(ours.c_str(), 18, COLORMODE_GREY, &size, rgb_.data(), 90, nullptr), 0);
    EXPECT_EQ(readFile(ours), readFile(cjpeg("-quality 90", pgmPath, "gref.jpg")));
}

TEST_F(Jpeg, ReadsCjpegFilesAsDjpegDoes) {
    struct Case { const char *opts; bool grey; } cases[] = {
        {"-quality 85", false}, {"-progressive", false}, {"-grayscale", true}, {"-sample 1x1 -optimize", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opts);
        std::string f = cjpeg(c.opts, ppm_, "c.jpg");
        rio::CodecFileInfo info{};
        ASSERT_EQ(jp::info(f.c_str(), 18, &info), 0);
        EXPECT_EQ(info.mode, c.grey ? COLORMODE_GREY : COLORMODE_RGB);
        EXPECT_EQ(info.size.x, w_);
        void *image = nullptr;
        ImageSize size{};
        uint8_t r[256], g[256], b[256];
        // Starts at -1 so that the 0 expected for colour files must have been written by the read.
        int32_t count = -1;
        ASSERT_EQ(jp::read(&image, &size, r, g, b, &count, f.c_str(), 0, 0, nullptr), 0);
        rio::HostPtr<uint8_t> own(static_cast<uint8_t *>(image));
        Pnm ref = djpeg("", f);
        if (c.grey) {  // a greyscale file comes back as grey levels
            EXPECT_EQ(count, 256);
            // The grey palette maps a level to itself; one entry stands as the sample.
            EXPECT_EQ(r[200], 200);
            ASSERT_EQ(ref.kind, '5');
            // The comparison runs over djpeg's length, so the raster must hold at least w_ * h_
            // bytes.
            EXPECT_TRUE(std::equal(ref.data.begin(), ref.data.end(), own.get()));
        } else {
            EXPECT_EQ(count, 0);
            ASSERT_EQ(ref.kind, '6');
            EXPECT_EQ(planarToTriplets(own.get(), w_, h_), ref.data);
        }
        // Asked for grey: djpeg -grayscale's levels, as a map or pack-byte rows.
        Pnm grey = djpeg("-grayscale", f);
        // With packByte set, m is an array of row pointers, and a row has to be unpacked to w_
        // bytes; otherwise m is one block of w_ * h_ bytes. Both forms are brought into the same
        // flat map before comparing.
        for (int32_t packByte : {0, 1}) {
            void *m = nullptr;
            ASSERT_EQ(jp::readToMap(f.c_str(), 18, &m, &size, r, g, b, &count, packByte, nullptr), 0);
            std::vector<uint8_t> map(w_ * h_);
            for (int32_t y = 0; y < h_; ++y) {
                if (packByte) imageDLM_unpackByteBuffer(map.data() + y * w_, static_cast<uint8_t **>(m)[y], w_);
                else std::memcpy(map.data() + y * w_, static_cast<uint8_t *>(m) + y * w_, w_);
            }
            // The format must match the way the raster was made, since the packed form has
            // separate rows as well as the pointer array.
            rio::freeRaster(m, h_, packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
            EXPECT_EQ(map, grey.data);
        }
    }
}

// A four-component (CMYK) file, written with libjpeg directly.
void writeCmyk(const std::string &path) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    FILE *f = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 4;
    // Set before jpeg_set_defaults, which picks the file's colour space from the input one.
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    // 8 pixels of 4 components make 32 bytes; the same zero row is handed over for all 8
    // scanlines.
    JSAMPLE row[32] = {};
    JSAMPROW rows[1] = {row};
    while (c.next_scanline < 8) jpeg_write_scanlines(&c, rows, 1);
    // Finishing writes out the buffered data and the end marker, so it must come before fclose.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

TEST_F(Jpeg, FailuresStopsAndStatuses) {
    const ImageSize size{w_, h_};
    // The junk file opens with the two start-of-image bytes and then plain text, so a check of
    // those bytes alone would let it through.
    std::string cmyk = d_.path("cmyk.jpg"), junk = d_.write("junk.jpg", std::string("\xFF\xD8 not a jpeg"));
    writeCmyk(cmyk);
    rio::CodecFileInfo info{};
    // Three causes, three statuses: a readable header with unsupported components, a broken
    // header, and a file that cannot be opened.
    EXPECT_EQ(jp::info(cmyk.c_str(), 18, &info), IMGERR_FAILED);
    EXPECT_EQ(jp::info(junk.c_str(), 18, &info), IMGERR_BADHEADER);
    EXPECT_EQ(jp::info(d_.path("none.jpg").c_str(), 18, &info), IMGERR_OPEN);

    void *image = nullptr;
    ImageSize s{};
    uint8_t r[256], g[256], b[256];
    int32_t count;
    EXPECT_EQ(jp::read(&image, &s, r, g, b, &count, junk.c_str(), 0, 0, nullptr), IMGERR_BADHEADER);
    // A stop is a libjpeg error: the raster made so far is freed (the fixture
    // checks for leaks).
    std::string base = cjpeg("", ppm_, "b.jpg"), prog = cjpeg("-progressive", ppm_, "p.jpg");
    EXPECT_EQ(jp::read(&image, &s, r, g, b, &count, base.c_str(), 0, 0, armStop(2)), IMGERR_STOPPED);
    // armStop(2) lets two calls pass and stops on the third, so the count also shows that no call
    // follows the stop.
    EXPECT_EQ(gStopCalls, 3);
    EXPECT_EQ(jp::read(&image, &s, r, g, b, &count, prog.c_str(), 1, 1, armStop(0)), IMGERR_STOPPED);
    EXPECT_EQ(image, nullptr);

    std::string out = d_.path("stopped.jpg");
    // With armStop(1) the first call passes, so the stop comes after writing has begun.
    EXPECT_EQ(jp::write(out.c_str(), rgb_.data(), &size, 90, 0, armStop(1)), IMGERR_STOPPED);
    FILE *f = std::fopen(out.c_str(), "rb");  // the partial file stays
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
}

TEST_F(Jpeg, AllocationFailures) {
    const ImageSize size{w_, h_};
    std::string f = cjpeg("", ppm_, "a.jpg"), out = d_.path("o.jpg");
    uint8_t r[256], g[256], b[256];
    // The lambda returns whether the outcome fits: a failed allocation must give IMGERR_NOMEMORY
    // and a null image, and a run without one must succeed.
    qhtest::forEachAllocationFailure([&] {
        void *image = nullptr;
        ImageSize s{};
        int32_t count = 0;
        int32_t st = jp::read(&image, &s, r, g, b, &count, f.c_str(), 1, 1, nullptr);
        // Freed on success so that the raster does not count as a leak; it is in pack-byte form,
        // with s.y rows.
        if (st == 0) rio::freeRaster(image, s.y, IMAGEFMT_PACKBYTE);
        return qhtest::allocationFailed() ? st == IMGERR_NOMEMORY && !image : st == 0;
    });
    qhtest::forEachAllocationFailure([&] {
        int32_t st = jp::write(out.c_str(), rgb_.data(), &size, 90, 0, nullptr);
        return qhtest::allocationFailed() ? st == IMGERR_NOMEMORY : st == 0;
    });
}

}  // namespace
