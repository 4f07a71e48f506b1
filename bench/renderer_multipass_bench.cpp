// Jittered accumulation through the host table at 1024 x 768: the large-
// triangle scene (10^3 triangles of about 45,000 px, depth, smooth shading,
// one directional light, mirroring off) drawn once, and N x N times with
// N = 2 and 4 accumulated; scan-line rows of 1024 pixels written and read.
//   renderer_multipass_bench [benchmark options]   Google Benchmark figures
//   renderer_multipass_bench --ours           lines: name, milliseconds per
//       frame (median after a warm-up frame); the scan-line rows in MB/s
//   renderer_multipass_bench --peer DRIVER    the same frames through OSMesa
//       (GALLIUM_DRIVER set by the caller): N x N passes with
//       glAccum(GL_LOAD / GL_ACCUM) and one GL_RETURN
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quillhost/view.h"
#include "renderer/art_info.h"

#ifdef RENDERER_HAVE_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

namespace {

// Draws one fixed set of 1000 large lit triangles through the renderer's function table, either
// once per frame or in n x n accumulated passes, and times whole frames. startOurs() must come
// before any drawing or scan-line call and stopOurs() after the last one. frameOurs() runs
// drawOurs() once per pass, and timePeer() does the same work with OpenGL's accumulation buffer on
// the same vertices. Both print lines named aa1, aa2 and aa4, so that their output can be matched.
constexpr int32_t kW = 1024, kH = 768;

// Per vertex x, y, z, nx, ny, nz (screen pixels, z in -1..1).
const std::vector<float> &scene() {
    // Built once, 18 floats per triangle. Seed, side and the order of the random draws match
    // large() in renderer_pipe_bench.cpp, so both programs draw the same triangles; changing that
    // order changes the scene.
    static std::vector<float> v = [] {
        std::mt19937 rng(2);
        const float side = 300;
        // The ranges leave room for the side: x is below 723 and x + 300 below 1023, so no
        // triangle needs clipping at the window edge.
        std::uniform_real_distribution<float> ux(0, kW - side - 1), uy(0, kH - side - 1), uz(-0.9f, 0.9f),
            un(-0.4f, 0.4f);
        std::vector<float> out;
        for (size_t i = 0; i < 1000; ++i) {
            float x = ux(rng), y = uy(rng);
            const float p[3][2] = {{x, y}, {x + side, y}, {x, y + side}};
            for (const auto &q : p) {
                float nx = un(rng), ny = un(rng), nz = 1.f;
                // Normals lean at most 0.4 in x and y before scaling to unit length: (0.4, 0, 1)
                // becomes about (0.371, 0, 0.928).
                float l = std::sqrt(nx * nx + ny * ny + nz * nz);
                out.insert(out.end(), {q[0], q[1], uz(rng), nx / l, ny / l, nz / l});
            }
        }
        return out;
    }();
    return v;
}

const struct ART_functions &T() { return ART_functions.table; }

void startOurs() {
    // Set ahead of ARTinit, and the final 1 replaces values from the caller's environment, so that
    // these do not change the figures. The size string repeats kW and kH and must change with
    // them.
    setenv("PPMCONFIG", "/nonexistent/bench.ppm", 1);
    setenv("PPM_SCREEN_SIZE", "1024 768", 1);
    T().ARTinit(nullptr);
    qhView_create(0, kW, kH);
    T().set_draw_target(0);
    T().set_mirroring(0);
    T().ortho(0, kW - 1, kH - 1, 0, -1, 1);
    T().set_render_flags(6);
    // The first six numbers are ka and kd in timePeer(), and the light below has the same
    // direction and white colour as there. Change both sides together, or the two renderers shade
    // different scenes.
    const float mat[13] = {0.1f, 0.1f, 0.1f, 0.8f, 0.7f, 0.6f, 0, 0, 0, 0, 0, 0, 0};
    T().set_material(mat);
    T().set_ambient(1, 1, 1);
    const float light[12] = {0, 0, 0, 0.3f, 0.2f, 0.93f, 1, 1, 1, 0, 0, 1};
    T().ARTput_light_source(1, 0, light);
    T().switch_light(1, 0, 1);
    T().set_shading(2);
}

// Undoes startOurs() in reverse: the renderer ends before the view it draws to is destroyed.
// Google Benchmark may call a benchmark function several times to settle the iteration count, so
// the pair has to be repeatable.
void stopOurs() {
    T().exit();
    qhView_destroy(0);
}

// The clear belongs to the pass, so each of the n x n passes pays for it as well as for all 1000
// triangles.
void drawOurs() {
    T().set_color(0, 0, 0);
    T().clear_all();
    const std::vector<float> &v = scene();
    for (size_t i = 0; i < v.size() / 18; ++i) T().polygon6(3, v.data() + 18 * i);
}

// One frame of n x n passes (n = 1: a plain frame).
void frameOurs(int32_t n) {
    if (n == 1) return drawOurs();
    // Static, so the storage outlives the call that hands its address to aa_setup, and later
    // frames reuse it. The weights are equal and add up to 1: four of 0.25 for n = 2, sixteen of
    // 0.0625 for n = 4.
    static std::vector<float> weights;
    weights.assign(static_cast<size_t>(n * n), 1.f / static_cast<float>(n * n));
    T().aa_setup(n, n, 1, 1, weights.data(), 0);
    for (int32_t k = 0; k < n * n; ++k) {
        T().aa_begin_sample();
        drawOurs();
        T().aa_end_sample();
    }
}

void BM_Frame(benchmark::State &state) {
    startOurs();
    int32_t n = static_cast<int32_t>(state.range(0));
    // One frame outside the timing, so that first-use costs do not enter the figure.
    frameOurs(n);
    for (auto _ : state) frameOurs(n);
    stopOurs();
}
BENCHMARK(BM_Frame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ScanLines(benchmark::State &state) {
    startOurs();
    std::vector<uint8_t> row(kW * 4, 0x5A);
    bool put = state.range(0) != 0;
    int32_t y = 0;
    for (auto _ : state) {
        if (put)
            T().put_scan_line(0, y, row.data(), kW, 1);
        else
            benchmark::DoNotOptimize(T().get_scan_line(0, y, row.data(), kW, 1));
        y = (y + 1) % kH;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * 4);
    stopOurs();
}
BENCHMARK(BM_ScanLines)->Arg(1)->Arg(0);

double millis(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

template <class F>
double timeFrames(F frame, int frames) {
    // The warm-up frame is run but not recorded.
    frame();
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
        auto a = std::chrono::steady_clock::now();
        frame();
        t.push_back(millis(a, std::chrono::steady_clock::now()));
    }
    std::sort(t.begin(), t.end());
    // The middle of the sorted times, t[2] of five or t[1] of three, so one disturbed frame does
    // not move the result. frames must be at least 1.
    return t[t.size() / 2];
}

int timeOurs() {
    startOurs();
    // A frame with n = 4 draws 16 passes, so three timed frames are taken there instead of five.
    for (int32_t n : {1, 2, 4}) std::printf("aa%d %.3f\n", n, timeFrames([&] { frameOurs(n); }, n == 4 ? 3 : 5));
    std::vector<uint8_t> row(kW * 4, 0x5A);
    for (bool put : {true, false}) {
        const int32_t rows = 20000;
        auto a = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < rows; ++i) {
            if (put)
                T().put_scan_line(0, i % kH, row.data(), kW, 1);
            else
                T().get_scan_line(0, i % kH, row.data(), kW, 1);
        }
        double ms = millis(a, std::chrono::steady_clock::now());
        // 20000 rows of 4096 bytes are 81.92 MB; in 20 ms that prints as 4096.0.
        std::printf("%s_scan_line_MBps %.1f\n", put ? "put" : "get", rows * kW * 4.0 / 1e6 / (ms / 1e3));
    }
    stopOurs();
    return 0;
}

#ifdef RENDERER_HAVE_OSMESA
int timePeer(const char *driver) {
    std::vector<uint32_t> buf(static_cast<size_t>(kW) * kH);
    // The 16 asks for accumulation bits, which glAccum needs. buf is the colour buffer itself, so
    // it must live until the context is destroyed.
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 16, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, buf.data(), GL_UNSIGNED_BYTE, kW, kH)) {
        std::fprintf(stderr, "no OSMesa context\n");
        return 1;
    }
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    // Without this test a driver that Mesa chose by itself would be timed under the wrong name.
    if (!renderer || !std::strstr(renderer, driver)) {
        std::fprintf(stderr, "OSMesa runs %s, not %s\n", renderer ? renderer : "?", driver);
        return 1;
    }
    // Together with glOrtho this maps scene coordinates to whole pixels: y = 0 lands on window
    // height 768 from the bottom, y = 767 on height 1.
    glViewport(0, 1, kW - 1, kH - 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const GLfloat pos[4] = {0.3f, 0.2f, 0.93f, 0}, white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    const GLfloat ka[4] = {0.1f, 0.1f, 0.1f, 1}, kd[4] = {0.8f, 0.7f, 0.6f, 1};
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // OpenGL transforms the position by the modelview matrix current at this call, so the identity
    // has to be loaded first. The fourth component 0 makes it a direction.
    glLightfv(GL_LIGHT0, GL_POSITION, pos);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ka);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kd);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    const std::vector<float> &v = scene();
    // The stride is six floats, 24 bytes, with the normal three floats in. OpenGL keeps only the
    // pointers; scene() is static, so they stay valid.
    glVertexPointer(3, GL_FLOAT, 24, v.data());
    glNormalPointer(GL_FLOAT, 24, v.data() + 3);
    auto pass = [&](float dx, float dy) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Multiplied in before glOrtho, so dx and dy act on the projected coordinates, where the
        // window is 2 wide.
        glTranslatef(dx, dy, 0);
        glOrtho(0, kW - 1, kH - 1, 0, -1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size() / 6));
    };
    for (int32_t n : {1, 2, 4}) {
        double ms = timeFrames(
            [&] {
                if (n == 1) {
                    pass(0, 0);
                } else {
                    // One n-th of a pixel in those coordinates. For n = 2 the shifts are -sx/2 and
                    // +sx/2, about a quarter pixel to either side of the centre; for n = 4 they
                    // are about -3/8, -1/8, 1/8 and 3/8.
                    const float sx = 2.f / static_cast<float>(n * kW), sy = 2.f / static_cast<float>(n * kH);
                    for (int32_t k = 0; k < n * n; ++k) {
                        pass((1 - n) * sx / 2 + sx * static_cast<float>(k % n), (1 - n) * sy / 2 + sy * static_cast<float>(k / n));
                        // GL_LOAD replaces what the last frame left, so the accumulation buffer
                        // needs no clear of its own.
                        glAccum(k == 0 ? GL_LOAD : GL_ACCUM, 1.f / static_cast<float>(n * n));
                    }
                    glAccum(GL_RETURN, 1.f);
                }
                // Waits for the drawing to finish; otherwise the clock could stop while work is
                // still queued.
                glFinish();
            },
            n == 4 ? 3 : 5);
        std::printf("aa%d %.3f\n", n, ms);
    }
    OSMesaDestroyContext(ctx);
    return 0;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    // Both special modes are handled before Google Benchmark sees the arguments. --peer without a
    // driver name falls through to the benchmarks.
    if (argc >= 2 && std::strcmp(argv[1], "--ours") == 0) return timeOurs();
    if (argc >= 3 && std::strcmp(argv[1], "--peer") == 0) {
#ifdef RENDERER_HAVE_OSMESA
        return timePeer(argv[2]);
#else
        std::fprintf(stderr, "built without OSMesa\n");
        return 1;
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
