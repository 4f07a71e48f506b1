// Windows and frame buffers: every drawing call read back through the
// host's capture, on RGB and indexed screens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qhtest.h"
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
        std::vector<uint8_t> idx = capture(1), rgb = capture(2);
        int bad = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                int want = on.count({x, y}) ? value : 0;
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

INSTANTIATE_TEST_SUITE_P(Screens, Windows, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Indexed" : "RGB"; });

}  // namespace
