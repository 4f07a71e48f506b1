// Reading BMP, PCX and Sun raster files of a 12-megapixel picture through
// the file front door: 24-bit BMP to RGB, and 8-bit BMP, PCX and Sun raster
// (standard and byte-encoded) files, written by our own 256-colour writers,
// to a byte map and to RGB. rasterio_palfiles_compare.py times netpbm and
// Pillow on the same files.
//
// With RASTERIO_PALFILES_BENCH_DUMP=DIR the files are left in DIR.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/bmp_codec.h"
#include "codecs/pcx_codec.h"
#include "codecs/sunras_codec.h"
#include "common/bytes.h"
#include "common/raster.h"
#include "rasterio/imagedlm.h"

namespace {

// Times reading BMP, PCX and Sun raster files made from one 4000 x 3000 picture. The Files
// constructor writes the whole set before any benchmark runs, deriving the palette files from a
// single 256-colour map so that the formats carry the same pixels. readRGB() and readMap() hold
// the two timed loops, and each benchmark is one of them applied to a path and a file type number:
// 9 for BMP, 5 for PCX, 10 for Sun raster. Temporary files go away with the Files object; dumped
// ones stay.
constexpr int32_t kW = 4000, kH = 3000;

// The codec bench's picture: gradients, checks and a little noise.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 3);
    uint32_t s = 1;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            uint8_t *row = v.data() + static_cast<size_t>(y) * 3 * kW;
            // A fixed seed and wrapping unsigned arithmetic give the same noise in each run, so
            // the files can be compared between runs.
            s = s * 1103515245u + 12345u;
            uint8_t noise = static_cast<uint8_t>((s >> 16) & 7);
            row[x] = static_cast<uint8_t>(x * 255 / kW + noise);
            row[kW + x] = static_cast<uint8_t>(y * 255 / kH);
            // The checker is 0 or 160 and the noise at most 7, so blue peaks at 167.
            row[2 * kW + x] = static_cast<uint8_t>(((x / 64 + y / 64) % 2) * 160 + noise);
        }
    return v;
}

// The standard Sun file re-coded with byte-encoded rows (runs of up to 256,
// 0x80 escaped), the layout other writers produce.
bool writeByteEncoded(const std::string &from, const std::string &to) {
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::vector<uint8_t> f;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) f.insert(f.end(), buf, buf + n);
    std::fclose(in);
    // The header is eight big-endian 32-bit words, and the last, at offset 28, is the colour map
    // length. A 768-byte map puts the pixels at 800. The input must hold at least the full header.
    const size_t start = 32 + rio::be32(f.data() + 28);
    std::vector<uint8_t> out(f.begin(), f.begin() + static_cast<long>(start));
    // The word at offset 20 is the file type, and 2 means byte-encoded. Header and colour map are
    // otherwise carried over unchanged.
    rio::putBe32(out.data() + 20, 2);
    for (size_t i = start; i < f.size();) {
        // The pixel data is scanned as one stream, so a run may continue past the end of a row. It
        // stops at 256 because the count byte stores the length minus one.
        size_t run = 1;
        while (run < 256 && i + run < f.size() && f[i + run] == f[i]) ++run;
        // A run costs three bytes, so two equal bytes are cheaper copied as they are. The value
        // 0x80 marks a run and can never be copied plainly. Five 7s become 80 04 07, a lone 0x80
        // becomes 80 00, and two of them become 80 01 80.
        if (run >= 3 || f[i] == 0x80) {
            if (run == 1) out.insert(out.end(), {0x80, 0});
            else out.insert(out.end(), {0x80, static_cast<uint8_t>(run - 1), f[i]});
        } else {
            out.insert(out.end(), f.begin() + static_cast<long>(i), f.begin() + static_cast<long>(i + run));
        }
        i += run;
    }
    // The length word at offset 16 must give the encoded size, which is known only after the loop.
    rio::putBe32(out.data() + 16, static_cast<uint32_t>(out.size() - start));
    FILE *o = std::fopen(to.c_str(), "wb");
    if (!o) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), o) == out.size();
    // The close comes first in the condition, so the file is closed even after a short write, and
    // an error while flushing also counts as failure.
    return std::fclose(o) == 0 && ok;
}

struct Files {
    std::string dir, bmp24, bmp8, pcx8, sun8, sunRle;
    bool keep = false;
    Files() {
        const char *dump = std::getenv("RASTERIO_PALFILES_BENCH_DUMP");
        // An empty variable counts as unset.
        keep = dump && *dump;
        dir = keep ? dump : "/tmp/rasterio_palfiles_bench_" + std::to_string(getpid());
        // Only the temporary directory is created here; a dump directory has to exist already.
        if (!keep) mkdir(dir.c_str(), 0700);
        bmp24 = dir + "/bmp24.bmp", bmp8 = dir + "/bmp8.bmp", pcx8 = dir + "/pcx8.pcx";
        sun8 = dir + "/sun8.rs", sunRle = dir + "/sun8rle.rs";
        const auto rgb = picture();
        const ImageSize size{kW, kH};
        // One 256-colour map for the three palette formats.
        uint8_t *map = nullptr;
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        ImageSize mapSize{};
        // The order matters: the 8-bit BMP is written, then read back to get the map and palette
        // that the PCX and Sun writers use, and the byte-encoded file is made from the finished
        // Sun file. The first failure stops the chain. The codec calls return 0 on success but
        // writeByteEncoded() returns true, hence its negation.
        if (rio::bmp::writeFromRGB(bmp24.c_str(), 9, COLORMODE_RGB, &size, rgb.data(), 0, nullptr) ||
            rio::bmp::writeFromRGB(bmp8.c_str(), 9, COLORMODE_256, &size, rgb.data(), 0, nullptr) ||
            imageDLM_readFileToMap(&map, &mapSize, r, g, b, &count, bmp8.c_str(), 9, nullptr) ||
            rio::pcx::writeFromMap(pcx8.c_str(), 5, COLORMODE_256, &size, map, 0, r, g, b, count, nullptr) ||
            rio::sunras::writeFromMap(sun8.c_str(), 10, COLORMODE_256, &size, map, 0, r, g, b, count, nullptr) ||
            !writeByteEncoded(sun8, sunRle)) {
            std::fprintf(stderr, "rasterio_palfiles_bench: cannot write the files in %s\n", dir.c_str());
            std::exit(1);
        }
        dlmSystem_kelFree(map);
    }
    ~Files() {
        if (keep) return;
        // rmdir removes only an empty directory, so the files go first.
        for (auto *p : {&bmp24, &bmp8, &pcx8, &sun8, &sunRle}) std::remove(p->c_str());
        rmdir(dir.c_str());
    }
};

Files &files() {
    static Files f;
    return f;
}

void setPixels(benchmark::State &state) {
    // Total megapixels divided by the measured time, at 12 per iteration; valid only after the
    // loop has finished.
    state.counters["Mpixel/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void readRGB(benchmark::State &state, const std::string &path, int32_t type) {
    for (auto _ : state) {
        uint8_t *rgb = nullptr;
        ImageSize s{};
        if (imageDLM_readFileToRGB(&rgb, &s, path.c_str(), type, nullptr, nullptr)) state.SkipWithError("read failed");
        // The reader allocates a new block on each call, so it is freed within the iteration; 36
        // MB would otherwise pile up each time.
        dlmSystem_kelFree(rgb);
    }
    setPixels(state);
}

void readMap(benchmark::State &state, const std::string &path, int32_t type) {
    for (auto _ : state) {
        uint8_t *map = nullptr;
        // The palette and count are filled by the reader but not used; the map is what gets freed.
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        ImageSize s{};
        if (imageDLM_readFileToMap(&map, &s, r, g, b, &count, path.c_str(), type, nullptr))
            state.SkipWithError("read failed");
        dlmSystem_kelFree(map);
    }
    setPixels(state);
}

// The path is looked up before the timed loop inside the helper starts.
void BM_Bmp24ToRGB(benchmark::State &s) { readRGB(s, files().bmp24, 9); }
void BM_Bmp8ToMap(benchmark::State &s) { readMap(s, files().bmp8, 9); }
void BM_Bmp8ToRGB(benchmark::State &s) { readRGB(s, files().bmp8, 9); }
void BM_Pcx8ToMap(benchmark::State &s) { readMap(s, files().pcx8, 5); }
void BM_Pcx8ToRGB(benchmark::State &s) { readRGB(s, files().pcx8, 5); }
void BM_Sun8ToMap(benchmark::State &s) { readMap(s, files().sun8, 10); }
void BM_Sun8ToRGB(benchmark::State &s) { readRGB(s, files().sun8, 10); }
void BM_SunRleToMap(benchmark::State &s) { readMap(s, files().sunRle, 10); }
void BM_SunRleToRGB(benchmark::State &s) { readRGB(s, files().sunRle, 10); }

BENCHMARK(BM_Bmp24ToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp8ToMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp8ToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcx8ToMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcx8ToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sun8ToMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sun8ToRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SunRleToMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SunRleToRGB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the files up front, so a failure to write them ends the program before any benchmark
    // has run.
    files();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
