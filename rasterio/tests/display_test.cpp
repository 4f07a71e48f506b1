// Raster display: buffers, clipped drawing, capture, file display and raster
// elements, on RGB and indexed screens, with Pillow as the reference of the
// element sampling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pixel_fixtures.h"
#include "qhtest.h"
#include "quillhost/design.h"
#include "quillhost/image_display.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"
#include "rasterio/display.h"

namespace {

using pxtest::Bytes;

// Draws rasters and raster elements into a host window, then reads the pixels back from the window
// or the screen and compares them with computed colours, with a second conversion path or with the
// output of an image tool. Most tests start with open(), which sets the design table and the
// screen palette before the window exists, because the expected colours come from that table. The
// element tests build their input with makeRaster or through the library's creator, and then
// decode or draw it. Window, screen, dialog and colour table belong to the host and are shared, so
// SetUp resets the first three before each test.
class Display_ : public qhtest::HostTest {
protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        qhWindow_reset();
        qhScreen_reset();
        qhDialog_reset();
        // One test expects a decode count of exactly 1, so it relies on no count being left over
        // from an earlier element draw.
        imageDLM_rasterElementDraw(nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // Comes before the window reset, while the windows of the test still exist; the base class
        // is torn down last.
        imageDLM_rasterElementDraw(nullptr, nullptr, nullptr);
        qhWindow_reset();
        qhScreen_reset();
        qhtest::HostTest::TearDown();
    }
    // A grey design table, the screen palette equal to it (so draw values are
    // colour indices on both kinds of screen).
    KelWindow *open(int w, int h, bool indexed) {
        Bytes table(768);
        // Entry i is (i, 255 - i, i * 7 mod 256), so entry 3 is (3, 252, 21). The red byte alone
        // tells the entries apart, which lets a test get the index back from a pixel.
        for (int i = 0; i < 256; ++i) table[3 * i] = uint8_t(i), table[3 * i + 1] = uint8_t(255 - i), table[3 * i + 2] = uint8_t(i * 7);
        qhColor_setDesignTable(0, table.data(), 256);
        KelDisplayDescr d{indexed ? 8 : 24, 1.0, 0, 1};
        qhScreen_setDisplay(0, &d);
        qhScreen_setPalette(0, table.data(), 256);
        // The window sits at (10, 20) on the screen. Tests that read the screen add that offset to
        // window coordinates.
        return qhWindow_openView(0, 0, 10, 20, w, h);
    }
    static uint32_t px(KelWindow *w, int x, int y) { return uint32_t(qhWindow_pixel(w, x, y)); }
    // Red is in the low byte and blue in the third, as px() returns them: colour(3) is 3 | 252 <<
    // 8 | 21 << 16, or 0x15FC03.
    static uint32_t colour(int i) { return uint32_t(i) | uint32_t(255 - i) << 8 | uint32_t((i * 7) & 0xFF) << 16; }
};

TEST_F(Display_, DrawThenCaptureGivesTheDrawnPixels) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "rgb");
        KelWindow *w = open(40, 30, indexed);
        ASSERT_NE(w, nullptr);
        Bytes map = pxtest::randomBytes(13 * 9, 5, 200);
        ImageSize s{13, 9};
        // Rectangles include their right and bottom edges: 3 to 15 is 13 columns and 4 to 12 is 9
        // rows, so each raster pixel meets exactly one window pixel and no scaling can blur the
        // comparison.
        KelRect r{3, 4, 3 + 12, 4 + 8};
        int32_t none = 0;
        ASSERT_EQ(imageDLM_drawClippedRaster(w, &r, map.data(), &s, IMAGEFMT_BYTEMAP, nullptr, 0, 0, 0, &none, 0, 0,
                                             nullptr), 0);
        void *img = nullptr;
        // The same rectangle in screen coordinates, moved by the window's position (10, 20).
        KelRect screenRect{10 + 3, 20 + 4, 10 + 15, 20 + 12};
        ASSERT_EQ(imageDLM_captureScreen(&img, &screenRect, 0, IMAGEFMT_BYTEMAP), 0);
        EXPECT_EQ(0, std::memcmp(img, map.data(), map.size()));
        imageDLM_freeImage(img, &s, IMAGEFMT_BYTEMAP);
        ASSERT_EQ(imageDLM_captureScreen(&img, &screenRect, 0, IMAGEFMT_RGBPIXELS), 0);
        const uint8_t *rgb = static_cast<uint8_t *>(img);
        for (size_t i = 0; i < map.size(); ++i) {
            uint32_t c = colour(map[i]);
            // The capture holds interleaved triplets. Packing them red first gives the layout of
            // colour(), so one comparison covers the three channels.
            ASSERT_EQ(rgb[3 * i] | rgb[3 * i + 1] << 8 | rgb[3 * i + 2] << 16, int(c)) << i;
        }
        imageDLM_freeImage(img, &s, IMAGEFMT_RGBPIXELS);
    }
}

TEST_F(Display_, CaptureRefusesWhatItCannotTake) {
    open(8, 8, false);
    // Starts as a non-null value that is no real pointer, so the null checks below show that a
    // refused call has cleared the result.
    void *img = reinterpret_cast<void *>(1);
    // In order: a format that capture does not offer, a screen number above and one below the only
    // one set up, then a rectangle without columns (3 to 2) and one without rows (3 to 2).
    struct Case { KelRect r; int32_t screen, format, want; } cases[] = {
        {{0, 0, 3, 3}, 0, IMAGEFMT_RGBROWS, IMGERR_BADARG},
        {{0, 0, 3, 3}, 1, IMAGEFMT_BYTEMAP, IMGERR_BADARG},
        {{0, 0, 3, 3}, -1, IMAGEFMT_BYTEMAP, IMGERR_BADARG},
        {{3, 0, 2, 3}, 0, IMAGEFMT_BYTEMAP, IMGERR_BADARG},
        {{0, 3, 3, 2}, 0, IMAGEFMT_RGBPIXELS, IMGERR_BADARG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(imageDLM_captureScreen(&img, &c.r, c.screen, c.format), c.want);
        EXPECT_EQ(img, nullptr);
    }
    // 1 x 1 and 2 x 2 maps: smaller than the sentinel, still captured.
    for (int side : {1, 2}) {
        // With inclusive edges a side of 1 gives the rectangle 0 to 0, which is one pixel and not
        // an empty area.
        KelRect r{0, 0, side - 1, side - 1};
        ASSERT_EQ(imageDLM_captureScreenMap(&img, &r, 0), 0);
        dlmSystem_kelFree(img);
    }
    // From here on the host returns an empty capture, which has to be reported with its own status
    // and again leave a null result.
    qhWindow_setEmptyCapture(1);
    KelRect r{0, 0, 3, 3};
    EXPECT_EQ(imageDLM_captureScreen(&img, &r, 0, IMAGEFMT_RGBPIXELS), IMGERR_CAPTURE);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(imageDLM_displayViewBackground(), IMGERR_FAILED);
    EXPECT_EQ(imageDLM_displayDescrGet(0), kelGraph_getDisplayDescr(0));
    EXPECT_EQ(imageDLM_displayDescrGet(7), nullptr);
}

TEST_F(Display_, ClippedDrawingReachesTheLastColumnAndRow) {
    KelWindow *w = open(80, 80, false);
    // 7 x 11 raster of distinct values into a 61 x 61 rectangle.
    Bytes map(7 * 11);
    // The value at (column, row) is row * 7 + column + 1, from 1 to 77, so every sample has its
    // own colour and a wrong row or column shows up.
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t(i + 1);
    ImageSize s{7, 11};
    // 0 to 60 is 61 pixels, a multiple of neither 7 nor 11, so which samples land on the far edges
    // depends on the rounding of the scale.
    KelRect r{0, 0, 60, 60};
    ASSERT_EQ(imageDLM_drawClippedRaster(w, &r, map.data(), &s, IMAGEFMT_BYTEMAP, nullptr, 0, 0, 0, nullptr, 0, 0,
                                         nullptr), 0);
    EXPECT_EQ(px(w, 60, 60), colour(7 * 11));  // last column of the last row
    EXPECT_EQ(px(w, 60, 0), colour(7));
    // Row 10, column 0 of the raster: 10 * 7 + 0 + 1 = 71.
    EXPECT_EQ(px(w, 0, 60), colour(7 * 10 + 1));
    EXPECT_EQ(px(w, 61, 61), 0u);  // nothing past the rectangle
    // Inside a polygon that covers the whole raster: the same pixels.
    qhScreen_clear(0);
    // Polygon points are in raster pixels, not window pixels: 7 by 11 covers the whole raster. The
    // first point is repeated to close the outline, which makes five.
    DPoint2d square[5] = {{0, 0}, {7, 0}, {7, 11}, {0, 11}, {0, 0}};
    ASSERT_EQ(imageDLM_drawClippedRaster(w, &r, map.data(), &s, IMAGEFMT_BYTEMAP, square, 5, 1, 0, nullptr, 0, 0,
                                         nullptr), 0);
    EXPECT_EQ(px(w, 60, 60), colour(7 * 11));
    EXPECT_EQ(px(w, 0, 0), colour(1));
    // A polygon above the raster draws nothing and reads no row before 0.
    qhScreen_clear(0);
    DPoint2d above[5] = {{0, -9}, {7, -9}, {7, -2}, {0, -2}, {0, -9}};
    // The 1 after the point count keeps what lies inside the polygon. The later call with 0 there
    // keeps what lies outside.
    ASSERT_EQ(imageDLM_drawClippedRaster(w, &r, map.data(), &s, IMAGEFMT_BYTEMAP, above, 5, 1, 0, nullptr, 0, 0,
                                         nullptr), 0);
    EXPECT_EQ(px(w, 0, 0), 0u);
    // Outside that polygon: everything.
    ASSERT_EQ(imageDLM_drawClippedRaster(w, &r, map.data(), &s, IMAGEFMT_BYTEMAP, above, 5, 0, 0, nullptr, 0, 0,
                                         nullptr), 0);
    EXPECT_EQ(px(w, 60, 60), colour(7 * 11));
}

TEST_F(Display_, ClippedDrawingOfOnePixelRectsAndBitMaps) {
    KelWindow *w = open(20, 20, true);
    uint8_t bits[2] = {0xA0, 0x40};  // 3 x 2: row 0 set, clear, set; row 1 clear, set, clear
    ImageSize s{3, 2};
    // Each raster is stretched over ten pixels or squeezed into one. In the second case, row 9 of
    // ten falls in raster row 1, whose first bit is clear, hence 4. In the third, column 9 of ten
    // falls in raster column 2 of row 0, which is set, hence 9.
    struct Case { KelRect r; int x, y; int32_t want; } cases[] = {
        {{5, 5, 5, 5}, 5, 5, 9},       // one pixel: the top-left sample
        {{0, 0, 0, 9}, 0, 9, 4},       // one column across, last row clear
        {{0, 12, 9, 12}, 9, 12, 9},    // one row across: last sample set
    };
    int32_t clear = 4;
    for (const Case &c : cases) {
        ASSERT_EQ(imageDLM_drawClippedRaster(w, &c.r, bits, &s, IMAGEFMT_BITMAP, nullptr, 0, 0, 9, &clear, 0, 0,
                                             nullptr), 0);
        // Reads the screen and not the window, since on an indexed screen the pixel there is the
        // colour index itself.
        EXPECT_EQ(qhScreen_pixel(0, 10 + c.x, 20 + c.y), c.want) << c.x << "," << c.y;
    }
    // Without a clear value clear pixels stay untouched.
    qhScreen_clear(0);
    // 0 to 2 by 0 to 1 is the raster's own 3 by 2 size, so each bit meets one pixel.
    KelRect r{0, 0, 2, 1};
    // The null pointer in place of &clear means no clear value: bit (1, 0) is clear, and its pixel
    // keeps the 0 from the screen clear.
    ASSERT_EQ(imageDLM_drawClippedRaster(w, &r, bits, &s, IMAGEFMT_BITMAP, nullptr, 0, 0, 9, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(qhScreen_pixel(0, 10, 20), 9);
    EXPECT_EQ(qhScreen_pixel(0, 11, 20), 0);
    EXPECT_EQ(qhScreen_pixel(0, 11, 21), 9);
    EXPECT_EQ(imageDLM_drawClippedRaster(w, &r, bits, &s, IMAGEFMT_RGBPIXELS, nullptr, 0, 0, 9, nullptr, 0, 0, nullptr),
              IMGERR_BADARG);
}

TEST_F(Display_, BufferModesTakeOnlyTheirFormats) {
    KelWindow *w = open(16, 16, false);
    // Sixteen pixels at four bytes, enough for the RGBA case, which needs the most.
    Bytes map(4 * 4, 3), rgb(4 * 4 * 4, 200);
    uint8_t red[256] = {}, green[256] = {}, blue[256] = {};
    // The map holds 3 everywhere, so this is the one palette entry that the draws use.
    red[3] = 50, green[3] = 60, blue[3] = 70;
    ImageSize s{4, 4};
    KelRect big{0, 0, 15, 15};  // larger than the raster: only 4 x 4 drawn
    // Modes 0, 6 and 9 succeed without drawing. The other modes either draw or refuse the format,
    // and the BYTEMAP2 case has to stay last because its pixels are examined after the loop.
    struct Case { int32_t mode, format; void *data; int32_t want; } cases[] = {
        {0, IMAGEFMT_BYTEMAP, map.data(), 0},      {6, IMAGEFMT_BYTEMAP, map.data(), 0},
        {9, IMAGEFMT_BYTEMAP, map.data(), 0},      {1, IMAGEFMT_BYTEMAP, map.data(), IMGERR_BADARG},
        {5, IMAGEFMT_PACKBYTE, map.data(), IMGERR_BADARG}, {5, IMAGEFMT_BITMAP, map.data(), IMGERR_BADARG},
        {2, IMAGEFMT_BITMAP, map.data(), IMGERR_BADARG},   {3, IMAGEFMT_RGBROWS, rgb.data(), IMGERR_BADARG},
        {1, IMAGEFMT_RGBA, rgb.data(), 0},         {2, IMAGEFMT_BYTEMAP, map.data(), 0},
        {5, IMAGEFMT_BYTEMAP2, map.data(), 0},
    };
    for (const Case &c : cases) {
        qhWindow_drawLogClear();
        EXPECT_EQ(imageDLM_displayRasterBuffer(w, &big, c.data, &s, c.format, c.mode, red, green, blue, 256, nullptr),
                  c.want) << c.mode << " " << c.format;
        // A refused call and a mode that draws nothing must both leave the draw log empty, so a
        // refusal cannot come after part of the picture was drawn.
        if (c.want != 0 || c.mode == 0 || c.mode == 6 || c.mode == 9) {
            EXPECT_EQ(qhWindow_drawLogCount(), 0);
        }
    }
    // Takes the red byte as an index and checks that green and blue belong to the same entry. A
    // red of 50, for example, would need 205 and 94, as 50 * 7 = 350 wraps to 94.
    EXPECT_EQ(px(w, 3, 3), colour(int(px(w, 3, 3) & 0xFF)));  // the last draw: a screen palette entry
    EXPECT_EQ(px(w, 4, 4), 0u);
    EXPECT_EQ(map[0], 3);  // the caller's map is not remapped
}

TEST_F(Display_, TransparentDrawsSkipTheKey) {
    KelWindow *w = open(8, 4, true);
    // Four columns by two rows with 7 as the key: row 0 is all key, and row 1 shows only its
    // second and fourth pixels.
    uint8_t map[2 * 4] = {7, 7, 7, 7, 7, 1, 7, 2};
    KelRect r{0, 0, 3, 1};
    // The same pixels must appear whether the host draws transparently itself or refuses and the
    // library draws the runs.
    for (int hostDraws : {1, 0}) {
        qhScreen_clear(0);
        qhWindow_setTransparentDrawing(hostDraws);
        qhWindow_drawLogClear();
        EXPECT_EQ(imageDLM_transparentRasterDataDraw(w, &r, map, 0, 0, 0, 0, 0, 7), 0);
        EXPECT_EQ(qhScreen_pixel(0, 10 + 1, 21), 1);
        EXPECT_EQ(qhScreen_pixel(0, 10 + 3, 21), 2);
        // A key pixel between two drawn ones keeps the cleared background.
        EXPECT_EQ(qhScreen_pixel(0, 10 + 2, 21), 0);
        // Our own runs: the transparent row 0 gives no call, row 1 two runs.
        if (!hostDraws) {
            EXPECT_EQ(qhWindow_drawLogCount(), 2);
        }
    }
    // Two by two triplets in which only (1, 2, 3), at the right of the first row, differs from the
    // key.
    uint8_t rgb[2 * 3 * 2] = {9, 9, 9, 1, 2, 3, 9, 9, 9, 9, 9, 9};
    uint8_t key[3] = {9, 9, 9};
    KelRect rr{0, 2, 1, 3};
    // Two pixels of three bytes need 6 bytes a row, so a row length of 4 is refused.
    EXPECT_EQ(imageDLM_transparentRgbDataDraw(w, &rr, 0, rgb, 4, nullptr, key), IMGERR_TYPENOTFOUND);
    // The rectangle covers rows 2 and 3 and the clip ends at row 2, which is the row with the one
    // visible pixel. That leaves a single draw call.
    KelRect clip{0, 0, 7, 2};
    qhWindow_drawLogClear();
    EXPECT_EQ(imageDLM_transparentRgbDataDraw(w, &rr, 0, rgb, 6, &clip, key), 0);
    EXPECT_EQ(qhWindow_drawLogCount(), 1);
    EXPECT_FALSE(w->clipOverride.hasRect);  // put back
}

TEST_F(Display_, DisplayFindsTheFileOrSaysWhy) {
    riotest::TempDir d;
    std::string f = d.path("pic.tif");
    Bytes rgb = pxtest::randomBytes(4 * 4 * 3, 2);
    ImageSize s{4, 4};
    ASSERT_EQ(imageDLM_createFileFromRGB(f.c_str(), IMAGETYPE_TIFF, COLORMODE_RGB, &s, rgb.data(), nullptr), 0);
    // The files are asked for by bare name below, so they are found only through this directory.
    setenv("QL_IMAGEOUT", d.path("").c_str(), 1);
    std::string longName(3000, 'x');
    // The text has more format marks than the one name to fill in. The check below expects %s
    // replaced and the others left as they stand, with a 3000 character name not cut short.
    kelResource_define(IMAGE_MSG_LIST, IMAGE_MSG_NOTFOUND, "No %s here %d %n");
    EXPECT_EQ(imageDLM_display(longName.c_str(), -1, 0), IMGERR_FAILED);
    EXPECT_TRUE(logged("No " + longName + " here %d %n"));
    EXPECT_EQ(imageDLM_display("pic.tif", -1, 77), 0);
    // The dialog gets the full path that the search found, not the bare name that was passed.
    EXPECT_STREQ(qhDialog_shownFile(), f.c_str());
    EXPECT_EQ(qlDialogStateP->imageValue, 77);
    EXPECT_EQ(imageDLM_display("pic", IMAGETYPE_AVI, 0), IMGERR_FAILED);  // ".jpg" default: not found
    kelResource_define(IMAGE_MSG_LIST, IMAGE_MSG_NOTIMPORT, "Cannot show %s");
    EXPECT_EQ(imageDLM_display("pic.tif", 99, 0), IMGERR_FAILED);  // a type outside the import list
    EXPECT_TRUE(logged("Cannot show " + f));
    // The log still holds "Cannot show" from the call above, which would spoil the check for
    // silence that follows.
    qhLog_clear();
    std::string odd = d.path("pic.qqq");
    ASSERT_EQ(std::rename(f.c_str(), odd.c_str()), 0);
    EXPECT_EQ(imageDLM_display("pic.qqq", -1, 0), IMGERR_FAILED);  // no type by extension: silent
    EXPECT_FALSE(logged("Cannot show"));
    // The last case opens pic.tif again, so the name has to be put back first.
    ASSERT_EQ(std::rename(odd.c_str(), f.c_str()), 0);
    qhDialog_reset();
    // The file is found and its type is valid this time, so the failure can come only from the
    // dialog.
    qhDialog_setCannotOpen(1);
    EXPECT_EQ(imageDLM_display("pic.tif", IMAGETYPE_TIFF, 0), IMGERR_FAILED);
    qhDialog_reset();
    unsetenv("QL_IMAGEOUT");
}

TEST_F(Display_, DrawMatchesImageMagickScaleAtTheContentSize) {
    riotest::TempDir d;
    int W = 0, H = 0;
    Bytes photo = pxtest::builtinPhoto(d, "-seed 3 -size 64x48 plasma:", &W, &H);
    ASSERT_FALSE(photo.empty());
    std::string ppm = d.path("in.ppm"), tif = d.path("in.tif"), ref = d.path("ref.ppm");
    pxtest::writePnm(ppm, '6', W, H, photo);
    ASSERT_EQ(riotest::run("pnmtotiff " + ppm + " > " + tif + " 2>/dev/null"), 0);
    // Width, height and allowed difference per channel: at the picture's own size the pixels must
    // be equal, while at a half and a quarter the averages may round differently by 1.
    for (auto [w, h, tol] : {std::tuple{64, 48, 0}, std::tuple{32, 24, 1}, std::tuple{16, 12, 1}}) {
        KelWindow *win = open(w, h, false);
        ASSERT_EQ(imageDLM_draw(win, tif.c_str()), 0);
        // The "!" makes ImageMagick use exactly this size without keeping the aspect ratio.
        ASSERT_EQ(riotest::run("convert-im6.q16 " + ppm + " -scale " + std::to_string(w) + "x" + std::to_string(h) +
                               "! " + ref),
                  0);
        int rw, rh;
        Bytes want = pxtest::readPnm(ref, &rw, &rh);
        ASSERT_EQ(rw, w);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Byte k of the pixel, counted from the low end, is channel k of the reference
                // triplet, so shifting by 8 * k lines them up.
                uint32_t p = px(win, x, y);
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int((p >> (8 * k)) & 0xFF) - want[(size_t(y) * w + x) * 3 + k]));
            }
        EXPECT_LE(worst, tol) << w << "x" << h;
    }
    KelWindow *win = open(4, 4, false);
    // The right and bottom edges lie before the left and top ones, which leaves no content area to
    // draw into.
    win->content = {0, 0, -1, -1};
    EXPECT_EQ(imageDLM_draw(win, tif.c_str()), IMGERR_FAILED);
}

// ---- Raster elements ----------------------------------------------------------

// A header element of the creator's layout with hand-made components.
struct Hand {
    ElementDescr *d = nullptr;
    // Frees the element also when an ASSERT leaves the test early.
    ~Hand() { kelElmdscr_freeAll(&d); }
};

// Writes the header bytes by hand so that tests can store values the creator would not. Each tuple
// is column, row, pixel count and stored bytes, and is not checked against the raster's size. The
// caller owns the result, which is null if the header element cannot be made.
ElementDescr *makeRaster(int orient, int fmt, int w, int h, int first, int second,
                         const std::vector<std::tuple<int, int, int, Bytes>> &comps) {
    Bytes e(140, 0);
    e[0] = 1;
    e[1] = KEL_TYPE_RASTER_HEADER;
    // Lengths count 16-bit words and leave out the bytes before their own starting point: (140 -
    // 4) / 2 = 68 here and (140 - 36) / 2 = 52 in the next field.
    rio::putLe16(e.data() + 2, (140 - 4) / 2);
    rio::putLe16(e.data() + 30, (140 - 36) / 2);
    // The orientation takes the low three bits and the format starts at bit 3: orientation 4 with
    // format 2 gives 4 | 16 = 20.
    rio::putLe16(e.data() + 48, uint16_t(orient | fmt << 3));
    e[50] = uint8_t(first), e[51] = uint8_t(second);
    rio::putLe32(e.data() + 52, uint32_t(w));
    rio::putLe32(e.data() + 56, uint32_t(h));
    rio::putLe32(e.data() + 68, uint32_t(h));  // origin y: top left at (0, h)
    double one = 1.0;
    // Copied as bytes because offset 84 is not a multiple of 8, so a double could not be stored
    // there directly.
    std::memcpy(e.data() + 84, &one, 8);
    ElementDescr *d = nullptr;
    if (kelElmdscr_new(&d, e.data(), 140) != 0) return nullptr;
    for (auto &[col, row, pixels, data] : comps) {
        // Data is padded to an even size since the lengths count words: 3 bytes take 4, for a
        // component of 52 bytes.
        Bytes c(48 + ((data.size() + 1) & ~size_t(1)), 0);
        c[0] = 1;
        c[1] = KEL_TYPE_RASTER_COMPONENT;
        rio::putLe16(c.data() + 2, uint16_t((c.size() - 4) / 2));
        rio::putLe16(c.data() + 30, uint16_t((c.size() - 36) / 2));
        rio::putLe16(c.data() + 40, uint16_t(col));
        rio::putLe16(c.data() + 42, uint16_t(row));
        rio::putLe16(c.data() + 44, uint16_t(pixels));
        // The size without the padding byte, so that a reader can tell data from filling.
        rio::putLe16(c.data() + 46, uint16_t(data.size()));
        // The data pointer of an empty vector may be null, which memcpy does not allow even for
        // zero bytes.
        if (!data.empty()) std::memcpy(c.data() + 48, data.data(), data.size());
        kelElmdscr_appendElement(d, c.data(), uint32_t(c.size()));
    }
    return d;
}

TEST_F(Display_, ElementDataThatOverrunsIsRefused) {
    // Each raster is 4 by 2. Column 2 plus 3 pixels ends at 5, past the width. Runs of 2 and 2
    // make 4 where 3 are announced, and runs of 1 and 1 make only 2 of 4. In the unit cases a
    // count byte of 0 says that a 16-bit count follows: {5, 0, 4, 0} is four units of 5, while {5,
    // 0, 3} ends in the middle of the count.
    struct Case { const char *what; int fmt, col, row, pixels; Bytes data; int32_t want; } cases[] = {
        {"fits", 2, 1, 1, 3, {1, 2, 3}, 0},
        {"column + count past width", 2, 2, 0, 3, {1, 2, 3}, IMGERR_BADHEADER},
        {"row past height", 2, 0, 2, 1, {1}, IMGERR_BADHEADER},
        {"data shorter than count", 2, 0, 0, 4, {1, 2}, IMGERR_BADHEADER},
        {"runs past count", 9, 0, 0, 3, {2, 0, 2, 0}, IMGERR_BADHEADER},
        {"runs short of count", 9, 0, 0, 4, {1, 0, 1, 0}, IMGERR_BADHEADER},
        {"units past count", 24, 0, 0, 3, {5, 2, 6, 2}, IMGERR_BADHEADER},
        {"unit count cut", 24, 0, 0, 3, {5, 0, 3}, IMGERR_BADHEADER},
        {"16-bit unit count", 24, 0, 0, 4, {5, 0, 4, 0}, 0},
        {"bits shorter than count", 1, 0, 0, 4, {}, IMGERR_BADHEADER},
    };
    for (const Case &c : cases) {
        // Declared inside the loop, so each case frees its element before the next one is built.
        Hand h;
        h.d = makeRaster(4, c.fmt, 4, 2, 1, 2, {{c.col, c.row, c.pixels, c.data}});
        ASSERT_NE(h.d, nullptr);
        uint8_t *map = nullptr;
        int32_t a, b;
        EXPECT_EQ(imageDLM_rasterElementToByteMap(&map, &a, &b, h.d, nullptr, nullptr), c.want) << c.what;
        if (map) dlmSystem_kelFree(map);
    }
    Hand h;
    h.d = makeRaster(4, 2, 4, 2, 1, 2, {});
    uint8_t *bits = nullptr;
    // The header announces byte data, so a request for a bit map is refused although there are no
    // components to decode.
    EXPECT_EQ(imageDLM_rasterElementToBitMap(&bits, nullptr, nullptr, h.d, nullptr), IMGERR_BADARG);
}

TEST_F(Display_, OrientationsTurnUpright) {
    // Stored lines 0: (1, 2, 3), 1: (4, 5, 6) as byte data, value v = index v - 1.
    for (int orient = 0; orient < 8; ++orient) {
        Hand h;
        h.d = makeRaster(orient, 2, 3, 2, 0, 0, {{0, 0, 3, {1, 2, 3}}, {0, 1, 3, {4, 5, 6}}});
        uint8_t *map = nullptr;
        ASSERT_EQ(imageDLM_rasterElementToByteMap(&map, nullptr, nullptr, h.d, nullptr, nullptr), 0);
        ImageSize stored{3, 2};
        // The conversion takes the address of the pointer, so the buffer comes from the allocator
        // whose free call releases it below.
        void *ref = dlmSystem_kelMalloc(6);
        uint8_t v[6] = {0, 1, 2, 3, 4, 5};
        std::memcpy(ref, v, 6);
        // Turns the same six indices with the separate conversion function. The test shows that
        // both paths agree for each orientation.
        ASSERT_EQ(imageDLM_convertToUpperLeftHorizontal(&ref, &stored, orient, IMAGEFMT_BYTEMAP, nullptr), 0);
        EXPECT_EQ(0, std::memcmp(map, ref, 6)) << orient;
        // Orientations 0 to 3 swap the axes, so 3 by 2 becomes 2 wide; 4 to 7 keep the width. The
        // conversion updates the size in place.
        EXPECT_EQ(stored.x, orient < 4 ? 2 : 3);
        dlmSystem_kelFree(ref);
        dlmSystem_kelFree(map);
    }
}

TEST_F(Display_, CreatedElementsDecodeToTheDitheredMap) {
    riotest::TempDir d;
    int W, H;
    Bytes photo = pxtest::builtinPhoto(d, "-seed 9 -size 40x30 plasma:", &W, &H);
    ASSERT_FALSE(photo.empty());
    Bytes planar = pxtest::planarFromInterleaved(photo, W, H);
    ImageSize s{W, H};
    DPoint3d o{100, 200, 0};
    ElementDescr *e = nullptr;
    ASSERT_EQ(imageDLM_createRasterFromRGB(&e, planar.data(), &s, &o, 2.0, 5, 0, 0, nullptr), 0);
    EXPECT_STREQ(kelColor_colorTableName(), "Image Palette");
    uint8_t table[768], r[256], g[256], b[256];
    // Read after the element is created, because creation replaces the colour table and the
    // indices refer to the new one.
    kelColor_getColorTable(table);
    for (int i = 0; i < 256; ++i) r[i] = table[3 * i], g[i] = table[3 * i + 1], b[i] = table[3 * i + 2];
    uint8_t *want = nullptr;
    ASSERT_EQ(imageDLM_RGBToMap(&want, planar.data(), &s, r, g, b, 256, nullptr), 0);
    // Maps each index to itself, so the decoded bytes can be compared with the dithered map
    // directly.
    int32_t identity[256];
    for (int i = 0; i < 256; ++i) identity[i] = i;
    uint8_t *got = nullptr;
    ASSERT_EQ(imageDLM_rasterElementToByteMap(&got, nullptr, nullptr, e, identity, nullptr), 0);
    EXPECT_EQ(0, std::memcmp(got, want, size_t(W) * H));
    // Components: 40 pixels a row, one each, values index + 1.
    int32_t col, row, pixels;
    const uint8_t *data;
    uint32_t bytes;
    ASSERT_EQ(kelRaster_extractComponent(&col, &row, &pixels, &data, &bytes, e->components), 0);
    EXPECT_EQ(pixels, W);
    // The stored byte is one above the index, and the decoder takes the one off again.
    EXPECT_EQ(data[0], want[0] + 1);
    dlmSystem_kelFree(got);
    dlmSystem_kelFree(want);
    kelElmdscr_freeAll(&e);
}

TEST_F(Display_, CreatedElementsDitherAboutAsWellAsPnmremap) {
    riotest::TempDir d;
    int W, H;
    Bytes photo = pxtest::builtinPhoto(d, "-seed 21 -size 48x36 plasma:", &W, &H);
    ASSERT_FALSE(photo.empty());
    Bytes planar = pxtest::planarFromInterleaved(photo, W, H);
    ImageSize s{W, H};
    DPoint3d o{0, 0, 0};
    ElementDescr *e = nullptr;
    ASSERT_EQ(imageDLM_createRasterFromRGB(&e, planar.data(), &s, &o, 1.0, 1, 0, 0, nullptr), 0);
    Bytes table(768);
    kelColor_getColorTable(table.data());
    uint8_t *map = nullptr;
    ASSERT_EQ(imageDLM_rasterElementToByteMap(&map, nullptr, nullptr, e, nullptr, nullptr), 0);
    Bytes decoded(size_t(W) * H * 3);
    // Turns indices back into colours with the table that creation installed, to be measured
    // against the source picture.
    for (size_t i = 0; i < size_t(W) * H; ++i)
        for (int k = 0; k < 3; ++k) decoded[3 * i + k] = table[3 * map[i] + k];
    dlmSystem_kelFree(map);
    kelElmdscr_freeAll(&e);
    const std::string in = d.path("in.ppm"), tab = d.path("table.ppm"), ref = d.path("ref.ppm"), got = d.path("got.ppm");
    pxtest::writePnm(in, '6', W, H, photo);
    // Written as a picture 256 pixels wide and 1 high, so that pnmremap dithers with the same
    // palette and only the dithering differs.
    pxtest::writePnm(tab, '6', 256, 1, table);
    pxtest::writePnm(got, '6', W, H, decoded);
    ASSERT_EQ(riotest::run("pnmremap -floyd -mapfile=" + tab + " " + in + " > " + ref + " 2>/dev/null"), 0);
    auto psnr = [&](const std::string &f) {
        double r = 0, g = 0, b = 0;
        std::string outp = pxtest::capture("pnmpsnr -rgb -machine " + in + " " + f + " 2>/dev/null");
        // Output without three numbers, as from a failed command, gives -1. For the reference the
        // ASSERT_GT below stops the test; for our own picture -1 is below any positive reference
        // less 1, so the comparison fails.
        if (std::sscanf(outp.c_str(), "%lf %lf %lf", &r, &g, &b) != 3) return -1.0;
        return (r + g + b) / 3;
    };
    const double ours = psnr(got), theirs = psnr(ref);
    ASSERT_GT(theirs, 0);
    RecordProperty("ours_dB", std::to_string(ours));
    RecordProperty("pnmremap_dB", std::to_string(theirs));
    EXPECT_GE(ours, theirs - 1.0) << "ours " << ours << " dB, pnmremap " << theirs << " dB";
}

TEST_F(Display_, WideBilevelRowsRoundTrip) {
    // Wider than 65535, the most a 16-bit column or count can hold, and not a multiple of 8, so
    // the last byte of each row is partly used.
    const int W = 70001, H = 2;
    Bytes planar(size_t(W) * 3 * H, 0);
    // Row 0 white from 3 to 69999, row 1 alternating near the end.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Row 1 is white only at the odd columns 69991 to 69999. These five pixels lie beyond
            // 65535, so a column that wraps at 16 bits would misplace them.
            bool white = y == 0 ? (x >= 3 && x < 70000) : (x > 69990 && x % 2);
            for (int k = 0; k < 3; ++k) planar[(size_t(y) * 3 + k) * W + x] = white ? 255 : 0;
        }
    uint8_t table[768] = {};
    // Entry 1 is white and the rest stay black. Black thus occurs 255 times, and the test expects
    // the first of them, index 0.
    table[3 * 1] = table[3 * 1 + 1] = table[3 * 1 + 2] = 255;
    qhColor_setDesignTable(0, table, 256);
    ImageSize s{W, H};
    DPoint3d o{0, 10, 0};
    ElementDescr *e = nullptr;
    ASSERT_EQ(imageDLM_createRasterFromRGB(&e, planar.data(), &s, &o, 1.0, 1, 1, 0, nullptr), 0);
    uint8_t *bits = nullptr;
    int32_t second = -1, first = -1;
    ASSERT_EQ(imageDLM_rasterElementToBitMap(&bits, &second, &first, e, nullptr), 0);
    // (70001 + 7) / 8 = 8751 bytes a row.
    const size_t rb = (W + 7) / 8;
    // The set pixels are the less used index (white in row 1 is rare overall? no:
    // white dominates), so compare through the colours.
    int setIndex = second;  // bit 10: set pixels take the second colour
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The three planes are equal, so the red one is enough.
            bool white = planar[(size_t(y) * 3) * W + x] == 255;
            bool set = bits[rb * y + x / 8] & (0x80 >> (x % 8));
            // Compares colour indices and not raw bits, because the element may store either
            // colour as the set one.
            ASSERT_EQ(set ? setIndex : first, white ? 1 : 0) << x << "," << y;
        }
    dlmSystem_kelFree(bits);
    kelElmdscr_freeAll(&e);
}

TEST_F(Display_, AStopLeavesTheColourTableAndNoDescriptor) {
    Bytes planar = pxtest::randomBytes(30 * 20 * 3, 4);
    ImageSize s{30, 20};
    DPoint3d o{0, 0, 0};
    uint8_t before[768], after[768];
    kelColor_getColorTable(before);
    const int32_t changes = kelColor_colorTableChangeCount();
    // Stops the work early, soon after and later on, so that different amounts of it have to be
    // undone.
    for (int at : {1, 3, 25}) {
        ElementDescr *e = reinterpret_cast<ElementDescr *>(1);
        // Counted before the call: an equal count afterwards shows that a stopped creation frees
        // its blocks.
        int64_t blocks = qhMem_liveBlocks(QH_FAMILY_KEL);
        int32_t st = imageDLM_createRasterFromRGB(&e, planar.data(), &s, &o, 1.0, 1, 0, 0, pxtest::resetStop(at, 7));
        EXPECT_NE(st, 0) << at;
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(qhMem_liveBlocks(QH_FAMILY_KEL), blocks);
    }
    kelColor_getColorTable(after);
    EXPECT_EQ(0, std::memcmp(before, after, 768));
    // The bytes alone would miss a table that was replaced and then restored; the change count
    // shows that it was not touched at all.
    EXPECT_EQ(kelColor_colorTableChangeCount(), changes);
    qhtest::forEachAllocationFailure([&] {
        ElementDescr *e = nullptr;
        int32_t st = imageDLM_createRasterFromRGB(&e, planar.data(), &s, &o, 1.0, 1, 1, 0, nullptr);
        // Success must come with an element, and failure with a null pointer and the out-of-memory
        // status; any mixture fails.
        bool ok = st == 0 ? e != nullptr : (e == nullptr && st == IMGERR_NOMEMORY);
        kelElmdscr_freeAll(&e);
        return ok;
    });
}

// The window shows design (x, y) at local (x, H - y): one design unit a pixel.
void placeWindow(KelWindow *w, double scale, double dx, double dy) {
    Transform t{};
    t.form3d[0][0] = scale;
    // Negative because design y grows upwards and window y downwards. A point lands at (scale * x
    // + dx, dy - scale * y).
    t.form3d[1][1] = -scale;
    t.form3d[2][2] = 1;
    t.form3d[0][3] = dx;
    t.form3d[1][3] = dy;
    w->designToLocal = t;
    w->viewScale = scale;
}

TEST_F(Display_, ElementDrawsMatchPillowAndDecodeOnce) {
    riotest::TempDir d;
    KelWindow *w = open(50, 40, false);
    // A 23 x 17 byte element, drawn at 2.37 pixels per design unit, reaching
    // past the window on the left and bottom.
    const int EW = 23, EH = 17;
    Bytes idx = pxtest::randomBytes(size_t(EW) * EH, 8, 250);
    std::vector<std::tuple<int, int, int, Bytes>> comps;
    for (int y = 0; y < EH; ++y) {
        Bytes row(EW);
        // Stored one above the index, as the decoder expects, so an index has to stay below 255 to
        // fit in the byte.
        for (int x = 0; x < EW; ++x) row[x] = uint8_t(idx[size_t(y) * EW + x] + 1);
        comps.emplace_back(0, y, EW, row);
    }
    Hand h;
    h.d = makeRaster(4, 2, EW, EH, 1, 0, comps);
    const double scale = 2.37;
    // The element's top edge is at design y = 17, so dy adds 17 * scale to cancel that and leaves
    // 30.6.
    placeWindow(w, scale, -7.3, 30.6 + EH * scale);  // top-left of the element at local (-7.3, 30.6)
    KelDrawRequest req{0, 1, 2, 1.0, nullptr};
    ASSERT_EQ(imageDLM_rasterElementDraw(h.d, w, &req), 0);
    // The same element and request again: the decode count must stay at 1, so the second draw has
    // to use the kept pixels.
    ASSERT_EQ(imageDLM_rasterElementDraw(h.d, w, &req), 0);
    EXPECT_EQ(imageDLM_rasterCacheDecodes(), 1);
    // The reference: Pillow's affine nearest transform of the index image
    // over the visible pixel centres.
    const int x0 = 0, y0 = 31, x1 = 46, y1 = 39;  // pixels whose centres lie in the element
    // Window pixel centres turned back into element pixels: column 0 gives (0.5 + 7.3) / 2.37,
    // about 3.29.
    const double u0 = (x0 + 0.5 + 7.3) / scale, u1 = (x1 + 0.5 + 7.3) / scale;
    const double v0 = (y0 + 0.5 - 30.6) / scale, v1 = (y1 + 0.5 - 30.6) / scale;
    std::string pgm = d.path("idx.pgm"), out = d.path("ref.pgm");
    pxtest::writePnm(pgm, '5', EW, EH, idx);
    const int W = x1 - x0 + 1, H = y1 - y0 + 1;
    char script[1024];
    // Pillow samples at output pixel centres and so adds half a step itself; taking off sx / 2 and
    // sy / 2 cancels that. The %.17g format passes the doubles on without loss.
    std::snprintf(script, sizeof script,
                  "from PIL import Image\n"
                  "im=Image.open('%s'); W,H=%d,%d; u0,u1,v0,v1=%.17g,%.17g,%.17g,%.17g\n"
                  "sx=(u1-u0)/(W-1); sy=(v1-v0)/(H-1)\n"
                  "im.transform((W,H),Image.AFFINE,(sx,0,u0-sx/2+0.001,0,sy,v0-sy/2+0.001),"
                  "resample=Image.NEAREST).save('%s')\n",
                  pgm.c_str(), W, H, u0, u1, v0, v1, out.c_str());
    std::string py = d.path("ref.py");
    FILE *f = std::fopen(py.c_str(), "w");
    std::fputs(script, f);
    std::fclose(f);
    ASSERT_EQ(riotest::run("/usr/bin/python3 " + py), 0);
    Bytes want = pxtest::readPnm(out);
    ASSERT_EQ(want.size(), size_t(W) * H);
    int differ = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (px(w, x0 + x, y0 + y) != colour(want[size_t(y) * W + x])) {
                ++differ;
                if (differ < 6) ADD_FAILURE() << x << "," << y << " got " << px(w, x0 + x, y0 + y) << " want " << colour(want[size_t(y) * W + x]);
            }
    RecordProperty("differing", differ);
    EXPECT_LE(differ, 2) << "of " << W * H;
    // The centre of row 30 is at 30.5, just above the element's top edge at 30.6.
    EXPECT_EQ(px(w, 0, 30), 0u);  // above the element
    // Outside the view: IMGERR_FAILED and no decode of a new key.
    placeWindow(w, scale, 500, 500);
    // A different third value makes this a new key, so an unchanged decode count cannot be
    // explained by a hit on the kept pixels.
    KelDrawRequest other{0, 1, 3, 1.0, nullptr};
    EXPECT_EQ(imageDLM_rasterElementDraw(h.d, w, &other), IMGERR_FAILED);
    EXPECT_EQ(imageDLM_rasterCacheDecodes(), 1);
}

}  // namespace
