// Textured fill, per-pixel shading and image file decoding in the renderer.
//   renderer_texture_bench [benchmark options]   Google Benchmark figures
//   renderer_texture_bench --ours                one line per case: name and
//       milliseconds per frame (median after a warm-up frame), then the
//       per-pixel spans in Mpixel/s and as multiples of the textured fill
//   renderer_texture_bench --peer DRIVER         the textured frames through
//       OSMesa (GALLIUM_DRIVER set by the caller): the same texture, quads,
//       depth test and blend (GL_COMBINE interpolation by the constant's alpha)
//   renderer_texture_bench --decode FILE         put_image of FILE into a
//       screen of its size, mirroring off: milliseconds (median of 5)
// The textured frame: 10^3 quads tiling 1024 x 768 (40 x 25), each showing
// the whole 256 x 256 texture, depth on, flat colour blended by a = 0.6.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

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
#include "renderer/imagefile.h"
#include "renderer/opcodes.h"
#include "renderer/pipe.h"
#include "renderer/pixel.h"
#include "renderer/transport.h"

#ifdef RENDERER_HAVE_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

namespace {

constexpr int32_t kW = 1024, kH = 768, kT = 256;
constexpr float kBlend = 0.6f;

const struct ART_functions &T() { return ART_functions.table; }

// Built once on first use from a fixed seed, so each run samples identical texels. Both the image
// file and the GL texture are filled from this array, which keeps the two renderers on the same
// input.
const std::vector<uint32_t> &texels() {
    static std::vector<uint32_t> t = [] {
        std::vector<uint32_t> v(kT * kT);
        std::mt19937 rng(7);
        for (uint32_t &p : v) p = rng() & 0x00FFFFFFu;
        return v;
    }();
    return t;
}

// Quads as x, y, z, u, v per corner (screen pixels).
const std::vector<float> &quads() {
    static std::vector<float> q = [] {
        std::vector<float> v;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> uz(-0.9f, 0.9f);
        // The steps are fractional, 25.6 by 30.72 pixels, so most quad edges fall between pixel
        // centres.
        const float dx = kW / 40.f, dy = kH / 25.f;
        for (int j = 0; j < 25; ++j)
            for (int i = 0; i < 40; ++i) {
                float x = i * dx, y = j * dy, z = uz(rng);
                const float c[4][4] = {{x, y, 0, 0}, {x + dx, y, 1, 0}, {x + dx, y + dy, 1, 1}, {x, y + dy, 0, 1}};
                // Insets the texture coordinates, 0 to 0.001 and 1 to 0.999, keeping samples off
                // the exact texture edge. One quad appends 20 floats, which frameTextured and the
                // GL strides rely on.
                for (const auto &k : c) v.insert(v.end(), {k[0], k[1], z, k[2] * 0.998f + 0.001f, k[3] * 0.998f + 0.001f});
            }
        return v;
    }();
    return q;
}

// Writes the texture on the first call and afterwards returns the remembered path. The process id
// in the name keeps concurrent runs from sharing a file.
std::string textureFile() {
    static std::string path;
    if (!path.empty()) return path;
    path = "/tmp/renderer_texture_bench_" + std::to_string(getpid()) + ".img";
    FILE *f = std::fopen(path.c_str(), "wb");
    rim::Header h;
    h.kind = 1, h.bytesPerPixel = 4, h.width = kT, h.height = kT;
    rim::writeHeader(f, h, nullptr);
    std::fwrite(texels().data(), 4, texels().size(), f);
    std::fclose(f);
    return path;
}

// The environment is set before ARTinit so that it is in place when the renderer starts. The
// overwrite argument of 1 matters because timeDecode starts with a different size from the other
// modes. Pair each call with stopOurs.
void startOurs(int32_t w, int32_t h) {
    setenv("PPMCONFIG", "/nonexistent/bench.ppm", 1);
    setenv("PPM_SCREEN_SIZE", (std::to_string(w) + " " + std::to_string(h)).c_str(), 1);
    T().ARTinit(nullptr);
    qhView_create(0, w, h);
    T().set_draw_target(0);
    T().set_mirroring(0);
}

void startTextured(bool bilinear) {
    startOurs(kW, kH);
    // Maps one unit to one pixel with y running downwards, as the glOrtho call in timePeer does.
    T().ortho(0, kW - 1, kH - 1, 0, -1, 1);
    T().set_render_flags(6);
    const float mat[13] = {0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    T().set_material(mat);
    T().set_ambient(1, 1, 1);
    std::string path = textureFile();
    int32_t w = 0, h = 0;
    T().NODEload_texture(path.c_str(), 0, 0, &w, &h);
    // The size passed here is what NODEload_texture stored in w and h, so the load has to come
    // first.
    T().select_mapping(T().define_mapping(1, 0, 0, w, h));
    T().set_texture_blend(kBlend, 0);
    const uint32_t flags = bilinear ? 0x400u : 0x80u;
    rtr::sendRequest(0x82D0, &flags, 1);
    T().set_shading(1);
}

void frameTextured() {
    // The background must be black, since coveredPixels counts every pixel that is not black as
    // drawn.
    T().set_color(0, 0, 0);
    T().clear_all();
    const float *v = quads().data();
    for (size_t i = 0, n = quads().size() / 20; i < n; ++i) T().polygon5(4, v + 20 * i);
}

void stopOurs() {
    T().exit();
    qhView_destroy(0);
}

void BM_TexturedQuads(benchmark::State &state, bool bilinear) {
    startTextured(bilinear);
    // An untimed frame keeps first-use costs, such as quads() building its array, out of the
    // measured loop.
    frameTextured();
    for (auto _ : state) frameTextured();
    state.counters["pixels/s"] =
        benchmark::Counter(double(kW) * kH * double(state.iterations()), benchmark::Counter::kIsRate);
    stopOurs();
}
BENCHMARK_CAPTURE(BM_TexturedQuads, nearest, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TexturedQuads, bilinear, true)->Unit(benchmark::kMillisecond);

// ---- Per-pixel spans: two triangles over the screen, straight to the pixel node.

enum SpanCase { kTexturedFill, kPerPixel1, kPerPixel4, kPerPixelTexBumpFog };
// Indexed by SpanCase, so the order must follow the enum.
const char *const kSpanNames[] = {"textured_fill", "perpixel_1_light", "perpixel_4_lights",
                                  "perpixel_4_lights_tex_bump_fog"};

// Builds setup words for two triangles covering the screen. The values per vertex depend on the
// case and must agree with the opcode that spanOpcode picks for it.
std::vector<std::vector<uint32_t>> spanSetups(SpanCase c) {
    const bool perPixel = c != kTexturedFill, uv = c != kPerPixel1 && c != kPerPixel4;
    const float corners[4][2] = {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}};
    float v[4][16];
    int32_t values = 0;
    for (int i = 0; i < 4; ++i) {
        float x = corners[i][0], y = corners[i][1], *o = v[i];
        int k = 0;
        o[k++] = x, o[k++] = y, o[k++] = -0.5f;  // in front of the Z clear value (0)
        if (perPixel) {
            // The first triple varies from -0.5 to 0.5 in x and from -0.375 to 0.375 in y. The
            // third value of the second triple runs from -15 at the left edge to -25.24 at the
            // right, magnitudes that lie between the 12 and 30 sent with kFog.
            o[k++] = (x - kW / 2) / kW, o[k++] = (y - kH / 2) / kH, o[k++] = 1;
            o[k++] = x / 100, o[k++] = y / 100, o[k++] = -15 - x / 100;
        } else {
            o[k++] = 120, o[k++] = 130, o[k++] = 140;
        }
        if (uv || !perPixel) o[k++] = 3 * x / kW, o[k++] = 2 * y / kH;
        o[k++] = 1;
        // Counts the values after x and y: 7 for the textured fill, 8 for the plain per-pixel
        // cases and 10 with texture, bump and fog. An added value must still fit the 16 slots of a
        // row in v.
        values = k - 2;
    }
    std::vector<std::vector<uint32_t>> out;
    uint32_t words[10 + 3 * 16];
    // Both triangles share the diagonal from corner 0 to corner 2 and have the same winding.
    for (auto [a, b, d] : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        uint32_t n = ppn::buildSetup(v[a], v[b], v[d], values, words);
        out.emplace_back(words, words + n);
    }
    return out;
}

// Reuses the textured state, then sends the remaining state straight to the pixel node, the way
// frameSpans sends its triangles.
void startSpans(SpanCase c) {
    startTextured(true);
    // Taking the words by value gives the request writable storage that lives until forwardToPixel
    // returns.
    auto px = [](uint16_t op, std::vector<uint32_t> w) {
        rtr::Request r{static_cast<uint16_t>(w.size()), op, w.data()};
        rtr::forwardToPixel(r);
    };
    // Copies the bits of the float instead of converting its value: 1.0f becomes 0x3F800000, not
    // 1.
    auto f = [](float x) {
        uint32_t u;
        std::memcpy(&u, &x, 4);
        return u;
    };
    px(rtr::op::kRenderFlags, {4});
    std::vector<uint32_t> m(12, f(0.5f));
    m[9] = f(8), m[10] = 0, m[11] = 0;
    px(rtr::op::kMaterial, m);
    // The textured fill is sent four lights too, but its shading flags lack the 0x8 that the
    // per-pixel cases carry.
    const int lights = c == kPerPixel1 ? 1 : 4;
    for (int i = 0; i < lights; ++i) {
        px(rtr::op::kPointLight, {static_cast<uint32_t>(i), f(2.f + i), f(3.f - i), f(5), f(0.5f), f(0.5f), f(0.5f), f(i)});
        px(rtr::op::kSwitchLights, {2, static_cast<uint32_t>(i), 1});
    }
    std::string path = textureFile();
    int32_t w = 0, h = 0;
    T().NODEload_texture(path.c_str(), 0, 0, &w, &h);
    const int32_t bump = T().define_mapping(2 | 0x1000, 0, 0, w, h);
    // The shift binds tighter than the OR, so the upper half holds 1 and the lower 16 bits hold
    // the bump mapping, which must therefore fit in 16 bits.
    T().select_mapping(1 << 16 | bump);
    px(rtr::op::kFog, {f(12), f(30), f(0), f(1), f(0.7f), f(0.7f), f(0.8f)});
    px(rtr::op::kBumpTangents, {f(1), 0, 0, 0, f(1), 0});
    uint32_t flags = c == kTexturedFill ? 0x400u : c == kPerPixelTexBumpFog ? 0x8u | 0x400u | 0x200u | 0x4000u : 0x8u;
    px(rtr::op::kShadingFlags, {flags});
}

uint16_t spanOpcode(SpanCase c) {
    return c == kTexturedFill ? rtr::op::kSpanTextured
           : c == kPerPixelTexBumpFog ? rtr::op::kSpanPerPixelTextured
                                      : rtr::op::kSpanPerPixel;
}

void frameSpans(SpanCase c, std::vector<std::vector<uint32_t>> &setups) {
    // Without this clear, a repeated frame would be tested against the depth its own triangles
    // left behind. Colour needs no clear because the triangles cover the whole screen.
    rtr::sendRequest(0x8054, nullptr, 0);  // clear Z
    for (auto &s : setups) {
        rtr::Request r{static_cast<uint16_t>(s.size()), spanOpcode(c), s.data()};
        rtr::forwardToPixel(r);
    }
}

void BM_Spans(benchmark::State &state, SpanCase c) {
    // State and setup words are prepared outside the loop, so the timing covers only the Z clear
    // and the spans.
    startSpans(c);
    auto setups = spanSetups(c);
    frameSpans(c, setups);
    for (auto _ : state) frameSpans(c, setups);
    state.counters["pixels/s"] =
        benchmark::Counter(double(kW) * kH * double(state.iterations()), benchmark::Counter::kIsRate);
    stopOurs();
}
BENCHMARK_CAPTURE(BM_Spans, textured_fill, kTexturedFill)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Spans, perpixel_1_light, kPerPixel1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Spans, perpixel_4_lights, kPerPixel4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Spans, perpixel_4_lights_tex_bump_fog, kPerPixelTexBumpFog)->Unit(benchmark::kMillisecond);

double millis(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

template <class F>
double timeFrames(F frame, int frames) {
    // This warm-up run is not recorded.
    frame();
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
        auto a = std::chrono::steady_clock::now();
        frame();
        t.push_back(millis(a, std::chrono::steady_clock::now()));
    }
    std::sort(t.begin(), t.end());
    // With an odd count this is the true median, index 3 of 7 or 2 of 5. frames must be at least
    // 1, or there is no element to read.
    return t[t.size() / 2];
}

// Pixels of the colour buffer a frame wrote (the texture has no black texel
// at every blend, so this is the covered area): the same work as GL's.
size_t coveredPixels() {
    const pxn::BufferSet &s = pxn::live();
    size_t n = 0;
    // Rows are colourStride apart, which need not equal kW, and the mask ignores the top byte.
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) n += (s.colour[static_cast<size_t>(y) * s.colourStride + x] & 0xFFFFFF) != 0;
    return n;
}

int timeOurs() {
    for (bool bilinear : {false, true}) {
        startTextured(bilinear);
        std::printf("%s %.3f\n", bilinear ? "bilinear" : "nearest", timeFrames(frameTextured, 7));
        // Must run before stopOurs, while the buffers are live. It goes to stderr so that stdout
        // keeps one result per line.
        if (!bilinear) std::fprintf(stderr, "covered %zu of %d pixels\n", coveredPixels(), kW * kH);
        stopOurs();
    }
    double fill = 0;
    // The textured fill has to come first: its rate is the divisor for every ratio, its own being
    // 1.000.
    for (SpanCase c : {kTexturedFill, kPerPixel1, kPerPixel4, kPerPixelTexBumpFog}) {
        startSpans(c);
        auto setups = spanSetups(c);
        double ms = timeFrames([&] { frameSpans(c, setups); }, 7);
        // Pixels per microsecond equal Mpixel/s: 786432 pixels in 4 ms give 196.6.
        double mpx = double(kW) * kH / (ms * 1000);
        if (c == kTexturedFill) fill = mpx;
        std::printf("span_%s_Mpx/s %.2f %.3f\n", kSpanNames[c], mpx, mpx / fill);
        stopOurs();
    }
    return 0;
}

int timeDecode(const char *path) {
    rim::HeaderData d;
    FILE *f = std::fopen(path, "rb");
    if (!f || rim::readHeader(f, d) != 0) {
        std::fprintf(stderr, "%s: not an image file the renderer reads\n", path);
        return 1;
    }
    std::fclose(f);
    // Only the header is read here, to size the screen; put_image is given the path and does the
    // decoding being timed.
    const int32_t w = static_cast<int32_t>(d.h.width), h = static_cast<int32_t>(d.h.height);
    startOurs(w, h);
    double ms = timeFrames([&] { T().put_image(path, 0, 0, -1, -1, 0, 0, 0); }, 5);
    std::printf("decode %.3f\n", ms);
    stopOurs();
    return 0;
}

#ifdef RENDERER_HAVE_OSMESA
int timePeer(const char *driver) {
    // OSMesa renders into this memory, so it must outlive the context, which is destroyed before
    // the function returns.
    std::vector<uint32_t> buf(static_cast<size_t>(kW) * kH);
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, buf.data(), GL_UNSIGNED_BYTE, kW, kH)) {
        std::fprintf(stderr, "no OSMesa context\n");
        return 1;
    }
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    // Guards against timing another driver than the one asked for; a substring match is enough.
    if (!renderer || !std::strstr(renderer, driver)) {
        std::fprintf(stderr, "OSMesa runs %s, not %s\n", renderer ? renderer : "?", driver);
        return 1;
    }
    // The viewport is as large as the glOrtho range, making one unit one pixel. GL counts rows
    // from the bottom, so the offset of 1 puts y = 0 on the top edge of the buffer.
    glViewport(0, 1, kW - 1, kH - 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kW - 1, kH - 1, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kT, kT, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels().data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    // Computes texture * a + colour * (1 - a) with a from the constant's alpha: a texel channel of
    // 0.8 over the 0.5 grey gives 0.8 * 0.6 + 0.5 * 0.4 = 0.68.
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
    const GLfloat env[4] = {0, 0, 0, kBlend};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
    glMatrixMode(GL_TEXTURE);
    // The scale applies to the coordinate first, then the shift, so 0 lands on the centre of the
    // first texel (0.5 / 256) and 1 on the centre of the last (255.5 / 256).
    glTranslatef(0.5f / kT, 0.5f / kT, 0);
    glScalef((kT - 1.f) / kT, (kT - 1.f) / kT, 1);
    glMatrixMode(GL_MODELVIEW);
    glColor3f(0.5f, 0.5f, 0.5f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // The stride of 20 bytes is five floats; texture coordinates start after x, y and z.
    glVertexPointer(3, GL_FLOAT, 20, quads().data());
    glTexCoordPointer(2, GL_FLOAT, 20, quads().data() + 3);
    for (bool bilinear : {false, true}) {
        GLint filter = bilinear ? GL_LINEAR : GL_NEAREST;
        // The default minifying filter expects mipmaps, and only level 0 was uploaded, so this
        // must be set before drawing.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        double ms = timeFrames(
            [&] {
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(quads().size() / 5));
                // Waits for the rendering to complete, so the timer does not measure mere
                // submission.
                glFinish();
            },
            7);
        std::printf("%s %.3f\n", bilinear ? "bilinear" : "nearest", ms);
    }
    OSMesaDestroyContext(ctx);
    return 0;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    // The program's own modes are handled before the benchmark library parses the arguments. A
    // --decode or --peer without its operand falls through to the library.
    if (argc >= 2 && std::strcmp(argv[1], "--ours") == 0) return timeOurs();
    if (argc >= 3 && std::strcmp(argv[1], "--decode") == 0) return timeDecode(argv[2]);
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
