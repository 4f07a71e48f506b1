// Row files on the codec bench's 12-megapixel picture: reading row by row at
// the stored size (Tarn RGB, Targa, TIFF) beside libtiff's scan-line reader
// on the same pixels in an uncompressed TIFF; Targa decoded to RGB (the
// compare script runs tgatoppm and Pillow on the same file); reading at half
// size beside a full read and imageDLM_resize.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rasterio/imagedlm.h"

namespace {

// Makes one synthetic row-planar picture, writes it to a temporary file per format when a
// benchmark first asks for it, and times reading it back. file() calls picture() and remembers the
// path, so later benchmarks reuse the same file. Each benchmark fetches its path before the loop,
// which keeps the writing out of the figures, while opening and closing the file are part of each
// iteration. main() deletes the temporary files after the last benchmark.
constexpr int32_t kW = 4000, kH = 3000;

// The process id keeps two runs at the same time from sharing files. main() builds the same names
// again to delete them, so the extensions there must match those in file().
std::string tmp(const char *name) { return "/tmp/rasterio_rowfile_bench_" + std::to_string(getpid()) + name; }

const std::vector<uint8_t> &picture() {
    static std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 3);
        uint32_t s = 1;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                uint8_t *row = v.data() + static_cast<size_t>(y) * 3 * kW;
                s = s * 1103515245u + 12345u;
                // Three bits from the upper half, 0 to 7; the lowest bits of such a generator
                // repeat after very few steps.
                uint8_t noise = static_cast<uint8_t>((s >> 16) & 7);
                // A left-to-right ramp. The cast keeps the low eight bits, so 254 + 7 at the right
                // edge is stored as 5.
                row[x] = static_cast<uint8_t>(x * 255 / kW + noise);
                row[kW + x] = static_cast<uint8_t>(y * 255 / kH);
                // A chequerboard of 64-pixel squares, 0 or 160 before the noise.
                row[2 * kW + x] = static_cast<uint8_t>(((x / 64 + y / 64) % 2) * 160 + noise);
            }
        return v;
    }();
    return p;
}

// The picture written once per format through the row writers.
const std::string &file(int32_t type) {
    // An empty string marks a format not yet written. A type other than TIFF and Tarn RGB falls
    // into the Targa slot.
    static std::string paths[3];
    const int k = type == IMAGETYPE_TIFF ? 0 : type == IMAGETYPE_TARNRGB ? 1 : 2;
    if (paths[k].empty()) {
        paths[k] = tmp(k == 0 ? ".tif" : k == 1 ? ".rgb" : ".tga");
        const ImageSize size{kW, kH};
        if (imageDLM_createFileFromRGB(paths[k].c_str(), type, COLORMODE_RGB, &size, picture().data(), nullptr))
            std::abort();
        // Copies made here keep a fixed name and outlive the run, unlike the temporary file.
        if (const char *dump = std::getenv("RASTERIO_ROWFILE_BENCH_DUMP")) {
            std::string cmd = "cp " + paths[k] + " " + dump + (k == 0 ? "/picture.tif" : k == 1 ? "/picture.rgb" : "/picture.tga");
            if (std::system(cmd.c_str()) != 0) std::abort();
        }
    }
    return paths[k];
}

// n is the pixels of one iteration. For the full picture that is 12 Mpixel, so an iteration of 20
// ms shows as 600 Mpixel/s.
void setPixels(benchmark::State &state, int64_t n) {
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(n) * 1e-6 * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

// 0: libtiff, TIFFReadScanline per row; 1, 2, 3: our row reader over Tarn
// RGB, Targa and TIFF.
void BM_RowRead(benchmark::State &state) {
    const int32_t which = static_cast<int32_t>(state.range(0));
    // Sources 0 and 3 both get the TIFF, so libtiff and our reader work on the same file.
    const int32_t type = which == 1 ? IMAGETYPE_TARNRGB : which == 2 ? IMAGETYPE_TARGA : IMAGETYPE_TIFF;
    const std::string &p = file(type);
    std::vector<uint8_t> row(3 * static_cast<size_t>(kW));
    for (auto _ : state) {
        if (which == 0) {
            TIFF *t = TIFFOpen(p.c_str(), "r");
            for (uint32_t y = 0; y < static_cast<uint32_t>(kH); ++y) TIFFReadScanline(t, row.data(), y, 0);
            TIFFClose(t);
        } else {
            int32_t st = 0;
            ImageRowFile *h = imageDLM_openFile(&st, nullptr, p.c_str());
            // The three pointers split the buffer into red, green and blue runs of kW bytes. Rows
            // come in sequence: the call takes no row number, so the loop must ask for all kH of
            // them in order.
            for (int32_t y = 0; y < kH; ++y) imageDLM_getRow(h, row.data(), row.data() + kW, row.data() + 2 * kW);
            imageDLM_closeFile(h);
        }
        benchmark::DoNotOptimize(row.data());
    }
    setPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_RowRead)->ArgName("source")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_TargaToRGB(benchmark::State &state) {
    const std::string &p = file(IMAGETYPE_TARGA);
    for (auto _ : state) {
        // The reader supplies the block, so its allocation and release are timed with the
        // decoding.
        uint8_t *rgb = nullptr;
        ImageSize s{};
        imageDLM_readFileToRGB(&rgb, &s, p.c_str(), IMAGETYPE_TARGA, nullptr, nullptr);
        benchmark::DoNotOptimize(rgb);
        dlmSystem_kelFree(rgb);
    }
    setPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_TargaToRGB)->Unit(benchmark::kMillisecond);

// Half size: 1 rows resampled as they are read; 0 a full read, then
// imageDLM_resize. Pixels counted at the source.
void BM_HalfSize(benchmark::State &state) {
    const bool rows = state.range(0) != 0;
    const std::string &p = file(IMAGETYPE_TARNRGB);
    const ImageSize half{kW / 2, kH / 2}, full{kW, kH};
    std::vector<uint8_t> out(3 * static_cast<size_t>(half.x) * half.y);
    for (auto _ : state) {
        if (rows) {
            int32_t st = 0;
            // Passing &half asks for rows already at 2000 x 1500; BM_RowRead passes null there and
            // gets the stored size.
            ImageRowFile *h = imageDLM_openFile(&st, &half, p.c_str());
            for (int32_t y = 0; y < half.y; ++y) {
                // Each output row takes 3 * 2000 bytes, so row y starts at 6000 * y.
                uint8_t *r = out.data() + 3 * static_cast<size_t>(half.x) * y;
                imageDLM_getRow(h, r, r + half.x, r + 2 * half.x);
            }
            imageDLM_closeFile(h);
        } else {
            uint8_t *rgb = nullptr, *small = nullptr;
            ImageSize s{};
            // This way holds the full 36 MB picture in memory before the 9 MB result is made; the
            // row reader above fills only the small one.
            imageDLM_readFileToRGB(&rgb, &s, p.c_str(), IMAGETYPE_TARNRGB, nullptr, nullptr);
            imageDLM_resize(&small, &half, rgb, &full, nullptr);
            dlmSystem_kelFree(rgb);
            dlmSystem_kelFree(small);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Both variants count the 12 million source pixels, so their rates compare directly.
    setPixels(state, int64_t(kW) * kH);
}
BENCHMARK(BM_HalfSize)->ArgName("rows")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Formats that no benchmark asked for have no file; remove() then just fails, and its result
    // is ignored. The early return above needs no clean-up, since files are first written inside
    // the benchmarks.
    for (const char *ext : {".tif", ".rgb", ".tga"}) std::remove(tmp(ext).c_str());
    return 0;
}
