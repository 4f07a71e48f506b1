// A view update of 10^5 triangles (10^4 twelve-sided mesh faces, each a
// strip of 10 triangles) at 1280 x 1024 in render mode 6 (smooth, one
// distant light, one material) through the host's update and the
// accelerator's table, beside a plain Mesa program drawing the same strips
// with the same state into its own EGL framebuffer object. Both produce the
// same output: the view's pixels in memory (ours: the end of the update
// copies the window into the host's off-screen image; the plain program
// reads its framebuffer back), and end in glFinish:
//   Ours/Immediate   kelView_updateSingle without recording
//   Plain/Immediate  glBegin / glEnd per strip
//   Ours/Replay      the recorded update replayed after a pan (one glCallList)
//   Plain/CallList   the same strips compiled once, glCallList
// Run it again with LP_NUM_THREADS=1 for llvmpipe on one thread.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/wgl_testing.h"
#include "quillhost/testing.h"

// LeakSanitizer looks this function up by name, and nothing here calls it. C linkage, default
// visibility and the used attribute keep the name plain, visible and in the binary. Leaks with the
// named driver library in their stack are then not reported.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:swrast_dri.so\n";
}

namespace {

using namespace gla;

// 100 x 100 faces of 12 sides, at 10 triangles each, make the 10^5 triangles. The window's ratio
// of 1.25 is matched by the view extent set up below.
constexpr int32_t kW = 1280, kH = 1024, kGrid = 100, kSides = 12;

// The design: one mesh of kGrid x kGrid twelve-sided faces, 1 unit apart.
bool writeDesign(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j)
            for (int k = 0; k < kSides; ++k) {
                // A radius of 0.45 keeps neighbouring faces from touching. The height depends only
                // on i and j, so each face is flat and the one normal (0, 0, 1) suits them all.
                const double a = 2 * M_PI * k / kSides;
                std::fprintf(f, "v %.6f %.6f %.6f\n", j + 0.5 + 0.45 * std::cos(a), i + 0.5 + 0.45 * std::sin(a),
                             0.1 * std::sin(0.3 * i + 0.2 * j));
            }
    std::fprintf(f, "vn 0 0 1\n");
    for (int n = 0; n < kGrid * kGrid; ++n) {
        std::fprintf(f, "f");
        // OBJ indices start at 1 and run through the whole file, so face n = 1 begins with vertex
        // 13. The number after the two slashes selects the single normal.
        for (int k = 0; k < kSides; ++k) std::fprintf(f, " %d//1", n * kSides + k + 1);
        std::fprintf(f, "\n");
    }
    // Buffered output may fail only when it is flushed, so the result of closing the file counts
    // as well.
    return std::fclose(f) == 0;
}

// The host side, set up once and shared by the benchmarks. setUp returns at once after a success,
// and ok is set only at its very end. Plain calls it too, because it takes its units and its base
// transform from here.
struct Ours {
    bool ok = false;
    GlOpenGLOptions *options = nullptr;
    std::string error;
    KelWindow *w = nullptr;
    Transform base{};
    LightSource sun{};
    bool setUp() {
        if (ok) return true;
        char why[256];
        if (!qhwgl_available(why, sizeof why)) {
            error = why;
            return false;
        }
        qhLog_setEcho(0);
        char tmpl[] = "/tmp/glaccel_benchXXXXXX";
        if (!mkdtemp(tmpl)) return false;
        const std::string obj = std::string(tmpl) + "/grid.obj";
        char err[512];
        if (!writeDesign(obj) || qhDesign_load(obj.c_str(), err, sizeof err, nullptr) != 0) {
            error = err;
            return false;
        }
        // The design has been loaded by now, so the file can go. It is removed before its
        // directory because rmdir works only on an empty one.
        std::remove(obj.c_str());
        rmdir(tmpl);
        KelViewRecord &r = tcbP->views[0];
        const double u = tcbP->uorPerMaster;
        // The view is 125 x 100 master units on 1280 x 1024 pixels, which is 10.24 pixels per unit
        // both ways, so faces are not distorted. In depth it spans -1 to 1, which leaves room for
        // the waves of at most 0.1.
        r.origin[0] = r.origin[1] = 0;
        r.origin[2] = int32_t(-u);
        r.extent[0] = uint32_t(kGrid * u * 1.25);
        r.extent[1] = uint32_t(kGrid * u);
        r.extent[2] = uint32_t(2 * u);
        tcbP->lightFlags = 2;  // the sun only
        tcbP->sun[0] = tcbP->sun[1] = tcbP->sun[2] = 1;
        tcbP->sunIntensity = 1;
        tcbP->sunDirection[0] = 0.3;
        tcbP->sunDirection[1] = 0.4;
        tcbP->sunDirection[2] = 0.866;
        w = qhWindow_openView(0, 0, 0, 0, kW, kH);
        HWND frame = qhwgl_createWindow(nullptr, 0, 0, kW, kH);
        HWND child = qhwgl_createWindow(frame, 0, 0, kW, kH);
        // Slot 0 gets the child window, slot 1 that window's device context and slot 2 a memory
        // device context of the same size.
        qhWindow_setNativeHandle(w, 0, reinterpret_cast<intptr_t>(child));
        qhWindow_setNativeHandle(w, 1, reinterpret_cast<intptr_t>(GetDC(child)));
        qhWindow_setNativeHandle(w, 2, reinterpret_cast<intptr_t>(qhwgl_createMemoryDC(kW, kH)));
        // the module as the host loads it, so that its hooks are found by name
        if (!qhModule_load("glaccel", nullptr)) {
            error = qhModule_lastError();
            return false;
        }
        // Symbols come back untyped and are cast to the declared types, so they must agree with
        // the header. Both are tested before use.
        auto install = reinterpret_cast<decltype(&installAcceleratorFuncs)>(
            qhModule_symbol("glaccel", "installAcceleratorFuncs"));
        options = static_cast<GlOpenGLOptions *>(qhModule_symbol("glaccel", "qlOpenGLOptions"));
        if (!install || !options) return false;
        GlViewOptions &o = options->views[0];
        o.enabled = o.inViewMask = o.batchTriangles = 1;
        o.cacheDetail = 1;
        tcbP->viewFlags[0] |= KEL_VIEW_ACCELERATED;
        if (install() != 0) {
            error = "the accelerator does not install";
            return false;
        }
        AcceleratorInfo info{};
        kelAccel_table()->queryViews(&info);
        qhAccel_setRenderMode(6);
        UpdateRect whole{};
        // The far corner is the last pixel, (1279, 1023), not the width and height.
        whole.x1 = kW - 1;
        whole.y1 = kH - 1;
        qhAccel_setUpdateRects(&whole, 1);
        qhAccel_baseTransform(&base, 0);
        ok = true;
        return true;
    }
    void update() {
        kelView_updateSingle(0);
        // glFinish waits until the drawing is done, so the measured time includes the rendering
        // and not just the queuing of commands.
        glFinish();
    }
} gOurs;

// The plain program: its own context and framebuffer, the same state and strips.
struct Plain {
    bool ok = false;
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLContext ctx = EGL_NO_CONTEXT;
    GLuint fbo = 0, rb[2] = {0, 0}, list = 0;
    std::vector<double> strips;  // per vertex: normal, point (design coordinates)
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kW) * kH * 4);

    bool setUp() {
        if (ok) return true;
        // The host has to be set up first: uorPerMaster scales the points below, and gOurs.base
        // becomes the modelview matrix.
        if (!gOurs.setUp()) return false;
        // the same strips the update sends: the faces' zigzag order
        const double u = tcbP->uorPerMaster;
        for (int i = 0; i < kGrid; ++i)
            for (int j = 0; j < kGrid; ++j) {
                // The strip starts at vertex 0 and then takes vertices alternately from the low
                // and the high end: 0, 1, 11, 2, 10, 3, 9, 4, 8, 5, 7, 6. Twelve vertices in this
                // order cover the convex face with ten triangles.
                int lo = 0, hi = kSides - 1;
                for (int k = 0; k < kSides; ++k) {
                    const int v = k == 0 ? lo++ : (k % 2 ? lo++ : hi--);
                    const double a = 2 * M_PI * v / kSides;
                    strips.insert(strips.end(), {0, 0, 1, (j + 0.5 + 0.45 * std::cos(a)) * u,
                                                 (i + 0.5 + 0.45 * std::sin(a)) * u,
                                                 0.1 * std::sin(0.3 * i + 0.2 * j) * u});
                }
            }
        // The entry point belongs to an EGL extension and is fetched at run time. The surfaceless
        // platform needs no window system, which suits a program that draws only into its own
        // framebuffer object.
        auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        dpy = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint a, b;
        // The API is bound before the context is created, because EGL would otherwise create one
        // for OpenGL ES.
        if (!eglInitialize(dpy, &a, &b) || !eglBindAPI(EGL_OPENGL_API)) return false;
        ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
        if (ctx == EGL_NO_CONTEXT) return false;
        // The context must be current before the first GL call below.
        bind();
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(2, rb);
        glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kW, kH);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
        glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32, kW, kH);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glViewport(0, 0, kW, kH);
        glMatrixMode(GL_PROJECTION);
        // Bottom and top are swapped so that y grows downwards, as in a window. Near -65535 and
        // far 0 keep eye depths from 0 to 65535, with larger z closer to the viewer.
        glOrtho(0, kW - 1, kH - 1, 0, -65535, 0);
        glMatrixMode(GL_MODELVIEW);
        Transform t = gOurs.base;
        // The third row is stretched to the length of the first, so that depth is scaled like x
        // and normals are not tilted by an uneven scale. With row lengths of 0.01 and 0.5 the
        // ratio is 0.02. The loop includes the offset in column 3, and t is a copy, so gOurs.base
        // stays as it is.
        const double ratio = std::sqrt(t.form3d[0][0] * t.form3d[0][0] + t.form3d[0][1] * t.form3d[0][1] +
                                       t.form3d[0][2] * t.form3d[0][2]) /
                             std::sqrt(t.form3d[2][0] * t.form3d[2][0] + t.form3d[2][1] * t.form3d[2][1] +
                                       t.form3d[2][2] * t.form3d[2][2]);
        for (int k = 0; k < 4; ++k) t.form3d[2][k] *= ratio;
        // OpenGL reads matrices column by column, so the rows of form3d are transposed here and
        // the translation ends up in elements 12 to 14.
        const double m[16] = {t.form3d[0][0], t.form3d[1][0], t.form3d[2][0], 0, t.form3d[0][1], t.form3d[1][1],
                              t.form3d[2][1], 0, t.form3d[0][2], t.form3d[1][2], t.form3d[2][2], 0,
                              t.form3d[0][3], t.form3d[1][3], t.form3d[2][3], 1};
        glLoadMatrixd(m);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glShadeModel(GL_SMOOTH);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
        const GLfloat none[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
        // The last component 0 makes this a direction instead of a position. It has the same
        // values as the sun given to the host.
        const GLfloat sun[4] = {0.3f, 0.4f, 0.866f, 0};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        glLightfv(GL_LIGHT1, GL_AMBIENT, none);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT1, GL_SPECULAR, white);
        // GL transforms a light's position by the modelview matrix current at this call. It
        // therefore has to follow glLoadMatrixd, which makes the direction one in design
        // coordinates.
        glLightfv(GL_LIGHT1, GL_POSITION, sun);
        glEnable(GL_LIGHT1);
        // The modelview matrix also scales the normals, so they are brought back to unit length
        // before lighting.
        glEnable(GL_NORMALIZE);
        glEnable(GL_LIGHTING);
        const GLfloat amb[4] = {0.3f * 0.3f, 0.3f * 0.3f, 0.3f * 0.3f, 1}, dif[4] = {0.7f * 0.3f, 0.7f * 0.3f, 0.7f * 0.3f, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, amb);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, dif);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
        // The list holds only the strips. Matrices, lights and material stay in the context, so
        // both ways of drawing use the same state.
        list = glGenLists(1);
        glNewList(list, GL_COMPILE);
        strip();
        glEndList();
        ok = true;
        return true;
    }
    void bind() { eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx); }
    void strip() {
        // Each vertex takes six doubles, so a face takes 72. The normal is sent first because
        // glVertex uses whichever normal is current.
        const size_t per = 6 * kSides;
        for (size_t f = 0; f + per <= strips.size(); f += per) {
            glBegin(GL_TRIANGLE_STRIP);
            for (size_t v = f; v < f + per; v += 6) {
                glNormal3dv(&strips[v]);
                glVertex3dv(&strips[v + 3]);
            }
            glEnd();
        }
    }
    void frame(bool useList) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (useList) glCallList(list);
        else strip();
        // Reading the pixels back matches the copy into the off-screen image at the end of the
        // host's update, so both sides pay for having the picture in memory.
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
    }
} gPlain;

void report(benchmark::State &state) {
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(kGrid * kGrid * (kSides - 2));
}

void OursImmediate(benchmark::State &state) {
    if (!gOurs.setUp()) return state.SkipWithError(gOurs.error.c_str());
    // With the cache off, every update sends all faces again. One update runs before the timed
    // loop, so first-use costs are not counted.
    gOurs.options->views[0].cacheEnabled = 0;
    gOurs.update();
    for (auto _ : state) gOurs.update();
    // Each face should arrive as one primitive, 10000 in all. Any other count means that the time
    // does not stand for the full scene.
    if (qhAccel_lastPrimitives() != kGrid * kGrid) state.SkipWithError("the update did not draw every face");
    report(state);
}

void PlainImmediate(benchmark::State &state) {
    if (!gPlain.setUp()) return state.SkipWithError("no plain context");
    // Binding is repeated here because setUp returns early once it has succeeded, and another
    // context may have become current since.
    gPlain.bind();
    gPlain.frame(false);
    for (auto _ : state) gPlain.frame(false);
    report(state);
}

void OursReplay(benchmark::State &state) {
    if (!gOurs.setUp()) return state.SkipWithError(gOurs.error.c_str());
    gOurs.options->views[0].cacheEnabled = 1;
    // The reset makes the next update record afresh, and it runs before the loop so that only
    // replays are timed. The check after the loop fails the benchmark if the last update was not
    // replayed.
    gOurs.options->views[0].cacheReset = 1;
    gOurs.update();  // records
    int32_t step = 1;
    for (auto _ : state) {
        // The step alternates between 1 and -1, so the view changes in each pass but never drifts
        // by more than one unit.
        tcbP->views[0].origin[0] += step;  // a pan keeps the recording
        step = -step;
        gOurs.update();
    }
    if (!qhAccel_lastReplayed()) state.SkipWithError("the update was not replayed");
    report(state);
}

void PlainCallList(benchmark::State &state) {
    if (!gPlain.setUp()) return state.SkipWithError("no plain context");
    gPlain.bind();
    gPlain.frame(true);
    for (auto _ : state) gPlain.frame(true);
    report(state);
}

}  // namespace

// Wall-clock time is used because a software renderer such as llvmpipe works on threads of its
// own, whose CPU time would be missing from the main thread's.
BENCHMARK(OursImmediate)->Name("Ours/Immediate")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainImmediate)->Name("Plain/Immediate")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursReplay)->Name("Ours/Replay")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCallList)->Name("Plain/CallList")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
