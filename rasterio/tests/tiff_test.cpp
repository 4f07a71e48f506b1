// TIFF files through libtiff: what we write opens in libtiff's tools and
// netpbm with the same pixels and tags, and their files read back in ours.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <functional>

#include "codec_fixtures.h"
#include "codecs/tiff_codec.h"
#include "common/raster.h"
#include "qhtest.h"

using namespace riotest;
namespace tf = rio::tiff;

namespace {

// Adds nothing to HostTest; it only gives the tests below one suite name to share.
class Tiff : public qhtest::HostTest {};

// A test that uses one of these tools asks for all four, so a machine with only part of the set
// skips such tests instead of failing halfway through.
bool haveTools() { return have("tifftopnm") && have("pnmtotiff") && have("tiffcp") && have("tiffinfo"); }

// Runs a netpbm conversion of `in` and returns the image it printed.
Pnm toPnm(TempDir &d, const std::string &tif) {
    // Each call writes the same out.pnm in the test's directory, so a second conversion replaces
    // the first. That is harmless because the pixels are returned by value.
    std::string out = d.path("out.pnm");
    // A failed conversion yields an empty image, not a test failure. Callers therefore have to
    // check kind with an ASSERT before they index data.
    if (run("tifftopnm " + tif + " > " + out + " 2>/dev/null") != 0) return Pnm{};
    return readPnm(out);
}

// The field types have to match what libtiff stores through TIFFGetField's untyped arguments: 16
// bits for the first five, 32 for the strip rows, float for the resolution. A tag that is absent
// leaves its field at zero.
struct Tags {
    uint16_t compression = 0, photometric = 0, bits = 0, samples = 0, orientation = 0;
    uint32_t rowsPerStrip = 0;
    float xres = 0;
};

Tags tagsOf(const std::string &path) {
    Tags t;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    // A file that does not open gives all zeros. TIFF compression codes start at 1, so a
    // compression check then fails, whereas photometric 0 is a real value, min-is-white; compare
    // compression as well when testing photometric.
    if (!tif) return t;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFClose(tif);
    return t;
}

// A single-sample (or `samples`-sample) file written straight with libtiff.
void craft(const std::string &path, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples,
           uint16_t photometric, const std::function<void(uint32_t, uint8_t *)> &row,
           uint16_t orientation = ORIENTATION_TOPLEFT) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    // ASSERT_NE returns from craft only, and needs it to be a void function. The calling test goes
    // on and meets the absent file at its next read.
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    // One row per strip makes every scanline a strip of its own, which the bottom-left file in the
    // refusal test depends on.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    if (samples == 2) {
        // Two samples mean grey plus alpha here. The second sample has to be declared as an extra
        // one, since a grey photometric accounts for only one.
        uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // libtiff takes 2^bits entries from each of the three tables, 4 for a 2-bit file, so the
    // vector is sized from bits and the depth tag is set before the map. The colours are all black
    // because only the layout matters.
    std::vector<uint16_t> cmap(size_t(1) << bits, 0);
    if (photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, cmap.data(), cmap.data(), cmap.data());
    // The scanline size follows from the width, depth and sample tags, so they must be set by now.
    // It is rounded up to whole bytes: 8 pixels of 3 bits take 24 bits, or 3 bytes.
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
        // The one buffer serves all rows, so the callback should fill the whole scanline and must
        // not write past it; otherwise bytes of the row before remain.
        row(y, buf.data());
        TIFFWriteScanline(t, buf.data(), y, 0);
    }
    TIFFClose(t);
}

// Owns an image returned by a reader and releases it when the test leaves the scope, also through
// a failed ASSERT. The readers fill image and size, but format must be set by hand to the layout
// asked for, because freeRaster is told the layout and the row count. Do not copy one: both copies
// would pass the same pointer to freeRaster.
struct Result {
    void *image = nullptr;
    ImageSize size{};
    int32_t height = 0, format = 0;
    ~Result() { rio::freeRaster(image, size.y, format); }
};

// Writes one picture in each colour mode under both file types, checks the tags with libtiff, then
// compares the pixels with what tifftopnm prints. The palette modes have no fixed expected
// colours, so there our own reader is held against netpbm instead.
TEST_F(Tiff, ColourWriterModesOpenInNetpbmWithTheirPixelsAndTags) {
    if (!haveTools()) GTEST_SKIP();
    TempDir d;
    // 37 is odd and no multiple of 8, so both 4-bit and 1-bit rows end in a partly used byte: a
    // 1-bit row takes 5 bytes, with 5 bits used in the last.
    const int32_t w = 37, h = 11;
    auto rgb = picture(w, h);
    const ImageSize size{w, h};
    for (int32_t type : {IMAGETYPE_TIFF, IMAGETYPE_TIFFLZW}) {
        // Counting up relies on the colour mode constants being consecutive, with RGB the lowest
        // and MONO the highest.
        for (int32_t mode = COLORMODE_RGB; mode <= COLORMODE_MONO; ++mode) {
            SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode);
            std::string p = d.path("m" + std::to_string(type) + std::to_string(mode) + ".tif");
            ASSERT_EQ(tf::writeFromRGB(p.c_str(), type, mode, &size, rgb.data(), 0, nullptr), 0);
            Tags t = tagsOf(p);
            uint16_t bits = mode == COLORMODE_RGB || mode == COLORMODE_256 || mode == COLORMODE_GREY ? 8
                            : mode == COLORMODE_16 ? 4 : 1;
            EXPECT_EQ(t.bits, bits);
            EXPECT_EQ(t.samples, mode == COLORMODE_RGB ? 3 : 1);
            // The LZW type does not mean LZW for 1-bit images: those are stored as CCITT Group 4,
            // while deeper images get LZW.
            EXPECT_EQ(t.compression, type == IMAGETYPE_TIFF ? COMPRESSION_NONE
                                     : bits == 1            ? COMPRESSION_CCITTFAX4
                                                            : COMPRESSION_LZW);
            // The strip height comes from the size of an RGB row whatever the mode: 8192 / (3 *
            // 37) = 73. The tag keeps 73 although the image has only 11 rows.
            EXPECT_EQ(t.rowsPerStrip, 8192u / (3 * w));
            EXPECT_EQ(t.orientation, ORIENTATION_TOPLEFT);
            EXPECT_FLOAT_EQ(t.xres, 75.0f);
            Pnm pnm = toPnm(d, p);
            switch (mode) {
                case COLORMODE_RGB:
                    ASSERT_EQ(pnm.kind, '6');
                    // The source picture holds each row as three runs of w bytes, red, green and
                    // blue, while PPM interleaves the channels, so it is rearranged before the
                    // comparison.
                    EXPECT_EQ(pnm.data, planarToTriplets(rgb.data(), w, h));
                    break;
                case COLORMODE_GREY:
                case COLORMODE_MONO: {
                    ASSERT_EQ(pnm.kind, mode == COLORMODE_GREY ? '5' : '4');
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            // Start of row y in the planar picture: w reds, then w greens, then w
                            // blues, 111 bytes a row here.
                            const uint8_t *r = rgb.data() + y * 3 * w;
                            uint8_t g = tf::greyRounded(r[x], r[w + x], r[2 * w + x]);
                            if (mode == COLORMODE_GREY) {
                                ASSERT_EQ(pnm.data[y * w + x], g);
                            } else {  // PBM 1 is black; a set (light) pixel is white
                                // Rows are padded to whole bytes and the leftmost pixel is the
                                // highest bit. Pixel 10 of row 2 is in byte 2 * 5 + 1 = 11 under
                                // mask 0x80 >> 2 = 0x20.
                                bool black = pnm.data[y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8));
                                // The threshold counts 128 as black and 129 as white. The grey
                                // value must be the one from greyRounded, since a different
                                // rounding would flip pixels near the limit.
                                ASSERT_EQ(black, g <= 128) << x << "," << y;
                            }
                        }
                    break;
                }
                default: {
                    // The palette image as netpbm sees it equals our map through its palette.
                    ASSERT_EQ(pnm.kind, '6');
                    Result m;
                    uint8_t pr[256], pg[256], pb[256];
                    int32_t count = 0;
                    ASSERT_EQ(tf::readToMap(p.c_str(), type, &m.image, &m.size, pr, pg, pb, &count, 0, nullptr), 0);
                    m.format = IMAGEFMT_BYTEMAP;
                    // The reader reports the size of the stored colour table, 2^bits, not the
                    // number of colours the picture uses.
                    EXPECT_EQ(count, mode == COLORMODE_16 ? 16 : 256);
                    auto *map = static_cast<uint8_t *>(m.image);
                    for (int32_t i = 0; i < w * h; ++i) {
                        // Indices are compared through the palette, not directly, because netpbm
                        // prints colours and the order of the palette is the writer's own choice.
                        ASSERT_EQ(pnm.data[3 * i], pr[map[i]]);
                        ASSERT_EQ(pnm.data[3 * i + 2], pb[map[i]]);
                    }
                }
            }
        }
    }
}

TEST_F(Tiff, WritersRefuseBadModesAndReportFullDisks) {
    TempDir d;
    auto rgb = picture(4, 4);
    const ImageSize size{4, 4};
    std::string p = d.path("bad.tif");
    // A mode outside the accepted set has to be refused before the output is opened, which is why
    // the path is probed after each call.
    for (int32_t mode : {0, 6, -1}) {
        EXPECT_EQ(tf::writeFromRGB(p.c_str(), 0, mode, &size, rgb.data(), 0, nullptr), IMGERR_BADARG);
        EXPECT_EQ(std::fopen(p.c_str(), "rb"), nullptr);  // nothing created
    }
    std::vector<uint8_t> map(16, 1);
    uint8_t pal[256] = {};
    // The palette writer does not take the monochrome mode, although writeFromRGB does.
    EXPECT_EQ(tf::writeFromMap(p.c_str(), 0, COLORMODE_MONO, &size, map.data(), 0, pal, pal, pal, 2, nullptr),
              IMGERR_BADARG);
    // The raw pixels come to 3000 * 3 * 200 = 1,800,000 bytes against a limit of 65,536. About
    // seven rows of 9000 bytes fit, so the failure comes in the middle of the image data and not
    // at the opening of the file.
    const ImageSize big{3000, 200};
    auto large = picture(3000, 200);
    // 8192 / 9000 is 0 in integer division, and a strip needs at least one row, so the result is
    // raised to 1.
    EXPECT_EQ(tf::rowsPerStrip(3000), 1u);
    std::string full = d.path("full.tif");
    EXPECT_EQ(underFileSizeLimit(64 * 1024, [&] {
                  return tf::writeFromRGB(full.c_str(), 0, COLORMODE_RGB, &big, large.data(), 0, nullptr);
              }),
              IMGERR_FAILED);
    // 3000 pixels at one bit take 375 bytes a row, 75,000 in all, which again is well above the
    // 4096 allowed.
    std::vector<uint8_t> bits(375 * 200, 0x5A);
    EXPECT_EQ(underFileSizeLimit(4 * 1024, [&] {
                  return tf::writeFromBitMap(full.c_str(), 0, &big, bits.data(), 0, nullptr);
              }),
              IMGERR_FAILED);
}

TEST_F(Tiff, PaletteWriterPacksOddWidthsAndClampsItsTables) {
    if (!haveTools()) GTEST_SKIP();
    TempDir d;
    // An odd width leaves half a byte over in each 4-bit row, so the second row must start on a
    // new byte and not in the spare nibble.
    const int32_t w = 5, h = 2;
    const ImageSize size{w, h};
    // Indices above 15 keep their low nibble; a 256-entry palette fills 16 slots.
    std::vector<uint8_t> map = {1, 2, 3, 4, 0x15, 15, 14, 13, 12, 0x1B};
    uint8_t r[256], g[256], b[256];
    // The product wraps at 8 bits, so the grey levels repeat every 16 entries: entry 21 is 336 -
    // 256 = 80, the same as entry 5.
    for (int i = 0; i < 256; ++i) r[i] = g[i] = b[i] = static_cast<uint8_t>(i * 16);
    std::string p = d.path("n.tif");
    ASSERT_EQ(tf::writeFromMap(p.c_str(), 0, COLORMODE_16, &size, map.data(), 0, r, g, b, 256, nullptr), 0);
    TIFF *t = TIFFOpen(p.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // Five 4-bit pixels take 20 bits, rounded up to 3 bytes. The line buffer below has just that
    // size, so a longer scanline would overrun it.
    EXPECT_EQ(TIFFScanlineSize(t), 3);
    uint8_t line[3];
    ASSERT_EQ(TIFFReadScanline(t, line, 0, 0), 1);
    // The first pixel of a pair goes into the high nibble: indices 1 and 2 become 0x12.
    EXPECT_EQ(line[0], 0x12);
    EXPECT_EQ(line[2], 0x50);  // last pixel in the high nibble
    TIFFClose(t);
    Pnm pnm = toPnm(d, p);
    ASSERT_EQ(pnm.kind, '6');
    EXPECT_EQ(pnm.data[3 * 4], 5 * 16);  // 0x15 -> index 5
    // Pixel 9 is the last of the second row. Its index 0x1B keeps the low nibble, 11, which the
    // palette turns into 176.
    EXPECT_EQ(pnm.data[3 * 9], 11 * 16);

    // A stop of the palette writer (the front door turns it into the stop
    // function's own value).
    ImageStopFunc stop = armStop(1, 7);
    // The writer must pass a stop on as IMGERR_STOPPED and not as a write failure, or its caller
    // could not tell the two apart.
    EXPECT_EQ(tf::writeFromMap(p.c_str(), 3, COLORMODE_256, &size, map.data(), 0, r, g, b, 16, stop), IMGERR_STOPPED);
}

// Colour maps are stored at full 16-bit scale (v x 257), so white is 65535
// and ImageMagick reads every level back as written; our reader takes the
// high byte and sees the same values.
TEST_F(Tiff, ColourMapsAreFullScaleForImageMagick) {
    if (!have("convert")) GTEST_SKIP();
    TempDir d;
    const ImageSize size{6, 1};
    std::vector<uint8_t> map = {0, 1, 2, 3, 4, 5};
    // The extremes and the values on both sides of the middle are where a wrong scale or rounding
    // shows first.
    const uint8_t levels[6] = {0, 1, 127, 128, 254, 255};
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    for (int i = 0; i < 6; ++i) {
        // Red rises, green falls and blue stays at 255, so exchanged channels cannot go unnoticed.
        // The first pixel is 0, 255, 255.
        r[i] = levels[i];
        g[i] = levels[5 - i];
        b[i] = 255;
    }
    for (int32_t mode : {COLORMODE_16, COLORMODE_256}) {
        SCOPED_TRACE(mode);
        std::string p = d.path("map" + std::to_string(mode) + ".tif");
        ASSERT_EQ(tf::writeFromMap(p.c_str(), 3, mode, &size, map.data(), 0, r, g, b, 6, nullptr), 0);
        TIFF *t = TIFFOpen(p.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t *cr = nullptr, *cg = nullptr, *cb = nullptr;
        // libtiff hands out pointers to its own tables here, which are valid only until TIFFClose;
        // the comparison has to come before it.
        ASSERT_EQ(TIFFGetField(t, TIFFTAG_COLORMAP, &cr, &cg, &cb), 1);
        for (int i = 0; i < 6; ++i) {
            // Multiplying by 257 repeats the byte in both halves: 127 becomes 32639, or 0x7F7F,
            // whose high byte is 127 again.
            EXPECT_EQ(cr[i], levels[i] * 257);
            EXPECT_EQ(cb[i], 65535);
        }
        TIFFClose(t);
        std::string txt = d.path("map" + std::to_string(mode) + ".txt");
        ASSERT_EQ(run("convert " + p + " -depth 8 rgb:" + txt + " 2>/dev/null"), 0);
        FILE *f = std::fopen(txt.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t px[18] = {};
        EXPECT_EQ(std::fread(px, 1, 18, f), 18u);
        std::fclose(f);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(px[3 * i], levels[i]) << i;
            EXPECT_EQ(px[3 * i + 1], levels[5 - i]) << i;
            EXPECT_EQ(px[3 * i + 2], 255) << i;
        }
        uint8_t *back = nullptr;
        ImageSize got{};
        uint8_t br[256], bg[256], bb[256];
        int32_t count = 0;
        ASSERT_EQ(tf::readToMap(p.c_str(), 3, reinterpret_cast<void **>(&back), &got, br, bg, bb, &count, 0,
                                nullptr),
                  0);
        for (int i = 0; i < 6; ++i) {
            // Looking the colour up through the index that was read keeps the check true even if
            // the reader numbers its palette differently.
            EXPECT_EQ(br[back[i]], levels[i]);
            EXPECT_EQ(bg[back[i]], levels[5 - i]);
        }
        // With packByte 0 the map is one block, so a single free releases it.
        dlmSystem_kelFree(back);
    }
}

// Files with alpha are read without it, each pixel keeping its colour as
// ImageMagick shows it with the alpha turned off: transparent pixels of an
// unassociated alpha keep their stored colour, associated (premultiplied)
// colours are divided by their alpha.
TEST_F(Tiff, AlphaIsDroppedKeepingEachPixelsColour) {
    if (!have("convert")) GTEST_SKIP();
    TempDir d;
    // The expected colours come from ImageMagick, not from this table. In the associated case the
    // second pixel stores 100, 50, 25 with alpha 128, so its red is about 100 * 255 / 128 = 199.
    // In the unassociated cases a pixel with alpha 0 must still keep its stored colour.
    struct Case {
        const char *name;
        uint16_t photometric, samples, extra;
        std::vector<uint8_t> stored;  // 4 pixels
    } cases[] = {
        {"rgba.tif", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA,
         {200, 100, 50, 0, 10, 20, 30, 128, 255, 255, 255, 255, 7, 8, 9, 1}},
        {"assoc.tif", PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA,
         {0, 0, 0, 0, 100, 50, 25, 128, 255, 255, 255, 255, 1, 1, 1, 2}},
        {"greya.tif", PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_UNASSALPHA, {200, 0, 100, 128, 255, 255, 3, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = d.path(c.name);
        TIFF *t = TIFFOpen(p.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One extra sample leaves three colour samples of four, or one grey of two. The type given
        // here decides whether the reader has to divide by the alpha.
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &c.extra);
        // TIFFWriteScanline takes a pointer to writable memory, and the case is const, so a copy
        // is passed.
        std::vector<uint8_t> row = c.stored;
        TIFFWriteScanline(t, row.data(), 0, 0);
        TIFFClose(t);

        std::string raw = d.path(std::string(c.name) + ".rgb");
        ASSERT_EQ(run("convert " + p + " -alpha off -depth 8 rgb:" + raw + " 2>/dev/null"), 0);
        FILE *f = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t want[12] = {};
        EXPECT_EQ(std::fread(want, 1, 12, f), 12u);
        std::fclose(f);

        Result out;
        // Set before the call so that the destructor knows the layout on every way out of the
        // test.
        out.format = IMAGEFMT_RGBROWS;
        ASSERT_EQ(tf::readToRGB(p.c_str(), 3, nullptr, reinterpret_cast<uint8_t **>(&out.image), &out.size,
                                nullptr, nullptr),
                  0);
        const uint8_t *rgb = static_cast<uint8_t *>(out.image);
        // Our rows are planar and ImageMagick's bytes interleaved. For blue of pixel 1 that is
        // rgb[4 * 2 + 1] = rgb[9] against want[3 * 1 + 2] = want[5].
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[4 * k + x], want[3 * x + k]) << "pixel " << x << " channel " << k;
    }
}

// Signed samples are shifted by half their range before scaling to 8 bits,
// as ImageMagick shows them; floating-point samples are refused by name; a
// grey file with more bands says it reads only the first.
TEST_F(Tiff, SignedSamplesShiftFloatIsRefusedExtraBandsAreNamed) {
    if (!have("convert")) GTEST_SKIP();
    TempDir d;
    auto make = [&](const std::string &name, uint16_t bits, uint16_t samples, uint16_t photometric,
                    uint16_t format, const std::vector<uint8_t> &row, uint32_t w) {
        std::string p = d.path(name);
        TIFF *t = TIFFOpen(p.c_str(), "w");
        // A lambda that returns a string cannot use ASSERT. If the file cannot be created the path
        // is still returned, and the read that follows fails on it.
        if (!t) return p;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
        std::vector<uint8_t> buf = row;
        TIFFWriteScanline(t, buf.data(), 0, 0);
        TIFFClose(t);
        return p;
    };
    // Lays the samples out in the machine's own byte order, which is what libtiff expects in the
    // buffer and writes by default.
    auto i16 = [](std::initializer_list<int16_t> v) {
        std::vector<uint8_t> out(v.size() * 2);
        std::memcpy(out.data(), std::data(v), out.size());
        return out;
    };
    auto read = [&](const std::string &p, std::vector<uint8_t> &rgb) {
        Result out;
        out.format = IMAGEFMT_RGBROWS;
        ASSERT_EQ(tf::readToRGB(p.c_str(), 3, nullptr, reinterpret_cast<uint8_t **>(&out.image), &out.size,
                                nullptr, nullptr),
                  0);
        const uint8_t *q = static_cast<uint8_t *>(out.image);
        // The bytes are copied out because the Result frees the image on return. Only 3 * width
        // bytes are taken, so this helper suits files of a single row.
        rgb.assign(q, q + 3 * static_cast<size_t>(out.size.x));
    };
    // 16-bit grey: as ImageMagick reads it.
    {
        std::string p = make("s16grey.tif", 16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT,
                             i16({-32768, -20000, -1, 0, 1, 12345, 32767}), 7);
        std::string raw = d.path("s16grey.grey");
        ASSERT_EQ(run("convert " + p + " -depth 8 gray:" + raw + " 2>/dev/null"), 0);
        uint8_t want[7] = {};
        FILE *f = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fread(want, 1, 7, f), 7u);
        std::fclose(f);
        // These two checks make sure ImageMagick itself applied the shift, with -32768 at black
        // and 32767 at white, before its output serves as the reference.
        EXPECT_EQ(want[0], 0);
        EXPECT_EQ(want[6], 255);
        std::vector<uint8_t> rgb;
        read(p, rgb);
        for (int x = 0; x < 7; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[7 * k + x], want[x], 1) << "grey pixel " << x;
    }
    // RGB and 8-bit samples by the same rule (ImageMagick takes these as
    // unsigned): v + 2^(bits-1), scaled to 8 bits.
    {
        std::vector<int16_t> v = {-32768, 0, 32767, -100, 100, 20000};
        std::vector<uint8_t> bytes(v.size() * 2);
        std::memcpy(bytes.data(), v.data(), bytes.size());
        std::string p = make("s16rgb.tif", 16, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT, bytes, 2);
        std::vector<uint8_t> rgb;
        read(p, rgb);
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k) {
                // Worked example: sample 0 becomes 32768, and (32768 * 255 + 32767) / 65535 gives
                // 128. The samples -32768 and 32767 give 0 and 255. A difference of one level is
                // allowed for rounding.
                int32_t u = v[3 * x + k] + 32768;
                EXPECT_NEAR(rgb[2 * k + x], (u * 255 + 32767) / 65535, 1) << "pixel " << x << " channel " << k;
            }
        // As signed bytes these are -128, -1, 0, 1 and 127; adding 128 gives the levels 0, 127,
        // 128, 129 and 255, which need no scaling and so must match exactly.
        std::string p8 = make("s8grey.tif", 8, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT,
                              {0x80, 0xFF, 0x00, 0x01, 0x7F}, 5);
        read(p8, rgb);
        const uint8_t levels[5] = {0, 127, 128, 129, 255};
        for (int x = 0; x < 5; ++x) EXPECT_EQ(rgb[x], levels[x]) << x;
    }
    // The 8-bit signed grey file through the map reader: the same levels.
    {
        void *map = nullptr;
        ImageSize got{};
        uint8_t r[256], g[256], b[256];
        int32_t n = 0;
        // Reads the file written by the block above, so that block has to run first.
        const std::string p8 = d.dir() + "/s8grey.tif";
        ASSERT_EQ(tf::readToMap(p8.c_str(), 3, &map, &got, r, g, b, &n, 0, nullptr), 0);
        const uint8_t *m = static_cast<uint8_t *>(map);
        const uint8_t levels[5] = {0, 127, 128, 129, 255};
        for (int x = 0; x < 5; ++x) EXPECT_EQ(r[m[x]], levels[x]) << x;
        dlmSystem_kelFree(map);
    }

    std::string fp = make("float.tif", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP,
                          std::vector<uint8_t>(12, 0), 3);
    rio::CodecFileInfo info{};
    EXPECT_EQ(tf::info(fp.c_str(), 3, &info), IMGERR_UNSUPPORTED);
    uint8_t *rgb = nullptr;
    ImageSize got{};
    EXPECT_EQ(tf::readToRGB(fp.c_str(), 3, nullptr, &rgb, &got, nullptr, nullptr), IMGERR_UNSUPPORTED);
    // A refused file must leave the caller's pointer as it was, so that there is nothing to free.
    EXPECT_EQ(rgb, nullptr);
    EXPECT_TRUE(logged("floating-point samples are not supported"));

    std::vector<uint8_t> bands;
    // Band k of pixel x holds 40 * x + k. Since k stays below 6, a reader that took the wrong band
    // or the wrong step would give values that are no multiple of 40.
    for (int x = 0; x < 4; ++x)
        for (int k = 0; k < 6; ++k) bands.push_back(static_cast<uint8_t>(40 * x + k));
    std::string six = make("six.tif", 8, 6, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, bands, 4);
    // Checked before the call, so that the message found afterwards can only come from this file.
    EXPECT_FALSE(logged("samples per pixel"));
    ASSERT_EQ(tf::info(six.c_str(), 3, &info), 0);
    EXPECT_TRUE(logged("6 samples per pixel; the first is used"));
    Result out;
    out.format = IMAGEFMT_RGBROWS;
    ASSERT_EQ(tf::readToRGB(six.c_str(), 3, nullptr, reinterpret_cast<uint8_t **>(&out.image), &out.size,
                            nullptr, nullptr),
              0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(static_cast<uint8_t *>(out.image)[x], 40 * x);
}

// 16-bit grey files in tiles whose right-hand tiles are partial keep every
// pixel (libtiff's own routine for them loses the partial tiles' rows after
// the first), in both photometrics, as ImageMagick reads them.
TEST_F(Tiff, SixteenBitGreyTilesKeepTheirPartialTiles) {
    if (!have("convert") || !haveTools()) GTEST_SKIP();
    TempDir d;
    // With 16 by 16 tiles this gives three columns and three rows of tiles. The right-hand ones
    // use 8 of their 16 columns and the bottom ones 5 of their 16 rows.
    const uint32_t w = 40, h = 37;
    for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
        SCOPED_TRACE(photometric);
        std::string p = d.path("grey16-" + std::to_string(photometric) + ".tif");
        TIFF *t = TIFFOpen(p.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        std::vector<uint16_t> tile(16 * 16);
        for (uint32_t ty = 0; ty < h; ty += 16)
            for (uint32_t tx = 0; tx < w; tx += 16) {
                // The value depends on the position in the whole image, so a misplaced tile shows.
                // Position (35, 18) gives 35 * 1601 + 18 * 797 = 70381, stored as 4845. Neighbours
                // mostly differ by about 6 levels across and 3 down after scaling to 8 bits, more
                // than the tolerance of 1.
                for (uint32_t y = 0; y < 16; ++y)
                    for (uint32_t x = 0; x < 16; ++x)
                        tile[y * 16 + x] = static_cast<uint16_t>(((tx + x) * 1601 + (ty + y) * 797) % 65536);
                ASSERT_GT(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
            }
        TIFFClose(t);
        std::string raw = d.path("grey16-" + std::to_string(photometric) + ".gray");
        ASSERT_EQ(run("convert " + p + " -depth 8 gray:" + raw + " 2>/dev/null"), 0);
        std::vector<uint8_t> want(w * h);
        FILE *f = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fread(want.data(), 1, want.size(), f), want.size());
        std::fclose(f);
        Result out;
        out.format = IMAGEFMT_RGBROWS;
        ASSERT_EQ(tf::readToRGB(p.c_str(), 3, nullptr, reinterpret_cast<uint8_t **>(&out.image), &out.size,
                                nullptr, nullptr),
                  0);
        const uint8_t *rgb = static_cast<uint8_t *>(out.image);
        // Mismatches are counted and reported once, because a lost tile would otherwise print a
        // failure for hundreds of pixels.
        int wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                wrong += std::abs(rgb[y * 3 * w + x] - want[y * w + x]) > 1;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Tiff, NetpbmFilesReadBackWithTheirPixels) {
    if (!haveTools()) GTEST_SKIP();
    TempDir d;
    const int32_t w = 29, h = 13;
    auto rgb = picture(w, h);
    Pnm ppm{'6', w, h, planarToTriplets(rgb.data(), w, h)};
    Pnm pgm{'5', w, h, std::vector<uint8_t>(rgb.begin(), rgb.begin() + w)};
    pgm.data.clear();
    // The grey picture is the red plane of the colour one: the first 29 of each 87 bytes.
    for (int32_t y = 0; y < h; ++y) pgm.data.insert(pgm.data.end(), rgb.begin() + y * 3 * w, rgb.begin() + y * 3 * w + w);
    Pnm pbm{'4', w, h, drawing(w, h, 4)};
    writePnm(d.path("c.ppm"), ppm);
    writePnm(d.path("g.pgm"), pgm);
    writePnm(d.path("b.pbm"), pbm);
    const std::string D = d.dir() + "/";
    // The order matters: the tiffcp commands at the end take rgb.tif, grey.tif and white.tif,
    // which earlier entries produce.
    struct Case { const char *cmd, *file; } cases[] = {
        {"pnmtotiff -truecolor c.ppm > rgb.tif", "rgb.tif"},
        {"pnmtotiff -lzw -truecolor c.ppm > rgblzw.tif", "rgblzw.tif"},
        {"pnmtotiff g.pgm > grey.tif", "grey.tif"},
        {"pnmtotiff -lzw g.pgm > greylzw.tif", "greylzw.tif"},
        {"pnmtotiff -miniswhite b.pbm > white.tif", "white.tif"},
        {"pnmtotiff -minisblack b.pbm > black.tif", "black.tif"},
        {"pnmtotiff -g4 b.pbm > g4.tif", "g4.tif"},
        {"tiffcp -t -w 16 -l 16 rgb.tif rgbtiled.tif", "rgbtiled.tif"},
        {"tiffcp -t -w 16 -l 16 grey.tif greytiled.tif", "greytiled.tif"},
        {"tiffcp -t -w 16 -l 16 -c g4 white.tif bitstiled.tif", "bitstiled.tif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The commands use bare file names, so the shell has to change into the test's directory
        // first.
        ASSERT_EQ(run("cd " + D + " && " + c.cmd + " 2>/dev/null"), 0);
        d.path(c.file);
        std::string p = D + c.file;
        rio::CodecFileInfo info{};
        ASSERT_EQ(tf::info(p.c_str(), 3, &info), 0);
        EXPECT_EQ(info.size.x, w);
        EXPECT_EQ(info.size.y, h);
        Result rgbOut;
        rgbOut.format = IMAGEFMT_RGBROWS;
        ASSERT_EQ(tf::readToRGB(p.c_str(), 3, nullptr, reinterpret_cast<uint8_t **>(&rgbOut.image),
                                &rgbOut.size, nullptr, nullptr),
                  0);
        auto *got = static_cast<uint8_t *>(rgbOut.image);
        // Colour files are finished after this comparison; the map checks below need an image of
        // indices.
        if (info.mode == COLORMODE_RGB) {
            EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), got));
            continue;
        }
        uint8_t pr[256], pg[256], pb[256];
        int32_t count = 0;
        for (int32_t packByte : {0, 1}) {
            Result m;
            m.format = packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP;
            ASSERT_EQ(tf::readToMap(p.c_str(), 3, &m.image, &m.size, pr, pg, pb, &count, packByte, nullptr), 0);
            std::vector<uint8_t> map(w * h);
            for (int32_t y = 0; y < h; ++y) {
                // A packed map is an array of pointers to separately compressed rows, a plain one
                // is a single block. Both are brought to the same w * h bytes so that one
                // comparison serves them.
                if (packByte) imageDLM_unpackByteBuffer(map.data() + y * w, static_cast<uint8_t **>(m.image)[y], w);
                else std::memcpy(map.data() + y * w, static_cast<uint8_t *>(m.image) + y * w, w);
            }
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t v = pr[map[y * w + x]];
                    if (info.mode == COLORMODE_GREY) ASSERT_EQ(v, pgm.data[y * w + x]);
                    else ASSERT_EQ(v == 0, bool(pbm.data[y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8))));
                    ASSERT_EQ(got[y * 3 * w + x], v);  // the RGBA reader agrees
                }
        }
        if (info.mode != COLORMODE_MONO) continue;
        // Bits as stored: min-is-white files give PBM's bits, min-is-black the inverse.
        const bool inverse = tagsOf(p).photometric == PHOTOMETRIC_MINISBLACK;
        // In a min-is-white file a set bit is black, as in PBM; in a min-is-black file it is
        // white.
        EXPECT_EQ(info.setIsBlack, inverse ? 0 : 1);
        for (int32_t runLength : {0, 1}) {
            Result b;
            b.format = runLength ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP;
            ASSERT_EQ(tf::readToBitMap(p.c_str(), 3, &b.image, &b.size, runLength, nullptr), 0);
            const size_t stride = (w + 7) / 8;
            for (int32_t y = 0; y < h; ++y) {
                std::vector<uint8_t> row(stride, 0);
                if (runLength) imageDLM_runLengthDecodeBitMapRow(row.data(), static_cast<uint16_t **>(b.image)[y], w);
                else std::memcpy(row.data(), static_cast<uint8_t *>(b.image) + y * stride, stride);
                for (size_t i = 0; i < stride; ++i) {
                    uint8_t want = inverse ? static_cast<uint8_t>(~pbm.data[y * stride + i]) : pbm.data[y * stride + i];
                    // The unused bits at the end of a row must come back as zero, even where
                    // inverting the reference sets them. With w = 29, 5 bits are used: 0xFF00 >> 5
                    // has the low byte 0xF8. A width divisible by 8 shifts by 8 and keeps the full
                    // 0xFF.
                    if (i == stride - 1) want &= static_cast<uint8_t>(0xFF00 >> (w % 8 ? w % 8 : 8));
                    ASSERT_EQ(row[i], want) << y;
                }
            }
        }
    }
}

TEST_F(Tiff, NetpbmPaletteFilesReadThroughTheirColourMap) {
    if (!haveTools()) GTEST_SKIP();
    TempDir d;
    const int32_t w = 21, h = 10;
    const uint8_t colours[5][3] = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}, {90, 90, 250}, {255, 255, 255}};
    // Five colours fit a 4-bit palette; 200 are too many for that but still fit 8 bits.
    for (int32_t n : {5, 200}) {  // 4 and 8 bits per sample
        SCOPED_TRACE(n);
        Pnm ppm{'6', w, h, {}};
        // For n = 200 red alone tells the colours apart, and the other channels wrap at 8 bits: i
        // = 100 gives 100, 200 and 300 - 256 = 44. The last 10 of the 210 pixels repeat the first
        // ones.
        for (int32_t i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c)
                ppm.data.push_back(n == 5 ? colours[(i * 7 / 3) % 5][c] : static_cast<uint8_t>((i % n) * (c + 1)));
        std::string in = d.path("p.ppm"), p = d.path("p.tif");
        writePnm(in, ppm);
        ASSERT_EQ(run("pnmtotiff " + in + " > " + p + " 2>/dev/null"), 0);
        ASSERT_EQ(tagsOf(p).photometric, PHOTOMETRIC_PALETTE);
        rio::CodecFileInfo info{};
        ASSERT_EQ(tf::info(p.c_str(), 3, &info), 0);
        EXPECT_EQ(info.mode, tagsOf(p).bits == 4 ? COLORMODE_16 : COLORMODE_256);
        Result m;
        m.format = IMAGEFMT_BYTEMAP;
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        ASSERT_EQ(tf::readToMap(p.c_str(), 3, &m.image, &m.size, r, g, b, &count, 0, nullptr), 0);
        // The count is the full table of 16 or 256 entries, although the picture uses only 5 or
        // 200 of them.
        EXPECT_EQ(count, 1 << tagsOf(p).bits);
        auto *map = static_cast<uint8_t *>(m.image);
        for (int32_t i = 0; i < w * h; ++i) {
            ASSERT_EQ(r[map[i]], ppm.data[3 * i]);
            ASSERT_EQ(g[map[i]], ppm.data[3 * i + 1]);
            ASSERT_EQ(b[map[i]], ppm.data[3 * i + 2]);
        }
    }
}

TEST_F(Tiff, OurBitMapWriterRoundTripsThroughTiffcp) {
    if (!haveTools()) GTEST_SKIP();
    TempDir d;
    // 70 pixels need 9 bytes a row with 6 bits used in the last. The comparison with PBM below
    // takes whole bytes, so the two padding bits have to agree too.
    const int32_t w = 70, h = 9;
    auto bits = drawing(w, h, 8);
    const ImageSize size{w, h};
    for (int32_t type : {0, 3}) {
        std::string p = d.path("bm" + std::to_string(type) + ".tif");
        ASSERT_EQ(tf::writeFromBitMap(p.c_str(), type, &size, bits.data(), 0, nullptr), 0);
        EXPECT_EQ(tagsOf(p).compression, type ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
        EXPECT_EQ(tagsOf(p).photometric, PHOTOMETRIC_MINISWHITE);
        Pnm pnm = toPnm(d, p);  // photometric 0: a set bit is black, PBM 1
        ASSERT_EQ(pnm.kind, '4');
        EXPECT_EQ(pnm.data, bits);
    }
}

TEST_F(Tiff, InfoAndReadersRefuseWhatTheyCannotRead) {
    TempDir d;
    std::string pal2 = d.path("pal2.tif"), grey4 = d.path("grey4.tif"), ga = d.path("ga.tif"),
                bits3 = d.path("bits3.tif"), bottom = d.path("bottom.tif"), broken = d.path("broken.tif");
    // 0x1B holds the 2-bit indices 0, 1, 2, 3, a valid file in itself; it is the palette depth
    // that gets refused.
    craft(pal2, 8, 2, 2, 1, PHOTOMETRIC_PALETTE, [](uint32_t, uint8_t *r) { std::memset(r, 0x1B, 2); });
    // The four pixels of a row are 0, 15, 3 and 7. The last is looked up again below.
    craft(grey4, 4, 2, 4, 1, PHOTOMETRIC_MINISWHITE, [](uint32_t, uint8_t *r) { r[0] = 0x0F; r[1] = 0x37; });
    craft(ga, 6, 3, 8, 2, PHOTOMETRIC_MINISBLACK, [](uint32_t, uint8_t *r) { std::memset(r, 9, 12); });
    craft(bits3, 8, 2, 3, 1, PHOTOMETRIC_MINISBLACK, [](uint32_t, uint8_t *r) { std::memset(r, 0, 3); });
    craft(bottom, 6, 3, 8, 3, PHOTOMETRIC_RGB, [](uint32_t y, uint8_t *r) { std::memset(r, 40 * y, 18); },
          ORIENTATION_BOTLEFT);
    {  // a strip that lies beyond the end of the file
        // Header, entry count, seven entries of 12 bytes and a zero offset that ends the directory
        // list: 98 bytes, far short of the offset 60000 given for the strip.
        std::vector<uint8_t> f(8 + 2 + 7 * 12 + 4, 0);
        f[0] = f[1] = 'I';
        rio::putLe16(f.data() + 2, 42);
        rio::putLe32(f.data() + 4, 8);
        rio::putLe16(f.data() + 8, 7);
        const uint16_t tags[7][2] = {{256, 64}, {257, 8}, {258, 8}, {262, 1}, {273, 60000}, {278, 8}, {279, 512}};
        for (int i = 0; i < 7; ++i) {
            uint8_t *e = f.data() + 10 + 12 * i;
            rio::putLe16(e, tags[i][0]);
            // Each value is a single LONG and so fits in the entry's own last four bytes, with no
            // data stored elsewhere.
            rio::putLe16(e + 2, TIFF_LONG);
            rio::putLe32(e + 4, 1);
            rio::putLe32(e + 8, tags[i][1]);
        }
        d.write("broken.tif", f);
    }

    rio::CodecFileInfo info{};
    EXPECT_EQ(tf::info(pal2.c_str(), 0, &info), IMGERR_UNSUPPORTED);
    ASSERT_EQ(tf::info(bottom.c_str(), 0, &info), 0);
    EXPECT_EQ(info.mode, COLORMODE_RGB);
    EXPECT_EQ(info.orientation & 3, 2);
    EXPECT_EQ(tf::info(d.path("none.tif").c_str(), 0, &info), IMGERR_OPEN);
    // libtiff's messages name the file; they reach the dialog as text.
    std::string odd = d.path("odd%s%n%d.tif");
    EXPECT_EQ(tf::info(odd.c_str(), 0, &info), IMGERR_OPEN);
    EXPECT_TRUE(logged("odd%s%n%d.tif"));

    uint8_t r[256], g[256], b[256];
    int32_t count = 0;
    Result m;
    m.format = IMAGEFMT_BYTEMAP;
    ASSERT_EQ(tf::readToMap(grey4.c_str(), 0, &m.image, &m.size, r, g, b, &count, 0, nullptr), 0);
    EXPECT_EQ(count, 16);
    // Min-is-white is handled in the palette, which runs from 255 down to 0, while the map keeps
    // the stored indices: the fourth pixel stays 7.
    EXPECT_EQ(r[0], 255);
    EXPECT_EQ(r[15], 0);
    EXPECT_EQ(static_cast<uint8_t *>(m.image)[3], 7);
    void *out = nullptr;
    ImageSize s{};
    EXPECT_EQ(tf::readToMap(ga.c_str(), 0, &out, &s, r, g, b, &count, 0, nullptr), IMGERR_UNSUPPORTED);
    EXPECT_EQ(tf::readToMap(bits3.c_str(), 0, &out, &s, r, g, b, &count, 0, nullptr), IMGERR_UNSUPPORTED);
    EXPECT_EQ(tf::readToBitMap(grey4.c_str(), 0, &out, &s, 0, nullptr), IMGERR_UNSUPPORTED);
    // The directory is sound, so the failure comes only when the strip is read, with rows of the
    // packed map being built. The null check after it makes sure no partial image is handed out.
    EXPECT_EQ(tf::readToMap(broken.c_str(), 0, &out, &s, r, g, b, &count, 1, nullptr), IMGERR_READ);
    EXPECT_EQ(out, nullptr);

    // Bottom-left files (here one row per strip) come back top row first
    // from the RGBA reader, as netpbm shows them.
    Result c;
    c.format = IMAGEFMT_RGBROWS;
    ASSERT_EQ(tf::readToRGB(bottom.c_str(), 0, nullptr, reinterpret_cast<uint8_t **>(&c.image), &c.size, nullptr, nullptr), 0);
    // Stored rows 0, 1 and 2 hold 0, 40 and 80, with the first at the bottom, so the returned rows
    // start with 80, 40 and 0. Each row is 3 * 6 = 18 bytes.
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(static_cast<uint8_t *>(c.image)[y * 18], 40 * (2 - y));
    if (have("tifftopnm")) {
        Pnm pnm = toPnm(d, bottom);
        ASSERT_EQ(pnm.kind, '6');
        EXPECT_EQ(pnm.data, planarToTriplets(static_cast<uint8_t *>(c.image), 6, 3));
    }
}

TEST_F(Tiff, StopsAndAllocationFailures) {
    TempDir d;
    const int32_t w = 40, h = 30;
    auto rgb = picture(w, h);
    const ImageSize size{w, h};
    std::string p = d.path("s.tif"), g = d.path("g.tif");
    ASSERT_EQ(tf::writeFromRGB(p.c_str(), 3, COLORMODE_RGB, &size, rgb.data(), 0, nullptr), 0);
    ASSERT_EQ(tf::writeFromRGB(g.c_str(), 3, COLORMODE_MONO, &size, rgb.data(), 0, nullptr), 0);
    uint8_t *out = nullptr;
    ImageSize s{};
    EXPECT_EQ(tf::readToRGB(p.c_str(), 3, nullptr, &out, &s, nullptr, armStop(0)), IMGERR_STOPPED);
    // A stopped read hands out no image, so the caller has nothing to release.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(tf::writeFromRGB(p.c_str(), 3, COLORMODE_GREY, &size, rgb.data(), 0, armStop(5)), IMGERR_STOPPED);

    uint8_t r[256], gr[256], b[256];
    int32_t count;
    // The body reports whether one run behaved: with a failed allocation the reader must return
    // IMGERR_NOMEMORY and no image, otherwise it must succeed. Packed rows are separate
    // allocations, so a failure may strike when some of them already exist.
    qhtest::forEachAllocationFailure([&] {
        void *img = nullptr;
        int32_t st = tf::readToMap(g.c_str(), 3, &img, &s, r, gr, b, &count, 1, nullptr);
        if (st == 0) rio::freeRaster(img, s.y, IMAGEFMT_PACKBYTE);
        return qhtest::allocationFailed() ? st == IMGERR_NOMEMORY && !img : st == 0;
    });
    // The same rule for run-length rows; the format passed to freeRaster must match the runLength
    // argument of 1.
    qhtest::forEachAllocationFailure([&] {
        void *img = nullptr;
        int32_t st = tf::readToBitMap(g.c_str(), 3, &img, &s, 1, nullptr);
        if (st == 0) rio::freeRaster(img, s.y, IMAGEFMT_RLEBITMAP);
        return qhtest::allocationFailed() ? st == IMGERR_NOMEMORY && !img : st == 0;
    });
    // The RGB image is a single block, so it is freed directly and not through freeRaster.
    qhtest::forEachAllocationFailure([&] {
        uint8_t *img = nullptr;
        int32_t st = tf::readToRGB(p.c_str(), 3, nullptr, &img, &s, nullptr, nullptr);
        dlmSystem_kelFree(img);
        return qhtest::allocationFailed() ? st == IMGERR_NOMEMORY && !img : st == 0;
    });
}

}  // namespace
