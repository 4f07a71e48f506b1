// Helpers of the pixel tests: small rasters, PNM files for the independent
// tools (netpbm, ImageMagick, Pillow) and reading their answers back.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "rasterio/imagedlm.h"

namespace pxtest {

using Bytes = std::vector<uint8_t>;

// Row-planar RGB (IMAGEFMT_RGBROWS) <-> pixel-interleaved.
inline Bytes planarFromInterleaved(const Bytes &px, int w, int h) {
    Bytes out(px.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) out[(size_t(y) * 3 + k) * w + x] = px[(size_t(y) * w + x) * 3 + k];
    return out;
}
inline Bytes interleavedFromPlanar(const Bytes &pl, int w, int h) {
    Bytes out(pl.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) out[(size_t(y) * w + x) * 3 + k] = pl[(size_t(y) * 3 + k) * w + x];
    return out;
}

// Writes a binary PNM: P4 (bits, rows padded), P5 (grey) or P6 (interleaved RGB).
inline void writePnm(const std::string &path, char kind, int w, int h, const Bytes &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (kind == '4')
        std::fprintf(f, "P4\n%d %d\n", w, h);
    else
        std::fprintf(f, "P%c\n%d %d\n255\n", kind, w, h);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// Reads a binary PNM of kind P4, P5 or P6 (maxval 255); empty on failure.
inline Bytes readPnm(const std::string &path, int *w = nullptr, int *h = nullptr,
                     char *kindOut = nullptr) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    char kind = 0;
    int W = 0, H = 0, maxv = 1;
    if (std::fscanf(f, "P%c %d %d", &kind, &W, &H) != 3) kind = 0;
    if (kind == '5' || kind == '6') {
        if (std::fscanf(f, "%d", &maxv) != 1) kind = 0;
    }
    std::fgetc(f);
    size_t n = kind == '4' ? size_t((W + 7) / 8) * H : size_t(W) * H * (kind == '6' ? 3 : 1);
    Bytes b(n);
    if (!kind || std::fread(b.data(), 1, n, f) != n || (maxv != 255 && kind != '4')) b.clear();
    std::fclose(f);
    if (w) *w = W;
    if (h) *h = H;
    if (kindOut) *kindOut = kind;
    return b;
}

// Runs a command and returns its standard output.
inline std::string capture(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// PSNR (dB) of two interleaved RGB images over all channels.
inline double psnr(const Bytes &a, const Bytes &b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * a.size() / se);
}

inline Bytes randomBytes(size_t n, uint32_t seed, int range = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &v : b) v = uint8_t(rng() % range);
    return b;
}

// An image ImageMagick makes from `source` ("rose:", a photograph, or
// "-seed 7 -size 96x96 plasma:") as interleaved RGB.
inline Bytes builtinPhoto(riotest::TempDir &d, const std::string &source, int *w, int *h) {
    std::string p = d.path("builtin" + std::to_string(source.size()) + ".ppm");
    if (riotest::run("convert-im6.q16 " + source + " -depth 8 ppm:" + p + " 2>/dev/null") != 0)
        return {};
    return readPnm(p, w, h);
}

// A stop function that answers `value` on its `stopAtCall`-th call (1 = the
// first) and records the arguments of its calls.
struct StopProbe {
    int32_t stopAtCall = 0;
    intptr_t value = 42;
    int32_t calls = 0;
    std::vector<std::pair<intptr_t, intptr_t>> args;
};
inline StopProbe gStop;
inline intptr_t probeStop(intptr_t total, intptr_t row, intptr_t, intptr_t, intptr_t, intptr_t) {
    gStop.args.emplace_back(total, row);
    return ++gStop.calls == gStop.stopAtCall ? gStop.value : 0;
}
inline KelFunction resetStop(int32_t stopAtCall, intptr_t value = 42) {
    gStop = StopProbe{stopAtCall, value, 0, {}};
    return probeStop;
}

}  // namespace pxtest
