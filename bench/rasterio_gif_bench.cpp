// GIF through our codec beside giflib on the codec bench's 12-megapixel
// picture reduced to 256 colours by our writer: decoding to a byte map
// (giflib: DGifSlurp), decoding to RGB, and coding a byte map (giflib:
// EGifPutLine per row).
//
// `rasterio_gif_bench --write-gif PATH` writes that GIF and exits; with
// RASTERIO_GIF_BENCH_FILE set, the benchmarks read that file instead of
// writing their own (rasterio_gif_compare.py times the other peers on it).
#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/gif_codec.h"
#include "common/raster.h"
#include "rasterio/fileops.h"

namespace {

// Times GIF decoding and coding on one 4000 x 3000 picture. picture() makes the pixels, writeGif()
// reduces them to 256 colours, and gifFile() settles once per process which file the benchmarks
// share. The decoding benchmarks open and read that file again in each iteration, while
// BM_GifFromMap decodes it once before its loop and times coding alone. An argument of 1 selects
// our codec and 0 selects giflib.
constexpr int32_t kW = 4000, kH = 3000;

// The codec bench's picture: gradients, a checker of 64-pixel cells, noise.
std::vector<uint8_t> picture() {
    // Each row is stored as kW reds, then kW greens, then kW blues, which is why the plane offsets
    // below are 0, kW and 2 * kW within a stride of 3 * kW.
    std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 3);
    uint32_t s = 1;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            uint8_t *row = v.data() + static_cast<size_t>(y) * 3 * kW;
            // The unsigned product wraps by definition and the seed is fixed, so each run produces
            // the same picture and timings stay comparable.
            s = s * 1103515245u + 12345u;
            uint8_t noise = static_cast<uint8_t>((s >> 16) & 7);
            // At x = 3999 the ramp gives 254; with noise 7 the sum is 261 and the cast keeps the
            // low byte, 5.
            row[x] = static_cast<uint8_t>(x * 255 / kW + noise);
            row[kW + x] = static_cast<uint8_t>(y * 255 / kH);
            row[2 * kW + x] = static_cast<uint8_t>(((x / 64 + y / 64) % 2) * 160 + noise);
        }
    return v;
}

int32_t writeGif(const char *path) {
    const ImageSize size{kW, kH};
    // The temporary from picture() lives until the end of this full expression, so its pointer
    // stays valid during the call.
    return rio::gif::writeFromRGB(path, IMAGETYPE_GIF, COLORMODE_256, &size, picture().data(), 0, nullptr);
}

const std::string &gifFile() {
    static std::string path = [] {
        if (const char *e = std::getenv("RASTERIO_GIF_BENCH_FILE")) return std::string(e);
        // The process id in the name keeps benchmarks running at the same time from writing over
        // each other's file.
        std::string p = "/tmp/rasterio_gif_bench_" + std::to_string(getpid()) + ".gif";
        if (writeGif(p.c_str()) != 0) std::abort();
        std::atexit([] { std::remove(gifFile().c_str()); });
        return p;
    }();
    return path;
}

void setPixels(benchmark::State &state) {
    // A rate counter is divided by the measured time, so the value passed is total megapixels: 10
    // iterations are 120, and over 0.5 s that reports 240. Call it after the loop, when the
    // iteration count is final.
    state.counters["Mpixel/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_GifToMap(benchmark::State &state) {
    const bool ours = state.range(0);
    // Fetched before the loop, so creating the file on first use is not timed.
    const std::string &f = gifFile();
    for (auto _ : state) {
        if (ours) {
            uint8_t *map = nullptr;
            ImageSize s{};
            uint8_t r[256], g[256], b[256];
            int32_t count = 0;
            if (imageDLM_readFileToMap(&map, &s, r, g, b, &count, f.c_str(), IMAGETYPE_GIF, 0) != 0)
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(map);
            // The reader hands over a host block, so it goes back through the host's free, inside
            // the timed part, just as giflib's close is.
            dlmSystem_kelFree(map);
        } else {
            int err = 0;
            GifFileType *gf = DGifOpenFileName(f.c_str(), &err);
            // DGifSlurp keeps the decoded pixels inside gf, and they stay valid until
            // DGifCloseFile.
            if (!gf || DGifSlurp(gf) != GIF_OK) state.SkipWithError("DGifSlurp failed");
            if (gf) benchmark::DoNotOptimize(gf->SavedImages);
            DGifCloseFile(gf, &err);
        }
    }
    setPixels(state);
}
BENCHMARK(BM_GifToMap)->ArgName("ours")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_GifToRGB(benchmark::State &state) {
    const std::string &f = gifFile();
    for (auto _ : state) {
        uint8_t *rgb = nullptr;
        ImageSize s{};
        if (imageDLM_readFileToRGB(&rgb, &s, f.c_str(), IMAGETYPE_GIF, nullptr, 0) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rgb);
        dlmSystem_kelFree(rgb);
    }
    setPixels(state);
}
BENCHMARK(BM_GifToRGB)->Unit(benchmark::kMillisecond);

// Coding the decoded byte map again, with the same palette.
void BM_GifFromMap(benchmark::State &state) {
    // Both coders get the same indices and palette from this single untimed decode.
    const bool ours = state.range(0);
    uint8_t *map = nullptr;
    ImageSize s{};
    uint8_t r[256], g[256], b[256];
    int32_t count = 0;
    if (imageDLM_readFileToMap(&map, &s, r, g, b, &count, gifFile().c_str(), IMAGETYPE_GIF, 0) != 0) {
        state.SkipWithError("read failed");
        return;
    }
    const std::string out = "/tmp/rasterio_gif_bench_out_" + std::to_string(getpid()) + ".gif";
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {r[i], g[i], b[i]};
    for (auto _ : state) {
        if (ours) {
            if (rio::gif::writeFromMap(out.c_str(), IMAGETYPE_GIF, COLORMODE_256, &s, map, 0, r, g, b, count,
                                       nullptr) != 0)
                state.SkipWithError("write failed");
        } else {
            int err = 0;
            // With false, giflib truncates an existing file; with true, the second iteration would
            // fail on the file left by the first.
            GifFileType *gf = EGifOpenFileName(out.c_str(), false, &err);
            // giflib accepts only power-of-two map sizes, so the full 256 entries go in, whereas
            // our writer is given count.
            ColorMapObject *cm = GifMakeMapObject(256, colours);
            EGifPutScreenDesc(gf, kW, kH, 8, 0, cm);
            // No local map and no interlacing: the rows refer to the screen's map and follow from
            // top to bottom. The screen descriptor has to be written before this one, and this one
            // before the rows.
            EGifPutImageDesc(gf, 0, 0, kW, kH, false, nullptr);
            for (int32_t y = 0; y < kH; ++y)
                EGifPutLine(gf, map + static_cast<size_t>(y) * kW, kW);
            EGifCloseFile(gf, &err);
            // EGifPutScreenDesc made its own copy of the map, so this one is still ours to free.
            GifFreeMapObject(cm);
        }
    }
    setPixels(state);
    dlmSystem_kelFree(map);
    std::remove(out.c_str());
}
BENCHMARK(BM_GifFromMap)->ArgName("ours")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // Handled before the library sees the arguments, so no benchmark runs; any nonzero writer
    // status becomes exit code 1.
    if (argc == 3 && std::strcmp(argv[1], "--write-gif") == 0) return writeGif(argv[2]) ? 1 : 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
