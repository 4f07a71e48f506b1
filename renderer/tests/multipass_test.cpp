// Jittered accumulation through the host table and the pixel node, the
// accumulator's geometry checks, and the sampler, write-mode and scan-line
// entries against their request streams and as pixel round trips.
#include <cmath>
#include <cstring>
#include <functional>

#include "pipe_fixture.h"
#include "renderer/art_info.h"

using namespace rtest;

namespace {

using Stream = std::vector<rtr::capture::Sent>;
// Every host call below goes through this function table, so the tests exercise the same entries a
// host program would call.
const struct ART_functions &T = ART_functions.table;

// ---- Through the nodes ------------------------------------------------------

class Multipass : public PipeTest {
protected:
    // A rotated triangle whose edges cross pixels at many sub-pixel positions.
    void drawScene() {
        // The clear and the triangle both take the current colour, so black has to be set before
        // clear_color and the triangle's colour after it. Without the clear, a sample would still
        // hold what the previous one left in the buffer.
        T.set_color(0.f, 0.f, 0.f);
        T.clear_color();
        T.set_color(1.f, 0.5f, 0.25f);
        const float tri[9] = {2.3f, 1.7f, 0, 29.1f, 5.2f, 0, 9.6f, 21.4f, 0};
        T.polygon3(3, tri);
    }
    std::vector<uint8_t> image() {
        std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
        // Format 1 fills four bytes per pixel, so row y starts at y x W x 4. A full row has to
        // report W pixels, otherwise part of the image would stay zero unnoticed.
        for (int32_t y = 0; y < H; ++y)
            EXPECT_EQ(T.get_scan_line(0, y, out.data() + static_cast<size_t>(y) * W * 4, W, 1), W);
        return out;
    }
};

TEST_F(Multipass, AccumulatedImageIsTheWeightedSumOfTheSamples) {
    // n = 1 takes the separate single-sample path, where aa_end_sample sends two accumulation
    // requests; 2 and 3 spread the work over 4 and 9 samples.
    for (int32_t n : {1, 2, 3}) {
        std::vector<float> weights(static_cast<size_t>(n * n));
        float total = 0;
        // The weights are deliberately unequal, so pairing a sample with the wrong weight shows up
        // in the sum. For n = 2 they start as 1, 2, 3, 1 and become 1/7, 2/7, 3/7, 1/7 after the
        // division, which keeps the total at 1.
        for (size_t i = 0; i < weights.size(); ++i) total += weights[i] = 1.f + static_cast<float>(i % 3);
        for (float &w : weights) w /= total;
        ASSERT_EQ(T.aa_setup(n, n, 1.f, 1.f, weights.data(), 0), n * n);
        std::vector<double> sum(static_cast<size_t>(W) * H * 3, 0.0);
        std::vector<std::vector<uint8_t>> samples;
        for (int32_t s = 0; s < n * n; ++s) {
            T.aa_begin_sample();
            drawScene();
            // The sample has to be read before aa_end_sample, because the last end overwrites the
            // colour buffer with the accumulated result.
            samples.push_back(image());
            for (size_t p = 0; p < sum.size() / 3; ++p)
                for (int c = 0; c < 3; ++c) sum[p * 3 + c] += weights[static_cast<size_t>(s)] * samples.back()[p * 4 + c];
            T.aa_end_sample();
        }
        EXPECT_EQ(art::host().projectionDepth[0], 0) << "every push popped";
        // With n = 1 the first and last sample are the same image, so the comparison would fail.
        if (n > 1) {
            EXPECT_NE(samples.front(), samples.back()) << "the jitter moves the edges";
        }
        std::vector<uint8_t> result = image();
        int32_t worst = 0;
        for (size_t p = 0; p < sum.size() / 3; ++p)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(result[p * 4 + c] - static_cast<int32_t>(sum[p * 3 + c])));
        // One level of slack is needed because both sides truncate: float and double sums can fall
        // on either side of a whole number, so 99.9999 gives 99 where 100.0 gives 100.
        EXPECT_LE(worst, 1) << n << " x " << n;
        EXPECT_FALSE(pxn::accumulatorHeld());
    }
}

TEST_F(Multipass, AccumulatorKeepsItsGeometry) {
    // Writes the colour buffer directly, ignoring the viewport, and steps rows by the buffer's own
    // stride rather than by W.
    auto fill = [&](uint32_t word) {
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) pxn::live().colour[static_cast<size_t>(y) * pxn::live().colourStride + x] = word;
    };
    // Sends one accumulation request as sample number, phase, weight as float bits, and mode.
    // Phase 0 starts the accumulator, phase 1 adds to it, and phase 2 adds and then stores the
    // result in the colour buffer.
    auto sample = [&](int32_t k, int32_t phase, float w, int32_t mode = 0) {
        pixelSend(0x0084, {static_cast<uint32_t>(k), static_cast<uint32_t>(phase), fw(w), static_cast<uint32_t>(mode)});
    };
    // One sample: phase 0 with w, phase 2 with 0 stores w x pixel, truncated.
    fill(rgb(200, 101, 7, 9));
    // 200, 101 and 7 at weight 0.5 give 100, 50.5 and 3.5, stored as 100, 50 and 3, while the
    // fourth component keeps its 9.
    sample(1, 0, 0.5f, 1);
    sample(1, 2, 0.f, 1);
    EXPECT_EQ(px(3, 3), rgb(100, 50, 3, 9));
    EXPECT_FALSE(pxn::accumulatorHeld());

    // The label also steers the case: the loop compares it with the first entry to decide whether
    // a first sample is sent, and looks for "mode" in it to choose the later mode. Rewording a
    // label can therefore change what is tested.
    struct Case {
        const char *what;
        std::function<void()> between;
    } cases[] = {
        {"phase 1 and 2 without a first sample", [] {}},
        {"viewport changed after the first sample", [&] { pixelSend(0x0060, {halves(0, 9), halves(0, 9)}); }},
        {"mode changed after the first sample", [] {}},
    };
    for (const Case &c : cases) {
        // The viewport is restored for each case because the second one shrinks it to 10 x 10.
        pixelSend(0x0060, {halves(0, W - 1), halves(0, H - 1)});
        bool first = std::strcmp(c.what, "phase 1 and 2 without a first sample") != 0;
        fill(rgb(10, 20, 30));
        if (first) sample(1, 0, 1.f);
        c.between();
        // A new fill after the first sample makes a wrongly accepted phase visible: adding 10 and
        // 100 and storing the sum would change the pixel, while a refused request leaves it at
        // 100.
        fill(rgb(100, 100, 100));
        rtr::diagClear();
        int32_t mode = std::strstr(c.what, "mode") ? 1 : 0;
        sample(2, 1, 1.f, mode);
        sample(3, 2, 1.f, mode);
        EXPECT_EQ(px(5, 5), rgb(100, 100, 100)) << c.what;
        EXPECT_TRUE(rtr::diagContains("no accumulation buffer")) << c.what;
        // Refusing the later phases does not release the accumulator, so it is still held exactly
        // when a first sample created it.
        EXPECT_EQ(pxn::accumulatorHeld(), first) << c.what;
        pixelSend(0x0008);  // node reset frees it
        EXPECT_FALSE(pxn::accumulatorHeld()) << c.what;
    }
    // A first sample at another geometry starts over in the new one.
    pixelSend(0x0060, {halves(0, W - 1), halves(0, H - 1)});
    fill(rgb(10, 20, 30));
    sample(1, 0, 1.f);
    pixelSend(0x0060, {halves(2, 5), halves(2, 5)});
    // The full-size first sample must be dropped here. The new one adds 10 x 0.25 twice and gives
    // 5; keeping the old contribution would give 15. The two halves of 2.5 also show that
    // fractions survive until the store. Pixel (0, 0) lies outside the 2..5 viewport and keeps its
    // fill.
    sample(1, 0, 0.25f);
    sample(2, 2, 0.25f);
    EXPECT_EQ(px(3, 3), rgb(5, 10, 15));
    EXPECT_EQ(px(0, 0), rgb(10, 20, 30));
    sample(1, 0, 1.f);  // left held: shutdown frees it (the sanitizer's leak check)
}

TEST_F(Multipass, ScanLinesRoundTrip) {
    T.set_color(0.f, 0.f, 0.f);
    T.clear_color();
    uint8_t row[W * 4];
    // Stepping by 37 modulo 256 gives neighbouring bytes different values (5, 42, 79, 116), so
    // swapped channels or shifted pixels are caught.
    for (int32_t i = 0; i < W * 4; ++i) row[i] = static_cast<uint8_t>(i * 37 + 5);
    T.put_scan_line(0, 3, row, W, 1);
    uint8_t back[W * 4] = {};
    EXPECT_EQ(T.get_scan_line(0, 3, back, W, 15), W);
    for (int32_t i = 0; i < W * 4; ++i)
        if (i % 4 != 3) {
            EXPECT_EQ(back[i], row[i]) << i;
        }
    // Three planes of the same row.
    uint8_t planes[W * 3] = {};
    // Format 11 returns the number of 32-bit words the planes take, rounded up, not a pixel count.
    // Each plane is W bytes long, so component c of pixel x is at c x W + x.
    EXPECT_EQ(T.get_scan_line(0, 3, planes, W, 11), (3 * W + 3) / 4);
    for (int32_t x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(planes[c * W + x], row[x * 4 + c]);
    // Format 2: three bytes a pixel, pure red.
    uint8_t red[W * 3] = {};
    for (int32_t x = 0; x < W; ++x) red[x * 3] = 255;
    T.put_scan_line(0, 4, red, W, 2);
    uint8_t red2[W * 3] = {};
    EXPECT_EQ(T.get_scan_line(0, 4, red2, W, 2), W);
    EXPECT_EQ(std::memcmp(red, red2, sizeof red), 0);
    EXPECT_EQ(px(7, 4) & 0xFFFFFF, rgb(255, 0, 0));
    // Past the right edge the read is cut; off the left nothing is read.
    EXPECT_EQ(T.get_scan_line(W - 5, 3, back, 100, 1), 5);
    EXPECT_EQ(T.get_scan_line(-1, 3, back, 4, 1), 0);
    // A row partly left of the screen writes its visible part.
    T.put_scan_line(-2, 5, row, 6, 1);
    // Starting at -2 drops source pixels 0 and 1, so column 0 receives pixel 2, bytes 8 to 11,
    // with the first byte lowest in the word.
    EXPECT_EQ(px(0, 5), (row[8] | row[9] << 8 | row[10] << 16 | static_cast<uint32_t>(row[11]) << 24));
}

TEST_F(Multipass, WriteModeBlendsScanLines) {
    T.set_color(0.f, 0.f, 0.f);
    T.clear_color();
    uint8_t white[4] = {200, 200, 200, 255};
    // Over black any share of the old pixel is zero, so the result is just 200 x 0.25 = 50.
    T.set_write_mode(11, 0.25f);
    T.put_scan_line(1, 1, white, 1, 1);
    EXPECT_EQ(px(1, 1) & 0xFFFFFF, rgb(50, 50, 50));
    T.set_write_mode(12, 0.f);  // refused: mode 11 stays
    T.put_scan_line(2, 1, white, 1, 1);
    EXPECT_EQ(px(2, 1) & 0xFFFFFF, rgb(50, 50, 50));
    T.set_write_mode(0, 0.f);
    T.put_scan_line(3, 1, white, 1, 1);
    EXPECT_EQ(px(3, 1) & 0xFFFFFF, rgb(200, 200, 200));
}

// ---- Request streams ----------------------------------------------------------

class Streams : public RenderTest {
protected:
    bool startNodes() override { return false; }
    void SetUp() override {
        RenderTest::SetUp();
        art::host() = art::HostState{};
        art::windowChanged();
        // These are the last valid coordinates, not sizes: columns run from 0 to 1280. The
        // right-edge read further down depends on it.
        ARTscreen_x = 1280;
        ARTscreen_y = 1024;
        art::clearMessages();
        rtr::capture::install();
    }
    void TearDown() override {
        rtr::capture::uninstall();
        art::host() = art::HostState{};
        art::windowChanged();
        RenderTest::TearDown();
    }
    // Returns only the requests that f causes, because the capture is cleared first. Setup calls
    // made outside f, such as aa_setup, stay out of the expected streams.
    Stream run(const std::function<void()> &f) {
        rtr::capture::clear();
        f();
        return rtr::capture::sent();
    }
    static std::vector<uint16_t> opcodes(const Stream &s) {
        std::vector<uint16_t> o;
        for (const auto &r : s) o.push_back(r.opcode);
        return o;
    }
};

TEST_F(Streams, SamplerSendsPhasesAndJitter) {
    T.set_viewport(0, 9, 0, 4);  // 10 x 5 pixels
    const float w[2] = {0.75f, 0.25f};
    ASSERT_EQ(T.aa_setup(2, 1, 2.f, 1.f, w, 7), 2);
    Stream s = run([] {
        for (int i = 0; i < 2; ++i) {
            T.aa_begin_sample();
            T.aa_end_sample();
        }
    });
    // Each sample pushes the projection, sends the jitter matrix, accumulates and pops. The first
    // two come from the begin and the last two from the end.
    ASSERT_EQ(opcodes(s), (std::vector<uint16_t>{0x0284, 0x027C, 0x0084, 0x0280, 0x0284, 0x027C, 0x0084, 0x0280}));
    // x steps 2 / (2 x 10) from -0.05, scaled by ox = 2; the matrix goes transposed.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(s[1].words[3]), -0.1f);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(s[5].words[3]), 0.1f);
    // With a single row there is nothing to step in y, so that offset stays centred on 0.
    EXPECT_EQ(std::bit_cast<float>(s[1].words[7]), 0.f);
    EXPECT_EQ(s[2].words, (std::vector<uint32_t>{1, 0, fw(0.75f), 7}));
    // Samples are numbered from 1 and the last one carries phase 2, so a two-sample grid has no
    // phase 1. The final word is the mode given to aa_setup.
    EXPECT_EQ(s[6].words, (std::vector<uint32_t>{2, 2, fw(0.25f), 7}));

    // One sample: phase 0 with its weight, then phase 2 with 0.
    const float one = 0.5f;
    ASSERT_EQ(T.aa_setup(1, 1, 1.f, 1.f, &one, 0), 1);
    s = run([] {
        T.aa_begin_sample();
        T.aa_end_sample();
    });
    ASSERT_EQ(opcodes(s), (std::vector<uint16_t>{0x0284, 0x027C, 0x0084, 0x0084, 0x0280}));
    EXPECT_EQ(s[2].words, (std::vector<uint32_t>{1, 0, fw(0.5f), 0}));
    // The zero weight lets phase 2 store the result without adding the same image a second time.
    EXPECT_EQ(s[3].words, (std::vector<uint32_t>{1, 2, fw(0.f), 0}));

    // Without its begin, an end pops nothing.
    ASSERT_EQ(T.aa_setup(1, 1, 1.f, 1.f, &one, 0), 1);
    // Both accumulation requests still go out, but 0x0280 is missing, which keeps the projection
    // stack balanced.
    EXPECT_EQ(opcodes(run([] { T.aa_end_sample(); })), (std::vector<uint16_t>{0x0084, 0x0084}));
}

TEST_F(Streams, SamplerRefusesWhatItCannotStep) {
    const float w[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    struct Case {
        const char *what;
        int32_t nx, ny;
        const float *weights;
        int32_t x0, x1;
    } cases[] = {
        {"no columns", 0, 2, w, 0, 9},     {"negative rows", 2, -1, w, 0, 9},
        {"no weights", 2, 2, nullptr, 0, 9}, {"grid beyond int", 65536, 65536, w, 0, 9},
        {"closed window", 2, 2, w, -1, -1},
    };
    for (const Case &c : cases) {
        // A fresh sampler for each case ensures that the begin and end below cannot run on a grid
        // accepted earlier.
        art::host().aa = art::AaSampler{};
        ARTWindowRecord &r = art::host().windows[0];
        r.x0 = c.x0;
        r.x1 = c.x1;
        r.y1 = c.x1;
        EXPECT_EQ(T.aa_setup(c.nx, c.ny, 1.f, 1.f, c.weights, 0), 0) << c.what;
        EXPECT_TRUE(run([] {
                        T.aa_begin_sample();
                        T.aa_end_sample();
                    }).empty())
            << c.what;
    }
}

TEST_F(Streams, ScanLineChunksAndWriteModes) {
    std::vector<uint8_t> px(600 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i);
    Stream s = run([&] { T.put_scan_line(10, 3, px.data(), 600, 1); });
    ASSERT_EQ(opcodes(s), (std::vector<uint16_t>{0x001C, 0x003C, 0x003C, 0x003C}));
    EXPECT_EQ(s[0].words, std::vector<uint32_t>{1});
    // A write request holds one position word and up to 254 pixels. 600 pixels split into 254, 254
    // and 92, giving 255, 255 and 93 words, and the third chunk starts at 10 + 508 = 518.
    EXPECT_EQ(s[1].words.size(), 255u);
    EXPECT_EQ(s[2].words.size(), 255u);
    EXPECT_EQ(s[3].words.size(), 93u);
    EXPECT_EQ(s[1].words[0], halves(10, 3));
    EXPECT_EQ(s[3].words[0], halves(518, 3));
    EXPECT_EQ(s[1].words[1], 0x03020100u);
    s = run([&] { T.put_scan_line(0, 0, px.data(), 2, 2); });
    ASSERT_EQ(s.size(), 2u);
    // Format 2 packs its three bytes from the top of the word and leaves the lowest byte zero: 3,
    // 4, 5 becomes 0x03040500.
    EXPECT_EQ(s[1].words, (std::vector<uint32_t>{0, 0x00010200u, 0x03040500u}));
    // An unknown format still sends the format request but no pixels, whereas an empty, negative
    // or null row sends nothing at all.
    EXPECT_EQ(opcodes(run([&] { T.put_scan_line(0, 0, px.data(), 5, 7); })), std::vector<uint16_t>{0x001C});
    EXPECT_TRUE(run([&] { T.put_scan_line(0, 0, px.data(), 0, 1); }).empty());
    EXPECT_TRUE(run([&] { T.put_scan_line(0, 0, px.data(), -3, 1); }).empty());
    EXPECT_TRUE(run([&] { T.put_scan_line(0, 0, nullptr, 3, 1); }).empty());

    // Reads ask 256, 256, 88, and copy only what each reply carries.
    std::vector<uint8_t> out(600 * 4, 0xEE);
    s = run([&] {
        rtr::capture::script(0x8040, 0x0040, std::vector<uint32_t>(256, 0x11223344u));
        rtr::capture::script(0x8040, 0x0040, std::vector<uint32_t>(256, 0x11223344u));
        rtr::capture::script(0x8040, 0x0040, std::vector<uint32_t>(88, 0x11223344u));
        EXPECT_EQ(T.get_scan_line(0, 0, out.data(), 600, 1), 600);
    });
    ASSERT_EQ(opcodes(s), (std::vector<uint16_t>{0x001C, 0x0040, 0x0040, 0x0040}));
    EXPECT_EQ(s[1].words, (std::vector<uint32_t>{halves(0, 0), 256}));
    // Replies need no position word, so reads use the full 256 pixels per request and the third
    // starts at 512.
    EXPECT_EQ(s[3].words, (std::vector<uint32_t>{halves(512, 0), 88}));
    std::fill(out.begin(), out.end(), 0xEE);
    run([&] {
        rtr::capture::script(0x8040, 0x0040, std::vector<uint32_t>(10, 0x11223344u));
        // Only ten words arrive, so the count is 10 and 40 bytes are written. Byte 39 is the top
        // byte of the last word, and byte 40 still has the 0xEE filler.
        EXPECT_EQ(T.get_scan_line(0, 0, out.data(), 600, 1), 10);
    });
    EXPECT_EQ(out[39], 0x11);
    EXPECT_EQ(out[40], 0xEE);
    run([&] {
        rtr::capture::script(0x8040, 0x0040, std::vector<uint32_t>(5, 0x00332211u));
        // Five pixels make 15 plane bytes, which round up to 4 words. Each reply word is split
        // across the planes, which start at bytes 0, 5 and 10.
        EXPECT_EQ(T.get_scan_line(0, 0, out.data(), 5, 11), 4);
    });
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[5], 0x22);
    EXPECT_EQ(out[10], 0x33);
    // Cut at the right edge; nothing for formats it cannot read or nothing to read.
    s = run([&] { T.get_scan_line(1270, 0, out.data(), 100, 1); });
    ASSERT_EQ(s.size(), 2u);
    // Columns 1270 to 1280 inclusive are 11 pixels.
    EXPECT_EQ(s[1].words[1], 11u);
    for (auto [x, n, format] : {std::tuple{0, 5, 14}, {0, 0, 1}, {0, -5, 1}, {-1, 5, 1}, {1281, 5, 1}})
        EXPECT_TRUE(run([&] { EXPECT_EQ(T.get_scan_line(x, 0, out.data(), n, format), 0); }).empty()) << x << " " << n;

    // An empty word list marks a mode that must be refused without sending anything. Mode 11 alone
    // sends its factor; modes 0 and 10 drop the 0.5 they are given.
    struct Mode {
        int32_t mode;
        float factor;
        std::vector<uint32_t> words;
    } modes[] = {{0, 0.5f, {0}}, {10, 0.5f, {10}}, {11, 0.25f, {11, fw(0.25f)}}, {12, 0.f, {}}, {-1, 0.f, {}}};
    for (const Mode &m : modes) {
        s = run([&] { T.set_write_mode(m.mode, m.factor); });
        if (m.words.empty()) {
            EXPECT_TRUE(s.empty()) << m.mode;
        } else {
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].opcode, 0x0020);
            EXPECT_EQ(s[0].words, m.words);
        }
    }
}

}  // namespace
