// `quillhost render DESIGN --gl`: the view's update runs through the OpenGL
// accelerator into a window of the window-system stand-in, and its
// off-screen image is written through rasterio.
#include "gl_commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "glaccel/glaccel.h"
#include "image_support.h"
#include "output_file.h"
#include "platform/wgl.h"
#include "platform/wgl_testing.h"
#include "quillhost/accel.h"
#include "quillhost/design.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"
#include "rasterio/fileops.h"
#include "rasterio/imagedlm.h"

// Mesa's software driver keeps a few blocks of its own until the process
// ends; sanitizer builds leave them out of the leak report.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by its exact C name. Patterns stand one to a line, and a
    // leak is left out of the report when a frame of its allocation stack matches by module,
    // function or source file.
    return "leak:swrast_dri.so\n";
}

namespace {

const char *const kName = "quillhost render";

// Both numbers are parsed before either is stored, so w and h stay untouched on failure. "640x480"
// stops the first strtol at the x and the second at the end. "640x" gives 0 for the height and is
// refused by the range test, as is a number too big for a long, which strtol clamps.
bool parseSize(const std::string &s, int32_t &w, int32_t &h) {
    char *end = nullptr;
    long a = std::strtol(s.c_str(), &end, 10);
    if (!end || (*end != 'x' && *end != 'X')) return false;
    char *end2 = nullptr;
    long b = std::strtol(end + 1, &end2, 10);
    if (!end2 || *end2 || a < 1 || a > 8192 || b < 1 || b > 8192) return false;
    w = int32_t(a), h = int32_t(b);
    return true;
}

// The whole string must be a number within lo..hi. out is written even when the answer is false,
// so a caller may use it only after true.
bool parseInt(const std::string &s, long lo, long hi, long &out) {
    char *end = nullptr;
    out = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && end && !*end && out >= lo && out <= hi;
}

struct Options {
    // An empty design or out means that it was not given; parse() refuses to go on without both.
    std::string design, out;
    // A width of 0 stands for no --size, in which case runGlRender() derives both sides from the
    // view's extent.
    int32_t view = 0, width = 0, height = 0, mode = 6, repeat = 1;
    bool doubleBuffer = false, cache = true;
};

// Gives 0, or 2 after printing a usage message, which the caller returns as the exit status. A
// repeated option overwrites the earlier value, while a second DESIGN is an error.
int parse(const std::vector<std::string> &args, Options &o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not read it again. It fails when the option is the last argument.
        auto value = [&](std::string &v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        long n = 0;
        // Accepted without effect, so that it does not fall through to the unknown-option branch.
        if (a == "--gl") {
        } else if (a == "--view") {
            if (!value(v) || !parseInt(v, 0, 7, n)) {
                std::fprintf(stderr, "%s: --view takes a view number 0..7\n", kName);
                return 2;
            }
            o.view = int32_t(n);
        } else if (a == "--out") {
            if (!value(o.out) || o.out.empty()) {
                std::fprintf(stderr, "%s: --out takes a file name\n", kName);
                return 2;
            }
        } else if (a == "--size") {
            if (!value(v) || !parseSize(v, o.width, o.height)) {
                std::fprintf(stderr, "%s: --size takes WxH, each 1..8192\n", kName);
                return 2;
            }
        } else if (a == "--render-mode") {
            if (!value(v) || !parseInt(v, 0, 7, n)) {
                std::fprintf(stderr, "%s: --render-mode takes 0..7\n", kName);
                return 2;
            }
            o.mode = int32_t(n);
        } else if (a == "--repeat") {
            if (!value(v) || !parseInt(v, 1, 100000, n)) {
                std::fprintf(stderr, "%s: --repeat takes a count 1..100000\n", kName);
                return 2;
            }
            o.repeat = int32_t(n);
        } else if (a == "--double-buffer") {
            o.doubleBuffer = true;
        } else if (a == "--no-cache") {
            o.cache = false;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", kName, a.c_str());
            return 2;
        } else if (o.design.empty()) {
            o.design = a;
        } else {
            std::fprintf(stderr, "%s: give one DESIGN\n", kName);
            return 2;
        }
    }
    if (o.design.empty() || o.out.empty()) {
        std::fprintf(stderr, "%s: give DESIGN and --out FILE\n", kName);
        return 2;
    }
    return 0;
}

// Everything the run made, undone in reverse on every exit.
struct Session {
    // Each member keeps its empty value until the thing it stands for exists, so a return half-way
    // undoes just what was made. For view that value is -1, because 0 is a valid view number.
    int32_t (*remove)() = nullptr;
    HDC mem = nullptr;
    HWND frame = nullptr;
    int32_t view = -1;
    ~Session() {
        if (remove) remove();
        if (mem) qhwgl_deleteMemoryDC(mem);
        if (frame) qhwgl_destroyWindow(frame);
        if (view >= 0) qhWindow_closeView(view);
    }
};

}  // namespace

int runGlRender(const std::vector<std::string> &args) {
    Options o;
    if (int st = parse(args, o)) return st;
    // The output type is settled before the design is loaded or a window opened, so a name that
    // cannot be written costs no rendering.
    const int32_t type = typeFromName(o.out);
    if (type < 0) {
        std::fprintf(stderr, "%s: %s: unknown extension\n", kName, o.out.c_str());
        return 2;
    }
    auto support = QH_MODULE_EXPORT("rasterio", imageDLM_getExportSupport);
    // The flags are indexed by colour mode, which leaves slot 0 unused. The image is written as
    // RGB, so a type without that mode is turned down here.
    int32_t def = 0, modes[6] = {};
    if (!support || support(&def, &modes[COLORMODE_RGB], &modes[COLORMODE_256], &modes[COLORMODE_16],
                            &modes[COLORMODE_GREY], &modes[COLORMODE_MONO], type) != 0 ||
        !modes[COLORMODE_RGB]) {
        std::fprintf(stderr, "%s: %s: %s takes no colour images\n", kName, o.out.c_str(), typeName(type).c_str());
        return 2;
    }
    auto fromRGB = QH_MODULE_EXPORT("rasterio", imageDLM_extCreateFileFromRGB);
    if (!fromRGB) return 1;
    char why[256] = "";
    if (!qhwgl_available(why, sizeof why)) {
        std::fprintf(stderr, "%s: no OpenGL: %s\n", kName, why);
        return 1;
    }
    if (!requireModule("glaccel")) return 1;
    auto install = QH_MODULE_EXPORT("glaccel", installAcceleratorFuncs);
    auto remove = QH_MODULE_EXPORT("glaccel", removeAcceleratorFuncs);
    auto *options = static_cast<GlOpenGLOptions *>(requireSymbol("glaccel", "qlOpenGLOptions"));
    if (!install || !remove || !options) return 1;

    char err[1024] = "";
    if (qhDesign_load(o.design.c_str(), err, sizeof err, nullptr) != 0) {
        std::fprintf(stderr, "%s: %s\n", kName, err[0] ? err : o.design.c_str());
        return 1;
    }
    DPoint3d origin, extent;
    RotMatrix R;
    // Written as !(x > 0) so that a NaN extent is refused along with zero and negative ones; the
    // fitting below divides by both sides.
    if (kelView_getParameters(&origin, &extent, &R, nullptr, nullptr, o.view) != 0 || !(extent.x > 0) ||
        !(extent.y > 0)) {
        std::fprintf(stderr, "%s: %s: view %d has no extent\n", kName, o.design.c_str(), o.view);
        return 1;
    }
    // Testing the width is enough, since parseSize() sets both sides or neither. An extent of 2000
    // x 1000 gives k = min(0.512, 0.768) = 0.512 and so 1024 x 512. A very thin view could round
    // to 0 pixels on one side, hence the floor of 1.
    if (!o.width) {
        // the view fitted into 1024 x 768
        const double k = std::min(1024 / extent.x, 768 / extent.y);
        o.width = std::max<int32_t>(1, int32_t(std::lround(extent.x * k)));
        o.height = std::max<int32_t>(1, int32_t(std::lround(extent.y * k)));
    }
    const int32_t W = o.width, H = o.height;
    // Declared before the first resource is made, so that its destructor covers every return from
    // here on.
    Session s;
    // draw indices are element colours: the screen's palette is the design's colour table
    uint8_t colours[768];
    kelColor_getColorTable(colours);
    qhScreen_setPalette(0, colours, 256);
    KelWindow *w = qhWindow_openView(o.view, 0, 0, 0, W, H);
    if (!w) {
        std::fprintf(stderr, "%s: cannot open a %d x %d window for view %d\n", kName, W, H, o.view);
        return 1;
    }
    // Recorded only once the window is open, so the destructor does not close a view that failed
    // to open.
    s.view = o.view;
    char title[32];
    // View numbers count from 0 but titles from 1: view 0 is titled "View 1".
    std::snprintf(title, sizeof title, "View %d", o.view + 1);
    kelWindow_titleSet(w, title);
    s.frame = qhwgl_createWindow(nullptr, 0, 0, W, H);
    HWND child = s.frame ? qhwgl_createWindow(s.frame, 0, 0, W, H) : nullptr;
    s.mem = qhwgl_createMemoryDC(W, H);
    if (!child || !s.mem) {
        std::fprintf(stderr, "%s: cannot make a %d x %d GL window\n", kName, W, H);
        return 1;
    }
    // Slot 0 takes the child window, slot 1 its device context and slot 2 the memory device
    // context, whose pixels are read back after the updates.
    qhWindow_setNativeHandle(w, 0, reinterpret_cast<intptr_t>(child));
    qhWindow_setNativeHandle(w, 1, reinterpret_cast<intptr_t>(GetDC(child)));
    qhWindow_setNativeHandle(w, 2, reinterpret_cast<intptr_t>(s.mem));
    // A reference into the module's own table: the assignment clears any earlier settings of this
    // view, and the lines after it take effect without being copied back.
    GlViewOptions &vo = options->views[o.view];
    vo = GlViewOptions{};
    vo.enabled = vo.inViewMask = 1;
    vo.doubleBuffer = o.doubleBuffer;
    vo.cacheEnabled = o.cache;
    vo.batchTriangles = 1;
    vo.cacheDetail = 1;
    // patterns and transparency shown, as a shaded view of the design shows them
    tcbP->viewFlags[o.view] |= KEL_VIEW_ACCELERATED | KEL_VIEW_PATTERNS_SHOWN | KEL_VIEW_TRANSPARENCY;
    if (install() != 0) {
        std::fprintf(stderr, "%s: the OpenGL accelerator cannot be installed (no pixel formats)\n", kName);
        return 1;
    }
    // Set only after a successful install, so a failed one is not followed by a removal. The
    // destructor runs it first, while the windows and the memory device context still exist.
    s.remove = remove;
    AcceleratorInfo info{};
    kelAccel_table()->queryViews(&info);
    qhAccel_setRenderMode(o.mode);
    UpdateRect whole{};
    whole.view = o.view;
    // The rectangle's corners are inclusive: a width of 640 ends at column 639.
    whole.x1 = W - 1;
    whole.y1 = H - 1;
    qhAccel_setUpdateRects(&whole, 1);

    const bool terminal = isatty(2);
    double first = 0, rest = 0;
    int32_t replays = 0;
    int64_t primitives = 0;
    for (int32_t i = 0; i < o.repeat && !stopSignal(); ++i) {
        // Emptied before each update, so that the lines printed on a failure belong to that update
        // alone.
        qhLog_clear();
        const auto t0 = std::chrono::steady_clock::now();
        kelView_updateSingle(o.view);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (qhAccel_lastStatus() != 0) {
            for (int32_t k = 0; k < qhLog_count(); ++k) std::fprintf(stderr, "%s\n", qhLog_get(k, nullptr));
            std::fprintf(stderr, "%s: %s: the OpenGL set-up of view %d failed\n", kName, o.design.c_str(), o.view);
            return 1;
        }
        // The first update is timed apart from the others, which may replay cached work and would
        // blur the figure. The primitive count is taken from it too.
        if (i == 0) {
            first = ms;
            primitives = qhAccel_lastPrimitives();
        } else {
            rest += ms;
        }
        replays += qhAccel_lastReplayed();
        if (terminal && o.repeat > 1) std::fprintf(stderr, "\rupdate %d of %d", i + 1, o.repeat);
    }
    if (terminal && o.repeat > 1) std::fprintf(stderr, "\n");

    // the off-screen image, row-planar for the writer
    int32_t mw = 0, mh = 0;
    const uint8_t *px = qhwgl_memoryPixels(s.mem, &mw, &mh);
    // Each image row becomes three runs of W bytes, red, green and blue; the fourth byte of a
    // source pixel is dropped. With W = 4, the green of pixel (1, 2) goes from byte (2*4+1)*4+1 =
    // 37 to byte (2*3+1)*4+1 = 29.
    std::vector<uint8_t> planar(size_t(W) * size_t(H) * 3);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) planar[(size_t(y) * 3 + c) * W + x] = px[(size_t(y) * W + x) * 4 + c];
    OutputFile target(o.out);
    if (!target.ok()) {
        std::fprintf(stderr, "%s: %s\n", kName, target.error().c_str());
        return 1;
    }
    ImageSize size{W, H};
    // 90 is the quality, and the null leaves out the progress function, so a stop signal during
    // the write is noticed only after the call.
    int32_t st = fromRGB(target.tempPath(), type, COLORMODE_RGB, &size, planar.data(), 90, nullptr);
    // A stop counts as a failure even when the write succeeded: the temporary file is dropped and
    // the signal decides the exit status.
    if (st != 0 || stopSignal()) {
        target.discard();
        std::fprintf(stderr, "%s: %s: %s; nothing was written\n", kName, o.out.c_str(), statusText(st).c_str());
        return stopSignal() ? stopExitStatus() : 1;
    }
    if (!target.commit()) {
        std::fprintf(stderr, "%s: %s\n", kName, target.error().c_str());
        return 1;
    }
    // With more than one update the divisor repeat - 1 is at least 1; a single update takes the
    // other branch and has no average.
    if (o.repeat > 1)
        std::printf("%s: view %d, %d x %d, render mode %d, %lld primitives, first update %.2f ms, "
                    "%d more %.3f ms each (%d replayed)\n",
                    o.out.c_str(), o.view, W, H, o.mode, static_cast<long long>(primitives), first, o.repeat - 1,
                    rest / (o.repeat - 1), replays);
    else
        std::printf("%s: view %d, %d x %d, render mode %d, %lld primitives, %.2f ms per update\n", o.out.c_str(),
                    o.view, W, H, o.mode, static_cast<long long>(primitives), first);
    return 0;
}
