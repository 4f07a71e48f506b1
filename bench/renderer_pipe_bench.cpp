// The geometry pipe and pixel node through the host table at 1024 x 768:
// depth, smooth shading, one directional light, one polygon6 call per
// triangle, mirroring off (and on). Two fixed-seed scenes: 10^5 small
// triangles (side 4 px) and 10^3 large ones (about 45,000 px each).
//   renderer_pipe_bench [benchmark options]   Google Benchmark figures
//   renderer_pipe_bench --ours                one line per scene: name and
//       milliseconds per frame (median after a warm-up frame)
//   renderer_pipe_bench --peer DRIVER         the same scenes through OSMesa
//       (GALLIUM_DRIVER set by the caller): fixed-function lighting, depth
//       test, vertex arrays, timed after a warm-up frame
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

// Measures how fast the renderer draws two fixed scenes, many tiny triangles and a few huge ones,
// and how fast it takes two single requests that draw nothing. The scenes are built once and
// shared by all modes. For our renderer each measurement sits between startOurs() and stopOurs(),
// with one untimed frame first. timePeer() draws the same vertex data with OpenGL under matching
// material, light and projection, and the printed scene names let the results be paired.
constexpr int32_t kW = 1024, kH = 768;

// One flat vertex array. name is only a pointer, so it must be a string that lasts, such as a
// literal.
struct Scene {
    const char *name;
    std::vector<float> v;  // per vertex x, y, z, nx, ny, nz (screen pixels, z in -1..1)
    // Three vertices of six floats each.
    size_t triangles() const { return v.size() / 18; }
};

// Makes right-angled triangles with both short sides equal to side: 4 gives 8 square pixels, 300
// gives 45,000. The same seed always gives the same scene.
Scene makeScene(const char *name, size_t count, float side, uint32_t seed) {
    std::mt19937 rng(seed);
    // The side is taken off the range so that the far corners stay in the window: with side 4, x
    // is below 1019 and x + 4 below 1023.
    std::uniform_real_distribution<float> ux(0, kW - side - 1), uy(0, kH - side - 1), uz(-0.9f, 0.9f), un(-0.4f, 0.4f);
    Scene s{name, {}};
    s.v.reserve(count * 18);
    for (size_t i = 0; i < count; ++i) {
        float x = ux(rng), y = uy(rng);
        const float p[3][2] = {{x, y}, {x + side, y}, {x, y + side}};
        for (const auto &q : p) {
            // Depth and normal are drawn per vertex, so both vary across a triangle and have to be
            // interpolated. The normal is scaled to unit length before it is stored.
            float nx = un(rng), ny = un(rng), nz = 1.f;
            float l = std::sqrt(nx * nx + ny * ny + nz * nz);
            s.v.insert(s.v.end(), {q[0], q[1], uz(rng), nx / l, ny / l, nz / l});
        }
    }
    return s;
}

// Returns the same object each time, so its address can identify the scene, as timePeer() does.
const Scene &small() {
    static Scene s = makeScene("small", 100000, 4, 1);
    return s;
}
const Scene &large() {
    static Scene s = makeScene("large", 1000, 300, 2);
    return s;
}

const struct ART_functions &T() { return ART_functions.table; }

void startOurs(bool mirror) {
    setenv("PPMCONFIG", "/nonexistent/bench.ppm", 1);
    // Repeats kW and kH as text; the three have to agree.
    setenv("PPM_SCREEN_SIZE", "1024 768", 1);
    T().ARTinit(nullptr);
    qhView_create(0, kW, kH);
    T().set_draw_target(0);
    T().set_mirroring(mirror ? 1 : 0);
    // The same six numbers as in glOrtho in timePeer(). They let the vertices be given in pixels,
    // with y = 0 at the top.
    T().ortho(0, kW - 1, kH - 1, 0, -1, 1);
    T().set_render_flags(6);
    // The first three and next three numbers are ka and kd in timePeer(); the direction and colour
    // in light also have their twins there. Both sides must change together for a fair comparison.
    const float mat[13] = {0.1f, 0.1f, 0.1f, 0.8f, 0.7f, 0.6f, 0, 0, 0, 0, 0, 0, 0};
    T().set_material(mat);
    T().set_ambient(1, 1, 1);
    const float light[12] = {0, 0, 0, 0.3f, 0.2f, 0.93f, 1, 1, 1, 0, 0, 1};
    T().ARTput_light_source(1, 0, light);
    T().switch_light(1, 0, 1);
    T().set_shading(2);
}

void frameOurs(const Scene &s) {
    T().set_color(0, 0, 0);
    T().clear_all();
    const float *v = s.v.data();
    // One call per triangle, as a host would make them, so the small scene costs 100,000 calls a
    // frame and measures call and set-up cost, while the large one mostly measures filling.
    for (size_t i = 0, n = s.triangles(); i < n; ++i) T().polygon6(3, v + 18 * i);
}

void stopOurs() {
    T().exit();
    qhView_destroy(0);
}

// Takes the scene as a function, so registering a benchmark does not build it; it is built here,
// before the renderer starts and outside the timing.
void BM_Scene(benchmark::State &state, const Scene &(*scene)(), bool mirror) {
    const Scene &s = scene();
    startOurs(mirror);
    frameOurs(s);
    for (auto _ : state) frameOurs(s);
    // Triangles per iteration times iterations, divided by the measured time: 100,000 triangles in
    // 10 ms show as 10 million per second.
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(s.triangles()) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    stopOurs();
}
BENCHMARK_CAPTURE(BM_Scene, small_mirror_off, small, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scene, large_mirror_off, large, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scene, small_mirror_on, small, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scene, large_mirror_on, large, true)->Unit(benchmark::kMillisecond);

void BM_SetColor(benchmark::State &state) {
    startOurs(false);
    float c = 0;
    for (auto _ : state) {
        T().set_color(c, 0.5f, 0.25f);
        // Climbs by 0.001 and falls back to 0 once past 1, so no two requests in a row carry the
        // same colour.
        c = c > 1 ? 0 : c + 0.001f;
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    stopOurs();
}
BENCHMARK(BM_SetColor);

void BM_Translate(benchmark::State &state) {
    startOurs(false);
    // Nothing is drawn, so the figure is the cost of the request alone.
    for (auto _ : state) T().translate(0.001f, -0.001f, 0.0005f);
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    stopOurs();
}
BENCHMARK(BM_Translate);

double millis(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Median of several frames after a warm-up frame.
template <class F>
double timeFrames(F frame, int frames) {
    frame();
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
        auto a = std::chrono::steady_clock::now();
        frame();
        t.push_back(millis(a, std::chrono::steady_clock::now()));
    }
    std::sort(t.begin(), t.end());
    // With five frames this is t[2]. frames must be at least 1, or there is no element to return.
    return t[t.size() / 2];
}

int timeOurs() {
    for (bool mirror : {false, true})
        for (const Scene *s : {&small(), &large()}) {
            // Started and stopped for each of the four combinations, so no renderer state passes
            // from one to the next. The output order is small, large, small_mirror, large_mirror.
            startOurs(mirror);
            double ms = timeFrames([&] { frameOurs(*s); }, 5);
            std::printf("%s%s %.3f\n", s->name, mirror ? "_mirror" : "", ms);
            stopOurs();
        }
    return 0;
}

#ifdef RENDERER_HAVE_OSMESA
int timePeer(const char *driver) {
    std::vector<uint32_t> buf(static_cast<size_t>(kW) * kH);
    // Depth has 24 bits; the accumulation buffer gets 0 because every frame here is a single pass.
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, buf.data(), GL_UNSIGNED_BYTE, kW, kH)) {
        std::fprintf(stderr, "no OSMesa context\n");
        return 1;
    }
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    // The caller picks the driver through the environment; this confirms that it is the one
    // running, so the times are not credited to another.
    if (!renderer || !std::strstr(renderer, driver)) {
        std::fprintf(stderr, "OSMesa runs %s, not %s\n", renderer ? renderer : "?", driver);
        return 1;
    }
    glViewport(0, 1, kW - 1, kH - 1);  // the renderer's NDC to pixel mapping
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kW - 1, kH - 1, 0, -1, 1);
    // The identity must be loaded before glLightfv sets the position, since OpenGL transforms it
    // by the matrix current at that moment. The projection is set once, as no pass shifts it.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const GLfloat pos[4] = {0.3f, 0.2f, 0.93f, 0}, white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    const GLfloat ka[4] = {0.1f, 0.1f, 0.1f, 1}, kd[4] = {0.8f, 0.7f, 0.6f, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, pos);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    // The light adds no ambient part of its own; the white model ambient below supplies it, so ka
    // counts exactly once, as with set_ambient(1, 1, 1).
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ka);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kd);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    for (const Scene *s : {&small(), &large()}) {
        // OpenGL reads the scene's own array at each draw, 24 bytes from vertex to vertex; the
        // scenes are static, so the pointers hold.
        glVertexPointer(3, GL_FLOAT, 24, s->v.data());
        glNormalPointer(GL_FLOAT, 24, s->v.data() + 3);
        // The small scene on softpipe gets three timed frames, the other cases five. glFinish ends
        // each frame so that the time covers the finished drawing.
        double ms = timeFrames(
            [&] {
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(s->triangles() * 3));
                glFinish();
            },
            s == &small() && std::strcmp(driver, "softpipe") == 0 ? 3 : 5);
        std::printf("%s %.3f\n", s->name, ms);
    }
    OSMesaDestroyContext(ctx);
    return 0;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--ours") == 0) return timeOurs();
    // Needs the driver name as well; a lone --peer goes on to the Google Benchmark run.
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
