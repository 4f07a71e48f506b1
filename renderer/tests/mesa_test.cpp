// Spans against Mesa's software rasteriser (llvmpipe and softpipe) under an
// orthographic projection: the same coverage up to one pixel along the
// edges, and the same Gouraud colours within rounding.
#ifdef RENDERER_HAVE_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cstdlib>

#include "render_fixture.h"

using namespace rtest;

// Mesa keeps a few blocks for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name at run time, hence the default visibility and
    // the used attribute. Each line is a pattern matched against the frames of a leak.
    return "leak:libOSMesa.so\nleak:libLLVM\nleak:libgallium\n";
}

namespace {

struct Vtx {
    float x, y, r, g, b;  // colours 0..1
};

// Mesa's picture, rows turned so that row 0 is the top as ours.
std::vector<uint32_t> mesa(const char *driver, const Vtx (&v)[3], int32_t w, int32_t h) {
    // Must be set before the context is created, because Gallium chooses its driver then.
    setenv("GALLIUM_DRIVER", driver, 1);
    std::vector<uint32_t> buf(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
    if (!ctx) return {};
    if (!OSMesaMakeCurrent(ctx, buf.data(), GL_UNSIGNED_BYTE, w, h)) {
        OSMesaDestroyContext(ctx);
        return {};
    }
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With y down, vertices use the renderer's coordinates unchanged. OSMesa still stores the
    // bottom row first, which is why the rows are turned below.
    glOrtho(0, w, h, 0, -1, 1);  // y down, as the renderer's screen
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glShadeModel(GL_SMOOTH);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    for (const Vtx &p : v) {
        glColor3f(p.r, p.g, p.b);
        glVertex2f(p.x, p.y);
    }
    glEnd();
    // Rendering has to be complete before buf is read.
    glFinish();
    OSMesaDestroyContext(ctx);
    unsetenv("GALLIUM_DRIVER");
    std::vector<uint32_t> top(buf.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            top[static_cast<size_t>(y) * w + x] = buf[static_cast<size_t>(h - 1 - y) * w + x] & 0xFFFFFF;
    return top;
}

// Triangle setup words with the colours as planes (0..255).
std::vector<uint32_t> setupRGB(Vtx a, Vtx b, Vtx c) {
    // Three swaps order the corners by falling y, so a has the largest y and c the smallest.
    if (b.y > a.y) std::swap(a, b);
    if (c.y > a.y) std::swap(a, c);
    if (c.y > b.y) std::swap(b, c);
    // A horizontal edge would divide by zero. It bounds no rows, so 0 serves.
    auto slope = [](const Vtx &p, const Vtx &q) { return q.y == p.y ? 0.f : (q.x - p.x) / (q.y - p.y); };
    float area = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
    // The x at which the long edge from a to c passes the height of b.
    float longX = a.x + slope(a, c) * (b.y - a.y);
    float w[10] = {a.x, 0, 0, a.y, b.y, c.y, 0, 0, 0, 0};
    // A negative area puts b to the right of the long edge, so the short edges are the right side
    // and the long edge the left; otherwise they change places.
    if (area < 0) {
        w[1] = b.x - 1.f, w[2] = longX, w[6] = slope(a, b), w[8] = slope(b, c), w[7] = w[9] = slope(a, c);
    } else {
        w[1] = longX - 1.f, w[2] = b.x, w[6] = w[8] = slope(a, c), w[7] = slope(a, b), w[9] = slope(b, c);
    }
    std::vector<uint32_t> out;
    for (float f : w) out.push_back(fw(f));
    // Zero for a triangle without area, so the corners must not lie on one line.
    float det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    for (int k = 0; k < 3; ++k) {
        auto val = [k](const Vtx &p) { return 255.f * (k == 0 ? p.r : k == 1 ? p.g : p.b); };
        float va = val(a), vb = val(b), vc = val(c);
        float pa = ((vb - va) * (c.y - a.y) - (vc - va) * (b.y - a.y)) / det;
        float pb = ((vc - va) * (b.x - a.x) - (vb - va) * (c.x - a.x)) / det;
        // The third word is the constant that makes the plane pass through corner a: value = pa *
        // x + pb * y + constant.
        for (float f : {pa, pb, va - pa * a.x - pb * a.y}) out.push_back(fw(f));
    }
    return out;
}

class Mesa : public RenderTest {};

TEST_F(Mesa, GouraudTrianglesMatchWithinEdgeAndRounding) {
    // No corner is black, so a covered pixel has some colour left. The test relies on this, as it
    // reads black as not covered.
    const Vtx tris[][3] = {
        {{1.3f, 2.2f, 1, 0, 0}, {30.6f, 9.7f, 0, 1, 0}, {8.1f, 22.9f, 0, 0, 1}},
        {{29.f, 1.f, 0.2f, 0.4f, 0.9f}, {2.5f, 12.25f, 1, 1, 1}, {20.75f, 23.f, 0, 0.5f, 0}},
        {{0.f, 0.f, 1, 1, 0}, {32.f, 0.f, 0, 1, 1}, {0.f, 24.f, 1, 0, 1}},
    };
    for (const char *driver : {"llvmpipe", "softpipe"}) {
        for (const auto &t : tris) {
            std::vector<uint32_t> ref = mesa(driver, t, W, H);
            // Leaves the whole test, not just this driver.
            if (ref.empty()) GTEST_SKIP() << "no OSMesa context";
            clear(0);
            send(0x0134, setupRGB(t[0], t[1], t[2]));
            int edge = 0, colourOff = 0, covered = 0;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    uint32_t a = px(x, y) & 0xFFFFFF, b = ref[static_cast<size_t>(y) * W + x];
                    if ((a != 0) != (b != 0)) {
                        ++edge;  // coverage differs: must be next to the other's edge
                        continue;
                    }
                    if (!a) continue;
                    ++covered;
                    // Counts channels, so one pixel can add up to three; a difference of 2 still
                    // passes.
                    for (int s = 0; s < 24; s += 8)
                        if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > 2)
                            ++colourOff;
                }
            // Guards against two empty pictures agreeing with each other.
            EXPECT_GT(covered, 100) << driver;
            EXPECT_LE(edge, 3) << driver;  // today none; allow a stray edge pixel
            EXPECT_EQ(colourOff, 0) << driver;
            expectViewMatches();
        }
    }
}

}  // namespace
#endif
