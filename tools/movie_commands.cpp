// Movie commands of the host program: make a movie from image files, and
// show what a movie holds (or write one of its frames).
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "rasterio/imagedlm.h"
#include "rasterio/movie.h"
#include "rasterio/fileops.h"
#include "vfw/vfw.h"

namespace {

// True while a progress line stands on the terminal. showFrame sets it and endProgress clears it.
bool gProgressShown = false;

// Only polls the recorded signal. makeMovie and showMovie call installStopSignals before their
// long work, then ask here between steps and through stopFn within library calls.
bool interrupted() { return stopSignal() != 0; }

// The stop function of the library: asks to stop after SIGINT, SIGTERM or
// SIGHUP.
intptr_t stopFn(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return interrupted() ? 1 : 0;
}

// Rewrites one line by starting with a carriage return instead of ending with a newline. The index
// counts from 0 but is shown from 1, so index 0 of 12 appears as "frame 1/12". Does nothing for a
// negative index or when standard error is not a terminal.
void showFrame(int32_t index, int32_t count) {
    if (index < 0 || !isatty(STDERR_FILENO)) return;
    std::fprintf(stderr, "\rframe %d/%d", index + 1, count);
    std::fflush(stderr);
    gProgressShown = true;
}

// Progress function of the library: (index, count, 0).
intptr_t progressFn(intptr_t index, intptr_t count, intptr_t, intptr_t, intptr_t, intptr_t) {
    showFrame(static_cast<int32_t>(index), static_cast<int32_t>(count));
    return 0;
}

// Overwrites the progress line with 40 spaces and returns to the line start, so the next message
// begins on a clean line. Call it before printing an error; without a progress line it prints
// nothing.
void endProgress() {
    if (gProgressShown) std::fprintf(stderr, "\r%*s\r", 40, "");
    gProgressShown = false;
}

// The plain value 1 is what makeMovie itself sets when it notices a stop signal, so it shares the
// text of the library's own stop code. A code without a case is shown as its number.
std::string statusText(int32_t st) {
    switch (st) {
        case 1:
        case IMGERR_STOPPED: return "stopped";
        case IMGERR_WRITE: return "write failed";
        case IMGERR_OPEN: return "cannot open the file, or it is not a movie of this type";
        case IMGERR_FRAMECOUNT: return "fewer frames than asked for";
        case IMGERR_NOMEMORY: return "out of memory";
        case IMGERR_UNSUPPORTED: return "not supported for this type";
        case IMGERR_READ: return "damaged or truncated data";
        case IMGERR_TYPENOTFOUND: return "image type not recognised";
        case IMGERR_BADARG: return "argument out of range";
        case IMGERR_BADHEADER: return "malformed file header";
        case IMGERR_NOAVI: return "the AVI video services are not available";
        case IMGERR_FAILED: return "failed";
        default: return "error " + std::to_string(st);
    }
}

// speed is the time per frame in units of 1/70 second. A speed of 5 gives "14", 4 gives "17.50",
// and zero or a negative value is treated as 1 and gives "70". The small tolerance decides whether
// the decimals are dropped.
std::string rateText(int32_t speed) {
    double r = 70.0 / (speed > 0 ? speed : 1);
    char b[32];
    if (std::fabs(r - std::round(r)) < 1e-9)
        std::snprintf(b, sizeof b, "%d", static_cast<int>(std::lround(r)));
    else
        std::snprintf(b, sizeof b, "%.2f", r);
    return b;
}

// ---- movie make -----------------------------------------------------------------

struct Lib {
    // The pointer types are taken from the header's declarations, so calls made through them are
    // checked against those signatures.
    decltype(&imageDLM_typeFromExtension) typeFromExt;
    decltype(&imageDLM_readFileToRGB) toRGB;
    decltype(&imageDLM_readMovie) readMovie;
    decltype(&imageDLM_createMovie) createMovie;
    decltype(&imageDLM_addMovieFrame) addFrame;
    decltype(&imageDLM_completeMovie) complete;
    decltype(&imageDLM_getMovieFrame) getFrame;
    decltype(&imageDLM_freeMovie) freeMovie;
    decltype(&imageDLM_readFileToMap) toMap;
    decltype(&imageDLM_createFileFromRGB) fromRGB;
    decltype(&imageDLM_getExportSupport) support;
    decltype(&imageDLM_typeFromFile) typeFromFile;

    // Looks up every function before testing, and succeeds only if none of the pointers is null.
    // The commands stop with status 1 otherwise, so later code calls through the pointers without
    // further checks.
    bool load() {
        typeFromExt = QH_MODULE_EXPORT("rasterio", imageDLM_typeFromExtension);
        toRGB = QH_MODULE_EXPORT("rasterio", imageDLM_readFileToRGB);
        readMovie = QH_MODULE_EXPORT("rasterio", imageDLM_readMovie);
        createMovie = QH_MODULE_EXPORT("rasterio", imageDLM_createMovie);
        addFrame = QH_MODULE_EXPORT("rasterio", imageDLM_addMovieFrame);
        complete = QH_MODULE_EXPORT("rasterio", imageDLM_completeMovie);
        getFrame = QH_MODULE_EXPORT("rasterio", imageDLM_getMovieFrame);
        freeMovie = QH_MODULE_EXPORT("rasterio", imageDLM_freeMovie);
        toMap = QH_MODULE_EXPORT("rasterio", imageDLM_readFileToMap);
        fromRGB = QH_MODULE_EXPORT("rasterio", imageDLM_createFileFromRGB);
        support = QH_MODULE_EXPORT("rasterio", imageDLM_getExportSupport);
        typeFromFile = QH_MODULE_EXPORT("rasterio", imageDLM_typeFromFile);
        return typeFromExt && toRGB && readMovie && createMovie && addFrame && complete &&
               getFrame && freeMovie && toMap && fromRGB && support && typeFromFile;
    }
};

// Looks only at the part after the last slash, so a digit in a directory name does not count:
// "run2/frame.tif" gives false, "run2/frame01.tif" gives true.
bool hasDigit(const std::string &s) {
    size_t slash = s.find_last_of('/');
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < s.size(); ++i)
        if (s[i] >= '0' && s[i] <= '9') return true;
    return false;
}

// Settles the source and the frame size first, then creates the movie under a temporary name, adds
// the frames one by one, completes it and commits. From the first read on, st carries the first
// failure, and the commit happens only while it is 0.
int makeMovie(const std::vector<std::string> &args) {
    std::vector<std::string> frames;
    std::string out;
    // Zero means that --rate was not given; the option itself cannot set it to zero.
    double rate = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--out" || a == "--rate") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "quillhost movie make: %s needs a value\n", a.c_str());
                return 2;
            }
            const std::string v = args[++i];
            if (a == "--out") {
                out = v;
            } else {
                char *end = nullptr;
                rate = std::strtod(v.c_str(), &end);
                // Rejects trailing text such as "14fps" through *end. The form !(rate > 0) also
                // turns away NaN, and an empty value converts to 0 and fails the same test.
                if (!end || *end || !(rate > 0) || !std::isfinite(rate)) {
                    std::fprintf(stderr, "quillhost movie make: --rate takes frames per second above 0\n");
                    return 2;
                }
            }
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "quillhost movie make: unknown option '%s'\n", a.c_str());
            return 2;
        } else {
            frames.push_back(a);
        }
    }
    if (frames.empty() || out.empty()) {
        std::fprintf(stderr, "quillhost movie make: give FRAMES... and --out X.flc|X.fli|X.avi\n");
        return 2;
    }
    Lib lib{};
    if (!lib.load()) return 1;
    // The output format follows from the extension alone and is checked before any frame is read.
    const int32_t type = lib.typeFromExt(out.c_str());
    if (type != IMAGETYPE_FLI && type != IMAGETYPE_FLC && type != IMAGETYPE_AVI) {
        std::fprintf(stderr, "quillhost movie make: %s: the output must end in .flc, .fli or .avi\n",
                     out.c_str());
        return 2;
    }
    installStopSignals();

    // A single name stands for a movie file or a numbered sequence.
    ImageMovie src{};
    bool fromMovie = false;
    // Converts frames per second to whole 1/70 second steps, at least 1. A rate of 25 gives 2.8,
    // rounded to 3, which plays at 23.33; a rate of 200 gives 0 after rounding and is raised to 1.
    // Without --rate the value is 5.
    int32_t speed = rate > 0 ? static_cast<int32_t>(std::max(1.0, std::round(70.0 / rate))) : 5;
    if (frames.size() == 1) {
        int32_t inType = lib.typeFromExt(frames[0].c_str());
        bool fli = inType == IMAGETYPE_FLI || inType == IMAGETYPE_FLC;
        // An FLI or FLC name is read as a movie with its own type, and a name with a digit as a
        // sequence with type -1. Any other single name stays an ordinary one-frame list and is
        // read below as a still image.
        if (fli || hasDigit(frames[0])) {
            int32_t st = lib.readMovie(&src, frames[0].c_str(), fli ? inType : -1, nullptr, nullptr,
                                       nullptr, 0, 1.0, 0, stopFn, progressFn);
            endProgress();
            if (st || src.numFrames == 0) {
                // src is released on this path too, since a read that failed partway can leave
                // frames in it.
                lib.freeMovie(&src);
                std::fprintf(stderr, "quillhost movie make: %s: %s\n", frames[0].c_str(),
                             st ? statusText(st).c_str() : "no frames");
                return interrupted() ? stopExitStatus() : 1;
            }
            fromMovie = true;
            // An explicit --rate wins over the speed stored in the source movie. A numbered
            // sequence keeps the default from above.
            if (fli && rate <= 0) speed = src.speed;
        }
    }

    ImageSize size{};
    uint8_t *first = nullptr;
    if (fromMovie) {
        size = src.size;
    } else {
        // The null size argument asks for no particular size, so this image determines the size of
        // the movie. Later images are read with &size. The pixels are kept in first and used as
        // frame 0, which saves a second read.
        int32_t st = lib.toRGB(&first, &size, frames[0].c_str(), -1, nullptr, stopFn);
        if (st) {
            dlmSystem_kelFree(first);
            std::fprintf(stderr, "quillhost movie make: %s: %s\n", frames[0].c_str(), statusText(st).c_str());
            return interrupted() ? stopExitStatus() : 1;
        }
    }
    const int32_t count = fromMovie ? src.numFrames : static_cast<int32_t>(frames.size());

    OutputFile tmp(out);
    if (!tmp.ok()) {
        dlmSystem_kelFree(first);
        lib.freeMovie(&src);
        std::fprintf(stderr, "quillhost movie make: %s\n", tmp.error().c_str());
        return 1;
    }
    ImageMovie movie{};
    movie.size = size;
    movie.speed = speed;
    movie.gamma = 1.0;
    void *handle = nullptr;
    int32_t st = lib.createMovie(&handle, &movie, tmp.tempPath(), type);
    // Names the file to blame in the final message: the output, unless reading an input frame
    // fails and replaces it.
    std::string failed = out;
    if (st == 0) {
        // Three bytes per pixel, so 320 by 200 needs 192000. The buffer is needed only when frames
        // come from src, and it is reused for each of them.
        std::vector<uint8_t> buf(fromMovie ? static_cast<size_t>(size.x) * size.y * 3 : 0);
        char name[KEL_MAXPATH] = {};
        // The loop ends at the first nonzero status. A signal is checked before each frame and
        // turned into status 1.
        for (int32_t i = 0; i < count && st == 0; ++i) {
            showFrame(i, count);
            if (interrupted()) {
                st = 1;
                break;
            }
            const uint8_t *rgb = nullptr;
            uint8_t *owned = nullptr;
            if (fromMovie) {
                // Here rgb only borrows buf, and owned stays null because there is no image to
                // hand back for this frame.
                st = lib.getFrame(buf.data(), nullptr, &src, i);
                rgb = buf.data();
            } else if (i == 0) {
                // Ownership moves from first to owned, which is freed at the end of this pass.
                // Clearing first keeps the cleanup after the loop from freeing the same memory
                // again.
                rgb = owned = first;
                first = nullptr;
            } else {
                ImageSize got{};
                st = lib.toRGB(&owned, &got, frames[i].c_str(), -1, &size, stopFn);
                rgb = owned;
                if (st) failed = frames[i];
            }
            if (st == 0) st = lib.addFrame(handle, &movie, rgb, name, type, COLORMODE_RGB, -1, stopFn);
            // Freeing in each pass, also after a failure, means that only one decoded input image
            // is held at a time however long the list is.
            dlmSystem_kelFree(owned);
        }
        // Catches a signal that arrived during the last frame, after the check at the top of the
        // loop.
        if (interrupted() && st == 0) st = 1;
        // Runs for every movie that createMovie opened, including after a failed or stopped loop.
        // The stop function is passed only when the run has already failed; otherwise completion
        // is not asked to stop, and a signal received meanwhile is picked up right after it.
        int32_t done = lib.complete(handle, &movie, tmp.tempPath(), type, 0, 0,
                                    st ? stopFn : nullptr, progressFn);
        // An earlier error is kept, because it explains the failure better than a follow-up error
        // from completion.
        if (st == 0) st = done;
        if (interrupted() && st == 0) st = 1;
    }
    endProgress();
    // Still set if createMovie failed or a signal stopped the loop before frame 0 took it over.
    dlmSystem_kelFree(first);
    lib.freeMovie(&movie);
    lib.freeMovie(&src);
    // The last look at the signal before the commit; an interruption noticed here still leaves the
    // output file as it was.
    if (st == 0 && interrupted()) st = 1;
    if (st == 0 && !tmp.commit()) {
        std::fprintf(stderr, "quillhost movie make: %s\n", tmp.error().c_str());
        return 1;
    }
    if (st) {
        std::fprintf(stderr, "quillhost movie make: %s: %s (nothing was written)\n", failed.c_str(),
                     statusText(st).c_str());
        return interrupted() ? stopExitStatus() : 1;
    }
    // Prints the rate worked out from the rounded speed, so it can differ from the one asked for:
    // --rate 25 reports 23.33.
    std::printf("%s: %dx%d, %d frames, %s frames/s\n", out.c_str(), size.x, size.y, count,
                rateText(speed).c_str());
    return 0;
}

// ---- movie show -----------------------------------------------------------------

int32_t writeFrame(Lib &lib, const std::string &path, const ImageSize &size, const uint8_t *rgb) {
    // The extension of the path selects the image type; a negative value means that there is none
    // for it.
    int32_t type = lib.typeFromExt(path.c_str());
    if (type < 0) return IMGERR_UNSUPPORTED;
    int32_t mode = COLORMODE_RGB, flags[5] = {};
    // mode is passed by address and may come back changed, so it is set to RGB again when the
    // query fails.
    if (lib.support(&mode, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4], type) != 0)
        mode = COLORMODE_RGB;
    OutputFile tmp(path);
    if (!tmp.ok()) return IMGERR_OPEN;
    int32_t st = lib.fromRGB(tmp.tempPath(), type, mode, &size, rgb, nullptr);
    // The commit is tried only after the image was written successfully, and its failure is
    // reported as a write error.
    if (st == 0 && !tmp.commit()) st = IMGERR_WRITE;
    return st;
}

// Valid numbers run from 0 to count - 1: for 12 frames the message ends in "it has 12 frames
// (0..11)". Returns 1 for use as the exit status.
int outOfRange(const std::string &file, long frame, int32_t count) {
    std::fprintf(stderr, "quillhost movie show: %s: no frame %ld; it has %d frame%s (0..%d)\n",
                 file.c_str(), frame, count, count == 1 ? "" : "s", count - 1);
    return 1;
}

// Reads the first video stream through the AVIFile functions. AVIFileInit is matched by
// AVIFileExit on the early return as well as at the end. An empty frameOut means that only the
// description is wanted; showMovie has already made sure that a frame number and an output name
// come together.
int showAvi(Lib &lib, const std::string &file, long frame, const std::string &frameOut) {
    AVIFileInit();
    PAVIFILE f = nullptr;
    int32_t st = AVIFileOpenA(&f, file.c_str(), OF_READ, nullptr);
    if (st != AVIERR_OK) {
        AVIFileExit();
        std::fprintf(stderr, "quillhost movie show: %s: %s\n", file.c_str(),
                     st == AVIERR_FILEOPEN ? "cannot open the file"
                     : st == AVIERR_NODATA ? "no video stream"
                                           : "not an FLI, FLC or AVI movie, or a damaged one");
        return 1;
    }
    PAVISTREAM s = nullptr;
    AVISTREAMINFOA info{};
    // Room for a BITMAPINFOHEADER, which is 40 bytes long. Width, height, bit count and
    // compression are picked from it at offsets 4, 8, 14 and 16.
    uint8_t fmt[40];
    int32_t fmtBytes = sizeof fmt;
    int rc = 0;
    if (AVIFileGetStream(f, &s, streamtypeVIDEO, 0) != AVIERR_OK ||
        AVIStreamInfoA(s, &info, sizeof info) != AVIERR_OK ||
        AVIStreamReadFormat(s, 0, fmt, &fmtBytes) != AVIERR_OK) {
        std::fprintf(stderr, "quillhost movie show: %s: no readable video stream\n", file.c_str());
        rc = 1;
    } else {
        // Builds the little-endian value byte by byte, so neither the host's byte order nor
        // alignment matters: 64, 1, 0, 0 gives 64 + 256 = 320. The top byte is widened to unsigned
        // first, because shifting a value of 128 or more by 24 does not fit an int.
        const int32_t w = static_cast<int32_t>(fmt[4] | fmt[5] << 8 | fmt[6] << 16 | static_cast<uint32_t>(fmt[7]) << 24);
        const int32_t h = static_cast<int32_t>(fmt[8] | fmt[9] << 8 | fmt[10] << 16 | static_cast<uint32_t>(fmt[11]) << 24);
        const int32_t bits = fmt[14] | fmt[15] << 8;
        const uint32_t comp = fmt[16] | fmt[17] << 8 | fmt[18] << 16 | static_cast<uint32_t>(fmt[19]) << 24;
        const int32_t count = AVIStreamLength(s);
        // A negative height marks rows stored from the top down. The number of rows is its
        // absolute value, so -240 still means 240 rows.
        const int32_t ah = h < 0 ? -h : h;
        std::string codec;
        if (comp == BI_RGB) {
            codec = "uncompressed " + std::to_string(bits) + "-bit, " + (h < 0 ? "top-down" : "bottom-up");
        } else {
            // The codec code is stored with its first character in the lowest byte; the fifth
            // element ends the string.
            char cc[5] = {static_cast<char>(comp), static_cast<char>(comp >> 8),
                          static_cast<char>(comp >> 16), static_cast<char>(comp >> 24), 0};
            codec = std::string(cc) + " " + std::to_string(bits) + "-bit";
        }
        // The rate is a fraction, for example 30000 / 1001 = 29.97. A zero scale is replaced by 1
        // to avoid dividing by it.
        const uint32_t scale = info.dwScale ? info.dwScale : 1;
        char rateBuf[32];
        std::snprintf(rateBuf, sizeof rateBuf, "%g", static_cast<double>(info.dwRate) / scale);
        if (frameOut.empty()) {
            std::printf("%s: AVI, %dx%d, %d frames, %s frames/s, codec %s\n", file.c_str(), w, ah,
                        count, rateBuf, codec.c_str());
        } else if (frame < 0 || frame >= count) {
            // The test is made on the long value, before the casts to 32 bits below could change a
            // very large number.
            rc = outOfRange(file, frame, count);
        } else {
            int32_t need = 0;
            // The first read passes no buffer and only asks for the size in bytes; the second one
            // fetches the data into a buffer of that size.
            st = AVIStreamRead(s, static_cast<int32_t>(frame), 1, nullptr, 0, &need, nullptr);
            std::vector<uint8_t> buf(st == AVIERR_OK ? static_cast<size_t>(need) : 0);
            if (st == AVIERR_OK)
                st = AVIStreamRead(s, static_cast<int32_t>(frame), 1, buf.data(), need, nullptr, nullptr);
            if (st != AVIERR_OK) {
                std::fprintf(stderr, "quillhost movie show: %s: frame %ld cannot be decoded (%s)\n",
                             file.c_str(), frame,
                             st == AVIERR_UNSUPPORTED ? "codec not supported" : "damaged data");
                rc = 1;
            } else {
                // Decoded coded frames are 32-bit bottom-up; stored ones as the header says.
                const int32_t bpp = comp == BI_RGB ? bits / 8 : 4;
                // The sign of the height matters only for uncompressed data; decoded frames are
                // treated as bottom-up whatever it is.
                const bool topDown = comp == BI_RGB && h < 0;
                // Rows are padded to a multiple of four bytes. Five pixels of 3 bytes are 120
                // bits, and (120 + 31) / 32 * 4 gives 16 bytes instead of 15.
                const size_t row = (static_cast<size_t>(w) * bpp * 8 + 31) / 32 * 4;
                std::vector<uint8_t> rgb(static_cast<size_t>(w) * ah * 3);
                for (int32_t y = 0; y < ah; ++y) {
                    // The output starts with the top row, so bottom-up data is read from the end:
                    // with 240 rows, y = 0 takes stored row 239.
                    const uint8_t *p = buf.data() + row * static_cast<size_t>(topDown ? y : ah - 1 - y);
                    uint8_t *r = rgb.data() + static_cast<size_t>(w) * 3 * y;
                    for (int32_t x = 0; x < w; ++x, p += bpp) {
                        // The source holds blue, green, red for each pixel, while an output row
                        // holds w reds, then w greens, then w blues. With w = 320, pixel 2 goes to
                        // offsets 2, 322 and 642 of its row.
                        r[x] = p[2];
                        r[w + x] = p[1];
                        r[2 * w + x] = p[0];
                    }
                }
                st = writeFrame(lib, frameOut, {w, ah}, rgb.data());
                if (st) {
                    std::fprintf(stderr, "quillhost movie show: %s: %s\n", frameOut.c_str(), statusText(st).c_str());
                    rc = 1;
                } else {
                    std::printf("%s: frame %ld of %s, %dx%d\n", frameOut.c_str(), frame, file.c_str(), w, ah);
                }
            }
        }
    }
    // The file has to be released before AVIFileExit shuts the library down.
    AVIFileRelease(f);
    AVIFileExit();
    return rc;
}

// Describes the movie, or writes one frame when --frame and --out are given. AVI files go to
// showAvi; FLI and FLC files are read completely here, even for a single frame.
int showMovie(const std::vector<std::string> &args) {
    std::string file, frameOut;
    long frame = -1;
    bool haveFrame = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--frame" || a == "--out") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "quillhost movie show: %s needs a value\n", a.c_str());
                return 2;
            }
            const std::string v = args[++i];
            if (a == "--out") {
                frameOut = v;
            } else {
                char *end = nullptr;
                frame = std::strtol(v.c_str(), &end, 10);
                // The test for an empty value is needed because strtol then returns 0 with *end at
                // the terminator, which would pass for frame 0. A negative number gets through
                // here and is refused by the range check once the frame count is known.
                if (!end || *end || v.empty()) {
                    std::fprintf(stderr, "quillhost movie show: --frame takes a frame number from 0\n");
                    return 2;
                }
                haveFrame = true;
            }
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "quillhost movie show: unknown option '%s'\n", a.c_str());
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            std::fprintf(stderr, "quillhost movie show: give one movie\n");
            return 2;
        }
    }
    // True when exactly one of --frame and --out was given, or when no movie was named.
    if (file.empty() || haveFrame != !frameOut.empty()) {
        std::fprintf(stderr, "quillhost movie show: give X, and --frame N with --out F together\n");
        return 2;
    }
    Lib lib{};
    if (!lib.load()) return 1;
    int32_t type = lib.typeFromExt(file.c_str());
    if (type != IMAGETYPE_FLI && type != IMAGETYPE_FLC && type != IMAGETYPE_AVI) {
        // When the extension does not settle the type, the contents do. Whatever is not recognised
        // as FLI or FLC is handed on as AVI, so the attempt to open it there produces the final
        // error message.
        int32_t byContent = lib.typeFromFile(file.c_str());
        if (byContent == IMGERR_OPEN) {
            std::fprintf(stderr, "quillhost movie show: %s: cannot open the file\n", file.c_str());
            return 1;
        }
        type = byContent == IMAGETYPE_FLI || byContent == IMAGETYPE_FLC ? byContent : IMAGETYPE_AVI;
    }
    if (type == IMAGETYPE_AVI) return showAvi(lib, file, frame, frameOut);

    installStopSignals();
    ImageMovie movie{};
    int32_t st = lib.readMovie(&movie, file.c_str(), type, nullptr, nullptr, nullptr, 0, 1.0, 0,
                               stopFn, progressFn);
    endProgress();
    if (st) {
        // numFrames tells how far a failed read got: with 12 frames read, the message adds "after
        // frame 11". It is used here before freeMovie releases the movie.
        std::fprintf(stderr, "quillhost movie show: %s: %s%s\n", file.c_str(), statusText(st).c_str(),
                     movie.numFrames ? (" after frame " + std::to_string(movie.numFrames - 1)).c_str() : "");
        lib.freeMovie(&movie);
        return interrupted() ? stopExitStatus() : 1;
    }
    int rc = 0;
    if (!haveFrame) {
        uint8_t r[256], g[256], b[256];
        int32_t palette = 0;
        uint8_t *map = nullptr;
        ImageSize s{};
        // This read serves only to get the number of palette entries, so the picture is freed at
        // once. A failure is not an error of the command and shows up as 0 entries.
        if (lib.toMap(&map, &s, r, g, b, &palette, file.c_str(), type, nullptr) != 0) palette = 0;
        dlmSystem_kelFree(map);
        std::printf("%s: %s, %dx%d, %d frames, speed %d (%s frames/s), %d palette entries\n",
                    file.c_str(), type == IMAGETYPE_FLC ? "FLC" : "FLI", movie.size.x, movie.size.y,
                    movie.numFrames, movie.speed, rateText(movie.speed).c_str(), palette);
    } else if (frame < 0 || frame >= movie.numFrames) {
        rc = outOfRange(file, frame, movie.numFrames);
    } else {
        // Sized for three bytes per pixel of the whole frame, the layout that writeFrame passes on
        // to the encoder.
        std::vector<uint8_t> rgb(static_cast<size_t>(movie.size.x) * movie.size.y * 3);
        st = lib.getFrame(rgb.data(), nullptr, &movie, static_cast<int32_t>(frame));
        if (st == 0) st = writeFrame(lib, frameOut, movie.size, rgb.data());
        if (st) {
            std::fprintf(stderr, "quillhost movie show: %s: %s\n", frameOut.c_str(), statusText(st).c_str());
            rc = 1;
        } else {
            std::printf("%s: frame %ld of %s, %dx%d\n", frameOut.c_str(), frame, file.c_str(),
                        movie.size.x, movie.size.y);
        }
    }
    lib.freeMovie(&movie);
    return rc;
}

int cmdMovie(const std::vector<std::string> &args) {
    if (args.empty() || (args[0] != "make" && args[0] != "show")) {
        std::fprintf(stderr, "quillhost movie: give make or show (quillhost movie --help)\n");
        return 2;
    }
    // Drops the word make or show, so both subcommands see only their own arguments.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return args[0] == "make" ? makeMovie(rest) : showMovie(rest);
}

// The lambda runs during static initialisation, so the command is registered before main starts;
// the stored value itself carries no information.
const bool kRegistered = [] {
    registerCommand({"movie", "make a movie from image files, or show what a movie holds",
                     "make FRAMES... --out X.flc|X.fli|X.avi [--rate N] | show X [--frame N --out F]",
                     "make: FRAMES are image files in order, all read at the first one's size;\n"
                     "a single name with a number stands for its numbered sequence (frame000.tif,\n"
                     "frame001.tif, ...), and a single FLI/FLC file for its frames. --rate is\n"
                     "frames per second (default 14: a frame every 5/70 s). The movie is written\n"
                     "beside X and moved over it when complete; Ctrl-C (or SIGTERM, SIGHUP)\n"
                     "stops and leaves X as it was.\n"
                     "show: size, frames, rate and palette or codec of an FLI, FLC or AVI file;\n"
                     "with --frame N (from 0) --out F, frame N is written to F (type from F's\n"
                     "extension).\n"
                     "Exits 0 on success, 1 on failure, 2 for usage errors, 128 + the signal's\n"
                     "number when stopped.",
                     cmdMovie});
    return true;
}();

}  // namespace
