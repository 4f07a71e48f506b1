// Windows and frame buffers: every drawing call read back through the
// host's capture, on RGB and indexed screens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qhtest.h"
#include "quillhost/design.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        char t[] = "/tmp/qhwinXXXXXX";
        path = mkdtemp(t);
    }
    ~Scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// A palette of 256 distinct colours for indexed screens.
std::vector<uint8_t> distinctPalette() {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = static_cast<uint8_t>(i);
        p[3 * i + 1] = static_cast<uint8_t>(255 - i);
        p[3 * i + 2] = static_cast<uint8_t>((i * 7) & 255);
    }
    return p;
}

class Windows : public qhtest::HostTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        qhScreen_reset();
        qhWindow_reset();
        qhScreen_setSize(0, 64, 48);
        if (indexed()) {
            KelDisplayDescr d = {8, 1.0, 0, 0};
            qhScreen_setDisplay(0, &d);
            pal = distinctPalette();
            qhScreen_setPalette(0, pal.data(), 256);
        } else {
            const KelColorSettings *s = kelColor_getColorSettings(0);
            pal.assign(s->colorTable, s->colorTable + 3 * s->count);
        }
        qhScreen_clear(0);
        win = qhWindow_openView(0, 0, kOx, kOy, 40, 30);
        ASSERT_NE(win, nullptr);
    }
    void TearDown() override {
        qhWindow_reset();
        qhScreen_reset();
        qhtest::HostTest::TearDown();
    }
    bool indexed() const { return GetParam(); }

    // The whole screen in both capture formats.
    std::vector<uint8_t> capture(int format) {
        KelRect r = {0, 0, 63, 47};
        std::vector<uint8_t> out(64 * 48 * (format == 1 ? 1 : 3), 0xEE);
        EXPECT_EQ(kelGraph_saveImage(out.data(), out.size(), &r, 0, format), 0);
        return out;
    }
    // Every screen pixel holds palette entry `value` where `on` says, 0 elsewhere.
    void expectPixels(const std::set<std::pair<int, int>> &on, int value) {
        std::vector<int> model(64 * 48, 0);
        for (auto &p : on) model[p.second * 64 + p.first] = value;
        expectScreen(model);
    }
    // The screen holds palette entry model[y * 64 + x] at (x, y), through
    // both capture formats.
    void expectScreen(const std::vector<int> &model) {
        std::vector<uint8_t> idx = capture(1), rgb = capture(2);
        int bad = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                int want = model[y * 64 + x];
                const uint8_t *c = &rgb[3 * (y * 64 + x)];
                bool ok = idx[y * 64 + x] == want && c[0] == pal[3 * want] &&
                          c[1] == pal[3 * want + 1] && c[2] == pal[3 * want + 2];
                if (!ok && bad++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(bad, 0);
    }
    static constexpr int kOx = 10, kOy = 5;
    std::vector<uint8_t> pal;
    KelWindow *win = nullptr;
};

TEST_P(Windows, LineStringsAndPointsLandExactlyWithPenAndClip) {
    ASSERT_EQ(kelGraph_setWindowLineStyle(win, 0, 3, 0, 0), 0);
    KelIPoint pts[] = {{2, 2}, {6, 2}, {6, 5}, {9, 8}};
    ASSERT_EQ(kelWindow_lineStringDraw(win, pts, 4, 0), 0);
    std::set<std::pair<int, int>> on;
    for (int x = 2; x <= 6; ++x) on.insert({kOx + x, kOy + 2});
    for (int y = 2; y <= 5; ++y) on.insert({kOx + 6, kOy + y});
    for (int k = 0; k <= 3; ++k) on.insert({kOx + 6 + k, kOy + 5 + k});
    expectPixels(on, 3);

    // Weight 2: a 3 x 3 pen centred on the point.
    ASSERT_EQ(kelGraph_setWindowLineStyle(win, 0, 3, 0, 2), 0);
    ASSERT_EQ(kelWindow_pointDraw(win, 20, 20, 0), 0);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) on.insert({kOx + 20 + dx, kOy + 20 + dy});
    expectPixels(on, 3);

    // Lines across the content edge and far beyond it stop at the content
    // area; the call with the widest coordinates returns at once.
    ASSERT_EQ(kelGraph_setWindowLineStyle(win, 0, 3, 0, 0), 0);
    KelIPoint across[] = {{-5, 25}, {60, 25}};
    ASSERT_EQ(kelWindow_lineStringDraw(win, across, 2, 0), 0);
    for (int x = 0; x < 40; ++x) on.insert({kOx + x, kOy + 25});
    KelIPoint wide[] = {{INT32_MIN, 27}, {INT32_MAX, 27}};
    ASSERT_EQ(kelWindow_lineStringDraw(win, wide, 2, 0), 0);
    for (int x = 0; x < 40; ++x) on.insert({kOx + x, kOy + 27});
    expectPixels(on, 3);

    // The clip override narrows drawing; removing it restores the content area.
    KelRect clip = {30, 0, 32, 29};
    ASSERT_EQ(kelWindow_clipOverrideSet(win, &clip), 0);
    KelIPoint row[] = {{0, 10}, {39, 10}};
    ASSERT_EQ(kelWindow_lineStringDraw(win, row, 2, 0), 0);
    for (int x = 30; x <= 32; ++x) on.insert({kOx + x, kOy + 10});
    ASSERT_EQ(kelWindow_clipOverrideSet(win, nullptr), 0);
    expectPixels(on, 3);

    // A dashed style follows its pattern bit by bit.
    ASSERT_EQ(kelGraph_setWindowLineStyle(win, 0x0005, 3, 1, 0), 0);
    KelIPoint dash[] = {{0, 0}, {5, 0}};
    ASSERT_EQ(kelWindow_lineStringDraw(win, dash, 2, 0), 0);
    on.insert({kOx + 0, kOy});
    on.insert({kOx + 2, kOy});
    expectPixels(on, 3);

    // Colours outside the screen palette draw nothing and say so.
    ASSERT_EQ(kelGraph_setWindowLineStyle(win, 0, 5000, 0, 0), 0);
    EXPECT_EQ(kelWindow_pointDraw(win, 1, 1, 0), -1);
    expectPixels(on, 3);

    // Every call was logged with the rectangle it asked for.
    const char *fn = nullptr;
    void *w = nullptr;
    KelRect r;
    ASSERT_GE(qhWindow_drawLogCount(), 1);
    ASSERT_EQ(qhWindow_drawLogGet(0, &fn, &w, &r), 0);
    EXPECT_STREQ(fn, "kelWindow_lineStringDraw");
    EXPECT_EQ(w, win);
    EXPECT_EQ(r.x0, 2);
    EXPECT_EQ(r.y0, 2);
    EXPECT_EQ(r.x1, 9);
    EXPECT_EQ(r.y1, 8);
}

TEST_P(Windows, ScreensDumpAsPpmThatNetpbmReads) {
    ASSERT_EQ(kelGraph_setWindowLineStyle(win, 0, 7, 0, 1), 0);
    KelIPoint pts[] = {{0, 0}, {39, 29}};
    ASSERT_EQ(kelWindow_lineStringDraw(win, pts, 2, 0), 0);
    Scratch tmp;
    std::string ppm = tmp.file("screen.ppm"), plain = tmp.file("plain.ppm");
    ASSERT_EQ(qhScreen_savePPM(0, ppm.c_str()), 0);
    ASSERT_EQ(std::system(("pnmtoplainpnm '" + ppm + "' > '" + plain + "' 2>/dev/null").c_str()), 0);
    FILE *f = std::fopen(plain.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char magic[3] = {};
    int w = 0, h = 0, maxval = 0;
    ASSERT_EQ(std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxval), 4);
    EXPECT_STREQ(magic, "P3");
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    std::vector<uint8_t> rgb = capture(2);
    int bad = 0, lit = 0;
    for (int i = 0; i < w * h * 3; ++i) {
        int v = 0;
        ASSERT_EQ(std::fscanf(f, "%d", &v), 1);
        if (v != rgb[i]) ++bad;
        if (v != 0) ++lit;
    }
    std::fclose(f);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(lit, 0);

    // The window's own dump is its content area.
    std::string wppm = tmp.file("window.ppm");
    ASSERT_EQ(qhWindow_savePPM(win, wppm.c_str()), 0);
    ASSERT_EQ(std::system(("pnmfile '" + wppm + "' | grep -q '40 by 30'").c_str()), 0);
}

// A palette entry's colour, and a small table of entries the tests draw with.
struct Colour {
    uint8_t r, g, b;
};

TEST_P(Windows, EveryDrawCallGivesItsPixelsBackExactly) {
    std::vector<int> model(64 * 48, 0);
    auto at = [&](int lx, int ly) -> int & { return model[(kOy + ly) * 64 + kOx + lx]; };
    auto entry = [&](int i) { return Colour{pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]}; };

    // Byte data at a stride with padding; the buffer ends with the last row
    // so that reading beyond what rect x stride covers would be caught.
    KelRect rect = {3, 4, 6, 6};
    const int stride = 7;
    std::vector<uint8_t> bytes(stride * 2 + 4, 0xFF);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) bytes[y * stride + x] = static_cast<uint8_t>(1 + x + 4 * y);
    ASSERT_EQ(kelWindow_rasterDataDraw(win, &rect, bytes.data(), stride, 0, 0, 0, 0), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) at(3 + x, 4 + y) = 1 + x + 4 * y;
    expectScreen(model);

    // Transparent byte data leaves the transparent index untouched.
    KelRect trect = {10, 4, 13, 4};
    uint8_t trow[4] = {20, 9, 21, 9};
    EXPECT_EQ(win32Intface_transparentRasterDataDraw(win, &trect, trow, 0, 0, 0, 0, 0, 9), 1);
    qhWindow_setTransparentDrawing(0);
    EXPECT_EQ(win32Intface_transparentRasterDataDraw(win, &trect, trow, 0, 0, 0, 0, 0, 9 | 1 << 24), 1);
    qhWindow_setTransparentDrawing(1);
    ASSERT_EQ(win32Intface_transparentRasterDataDraw(win, &trect, trow, 0, 0, 0, 0, 0, 9 | 1 << 24), 0);
    at(10, 4) = 20;
    at(12, 4) = 21;
    expectScreen(model);

    // RGB data in the three layouts, with palette colours so that indexed
    // screens find the same entries.
    for (int layout = 0; layout < 3; ++layout) {
        KelRect r = {2, 10 + 2 * layout, 4, 11 + 2 * layout};
        const int bpp = layout == 2 ? 4 : 3;
        std::vector<uint8_t> rgb(2 * 3 * bpp, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                int e = 30 + 10 * layout + 3 * y + x;
                Colour c = entry(e);
                uint8_t *row = &rgb[y * 3 * bpp];
                if (layout == 0)
                    row[x] = c.r, row[3 + x] = c.g, row[6 + x] = c.b;
                else
                    row[bpp * x] = c.r, row[bpp * x + 1] = c.g, row[bpp * x + 2] = c.b;
                at(2 + x, 10 + 2 * layout + y) = e;
            }
        ASSERT_EQ(kelWindow_rgbDataDraw(win, &r, rgb.data(), 0, layout, 0), 0) << layout;
    }
    expectScreen(model);

    // Dithered rows from planes and, with an offset, from triplets.
    uint8_t red[4], green[4], blue[4], triplets[12];
    for (int i = 0; i < 4; ++i) {
        Colour c = entry(60 + i);
        red[i] = c.r, green[i] = c.g, blue[i] = c.b;
        triplets[3 * i] = c.r, triplets[3 * i + 1] = c.g, triplets[3 * i + 2] = c.b;
    }
    ASSERT_EQ(kelDither_drawClipRow(win, 20, 2, 4, red, green, blue), 0);
    for (int i = 0; i < 4; ++i) at(20 + i, 2) = 60 + i;
    ASSERT_EQ(kelDither_drawClipRowWithOffset(win, 20, 3, 2, triplets, triplets + 1, triplets + 2, 3, 1), 0);
    at(20, 3) = 61;
    at(21, 3) = 62;
    expectScreen(model);

    // Pixel words through a view number and through the window itself.
    Colour c = entry(70);
    uint32_t word = c.r | c.g << 8 | c.b << 16 | 0xAB000000u;
    kelPixel_setByRGB(0, 30, 2, &word);
    at(30, 2) = 70;
    uint32_t words[3];
    for (int i = 0; i < 3; ++i) {
        Colour e = entry(71 + i);
        words[i] = e.r | e.g << 8 | e.b << 16;
        at(37 + i, 3) = 71 + i;
    }
    kelDither_drawClipRowRGB(reinterpret_cast<intptr_t>(win), 37, 42, 3, words);  // cut at x = 39
    expectScreen(model);

    // Polygon fill: pixels whose centres lie inside.
    DPoint2d quad[] = {{2, 20}, {6, 20}, {6, 23}, {2, 23}};
    ASSERT_EQ(kelGraph_polygonFill(win, quad, 4, 80), 0);
    for (int y = 20; y < 23; ++y)
        for (int x = 2; x < 6; ++x) at(x, y) = 80;
    DPoint2d tri[] = {{10, 20}, {16, 20}, {10, 26}};
    ASSERT_EQ(kelGraph_polygonFill(win, tri, 3, 81), 0);
    for (int y = 20; y < 26; ++y)
        for (int x = 10; x < 16; ++x)
            if (x + 0.5 < 16 - (y + 0.5 - 20)) at(x, y) = 81;
    expectScreen(model);

    // Byte data partly outside the content area are cut to it.
    KelRect edge = {38, 28, 41, 31};
    std::vector<uint8_t> block(16, 90);
    ASSERT_EQ(kelWindow_rasterDataDraw(win, &edge, block.data(), 0, 0, 0, 0, 0), 0);
    for (int y = 28; y < 30; ++y)
        for (int x = 38; x < 40; ++x) at(x, y) = 90;
    expectScreen(model);
    EXPECT_GE(qhWindow_drawCalls(win), 12);
}

// Rows the renderer hands over for a screen wider or taller than the view:
// whatever lies outside the content area is dropped before any pixel address
// is formed (the sanitizer build checks every frame buffer index).
TEST_P(Windows, PixelRowsOutsideTheContentDrawNothingThere) {
    struct Row {
        int32_t xFirst, xLast, y;
    } rows[] = {
        {40, 63, 2},       // starts right of the content
        {1000, 1010, 3},   // far right, beyond the frame buffer too
        {-30, -1, 4},      // wholly left
        {0, 5, 30},        // below
        {0, 5, -1},        // above
        {39, 45, 6},       // last column only
    };
    std::vector<uint32_t> words(64);
    for (int i = 0; i < 64; ++i) words[i] = pal[3 * 5] | pal[3 * 5 + 1] << 8 | pal[3 * 5 + 2] << 16;
    for (const Row &r : rows) {
        kelDither_drawClipRowRGB(reinterpret_cast<intptr_t>(win), r.xFirst, r.xLast, r.y, words.data());
        kelPixel_setByRGB(0, r.xFirst, r.y, words.data());
    }
    expectPixels({{kOx + 39, kOy + 6}}, 5);
}

TEST_P(Windows, CallersBoundsAreChecked) {
    std::vector<uint8_t> data(64, 1);
    KelRect inverted = {5, 5, 4, 6}, huge = {0, 0, KEL_MAX_DRAW_SIDE, 0}, ok = {0, 0, 3, 3};
    EXPECT_EQ(kelWindow_rasterDataDraw(win, &inverted, data.data(), 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(kelWindow_rasterDataDraw(win, &huge, data.data(), 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(kelWindow_rasterDataDraw(win, &ok, data.data(), 3, 0, 0, 0, 0), -1);  // stride < width
    EXPECT_EQ(kelWindow_rasterDataDraw(win, &ok, data.data(), -4, 0, 0, 0, 0), -1);
    EXPECT_EQ(kelWindow_rgbDataDraw(win, &ok, data.data(), 11, 1, 0), -1);
    EXPECT_EQ(kelWindow_rgbDataDraw(win, &ok, data.data(), 0, 3, 0), -1);
    EXPECT_EQ(kelDither_drawClipRow(win, 0, 0, -1, data.data(), data.data(), data.data()), -1);
    EXPECT_EQ(kelDither_drawClipRowWithOffset(win, 0, 0, 2, data.data(), data.data(), data.data(), 5, 0), -1);
    DPoint2d bad[] = {{0, 0}, {NAN, 1}, {1, 1}};
    EXPECT_EQ(kelGraph_polygonFill(win, bad, 3, 1), -1);
    EXPECT_EQ(kelGraph_polygonFill(win, bad, 2, 1), -1);
    KelIPoint pt = {0, 0};
    EXPECT_EQ(kelWindow_lineStringDraw(win, &pt, 0, 0), -1);
    // A window the host did not make, and a closed one, are refused.
    KelWindow stranger{};
    EXPECT_EQ(kelWindow_rasterDataDraw(&stranger, &ok, data.data(), 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(kelWindow_pointDraw(&stranger, 0, 0, 0), -1);
    qhWindow_closeView(0);
    EXPECT_EQ(kelWindow_pointDraw(win, 0, 0, 0), -1);
    EXPECT_EQ(kelWindow_isView(win), 0);
    std::vector<int> zero(64 * 48, 0);
    expectScreen(zero);
}

TEST_P(Windows, CapturesAreUnpaddedAndZeroBeyondTheScreen) {
    std::vector<uint8_t> fill(4, 5);
    KelRect r = {0, 0, 1, 1};
    ASSERT_EQ(kelWindow_rasterDataDraw(win, &r, fill.data(), 0, 0, 0, 0, 0), 0);
    // Screen rectangle reaching past the left and top edges.
    KelRect cap = {kOx - 2, kOy - 1, kOx + 1, kOy + 1};
    std::vector<uint8_t> idx(12, 0xEE), rgb(36, 0xEE);
    ASSERT_EQ(kelGraph_saveImage(idx.data(), idx.size(), &cap, 0, 1), 0);
    std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 5, 5, 0, 0, 5, 5};
    EXPECT_EQ(idx, want);
    KelRect outside = {-3, -3, -1, -1};
    ASSERT_EQ(kelGraph_saveImage(rgb.data(), 27, &outside, 0, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 27), std::vector<uint8_t>(27, 0));
    EXPECT_EQ(rgb[27], 0xEE);
    // Too small a buffer, a bad format or screen: refused, untouched.
    std::vector<uint8_t> small(11, 0xEE);
    EXPECT_EQ(kelGraph_saveImage(small.data(), small.size(), &cap, 0, 1), -1);
    EXPECT_EQ(kelGraph_saveImage(idx.data(), idx.size(), &cap, 0, 3), -1);
    EXPECT_EQ(kelGraph_saveImage(idx.data(), idx.size(), &cap, 1, 1), -1);
    EXPECT_EQ(small, std::vector<uint8_t>(11, 0xEE));
    // The empty-capture knob leaves the buffer as it was.
    qhWindow_setEmptyCapture(1);
    std::vector<uint8_t> sentinel(12, 0x5A);
    EXPECT_EQ(kelGraph_saveImage(sentinel.data(), sentinel.size(), &cap, 0, 1), 0);
    EXPECT_EQ(sentinel, std::vector<uint8_t>(12, 0x5A));
}

INSTANTIATE_TEST_SUITE_P(Screens, Windows, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Indexed" : "RGB"; });

}  // namespace

namespace {

class WindowServices : public qhtest::HostTest {
protected:
    void SetUp() override {
        qhtest::HostTest::SetUp();
        qhScreen_reset();
        qhWindow_reset();
    }
    void TearDown() override {
        qhWindow_reset();
        qhScreen_reset();
        qhtest::HostTest::TearDown();
    }
};

TEST_F(WindowServices, ViewWindowsHandlesTitlesAndCoordinates) {
    EXPECT_EQ(kelWindow_getFirst(), nullptr);
    KelWindow *v2 = qhWindow_openView(2, 0, 100, 50, 80, 60);
    KelWindow *dlg = qhWindow_create(0, 0, 0, 10, 10, "Dialog");
    ASSERT_NE(v2, nullptr);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(kelWindow_getFirst(), v2);
    EXPECT_EQ(kelWindow_viewWindowGet(2), v2);
    EXPECT_EQ(kelWindow_viewWindowGet(8), nullptr);
    EXPECT_EQ(kelWindow_isView(v2), 1);
    EXPECT_EQ(kelWindow_isView(dlg), 0);
    EXPECT_EQ(kelWindow_isView(kelWindow_viewWindowGet(3)), 0);  // closed
    EXPECT_EQ(kelWindow_viewNumGet(v2), 2);
    EXPECT_EQ(kelWindow_viewNumGet(dlg), -1);
    // The per-view records are one array: animate copies them whole.
    EXPECT_EQ(reinterpret_cast<char *>(kelWindow_viewWindowGet(1)) -
                  reinterpret_cast<char *>(kelWindow_viewWindowGet(0)),
              static_cast<ptrdiff_t>(sizeof(KelWindow)));

    intptr_t h = -1;
    EXPECT_EQ(kelWindow_nativeWindowHandleGet(&h, v2, 0), 0);
    EXPECT_NE(h, 0);
    EXPECT_EQ(kelWindow_nativeWindowHandleGet(&h, v2, 2), -1);  // no off-screen image
    EXPECT_EQ(h, 0);
    ASSERT_EQ(qhWindow_setHandles(v2, 11, 12, 13), 0);
    EXPECT_EQ(kelWindow_nativeWindowHandleGet(&h, v2, 2), 0);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(kelWindow_nativeWindowHandleGet(&h, v2, 3), -1);

    KelIPoint p = {130, 70};
    ASSERT_EQ(kelWindow_pointToLocal(&p, v2, &p), 0);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(p.y, 20);
    KelRect content;
    ASSERT_EQ(kelWindow_contentRectGet(&content, v2), 0);
    EXPECT_EQ(content.x1, 79);
    EXPECT_EQ(content.y1, 59);

    char title[KEL_WINDOW_TITLE_MAX];
    ASSERT_EQ(kelWindow_titleGet(v2, title, sizeof title), 0);
    EXPECT_STREQ(title, "View 3");
    std::string longTitle(400, 'x');
    ASSERT_EQ(kelWindow_titleSet(v2, longTitle.c_str()), 0);
    ASSERT_EQ(kelWindow_titleSet(v2, nullptr), 0);  // redraw only
    ASSERT_EQ(kelWindow_titleGet(v2, title, sizeof title), 0);
    EXPECT_EQ(std::strlen(title), 255u);
    char tiny[4];
    ASSERT_EQ(kelWindow_titleGet(dlg, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "Dia");

    KelRect a = {0, 0, 10, 10}, b = {5, 8, 20, 9}, c = {11, 0, 12, 1}, out;
    EXPECT_EQ(kelDialog_rectOverlap(&out, &a, &b), 1);
    EXPECT_EQ(out.x0, 5);
    EXPECT_EQ(out.y0, 8);
    EXPECT_EQ(out.x1, 10);
    EXPECT_EQ(out.y1, 9);
    EXPECT_EQ(kelDialog_rectOverlap(&out, &a, &c), 0);

    KelCExprValue v;
    ASSERT_EQ(kelCExpression_getValue(&v, 0, "&viewCtrlState", 4), 0);
    EXPECT_EQ(reinterpret_cast<int32_t *>(v.pointer), viewCtrlState);
    EXPECT_EQ(kelCExpression_getValue(&v, 0, "viewCtrlState", 4), -1);
    EXPECT_EQ(kelCExpression_getValue(&v, 8, "&viewCtrlState", 4), -1);
    qhWindow_destroy(dlg);
}

TEST_F(WindowServices, ColourMapsFollowTheAttachedTableAndTheScreen) {
    KelWindow *v0 = qhWindow_openView(0, 0, 0, 0, 8, 8);
    ASSERT_NE(v0, nullptr);
    const int32_t *map = kelWindow_colorMapGet(v0);
    ASSERT_NE(map, nullptr);
    // Design colour i = (i, i, i); the 6 x 6 x 6 cube holds 51 k greys at 43 k.
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[51], 43);
    EXPECT_EQ(map[255], 215);
    int32_t before = kelColor_colorTableChangeCount(), designBefore = kelSystem_getDgnFileChangeCount();
    std::vector<uint8_t> table(768, 0);
    table[3 * 7] = 255;  // colour 7 red
    ASSERT_EQ(kelColor_attachColorTable(table.data(), "Image Palette"), 0);
    EXPECT_EQ(kelColor_colorTableChangeCount(), before + 1);
    EXPECT_EQ(kelSystem_getDgnFileChangeCount(), designBefore + 1);
    EXPECT_STREQ(kelColor_colorTableName(), "Image Palette");
    EXPECT_EQ(map[7], 180);  // (255, 0, 0) is cube entry 5 * 36
    EXPECT_EQ(map[51], 0);
    std::vector<uint8_t> back(768);
    ASSERT_EQ(kelColor_getColorTable(back.data()), 0);
    EXPECT_EQ(back, table);

    KelColorDescr red = {255, 0, 0, 0};
    int32_t index = -1;
    ASSERT_EQ(kelColorDescr_getDrawIndex(&index, &red, 0), 0);
    EXPECT_EQ(index, 180);
    EXPECT_EQ(kelColorDescr_getDrawIndex(&index, &red, 3), -1);
    // A new screen palette re-maps every window.
    uint8_t two[6] = {0, 0, 0, 250, 0, 0};
    qhScreen_setPalette(0, two, 2);
    EXPECT_EQ(map[7], 1);
}

TEST_F(WindowServices, StopDrawingScaleAndClip) {
    EXPECT_EQ(kelDisplay_stopDrawing(), 0);
    qhWindow_stopDrawingAfter(2);
    EXPECT_EQ(kelDisplay_stopDrawing(), 0);
    EXPECT_EQ(kelDisplay_stopDrawing(), 0);
    EXPECT_EQ(kelDisplay_stopDrawing(), 1);
    EXPECT_EQ(kelDisplay_stopDrawing(), 1);
    qhWindow_stopDrawingAfter(-1);
    EXPECT_EQ(kelDisplay_stopDrawing(), 0);

    KelWindow *w = qhWindow_openView(1, 0, 0, 0, 100, 50);
    ASSERT_NE(w, nullptr);
    // Design units to pixels: 2 pixels per unit, y down from 40.
    Transform t = {{{2, 0, 0, 10}, {0, -2, 0, 40}, {0, 0, 1, 0}}};
    w->designToLocal = t;
    w->viewScale = 2;
    DPoint3d in[2] = {{0, 0, 0}, {5, 5, 1}}, out[2];
    double scale = 0;
    ASSERT_EQ(update_scaleFunction(w, out, in, 2, &scale), 0);
    EXPECT_EQ(scale, 2);
    EXPECT_EQ(out[1].x, 20);
    EXPECT_EQ(out[1].y, 30);
    KelRect vis;
    EXPECT_EQ(update_clipFunction(w, out, 2, &vis), 1);
    EXPECT_EQ(vis.x0, 10);
    EXPECT_EQ(vis.y0, 30);
    EXPECT_EQ(vis.x1, 20);
    EXPECT_EQ(vis.y1, 40);
    DPoint3d far[2] = {{200, 0, 0}, {300, 10, 0}};
    EXPECT_EQ(update_clipFunction(w, far, 2, &vis), 0);
    // Clip requests: set to an outline's box, narrow it, remove it.
    DPoint2d box[4] = {{0, 0}, {30, 0}, {30, 20}, {0, 20}};
    EXPECT_EQ(update_clipOutline(w, 3, box, 4), 1);
    EXPECT_TRUE(w->clip.hasRect);
    EXPECT_EQ(w->clip.rect.x1, 30);
    DPoint2d narrow[2] = {{25, 10}, {60, 40}};
    EXPECT_EQ(update_clipOutline(w, 4, narrow, 2), 1);
    EXPECT_EQ(w->clip.rect.x0, 25);
    EXPECT_EQ(w->clip.rect.y1, 20);
    EXPECT_EQ(update_clipFunction(w, out, 2, &vis), 0);  // (10..20, 30..40) now outside
    EXPECT_EQ(update_clipOutline(w, 5, nullptr, 0), 1);
    EXPECT_FALSE(w->clip.hasRect);
    EXPECT_EQ(update_clipOutline(w, 6, box, 4), -1);
}

}  // namespace
