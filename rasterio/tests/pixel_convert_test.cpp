// Palette to colour, grey levels, bit maps and tone operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "pixel/rows.h"
#include "pixel/tables.h"
#include "pixel_fixtures.h"
#include "qhtest.h"

namespace {

using pxtest::Bytes;

// Checks the pixel conversions on small made-up rasters, with expected values worked by hand,
// recomputed by a second formula or produced by external tools. Colour rasters are planar by row:
// w reds, then w greens, then w blues, so a row takes 3 * w bytes. The tests that lean on an
// outside program skip when it is absent, and where they also have checks of their own these come
// first. Conversions that allocate are run again under forced allocation failures and must either
// give the full result or report no memory. Rasters handed back belong to the test, which frees
// them with the call that fits their form.
class PixelConvert : public qhtest::HostTest {};

bool haveIM() { return riotest::have("convert-im6.q16"); }

// Gives the three channels different values at each index, so a swapped plane shows up. Index 1 is
// (1, 254, 7) and index 2 is (2, 253, 14); blue wraps at 256, so index 37 has blue 259 - 256 = 3.
struct Pal {
    uint8_t r[256], g[256], b[256];
    Pal() {
        for (int i = 0; i < 256; ++i) r[i] = uint8_t(i), g[i] = uint8_t(255 - i), b[i] = uint8_t(i * 7);
    }
};

TEST_F(PixelConvert, MapsExpandThroughThePaletteFromEitherLayout) {
    const int w = 5200, h = 3;  // wider than the on-stack scratch row
    Bytes map = pxtest::randomBytes(size_t(w) * h, 1);
    Pal p;
    ImageSize size{w, h};
    // A null pointer asks the conversion to allocate the raster, which the test then has to free.
    uint8_t *rgb = nullptr;
    ASSERT_EQ(imageDLM_mapToRGB(&rgb, map.data(), &size, p.r, p.g, p.b, nullptr), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 97) {
            uint8_t i = map[size_t(y) * w + x];
            // The stride is three planes of w bytes, so green for column x is at w + x and blue at
            // 2 * w + x.
            const uint8_t *row = rgb + size_t(y) * 3 * w;
            ASSERT_EQ(row[x], p.r[i]);
            ASSERT_EQ(row[w + x], p.g[i]);
            ASSERT_EQ(row[2 * w + x], p.b[i]);
        }
    // Pack-byte rows give the same raster.
    uint8_t *rows[h];
    for (int y = 0; y < h; ++y) {
        // Random bytes hardly shrink when packed, so each row gets twice the pixel count as room
        // for the packed form.
        rows[y] = static_cast<uint8_t *>(dlmSystem_kelMalloc(2 * w));
        imageDLM_packByteBuffer(rows[y], nullptr, map.data() + size_t(y) * w, w);
    }
    uint8_t *rgb2 = nullptr;
    ASSERT_EQ(imageDLM_extMapToRGB(&rgb2, rows, &size, p.r, p.g, p.b, 1, nullptr), 0);
    EXPECT_EQ(std::memcmp(rgb, rgb2, size_t(3) * w * h), 0);
    dlmSystem_kelFree(rgb2);

    // Out of memory, for the raster or the heap scratch row, frees both.
    qhtest::forEachAllocationFailure([&] {
        uint8_t *out = nullptr;
        int32_t st = imageDLM_extMapToRGB(&out, rows, &size, p.r, p.g, p.b, 1, nullptr);
        // Two outcomes pass: status 0 with a raster equal to the first one, or IMGERR_NOMEMORY
        // with the pointer still null. A wrong raster with status 0 fails the run.
        bool ok = st == 0 ? out && std::memcmp(out, rgb, size_t(3) * w * h) == 0
                          : st == IMGERR_NOMEMORY && !out;
        dlmSystem_kelFree(out);
        return ok;
    });
    for (int y = 0; y < h; ++y) dlmSystem_kelFree(rows[y]);

    // A palette only as long as the indices the map uses is read no further.
    {
        // Heap arrays of exactly four entries put a fifth read outside the allocation, where a
        // memory checker can catch it.
        auto pr = std::make_unique<uint8_t[]>(4), pg = std::make_unique<uint8_t[]>(4),
             pb = std::make_unique<uint8_t[]>(4);
        for (int i = 0; i < 4; ++i) pr[i] = uint8_t(10 * i), pg[i] = uint8_t(20 * i), pb[i] = uint8_t(30 * i);
        Bytes small = {0, 1, 2, 3, 3, 2};
        ImageSize s6{3, 2};
        uint8_t *out = nullptr;
        ASSERT_EQ(imageDLM_mapToRGB(&out, small.data(), &s6, pr.get(), pg.get(), pb.get(), nullptr), 0);
        // The map rows are 0 1 2 and 3 3 2. The first gives reds 0 10 20, greens 0 20 40 and blues
        // 0 30 60; the second gives 30 30 20, 60 60 40 and 90 90 60.
        EXPECT_EQ(Bytes(out, out + 18), (Bytes{0, 10, 20, 0, 20, 40, 0, 30, 60, 30, 30, 20, 60, 60, 40, 90, 90, 60}));
        dlmSystem_kelFree(out);
    }

    // RGBA: R, G, B, 0 per pixel.
    Bytes rgba(size_t(4) * w * h, 0xEE);
    // The output starts as 0xEE, so the zero found in the fourth byte must have been written by
    // the conversion.
    ASSERT_EQ(imageDLM_RGBToRGBA(rgba.data(), rgb, &size, nullptr), 0);
    // Pixel 3 of row 1 is pixel w + 3 of the interleaved output, while its samples sit in the
    // planar row that starts at 3 * w: red at 3w + 3, green at 4w + 3, blue at 5w + 3.
    EXPECT_EQ(rgba[4 * (w + 3)], rgb[3 * w + 3]);
    EXPECT_EQ(rgba[4 * (w + 3) + 1], rgb[4 * w + 3]);
    EXPECT_EQ(rgba[4 * (w + 3) + 2], rgb[5 * w + 3]);
    EXPECT_EQ(rgba[4 * (w + 3) + 3], 0);

    // A stop keeps the rows done so far.
    Bytes buf(size_t(3) * w * h, 0);
    // The second call to the stop answers -7, and by then one row is done. That row must match the
    // full raster, and the next one must still hold its zeros.
    KelFunction stop = pxtest::resetStop(2, -7);
    EXPECT_EQ(imageDLM_mapToRGBBuffer(buf.data(), map.data(), &size, p.r, p.g, p.b, stop), -7);
    EXPECT_EQ(std::memcmp(buf.data(), rgb, size_t(3) * w), 0);
    EXPECT_EQ(buf[size_t(3) * w + 1], 0);
    EXPECT_EQ(pxtest::gStop.args[0], (std::pair<intptr_t, intptr_t>(0, 0)));
    // A stop answering a negative value still hands back the partial raster.
    uint8_t *part = nullptr;
    pxtest::resetStop(3, IMGERR_NOMEMORY);
    // The stop answers with the same code a failed allocation gives, so the status alone can't
    // tell them apart. Here the raster is not null, holds the two finished rows and must be freed
    // by the caller.
    EXPECT_EQ(imageDLM_mapToRGB(&part, map.data(), &size, p.r, p.g, p.b, stop), IMGERR_NOMEMORY);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::memcmp(part, rgb, size_t(6) * w), 0);
    dlmSystem_kelFree(part);
    dlmSystem_kelFree(rgb);
}

TEST_F(PixelConvert, GreyLevelsFollowTheirRules) {
    // Holds a colour with its grey under both rules. The tabled rule gives 1 for black and 254 for
    // white, while the rounded one spans 0 to 255. For (100, 150, 200) the rounded sum is 30 +
    // 88.5 + 22 + 0.5 = 141.
    struct Case {
        uint8_t r, g, b, tabled, rounded;
    } cases[] = {
        {255, 255, 255, 254, 255}, {0, 0, 0, 1, 0},       {100, 150, 200, 103, 141},
        {255, 0, 0, 37, 77},       {0, 255, 0, 118, 150}, {0, 0, 255, 1, 28},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rio::px::greyTabled(c.r, c.g, c.b), c.tabled);
        EXPECT_EQ(rio::px::greyRounded(c.r, c.g, c.b), c.rounded);
    }
    // The writers' spelling of the rounded rule agrees for every colour.
    int differ = 0;
    for (unsigned r = 0; r < 256; ++r)
        for (unsigned g = 0; g < 256; ++g)
            for (unsigned b = 0; b < 256; ++b) {
                // The volatile store forces the sum into a plain double before it is truncated.
                // Pure red gives 76.5 + 0.5, right on the edge of 77, so extra precision in a
                // register could change the answer.
                volatile double v = 0.30 * r + 0.59 * g + 0.11 * b + 0.5;
                differ += int(v) != rio::px::greyRounded(r, g, b);
            }
    EXPECT_EQ(differ, 0);
    // The in-place conversion gives the rounded rule for every colour.
    Bytes row(3 * 65536);
    ImageSize line{65536, 1};
    for (unsigned r = 0; r < 256; ++r) {
        // The row has to be refilled on each pass because the conversion overwrites its input.
        for (unsigned i = 0; i < 65536; ++i)
            row[i] = uint8_t(r), row[65536 + i] = uint8_t(i >> 8), row[2 * 65536 + i] = uint8_t(i);
        // Only the first plane is compared below; that the three planes come out equal is checked
        // in the Pillow test.
        ASSERT_EQ(imageDLM_RGBToRGBGreyScale(row.data(), &line, nullptr), 0);
        for (unsigned i = 0; i < 65536; ++i)
            if (row[i] != rio::px::greyRounded(r, i >> 8, i & 255)) ++differ;
    }
    EXPECT_EQ(differ, 0);

    // Palette greys only `count` entries; pixels of other indices are 0.
    Pal p;
    uint8_t grey[256];
    int32_t lo = -1, hi = -1;
    // A count of 3 limits the work to entries 0 to 2, so the rest of grey stays unset and lo and
    // hi range over three values only.
    ASSERT_EQ(imageDLM_paletteToGreyScale(grey, &lo, &hi, p.r, p.g, p.b, 3), 0);
    EXPECT_EQ(grey[0], rio::px::greyTabled(0, 255, 0));
    EXPECT_EQ(lo, std::min({grey[0], grey[1], grey[2]}));
    EXPECT_EQ(hi, std::max({grey[0], grey[1], grey[2]}));
    const uint8_t map[] = {0, 1, 2, 3, 200, 255};
    ImageSize size{3, 2};
    uint8_t out[6];
    // The two null pointers show that a caller may leave out the lowest and highest grey. Indices
    // 3, 200 and 255 are not below the count of 3, so their pixels become 0.
    ASSERT_EQ(imageDLM_byteMapToGreyScale(out, nullptr, nullptr, map, p.r, p.g, p.b, 3, &size), 0);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{grey[0], grey[1], grey[2], 0, 0, 0}));
    uint8_t *rows[2];
    uint8_t rowBuf[2][8];
    for (int y = 0; y < 2; ++y) {
        rows[y] = rowBuf[y];
        imageDLM_packByteBuffer(rowBuf[y], nullptr, map + 3 * y, 3);
    }
    uint8_t out2[6];
    // Takes the same six pixels as packed rows, and must agree with the plain map down to the
    // zeros for indices past the count.
    ASSERT_EQ(imageDLM_packByteToGreyScale(out2, nullptr, nullptr, rows, p.r, p.g, p.b, 3, &size), 0);
    EXPECT_EQ(Bytes(out2, out2 + 6), Bytes(out, out + 6));
}

TEST_F(PixelConvert, RoundedGreyAgreesWithPillow) {
    // The import is tried in a child process, since having the interpreter doesn't mean the
    // imaging module is there.
    if (riotest::run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-pil not installed";
    riotest::TempDir d;
    const int w = 64, h = 48;
    Bytes px = pxtest::randomBytes(size_t(3) * w * h, 77);
    std::string in = d.path("c.ppm"), out = d.path("g.pgm");
    pxtest::writePnm(in, '6', w, h, px);
    ASSERT_EQ(riotest::run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + in +
                           "').convert('L').save('" + out + "')\""),
              0);
    Bytes ref = pxtest::readPnm(out);
    // The file holds interleaved pixels but the conversion works on planar rows, so the samples
    // are regrouped first.
    Bytes rgb = pxtest::planarFromInterleaved(px, w, h);
    ImageSize size{w, h};
    ASSERT_EQ(imageDLM_RGBToRGBGreyScale(rgb.data(), &size, nullptr), 0);
    ASSERT_EQ(ref.size(), size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *row = rgb.data() + size_t(y) * 3 * w;
            ASSERT_EQ(row[x], row[w + x]);
            ASSERT_EQ(row[x], row[2 * w + x]);
            // Pillow weights the channels 0.299, 0.587 and 0.114 against 0.30, 0.59 and 0.11 here,
            // so the rounded results may lie one level apart.
            ASSERT_NEAR(row[x], ref[size_t(y) * w + x], 1);
        }
}

// 8 x 8 tiles of every grey, stacked; the ordered dither against
// ImageMagick's o8x8, which differs only where the matrix value equals
// grey >> 2 (we set those pixels, as the >= rule says).
TEST_F(PixelConvert, OrderedDitherIsTheBayerOrdering) {
    // Each grey fills eight rows of eight pixels, so row y has grey y / 8 and one row of bits is
    // exactly one byte.
    const int w = 8, h = 8 * 256;
    Bytes grey(size_t(w) * h);
    for (int y = 0; y < h; ++y) std::memset(grey.data() + y * w, y / 8, w);
    ImageSize size{w, h};
    // The 0xAA fill makes sure that bytes the conversion fails to write don't pass for a blank
    // result.
    Bytes bits(h, 0xAA);
    Bytes g = grey;
    ASSERT_EQ(imageDLM_greyScaleToBitMap(bits.data(), g.data(), &size, 0, 255, 0, 0), 0);
    EXPECT_EQ(g, grey) << "method 0 leaves the grey input alone";
    // White still sets the one cell of value 63 per tile.
    for (int y = 255 * 8; y < h; ++y) EXPECT_EQ(bits[y], y % 8 == 0 ? 0x01 : 0x00) << y;

    if (!haveIM()) GTEST_SKIP() << "imagemagick missing";
    riotest::TempDir d;
    std::string in = d.path("tiles.pgm"), out = d.path("tiles.pbm");
    pxtest::writePnm(in, '5', w, h, grey);
    ASSERT_EQ(riotest::run("convert-im6.q16 " + in + " -ordered-dither o8x8 pbm:" + out), 0);
    Bytes ref = pxtest::readPnm(out);
    ASSERT_EQ(ref.size(), size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Column 0 is the top bit in both bit maps, so x is turned into a shift of 7 - x.
            bool ours = bits[y] >> (7 - x) & 1, theirs = ref[y] >> (7 - x) & 1;
            // Ties are left out of the comparison. For grey 100 the level is 100 >> 2 = 25, so
            // only the cell of value 25 is passed over in that tile.
            bool tie = rio::px::kBayer[x][y & 7] == (y / 8) >> 2;
            if (!tie) {
                ASSERT_EQ(ours, theirs) << "grey " << y / 8 << " x " << x << " y " << y % 8;
            }
        }
}

TEST_F(PixelConvert, ErrorDiffusionThresholdsBetweenMinAndMax) {
    const int w = 16, h = 8;
    ImageSize size{w, h};
    // Expected black pixel counts for a uniform grey, where a set bit is black. The limits are
    // passed as the conversion takes them, and the first two rows cover equal limits.
    struct Case {
        uint8_t value;
        int32_t min, max;
        int setPixels;
    } cases[] = {
        {254, 254, 254, 0},    // uniform white: min = max thresholds over 0..255
        {1, 1, 1, w * h},      // uniform black
        {0, 0, 255, w * h},
        {255, 0, 255, 0},
    };
    for (const Case &c : cases) {
        Bytes grey(size_t(w) * h, c.value), bits(2 * h, 0xAA);
        ASSERT_EQ(imageDLM_greyScaleToBitMap(bits.data(), grey.data(), &size, c.min, c.max, 1, 0), 0);
        int set = 0;
        // Counting bits over the whole buffer also catches leftovers of the 0xAA fill, which would
        // add four per byte.
        for (uint8_t b : bits) set += __builtin_popcount(b);
        EXPECT_EQ(set, c.setPixels) << int(c.value);
    }
    // Mid grey diffuses to about half; the grey input carries the errors.
    Bytes grey(size_t(w) * h, 128), bits(2 * h);
    ASSERT_EQ(imageDLM_greyScaleToBitMap(bits.data(), grey.data(), &size, 0, 255, 1, 0), 0);
    int set = 0;
    for (uint8_t b : bits) set += __builtin_popcount(b);
    // Half of the 128 pixels is 64. Error pushed off the edges and rounding in the shares make the
    // exact count uneven, hence the margin of 4.
    EXPECT_NEAR(set, w * h / 2, 4);
    EXPECT_NE(grey, Bytes(size_t(w) * h, 128));
    EXPECT_EQ(imageDLM_greyScaleToBitMap(bits.data(), grey.data(), &size, 0, 255, 2, 0), IMGERR_BADARG);

    // The colour and palette forms grey first; their scratch can run out.
    Bytes rgb(size_t(3) * w * h, 255), viaRgb(2 * h), direct(2 * h);
    Bytes g2(size_t(w) * h);
    int32_t lo, hi;
    imageDLM_rgbToGreyScale(g2.data(), &lo, &hi, rgb.data(), &size);
    // The expected bits come from doing the two steps by hand, passing on the lowest and highest
    // grey that the first step found.
    imageDLM_greyScaleToBitMap(direct.data(), g2.data(), &size, lo, hi, 1, 0);
    qhtest::forEachAllocationFailure([&] {
        int32_t st = imageDLM_rgbToBitMap(viaRgb.data(), rgb.data(), &size, 1, 0);
        return st == 0 ? viaRgb == direct : st == IMGERR_NOMEMORY;
    });
    Bytes map(size_t(w) * h, 1), viaMap(2 * h);
    Pal p;
    ASSERT_EQ(imageDLM_byteMapToBitMap(viaMap.data(), map.data(), p.r, p.g, p.b, 2, &size, 0, 0), 0);
    // Every pixel has index 1, which is (1, 254, 7), so the map greys to one uniform level and the
    // expected bits can be made directly from that level.
    Bytes g3(size_t(w) * h, rio::px::greyTabled(p.r[1], p.g[1], p.b[1])), ordered(2 * h);
    imageDLM_greyScaleToBitMap(ordered.data(), g3.data(), &size, 0, 0, 0, 0);
    EXPECT_EQ(viaMap, ordered);
    EXPECT_EQ(imageDLM_rgbToBitMap(viaRgb.data(), rgb.data(), &size, 5, 0), IMGERR_BADARG);
}

TEST_F(PixelConvert, GammaAgreesWithImageMagick) {
    // The ramp is one planar row of 256 pixels with 0 to 255 in each plane, so every input level
    // is met once per channel.
    Bytes ramp(3 * 256);
    for (int i = 0; i < 3 * 256; ++i) ramp[i] = uint8_t(i % 256);
    ImageSize size{256, 1};
    // Out-of-range gammas copy.
    for (double g : {1.0, 0.0, -1.0, double(NAN)}) {
        // The zero fill shows that the values were really copied when the gamma has no effect.
        Bytes out(ramp.size(), 0);
        ASSERT_EQ(imageDLM_applyGamma(out.data(), ramp.data(), &size, g), 0);
        EXPECT_EQ(out, ramp) << g;
    }
    // The skip ends the test here, so the checks that need no outside tool have to stay above it.
    if (!haveIM()) GTEST_SKIP() << "imagemagick missing";
    riotest::TempDir d;
    std::string in = d.path("ramp.pgm"), out = d.path("out.pgm");
    pxtest::writePnm(in, '5', 256, 1, Bytes(ramp.begin(), ramp.begin() + 256));
    for (double g : {0.45, 1.8, 2.2}) {
        ASSERT_EQ(riotest::run("convert-im6.q16 " + in + " -gamma " + std::to_string(g) +
                               " -depth 8 pgm:" + out),
                  0);
        Bytes ref = pxtest::readPnm(out);
        ASSERT_EQ(ref.size(), 256u);
        Bytes ours(ramp.size());
        ASSERT_EQ(imageDLM_applyGamma(ours.data(), ramp.data(), &size, g), 0);
        // One level of slack covers different rounding; the palette form below has to match the
        // raster form exactly.
        for (int i = 0; i < 256; ++i) ASSERT_NEAR(ours[i], ref[i], 1) << "gamma " << g << " at " << i;
        uint8_t r[256], gr[256], b[256];
        std::memcpy(r, ramp.data(), 256);
        std::memcpy(gr, ramp.data(), 256);
        std::memcpy(b, ramp.data(), 256);
        imageDLM_applyGammaToPalette(r, gr, b, 256, g);
        EXPECT_EQ(Bytes(r, r + 256), Bytes(ours.begin(), ours.begin() + 256));
    }
}

TEST_F(PixelConvert, NegationIsPnminvert) {
    if (!riotest::have("pnminvert")) GTEST_SKIP() << "netpbm missing";
    riotest::TempDir d;
    const int w = 17, h = 9;
    Bytes px = pxtest::randomBytes(size_t(3) * w * h, 8);
    std::string in = d.path("n.ppm"), out = d.path("i.ppm");
    pxtest::writePnm(in, '6', w, h, px);
    ASSERT_EQ(riotest::run("pnminvert " + in + " > " + out), 0);
    ImageSize size{w, h};
    Bytes ours(px.size());
    // The samples stay interleaved here, because negation treats each byte alone as 255 minus its
    // value and the order of channels makes no difference.
    ASSERT_EQ(imageDLM_negate(ours.data(), px.data(), &size), 0);
    EXPECT_EQ(ours, pxtest::readPnm(out));
    uint8_t r[2] = {0, 200}, g[2] = {255, 1}, b[2] = {7, 8};
    imageDLM_negatePalette(r, g, b, 2);
    // 255 - 200 = 55, and likewise 255 becomes 0 and 8 becomes 247.
    EXPECT_EQ(r[1], 55);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(b[1], 247);
}

TEST_F(PixelConvert, InvertingRunLengthRowsSwapsClearAndSet) {
    const int32_t w = 8;
    // Rows are lists of run lengths that alternate between clear and set, beginning with clear. A
    // row that starts with a set pixel therefore opens with a run of 0, and inverting only has to
    // drop or add that leading zero: 0 5 3 becomes 5 3, and 3 5 becomes 0 3 5.
    struct Case {
        std::vector<uint16_t> in, out;
    } cases[] = {
        {{0, 5, 3}, {5, 3}},
        {{3, 5}, {0, 3, 5}},
        {{2, 20, 7, 7}, {0, 2, 20}},   // stops after the run that passes the width
        {{0, 8, 0, 0}, {8}},
    };
    ImageSize size{w, int32_t(std::size(cases))};
    std::vector<std::vector<uint16_t>> src;
    std::vector<uint16_t *> rows;
    for (Case &c : cases) {
        src.push_back(c.in);
        // Each row is padded with zeros to the longest list the width allows, so reading beyond
        // the given runs stays within the row.
        src.back().resize(rio::px::maxRuns(w), 0);
    }
    // Row pointers are taken once every list has its final size, since resizing may move the runs.
    for (auto &r : src) rows.push_back(r.data());
    void *out = nullptr;
    ASSERT_EQ(imageDLM_invertBitMap(&out, rows.data(), &size, 1), 0);
    uint16_t **inv = static_cast<uint16_t **>(out);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &e = cases[i].out;
        // Only as many runs as the expected list holds are compared; what follows them in the row
        // is not checked.
        EXPECT_EQ(std::vector<uint16_t>(inv[i], inv[i] + e.size()), e) << "row " << i;
    }
    // This result is a table of rows, so it is released by format, and the size tells how many
    // rows there are. The plain bit map below is one block and takes a simple free.
    imageDLM_freeImage(out, &size, IMAGEFMT_RLEBITMAP);

    // Plain bit maps: every byte complemented, into a new raster.
    const uint8_t bits[] = {0x0F, 0xF0};
    ImageSize two{8, 2};
    ASSERT_EQ(imageDLM_invertBitMap(&out, bits, &two, 0), 0);
    EXPECT_EQ(Bytes((uint8_t *)out, (uint8_t *)out + 2), (Bytes{0xF0, 0x0F}));
    dlmSystem_kelFree(out);
    qhtest::forEachAllocationFailure([&] {
        void *o = nullptr;
        int32_t st = imageDLM_invertBitMap(&o, rows.data(), &size, 1);
        if (o) imageDLM_freeImage(o, &size, IMAGEFMT_RLEBITMAP);
        return st == 0 ? o != nullptr : st == IMGERR_NOMEMORY && !o;
    });
}

TEST_F(PixelConvert, BitMapsEncodeToRowsAndStretchBack) {
    const int w = 21, h = 6;
    ImageSize size{w, h};
    Bytes bits = pxtest::randomBytes(size_t(3) * h, 13);
    // A row of 21 pixels fills two bytes and five bits of a third. Runs carry only those 21
    // pixels, so the three spare bits must be zero or the round trip could not give the same
    // bytes.
    for (int y = 0; y < h; ++y) bits[3 * y + 2] &= 0xF8;
    qhtest::forEachAllocationFailure([&] {
        uint16_t **rows = nullptr;
        int32_t st = imageDLM_runLengthEncodeBitMap(&rows, bits.data(), &size);
        if (st) return st == IMGERR_NOMEMORY && !rows;
        void *img = rows;
        // The stretch swaps the pointer from the encoded rows to a plain raster. On success only
        // the new raster is left to free; on failure the pointer still names the rows, which
        // remain the caller's.
        st = imageDLM_stretchRLEToBitMap(&img, &size);
        if (st) {
            imageDLM_freeImage(rows, &size, IMAGEFMT_RLEBITMAP);
            return st == IMGERR_NOMEMORY && img == rows;
        }
        bool same = Bytes((uint8_t *)img, (uint8_t *)img + bits.size()) == bits;
        dlmSystem_kelFree(img);
        return same;
    });
}

TEST_F(PixelConvert, TintScalesEachChannel) {
    const uint8_t tint[3] = {255, 128, 0};
    uint8_t r[1] = {200}, g[1] = {200}, b[1] = {200};
    // A tint of 255 leaves 200 alone, 128 halves it to 100 and 0 clears the channel.
    imageDLM_tintPalette(r, g, b, 1, tint);
    EXPECT_EQ(r[0], 200);
    EXPECT_EQ(g[0], 100);
    EXPECT_EQ(b[0], 0);
    Bytes img(6, 200);
    ImageSize size{2, 1};
    KelFunction stop = pxtest::resetStop(0);
    ASSERT_EQ(imageDLM_tintImage(img.data(), &size, tint, stop), 0);
    EXPECT_EQ(img, (Bytes{200, 200, 100, 100, 0, 0}));
    // The stop receives the height and the row about to be done, here 1 and 0.
    EXPECT_EQ(pxtest::gStop.args[0], (std::pair<intptr_t, intptr_t>(1, 0)));
}

TEST_F(PixelConvert, ContrastStretchKeepsTonesInOrder) {
    // Tones inside 16 to 250 are stretched so that the lowest becomes 16 and the highest 250, with
    // fractions cut off. For 100, 150, 200 the middle is 16 + 50 * 234 / 100 = 133, and in the
    // second row 199 gives 247.66, kept as 247. Tones outside that range, such as 3 and 252, stay
    // as they are.
    struct Case {
        std::vector<uint8_t> values, expect;
    } cases[] = {
        {{100, 150, 200}, {16, 133, 250}},
        {{101, 100, 199, 200}, {18, 16, 247, 250}},
        {{5, 16, 250, 255}, {5, 16, 250, 255}},          // no bounds found: unchanged
        {{0, 120, 120}, {0, 120, 120}},                   // one bound value: unchanged
        {{3, 40, 60, 252}, {3, 16, 250, 252}},
    };
    for (const Case &c : cases) {
        int w = int(c.values.size());
        Bytes img(size_t(3) * w);
        // The three planes get the same tones, so one expected list serves for each of them.
        for (int k = 0; k < 3; ++k) std::memcpy(img.data() + k * w, c.values.data(), w);
        ImageSize size{w, 1};
        ASSERT_EQ(imageDLM_RGBToRGBEqualized(img.data(), &size, nullptr), 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(Bytes(img.begin() + k * w, img.begin() + (k + 1) * w), c.expect);
    }
    ImageSize size{1, 1};
    // A null raster is accepted and answered with 0.
    EXPECT_EQ(imageDLM_RGBToRGBEqualized(nullptr, &size, nullptr), 0);
}

}  // namespace
