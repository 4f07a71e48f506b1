// Shared helpers of the depth-buffer tests: owners, Mesa's off-screen GL as
// an independent rasteriser, and GEOS/shapely through their command lines.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "depthmesh/zbarray.h"
#include "depthmesh/zbpoly.h"
#include "zbuffer/zbarray_internal.h"

namespace zbtest {

struct ArrayFree {
    void operator()(ZBArray *a) const { zbarray_free(a); }
};
using ArrayPtr = std::unique_ptr<ZBArray, ArrayFree>;

inline ArrayPtr emptyArray(int32_t w, int32_t h) {
    ArrayPtr a(zbarray_new(0, 0, w - 1, h - 1));
    if (a) zbarray_reset(a.get(), ZBARRAY_EMPTY_BITS);
    return a;
}

inline float cell(const ZBArray *a, int32_t x, int32_t y) {
    return *zbarray_cellAddressFromXY(const_cast<ZBArray *>(a), x, y);
}
inline uint32_t bits(const ZBArray *a, int32_t x, int32_t y) {
    return std::bit_cast<uint32_t>(cell(a, x, y));
}
inline bool covered(const ZBArray *a, int32_t x, int32_t y) {
    return cell(a, x, y) != ZBARRAY_EMPTY;
}

// A scan session for the length of a test.
struct Session {
    Session() { zbpoly_initSession(); }
    ~Session() { zbpoly_terminateSession(); }
};

// Output of a shell command (stdout), or "" when it could not run.
inline std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline std::string ringWkt(const std::vector<ZBPoint3i> &loop) {
    std::string s = "(";
    for (size_t i = 0; i <= loop.size(); ++i) {
        const ZBPoint3i &p = loop[i % loop.size()];
        s += std::to_string(p.x) + " " + std::to_string(p.y) + (i < loop.size() ? "," : ")");
    }
    return s;
}

inline std::string polygonWkt(const std::vector<std::vector<ZBPoint3i>> &loops) {
    std::string s = "POLYGON(";
    for (size_t i = 0; i < loops.size(); ++i) s += (i ? "," : "") + ringWkt(loops[i]);
    return s + ")";
}

// Area of a WKT geometry by GEOS's geosop.
inline double geosArea(const std::string &wkt) {
    std::string out = run("geosop -a '" + wkt + "' -f txt area 2>/dev/null");
    EXPECT_FALSE(out.empty()) << "geosop (geos-bin) did not run";
    return out.empty() ? NAN : std::stod(out);
}

// Cells (x + y * w) whose centres shapely finds strictly inside `wkt`, and
// cells within `band` of its boundary: "inside outside near" per cell as
// one character each ('i', 'o' or 'b').
inline std::string shapelyClassify(const std::string &wkt, int32_t w, int32_t h, double band) {
    // Debian's own interpreter, which has python3-shapely; passed with -c, so
    // the script has no single quotes.
    std::string script =
        "import sys\n"
        "from shapely import wkt\n"
        "from shapely.geometry import Point\n"
        "g = wkt.loads(sys.argv[1]); w = int(sys.argv[2]); h = int(sys.argv[3]); band = "
        "float(sys.argv[4])\n"
        "b = g.boundary\n"
        "out = []\n"
        "for y in range(h):\n"
        "    for x in range(w):\n"
        "        p = Point(x, y)\n"
        "        out.append(\"b\" if b.distance(p) <= band else (\"i\" if g.contains(p) else "
        "\"o\"))\n"
        "print(\"\".join(out))\n";
    std::string out =
        run("/usr/bin/python3 -c '" + script + "' '" + wkt + "' " + std::to_string(w) + " " +
            std::to_string(h) + " " + std::to_string(band) + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    EXPECT_EQ(out.size(), static_cast<size_t>(w) * h) << "python3-shapely did not run";
    return out;
}

// Mesa's off-screen rasteriser, loaded at run time (libosmesa6-dev). Cells
// are sampled at their centres with an orthographic map of cell (x, y) to
// window pixel (x, y) and depth d to d / 1e6.
class GlDepth {
public:
    GlDepth(int32_t w, int32_t h) : w_(w), h_(h), rgba_(static_cast<size_t>(w) * h * 4) {
        lib_ = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) lib_ = dlopen("libOSMesa.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        auto sym = [&](const char *n) { return dlsym(lib_, n); };
        create_ = reinterpret_cast<void *(*)(unsigned, int, int, int, void *)>(
            sym("OSMesaCreateContextExt"));
        makeCurrent_ = reinterpret_cast<unsigned char (*)(void *, void *, unsigned, int, int)>(
            sym("OSMesaMakeCurrent"));
        destroy_ = reinterpret_cast<void (*)(void *)>(sym("OSMesaDestroyContext"));
        viewport_ = reinterpret_cast<void (*)(int, int, int, int)>(sym("glViewport"));
        matrixMode_ = reinterpret_cast<void (*)(unsigned)>(sym("glMatrixMode"));
        loadIdentity_ = reinterpret_cast<void (*)()>(sym("glLoadIdentity"));
        ortho_ = reinterpret_cast<void (*)(double, double, double, double, double, double)>(
            sym("glOrtho"));
        clearDepth_ = reinterpret_cast<void (*)(double)>(sym("glClearDepth"));
        clear_ = reinterpret_cast<void (*)(unsigned)>(sym("glClear"));
        enable_ = reinterpret_cast<void (*)(unsigned)>(sym("glEnable"));
        depthFunc_ = reinterpret_cast<void (*)(unsigned)>(sym("glDepthFunc"));
        begin_ = reinterpret_cast<void (*)(unsigned)>(sym("glBegin"));
        vertex_ = reinterpret_cast<void (*)(double, double, double)>(sym("glVertex3d"));
        end_ = reinterpret_cast<void (*)()>(sym("glEnd"));
        finish_ = reinterpret_cast<void (*)()>(sym("glFinish"));
        readPixels_ = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void *)>(
            sym("glReadPixels"));
        if (!create_ || !makeCurrent_ || !readPixels_) return;
        ctx_ = create_(0x1908 /* OSMESA_RGBA */, 32, 0, 0, nullptr);
        if (!ctx_ || !makeCurrent_(ctx_, rgba_.data(), 0x1401 /* GL_UNSIGNED_BYTE */, w, h)) return;
        viewport_(0, 0, w, h);
        matrixMode_(0x1701 /* GL_PROJECTION */);
        loadIdentity_();
        ortho_(-0.5, w - 0.5, -0.5, h - 0.5, 0, -1e6);
        matrixMode_(0x1700 /* GL_MODELVIEW */);
        loadIdentity_();
        clearDepth_(0.0);
        clear_(0x4000 | 0x0100);
        enable_(0x0B71 /* GL_DEPTH_TEST */);
        depthFunc_(0x0206 /* GL_GEQUAL */);
        ok_ = true;
    }
    ~GlDepth() {
        if (ctx_) {
            makeCurrent_(nullptr, nullptr, 0, 0, 0);
            destroy_(ctx_);
        }
        // The library stays loaded: Mesa keeps process-wide state.
    }
    bool ok() const { return ok_; }
    void clear() { clear_(0x4000 | 0x0100); }
    // A triangle fan over a convex loop.
    void fan(const std::vector<ZBPoint3i> &loop) {
        begin_(0x0006 /* GL_TRIANGLE_FAN */);
        for (const ZBPoint3i &p : loop) vertex_(p.x, p.y, p.z);
        end_();
    }
    // Depth of every cell (row i of GL is cell y = i), 0 where nothing drew.
    std::vector<double> depths() {
        finish_();
        std::vector<float> z(static_cast<size_t>(w_) * h_);
        readPixels_(0, 0, w_, h_, 0x1902 /* GL_DEPTH_COMPONENT */, 0x1406 /* GL_FLOAT */, z.data());
        std::vector<double> d(z.size());
        for (size_t i = 0; i < z.size(); ++i) d[i] = z[i] * 1e6;
        return d;
    }

private:
    int32_t w_, h_;
    std::vector<unsigned char> rgba_;
    void *lib_ = nullptr, *ctx_ = nullptr;
    bool ok_ = false;
    void *(*create_)(unsigned, int, int, int, void *) = nullptr;
    unsigned char (*makeCurrent_)(void *, void *, unsigned, int, int) = nullptr;
    void (*destroy_)(void *) = nullptr;
    void (*viewport_)(int, int, int, int) = nullptr;
    void (*matrixMode_)(unsigned) = nullptr;
    void (*loadIdentity_)() = nullptr;
    void (*ortho_)(double, double, double, double, double, double) = nullptr;
    void (*clearDepth_)(double) = nullptr;
    void (*clear_)(unsigned) = nullptr;
    void (*enable_)(unsigned) = nullptr;
    void (*depthFunc_)(unsigned) = nullptr;
    void (*begin_)(unsigned) = nullptr;
    void (*vertex_)(double, double, double) = nullptr;
    void (*end_)() = nullptr;
    void (*finish_)() = nullptr;
    void (*readPixels_)(int, int, int, int, unsigned, unsigned, void *) = nullptr;
};

// Distance from (x, y) to the segment a-b.
inline double segmentDistance(double x, double y, const ZBPoint3i &a, const ZBPoint3i &b) {
    double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
    double t = l == 0 ? 0 : ((x - a.x) * dx + (y - a.y) * dy) / l;
    t = std::fmax(0, std::fmin(1, t));
    return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

inline double loopDistance(double x, double y, const std::vector<ZBPoint3i> &loop) {
    double d = INFINITY;
    for (size_t i = 0; i < loop.size(); ++i)
        d = std::fmin(d, segmentDistance(x, y, loop[i], loop[(i + 1) % loop.size()]));
    return d;
}

}  // namespace zbtest
