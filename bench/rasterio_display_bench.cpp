// A 4000 x 3000 byte-data raster element (a photo-like picture through the
// element creator) drawn into a 1920 x 1080 view window on an RGB screen;
// the element reaches past the window on the left and at the top, so both
// clips cut it. Cached redraw and first draw (decode and draw).
//
// --dump DIR writes the decoded raster (indices, PGM) and the design colour
// table (256 x 1 PPM) for the Pillow comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quillhost/design.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"
#include "rasterio/display.h"

namespace {

constexpr int kW = 4000, kH = 3000, kWinW = 1920, kWinH = 1080;
constexpr double kScale = 0.5, kLeft = -400, kTop = -600;  // window pixels per raster pixel; top left

struct Fixture {
    ElementDescr *element = nullptr;
    KelWindow *window = nullptr;
    Fixture() {
        // Smooth colour waves with fine grain, like a photograph.
        std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
        uint32_t seed = 12345;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 28) - 8;
                const double u = x / 600.0, v = y / 450.0;
                const double c[3] = {128 + 100 * std::sin(u + 0.7 * v), 128 + 90 * std::sin(1.3 * v - 0.4 * u + 1),
                                     128 + 80 * std::cos(0.8 * u * v + 2)};
                for (int k = 0; k < 3; ++k)
                    rgb[(size_t(y) * 3 + k) * kW + x] = uint8_t(std::clamp(int(c[k]) + grain, 0, 255));
            }
        ImageSize s{kW, kH};
        DPoint3d o{0, double(kH), 0};
        if (imageDLM_createRasterFromRGB(&element, rgb.data(), &s, &o, 1.0, 1, 0, 0, nullptr) != 0) std::abort();
        uint8_t table[768];
        kelColor_getColorTable(table);
        KelDisplayDescr d{24, 1.0, 0, 1};
        qhScreen_setDisplay(0, &d);
        qhScreen_setPalette(0, table, 256);
        window = qhWindow_openView(0, 0, 0, 0, kWinW, kWinH);
        Transform t{};
        t.form3d[0][0] = kScale;
        t.form3d[1][1] = -kScale;
        t.form3d[2][2] = 1;
        t.form3d[0][3] = kLeft;
        t.form3d[1][3] = kTop + kH * kScale;
        window->designToLocal = t;
        window->viewScale = kScale;
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_ElementCachedRedraw(benchmark::State &state) {
    Fixture &f = fixture();
    KelDrawRequest req{0, 1, 2, 1.0, nullptr};
    if (imageDLM_rasterElementDraw(f.element, f.window, &req) != 0) state.SkipWithError("draw failed");
    for (auto _ : state) {
        int32_t st = imageDLM_rasterElementDraw(f.element, f.window, &req);
        benchmark::DoNotOptimize(st);
    }
}
BENCHMARK(BM_ElementCachedRedraw)->Unit(benchmark::kMillisecond);

void BM_ElementFirstDraw(benchmark::State &state) {
    Fixture &f = fixture();
    KelDrawRequest req{0, 1, 2, 1.0, nullptr};
    for (auto _ : state) {
        imageDLM_rasterElementDraw(nullptr, nullptr, nullptr);
        int32_t st = imageDLM_rasterElementDraw(f.element, f.window, &req);
        benchmark::DoNotOptimize(st);
    }
}
BENCHMARK(BM_ElementFirstDraw)->Unit(benchmark::kMillisecond);

// The two halves of a cached redraw: our cut of the visible pixels (with the
// colour map) and the host's storing of them into the frame buffer.
void BM_CutOnly(benchmark::State &state) {
    Fixture &f = fixture();
    uint8_t *map = nullptr;
    imageDLM_rasterElementToByteMap(&map, nullptr, nullptr, f.element, nullptr, nullptr);
    std::vector<uint8_t> dst(1600 * 900);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(kelWindow_colorMapGet(f.window)[i]);
    ImageSize src{kW, kH}, d{1600, 900};
    const double rect[4] = {800.5, 1200.5, 3998.5, 2998.5};
    for (auto _ : state) {
        imageDLM_extractByteMapSubImage(dst.data(), &d, map, &src, rect, table);
        benchmark::DoNotOptimize(dst.data());
    }
    dlmSystem_kelFree(map);
}
BENCHMARK(BM_CutOnly)->Unit(benchmark::kMillisecond);

void BM_HostStoreOnly(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<uint8_t> dst(1600 * 900, 7);
    const KelRect r{0, 0, 1599, 899};
    for (auto _ : state) kelWindow_rasterDataDraw(f.window, &r, dst.data(), 1600, 0, 0, 0, 0);
}
BENCHMARK(BM_HostStoreOnly)->Unit(benchmark::kMillisecond);

int dump(const std::string &dir) {
    Fixture &f = fixture();
    uint8_t *map = nullptr;
    if (imageDLM_rasterElementToByteMap(&map, nullptr, nullptr, f.element, nullptr, nullptr) != 0) return 1;
    FILE *o = std::fopen((dir + "/display_raster.pgm").c_str(), "wb");
    if (!o) return 1;
    std::fprintf(o, "P5\n%d %d\n255\n", kW, kH);
    std::fwrite(map, 1, size_t(kW) * kH, o);
    std::fclose(o);
    dlmSystem_kelFree(map);
    uint8_t table[768];
    kelColor_getColorTable(table);
    o = std::fopen((dir + "/display_palette.ppm").c_str(), "wb");
    if (!o) return 1;
    std::fprintf(o, "P6\n256 1\n255\n");
    std::fwrite(table, 1, 768, o);
    std::fclose(o);
    // The visible box in raster pixels and where it lands in the window.
    const int x0 = int(std::ceil(kLeft - 0.5)), y0 = int(std::ceil(kTop - 0.5));
    std::printf("{\"box\": [%g, %g, %d, %d], \"at\": [0, 0], \"size\": [%d, %d], \"window\": [%d, %d]}\n",
                -kLeft / kScale, -kTop / kScale, kW, kH, int(kLeft + kW * kScale) - std::max(x0, 0),
                int(kTop + kH * kScale) - std::max(y0, 0), kWinW, kWinH);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return dump(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
