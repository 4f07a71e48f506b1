// Pixels and netpbm files for the codec tests, and a stop function that
// stops after a number of calls.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "rasterio/imagedlm.h"

namespace riotest {

// A netpbm image: P4 bits (rows of (w + 7) / 8 bytes, 1 = black), P5 grey or
// P6 RGB triplets.
struct Pnm {
    char kind = 0;  // '4', '5', '6'
    int32_t width = 0, height = 0;
    std::vector<uint8_t> data;
};

inline bool writePnm(const std::string &path, const Pnm &p) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    if (p.kind == '4')
        std::fprintf(f, "P4\n%d %d\n", p.width, p.height);
    else
        std::fprintf(f, "P%c\n%d %d\n255\n", p.kind, p.width, p.height);
    std::fwrite(p.data.data(), 1, p.data.size(), f);
    return std::fclose(f) == 0;
}

inline Pnm readPnm(const std::string &path) {
    Pnm p;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return p;
    int maxval = 1;
    char k = 0;
    if (std::fscanf(f, "P%c %d %d", &k, &p.width, &p.height) != 3 ||
        (k != '4' && std::fscanf(f, "%d", &maxval) != 1)) {
        std::fclose(f);
        return Pnm{};
    }
    std::fgetc(f);
    size_t n = k == '4' ? (static_cast<size_t>(p.width) + 7) / 8 * p.height
                        : static_cast<size_t>(p.width) * p.height * (k == '6' ? 3 : 1);
    p.data.resize(n);
    if (std::fread(p.data.data(), 1, n, f) == n) p.kind = k;
    std::fclose(f);
    return p;
}

// A drawing-like bit map: a frame, lines and filled boxes (set = ink).
inline std::vector<uint8_t> drawing(int32_t w, int32_t h, uint32_t seed = 1) {
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    std::vector<uint8_t> b(stride * h, 0);
    auto set = [&](int32_t x, int32_t y) {
        if (x >= 0 && y >= 0 && x < w && y < h) b[y * stride + x / 8] |= 0x80 >> (x % 8);
    };
    uint32_t s = seed;
    auto rnd = [&](uint32_t n) { s = s * 1103515245u + 12345u; return (s >> 8) % (n ? n : 1); };
    for (int32_t x = 0; x < w; ++x) set(x, 0), set(x, h - 1);
    for (int32_t y = 0; y < h; ++y) set(0, y), set(w - 1, y);
    for (int i = 0; i < 12; ++i) {
        int32_t x0 = rnd(w), y0 = rnd(h), x1 = rnd(w), y1 = rnd(h);
        for (int t = 0; t <= 256; ++t) set(x0 + (x1 - x0) * t / 256, y0 + (y1 - y0) * t / 256);
        int32_t bx = rnd(w), by = rnd(h), bw = rnd(w / 4 + 1), bh = rnd(h / 4 + 1);
        if (i % 3 == 0)
            for (int32_t y = by; y < by + bh; ++y)
                for (int32_t x = bx; x < bx + bw; ++x) set(x, y);
    }
    return b;
}

// A 50 % checkerboard of single pixels.
inline std::vector<uint8_t> checkerboard(int32_t w, int32_t h) {
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    std::vector<uint8_t> b(stride * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((x + y) % 2) b[y * stride + x / 8] |= 0x80 >> (x % 8);
    return b;
}

// An RGB test picture in row-planar layout (IMAGEFMT_RGBROWS): gradients and
// a few flat areas.
inline std::vector<uint8_t> picture(int32_t w, int32_t h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *row = p.data() + static_cast<size_t>(y) * 3 * w;
            bool flat = (x / 8 + y / 8) % 5 == 0;
            row[x] = flat ? 200 : static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            row[w + x] = flat ? 30 : static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            row[2 * w + x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
        }
    return p;
}

// Row-planar RGB to the triplets of a P6 file, and back.
inline std::vector<uint8_t> planarToTriplets(const uint8_t *rgb, int32_t w, int32_t h) {
    std::vector<uint8_t> t(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                t[(static_cast<size_t>(y) * w + x) * 3 + c] = rgb[static_cast<size_t>(y) * 3 * w + c * w + x];
    return t;
}

inline std::vector<uint8_t> tripletsToPlanar(const uint8_t *t, int32_t w, int32_t h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p[static_cast<size_t>(y) * 3 * w + c * w + x] = t[(static_cast<size_t>(y) * w + x) * 3 + c];
    return p;
}

// A stop function that answers 0 for the first `gStopAfter` calls, then
// `gStopValue`; calls are counted in gStopCalls.
inline int32_t gStopAfter = 0, gStopCalls = 0;
inline intptr_t gStopValue = 1;
inline intptr_t stopAfter(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return gStopCalls++ >= gStopAfter ? gStopValue : 0;
}
inline ImageStopFunc armStop(int32_t after, intptr_t value = 1) {
    gStopAfter = after;
    gStopCalls = 0;
    gStopValue = value;
    return stopAfter;
}

// Runs `write` in a child process whose files may not grow beyond `limit`
// bytes (a full disk); returns its status.
inline int32_t underFileSizeLimit(rlim_t limit, const std::function<int32_t()> &write) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        int32_t s = write();
        _exit(s == 0 ? 0 : s == IMGERR_FAILED ? 1 : s == IMGERR_WRITE ? 2 : 3);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    int code = WIFEXITED(st) ? WEXITSTATUS(st) : 4;
    return code == 0 ? 0 : code == 1 ? IMGERR_FAILED : code == 2 ? IMGERR_WRITE : -1;
}

inline std::vector<uint8_t> readFile(const std::string &path) {
    std::vector<uint8_t> d;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return d;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
    return d;
}

}  // namespace riotest
