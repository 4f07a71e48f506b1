// quillhost raster draw: a view of a design, raster elements included, drawn
// into an image file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "quillhost/design.h"
#include "quillhost/image.h"
#include "quillhost/image_display.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

namespace {

struct ImageSizeRec {
    int32_t x, y;
};

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

int usage(const char *why) {
    std::fprintf(stderr, "quillhost raster draw: %s\n", why);
    return 2;
}

int cmdRasterDraw(const std::vector<std::string> &args) {
    std::string design, out;
    int view = -1, w = 800, h = 600, repeat = 1;
    bool indexed = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string &v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--view") {
            if (!value(v)) return usage("--view needs a number");
            char *end;
            long n = std::strtol(v.c_str(), &end, 10);
            if (*end || n < 0 || n > 7) return usage("views are 0 to 7");
            view = int(n);
        } else if (a == "--out") {
            if (!value(out)) return usage("--out needs a file");
        } else if (a == "--size") {
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384)
                return usage("--size takes WxH, 1 to 16384 a side");
        } else if (a == "--repeat") {
            if (!value(v) || (repeat = std::atoi(v.c_str())) < 1 || repeat > 10000)
                return usage("--repeat takes 1 to 10000");
        } else if (a == "--indexed") {
            indexed = true;
        } else if (design.empty() && a.rfind("--", 0) != 0) {
            design = a;
        } else {
            return usage(("unexpected argument \"" + a + "\"").c_str());
        }
    }
    if (design.empty()) return usage("no design file");
    if (view < 0) return usage("no --view");
    if (out.empty()) return usage("no --out");
    installStopSignals();
    char err[1024];
    if (qhDesign_load(design.c_str(), err, sizeof err, nullptr) != 0) {
        std::fprintf(stderr, "%s\n", err);
        return 1;
    }
    int32_t type = kelImage_typeFromExtension(out.c_str());
    if (type < 0) {
        std::fprintf(stderr, "quillhost raster draw: %s: unknown image type (extension)\n", out.c_str());
        return 1;
    }
    // The screen shows element colours exactly: its palette is the design
    // colour table, on an RGB or an 8-bit indexed frame buffer.
    uint8_t table[768];
    kelColor_getColorTable(table);
    KelDisplayDescr d{indexed ? 8 : 24, 1.0, 0, 1};
    qhScreen_setDisplay(0, &d);
    qhScreen_setPalette(0, table, 256);
    KelWindow *win = qhWindow_openView(view, 0, 0, 0, w, h);
    if (!win) {
        std::fprintf(stderr, "quillhost raster draw: cannot open a %dx%d window for view %d\n", w, h, view);
        return 1;
    }
    tcbP->viewFlags[view] |= KEL_VIEW_OPEN;
    if (qhView_synchTransform(view) != 0) {
        std::fprintf(stderr, "quillhost raster draw: %s: view %d has no extent\n", design.c_str(), view);
        return 1;
    }
    int64_t rasters = 0;
    {
        int32_t n = kelDesign_elementCount(0);
        (void)n;
    }
    auto t0 = std::chrono::steady_clock::now();
    kelView_updateSingle(view);
    const double first = msSince(t0);
    double cached = 0;
    for (int k = 1; k < repeat && !stopSignal(); ++k) {
        auto t = std::chrono::steady_clock::now();
        kelView_updateSingle(view);
        cached += msSince(t);
    }
    if (stopSignal()) return 130;
    for (int64_t i = 0; i < qhWindow_drawLogCount(); ++i) {
        const char *fn = nullptr;
        void *wnd = nullptr;
        KelRect r;
        if (qhWindow_drawLogGet(i, &fn, &wnd, &r) == 0 && wnd == win && fn &&
            (std::strcmp(fn, "kelWindow_rasterDataDraw") == 0 ||
             std::strcmp(fn, "win32Intface_transparentRasterDataDraw") == 0))
            ++rasters;
    }
    void *img = nullptr;
    KelRect rect{win->originX, win->originY, win->originX + w - 1, win->originY + h - 1};
    int32_t st = kelImage_captureScreen(&img, &rect, 0, 6);
    if (st != 0) {
        std::fprintf(stderr, "quillhost raster draw: capture failed (%d)\n", st);
        return 1;
    }
    // Pixel triplets to row-planar rows for the writer.
    std::vector<uint8_t> planar(size_t(w) * h * 3);
    const uint8_t *p = static_cast<const uint8_t *>(img);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) planar[(size_t(y) * 3 + k) * w + x] = p[(size_t(y) * w + x) * 3 + k];
    dlmSystem_kelFree(img);
    OutputFile file(out);
    if (!file.ok()) {
        std::fprintf(stderr, "quillhost raster draw: %s\n", file.error().c_str());
        return 1;
    }
    ImageSizeRec size{w, h};
    st = kelImage_createFileFromRGB(file.tempPath(), type, 1, reinterpret_cast<const ImageSize *>(&size),
                                    planar.data(), nullptr);
    if (st != 0) {
        std::fprintf(stderr, "quillhost raster draw: %s: cannot write (%d)\n", out.c_str(), st);
        return 1;
    }
    if (stopSignal()) return 130;
    if (!file.commit()) {
        std::fprintf(stderr, "quillhost raster draw: %s\n", file.error().c_str());
        return 1;
    }
    std::printf("view %d of %s drawn into %s (%dx%d, %s screen)\n", view, design.c_str(), out.c_str(), w, h,
                indexed ? "indexed" : "RGB");
    if (rasters == 0) std::printf("no raster element drawn in this view\n");
    else std::printf("raster draws: %lld\n", static_cast<long long>(rasters));
    std::printf("first draw %.2f ms", first);
    if (repeat > 1) std::printf(", cached redraw %.2f ms (mean of %d)", cached / (repeat - 1), repeat - 1);
    std::printf("\n");
    return 0;
}

int cmdRaster(const std::vector<std::string> &args) {
    if (!args.empty() && args[0] == "draw") return cmdRasterDraw({args.begin() + 1, args.end()});
    std::fprintf(stderr, "quillhost raster: expected \"draw DESIGN --view N --out IMAGE ...\"\n");
    return 2;
}

const bool registered = registerCommand(
    {"raster", "draw a view of a design with its raster elements into an image file",
     "draw DESIGN --view N --out IMAGE [--size WxH] [--indexed] [--repeat K]",
     "Loads DESIGN, gives view N a W x H window (default 800x600) on an RGB\n"
     "screen (--indexed: 8-bit indexed) whose palette is the design colour\n"
     "table, updates the view (raster elements drawn by the raster library),\n"
     "captures the window and writes IMAGE, its type from the extension; the\n"
     "file is replaced only when complete. --repeat K draws K times and prints\n"
     "the first draw and the mean cached redraw. Exit 0, 1 on failure, 2 on\n"
     "usage, 130 when stopped.",
     cmdRaster});

}  // namespace
