// Pixel operations on a 12-megapixel RGB image (4000 x 3000): dithering to
// 256 colours, the median cut, map to RGB expansion and grey levels, beside a
// plain memcpy of the same bytes. With RASTERIO_PIXEL_BENCH_DUMP=dir the
// image, its palette and its map are written there as PPM/PGM files first,
// so that bench/rasterio_pixel_compare.py can time Pillow on the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rasterio/imagedlm.h"

namespace {

// Builds one synthetic picture with its 256-colour palette and index map on first use, then times
// the library's pixel routines on that shared, read-only data. Every benchmark fetches data()
// before its loop, so the build is not timed, and reports through pixels() after it. RGB is held
// row-planar: 4000 red bytes, 4000 green, 4000 blue, then the next row. main() has two steps ahead
// of Google Benchmark: --palette handles a single PPM and exits, and the environment variable
// makes dump() write the shared data before the run.
constexpr int32_t kW = 4000, kH = 3000;

struct Data {
    std::vector<uint8_t> rgb;  // IMAGEFMT_RGBROWS
    uint8_t red[256], green[256], blue[256];
    int32_t count = 0;
    std::vector<uint8_t> map;
    Data() {
        // Smooth colour fields with texture and noise: a stand-in for a
        // photograph, with many distinct colours.
        rgb.resize(size_t(3) * kW * kH);
        // The fixed seed yields the same pixels on every run, so figures from separate runs stay
        // comparable.
        uint32_t s = 12345;
        for (int32_t y = 0; y < kH; ++y) {
            uint8_t *r = rgb.data() + size_t(y) * 3 * kW, *g = r + kW, *b = g + kW;
            for (int32_t x = 0; x < kW; ++x) {
                s = s * 1664525u + 1013904223u;
                // The top four bits give 0 to 15, so the noise runs from -8 to 7; in a generator
                // of this kind the high bits vary better than the low ones.
                int n = int(s >> 28) - 8;
                int cx = (x - 2000) / 16, cy = (y - 1500) / 16;
                // Concentric bands around the centre, 0 to 95. At x = 0, y = 0: cx = -125, cy =
                // -93, (15625 + 8649) / 64 = 379, and 379 % 96 = 91.
                int ring = ((cx * cx + cy * cy) / 64) % 96;
                // Both ends are needed: noise can take a dark green to -8, and blue in the top
                // left corner reaches 255 + 30 + 7 = 292. Without the limits these would wrap
                // round in the byte.
                auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
                r[x] = clamp(x * 200 / kW + ring / 2 + n);
                // A vertical ramp with columns 500 pixels wide, every second one raised by 25.
                g[x] = clamp(y * 220 / kH + (x / 500 % 2) * 25 + n);
                b[x] = clamp(255 - (x + y) * 255 / (kW + kH) + ring / 3 + n);
            }
        }
        ImageSize size{kW, kH};
        imageDLM_getOptimizedPalette(red, green, blue, &count, 256, rgb.data(), &size, nullptr);
        // Starts null and is released with dlmSystem_kelFree after the copy; the timed loops
        // instead point m at a buffer of their own.
        uint8_t *m = nullptr;
        imageDLM_RGBToMap(&m, rgb.data(), &size, red, green, blue, count, nullptr);
        map.assign(m, m + size_t(kW) * kH);
        dlmSystem_kelFree(m);
        // BM_MapToRGB passes the tables without a count, so the entries past the palette are given
        // a defined value too.
        for (int32_t i = count; i < 256; ++i) red[i] = green[i] = blue[i] = 0;
    }
};

// Built by the first caller and kept until exit; later callers get the same object, so no
// benchmark may change it.
const Data &data() {
    static Data d;
    return d;
}

void dump(const char *dir) {
    const Data &d = data();
    std::string base(dir);
    FILE *f = std::fopen((base + "/image.ppm").c_str(), "wb");
    // If the image cannot be opened, the dump is dropped without a message and the benchmarks
    // still run.
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
    std::vector<uint8_t> row(size_t(3) * kW);
    for (int32_t y = 0; y < kH; ++y) {
        const uint8_t *p = d.rgb.data() + size_t(y) * 3 * kW;
        // PPM wants the three samples of a pixel side by side, so the planar row is interleaved
        // here, one row at a time.
        for (int32_t x = 0; x < kW; ++x)
            row[3 * x] = p[x], row[3 * x + 1] = p[kW + x], row[3 * x + 2] = p[2 * kW + x];
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
    f = std::fopen((base + "/palette.ppm").c_str(), "wb");
    std::fprintf(f, "P6\n%d 1\n255\n", d.count);
    for (int32_t i = 0; i < d.count; ++i) {
        uint8_t c[3] = {d.red[i], d.green[i], d.blue[i]};
        std::fwrite(c, 1, 3, f);
    }
    std::fclose(f);
    // The palette indices go out as grey values, which a reader must look up in palette.ppm.
    f = std::fopen((base + "/map.pgm").c_str(), "wb");
    std::fprintf(f, "P5\n%d %d\n255\n", kW, kH);
    std::fwrite(d.map.data(), 1, d.map.size(), f);
    std::fclose(f);
}

// Call after the loop, when iterations() holds the final number. One iteration counts as
// 12,000,000 items; at 3 bytes per pixel that is 36 MB. The int64_t cast comes first because the
// product passes 32 bits after 178 iterations.
void pixels(benchmark::State &state, size_t bytesPerPixel) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * int64_t(bytesPerPixel));
}

// Uses the palette made in Data, so only the dithering is timed and not the median cut.
void BM_FloydSteinberg256(benchmark::State &state) {
    const Data &d = data();
    ImageSize size{kW, kH};
    std::vector<uint8_t> out(size_t(kW) * kH);
    for (auto _ : state) {
        uint8_t *m = out.data();
        imageDLM_RGBToMapWithGamma(&m, d.rgb.data(), &size, d.red, d.green, d.blue, d.count, 1.0,
                                   nullptr);
        benchmark::DoNotOptimize(m);
    }
    pixels(state, 3);
}
BENCHMARK(BM_FloydSteinberg256)->Unit(benchmark::kMillisecond);

void BM_MedianCut256(benchmark::State &state) {
    const Data &d = data();
    ImageSize size{kW, kH};
    uint8_t r[256], g[256], b[256];
    int32_t n = 0;
    for (auto _ : state) {
        // n is written anew by each call, and reading it through DoNotOptimize keeps the result in
        // use.
        imageDLM_getOptimizedPalette(r, g, b, &n, 256, d.rgb.data(), &size, nullptr);
        benchmark::DoNotOptimize(n);
    }
    pixels(state, 3);
}
BENCHMARK(BM_MedianCut256)->Unit(benchmark::kMillisecond);

// The median cut with the mapping of the image to its palette, as a
// 256-colour file writer (and Pillow's quantize) does both.
void BM_MedianCutAndMap256(benchmark::State &state) {
    const Data &d = data();
    ImageSize size{kW, kH};
    uint8_t r[256], g[256], b[256];
    int32_t n = 0;
    std::vector<uint8_t> out(size_t(kW) * kH);
    for (auto _ : state) {
        // The palette and its count n go straight into the mapping below, so each iteration does
        // the whole job from the raw pixels.
        imageDLM_getOptimizedPalette(r, g, b, &n, 256, d.rgb.data(), &size, nullptr);
        uint8_t *m = out.data();
        imageDLM_RGBToMap(&m, d.rgb.data(), &size, r, g, b, n, nullptr);
        benchmark::DoNotOptimize(m);
    }
    pixels(state, 3);
}
BENCHMARK(BM_MedianCutAndMap256)->Unit(benchmark::kMillisecond);

void BM_MapToRGB(benchmark::State &state) {
    const Data &d = data();
    ImageSize size{kW, kH};
    std::vector<uint8_t> out(size_t(3) * kW * kH);
    for (auto _ : state) {
        imageDLM_mapToRGBBuffer(out.data(), d.map.data(), &size, d.red, d.green, d.blue, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    pixels(state, 4);  // one byte read, three written
}
BENCHMARK(BM_MapToRGB)->Unit(benchmark::kMillisecond);

void BM_RGBToGreyTabled(benchmark::State &state) {
    const Data &d = data();
    ImageSize size{kW, kH};
    std::vector<uint8_t> out(size_t(kW) * kH);
    int32_t lo, hi;
    for (auto _ : state) {
        imageDLM_rgbToGreyScale(out.data(), &lo, &hi, d.rgb.data(), &size);
        benchmark::DoNotOptimize(out.data());
    }
    pixels(state, 4);  // three bytes read, one written
}
BENCHMARK(BM_RGBToGreyTabled)->Unit(benchmark::kMillisecond);

void BM_RGBToRGBGreyInPlace(benchmark::State &state) {
    const Data &d = data();
    ImageSize size{kW, kH};
    std::vector<uint8_t> img = d.rgb;
    for (auto _ : state) {
        // The conversion overwrites its input, so each iteration must start from a fresh colour
        // copy; the timer is stopped so that the copy is not counted.
        state.PauseTiming();
        std::memcpy(img.data(), d.rgb.data(), img.size());
        state.ResumeTiming();
        imageDLM_RGBToRGBGreyScale(img.data(), &size, nullptr);
        benchmark::DoNotOptimize(img.data());
    }
    pixels(state, 6);
}
BENCHMARK(BM_RGBToRGBGreyInPlace)->Unit(benchmark::kMillisecond);

// The memory-bandwidth yardstick: copying the 36 MB an RGB raster holds.
void BM_MemcpyRGB(benchmark::State &state) {
    const Data &d = data();
    std::vector<uint8_t> out(d.rgb.size());
    for (auto _ : state) {
        std::memcpy(out.data(), d.rgb.data(), d.rgb.size());
        benchmark::DoNotOptimize(out.data());
    }
    pixels(state, 6);  // three bytes read, three written
}
BENCHMARK(BM_MemcpyRGB)->Unit(benchmark::kMillisecond);

}  // namespace

// `--palette IN.ppm COLOURS OUT.ppm`: our median-cut palette of a binary
// PPM (maxval 255), written as a COUNT x 1 PPM, for the quality comparison.
int writePalette(const char *in, int32_t colours, const char *out) {
    FILE *f = std::fopen(in, "rb");
    if (!f) return 1;
    int w = 0, h = 0, maxval = 0;
    // The fgetc takes the single whitespace byte between the header and the samples; left in
    // place, it would shift every sample by one. A header with comment lines does not match the
    // pattern and gives 1.
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) != 3 || maxval != 255 || w <= 0 || h <= 0 ||
        std::fgetc(f) == EOF) {
        std::fclose(f);
        return 1;
    }
    std::vector<uint8_t> px(size_t(3) * size_t(w) * size_t(h)), planar(px.size());
    const bool whole = std::fread(px.data(), 1, px.size(), f) == px.size();
    std::fclose(f);
    if (!whole) return 1;
    // From interleaved to row-planar. With w = 4, the green sample (c = 1) at x = 2, y = 1 moves
    // from px[19] to planar[18].
    for (size_t y = 0; y < size_t(h); ++y)
        for (size_t x = 0; x < size_t(w); ++x)
            for (size_t c = 0; c < 3; ++c) planar[(3 * y + c) * size_t(w) + x] = px[3 * (y * size_t(w) + x) + c];
    uint8_t r[256], g[256], b[256];
    int32_t n = 0;
    ImageSize size{w, h};
    // Checked before the output is opened, so a failed palette leaves an existing output file
    // untouched.
    if (imageDLM_getOptimizedPalette(r, g, b, &n, colours, planar.data(), &size, nullptr) != 0 || n <= 0) return 1;
    f = std::fopen(out, "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d 1\n255\n", n);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t c[3] = {r[i], g[i], b[i]};
        std::fwrite(c, 1, 3, f);
    }
    // Buffered bytes may reach the disk only at the close, so its result decides the exit code.
    return std::fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--palette") == 0) return writePalette(argv[2], std::atoi(argv[3]), argv[4]);
    // Runs before the arguments are parsed, so the files are written even if an unknown option
    // then ends the program.
    if (const char *dir = std::getenv("RASTERIO_PIXEL_BENCH_DUMP")) dump(dir);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
