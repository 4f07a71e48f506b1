// Image commands of the host program: convert between image files.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "quillhost/testing.h"
#include "rasterio/imagedlm.h"

namespace {

// ---- Progress and stopping ---------------------------------------------------

volatile std::sig_atomic_t gInterrupted = 0;
const char *gPhase = "";
int gLastPercent = -1;
bool gProgressShown = false;

void onInterrupt(int) { gInterrupted = 1; }

// The stop function handed to the library: shows progress on a terminal and
// asks to stop after Ctrl-C.
intptr_t progress(intptr_t total, intptr_t row, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (total > 0 && isatty(STDERR_FILENO)) {
        int pct = static_cast<int>((row * 100) / total);
        if (pct != gLastPercent) {
            std::fprintf(stderr, "\r%s %3d%%", gPhase, pct);
            std::fflush(stderr);
            gLastPercent = pct;
            gProgressShown = true;
        }
    }
    return gInterrupted ? 1 : 0;
}

void phase(const char *name) {
    gPhase = name;
    gLastPercent = -1;
}

void endProgress() {
    if (gProgressShown) std::fprintf(stderr, "\r%*s\r", 40, "");
    gProgressShown = false;
}

// ---- Library access ------------------------------------------------------------

template <typename F>
F sym(const char *name) {
    return reinterpret_cast<F>(requireSymbol("rasterio", name));
}

std::string statusText(int32_t st) {
    switch (st) {
        case 1:
        case IMGERR_STOPPED: return "stopped";
        case IMGERR_WRITE: return "write failed";
        case IMGERR_OPEN: return "cannot open the file";
        case IMGERR_NOMEMORY: return "out of memory";
        case IMGERR_UNSUPPORTED: return "not supported for this image type";
        case IMGERR_READ: return "read failed (file too short)";
        case IMGERR_TYPENOTFOUND: return "image type not recognised";
        case IMGERR_BADARG: return "argument out of range for this type";
        case IMGERR_BADHEADER: return "malformed file header";
        case IMGERR_FAILED: return "failed";
        default: return "error " + std::to_string(st);
    }
}

const char *const kModeNames[] = {"", "rgb", "16", "256", "grey", "mono"};

int32_t parseMode(const std::string &s) {
    for (int32_t m = 1; m <= 5; ++m)
        if (s == kModeNames[m] || s == std::to_string(m)) return m;
    if (s == "gray") return COLORMODE_GREY;
    return -1;
}

bool parseInt(const std::string &s, int32_t *out) {
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool parseSize(const std::string &s, ImageSize *out) {
    size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return false;
    return parseInt(s.substr(0, x), &out->x) && parseInt(s.substr(x + 1), &out->y) && out->x > 0 &&
           out->y > 0;
}

struct FileState {
    bool exists = false;
    struct stat st {};
};

FileState fileState(const std::string &path) {
    FileState f;
    f.exists = ::stat(path.c_str(), &f.st) == 0;
    return f;
}

// After a failed or stopped write: remove what the write left behind (a file
// that did not exist before, or one it changed), so that nothing half
// written looks like a good image.
bool dropPartial(const std::string &path, const FileState &before) {
    FileState now = fileState(path);
    if (!now.exists) return false;
    bool changed = !before.exists || now.st.st_size != before.st.st_size ||
                   now.st.st_mtim.tv_sec != before.st.st_mtim.tv_sec ||
                   now.st.st_mtim.tv_nsec != before.st.st_mtim.tv_nsec;
    return changed && std::remove(path.c_str()) == 0;
}

// ---- convert --------------------------------------------------------------------

int cmdConvert(const std::vector<std::string> &args) {
    std::vector<std::string> files;
    int32_t type = -1, mode = -1, quality = 0;
    ImageSize wanted{};
    bool haveSize = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string *v) {
            if (i + 1 >= args.size()) return false;
            *v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--type") {
            if (!value(&v) || !parseInt(v, &type) || type < 0 || type >= IMAGETYPE_COUNT) {
                std::fprintf(stderr, "quillhost convert: --type takes a type code 0..27\n");
                return 2;
            }
        } else if (a == "--mode") {
            if (!value(&v) || (mode = parseMode(v)) < 0) {
                std::fprintf(stderr, "quillhost convert: --mode takes rgb, 256, 16, grey or mono\n");
                return 2;
            }
        } else if (a == "--quality") {
            if (!value(&v) || !parseInt(v, &quality) || quality < 1 || quality > 100) {
                std::fprintf(stderr, "quillhost convert: --quality takes 1..100\n");
                return 2;
            }
        } else if (a == "--size") {
            if (!value(&v) || !parseSize(v, &wanted)) {
                std::fprintf(stderr, "quillhost convert: --size takes WIDTHxHEIGHT\n");
                return 2;
            }
            haveSize = true;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "quillhost convert: unknown option '%s'\n", a.c_str());
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "quillhost convert: give IN and OUT\n");
        return 2;
    }
    const std::string &in = files[0], &out = files[1];

    using InfoFn = int32_t (*)(ImageSize *, int32_t *, int32_t *, const char *, int32_t);
    using ExtFn = int32_t (*)(const char *);
    using SupportFn = int32_t (*)(int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t);
    using ToRGBFn = int32_t (*)(uint8_t **, ImageSize *, const char *, int32_t, const ImageSize *, ImageStopFunc);
    using ToMapFn = int32_t (*)(uint8_t **, ImageSize *, uint8_t *, uint8_t *, uint8_t *, int32_t *,
                                const char *, int32_t, ImageStopFunc);
    using ToBitsFn = int32_t (*)(void **, ImageSize *, const char *, int32_t, int32_t, ImageStopFunc);
    using FromRGBFn = int32_t (*)(const char *, int32_t, int32_t, const ImageSize *, const uint8_t *,
                                  int32_t, ImageStopFunc);
    using FromMapFn = int32_t (*)(const char *, int32_t, int32_t, const ImageSize *, const uint8_t *,
                                  const uint8_t *, const uint8_t *, const uint8_t *, int32_t, int32_t,
                                  ImageStopFunc);
    using FromBitsFn = int32_t (*)(const char *, int32_t, const ImageSize *, const void *, int32_t,
                                   const uint8_t *, const uint8_t *, ImageStopFunc);
    using FreeFn = int32_t (*)(void *, const ImageSize *, int32_t);
    auto info = sym<InfoFn>("imageDLM_readFileInfo");
    auto byExt = sym<ExtFn>("imageDLM_typeFromExtension");
    auto support = sym<SupportFn>("imageDLM_getExportSupport");
    auto toRGB = sym<ToRGBFn>("imageDLM_readFileToRGB");
    auto toMap = sym<ToMapFn>("imageDLM_readFileToMap");
    auto toBits = sym<ToBitsFn>("imageDLM_readFileToBitMap");
    auto fromRGB = sym<FromRGBFn>("imageDLM_extCreateFileFromRGB");
    auto fromMap = sym<FromMapFn>("imageDLM_extCreateFileFromMap");
    auto fromBits = sym<FromBitsFn>("imageDLM_createFileFromBitMap");
    auto freeImage = sym<FreeFn>("imageDLM_freeImage");
    if (!info || !byExt || !support || !toRGB || !toMap || !toBits || !fromRGB || !fromMap ||
        !fromBits || !freeImage)
        return 1;

    ImageSize size{};
    int32_t inMode = 0, corner = 0;
    int32_t st = info(&size, &inMode, &corner, in.c_str(), -1);
    if (st) {
        std::fprintf(stderr, "quillhost convert: %s: %s\n", in.c_str(), statusText(st).c_str());
        return 1;
    }
    // The output type from the option or the name; never from contents, so
    // that the file about to be replaced is not read.
    if (type < 0) type = byExt(out.c_str());
    if (type < 0) {
        std::fprintf(stderr, "quillhost convert: %s: unknown extension; give --type\n", out.c_str());
        return 2;
    }
    bool gifDefault = false;
    if (mode < 0) {
        int32_t def = 0, flags[5] = {};
        if (support(&def, &flags[0], &flags[2], &flags[1], &flags[3], &flags[4], type) == 0) {
            // flags by mode: rgb, 16, 256, grey, mono
            mode = inMode >= 1 && inMode <= 5 && flags[inMode - 1] ? inMode : def;
            // Direct-colour PICT comes with the row-access writer; until then 256 colours.
            if (type == IMAGETYPE_PICT && mode == COLORMODE_RGB) mode = COLORMODE_256;
        } else if (type == IMAGETYPE_GIF) {
            // GIF has no export-support row: 256 colours, 16 for a file of 16 or fewer.
            mode = inMode == COLORMODE_16 ? COLORMODE_16 : COLORMODE_256;
            gifDefault = true;
        } else {
            mode = inMode >= 1 && inMode <= 5 ? inMode : COLORMODE_RGB;
        }
    }

    std::signal(SIGINT, onInterrupt);
    const FileState before = fileState(out);
    // Colour (or resampled) images go through RGB; palette images keep their
    // palette; bilevel files without a map reader go through bit maps. Bilevel
    // to a format that stores bit maps natively (TIFF, Tarn run-length and
    // group 4) also goes through bit maps: set pixels stay set, whereas the
    // map writers take the index as the bit whatever its palette colour, which
    // would invert ink that a reader gives as index 0.
    const bool bitsOut = type == IMAGETYPE_TIFF || type == IMAGETYPE_TIFFLZW ||
                         type == IMAGETYPE_TARNRLE || type == IMAGETYPE_TARNCIT;
    enum { RGB, MAP, BITS } route = haveSize || inMode == COLORMODE_RGB ? RGB : MAP;
    if (route == MAP && inMode == COLORMODE_MONO && mode == COLORMODE_MONO && bitsOut) route = BITS;
    uint8_t red[256], green[256], blue[256];
    int32_t count = 0;
    void *image = nullptr;
    phase("reading");
    if (route == BITS) {
        st = toBits(&image, &size, in.c_str(), -1, 0, progress);
        if (st == IMGERR_UNSUPPORTED) route = MAP;
    }
    if (route == MAP) {
        uint8_t *map = nullptr;
        st = toMap(&map, &size, red, green, blue, &count, in.c_str(), -1, progress);
        image = map;
        if (st == IMGERR_UNSUPPORTED && inMode == COLORMODE_MONO) {
            route = BITS;
            st = toBits(&image, &size, in.c_str(), -1, 0, progress);
        }
        if (st == IMGERR_UNSUPPORTED) route = RGB;
    }
    if (route == RGB) {
        uint8_t *rgb = nullptr;
        st = toRGB(&rgb, &size, in.c_str(), -1, haveSize ? &wanted : nullptr, progress);
        image = rgb;
    }
    endProgress();
    const int32_t format = route == RGB ? IMAGEFMT_RGBROWS : route == MAP ? IMAGEFMT_BYTEMAP : IMAGEFMT_BITMAP;
    if (st) {
        freeImage(image, &size, format);
        std::fprintf(stderr, "quillhost convert: %s: %s\n", in.c_str(), statusText(st).c_str());
        return gInterrupted ? 130 : 1;
    }

    if (gifDefault && route == MAP && count <= 16) mode = COLORMODE_16;
    phase("writing");
    auto *img8 = static_cast<const uint8_t *>(image);
    if (route == RGB)
        st = fromRGB(out.c_str(), type, mode, &size, img8, quality, progress);
    else if (route == MAP) {
        st = fromMap(out.c_str(), type, mode, &size, img8, red, green, blue, count, quality, progress);
        if (st == IMGERR_BADARG && mode == COLORMODE_MONO && count <= 256) {
            // A map writer without a two-colour mode: the pair is an ordinary palette.
            dropPartial(out, before);
            mode = COLORMODE_256;
            st = fromMap(out.c_str(), type, mode, &size, img8, red, green, blue, count, quality, progress);
        }
    }
    else
        st = fromBits(out.c_str(), type, &size, image, 0, nullptr, nullptr, progress);
    endProgress();
    freeImage(image, &size, format);
    if (st) {
        bool dropped = dropPartial(out, before);
        std::fprintf(stderr, "quillhost convert: %s: %s%s\n", out.c_str(), statusText(st).c_str(),
                     dropped ? " (the partial file was removed)" : "");
        return gInterrupted || st == IMGERR_STOPPED ? 130 : 1;
    }
    std::printf("%s: %dx%d, type %d, mode %s\n", out.c_str(), size.x, size.y, type,
                mode >= 1 && mode <= 5 ? kModeNames[mode] : "?");
    return 0;
}

const bool kRegistered = [] {
    registerCommand({"convert", "convert an image file to another type, mode or size",
                     "IN OUT [--type T] [--mode M] [--quality Q] [--size WxH]",
                     "Reads IN and writes OUT. The output type is --type (a type code) or\n"
                     "comes from OUT's extension; --mode (rgb, 256, 16, grey, mono) defaults to\n"
                     "IN's colour mode when the output type takes it, else the type's default;\n"
                     "--quality is for JPEG (1..100, default 90); --size resamples.\n"
                     "On a terminal, progress shows on stderr; Ctrl-C stops, and a partly\n"
                     "written OUT is removed. Exits 0 on success, 1 on failure, 130 when\n"
                     "stopped.",
                     cmdConvert});
    return true;
}();

}  // namespace
