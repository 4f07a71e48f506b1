// Depth-tested span fills through node requests, against a plain
// compare-and-store loop over the same buffers and rows, with and without
// mirroring into a host view.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <bit>
#include <vector>

#include "quillhost/view.h"
#include "renderer/pixel.h"
#include "renderer/transport.h"

namespace {

// Measures triangle fills sent as requests against hand-written loops that touch the same pixels.
// The scene is built once and holds both request payloads, the rows they cover and the pixel
// count, so all rates share one basis. Each benchmark calls start, takes the scene, runs its timed
// loop, sets the counter and calls stop.
constexpr int32_t kW = 1024, kH = 768;

uint32_t fw(float f) { return std::bit_cast<uint32_t>(f); }
// The 16-bit casts keep a negative lo from spilling sign bits into hi. halves(1024, 768) gives
// 0x03000400.
uint32_t halves(int32_t lo, int32_t hi) {
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}

// Both x0 and x1 are inclusive.
struct Row {
    int32_t row, x0, x1;
};

struct Scene {
    std::vector<uint32_t> flat, gouraud;
    std::vector<Row> rows;
    int64_t pixels = 0;
};

void collect(const pxn::SpanRow &r, void *user) {
    auto *s = static_cast<Scene *>(user);
    s->rows.push_back(Row{r.row, r.xFirst, r.xLast});
    // Inclusive ends need the + 1: xFirst 2 and xLast 5 are 4 pixels.
    s->pixels += r.xLast - r.xFirst + 1;
}

// A triangle over most of the screen, A top right edge short (area < 0).
Scene &scene() {
    static Scene s = [] {
        Scene sc;
        float ax = 2, ay = 760, bx = 1020, by = 400, cx = 2, cy = 4;
        float sab = (bx - ax) / (by - ay), sbc = (cx - bx) / (cy - by), sac = (cx - ax) / (cy - ay);
        // Where the long edge A-C crosses B's height; here A and C share x = 2, so it is 2.
        float longX = ax + sac * (by - ay);
        float w[10] = {ax, bx - 1.f, longX, ay, by, cy, sab, sac, sbc, sac};
        for (float f : w) sc.flat.push_back(fw(f));
        // Copied before depth is added, so both payloads start with the same ten edge words and
        // the rows walked from flat also hold for gouraud. Each triple added below is x slope, y
        // slope and constant, as the plain Gouraud loop evaluates them.
        sc.gouraud = sc.flat;
        for (float f : {0.f, 0.f, 0.5f}) sc.flat.push_back(fw(f));  // depth
        for (float f : {0.f, 0.f, 0.5f, 0.1f, 0.05f, 3.f, -0.1f, 0.2f, 40.f, 0.02f, -0.03f, 200.f})
            sc.gouraud.push_back(fw(f));  // depth, red, green, blue
        pxn::walkSpans(sc.flat.data(), static_cast<uint32_t>(sc.flat.size()), 1, collect, &sc);
        return sc;
    }();
    return s;
}

void start(bool mirror) {
    setenv("PPMCONFIG", "/nonexistent/renderer-bench.ppm", 1);
    rtr::NODEinit(0);
    std::vector<uint32_t> w = {halves(kW, kH), halves(1280, 1024)};
    rtr::sendRequest(0x8010, w.data(), 2);
    w = {halves(0, kW - 1), halves(0, kH - 1)};
    rtr::sendRequest(0x8060, w.data(), 2);
    w = {6};
    rtr::sendRequest(0x807C, w.data(), 1);
    w = {fw(-1.f), fw(1.f)};
    rtr::sendRequest(0x806C, w.data(), 2);
    rtr::sendRequest(0x8054, nullptr, 0);
    // Same word as colour in BM_PlainFlatLoop; change both together.
    w = {0x00FF8040u};
    rtr::sendRequest(0x8044, w.data(), 1);
    qhView_create(0, kW, kH);
    rtr::settings().mirroring = mirror;
    scene();
}

void stop() {
    rtr::NODEexit();
    qhView_destroy(0);
}

void counters(benchmark::State &state) {
    // This counter kind multiplies by the iteration count itself, so it takes the pixels of a
    // single iteration.
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(scene().pixels) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FlatSpanDepth(benchmark::State &state) {
    start(state.range(0) != 0);
    const Scene &s = scene();
    for (auto _ : state) rtr::sendRequest(0x0118, s.flat.data(), static_cast<uint32_t>(s.flat.size()));
    counters(state);
    stop();
}

void BM_GouraudSpanDepth(benchmark::State &state) {
    start(state.range(0) != 0);
    const Scene &s = scene();
    for (auto _ : state) rtr::sendRequest(0x0134, s.gouraud.data(), static_cast<uint32_t>(s.gouraud.size()));
    counters(state);
    stop();
}

// The plain loops over the same rows: compare, store, and for Gouraud the
// same per-pixel colour steps and store rule.
void BM_PlainFlatLoop(benchmark::State &state) {
    start(false);
    const Scene &s = scene();
    // Fetched after start on each run rather than kept, because stop ends the renderer in between.
    pxn::BufferSet &b = pxn::live();
    const uint32_t colour = 0x00FF8040u;
    for (auto _ : state) {
        for (const Row &r : s.rows) {
            uint32_t *px = b.colour + static_cast<size_t>(r.row) * kW;
            float *zr = b.z + static_cast<size_t>(r.row) * kW;
            const float z = 0.5f;
            // With >=, a pixel that passed once passes again: 0.5 >= 0.5 holds, so later
            // iterations repeat the stores instead of only comparing.
            for (int32_t x = r.x1; x >= r.x0; --x)
                if (zr[x] >= z) {
                    px[x] = colour;
                    zr[x] = z;
                }
        }
        benchmark::ClobberMemory();
    }
    counters(state);
    stop();
}

void BM_PlainGouraudLoop(benchmark::State &state) {
    start(false);
    const Scene &s = scene();
    pxn::BufferSet &b = pxn::live();
    for (auto _ : state) {
        for (const Row &r : s.rows) {
            uint32_t *px = b.colour + static_cast<size_t>(r.row) * kW;
            float *zr = b.z + static_cast<size_t>(r.row) * kW;
            // Colours are evaluated at pixel centres: x1 = 9 in row 19 gives 9.5 and 19.5, so red
            // starts at 0.95 + 0.975 + 3 = 4.925.
            float cx = static_cast<float>(r.x1) + 0.5f, cy = static_cast<float>(r.row) + 0.5f;
            float z = 0.5f, red = 0.1f * cx + 0.05f * cy + 3.f, g = -0.1f * cx + 0.2f * cy + 40.f,
                  bl = 0.02f * cx - 0.03f * cy + 200.f;
            for (int32_t x = r.x1; x >= r.x0; --x) {
                if (zr[x] >= z) {
                    zr[x] = z;
                    // Red goes in at bit 0, green at bit 8, blue at bit 16; the top byte already
                    // in the buffer is kept.
                    px[x] = pxn::channel(red) | pxn::channel(g) << 8 | pxn::channel(bl) << 16 |
                            (px[x] & 0xFF000000u);
                }
                // Stepping stays outside the depth test so that hidden pixels advance the colour
                // too. The loop runs leftwards, so each x slope is subtracted: red goes from 4.925
                // to 4.825, while green, with slope -0.1, rises.
                red -= 0.1f;
                g += 0.1f;
                bl -= 0.02f;
            }
        }
        benchmark::ClobberMemory();
    }
    counters(state);
    stop();
}

// The plain loops run with mirroring off, so compare them with the mirror:0 rows.
BENCHMARK(BM_FlatSpanDepth)->Arg(0)->Arg(1)->ArgName("mirror")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFlatLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GouraudSpanDepth)->Arg(0)->Arg(1)->ArgName("mirror")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainGouraudLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
