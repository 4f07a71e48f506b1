/*
 * Gives the host its commands for checking modules and image files, plus the shared plumbing that
 * registers commands and reaches module exports. Registration runs during static initialisation
 * and fills one vector, which commands() hands back. A command binds exports through
 * requireSymbol, which goes through requireModule first, so the command itself need only test for
 * null. Exit codes follow one convention: 2 for bad arguments, 1 when something failed, 0
 * otherwise. The modules and identify commands count a failure and carry on, so one bad item does
 * not hide the rest.
 */
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "image_support.h"
#include "quillhost/testing.h"
#include "rasterio/imagedlm.h"
#include "rasterio/fileops.h"

namespace {

// The help text of "modules" states the count of seven in words, so a change to this list needs a
// change there too.
const char *const kModules[] = {"rasterio", "renderer",   "depthmesh", "glaccel",
                                "animate",  "automation", "pentable"};

int cmdModules(const std::vector<std::string> &args) {
    if (!args.empty()) {
        std::fprintf(stderr, "quillhost modules: takes no arguments\n");
        return 2;
    }
    int failures = 0;
    std::printf("%-11s %-8s %s\n", "module", "init", "loaded from");
    for (const char *m : kModules) {
        const QhModule *mod = qhModule_load(m, nullptr);
        if (!mod) {
            std::printf("%-11s %-8s %s\n", m, "-", qhModule_lastError());
            ++failures;
            continue;
        }
        // Loading and initialising are separate outcomes: a module can load and still count as a
        // failure because its initialize result is not 0. The result is printed as a number here,
        // while "-" marks a module that did not load.
        std::printf("%-11s %-8d %s\n", m, mod->initResult, mod->path);
        if (mod->initResult != 0) ++failures;
    }
    return failures ? 1 : 0;
}

// Builds the text from the flags the module fills in. With rgb, c256 and grey set and def 1 it
// gives "rgb,256,grey (default rgb)". A missing export or a non-zero status gives "-", and the
// flags are not read then.
std::string modeList(int32_t type) {
    auto fn = QH_MODULE_EXPORT("rasterio", imageDLM_getExportSupport);
    int32_t def, rgb, c256, c16, grey, mono;
    if (!fn || fn(&def, &rgb, &c256, &c16, &grey, &mono, type) != 0) return "-";
    static const char *const names[] = {"", "rgb", "16", "256", "grey", "mono"};
    std::string s;
    auto add = [&](bool on, const char *n) {
        if (!on) return;
        if (!s.empty()) s += ",";
        s += n;
    };
    add(rgb, "rgb");
    add(c256, "256");
    add(c16, "16");
    add(grey, "grey");
    add(mono, "mono");
    // def is checked against 1 to 5 before it indexes names, so an unexpected default prints as
    // "?".
    return s + " (default " + (def >= 1 && def <= 5 ? names[def] : "?") + ")";
}

int cmdFormats(const std::vector<std::string> &args) {
    if (!args.empty()) {
        std::fprintf(stderr, "quillhost formats: takes no arguments\n");
        return 2;
    }
    auto imp = QH_MODULE_EXPORT("rasterio", imageDLM_getImportFormat);
    auto exp = QH_MODULE_EXPORT("rasterio", imageDLM_getExportFormat);
    auto ext = QH_MODULE_EXPORT("rasterio", imageDLM_getExtension);
    // All three exports are checked before the first heading, so a missing one ends the command
    // without a partial listing.
    if (!imp || !exp || !ext) return 1;
    char name[IMAGE_FORMATNAME_MAX], e[IMAGE_EXTENSION_MAX];
    int32_t type;
    std::printf("Import formats:\n");
    // No count is asked for: the list ends at the first index for which the module returns
    // non-zero. The index printed is the one passed to the module.
    for (int32_t i = 0; imp(name, &type, i) == 0; ++i) {
        ext(e, type);
        std::printf("  %2d  type %3d  .%-4s %s\n", i, type, e, name);
    }
    std::printf("\nExport formats:\n");
    for (int32_t i = 0; exp(name, &type, i) == 0; ++i) {
        ext(e, type);
        std::printf("  %2d  type %3d  .%-4s %-26s %s\n", i, type, e, name, modeList(type).c_str());
    }
    return 0;
}

// Type codes and error codes share one integer: zero and above is an image type, below zero is a
// reason why there is none.
std::string typeText(int32_t t) {
    if (t >= 0) return typeName(t);
    switch (t) {
        case IMGERR_OPEN: return "cannot open";
        case IMGERR_TYPENOTFOUND: return "not recognised";
        case IMGERR_BADARG: return "unknown extension";
        default: return statusText(t);
    }
}

int cmdIdentify(const std::vector<std::string> &args) {
    std::vector<std::string> files;
    bool headerOnly = false;
    for (const auto &a : args) {
        if (a == "--header-only") {
            headerOnly = true;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "quillhost identify: unknown option '%s'\n", a.c_str());
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "quillhost identify: give one or more files\n");
        return 2;
    }
    auto toRGB = QH_MODULE_EXPORT("rasterio", imageDLM_readFileToRGB);
    auto freeImage = QH_MODULE_EXPORT("rasterio", imageDLM_freeImage);
    auto byFile = QH_MODULE_EXPORT("rasterio", imageDLM_typeFromFile);
    auto info = QH_MODULE_EXPORT("rasterio", imageDLM_readFileInfo);
    if (!byFile || !info || !toRGB || !freeImage) return 1;
    qhLog_setEcho(0);
    MessageReport report("identify");
    int failures = 0;
    for (const auto &path : files) {
        report.startFile(path);
        // Two independent opinions, from the name and from the contents, are printed side by side.
        // The reads below use neither directly but the type that inputType settles on.
        const int32_t e = typeFromName(path);
        const int32_t c = byFile(path.c_str());
        std::printf("%s\n  by extension: %s\n  by content:   %s\n", path.c_str(),
                    typeText(e).c_str(), typeText(c).c_str());
        std::string note;
        const int32_t type = inputType(path, &note);
        if (!note.empty()) std::printf("  note:         %s\n", note.c_str());
        ImageSize size{};
        int32_t mode = 0, corner = 0;
        static const char *const modes[] = {"?", "rgb", "16 colours", "256 colours", "grey", "mono"};
        static const char *const corners[] = {"upper left", "upper right", "lower left", "lower right"};
        const int32_t st = info(&size, &mode, &corner, path.c_str(), type);
        // Pushes out buffered standard output before the report is flushed, so the lines already
        // printed for this file come first.
        std::fflush(stdout);
        bool damaged = report.flush();
        if (st != 0) {
            std::printf("  info:         %s\n", statusText(st).c_str());
            ++failures;
            continue;
        }
        // A mode outside 1 to 5 falls back to entry 0, "?", and the mask keeps corner within the
        // four names.
        std::printf("  size:         %d x %d\n  colour mode:  %s\n  first pixel:  %s\n", size.x,
                    size.y, modes[mode >= 1 && mode <= 5 ? mode : 0], corners[corner & 3]);
        if (c == IMAGETYPE_JPEG)
            if (int32_t o = jpegOrientation(path))
                std::printf("  orientation:  %d, %s\n", o, orientationName(o));
        if (headerOnly) {
            if (damaged) ++failures;
            continue;
        }
        // Decoding all of it is what finds damage past the header.
        uint8_t *rgb = nullptr;
        ImageSize got{};
        const int32_t px = toRGB(&rgb, &got, path.c_str(), type, nullptr, 0);
        // Called before px is looked at, so the buffer is handed back on the failing path as well
        // as the good one.
        freeImage(rgb, &got, IMAGEFMT_RGBROWS);
        std::fflush(stdout);
        // The flush stands on the left of || so that it runs even when damaged is already true;
        // swapped, it would be skipped for such a file.
        damaged = report.flush() || damaged;
        if (px != 0)
            std::printf("  pixels:       %s\n", statusText(px).c_str());
        else
            std::printf("  pixels:       %s\n", damaged ? "damaged (see the messages)" : "read cleanly");
        if (px != 0 || damaged) ++failures;
    }
    return failures ? 1 : 0;
}

}  // namespace

const QhModule *requireModule(const char *name) {
    const QhModule *m = qhModule_load(name, nullptr);
    if (!m) {
        // Said once: every later export lookup of the module fails the same way.
        static std::set<std::string> reported;
        // insert().second is true just for the first failure of a given name, which keeps a
        // command that binds four exports from printing the same message four times.
        if (reported.insert(name).second)
            std::fprintf(stderr, "quillhost: cannot load %s: %s\n", name, qhModule_lastError());
    }
    return m;
}

void *requireSymbol(const char *module, const char *symbol) {
    // requireModule has already printed the reason, so this path stays quiet. A missing export, by
    // contrast, is reported at each lookup.
    if (!requireModule(module)) return nullptr;
    void *p = qhModule_symbol(module, symbol);
    if (!p) std::fprintf(stderr, "quillhost: %s has no export %s\n", module, symbol);
    return p;
}

namespace {
// The vector is local to the function so that it is built on first use. Other source files
// register from their own static initialisers, whose order across files is not fixed, and a
// namespace-scope vector might not exist yet when they run.
std::vector<Command> &registry() {
    static std::vector<Command> c;
    return c;
}

const bool kRegistered = [] {
    registerCommand({"modules", "load every module and show its initialize result", "",
                     "Loads the seven modules, calls each one's initialize, and lists where each\n"
                     "was loaded from. Exits 1 if a module fails to load or initialize.",
                     cmdModules});
    registerCommand({"formats", "list the import and export formats", "",
                     "Lists the import and export format lists of the raster library: position,\n"
                     "type code, default extension and name, and for export formats the colour\n"
                     "modes each accepts.",
                     cmdFormats});
    registerCommand({"identify", "tell the image type of files", "[--header-only] FILE...",
                     "For each file, the image type given by its extension and by its contents,\n"
                     "its size, colour mode and the corner of its first pixel, and a JPEG's\n"
                     "EXIF orientation. A file whose contents contradict its extension is read\n"
                     "by its contents. Then the pixels are decoded, which finds damage past\n"
                     "the header (the decoder's messages are shown); --header-only skips that.\n"
                     "Exits 1, after reporting every file, if any file could not be read or\n"
                     "is damaged.",
                     cmdIdentify});
    return true;
}();
}  // namespace

// Returns true so that a call can initialise a static bool, which is what makes it run before
// main. The Command is copied, but its strings are plain pointers and must outlive the registry,
// as literals do.
bool registerCommand(const Command &c) {
    registry().push_back(c);
    return true;
}

// This is the live vector, not a snapshot: a later registration can move its elements and
// invalidate pointers into it.
const std::vector<Command> &commands() { return registry(); }
