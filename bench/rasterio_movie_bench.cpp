// Writing 300 frames of 640 x 480: FLC from palette frames, FLC from colour
// frames (one median-cut palette, dithered), AVI through the video services
// with the MSVC codec, and their uncompressed 32-bit path.
//
// `rasterio_movie_bench --write-frames DIR` stores the same frames for the
// peers (DIR/frames.pal8: indices then a 1024-byte palette per frame;
// DIR/frames.rgb: RGB24 per frame) and exits. rasterio_movie_compare.py
// times ffmpeg on them beside these benchmarks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/raster.h"
#include "rasterio/imagedlm.h"
#include "vfw/vfw.h"

namespace {

// Times writing the same 300 synthetic frames as FLC and AVI movies. maps() holds the frames as
// palette indices, rgbFrames() expands them through palette() into colour rows, and colourMovie()
// copies those rows into a movie structure. Each of these is built on first use and kept for the
// whole process, and the benchmarks fetch them before their timed loops. writeFrames() exports the
// same data for other programs, so the inputs match.
constexpr int32_t kW = 640, kH = 480, kFrames = 300;

std::string tmp(const char *name) {
    // The process id separates parallel runs, and the suffix separates the benchmarks within one
    // run.
    return "/tmp/rasterio_movie_bench_" + std::to_string(getpid()) + name;
}

// One table of 256 colours in three separate arrays, the form in which the FLC writer takes them.
struct Palette {
    uint8_t r[256], g[256], b[256];
};

const Palette &palette() {
    static Palette p = [] {
        Palette q{};
        for (int i = 0; i < 256; ++i) {
            // A sky-to-ground ramp (0..191), the object's shades (192..255).
            if (i < 192) {
                // The ramp runs from (40, 80, 220) at entry 0 to (135, 143, 29) at entry 191, so
                // nothing leaves the byte range.
                q.r[i] = static_cast<uint8_t>(40 + i / 2);
                q.g[i] = static_cast<uint8_t>(80 + i / 3);
                q.b[i] = static_cast<uint8_t>(220 - i);
            } else {
                // Entry 192 is (255, 0, 30) and entry 255 is (192, 189, 30).
                q.r[i] = static_cast<uint8_t>(255 - (i - 192));
                q.g[i] = static_cast<uint8_t>((i - 192) * 3);
                q.b[i] = 30;
            }
        }
        return q;
    }();
    return p;
}

// Frame k: a still background with fine texture, a shaded disc moving along
// a curve, and a small changing counter block.
void mapFrame(int32_t k, uint8_t *m) {
    // The centre moves from x = 60 in frame 0 to x = 580 in frame 299, so a disc of radius 50
    // stays inside the 640 columns. Its height swings between 100 and 380, which keeps it inside
    // the 480 rows too.
    const double cx = 60 + (kW - 120) * (k / double(kFrames - 1));
    const double cy = kH / 2 + 140 * std::sin(k * 0.05);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            // The texture depends on x and y but not on k, so the background is identical from
            // frame to frame and only the disc and the counter block change. The ramp part reaches
            // 190 in the last row, and the texture adds at most 3.
            uint8_t v = static_cast<uint8_t>((y * 191) / kH + ((x ^ y) & 3));
            double dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
            // The distance is below 50 here, so the shade runs from 192 at the centre to at most
            // 241.
            if (d2 < 50 * 50) v = static_cast<uint8_t>(192 + static_cast<int>(std::sqrt(d2)) % 64);
            // A 32 x 16 block of 4-pixel cells. Adding k flips the parity, so the cells set to 255
            // in one frame show the background in the next.
            if (x >= 600 && x < 632 && y >= 8 && y < 24 && ((x / 4 + y / 4 + k) & 1)) v = 255;
            m[static_cast<size_t>(y) * kW + x] = v;
        }
}

const std::vector<std::vector<uint8_t>> &maps() {
    static std::vector<std::vector<uint8_t>> v = [] {
        // 300 frames of 307,200 bytes take about 92 MB; the colour rows take three times that, and
        // colourMovie() as much again.
        std::vector<std::vector<uint8_t>> f(kFrames, std::vector<uint8_t>(size_t(kW) * kH));
        for (int32_t k = 0; k < kFrames; ++k) mapFrame(k, f[k].data());
        return f;
    }();
    return v;
}

// Frame k as IMAGEFMT_RGBROWS, in a host block.
uint8_t *rgbFrame(int32_t k) {
    const Palette &p = palette();
    const uint8_t *m = maps()[k].data();
    // Taken from the host's allocator, as are the copies in colourMovie(). The blocks are shared
    // by several benchmarks and stay allocated until the process ends.
    auto *out = static_cast<uint8_t *>(dlmSystem_kelMalloc(size_t(kW) * kH * 3));
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            uint8_t v = m[size_t(y) * kW + x];
            uint8_t *row = out + size_t(y) * 3 * kW;
            // The index is looked up three times, and the results go to the red, green and blue
            // runs of the same row, kW bytes apart.
            row[x] = p.r[v], row[kW + x] = p.g[v], row[2 * kW + x] = p.b[v];
        }
    return out;
}

const std::vector<uint8_t *> &rgbFrames() {
    static std::vector<uint8_t *> v = [] {
        std::vector<uint8_t *> f(kFrames);
        for (int32_t k = 0; k < kFrames; ++k) f[k] = rgbFrame(k);
        return f;
    }();
    return v;
}

// A colour movie holding every frame in full.
const ImageMovie &colourMovie() {
    static ImageMovie m = [] {
        ImageMovie mv{};
        mv.size = {kW, kH};
        mv.speed = 5;
        mv.gamma = 1.0;
        for (int32_t k = 0; k < kFrames; ++k) {
            // Each movie frame gets its own block, so the movie shares no storage with
            // rgbFrames().
            uint8_t *copy = static_cast<uint8_t *>(dlmSystem_kelMalloc(size_t(kW) * kH * 3));
            std::memcpy(copy, rgbFrames()[k], size_t(kW) * kH * 3);
            imageDLM_insertMovieFrame(&mv, nullptr, copy, 0);
        }
        return mv;
    }();
    return m;
}

void BM_FlcFromMaps(benchmark::State &state) {
    const auto &f = maps();
    const Palette &p = palette();
    const std::string out = tmp(".flc");
    ImageSize s{kW, kH};
    for (auto _ : state) {
        // One iteration is a whole movie: create, append the 300 frames in order, complete. The
        // reported time is therefore per movie, not per frame.
        FliWriter *h = nullptr;
        if (imageDLM_createFli(&h, &s, 5, out.c_str(), 1) != 0) state.SkipWithError("create");
        for (const auto &m : f) imageDLM_appendFliFromMap(h, m.data(), p.r, p.g, p.b, 256, 0);
        if (imageDLM_completeFli(h) != 0) state.SkipWithError("complete");
    }
    std::remove(out.c_str());
}
BENCHMARK(BM_FlcFromMaps)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FlcFromColour(benchmark::State &state) {
    const ImageMovie &m = colourMovie();
    const std::string out = tmp("c.flc");
    for (auto _ : state)
        if (imageDLM_saveMovie(out.c_str(), IMAGETYPE_FLC, COLORMODE_256, &m, 0, 0) != 0)
            state.SkipWithError("save");
    std::remove(out.c_str());
}
BENCHMARK(BM_FlcFromColour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AviMsvc(benchmark::State &state) {
    const auto &f = rgbFrames();
    const std::string out = tmp(".avi");
    // Carries just the size and speed; the frames are passed one at a time below rather than
    // stored in it.
    ImageMovie m{};
    m.size = {kW, kH};
    m.speed = 5;
    for (auto _ : state) {
        void *h = nullptr;
        if (imageDLM_createMovie(&h, &m, out.c_str(), IMAGETYPE_AVI) != 0) {
            state.SkipWithError("video services not available");
            // Without an open movie there is no handle to add frames to, so the loop ends here.
            break;
        }
        for (uint8_t *rgb : f) imageDLM_addMovieFrame(h, &m, rgb, nullptr, IMAGETYPE_AVI, 1, 0, 0);
        imageDLM_completeMovie(h, &m, out.c_str(), IMAGETYPE_AVI, 0, 0, 0, 0);
    }
    std::remove(out.c_str());
}
BENCHMARK(BM_AviMsvc)->Unit(benchmark::kMillisecond)->Iterations(1);

// The uncompressed path: the same rows to 32-bit bottom-up frames, stored.
void BM_AviDib(benchmark::State &state) {
    const auto &f = rgbFrames();
    const std::string out = tmp("d.avi");
    std::vector<uint8_t> frame(size_t(kW) * kH * 4);
    for (auto _ : state) {
        AVIFileInit();
        PAVIFILE file = nullptr;
        AVIFileOpenA(&file, out.c_str(), OF_WRITE | OF_CREATE, nullptr);
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        // Rate over scale gives frames per second: 70 / 5 = 14, so 300 frames play for about 21
        // seconds.
        info.dwScale = 5;
        info.dwRate = 70;
        PAVISTREAM raw = nullptr, dib = nullptr;
        AVIFileCreateStream(file, &raw, &info);
        AVICOMPRESSOPTIONS o{};
        // The DIB handler stores frames uncompressed. Frames are written to the dib stream, which
        // passes them on to raw.
        o.fccHandler = VFW_HANDLER_DIB;
        AVIMakeCompressedStream(&dib, raw, &o, nullptr);
        uint8_t fmt[40] = {};
        // A positive height means bottom-up rows. The image size is 640 * 480 * 4 = 1,228,800
        // bytes, and 32-bit rows need no padding. The format has to be set before the first frame
        // is written.
        BITMAPINFOHEADER b{40, kW, kH, 1, 32, BI_RGB, uint32_t(frame.size()), 0, 0, 0, 0};
        std::memcpy(fmt, &b, 40);
        AVIStreamSetFormat(dib, 0, fmt, 40);
        for (int32_t k = 0; k < kFrames; ++k) {
            const uint8_t *src = f[k];
            for (int32_t y = 0; y < kH; ++y) {
                // Output row 0 takes source row 479, turning the top-down picture bottom-up. Green
                // and blue follow red at kW and 2 * kW.
                const uint8_t *r = src + size_t(kH - 1 - y) * 3 * kW, *g = r + kW, *bl = g + kW;
                uint8_t *d = frame.data() + size_t(y) * 4 * kW;
                for (int32_t x = 0; x < kW; ++x) {
                    const uint32_t v = uint32_t(bl[x]) | uint32_t(g[x]) << 8 | uint32_t(r[x]) << 16;
                    std::memcpy(d + 4 * x, &v, 4);  // B, G, R, 0 on this little-endian platform
                }
            }
            AVIStreamWrite(dib, k, 1, frame.data(), int32_t(frame.size()), AVIIF_KEYFRAME, nullptr, nullptr);
        }
        // Released in reverse order of creation, with AVIFileExit last to balance AVIFileInit.
        AVIStreamRelease(dib);
        AVIStreamRelease(raw);
        AVIFileRelease(file);
        AVIFileExit();
    }
    std::remove(out.c_str());
}
BENCHMARK(BM_AviDib)->Unit(benchmark::kMillisecond)->Iterations(1);

int writeFrames(const std::string &dir) {
    FILE *pal = std::fopen((dir + "/frames.pal8").c_str(), "wb");
    FILE *rgb = std::fopen((dir + "/frames.rgb").c_str(), "wb");
    if (!pal || !rgb) return 1;
    const Palette &p = palette();
    uint8_t entries[1024];
    for (int i = 0; i < 256; ++i) {  // 32-bit native words, as ffmpeg's pal8 wants: B, G, R, A
        entries[4 * i] = p.b[i], entries[4 * i + 1] = p.g[i], entries[4 * i + 2] = p.r[i];
        entries[4 * i + 3] = 255;
    }
    std::vector<uint8_t> px(size_t(kW) * kH * 3);
    for (int32_t k = 0; k < kFrames; ++k) {
        // Each record is 307,200 indices plus 1,024 palette bytes, 308,224 in total; a reader
        // finds frame k at k times that.
        std::fwrite(maps()[k].data(), 1, maps()[k].size(), pal);
        std::fwrite(entries, 1, sizeof entries, pal);
        const uint8_t *src = rgbFrames()[k];
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) px[(size_t(y) * kW + x) * 3 + c] = src[size_t(y) * 3 * kW + c * kW + x];
        std::fwrite(px.data(), 1, px.size(), rgb);
    }
    std::fclose(pal);
    return std::fclose(rgb) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-frames") == 0) return writeFrames(argv[2]);
    // The video services live beside the modules of this build.
    if (!std::getenv("QUILLHOST_VFW")) {
        std::string self(argv[0]);
        size_t slash = self.find_last_of('/');
        // For argv[0] "bin/bench" this gives "bin/../lib/libqhvfw.so"; a name without a slash is
        // resolved from the current directory. It is set before any benchmark runs, and a value
        // already in the environment wins.
        std::string lib = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
                          "/../lib/libqhvfw.so";
        setenv("QUILLHOST_VFW", lib.c_str(), 0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
