// Median cut, balanced and screen palettes, screen maps and map utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

#include "pixel/palette.h"
#include "pixel/rows.h"
#include "pixel_fixtures.h"
#include "qhtest.h"
#include "quillhost/image_pixel.h"
#include "quillhost/screens.h"

namespace {

using pxtest::Bytes;
using Colour = std::tuple<int, int, int>;

// Drives the palette code through its C entry points and the MedianCut class, comparing exact
// results where a value can be worked out by hand and PSNR where another tool serves as the
// yardstick. Colours start as tuples, image() turns them into row-planar RGB, cut() runs the
// median cut and entries() turns the answer back into tuples. The simulated screens are state
// shared by the tests, so the fixture resets them around each one, and a test must set the screen
// count before it uses a screen above 0.
class PixelPalette : public qhtest::HostTest {
protected:
    // The base class sets up first and the screens are reset on top of it; TearDown undoes this in
    // reverse order. Tests rely on starting with screen 0 alone, which is why screen 1 is rejected
    // until a test raises the count.
    void SetUp() override {
        qhtest::HostTest::SetUp();
        qhScreen_reset();
    }
    void TearDown() override {
        qhScreen_reset();
        qhtest::HostTest::TearDown();
    }
};

// The arrays start uninitialised, so only entries below count may be read after a successful call.
// A count of -1 marks a palette that no call has filled, which the failure tests check for.
struct Palette {
    uint8_t r[256], g[256], b[256];
    int32_t count = -1;
    // A count of -1 or 0 gives an empty vector, so an unfilled palette compares unequal to any
    // expected list of colours instead of reading indeterminate bytes.
    std::vector<Colour> entries() const {
        std::vector<Colour> v;
        for (int i = 0; i < count; ++i) v.emplace_back(r[i], g[i], b[i]);
        return v;
    }
};

// Row-planar image from interleaved colours.
Bytes image(const std::vector<Colour> &px, int w, int h) {
    // The colours repeat in order until w * h pixels are filled: two colours in a 6 x 2 image give
    // six pixels of each. The list must not be empty, since its size is the divisor of the index.
    Bytes inter;
    for (int i = 0; i < w * h; ++i) {
        auto [r, g, b] = px[size_t(i) % px.size()];
        inter.insert(inter.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    }
    return pxtest::planarFromInterleaved(inter, w, h);
}

// A failed call is reported by EXPECT and the palette is still returned, so the caller's own
// comparison runs as well. The image must be row-planar and hold w * h * 3 bytes.
Palette cut(const Bytes &rgb, int w, int h, int32_t maxColours) {
    Palette p;
    ImageSize size{w, h};
    EXPECT_EQ(imageDLM_getOptimizedPalette(p.r, p.g, p.b, &p.count, maxColours, rgb.data(), &size,
                                           nullptr),
              0);
    return p;
}

TEST_F(PixelPalette, MedianCutEntriesAreCellCentres) {
    // The histogram keeps five bits per channel, so a returned entry has its low three bits clear:
    // 255 becomes 248, and below 10 becomes 8 and 100 becomes 96.
    EXPECT_EQ(cut(image({{255, 255, 255}}, 4, 4), 4, 4, 256).entries(),
              (std::vector<Colour>{{248, 248, 248}}));
    // Two colours far apart on red split on red.
    Palette two = cut(image({{10, 100, 100}, {240, 100, 100}}, 6, 2), 6, 2, 2);
    EXPECT_EQ(two.entries(), (std::vector<Colour>{{8, 96, 96}, {240, 96, 96}}));
    // 0 and 300 mean 256.
    std::vector<Colour> many;
    // Red and green together differ for each i, so these are 300 distinct cells, more than a
    // palette can hold. The 30 x 10 image shows each of them once, and the cut has to merge some
    // to reach 256.
    for (int i = 0; i < 300; ++i) many.emplace_back(8 * (i % 32), 8 * (i / 32), 8 * (i % 7));
    Bytes img = image(many, 30, 10);
    for (int32_t m : {0, 300, -5}) EXPECT_EQ(cut(img, 30, 10, m).count, 256) << m;
    EXPECT_EQ(cut(img, 30, 10, 16).count, 16);
}

TEST_F(PixelPalette, FewColoursAreReproducedExactly) {
    // Up to 256 colours in distinct cells come back exactly, through the
    // palette and the ditherer.
    std::vector<Colour> colours;
    // All channels are multiples of 8, so the five-bit histogram loses nothing and exact equality
    // can be expected. Red and green alone already tell the 256 colours apart; blue spreads them
    // along the third axis.
    for (int i = 0; i < 256; ++i) colours.emplace_back(8 * (i % 16), 8 * (i / 16), 8 * ((i * 5) % 31));
    const int w = 32, h = 16;
    Bytes img = image(colours, w, h);
    Palette p = cut(img, w, h, 256);
    ASSERT_EQ(p.count, 256);
    auto e = p.entries();
    // Sets are compared because the order in which the cut emits its cells is not part of what
    // this test fixes.
    EXPECT_EQ(std::set<Colour>(e.begin(), e.end()), std::set<Colour>(colours.begin(), colours.end()));
    // The ditherer searches entries 0 to 254 only: 255 colours round-trip.
    colours.pop_back();
    img = image(colours, w, h);
    p = cut(img, w, h, 256);
    ASSERT_EQ(p.count, 255);
    ImageSize size{w, h};
    uint8_t *map = nullptr, *back = nullptr;
    // A null output pointer asks the callee to allocate the result, which is why both buffers are
    // released with dlmSystem_kelFree at the end.
    ASSERT_EQ(imageDLM_RGBToMap(&map, img.data(), &size, p.r, p.g, p.b, p.count, nullptr), 0);
    ASSERT_EQ(imageDLM_mapToRGB(&back, map, &size, p.r, p.g, p.b, nullptr), 0);
    EXPECT_EQ(Bytes(back, back + img.size()), img);
    dlmSystem_kelFree(map);
    dlmSystem_kelFree(back);
}

TEST_F(PixelPalette, MedianCutOverSeveralImages) {
    // A movie's frames give one palette: the cut of the histogram of all.
    Bytes a = image({{255, 0, 0}}, 4, 4), b = image({{0, 0, 255}}, 8, 2);
    // addImage adds to one histogram until clear() empties it, and cut() reads the total. Here 16
    // red and 16 blue pixels leave two occupied cells, so a limit of 256 still gives two entries.
    rio::px::MedianCut mc;
    ASSERT_EQ(mc.addImage(a.data(), ImageSize{4, 4}, nullptr), 0);
    ASSERT_EQ(mc.addImage(b.data(), ImageSize{8, 2}, nullptr), 0);
    Palette p;
    ASSERT_EQ(mc.cut(p.r, p.g, p.b, &p.count, 256), 0);
    EXPECT_EQ(p.entries(), (std::vector<Colour>{{0, 0, 248}, {248, 0, 0}}));
    // No frames: an empty palette, not a hang.
    mc.clear();
    ASSERT_EQ(mc.cut(p.r, p.g, p.b, &p.count, 256), 0);
    EXPECT_EQ(p.count, 0);
    // A zero width is refused even though the data pointer is valid.
    EXPECT_EQ(mc.addImage(a.data(), ImageSize{0, 4}, nullptr), IMGERR_BADARG);
}

TEST_F(PixelPalette, MedianCutFailuresAndStops) {
    Bytes img = image({{1, 2, 3}, {200, 100, 0}}, 4, 3);
    ImageSize size{4, 3}, none{0, 0};
    Palette p;
    // The 77 is a sentinel: together with the count of -1 it shows that a stopped call leaves the
    // caller's palette untouched.
    p.r[0] = 77;
    EXPECT_EQ(imageDLM_getOptimizedPalette(p.r, p.g, p.b, &p.count, 8, img.data(), &none, nullptr),
              IMGERR_BADARG);
    // The probe answers 0 on its first call and -3 on its second. The palette call is expected to
    // return 1 for the stop, not the probe's own value.
    KelFunction stop = pxtest::resetStop(2, -3);
    EXPECT_EQ(imageDLM_getOptimizedPalette(p.r, p.g, p.b, &p.count, 8, img.data(), &size, stop), 1);
    EXPECT_EQ(p.count, -1);
    EXPECT_EQ(p.r[0], 77);
    // Two outcomes are accepted when an allocation fails: full success with both colours, or
    // IMGERR_NOMEMORY with the count still -1. A fresh Palette in each run keeps an earlier result
    // from passing for a new one.
    qhtest::forEachAllocationFailure([&] {
        Palette q;
        int32_t st = imageDLM_getOptimizedPalette(q.r, q.g, q.b, &q.count, 8, img.data(), &size, nullptr);
        return st == 0 ? q.count == 2 : st == IMGERR_NOMEMORY && q.count == -1;
    });
}

// On natural images (a photograph and a plasma fractal), within about 1 dB
// of netpbm's and Pillow's median cuts at 256 colours and 2 dB at 64, all
// palettes mapped by the same remapper. (Drawings with few colours are not a
// fair match: the 5-bit histogram moves every colour to its cell centre.)
TEST_F(PixelPalette, MedianCutQualityNearAnIndependentOne) {
    if (!riotest::have("convert-im6.q16") || !riotest::have("pnmcolormap") ||
        !riotest::have("pnmremap"))
        GTEST_SKIP() << "imagemagick or netpbm missing";
    riotest::TempDir d;
    for (const char *source : {"rose:", "-seed 7 -size 96x96 plasma:"}) {
        int w = 0, h = 0;
        Bytes px = pxtest::builtinPhoto(d, source, &w, &h);
        ASSERT_FALSE(px.empty()) << source;
        std::string in = d.path("in.ppm");
        pxtest::writePnm(in, '6', w, h, px);
        for (int colours : {256, 64}) {
            std::string ref = d.path("ref.ppm"), ours = d.path("ours.ppm"), out = d.path("out.ppm");
            ASSERT_EQ(riotest::run("pnmcolormap " + std::to_string(colours) + " " + in + " > " +
                                   ref + " 2>/dev/null"),
                      0);
            Palette p = cut(pxtest::planarFromInterleaved(px, w, h), w, h, colours);
            // The palette is written as an image one pixel high with a pixel per entry, the form
            // in which pnmremap takes its map file.
            Bytes pal;
            for (int i = 0; i < p.count; ++i) pal.insert(pal.end(), {p.r[i], p.g[i], p.b[i]});
            pxtest::writePnm(ours, '6', p.count, 1, pal);
            // Each candidate palette goes through the same nearest-colour mapping without
            // dithering, so a difference in PSNR comes from the palette alone. The output file is
            // overwritten by each call and must be read before the next.
            auto remapped = [&](const std::string &palFile) {
                riotest::run("pnmremap -nofloyd -mapfile=" + palFile + " " + in + " > " + out +
                             " 2>/dev/null");
                return pxtest::psnr(px, pxtest::readPnm(out));
            };
            double a = remapped(ours), b = remapped(ref);
            RecordProperty(std::string(source) + std::to_string(colours),
                           std::to_string(a) + " vs " + std::to_string(b));
            // The margin is one-sided: a better result than the reference passes at any distance.
            // At 64 colours a single split weighs more, and 2 dB are allowed instead of 1.
            EXPECT_GT(a, b - (colours == 256 ? 1.0 : 2.0))
                << source << " " << colours << ": ours " << a << " netpbm " << b;
            // Pillow's median cut, mapped the same way, for comparison.
            if (riotest::run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) continue;
            std::string pil = d.path("pil.ppm");
            // getpalette() can return more entries than the image uses, so the list is cut to
            // three bytes for each colour that getcolors() reports before it is saved as a one-row
            // image.
            std::string py = "from PIL import Image; im=Image.open('" + in + "'); q=im.quantize(colors=" +
                             std::to_string(colours) + ", method=Image.Quantize.MEDIANCUT); "
                             "p=q.getpalette()[:3*len(q.getcolors())]; "
                             "Image.frombytes('RGB',(len(p)//3,1),bytes(p)).save('" + pil + "')";
            ASSERT_EQ(riotest::run("/usr/bin/python3 -c \"" + py + "\""), 0);
            double c = remapped(pil);
            RecordProperty(std::string(source) + std::to_string(colours) + "pil", std::to_string(c));
            EXPECT_GT(a, c - (colours == 256 ? 1.0 : 2.0))
                << source << " " << colours << ": ours " << a << " Pillow " << c;
        }
    }
}

TEST_F(PixelPalette, BalancedPaletteIsTheWebCubeThenGreys) {
    Palette p;
    ASSERT_EQ(imageDLM_getBalancedPalette(p.r, p.g, p.b, &p.count), 0);
    ASSERT_EQ(p.count, 256);
    auto e = p.entries();
    // The first 216 entries are a 6 x 6 x 6 cube in steps of 51, with index 36r + 6g + b. White is
    // 5, 5, 5, so 180 + 30 + 5 = 215, and index 51 is 1, 2, 3, giving 51, 102, 153. The 40 greys
    // after it run from 6 at index 216 to 240 at index 255, which fits steps of 6.
    EXPECT_EQ(e[215], Colour(255, 255, 255));
    EXPECT_EQ(e[255], Colour(240, 240, 240));
    EXPECT_EQ(e[216], Colour(6, 6, 6));
    EXPECT_EQ(e[36 * 1 + 6 * 2 + 3], Colour(51, 102, 153));
    if (!riotest::have("convert-im6.q16")) GTEST_SKIP() << "imagemagick missing";
    std::string txt = pxtest::capture("convert-im6.q16 netscape: -unique-colors txt:- 2>/dev/null");
    std::set<Colour> theirs;
    // The search begins at the first newline, which skips the header line of the txt output. A
    // line counts only if all five numbers are read, so a trailing empty line adds nothing.
    for (size_t pos = txt.find("\n"); pos != std::string::npos; pos = txt.find("\n", pos + 1)) {
        int x, y, r, g, b;
        if (std::sscanf(txt.c_str() + pos + 1, "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) == 5)
            theirs.emplace(r, g, b);
    }
    // Only the cube is compared, and as a set, because -unique-colors lists the colours in its own
    // order.
    EXPECT_EQ(theirs, std::set<Colour>(e.begin(), e.begin() + 216));
}

TEST_F(PixelPalette, TheHostForwardsToTheModule) {
    Palette p;
    // The same palette is fetched through the host's entry point; the count and the white at index
    // 215 tell the cube with its greys from a shorter palette.
    ASSERT_EQ(kelImage_getBalancedPalette(p.r, p.g, p.b, &p.count), 0);
    EXPECT_EQ(p.count, 256);
    EXPECT_EQ(p.entries()[215], Colour(255, 255, 255));
}

TEST_F(PixelPalette, ScreenPalettesComeFromTheHost) {
    Palette p;
    // Screen 0 has no palette of its own: its colour settings (the cube).
    ASSERT_EQ(imageDLM_getScreenPalette(p.r, p.g, p.b, &p.count, 0), 0);
    EXPECT_EQ(p.count, 216);
    EXPECT_EQ(imageDLM_getScreenPalette(p.r, p.g, p.b, &p.count, 1), IMGERR_BADARG);
    EXPECT_EQ(imageDLM_getScreenPalette(p.r, p.g, p.b, &p.count, -1), IMGERR_BADARG);
    // An empty host palette gives black and white.
    qhScreen_setCount(3);
    qhScreen_setPalette(1, nullptr, 0);
    ASSERT_EQ(imageDLM_getScreenPalette(p.r, p.g, p.b, &p.count, 1), 0);
    EXPECT_EQ(p.entries(), (std::vector<Colour>{{0, 0, 0}, {255, 255, 255}}));
    // Palettes and colour tables above 256 entries are cut to 256.
    Bytes big(3 * 400);
    // Green is i / 2, so entry 255 holds 127. Finding 127 there shows that the last permitted
    // entry was copied and not just counted.
    for (int i = 0; i < 400; ++i) big[3 * i] = uint8_t(i), big[3 * i + 1] = uint8_t(i / 2);
    qhScreen_setPalette(1, big.data(), 400);
    qhScreen_setColorSettings(2, big.data(), 400);
    for (int s : {1, 2}) {
        // Clearing the entry first keeps the 127 left by the previous screen from hiding a copy
        // that stopped short.
        p.g[255] = 0;
        ASSERT_EQ(imageDLM_getScreenPalette(p.r, p.g, p.b, &p.count, s), 0);
        EXPECT_EQ(p.count, 256);
        EXPECT_EQ(p.g[255], 127);
    }
}

TEST_F(PixelPalette, ScreenMapsPickTheNearestScreenColour) {
    qhScreen_setCount(2);
    // The entries are 0 black, 1 white, 2 red, 3 green, 4 blue and 5 mid grey. The image colours
    // below lie close to 2, 4, 5, 0 and 3 in that order, so a map that merely copied indices would
    // fail.
    Bytes screen = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 200, 0, 0, 0, 255, 128, 128, 128};
    qhScreen_setPalette(1, screen.data(), 6);
    Palette img;
    img.count = 5;
    const Colour c[] = {{250, 10, 10}, {0, 0, 250}, {129, 128, 128}, {3, 3, 3}, {20, 180, 30}};
    for (int i = 0; i < 5; ++i) std::tie(img.r[i], img.g[i], img.b[i]) = std::tuple<uint8_t, uint8_t, uint8_t>(
                                     std::get<0>(c[i]), std::get<1>(c[i]), std::get<2>(c[i]));
    uint8_t map[256];
    // The filler differs from 0, so the zeros expected past the count must have been written by
    // the call.
    std::memset(map, 0xEE, sizeof map);
    ASSERT_EQ(imageDLM_computeScreenMap(map, 1, img.r, img.g, img.b, img.count), 0);
    EXPECT_EQ(Bytes(map, map + 5), (Bytes{2, 4, 5, 0, 3}));
    EXPECT_EQ(Bytes(map + 5, map + 256), Bytes(251, 0)) << "entries past the count map to 0";
    EXPECT_EQ(imageDLM_computeScreenMap(map, 2, img.r, img.g, img.b, 5), IMGERR_BADSCREEN);

    // Source and destination are the same buffer, so the remap has to work in place. The index 9
    // lies beyond the five image colours and goes to 0, as in the map above.
    Bytes m = {0, 1, 2, 3, 4, 9};
    ImageSize size{3, 2};
    ASSERT_EQ(imageDLM_remapToScreenPalette(m.data(), m.data(), &size, img.r, img.g, img.b, 5, 1), 0);
    EXPECT_EQ(m, (Bytes{2, 4, 5, 0, 3, 0}));
    EXPECT_EQ(imageDLM_remapToScreenPalette(m.data(), m.data(), &size, img.r, img.g, img.b, 5, 7),
              IMGERR_BADSCREEN);

    // Dithering to the screen uses its palette and its display gamma.
    Bytes rgb = image({{250, 10, 10}}, 3, 2);
    uint8_t *out = nullptr;
    EXPECT_EQ(imageDLM_RGBToScreenMap(&out, rgb.data(), &size, 4, nullptr), IMGERR_BADSCREEN);
    ASSERT_EQ(imageDLM_RGBToScreenMap(&out, rgb.data(), &size, 1, nullptr), 0);
    EXPECT_EQ(Bytes(out, out + 6), Bytes(6, 2));
    dlmSystem_kelFree(out);
    Bytes grey = image({{60, 60, 60}}, 3, 2);
    // Here the output pointer is not null, so the pixels are expected in this buffer and nothing
    // is allocated. The filler 9 is no index of the six-entry screen palette.
    Bytes mine(6, 9);
    out = mine.data();
    ASSERT_EQ(imageDLM_RGBToScreenMap(&out, grey.data(), &size, 1, nullptr), 0);
    EXPECT_EQ(mine[0], 0) << "60 is nearest black";
    // The gamma moves the nearest match: 60 is 60 away from black and 68 from the grey, but 255 *
    // (60 / 255)^(1 / 2.2) is about 132, only 4 from the grey at 128.
    KelDisplayDescr dd = {8, 2.2, 0, 0};
    qhScreen_setDisplay(1, &dd);
    ASSERT_EQ(imageDLM_RGBToScreenMap(&out, grey.data(), &size, 1, nullptr), 0);
    EXPECT_EQ(mine[0], 5) << "60 through gamma 2.2 is 132: nearest the grey";
    // The extended call returns an array of pack-byte rows, so a row must be unpacked before its
    // pixels can be compared. The rows are released by imageDLM_freeImage with the same size and
    // format.
    void *rows = nullptr;
    ASSERT_EQ(imageDLM_extRGBToScreenMap(&rows, grey.data(), &size, 1, 1, nullptr), 0);
    uint8_t line[3];
    imageDLM_unpackByteBuffer(line, static_cast<uint8_t **>(rows)[0], 3);
    EXPECT_EQ(line[0], mine[0]);
    imageDLM_freeImage(rows, &size, IMAGEFMT_PACKBYTE);
}

TEST_F(PixelPalette, MapUsageOfByteMapsAndPackByteRows) {
    uint8_t usage[256];
    // The map holds 999 pixels of 7 and one of 9. For a byte map the usage is a plain flag, 1 for
    // both values.
    Bytes map(1000, 7);
    map[3] = 9;
    ImageSize size{100, 10};
    ASSERT_EQ(imageDLM_getMapUsage(usage, map.data(), &size, 0), 0);
    EXPECT_EQ(usage[7], 1);
    EXPECT_EQ(usage[9], 1);
    EXPECT_EQ(usage[8], 0);
    // Each row has room for twice its 100 pixels, the longest a packed row can get.
    std::vector<Bytes> rowBufs(10, Bytes(200));
    uint8_t *rows[10];
    for (int y = 0; y < 10; ++y) {
        rows[y] = rowBufs[y].data();
        imageDLM_packByteBuffer(rows[y], nullptr, map.data() + 100 * y, 100);
    }
    ASSERT_EQ(imageDLM_getMapUsage(usage, rows, &size, 1), 0);
    // For pack-byte rows the usage tells frequent values from rare ones: the 999 pixels of 7 give
    // 255, the most a byte can hold, and the single 9 gives 1.
    EXPECT_EQ(usage[7], 255);
    EXPECT_EQ(usage[9], 1);
    EXPECT_EQ(usage[0], 0);
}

TEST_F(PixelPalette, MatchingColoursAreSetPixelByPixel) {
    // Dithered pack-byte rows where one unit covers pixels of different RGB:
    // only the matching pixels change, and a row that grows is replaced.
    const int w = 8, h = 2;
    ImageSize size{w, h};
    std::vector<Colour> px = {{9, 9, 9}, {1, 1, 1}, {9, 9, 9}, {9, 9, 9},
                              {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {9, 9, 9}};
    Bytes rgb = image(px, w, h);
    const uint8_t colour[3] = {9, 9, 9};
    uint8_t *rows[h];
    for (int y = 0; y < h; ++y) {
        // The rows come from the host's allocator because the call may put a new allocation in
        // their place, and the loop at the end frees old and new rows alike with
        // dlmSystem_kelFree.
        rows[y] = static_cast<uint8_t *>(dlmSystem_kelMalloc(2));
        rows[y][0] = 0xF8;  // (-8, 3): one repeat unit for the whole row
        rows[y][1] = 3;
    }
    uint8_t *before = rows[0];
    // Pixels 0, 2, 3 and 7 match and become 5. The row then alternates between 5 and 3, which
    // cannot fit the two bytes of the single repeat unit it started as.
    ASSERT_EQ(imageDLM_setMapIfRGBMatch(rows, 5, rgb.data(), &size, colour, 1), 0);
    EXPECT_NE(rows[0], before) << "the longer row is a new allocation";
    for (int y = 0; y < h; ++y) {
        uint8_t line[w];
        imageDLM_unpackByteBuffer(line, rows[y], w);
        EXPECT_EQ(Bytes(line, line + w), (Bytes{5, 3, 5, 5, 3, 3, 3, 5}));
    }
    // A row that does not grow is rewritten in place.
    uint8_t *same = rows[1];
    // This time the pixels still at 3 are the matching ones, so the whole row becomes 5 and
    // shrinks to one repeat unit, which fits the buffer it already has.
    const uint8_t one[3] = {1, 1, 1};
    ASSERT_EQ(imageDLM_setMapIfRGBMatch(rows, 5, rgb.data(), &size, one, 1), 0);
    EXPECT_EQ(rows[1], same);
    uint8_t line[w];
    imageDLM_unpackByteBuffer(line, rows[1], w);
    EXPECT_EQ(Bytes(line, line + w), Bytes(w, 5));
    for (uint8_t *r : rows) dlmSystem_kelFree(r);

    // The last argument 0 selects a plain byte map, which has one byte per pixel and can be
    // changed in place without any repacking.
    Bytes map(size_t(w) * h, 3);
    ASSERT_EQ(imageDLM_setMapIfRGBMatch(map.data(), 6, rgb.data(), &size, colour, 0), 0);
    EXPECT_EQ(Bytes(map.begin(), map.begin() + w), (Bytes{6, 3, 6, 6, 3, 3, 3, 6}));
}

TEST_F(PixelPalette, SafeForegroundAvoidsTheBackground) {
    const uint8_t design[] = {255, 255, 255, 20, 20, 20};
    qhColor_setDesignTable(1, design, 2);  // 0 black, 1 white, 2 dark grey
    KelWindow win = {0, {255, 255, 255, 0}};
    int ctx = 0;
    EXPECT_EQ(imageDLM_safeForegroundColor(1, &ctx, &win), 0) << "white on white turns black";
    EXPECT_EQ(qhColor_lastContext(), &ctx);
    EXPECT_EQ(imageDLM_safeForegroundColor(2, &ctx, &win), 2);
    win.background = {20, 20, 20, 0};
    EXPECT_EQ(imageDLM_safeForegroundColor(2, &ctx, &win), 1) << "dark on dark turns white";
    // With the colour query failing, the requested index comes back unchanged, although dark grey
    // on dark grey was replaced a moment ago.
    qhColor_failQueries(1);
    EXPECT_EQ(imageDLM_safeForegroundColor(2, &ctx, &win), 2);
    qhColor_failQueries(0);
    // The system window colour replaces the background when the preference
    // and the display description call for it.
    KelDisplayDescr dd = {24, 1.0, 1, 1};
    qhScreen_setDisplay(0, &dd);
    // The window background is still dark grey, but the white system colour now takes its place.
    // Dark grey is therefore kept, and white, which would have been kept on the dark background,
    // turns black.
    kelGraphPrefsP->viewSystemBackground = 1;
    EXPECT_EQ(imageDLM_safeForegroundColor(2, &ctx, &win), 2) << "system colour 7 is white";
    EXPECT_EQ(imageDLM_safeForegroundColor(1, &ctx, &win), 0);
}

}  // namespace
