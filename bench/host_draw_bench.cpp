// Drawing into window frame buffers: an RGB block (R, G, B triplets) on an
// RGB screen, a byte block on an indexed screen, and one-pixel line
// segments. --write-lines FILE writes the segments for host_draw_compare.py,
// which times Pillow on the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "quillhost/screens.h"
#include "quillhost/testing.h"

namespace {

// The block is placed at (100, 100) and ends at (1123, 867), so it lies wholly inside the screen
// and no part of it is clipped.
constexpr int32_t kScreenW = 1280, kScreenH = 1024, kBlockW = 1024, kBlockH = 768, kLines = 2000;

// Holds 4000 end points, where segment i uses entries 2i and 2i + 1. The seed is fixed, so the
// benchmark and the written file get the same segments.
struct Segments {
    std::vector<KelIPoint> ends;  // pairs
    Segments() {
        uint32_t s = 12345;
        auto next = [&](int32_t range) {
            s = s * 1103515245u + 12345u;
            // The low bits of this kind of generator repeat after short periods, so the lowest
            // eight are dropped. The unsigned remainder then lies in 0 to range - 1, which is
            // always on the screen.
            return static_cast<int32_t>((s >> 8) % static_cast<uint32_t>(range));
        };
        // Braced initialisers are evaluated from left to right, so x takes the first number and y
        // the second.
        for (int32_t i = 0; i < 2 * kLines; ++i) ends.push_back({next(kScreenW), next(kScreenH)});
    }
};

const Segments &segments() {
    static Segments s;
    return s;
}

// Resets windows and screens first, so nothing set by an earlier benchmark carries over. The
// display type, palette and size are all set before the view is opened on the screen.
KelWindow *openScreen(bool indexed) {
    qhWindow_reset();
    qhScreen_reset();
    if (indexed) {
        std::vector<uint8_t> pal(768);
        // Three successive bytes get the same value, which makes a grey ramp: bytes 30 to 32 are
        // all 10, so entry 10 is (10, 10, 10).
        for (int i = 0; i < 768; ++i) pal[i] = static_cast<uint8_t>(i / 3);
        KelDisplayDescr d = {8, 1.0, 0, 0};
        qhScreen_setDisplay(0, &d);
        qhScreen_setPalette(0, pal.data(), 256);
    }
    qhScreen_setSize(0, kScreenW, kScreenH);
    return qhWindow_openView(0, 0, 0, 0, kScreenW, kScreenH);
}

// Takes the pixels of one iteration; the multiplication by the iteration count happens here, so
// callers must not do it themselves.
void setPixels(benchmark::State &state, int64_t pixels) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(pixels) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_RgbBlock(benchmark::State &state) {
    KelWindow *w = openScreen(false);
    std::vector<uint8_t> block(size_t(kBlockW) * kBlockH * 3);
    // The cast wraps at 256, as in 252 followed by 3. Since 7 and 256 share no factor, all byte
    // values occur.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    // The right and bottom edges name the last pixel inside, hence the - 1: columns 100 to 1123
    // are 1024 pixels.
    KelRect r = {100, 100, 100 + kBlockW - 1, 100 + kBlockH - 1};
    for (auto _ : state) kelWindow_rgbDataDraw(w, &r, block.data(), 0, 1, 0);
    setPixels(state, int64_t(kBlockW) * kBlockH);
}
BENCHMARK(BM_RgbBlock)->Unit(benchmark::kMillisecond);

void BM_ByteBlockIndexed(benchmark::State &state) {
    KelWindow *w = openScreen(true);
    std::vector<uint8_t> block(size_t(kBlockW) * kBlockH);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    KelRect r = {100, 100, 100 + kBlockW - 1, 100 + kBlockH - 1};
    for (auto _ : state) kelWindow_rasterDataDraw(w, &r, block.data(), 0, 0, 0, 0, 0);
    setPixels(state, int64_t(kBlockW) * kBlockH);
}
BENCHMARK(BM_ByteBlockIndexed)->Unit(benchmark::kMillisecond);

void BM_Lines(benchmark::State &state) {
    KelWindow *w = openScreen(false);
    // Set once ahead of the loop, so only the drawing calls are timed.
    kelGraph_setWindowLineStyle(w, 0, 100, 0, 0);
    const Segments &s = segments();
    for (auto _ : state)
        for (int32_t i = 0; i < kLines; ++i) kelWindow_lineStringDraw(w, &s.ends[2 * i], 2, 0);
    // Counted in single segments, not in millions as the pixel rates are.
    state.counters["segments/s"] =
        benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Lines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // Writing the segments needs no window, so this path opens no screen and leaves before the
    // benchmark library is started.
    if (argc == 3 && std::strcmp(argv[1], "--write-lines") == 0) {
        FILE *out = std::fopen(argv[2], "w");
        if (!out) return 1;
        for (const KelIPoint &p : segments().ends) std::fprintf(out, "%d %d\n", p.x, p.y);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
