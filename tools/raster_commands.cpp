// quillhost raster place: an image file into a design as a raster element;
// quillhost raster draw: a view of a design, raster elements included, drawn
// into an image file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <cmath>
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
    qhWindow_drawLogClear();
    auto t0 = std::chrono::steady_clock::now();
    kelView_updateSingle(view);
    const double first = msSince(t0);
    for (int64_t i = 0; i < qhWindow_drawLogCount(); ++i) {
        const char *fn = nullptr;
        void *wnd = nullptr;
        KelRect r;
        if (qhWindow_drawLogGet(i, &fn, &wnd, &r) == 0 && wnd == win && fn &&
            (std::strcmp(fn, "kelWindow_rasterDataDraw") == 0 ||
             std::strcmp(fn, "win32Intface_transparentRasterDataDraw") == 0))
            ++rasters;
    }
    double cached = 0;
    for (int k = 1; k < repeat && !stopSignal(); ++k) {
        auto t = std::chrono::steady_clock::now();
        kelView_updateSingle(view);
        cached += msSince(t);
    }
    if (stopSignal()) return 130;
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
    else std::printf("raster elements drawn: %lld\n", static_cast<long long>(rasters));
    std::printf("first draw %.2f ms", first);
    if (repeat > 1) std::printf(", cached redraw %.2f ms (mean of %d)", cached / (repeat - 1), repeat - 1);
    std::printf("\n");
    return 0;
}


int placeUsage(const char *why) {
    std::fprintf(stderr, "quillhost raster place: %s\n", why);
    return 2;
}

// "X,Y" or "X,Y,Z" in master units.
bool parsePoint(const std::string &s, double p[3]) {
    p[2] = 0;
    char tail = 0;
    int n = std::sscanf(s.c_str(), "%lf,%lf,%lf%c", &p[0], &p[1], &p[2], &tail);
    if (n == 2) p[2] = 0;
    return (n == 2 || n == 3) && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// `path` as seen from the folder of `from`.
std::string relativeTo(const std::string &path, const std::string &from) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::absolute(fs::path(from), ec).parent_path();
    fs::path rel = fs::relative(fs::absolute(path, ec), base, ec);
    return ec || rel.empty() ? fs::absolute(path, ec).string() : rel.string();
}

int cmdRasterPlace(const std::vector<std::string> &args) {
    std::string design, image, out;
    double origin[3] = {0, 0, 0}, pixel = 1;
    int level = 1;
    bool designColours = false, transparent = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        std::string v;
        auto value = [&]() {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        if (a == "--out") {
            if (!value()) return placeUsage("--out needs a file");
            out = v;
        } else if (a == "--origin") {
            if (!value() || !parsePoint(v, origin)) return placeUsage("--origin takes X,Y or X,Y,Z");
        } else if (a == "--pixel-size") {
            char *end = nullptr;
            if (!value() || !((pixel = std::strtod(v.c_str(), &end)) > 0) || *end || !std::isfinite(pixel))
                return placeUsage("--pixel-size takes a positive number");
        } else if (a == "--level") {
            if (!value() || (level = std::atoi(v.c_str())) < 1 || level > 64) return placeUsage("levels are 1 to 64");
        } else if (a == "--design-colours") {
            designColours = true;
        } else if (a == "--transparent") {
            transparent = true;
        } else if (a.rfind("--", 0) != 0 && design.empty()) {
            design = a;
        } else if (a.rfind("--", 0) != 0 && image.empty()) {
            image = a;
        } else {
            return placeUsage(("unexpected argument \"" + a + "\"").c_str());
        }
    }
    if (design.empty() || image.empty()) return placeUsage("expected DESIGN IMAGE");
    if (out.empty()) return placeUsage("no --out");
    installStopSignals();
    char err[1024];
    if (qhDesign_load(design.c_str(), err, sizeof err, nullptr) != 0) {
        std::fprintf(stderr, "%s\n", err);
        return 1;
    }
    nlohmann::ordered_json doc;
    try {
        std::ifstream in(design);
        doc = nlohmann::ordered_json::parse(in);
    } catch (const std::exception &) {
        std::fprintf(stderr, "quillhost raster place: %s: not a design file this command can extend\n",
                     design.c_str());
        return 1;
    }
    if (!doc.is_object() || (doc.contains("elements") && !doc["elements"].is_array())) {
        std::fprintf(stderr, "quillhost raster place: %s: not a design file this command can extend\n",
                     design.c_str());
        return 1;
    }
    uint8_t *rgb = nullptr;
    ImageSizeRec size{};
    int32_t st = kelImage_readFileToRGB(&rgb, reinterpret_cast<ImageSize *>(&size), image.c_str(), -1, nullptr,
                                        nullptr);
    if (st != 0 || !rgb) {
        if (rgb) dlmSystem_kelFree(rgb);
        std::fprintf(stderr, "quillhost raster place: %s: cannot read as an image (status %d)\n", image.c_str(), st);
        return 1;
    }
    const double uor = tcbP->uorPerMaster;
    DPoint3d o{origin[0] * uor, origin[1] * uor, origin[2] * uor};
    const int32_t changes = kelColor_colorTableChangeCount();
    ElementDescr *d = nullptr;
    st = kelImage_createRasterFromRGB(&d, rgb, reinterpret_cast<const ImageSize *>(&size), &o, pixel * uor, level,
                                      designColours, transparent, nullptr);
    dlmSystem_kelFree(rgb);
    if (st != 0 || !d) {
        std::fprintf(stderr, "quillhost raster place: %s: no raster element made (status %d)\n", image.c_str(), st);
        return st == -144 ? 130 : 1;
    }
    KelRasterHeader h{};
    kelRaster_extractHeader(&h, d);
    int64_t components = 0;
    for (const ElementDescr *c = d->components; c; c = c->next) ++components;
    uint8_t *map = nullptr;
    int32_t used = 0;
    if (kelImage_rasterElementToByteMap(&map, nullptr, nullptr, d, nullptr, nullptr) == 0 && map) {
        bool seen[256] = {};
        for (size_t i = 0; i < size_t(size.x) * size.y; ++i) seen[map[i]] = true;
        for (bool b : seen) used += b;
        dlmSystem_kelFree(map);
    }
    const bool paletteChanged = kelColor_colorTableChangeCount() != changes;
    kelElmdscr_freeAll(&d);
    const int fmt = (h.format >> 3) & 0x1F;

    nlohmann::ordered_json el;
    el["kind"] = "raster";
    el["level"] = level;
    el["image"] = relativeTo(image, out);
    el["origin"] = {origin[0], origin[1], origin[2]};
    el["pixelSize"] = pixel;
    el["designColours"] = designColours;
    el["transparent"] = transparent;
    namespace fs = std::filesystem;
    // Files the design names stay where they are when it moves folders.
    const std::string from = design;
    auto rebase = [&](nlohmann::ordered_json &j, const char *key) {
        if (j.is_object() && j.contains(key) && j[key].is_string()) {
            fs::path p(j[key].get<std::string>());
            if (p.is_relative()) j[key] = relativeTo((fs::path(from).parent_path() / p).string(), out);
        }
    };
    if (doc.contains("references") && doc["references"].is_array())
        for (auto &r : doc["references"]) rebase(r, "file");
    if (doc.contains("elements"))
        for (auto &e : doc["elements"]) {
            rebase(e, "obj");
            rebase(e, "image");
        }
    doc["elements"].push_back(el);
    OutputFile file(out);
    if (!file.ok()) {
        std::fprintf(stderr, "quillhost raster place: %s\n", file.error().c_str());
        return 1;
    }
    {
        std::ofstream o2(file.tempPath());
        o2 << doc.dump(2) << "\n";
        if (!o2) {
            std::fprintf(stderr, "quillhost raster place: %s: cannot write\n", out.c_str());
            return 1;
        }
    }
    if (stopSignal()) return 130;
    if (!file.commit()) {
        std::fprintf(stderr, "quillhost raster place: %s\n", file.error().c_str());
        return 1;
    }
    std::printf("placed %s in %s as %s\n", image.c_str(), out.c_str(), el["image"].get<std::string>().c_str());
    std::printf("raster %dx%d, %s, %lld components, %d colours used\n", size.x, size.y,
                fmt == 9 ? "bilevel" : "byte data", static_cast<long long>(components), used);
    std::printf("design colour table %s\n", paletteChanged ? "changed (\"Image Palette\")" : "unchanged");
    return 0;
}

int cmdRaster(const std::vector<std::string> &args) {
    if (!args.empty() && args[0] == "place") return cmdRasterPlace({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "draw") return cmdRasterDraw({args.begin() + 1, args.end()});
    std::fprintf(stderr, "quillhost raster: expected \"place DESIGN IMAGE --out NEW ...\" or \"draw DESIGN --view N --out IMAGE ...\"\n");
    return 2;
}

const bool registered = registerCommand(
    {"raster", "place an image in a design as a raster element; draw a view into an image file",
     "place DESIGN IMAGE --out NEWDESIGN [--origin X,Y[,Z]] [--pixel-size S] [--level L]\n"
     "                   [--design-colours] [--transparent]\n"
     "       draw DESIGN --view N --out IMAGE [--size WxH] [--indexed] [--repeat K]",
     "place: reads IMAGE, makes a raster element of it (top left at the origin,\n"
     "square pixels of S master units; a palette of its own in the design colour\n"
     "table unless --design-colours) and writes NEWDESIGN: DESIGN plus an image\n"
     "entry naming IMAGE relative to NEWDESIGN, which rebuilds the element on\n"
     "loading. Prints the size, the data kind, components and colours used.\n"
     "draw: loads DESIGN, gives view N a W x H window (default 800x600) on an RGB\n"
     "screen (--indexed: 8-bit indexed) whose palette is the design colour\n"
     "table, updates the view (raster elements drawn by the raster library),\n"
     "captures the window and writes IMAGE, its type from the extension; the\n"
     "file is replaced only when complete. --repeat K draws K times and prints\n"
     "the first draw and the mean cached redraw. Exit 0, 1 on failure, 2 on\n"
     "usage, 130 when stopped.",
     cmdRaster});

}  // namespace
