// Error-diffusion dithering to a palette and the colour-to-palette conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "pixel/dither.h"
#include "pixel/rows.h"
#include "fixtures.h"
#include "pixel_fixtures.h"
#include "rasterio/fileops.h"
#include "rasterio/imagedlm.h"
#include "qhtest.h"

namespace {

using pxtest::Bytes;

// Releases the library's shared ditherer after each test, so that a test which ends early on a
// failed assertion leaves no palette or error rows behind for the next one.
class PixelDither : public qhtest::HostTest {
protected:
    void TearDown() override {
        // Comes before the base class's tear-down, which looks for leaks: a ditherer still set up
        // at that point would count as one.
        imageDLM_ditherCleanup();
        qhtest::HostTest::TearDown();
    }
};

// Three parallel channel arrays with the first count entries in use; the rest stay zero. add
// writes at index count without a bound, so a caller may add at most 256 colours.
struct Palette {
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    int32_t count = 0;
    void add(uint8_t R, uint8_t G, uint8_t B) {
        r[count] = R, g[count] = G, b[count] = B;
        ++count;
    }
};

Palette blackWhite() {
    Palette p;
    p.add(0, 0, 0);
    p.add(255, 255, 255);
    return p;
}

// Builds a one-colour picture in row-planar form: for each row w red bytes, then w green, then w
// blue. A 3 by 1 picture is therefore RRRGGGBBB, and plane k of row y starts at (3y + k) * w.
Bytes uniform(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes img(size_t(3) * w * h);
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < 3; ++k)
            std::memset(img.data() + (size_t(y) * 3 + k) * w, k == 0 ? r : k == 1 ? g : b, w);
    return img;
}

// Passing a null map makes the library allocate one, which is copied and freed here. If the
// conversion leaves no map the result is empty, so a comparison with real indices fails instead of
// reading through null.
Bytes ditherMap(const Bytes &rgb, int w, int h, const Palette &p, double gamma = 1.0) {
    ImageSize size{w, h};
    uint8_t *map = nullptr;
    EXPECT_EQ(imageDLM_RGBToMapWithGamma(&map, rgb.data(), &size, p.r, p.g, p.b, p.count, gamma,
                                         nullptr),
              0);
    if (!map) return {};
    Bytes out(map, map + size_t(w) * h);
    dlmSystem_kelFree(map);
    return out;
}

// The dithering rules as written, step by step and without any speed-up:
// the oracle for the row loop and its two-row interleaving.
Bytes referenceDither(const Bytes &rgb, int w, int h, const Palette &p, double gamma) {
    // Entry 255 is left out of the search because 255 marks an unfilled cell in the cache below. A
    // 256-colour palette is thus searched as entries 0 to 254.
    int searched = std::min(std::max(p.count, 0), 255);
    // Gamma is applied to the source samples and not to the palette. With gamma 2.2 a sample of
    // 128 becomes int(186.4 + 0.499999) = 186; with gamma 1.0 the table is the identity.
    uint8_t gt[256];
    for (int i = 0; i < 256; ++i)
        gt[i] = gamma != 1.0 ? uint8_t(int(255 * std::pow(i / 255.0, 1 / gamma) + 0.499999)) : uint8_t(i);
    // Candidate lists for 64 coarse cells, two bits per channel, each built the first time a
    // colour falls in its cell.
    std::vector<std::vector<int>> lists(64);
    std::vector<bool> built(64, false);
    // One answer per cell of five bits per channel, kept for the whole picture. The first colour
    // to reach a cell decides for later ones in it, so the result depends on the order in which
    // pixels are visited.
    std::vector<uint8_t> cache(32768, 255);
    // Pixel x keeps its error at slot x + 1. The spare slot at either end takes the shares that
    // fall outside the row, so the edge pixels need no special case.
    std::vector<int16_t> cur(3 * (w + 2), 0), next(3 * (w + 2), 0);
    Bytes out(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        // After the swap this row still holds errors that have already been used, so it is cleared
        // before new shares are added.
        std::fill(next.begin(), next.end(), 0);
        const uint8_t *row = rgb.data() + size_t(y) * 3 * w;
        for (int x = 0; x < w; ++x) {
            int v[3];
            for (int k = 0; k < 3; ++k) {
                v[k] = gt[row[k * w + x]] + cur[3 * (x + 1) + k];
                // The upper bound is 254, not 255, so that white is looked up as 254; the error is
                // then measured from this clamped value.
                v[k] = std::clamp(v[k], 0, 254);
            }
            uint8_t &cell = cache[(v[0] >> 3) << 10 | (v[1] >> 3) << 5 | (v[2] >> 3)];
            if (cell == 255) {
                int c = (v[0] >> 6) << 4 | (v[1] >> 6) << 2 | (v[2] >> 6);
                if (!built[c]) {
                    // An entry is a candidate when its top two bits differ by at most 1 in all
                    // three channels. Grey 100 lies in step 1, so black (step 0) qualifies and
                    // white (step 3) does not.
                    for (int e = 0; e < searched; ++e)
                        if (std::abs((p.r[e] >> 6) - (v[0] >> 6)) <= 1 &&
                            std::abs((p.g[e] >> 6) - (v[1] >> 6)) <= 1 &&
                            std::abs((p.b[e] >> 6) - (v[2] >> 6)) <= 1)
                            lists[c].push_back(e);
                    built[c] = true;
                }
                // An empty list leaves best at 0, so entry 0 is the answer whatever its colour.
                int best = 0, bestD = INT32_MAX;
                for (int e : lists[c]) {
                    int d = (v[0] - p.r[e]) * (v[0] - p.r[e]) + (v[1] - p.g[e]) * (v[1] - p.g[e]) +
                            (v[2] - p.b[e]) * (v[2] - p.b[e]);
                    // The strict comparison gives a tie to the lowest index, since the lists are
                    // in palette order. Leaving at distance 0 changes nothing but the time taken.
                    if (d < bestD) {
                        bestD = d, best = e;
                        if (d == 0) break;
                    }
                }
                cell = uint8_t(best);
            }
            out[size_t(y) * w + x] = cell;
            const uint8_t pv[3] = {p.r[cell], p.g[cell], p.b[cell]};
            for (int k = 0; k < 3; ++k) {
                int e = std::clamp(v[k] - pv[k], -127, 127);
                // The shares are 3/16 below left, 5/16 below, 1/16 below right and the remainder,
                // about 7/16, to the right. Each is taken from what is left, hence the divisors 13
                // and 8, and no error is lost to rounding. An error of 100 gives 18, then 31 of
                // 82, then 6 of 51, and 45 goes right.
                int a = (3 * e) / 16;
                next[3 * x + k] += a;
                e -= a;
                int b = (5 * e) / 13;
                next[3 * (x + 1) + k] += b;
                int c = (e - b) / 8;
                next[3 * (x + 2) + k] += c;
                cur[3 * (x + 2) + k] += e - b - c;
            }
        }
        std::swap(cur, next);
    }
    return out;
}

TEST_F(PixelDither, RowsFollowTheDitheringRulesExactly) {
    // Photos and noise, wide and narrow, with and without gamma, against the
    // rules as written; odd heights leave a last row on its own.
    struct Case {
        int w, h, colours;
        double gamma;
        uint32_t seed;
    } cases[] = {{1, 5, 2, 1.0, 1}, {2, 2, 7, 1.0, 2}, {37, 11, 256, 1.0, 3},
                 {64, 9, 16, 2.2, 4}, {300, 40, 200, 0.6, 5}};
    for (const Case &c : cases) {
        Bytes img = pxtest::randomBytes(size_t(3) * c.w * c.h, c.seed, 256);
        for (size_t i = 0; i < img.size(); i += 7) img[i] = uint8_t(i / 3 % 256);  // some smooth runs
        Palette p;
        std::mt19937 rng(c.seed);
        for (int i = 0; i < c.colours; ++i) p.add(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
        EXPECT_EQ(ditherMap(img, c.w, c.h, p, c.gamma), referenceDither(img, c.w, c.h, p, c.gamma))
            << c.w << " x " << c.h;
    }
    // A photograph against a palette of its own colours.
    riotest::TempDir d;
    int w = 0, h = 0;
    Bytes px = pxtest::builtinPhoto(d, "rose:", &w, &h);
    // Without the image tool there is no photograph, and the test ends with the noise cases
    // already checked.
    if (px.empty()) return;
    Bytes img = pxtest::planarFromInterleaved(px, w, h);
    Palette p;
    // Takes a colour from every 13th pixel and wraps round at the end of the picture. The byte
    // count is a multiple of 3, so the three indices stay on the same pixel.
    for (int i = 0; i < 256; ++i) p.add(px[3 * 13 * i % px.size()], px[(3 * 13 * i + 1) % px.size()], px[(3 * 13 * i + 2) % px.size()]);
    EXPECT_EQ(ditherMap(img, w, h, p), referenceDither(img, w, h, p, 1.0));
}

TEST_F(PixelDither, ClampsAndTheCandidateGridGiveTheseIndices) {
    // White is clamped to 254 and still finds white; a 256-entry palette is
    // never answered with entry 255, even when 255 is the exact colour.
    Palette p = blackWhite();
    // 254 against 255 leaves an error of -1, which truncates to 0 in the three lower shares and
    // goes right whole. The next pixel is 255 - 1 = 254, so the pattern repeats along the row.
    Bytes white = ditherMap(uniform(9, 4, 255, 255, 255), 9, 4, p);
    EXPECT_EQ(white, Bytes(36, 1));

    Palette full;
    // The grey ramp takes entries 0 to 254, which puts the exact red at entry 255, the one the
    // search leaves out.
    for (int i = 0; i < 255; ++i) full.add(uint8_t(i), uint8_t(i), uint8_t(i));
    full.add(200, 30, 30);
    Bytes red = ditherMap(uniform(8, 3, 200, 30, 30), 8, 3, full);
    for (uint8_t v : red) EXPECT_NE(v, 255);

    // One row of grey 100 against black and white, by hand: 100 -> black
    // (white is outside the candidate cell), error 100 sends 45 right;
    // 145 -> white, error -110 sends -49 right (shares truncate toward zero);
    // 51 -> black.
    EXPECT_EQ(ditherMap(uniform(3, 1, 100, 100, 100), 3, 1, p), (Bytes{0, 1, 0}));

    // An empty candidate list answers entry 0, however far away it is.
    Palette far;
    far.add(255, 0, 0);
    far.add(0, 0, 255);
    // Green 254 is in step 3 while both entries have green in step 0, so the list is empty. The
    // error carried to the second pixel pushes green up and red down, and clamping brings it back
    // to the same colour.
    EXPECT_EQ(ditherMap(uniform(2, 1, 0, 255, 0), 2, 1, far), (Bytes{0, 0}));
}

TEST_F(PixelDither, InterleavedRowsDitherLikePlanarOnes) {
    const int w = 23, h = 7;
    Bytes px = pxtest::randomBytes(size_t(3) * w * h, 9);
    Bytes planar = pxtest::planarFromInterleaved(px, w, h);
    Palette p;
    // A 3 by 3 by 3 colour cube with the levels 0, 127 and 254.
    for (int i = 0; i < 27; ++i) p.add(uint8_t(i / 9 * 127), uint8_t(i / 3 % 3 * 127), uint8_t(i % 3 * 127));
    Bytes viaMap = ditherMap(planar, w, h, p);

    ASSERT_EQ(imageDLM_ditherInitialize(p.count, p.r, p.g, p.b, w), 0);
    Bytes out(size_t(w) * h);
    // Rows go in from top to bottom because the ditherer carries the error of one row into the
    // next.
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = px.data() + size_t(y) * 3 * w;
        // With a step of 3 the channels start at three neighbouring bytes. A return of -1 does not
        // tell a dithered row from a skipped one, as the next test shows, so the comparison of out
        // is what proves the work was done.
        EXPECT_EQ(imageDLM_ditherRowWithOffset(out.data() + y * w, row, row + 1, row + 2, w, 3), -1);
    }
    imageDLM_ditherCleanup();
    EXPECT_EQ(out, viaMap);
}

TEST_F(PixelDither, RowsAreSkippedWhenNotSetUpOrTooWide) {
    Palette p = blackWhite();
    // 77 is no index of a two-colour palette, so it survives only where nothing was written.
    Bytes row = uniform(10, 1, 200, 200, 200), out(10, 77);
    EXPECT_EQ(imageDLM_ditherRow(out.data(), row.data(), row.data() + 10, row.data() + 20, 10), -1);
    EXPECT_EQ(out, Bytes(10, 77));
    // Set up for rows of 9 pixels; a row of 10 is skipped as a whole, not cut to the first 9.
    ASSERT_EQ(imageDLM_ditherInitialize(p.count, p.r, p.g, p.b, 9), 0);
    EXPECT_EQ(imageDLM_ditherRow(out.data(), row.data(), row.data() + 10, row.data() + 20, 10), -1);
    EXPECT_EQ(out, Bytes(10, 77));
    // A second set-up releases the first (the fixture sees any leak).
    ASSERT_EQ(imageDLM_ditherInitializeWithGamma(p.count, p.r, p.g, p.b, 10, 2.2), 0);
    imageDLM_ditherRow(out.data(), row.data(), row.data() + 10, row.data() + 20, 10);
    EXPECT_NE(out, Bytes(10, 77));
    imageDLM_ditherCleanup();
    imageDLM_ditherCleanup();  // nothing to do the second time
}

// The library's own palette writers dither with a ditherer of their own:
// an application that is between two rows of its ditherer when it writes a
// file carries on exactly as if the write had not happened.
TEST_F(PixelDither, FileWritesLeaveTheApplicationsDithererAlone) {
    const int w = 12, h = 5;
    Bytes img = pxtest::planarFromInterleaved(pxtest::randomBytes(size_t(3) * w * h, 21), w, h);
    Palette p;
    for (int i = 0; i < 8; ++i) p.add(uint8_t(i & 1 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 4 ? 255 : 0));
    const uint8_t *row = img.data();
    // Dithers the same source row twice with between called in the middle. The second row depends
    // on the error left by the first, so a call that disturbs the palette, the cache or the error
    // rows can show up in it.
    auto twoRows = [&](const std::function<void()> &between) {
        Bytes out(2 * w, 77);
        EXPECT_EQ(imageDLM_ditherInitialize(p.count, p.r, p.g, p.b, w), 0);
        imageDLM_ditherRow(out.data(), row, row + w, row + 2 * w, w);
        between();
        imageDLM_ditherRow(out.data() + w, row, row + w, row + 2 * w, w);
        imageDLM_ditherCleanup();
        return out;
    };
    // The baseline, with nothing happening between the two rows.
    const Bytes alone = twoRows([] {});
    riotest::TempDir dir;
    const ImageSize size{w, h};
    struct Case {
        int32_t type, mode;
        const char *name;
    } cases[] = {
        {IMAGETYPE_TIFF, COLORMODE_256, "a.tif"},   {IMAGETYPE_TIFFLZW, COLORMODE_16, "b.tif"},
        {IMAGETYPE_TARNCOT, COLORMODE_256, "c.cot"}, {IMAGETYPE_SCMI, COLORMODE_256, "d.img"},
        {IMAGETYPE_BMP, COLORMODE_256, "e.bmp"},    {IMAGETYPE_GIF, COLORMODE_256, "f.gif"},
        {IMAGETYPE_PCX, COLORMODE_16, "g.pcx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(c.name);
        EXPECT_EQ(twoRows([&] {
                      EXPECT_EQ(imageDLM_createFileFromRGB(path.c_str(), c.type, c.mode, &size, img.data(), 0), 0);
                  }),
                  alone);
    }
}

TEST_F(PixelDither, GammaOutsideItsRangeMeansNone) {
    const int w = 16, h = 6;
    Bytes img = pxtest::planarFromInterleaved(pxtest::randomBytes(size_t(3) * w * h, 4), w, h);
    Palette p;
    // The eight corners of the colour cube: bit 0 of the index switches red, bit 1 green and bit 2
    // blue.
    for (int i = 0; i < 8; ++i) p.add(uint8_t(i & 1 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 4 ? 255 : 0));
    Bytes plain = ditherMap(img, w, h, p, 1.0);
    for (double g : {0.0, -2.0, double(NAN), double(INFINITY)}) EXPECT_EQ(ditherMap(img, w, h, p, g), plain) << g;
    // Guards the loop above: if gamma had no effect on this picture and palette, the equalities
    // would prove nothing.
    EXPECT_NE(ditherMap(img, w, h, p, 2.2), plain);
}

TEST_F(PixelDither, FailuresFreeWhatTheConversionMadeAndReportNoMemory) {
    const int w = 12, h = 5;
    Bytes img = pxtest::planarFromInterleaved(pxtest::randomBytes(size_t(3) * w * h, 2), w, h);
    Palette p = blackWhite();
    ImageSize size{w, h};
    Bytes expect = ditherMap(img, w, h, p);
    // Counted after the plain conversion, so the checks below compare against a state in which no
    // conversion is running.
    const int64_t scratchBlocks = qhMem_liveBlocks(QH_FAMILY_MEMUTIL);
    // The callback has to hold in both outcomes: success must give the same indices as an
    // undisturbed run, and failure must report no memory and leave the pointer null.
    qhtest::forEachAllocationFailure([&] {
        uint8_t *map = nullptr;
        int32_t st = imageDLM_RGBToMap(&map, img.data(), &size, p.r, p.g, p.b, p.count, nullptr);
        bool ok = st == 0 ? map && Bytes(map, map + w * h) == expect
                          : st == IMGERR_NOMEMORY && map == nullptr;
        dlmSystem_kelFree(map);
        return ok && qhMem_liveBlocks(QH_FAMILY_MEMUTIL) == scratchBlocks;
    });
    qhtest::forEachAllocationFailure([&] {
        uint8_t **rows = nullptr;
        int32_t st =
            imageDLM_RGBToPackByte(&rows, img.data(), &size, p.r, p.g, p.b, p.count, nullptr);
        bool ok = st == 0 ? rows != nullptr : st == IMGERR_NOMEMORY && rows == nullptr;
        if (rows) {
            // The packed rows are unpacked one at a time and compared with the matching slice of
            // the plain map, so both conversions must agree on the indices.
            for (int y = 0; y < h; ++y) {
                Bytes line(w);
                ok = ok && imageDLM_unpackByteBuffer(line.data(), rows[y], w) == 0 &&
                     line == Bytes(expect.begin() + y * w, expect.begin() + (y + 1) * w);
            }
            imageDLM_freeImage(rows, &size, IMAGEFMT_PACKBYTE);
        }
        return ok && qhMem_liveBlocks(QH_FAMILY_MEMUTIL) == scratchBlocks;
    });
    // A caller's map is filled in place; a gamma table that cannot be had
    // leaves the dithering without gamma.
    Bytes mine(size_t(w) * h, 0);
    uint8_t *mp = mine.data();
    qhMem_failAfter(4, 0);  // the ditherer, its error rows, lists, then the gamma table
    EXPECT_EQ(imageDLM_RGBToMapWithGamma(&mp, img.data(), &size, p.r, p.g, p.b, p.count, 2.0, nullptr), 0);
    // Failure injection is switched off before the comparisons, so that it cannot reach later
    // allocations.
    qhMem_failAfter(0, 0);
    EXPECT_EQ(mp, mine.data());
    // expect was made without gamma, so equality with a request for 2.0 shows that the fallback
    // was taken.
    EXPECT_EQ(mine, expect);
}

TEST_F(PixelDither, AStopHandsBackThePartialResultAndCleansUp) {
    const int w = 6, h = 5;
    Bytes img = uniform(w, h, 255, 255, 255);
    Palette p = blackWhite();
    ImageSize size{w, h};
    uint8_t *map = nullptr;
    // The stop function answers 9 on its third call. That call reports row 2 of 5, so rows 0 and 1
    // are finished, and the 9 comes back as the status.
    KelFunction stop = pxtest::resetStop(3, 9);
    EXPECT_EQ(imageDLM_RGBToMap(&map, img.data(), &size, p.r, p.g, p.b, p.count, stop), 9);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Bytes(map, map + 2 * w), Bytes(2 * w, 1));  // rows before the stop
    EXPECT_EQ(pxtest::gStop.args[2], (std::pair<intptr_t, intptr_t>(h, 2)));
    dlmSystem_kelFree(map);
    Bytes out(w, 77);
    imageDLM_ditherRow(out.data(), img.data(), img.data() + w, img.data() + 2 * w, w);
    EXPECT_EQ(out, Bytes(w, 77)) << "the ditherer was cleaned up";

    uint8_t **rows = nullptr;
    // Resets the shared call counter; stop still points to the same function and can be used
    // again. The second call ends the run with one packed row made and the next pointer null.
    pxtest::resetStop(2, 5);
    EXPECT_EQ(imageDLM_RGBToPackByte(&rows, img.data(), &size, p.r, p.g, p.b, p.count, stop), 5);
    ASSERT_NE(rows, nullptr);
    EXPECT_NE(rows[0], nullptr);
    EXPECT_EQ(rows[1], nullptr);
    imageDLM_freeImage(rows, &size, IMAGEFMT_PACKBYTE);

    void *image = nullptr;
    // The flag before the stop function selects the result: 1 gives packed rows, released with
    // imageDLM_freeImage, and 0 gives a flat map, released with dlmSystem_kelFree.
    EXPECT_EQ(imageDLM_extRGBToMap(&image, img.data(), &size, p.r, p.g, p.b, p.count, 1, nullptr), 0);
    imageDLM_freeImage(image, &size, IMAGEFMT_PACKBYTE);
    EXPECT_EQ(imageDLM_extRGBToMap(&image, img.data(), &size, p.r, p.g, p.b, p.count, 0, nullptr), 0);
    EXPECT_EQ(Bytes((uint8_t *)image, (uint8_t *)image + w * h), Bytes(w * h, 1));
    dlmSystem_kelFree(image);

    // The last size has two negative sides whose product is a positive 16, so checking the area
    // alone would let it through.
    ImageSize bad[] = {{0, 3}, {3, -1}, {-4, -4}};
    for (ImageSize &s : bad)
        EXPECT_EQ(imageDLM_RGBToMap(&map, img.data(), &s, p.r, p.g, p.b, p.count, nullptr),
                  IMGERR_BADARG);
}

// Quality against an independent Floyd-Steinberg remap to the same palette.
TEST_F(PixelDither, QualityIsThatOfAnIndependentDitherer) {
    if (!riotest::have("convert-im6.q16") || !riotest::have("pnmcolormap") ||
        !riotest::have("pnmpsnr"))
        GTEST_SKIP() << "imagemagick or netpbm missing";
    riotest::TempDir d;
    int w = 0, h = 0;
    Bytes px = pxtest::builtinPhoto(d, "rose:", &w, &h);
    ASSERT_FALSE(px.empty());
    std::string in = d.path("in.ppm"), pal = d.path("pal.ppm"), ref = d.path("ref.ppm");
    pxtest::writePnm(in, '6', w, h, px);
    for (int colours : {256}) {
        ASSERT_EQ(riotest::run("pnmcolormap " + std::to_string(colours) + " " + in + " > " + pal +
                               " 2>/dev/null"),
                  0);
        ASSERT_EQ(riotest::run("convert-im6.q16 " + in + " -dither FloydSteinberg -remap " + pal +
                               " " + ref),
                  0);
        int pw = 0, ph = 0;
        Bytes palPx = pxtest::readPnm(pal, &pw, &ph);
        ASSERT_FALSE(palPx.empty());
        Palette p;
        // The colour-map picture holds one palette entry per pixel; reading stops at 256 because
        // Palette has no room for more.
        for (size_t i = 0; i + 2 < palPx.size() && p.count < 256; i += 3)
            p.add(palPx[i], palPx[i + 1], palPx[i + 2]);
        Bytes map = ditherMap(pxtest::planarFromInterleaved(px, w, h), w, h, p);
        Bytes ours(px.size());
        // Turns the indices back into interleaved colours so that both results can be measured
        // against the source photograph.
        for (size_t i = 0; i < map.size(); ++i) {
            ours[3 * i] = p.r[map[i]];
            ours[3 * i + 1] = p.g[map[i]];
            ours[3 * i + 2] = p.b[map[i]];
        }
        Bytes theirs = pxtest::readPnm(ref);
        double a = pxtest::psnr(px, ours), b = pxtest::psnr(px, theirs);
        RecordProperty("psnr", std::to_string(a) + " vs " + std::to_string(b));
        // The two ditherers need not agree pixel by pixel, so quality is compared instead, with an
        // allowance of 1 dB.
        EXPECT_GT(a, b - 1.0) << colours << " colours: ours " << a << " dB, reference " << b;
    }
}

}  // namespace
