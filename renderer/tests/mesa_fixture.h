// Mesa's software renderer as the reference: one OSMesa context per process
// (Mesa picks its driver once, at the first context), with depth, the
// fixed-function pipeline and GLU. Tests take the driver as their parameter
// and skip when the process already runs another one.
#pragma once
#ifdef RENDERER_HAVE_OSMESA
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/osmesa.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipe_fixture.h"

// Mesa keeps a few blocks for the life of the process.
extern "C" __attribute__((visibility("default"), used)) inline const char *__lsan_default_suppressions() {
    return "leak:libOSMesa.so\nleak:libLLVM\nleak:libgallium\nleak:libGLU\n";
}

namespace rtest {

class Mesa {
public:
    // Makes the process's context current on a w x h RGBA buffer (depth 24
    // bits). False when OSMesa is unusable or runs another driver.
    static bool open(const char *driver, int32_t w, int32_t h) {
        Mesa &m = get();
        if (!m.ctx_) {
            setenv("GALLIUM_DRIVER", driver, 1);
            m.ctx_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 16, nullptr);
            if (!m.ctx_) return false;
        }
        m.w_ = w, m.h_ = h;
        m.pixels_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        if (!OSMesaMakeCurrent(m.ctx_, m.pixels_.data(), GL_UNSIGNED_BYTE, w, h)) return false;
        const char *r = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        return r && std::strstr(r, driver);
    }
    static std::string renderer() {
        const char *r = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        return r ? r : "";
    }
    // The picture with row 0 at the top, as the renderer's screen.
    static std::vector<uint32_t> picture() {
        glFinish();
        Mesa &m = get();
        std::vector<uint32_t> top(m.pixels_.size());
        for (int32_t y = 0; y < m.h_; ++y)
            for (int32_t x = 0; x < m.w_; ++x)
                top[static_cast<size_t>(y) * m.w_ + x] = m.pixels_[static_cast<size_t>(m.h_ - 1 - y) * m.w_ + x] & 0xFFFFFF;
        return top;
    }
    // Depth of pixel (x, y from the top), 0..1.
    static float depth(int32_t x, int32_t y) {
        float d = 0;
        glReadPixels(x, get().h_ - 1 - y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    }
    // Screen coordinates as the renderer's: x right, y down, pixel units.
    static void screenSpace() {
        Mesa &m = get();
        glViewport(0, 0, m.w_, m.h_);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, m.w_, m.h_, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    static void reset() {
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glShadeModel(GL_SMOOTH);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

private:
    static Mesa &get() {
        static Mesa m;
        return m;
    }
    OSMesaContext ctx_ = nullptr;
    std::vector<uint32_t> pixels_;
    int32_t w_ = 0, h_ = 0;
};

inline std::string driverName(const ::testing::TestParamInfo<const char *> &i) { return i.param; }

// Renderer nodes through the host table beside a Mesa context of the same size.
class MesaTest : public PipeTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        PipeTest::SetUp();
        if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
        if (!Mesa::open(GetParam(), W, H)) GTEST_SKIP() << "OSMesa runs " << Mesa::renderer() << " in this process";
        Mesa::reset();
    }
};

}  // namespace rtest
#endif
