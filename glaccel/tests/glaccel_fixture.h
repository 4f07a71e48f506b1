// A view window of the host with a native window, device context and
// off-screen image of the window-system stand-in, and the accelerator
// installed.
#ifndef GLACCEL_TESTS_FIXTURE_H
#define GLACCEL_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "internal.h"
#include "platform/wgl_testing.h"
#include "qhtest.h"
#include "quillhost/testing.h"

namespace glt {

using namespace gla;

struct Rgba {
    int r, g, b, a;
};

class GlView : public qhtest::HostTest {
protected:
    static constexpr int32_t W = 64, H = 48;
    KelWindow *win = nullptr;
    HWND frame = nullptr, hwnd = nullptr;
    HDC mem = nullptr;
    const VideoAcceleratorFuncs *t = nullptr;
    Transform base{};

    void SetUp() override {
        qhtest::HostTest::SetUp();
        char why[256];
        if (!qhwgl_available(why, sizeof why)) GTEST_SKIP() << why;
        qhwgl_reset();
        qhWindow_reset();
        qhDesign_reset();
        std::memset(&qlOpenGLOptions, 0, sizeof qlOpenGLOptions);
        for (GlViewOptions &o : qlOpenGLOptions.views) {
            o.enabled = 1;
            o.inViewMask = 1;
            o.cacheDetail = 1;
        }
        // screen palette entry i: (i, 255 - i, 7 i)
        uint8_t pal[256 * 3] = {};
        for (int i = 0; i < 256; ++i) {
            pal[3 * i] = uint8_t(i);
            pal[3 * i + 1] = uint8_t(255 - i);
            pal[3 * i + 2] = uint8_t(i * 7);
        }
        qhScreen_setPalette(0, pal, 256);
        win = openView(0, W, H);
        ASSERT_EQ(installAcceleratorFuncs(), 0);
        t = kelAccel_table();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(qhAccel_baseTransform(&base, 0), 0);
    }
    void TearDown() override {
        if (t) removeAcceleratorFuncs();
        qhwgl_reset();
        qhWindow_reset();
        qhDesign_reset();
        qhScreen_reset();
        qhtest::HostTest::TearDown();
    }

    // A view window with a native child window of a frame, its DC and an
    // off-screen image, the view accelerated.
    KelWindow *openView(int32_t view, int32_t w, int32_t h, int32_t x = 0) {
        KelWindow *kw = qhWindow_openView(view, 0, x, 0, w, h);
        if (!frame) frame = qhwgl_createWindow(nullptr, 0, 0, 400, 300);
        HWND child = qhwgl_createWindow(frame, x, 0, w, h);
        HDC off = qhwgl_createMemoryDC(w, h);
        if (view == 0) {
            hwnd = child;
            mem = off;
        }
        qhWindow_setNativeHandle(kw, 0, reinterpret_cast<intptr_t>(child));
        qhWindow_setNativeHandle(kw, 1, reinterpret_cast<intptr_t>(GetDC(child)));
        qhWindow_setNativeHandle(kw, 2, reinterpret_cast<intptr_t>(off));
        tcbP->viewFlags[view] |= KEL_VIEW_ACCELERATED;
        return kw;
    }

    int32_t begin(int32_t phase, int32_t mode = 3, const LightSource *lights = nullptr, KelWindow *w = nullptr,
                  const Transform *b = nullptr) {
        return t->beginViewDraw(w ? w : win, 1, mode, b ? b : &base, 0, nullptr, lights, phase);
    }
    // One update cycle as the host runs it; `draw` between the hooks unless
    // the hook replayed. Returns the hook's result.
    static UpdateRect rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t view = 0) {
        UpdateRect r{};
        r.view = view;
        r.x0 = x0;
        r.y0 = y0;
        r.x1 = x1;
        r.y1 = y1;
        return r;
    }
    // The whole window of view 0 by default.
    template <typename F>
    int32_t cycle(F draw, int32_t mode = 3, std::vector<UpdateRect> rects = {}) {
        if (rects.empty()) rects.push_back(rect(0, 0, W - 1, H - 1));
        EXPECT_EQ(begin(1, mode), 0);
        int32_t replayed = nativeUpdateHook(1, 0, 0, int32_t(rects.size()), rects.empty() ? nullptr : rects.data(),
                                            0, 0, 0);
        if (!replayed) draw();
        EXPECT_EQ(begin(2, mode), 0);
        nativeUpdateHook(0, 0, 0, 0, nullptr, 0, 0, 0);
        return replayed;
    }

    std::vector<uint8_t> pixels(int buffer = QHWGL_FRONT, HWND w = nullptr) {
        std::vector<uint8_t> px(size_t(W) * H * 4);
        EXPECT_EQ(qhwgl_readColor(w ? w : hwnd, buffer, px.data(), px.size()), 0);
        return px;
    }
    static Rgba palette(int i) { return {i, 255 - i, (i * 7) & 255, 255}; }
    static Rgba at(const std::vector<uint8_t> &px, int x, int y, int width = W) {
        const uint8_t *p = &px[(size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    Rgba offscreen(int x, int y) {
        int32_t w, h;
        uint8_t *p = qhwgl_memoryPixels(mem, &w, &h) + (size_t(y) * w + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // A design point of view 0 at window-local pixel (x, y) and view depth z.
    DPoint3d designAt(double x, double y, double z = 500) {
        // base: local = diag(sx, -sy, 1) R (p - o) + (x0, y1, 0), top view R = I
        return {(x - base.form3d[0][3]) / base.form3d[0][0], (y - base.form3d[1][3]) / base.form3d[1][1],
                z - base.form3d[2][3]};
    }
    // A rectangle in local pixels as a strip of four design points.
    std::vector<DPoint3d> quad(double x0, double y0, double x1, double y1, double z = 500) {
        return {designAt(x0, y1, z), designAt(x1, y1, z), designAt(x0, y0, z), designAt(x1, y0, z)};
    }
};

inline bool near(const Rgba &a, const Rgba &b, int tol = 2) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

inline std::ostream &operator<<(std::ostream &o, const Rgba &c) {
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

}  // namespace glt

#endif
