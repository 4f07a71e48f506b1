// Helpers for tests of the renderer's image files: running Debian's image
// programs, reading their PNM output, and decoding a file through the
// renderer's reader.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "renderer/imagefile.h"

namespace rtest {

inline int sh(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }
inline std::string q(const std::string &s) { return "'" + s + "'"; }
// Runs Debian's Python (where Pillow lives) on a script.
inline int py(const std::string &script) {
    FILE *p = popen("/usr/bin/python3 - 2>&1", "w");
    if (!p) return -1;
    std::fwrite(script.data(), 1, script.size(), p);
    return pclose(p);
}

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> px;  // red byte 0, green 1, blue 2
    bool operator==(const Picture &o) const { return width == o.width && height == o.height && px == o.px; }
};

// A binary PPM (P6, maxval 255) or PGM (P5) file.
inline Picture readPnm(const std::string &path) {
    Picture p;
    std::vector<uint8_t> b = readFile(path);
    size_t i = 0;
    auto number = [&]() -> int32_t {
        while (i < b.size() && (isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n') ++i;
            else
                ++i;
        }
        int32_t v = 0;
        while (i < b.size() && isdigit(b[i])) v = v * 10 + (b[i++] - '0');
        return v;
    };
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '6' && b[1] != '5')) return p;
    bool grey = b[1] == '5';
    i = 2;
    int32_t w = number(), h = number();
    number();
    ++i;
    size_t need = static_cast<size_t>(w) * h * (grey ? 1 : 3);
    if (b.size() < i + need) return p;
    p.width = w, p.height = h;
    for (size_t k = 0; k < static_cast<size_t>(w) * h; ++k) {
        const uint8_t *s = &b[i + k * (grey ? 1 : 3)];
        p.px.push_back(grey ? rgb(s[0], s[0], s[0]) : rgb(s[0], s[1], s[2]));
    }
    return p;
}

// The whole image as the renderer reads it (display order), or empty.
inline Picture decode(const std::string &path) {
    Picture p;
    rim::ImageReader img;
    if (!img.open(path.c_str(), "test") || !img.prepare()) return p;
    const rim::Header &h = img.header();
    std::vector<uint32_t> row(h.width);
    for (uint32_t r = 0; r < h.height; ++r) {
        if (!img.row(r, row.data())) return Picture{};
        for (uint32_t v : row) p.px.push_back(v & 0x00FFFFFFu);
    }
    p.width = static_cast<int32_t>(h.width), p.height = static_cast<int32_t>(h.height);
    return p;
}

inline int32_t differing(const Picture &a, const Picture &b, uint32_t mask = 0xFFFFFFu) {
    if (a.width != b.width || a.height != b.height) return -1;
    int32_t n = 0;
    for (size_t i = 0; i < a.px.size(); ++i) n += ((a.px[i] ^ b.px[i]) & mask) != 0;
    return n;
}

}  // namespace rtest
