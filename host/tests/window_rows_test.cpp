// Pixel-word rows into a window on an RGB screen: every length and start,
// cut at both edges of the window, against a byte-by-byte model.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qhtest.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"

namespace {

// Opens a 100 x 2 window at (7, 1) on a 128 x 4 screen, which leaves 7 columns to its left and 21
// to its right where a stray store would show.
class WindowRows : public qhtest::HostTest {
protected:
    static constexpr int kW = 128, kH = 4, kOx = 7, kWinW = 100;
    void SetUp() override {
        qhtest::HostTest::SetUp();
        qhScreen_reset();
        qhWindow_reset();
        qhScreen_setSize(0, kW, kH);
        qhScreen_clear(0);
        win = qhWindow_openView(0, 0, kOx, 1, kWinW, 2);
        ASSERT_NE(win, nullptr);
    }
    void TearDown() override {
        qhWindow_reset();
        qhScreen_reset();
        qhtest::HostTest::TearDown();
    }
    // Returns the full screen width, not just the window, as three bytes per pixel. The 0xEE fill
    // keeps bytes the capture missed from passing as black.
    std::vector<uint8_t> screenRow(int y) {
        KelRect r = {0, y, kW - 1, y};
        std::vector<uint8_t> out(3 * kW, 0xEE);
        EXPECT_EQ(kelGraph_saveImage(out.data(), out.size(), &r, 0, 2), 0);
        return out;
    }
    KelWindow *win = nullptr;
};

TEST_F(WindowRows, EveryLengthAndStartLandsExactly) {
    std::mt19937 rng(11);
    std::vector<uint32_t> words(kWinW + 20);
    for (int start : {-5, -1, 0, 1, 2, 3, 40, 90}) {
        for (int length = 1; length <= 70; ++length) {
            // A background that no stray store leaves as it was.
            for (int x = 0; x < kWinW; ++x) {
                // Neighbouring pixels get different colours, so a shifted row cannot match by
                // chance.
                const uint32_t bg = 0x00406080u + static_cast<uint32_t>(x) * 0x010203u;
                kelPixel_setByRGB(reinterpret_cast<intptr_t>(win), x, 0, &bg);
            }
            // Captured before the draw, so pixels outside the row must keep their old colour.
            std::vector<uint8_t> want = screenRow(1);
            for (auto &w : words) w = static_cast<uint32_t>(rng());  // spare bytes hold noise
            const int last = start + length - 1;
            kelDither_drawClipRowRGB(reinterpret_cast<intptr_t>(win), start, last, 0, words.data());
            for (int x = std::max(start, 0); x <= std::min(last, kWinW - 1); ++x) {
                // Words count from start even when it is cut off: with start -5, window column 0
                // takes word 5.
                const uint32_t v = words[static_cast<size_t>(x - start)];
                uint8_t *d = &want[3 * static_cast<size_t>(kOx + x)];
                // The lowest byte comes first and the top byte is dropped: 0x00406080 gives 0x80,
                // 0x60, 0x40.
                d[0] = uint8_t(v), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v >> 16);
            }
            ASSERT_EQ(screenRow(1), want) << "start " << start << " length " << length;
        }
    }
}

}  // namespace
