// Jittered accumulation against Mesa's accumulation buffer: the same
// triangles, the same sub-pixel translations ahead of the projection and the
// same weights, accumulated by glAccum and by the pixel node.
#ifdef RENDERER_HAVE_OSMESA
#include "mesa_fixture.h"

#include <cmath>

using namespace rtest;

namespace {

// Draws two flat triangles once per sub-pixel sample through the renderer's table and once through
// GL, weights each sample the same on both sides and compares the two sums pixel by pixel. The
// picture of each single sample is kept too: a pixel with one nonzero colour in all of them is
// interior and must agree closely, while edge pixels get only a loose bound.
constexpr const char *kDrivers[] = {"llvmpipe", "softpipe"};

class MesaAccum : public MesaTest {};

struct Tri {
    float v[9];
    uint8_t r, g, b;
};
const Tri kScene[] = {
    {{2.3f, 1.7f, 0, 29.1f, 5.2f, 0, 9.6f, 21.4f, 0}, 200, 100, 50},
    {{14.2f, 3.1f, 0, 30.4f, 20.6f, 0, 4.9f, 19.3f, 0}, 20, 220, 140},
};

TEST_P(MesaAccum, JitteredSamplesMatchGlAccum) {
    GLint bits = 0;
    glGetIntegerv(GL_ACCUM_RED_BITS, &bits);
    if (bits < 16) GTEST_SKIP() << "no accumulation buffer (" << bits << " bits)";
    constexpr int32_t N = 2;
    // Weights summing to 0.9, so that the sum shows the weights were used.
    const float weights[N * N] = {0.15f, 0.2f, 0.25f, 0.3f};
    ASSERT_EQ(table().aa_setup(N, N, 1.f, 1.f, weights, 0), N * N);
    // The sampler's steps, for GL: the offsets of sample k in clip units.
    const float sx = 2.f / (N * W), sy = 2.f / (N * H);
    std::vector<std::vector<uint32_t>> ours;
    glDisable(GL_DEPTH_TEST);
    // With this viewport one unit of the glOrtho volume is one pixel, and the offset of 1 puts y =
    // 0 on the top edge of the window, where the renderer has it.
    glViewport(0, 1, W - 1, H - 1);
    glClearAccum(0, 0, 0, 0);
    for (int32_t k = 0; k < N * N; ++k) {
        table().aa_begin_sample();
        table().set_color(0, 0, 0);
        table().clear_color();
        for (const Tri &t : kScene) {
            table().set_color(t.r / 255.f, t.g / 255.f, t.b / 255.f);
            table().polygon3(3, t.v);
        }
        std::vector<uint32_t> img(static_cast<size_t>(W) * H);
        // Has to be read before aa_end_sample; after the loop px is taken as the accumulated
        // picture.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) img[static_cast<size_t>(y) * W + x] = px(x, y) & 0xFFFFFF;
        ours.push_back(img);
        table().aa_end_sample();

        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Multiplied in ahead of glOrtho, the translation acts after it, in clip units. For N = 2
        // the x offsets are -sx/2 and +sx/2; k % N picks the column, k / N the row.
        glTranslatef((1 - N) * sx / 2 + sx * static_cast<float>(k % N), (1 - N) * sy / 2 + sy * static_cast<float>(k / N), 0);
        glOrtho(0, W - 1, H - 1, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_TRIANGLES);
        for (const Tri &t : kScene) {
            glColor3ub(t.r, t.g, t.b);
            for (int i = 0; i < 3; ++i) glVertex2f(t.v[3 * i], t.v[3 * i + 1]);
        }
        glEnd();
        // GL_LOAD overwrites the accumulation buffer, so the first sample needs no clear before
        // it.
        glAccum(k == 0 ? GL_LOAD : GL_ACCUM, weights[k]);
    }
    glAccum(GL_RETURN, 1.0f);
    std::vector<uint8_t> gl(static_cast<size_t>(W) * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());

    int32_t interior = 0, off = 0, far = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            size_t i = static_cast<size_t>(y) * W + x;
            const uint8_t *g = &gl[(static_cast<size_t>(H - 1 - y) * W + x) * 4];
            uint32_t a = px(x, y);
            bool same = true;
            for (const auto &img : ours) same &= img[i] == ours[0][i];
            for (int c = 0; c < 3; ++c) {
                int d = std::abs(static_cast<int>((a >> (8 * c)) & 255) - g[c]);
                // Counts channels, not pixels. An interior 200 should end near 200 * 0.9 = 180 on
                // both sides.
                if (same && ours[0][i] != 0) off += d > 2;
                far += d > 64;
            }
            interior += same && ours[0][i] != 0;
        }
    EXPECT_GT(interior, 150);
    EXPECT_EQ(off, 0) << "interior pixels beyond +-2";
    EXPECT_LE(far, W) << "edge pixels far apart";
    EXPECT_EQ(art::host().projectionDepth[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MesaAccum, ::testing::ValuesIn(kDrivers), driverName);

}  // namespace
#endif
