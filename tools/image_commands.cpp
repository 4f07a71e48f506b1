// Image commands of the host program: convert between image files.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "image_support.h"
#include "output_file.h"
#include "quillhost/testing.h"
#include "rasterio/imagedlm.h"
#include "rasterio/rowfile.h"
#include "rasterio/fileops.h"

namespace {

// ---- Progress and stopping ---------------------------------------------------

const char *gPhase = "";
// -1 matches no percentage, so the first call of a phase prints its line even at 0%.
int gLastPercent = -1;
// Tells endProgress() whether there is a line to wipe, so that nothing is sent to a stderr that is
// not a terminal.
bool gProgressShown = false;

// The stop function handed to the library: shows progress on a terminal and
// asks to stop after a stop signal (Ctrl-C, SIGTERM, SIGHUP).
intptr_t progress(intptr_t total, intptr_t row, intptr_t, intptr_t, intptr_t, intptr_t) {
    // A total of 0 or less is skipped because it is the divisor. A line is printed only when the
    // whole percentage changes: of 1000 rows, row 250 prints 25% and rows 251 to 259 print
    // nothing.
    if (total > 0 && isatty(STDERR_FILENO)) {
        int pct = static_cast<int>((row * 100) / total);
        if (pct != gLastPercent) {
            std::fprintf(stderr, "\r%s %3d%%", gPhase, pct);
            std::fflush(stderr);
            gLastPercent = pct;
            gProgressShown = true;
        }
    }
    // Asked on every call, terminal or not; the non-zero answer is what makes a long read or write
    // end early.
    return stopSignal() ? 1 : 0;
}

// Forgets the last percentage, so that a new phase prints even when it starts at the figure the
// last one ended with. Only the pointer is kept, so name must outlive the phase; the callers pass
// literals.
void phase(const char *name) {
    gPhase = name;
    gLastPercent = -1;
}

// Overwrites the line with 40 blanks and returns the cursor to its start, so a message printed
// next begins on an empty line. Call it before printing anything after a library call that reports
// progress.
void endProgress() {
    if (gProgressShown) std::fprintf(stderr, "\r%*s\r", 40, "");
    gProgressShown = false;
}

// Indexed by colour mode, so the order must follow the COLORMODE_ codes 1 to 5. parseMode() also
// gives back the index as the mode.
const char *const kModeNames[] = {"", "rgb", "16", "256", "grey", "mono"};

// Takes a name or a code: "16" and "2" both give 2, "256" and "3" both give 3. No name equals
// another mode's code, so the order of the tests does not matter. Anything unknown gives -1.
int32_t parseMode(const std::string &s) {
    for (int32_t m = 1; m <= 5; ++m)
        if (s == kModeNames[m] || s == std::to_string(m)) return m;
    if (s == "gray") return COLORMODE_GREY;
    return -1;
}

// The whole string must be a number that fits 32 bits: "12a" and "" fail. A number too big for
// strtoll comes back clamped to the long long range and so fails the range test. *out is written
// only on success.
bool parseInt(const std::string &s, int32_t *out) {
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Splits at the first x, so "800x600" gives 800 and 600, while "800x" and "8x6x4" fail on their
// second part. The fields of *out may already be changed when the answer is false; the callers
// exit in that case.
bool parseSize(const std::string &s, ImageSize *out) {
    size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return false;
    return parseInt(s.substr(0, x), &out->x) && parseInt(s.substr(x + 1), &out->y) && out->x > 0 &&
           out->y > 0;
}


// The modes a type takes, from the library's export colour-mode table, as
// "rgb, 256, grey"; empty when the table has no entry for the type.
std::string modesTaken(const int32_t flags[6]) {
    std::string s;
    for (int32_t m : {COLORMODE_RGB, COLORMODE_256, COLORMODE_16, COLORMODE_GREY, COLORMODE_MONO})
        if (flags[m]) s += (s.empty() ? "" : ", ") + std::string(kModeNames[m]);
    return s;
}

// Turns a raster of `planes` byte planes per row (3 for RGB rows, 1 for a byte
// map) upright from EXIF orientation `o`. A new host block, or null.
uint8_t *orientUpright(const uint8_t *src, ImageSize *size, int32_t planes, int32_t o) {
    // size goes in as the stored size and comes out as the upright one, changed only on success.
    // src is not freed here; that stays with the caller.
    const size_t w = static_cast<size_t>(size->x), h = static_cast<size_t>(size->y);
    // Orientations 5 to 8 exchange rows and columns, so width and height change places.
    const bool swap = o >= 5;
    const size_t ow = swap ? h : w, oh = swap ? w : h;
    auto *dst = static_cast<uint8_t *>(dlmSystem_kelMalloc(w * h * static_cast<size_t>(planes)));
    if (!dst) return nullptr;
    // Walks the upright picture and fetches each pixel from the stored one, so every byte of dst
    // is written exactly once.
    for (size_t y = 0; y < oh; ++y)
        for (size_t x = 0; x < ow; ++x) {
            // The stored pixel shown at (x, y) of the upright picture.
            size_t sx, sy;
            // Example for 6 with a stored 4 x 3 picture: the upright one is 3 wide and 4 high. Its
            // top left (0, 0) comes from (0, 2), the stored bottom left, and its top right (2, 0)
            // from (0, 0), which is a quarter turn clockwise. In 5 to 8, x runs below h and y
            // below w, which keeps sx and sy in range.
            switch (o) {
                case 2: sx = w - 1 - x, sy = y; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sx = x, sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
                default: sx = x, sy = y; break;
            }
            // Each row holds its planes one after the other, so a plane's start counts planes * y
            // + p runs of the row width: ow on the upright side, w on the stored side.
            for (int32_t p = 0; p < planes; ++p)
                dst[(y * static_cast<size_t>(planes) + static_cast<size_t>(p)) * ow + x] =
                    src[(sy * static_cast<size_t>(planes) + static_cast<size_t>(p)) * w + sx];
        }
    size->x = static_cast<int32_t>(ow);
    size->y = static_cast<int32_t>(oh);
    return dst;
}

// ---- convert --------------------------------------------------------------------

int cmdConvert(const std::vector<std::string> &args) {
    // The work goes in order: arguments, the input's header, the output type and mode, reading
    // into memory, turning, writing to a temporary file, renaming. OUT is not opened for writing
    // until IN has been read in full.
    std::vector<std::string> files;
    // -1 marks a type or mode that was not given. A quality of 0 is passed on as it is and leaves
    // the choice to the library.
    int32_t type = -1, mode = -1, quality = 0;
    ImageSize wanted{};
    bool haveSize = false, keepDamaged = false, autoOrient = false;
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
        } else if (a == "--keep-damaged") {
            keepDamaged = true;
        } else if (a == "--auto-orient") {
            autoOrient = true;
        } else if (a.rfind("--", 0) == 0) {
            // Only a leading "--" makes an option, so a name such as "-a.tif" is taken as a file.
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

    auto info = QH_MODULE_EXPORT("rasterio", imageDLM_readFileInfo);
    auto support = QH_MODULE_EXPORT("rasterio", imageDLM_getExportSupport);
    auto toRGB = QH_MODULE_EXPORT("rasterio", imageDLM_readFileToRGB);
    auto toMap = QH_MODULE_EXPORT("rasterio", imageDLM_readFileToMap);
    auto toBits = QH_MODULE_EXPORT("rasterio", imageDLM_readFileToBitMap);
    auto fromRGB = QH_MODULE_EXPORT("rasterio", imageDLM_extCreateFileFromRGB);
    auto fromMap = QH_MODULE_EXPORT("rasterio", imageDLM_extCreateFileFromMap);
    auto fromBits = QH_MODULE_EXPORT("rasterio", imageDLM_createFileFromBitMap);
    auto freeImage = QH_MODULE_EXPORT("rasterio", imageDLM_freeImage);
    // Every function is looked up before any file is touched, so a missing one cannot stop a
    // conversion half-way.
    if (!info || !support || !toRGB || !toMap || !toBits || !fromRGB || !fromMap || !fromBits ||
        !freeImage)
        return 1;

    // The program prints the library's messages itself, naming the file.
    qhLog_setEcho(0);
    MessageReport report("convert");
    report.startFile(in);
    std::string note;
    const int32_t inType = inputType(in, &note);
    if (!note.empty()) std::fprintf(stderr, "quillhost convert: %s: note: %s\n", in.c_str(), note.c_str());
    ImageSize size{};
    int32_t inMode = 0, corner = 0;
    int32_t st = info(&size, &inMode, &corner, in.c_str(), inType);
    report.flush();
    if (st) {
        std::fprintf(stderr, "quillhost convert: %s: %s\n", in.c_str(), statusText(st).c_str());
        return 1;
    }
    // The output type from the option or the name; never from contents, so
    // that the file about to be replaced is not read.
    if (type < 0) type = typeFromName(out);
    if (type < 0) {
        std::fprintf(stderr, "quillhost convert: %s: unknown extension; give --type\n", out.c_str());
        return 2;
    }
    int32_t def = 0, flags[6] = {};  // flags by colour mode
    const bool haveTable =
        support(&def, &flags[COLORMODE_RGB], &flags[COLORMODE_256], &flags[COLORMODE_16],
                &flags[COLORMODE_GREY], &flags[COLORMODE_MONO], type) == 0;
    // Without a table row for the type the mode is not judged here; the writer's own status
    // decides later.
    if (mode > 0 && haveTable && !flags[mode]) {
        std::fprintf(stderr, "quillhost convert: %s: %s does not take mode %s; it takes %s\n",
                     out.c_str(), typeName(type).c_str(), kModeNames[mode], modesTaken(flags).c_str());
        return 2;
    }
    bool gifDefault = false;
    if (mode < 0) {
        if (haveTable) {
            // The input's mode is kept when the type takes it. The range test comes first because
            // inMode indexes flags.
            mode = inMode >= 1 && inMode <= 5 && flags[inMode] ? inMode : def;
        } else if (type == IMAGETYPE_GIF) {
            // GIF has no export-support row: 256 colours, 16 for a file of 16 or fewer.
            mode = inMode == COLORMODE_16 ? COLORMODE_16 : COLORMODE_256;
            // Remembers that 256 or 16 was a default, because the palette's real size is known
            // only after reading. A mode given by --mode is left alone.
            gifDefault = true;
        } else {
            mode = inMode >= 1 && inMode <= 5 ? inMode : COLORMODE_RGB;
        }
        // The Tarn continuous-tone writer keeps grey through its tone table,
        // which merges levels; the grey map with its grey palette as a
        // 256-colour map keeps them.
        if (type == IMAGETYPE_TARNCOT && mode == COLORMODE_GREY && !haveSize && haveTable &&
            flags[COLORMODE_256])
            mode = COLORMODE_256;
    }
    if (type == IMAGETYPE_JPEG && quality > 90)
        std::fprintf(stderr, "quillhost convert: note: JPEG quality above 90 is written as 75\n");
    int32_t orientation = 0;
    if (autoOrient) {
        // Asks for the type by the file itself, so a JPEG under another extension is turned as
        // well.
        auto byFile = QH_MODULE_EXPORT("rasterio", imageDLM_typeFromFile);
        if (byFile && byFile(in.c_str()) == IMAGETYPE_JPEG) orientation = jpegOrientation(in);
        // 1 means already upright, so it is folded into 0 and a non-zero value below means that
        // there is something to turn.
        if (orientation <= 1) orientation = 0;
    }

    installStopSignals();
    // Colour (or resampled) images go through RGB; palette images keep their
    // palette; bilevel files without a map reader go through bit maps. Bilevel
    // to a format that stores bit maps natively (TIFF, Tarn run-length and
    // group 4) also goes through bit maps: set pixels stay set, whereas the
    // map writers take the index as the bit whatever its palette colour, which
    // would invert ink that a reader gives as index 0.
    const bool bitsOut = type == IMAGETYPE_TIFF || type == IMAGETYPE_TIFFLZW ||
                         type == IMAGETYPE_TARNRLE || type == IMAGETYPE_TARNCIT;
    // A requested size forces RGB because the RGB reader is the only one of the three that is
    // given a size to read at.
    enum { RGB, MAP, BITS } route = haveSize || inMode == COLORMODE_RGB ? RGB : MAP;
    // PCX bit maps come as stored, whichever colour their palette gives a set
    // bit: their map and palette keep the ink.
    const bool storedBits = (inType >= 0 ? inType : typeFromName(in)) == IMAGETYPE_PCX;
    if (route == MAP && inMode == COLORMODE_MONO && mode == COLORMODE_MONO && bitsOut && !storedBits)
        route = BITS;
    uint8_t red[256], green[256], blue[256];
    int32_t count = 0;
    void *image = nullptr;
    phase("reading");
    // A reader that does not support the file hands over to the next route. A bilevel file whose
    // map reader is unsupported tries bit maps, then RGB. Any other status ends the attempts and
    // is reported below.
    if (route == BITS) {
        st = toBits(&image, &size, in.c_str(), inType, 0, progress);
        if (st == IMGERR_UNSUPPORTED) route = MAP;
    }
    if (route == MAP) {
        uint8_t *map = nullptr;
        st = toMap(&map, &size, red, green, blue, &count, in.c_str(), inType, progress);
        image = map;
        if (st == IMGERR_UNSUPPORTED && inMode == COLORMODE_MONO) {
            route = BITS;
            st = toBits(&image, &size, in.c_str(), inType, 0, progress);
        }
        if (st == IMGERR_UNSUPPORTED) route = RGB;
    }
    if (route == RGB) {
        uint8_t *rgb = nullptr;
        // A picture turned a quarter is read at the turned size, so that it
        // ends up at the size asked for.
        const ImageSize read = orientation >= 5 ? ImageSize{wanted.y, wanted.x} : wanted;
        st = toRGB(&rgb, &size, in.c_str(), inType, haveSize ? &read : nullptr, progress);
        image = rgb;
    }
    // The progress line has to go before the messages are printed, or they would run into it.
    endProgress();
    const bool damaged = report.flush();
    // Must name the layout the image really has, since the route may have changed on the way; the
    // free calls below rely on it.
    const int32_t format = route == RGB ? IMAGEFMT_RGBROWS : route == MAP ? IMAGEFMT_BYTEMAP : IMAGEFMT_BITMAP;
    // The stop is tested along with the status because a stopped reader may also return an error,
    // and the user should then see "stopped" and the signal's exit status instead of a read
    // failure.
    if (st || stopSignal()) {
        freeImage(image, &size, format);
        if (stopSignal()) {
            std::fprintf(stderr, "quillhost convert: stopped while reading %s; nothing was written\n",
                         in.c_str());
            return stopExitStatus();
        }
        std::fprintf(stderr, "quillhost convert: %s: %s\n", in.c_str(), statusText(st).c_str());
        return 1;
    }
    // Damage is told apart from failure: the reader returned an image, but its messages say that
    // it is not whole. Such an image goes on only with --keep-damaged.
    if (damaged && !keepDamaged) {
        freeImage(image, &size, format);
        std::fprintf(stderr,
                     "quillhost convert: %s: the file is damaged; nothing was written "
                     "(--keep-damaged writes what could be decoded)\n",
                     in.c_str());
        return 1;
    }
    if (damaged)
        std::fprintf(stderr, "quillhost convert: %s: the file is damaged; writing what could be decoded\n",
                     in.c_str());
    // orientUpright() moves whole bytes and so does not suit bit maps, which pack several pixels
    // into one.
    if (orientation && route != BITS) {
        // orientUpright() overwrites size, but the old block has to be freed with the dimensions
        // it was read with.
        const ImageSize stored = size;
        uint8_t *turned = orientUpright(static_cast<const uint8_t *>(image), &size,
                                        route == RGB ? 3 : 1, orientation);
        // Freed before the null check, so that the failure path has nothing left to release.
        freeImage(image, &stored, format);
        image = turned;
        if (!turned) {
            std::fprintf(stderr, "quillhost convert: %s: %s\n", in.c_str(),
                         statusText(IMGERR_NOMEMORY).c_str());
            return 1;
        }
    }

    // A default GIF mode drops to 16 colours when the palette is small enough: 12 entries give 16,
    // 17 entries stay at 256.
    if (gifDefault && route == MAP && count <= 16) mode = COLORMODE_16;
    // Made only now, with the image fully in memory, so that OUT may be the same file as IN.
    OutputFile target(out);
    if (!target.ok()) {
        freeImage(image, &size, format);
        std::fprintf(stderr, "quillhost convert: %s\n", target.error().c_str());
        return 1;
    }
    // From here on the library's messages are about the output and should carry its name.
    report.startFile(out);
    phase("writing");
    const char *temp = target.tempPath();
    auto *img8 = static_cast<const uint8_t *>(image);
    if (route == RGB)
        st = fromRGB(temp, type, mode, &size, img8, quality, progress);
    else if (route == MAP) {
        st = fromMap(temp, type, mode, &size, img8, red, green, blue, count, quality, progress);
        // The first attempt may have been refused only for its mode, so the same map is tried once
        // more as 256 colours. This is why the image is freed after the writing and not before.
        // The changed mode also shows in the closing line.
        if (st == IMGERR_BADARG && mode == COLORMODE_MONO && count <= 256 && !stopSignal()) {
            // A map writer without a two-colour mode: the pair is an ordinary palette.
            mode = COLORMODE_256;
            st = fromMap(temp, type, mode, &size, img8, red, green, blue, count, quality, progress);
        }
    }
    else
        st = fromBits(temp, type, &size, image, 0, nullptr, nullptr, progress);
    endProgress();
    // Released on success and failure alike, so the exits below only have the temporary file to
    // deal with.
    freeImage(image, &size, format);
    report.flush();
    // The temporary file is dropped before any message, which leaves an existing OUT as it was.
    if (st || stopSignal()) {
        target.discard();
        if (stopSignal()) {
            std::fprintf(stderr, "quillhost convert: stopped; %s was not written\n", out.c_str());
            return stopExitStatus();
        }
        std::fprintf(stderr, "quillhost convert: %s: %s; nothing was written\n", out.c_str(),
                     statusText(st).c_str());
        return 1;
    }
    // Puts the finished file under OUT's name. Until this succeeds nothing has been replaced, so a
    // failure here still gives exit status 1.
    if (!target.commit()) {
        std::fprintf(stderr, "quillhost convert: %s\n", target.error().c_str());
        return 1;
    }
    std::printf("%s: %dx%d, type %d, mode %s\n", out.c_str(), size.x, size.y, type,
                mode >= 1 && mode <= 5 ? kModeNames[mode] : "?");
    return 0;
}

// The variable exists for its initializer, which registers the command during static
// initialization; the registry must therefore be usable before main runs.
const bool kRegistered = [] {
    registerCommand({"convert", "convert an image file to another type, mode or size",
                     "IN OUT [--type T] [--mode M] [--quality Q] [--size WxH] [--auto-orient]\n"
                     "       [--keep-damaged]",
                     "Reads IN and writes OUT. IN is read as its contents say when they\n"
                     "contradict its extension. The output type is --type (a type code) or\n"
                     "comes from OUT's extension (.tiff and .jpeg/.jpe as well).\n"
                     "--mode (rgb, 256, 16, grey, mono) must be one the output type takes\n"
                     "('quillhost formats' lists them); without it, IN's colour mode when the\n"
                     "type takes it, else the type's default. Grey images written to .cot\n"
                     "without --mode are stored as 256 colours with the grey palette, which\n"
                     "keeps every level; --mode grey stores grey through the format's tone\n"
                     "table, which merges levels near black and white.\n"
                     "--quality is for JPEG (1..100, default 90); above 90 the JPEG writer\n"
                     "uses 75, and a note says so. --size resamples. --auto-orient turns a\n"
                     "JPEG with an EXIF orientation upright; without it the stored rows are\n"
                     "kept.\n"
                     "A damaged IN (the decoder's messages are shown) is not written unless\n"
                     "--keep-damaged is given, which writes what could be decoded.\n"
                     "OUT is written to a temporary file beside it and takes OUT's name only\n"
                     "when complete: a failure or a stop leaves an existing OUT (even IN\n"
                     "itself) as it was. On a terminal, progress shows on stderr; Ctrl-C,\n"
                     "SIGTERM and SIGHUP stop (a second one ends at once).\n"
                     "Exits 0 on success, 1 on failure or damage, 2 on a usage error, and\n"
                     "128 + the signal number when stopped (130 for Ctrl-C).",
                     cmdConvert});
    return true;
}();

// ---- stream -----------------------------------------------------------------------

// Row-file statuses in words.
std::string rowStatusText(int32_t st) {
    // Words the codes that mean something particular to row files and passes the others to
    // statusText(). 294 gets the same words as IMGERR_NOMEMORY.
    switch (st) {
        case 1: return "cannot be opened as a Tarn RGB, Targa or TIFF file";
        case 2: return "the Tarn header is cut short";
        case 3: return "not a file of a row-file type (or a size its header cannot hold)";
        case 5: return "a TIFF layout that is not read row by row (photometric, tiles, planes or depth)";
        case 294: return statusText(IMGERR_NOMEMORY);
        default: return statusText(st);
    }
}

int cmdStream(const std::vector<std::string> &args) {
    std::vector<std::string> files;
    int32_t type = -1;
    ImageSize wanted{};
    bool haveSize = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Both options take a value, so the check for a missing one is shared and comes before
        // they are told apart.
        if (a == "--type" || a == "--size") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "quillhost stream: %s needs a value\n", a.c_str());
                return 2;
            }
            const std::string v = args[++i];
            if (a == "--type") {
                if (!parseInt(v, &type) ||
                    !(type == 0 || type == 1 || type == 2 || type == 3 || type == 4 || type == 6 || type == 9)) {
                    std::fprintf(stderr, "quillhost stream: --type takes 0, 1, 2, 3, 4, 6 or 9\n");
                    return 2;
                }
            } else if (!parseSize(v, &wanted)) {
                std::fprintf(stderr, "quillhost stream: --size takes WIDTHxHEIGHT\n");
                return 2;
            } else {
                haveSize = true;
            }
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "quillhost stream: unknown option '%s'\n", a.c_str());
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "quillhost stream: give IN and OUT\n");
        return 2;
    }
    const std::string &in = files[0], &out = files[1];
    auto openFile = QH_MODULE_EXPORT("rasterio", imageDLM_openFile);
    auto createFile = QH_MODULE_EXPORT("rasterio", imageDLM_createFile);
    auto getRow = QH_MODULE_EXPORT("rasterio", imageDLM_getRow);
    auto putRow = QH_MODULE_EXPORT("rasterio", imageDLM_putRow);
    auto getSize = QH_MODULE_EXPORT("rasterio", imageDLM_getImageSize);
    auto closeFile = QH_MODULE_EXPORT("rasterio", imageDLM_closeFile);
    auto info = QH_MODULE_EXPORT("rasterio", imageDLM_readFileInfo);
    auto nameType = QH_MODULE_EXPORT("rasterio", imageDLM_fileNameType);
    if (!openFile || !createFile || !getRow || !putRow || !getSize || !closeFile || !info || !nameType) return 1;

    qhLog_setEcho(0);
    MessageReport report("stream");
    report.startFile(in);
    struct stat sb;
    // Checked before the library opens the file, because errno gives the reason, such as a missing
    // file or a denied directory, which a row-file status does not.
    if (stat(in.c_str(), &sb) != 0) {
        std::fprintf(stderr, "quillhost stream: %s: cannot open: %s\n", in.c_str(), std::strerror(errno));
        return 1;
    }
    int32_t st = 0;
    // With a size given the rows come already resampled, so the copying below need not know about
    // scaling.
    ImageRowFile *src = openFile(&st, haveSize ? &wanted : nullptr, in.c_str());
    report.flush();
    if (!src) {
        std::fprintf(stderr, "quillhost stream: %s: %s\n", in.c_str(), rowStatusText(st).c_str());
        return 1;
    }
    // Closes the input on every return. The output is closed by hand instead, because its closing
    // status decides whether the file is good.
    struct Closer {
        decltype(&imageDLM_closeFile) close;
        ImageRowFile *h;
        ~Closer() {
            if (h) close(h);
        }
    } srcCloser{closeFile, src};
    ImageSize size{};
    // Asked from the open file and not taken from --size; the output is created with this size,
    // and both loops run over it.
    getSize(&size, src);
    // Stays 0 when the information cannot be read, and the input then counts as top row first.
    int32_t corner = 0;
    info(nullptr, nullptr, &corner, in.c_str(), -1);
    const bool srcBottomFirst = corner == 2;
    // The type as the writer resolves it from the name.
    int32_t outType = type;
    if (outType < 0) {
        outType = nameType(out.c_str());
        // Only a 0 from nameType leads to the last four characters of the name, compared without
        // regard to case: "PLAN.BMP" gives 9, "plan.eps" 6 and others 1. A name shorter than four
        // characters has no extension to compare and gives 1 too.
        if (outType == 0) {
            const std::string ext = out.size() >= 4 ? out.substr(out.size() - 4) : "";
            outType = strcasecmp(ext.c_str(), ".bmp") == 0 ? 9 : strcasecmp(ext.c_str(), ".eps") == 0 ? 6 : 1;
        }
    }
    const bool dstBottomFirst = outType == 2 || outType == 9;

    installStopSignals();
    OutputFile target(out);
    if (!target.ok()) {
        std::fprintf(stderr, "quillhost stream: %s\n", target.error().c_str());
        return 1;
    }
    report.startFile(out);
    ImageRowFile *dst = createFile(&st, target.tempPath(), nullptr, &size, outType);
    if (!dst) {
        target.discard();
        std::fprintf(stderr, "quillhost stream: %s: %s; nothing was written\n", out.c_str(),
                     rowStatusText(st).c_str());
        return 1;
    }
    // A row is three planes of w bytes, which is why the row calls take r, r + w and r + 2 * w.
    const size_t w = static_cast<size_t>(size.x), rowBytes = 3 * w;
    // One raster only when the two files keep their rows in opposite orders.
    const bool reorder = srcBottomFirst != dstBottomFirst;
    std::vector<uint8_t> buffer;
    try {
        // For 4000 x 3000 pixels a plain copy needs one row of 12,000 bytes, and a reordered one
        // all 36,000,000.
        buffer.resize(reorder ? rowBytes * static_cast<size_t>(size.y) : rowBytes);
    } catch (const std::bad_alloc &) {
        // The output file is closed before its temporary file is dropped, as on the normal way
        // out; the input is left to srcCloser.
        closeFile(dst);
        target.discard();
        std::fprintf(stderr, "quillhost stream: %s: %s\n", in.c_str(), statusText(IMGERR_NOMEMORY).c_str());
        return 1;
    }
    const bool tty = isatty(STDERR_FILENO);
    int lastShown = -1;
    // The product is taken in 64 bits, since n * 100 passes the 32-bit range above some 21 million
    // rows. Calls within the same percentage print nothing, except the last, so that the final
    // count is seen.
    auto show = [&](int32_t n, int32_t total, const char *what) {
        if (!tty) return;
        const int pct = static_cast<int>(static_cast<int64_t>(n) * 100 / total);
        if (pct == lastShown && n != total) return;
        lastShown = pct;
        std::fprintf(stderr, "\r%s rows %d/%d", what, n, total);
        std::fflush(stderr);
    };
    int32_t failed = 0;
    const char *failedWhat = "";
    // When reordering, each row counts twice, once read and once written: 600 rows make 1200
    // steps.
    const int32_t total = reorder ? 2 * size.y : size.y;
    int32_t done = 0;
    // Without reordering each row is read into the same buffer and written at once. With it this
    // loop only reads.
    for (int32_t y = 0; y < size.y && !failed && !stopSignal(); ++y) {
        // The first row read goes to the last place in the buffer and the last one to the first,
        // which turns the order round. With 3 rows, y = 0 lands in slot 2.
        uint8_t *r = buffer.data() + (reorder ? rowBytes * static_cast<size_t>(size.y - 1 - y) : 0);
        if ((st = getRow(src, r, r + w, r + 2 * w)) != 0) {
            failed = st;
            failedWhat = "reading";
            break;
        }
        if (!reorder && (st = putRow(dst, r, r + w, r + 2 * w)) != 0) {
            failed = st;
            failedWhat = "writing";
        }
        show(++done, total, reorder ? "reading" : "copying");
    }
    // Runs only when reordering. The rows already lie in the output's order, so they are written
    // from the front.
    for (int32_t y = 0; reorder && y < size.y && !failed && !stopSignal(); ++y) {
        const uint8_t *r = buffer.data() + rowBytes * static_cast<size_t>(y);
        if ((st = putRow(dst, r, r + w, r + 2 * w)) != 0) {
            failed = st;
            failedWhat = "writing";
        }
        show(++done, total, "writing");
    }
    if (tty) std::fprintf(stderr, "\r%40s\r", "");
    // Closed after a failure or a stop as well, and before the discard or commit below. A failure
    // to close counts as a failed write, since the file may then be incomplete.
    const int32_t closed = closeFile(dst);
    report.flush();
    // Tested before the failures, so that an interrupted copy reports the signal's exit status.
    if (stopSignal()) {
        target.discard();
        std::fprintf(stderr, "quillhost stream: stopped; %s was not written\n", out.c_str());
        return stopExitStatus();
    }
    if (failed || closed) {
        target.discard();
        // A failure that began with reading names IN and the others name OUT. An empty failedWhat
        // means that all rows went through and only the closing failed.
        std::fprintf(stderr, "quillhost stream: %s: %s %s; nothing was written\n",
                     failed && failedWhat[0] == 'r' ? in.c_str() : out.c_str(), failedWhat[0] ? failedWhat : "closing",
                     rowStatusText(failed ? failed : closed).c_str());
        return 1;
    }
    if (!target.commit()) {
        std::fprintf(stderr, "quillhost stream: %s\n", target.error().c_str());
        return 1;
    }
    std::printf("%s: %dx%d, type %d\n", out.c_str(), size.x, size.y, outType);
    return 0;
}

// Registers this command in the same way as convert, through the initializer.
const bool kStreamRegistered = [] {
    registerCommand({"stream", "copy an image row by row through the row files, at any size",
                     "IN OUT [--size WxH] [--type T]",
                     "Copies IN (Tarn RGB, Targa or TIFF) into OUT a row at a time, resampled\n"
                     "to --size on the way, without holding the image (only when IN and OUT\n"
                     "keep their rows in opposite orders, as Targa and BMP do, is it held\n"
                     "once). The type is --type (0 TIFF, 1 Tarn RGB, 2 Targa, 3 TIFF LZW,\n"
                     "4 PICT, 6 EPS, 9 BMP) or comes from OUT's name (.bmp BMP, .eps EPS,\n"
                     "names without a row writer Tarn RGB).\n"
                     "On a terminal a line shows the rows done. OUT takes its name only when\n"
                     "complete; Ctrl-C, SIGTERM and SIGHUP stop and leave no partial OUT.\n"
                     "Prints \"OUT: WxH, type T\". Exits 0 on success, 1 on failure, 2 on a\n"
                     "usage error, and 128 + the signal number when stopped.",
                     cmdStream});
    return true;
}();

}  // namespace
