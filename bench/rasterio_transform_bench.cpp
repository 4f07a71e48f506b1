// Geometric operations on a 12-megapixel row-planar RGB raster (4000 x
// 3000): quarter turns, mirrors and resampling. bench/
// rasterio_transform_compare.py runs Pillow and vips on the same sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "rasterio/imagedlm.h"

namespace {

// Times rotation, mirroring and resizing on one raster of pseudo-random bytes, built once from a
// fixed seed so that runs see the same input. Rotate and resize read that shared raster and free a
// new output inside the timed loop, so the figures include the release. Mirror has no separate
// output, so it works on a private copy.
constexpr ImageSize kSize{4000, 3000};

uint8_t *image() {
    static std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(3 * size_t(kSize.x) * kSize.y);
        std::mt19937 g(1);
        for (auto &v : p) v = static_cast<uint8_t>(g());
        return p;
    }();
    return pixels.data();
}

// Made before any timing starts.
const uint8_t *const kImageReady = image();

void setCounters(benchmark::State &state) {
    // One iteration counts 12 Mpixel and kIsRate divides the total by elapsed time, so 10
    // iterations in 0.1 s read as 1200.
    state.counters["Mpixel/s"] = benchmark::Counter(double(kSize.x) * kSize.y * state.iterations() / 1e6,
                                                     benchmark::Counter::kIsRate);
}

void BM_Rotate(benchmark::State &state) {
    const int32_t angle = static_cast<int32_t>(state.range(0));
    uint8_t *src = image();
    for (auto _ : state) {
        void *out = nullptr;
        ImageSize size{};
        if (imageDLM_rotate(&out, &size, src, &kSize, IMAGEFMT_RGBROWS, angle, 0) != 0)
            state.SkipWithError("rotate failed");
        benchmark::DoNotOptimize(out);
        dlmSystem_kelFree(out);
    }
    setCounters(state);
}
BENCHMARK(BM_Rotate)->Arg(90)->Arg(180)->Arg(270)->Unit(benchmark::kMillisecond);

// A mirrored copy, as Pillow's transpose makes one: a new host block, the
// source copied in, mirrored in place (the library's mirror works in place).
void BM_Mirror(benchmark::State &state) {
    const size_t bytes = 3 * size_t(kSize.x) * kSize.y;
    const int32_t leftRight = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        auto *out = static_cast<uint8_t *>(dlmSystem_kelMalloc(bytes));
        if (!out) {
            state.SkipWithError("no memory");
            break;
        }
        std::memcpy(out, image(), bytes);
        if (imageDLM_mirror(out, &kSize, IMAGEFMT_RGBROWS, leftRight, 0) != 0) state.SkipWithError("mirror failed");
        benchmark::DoNotOptimize(out);
        dlmSystem_kelFree(out);
    }
    setCounters(state);
}
BENCHMARK(BM_Mirror)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Resize(benchmark::State &state) {
    const ImageSize to{static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1))};
    for (auto _ : state) {
        uint8_t *out = nullptr;
        if (imageDLM_resize(&out, &to, image(), &kSize, 0) != 0) state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(out);
        dlmSystem_kelFree(out);
    }
    // The rate counts source pixels: the 5000 x 3750 case writes 18.75 Mpixel but still scores 12
    // per iteration.
    setCounters(state);
}
// 2:1, an arbitrary reduction, and an enlargement.
BENCHMARK(BM_Resize)->Args({2000, 1500})->Args({1234, 987})->Args({5000, 3750})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
