// quillhost animate: plays an animation script over its design and writes
// the frames of one view as a movie (FLI/FLC, AVI) or numbered images.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "animate/animate.h"
#include "commands.h"
#include "output_file.h"
#include "quillhost/animscript.h"
#include "quillhost/design.h"
#include "quillhost/image.h"
#include "quillhost/image_movie.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"
#include "rasterio/imagedlm.h"
#include "rasterio/movie.h"

namespace {

// The module's exports, typed by its own header.
struct Animate {
    decltype(&kelAnimate_loadScript) loadScript = nullptr;
    decltype(&kelAnimate_unloadScript) unloadScript = nullptr;
    decltype(&kelAnimate_setFrameNumber) setFrame = nullptr;
    decltype(&kelAnimate_setSpeed) setSpeed = nullptr;
    decltype(&kelAnimate_publishSymbols) publish = nullptr;
    decltype(&kelAnimate_designFileInitialize) designInit = nullptr;
    decltype(&kelAnimate_interpolateView) view = nullptr;
    decltype(&kelAnimate_interpolateLights) lights = nullptr;
    decltype(&kelAnimate_positionActors) positionActors = nullptr;
    decltype(&kelAnimate_setBeginFrame) setBegin = nullptr;
    double *fps = nullptr;  // framesPerSecondG

    // Resolves one export into f and reports whether it was found. The cast takes its type from
    // the field passed in and checks nothing against the string, so each field and its export name
    // have to be kept matched by hand in load().
    template <typename F>
    bool get(F &f, const char *name) {
        f = reinterpret_cast<F>(requireSymbol("animate", name));
        return f != nullptr;
    }
    // The && chain stops at the first export that is not found and leaves the later pointers null,
    // so the table as a whole may be used only after this returned true. framesPerSecondG is a
    // variable of the module, not a function, which is why it bypasses get().
    bool load() {
        return requireModule("animate") && get(loadScript, "kelAnimate_loadScript") &&
               get(unloadScript, "kelAnimate_unloadScript") && get(setFrame, "kelAnimate_setFrameNumber") &&
               get(setSpeed, "kelAnimate_setSpeed") && get(publish, "kelAnimate_publishSymbols") &&
               get(designInit, "kelAnimate_designFileInitialize") && get(view, "kelAnimate_interpolateView") &&
               get(lights, "kelAnimate_interpolateLights") && get(positionActors, "kelAnimate_positionActors") &&
               get(setBegin, "kelAnimate_setBeginFrame") &&
               (fps = static_cast<double *>(requireSymbol("animate", "framesPerSecondG"))) != nullptr;
    }
};

// The view filter is a plain function without captured state, so it reaches the module through
// this global. Its pointers stay null until cmdAnimate calls load().
Animate gAnim;

// The host's view filter while a script plays: the module draws each
// element as it is at the frame; 0 lets the host draw it itself.
// The filter is handed the place of the element's descriptor.
intptr_t drawAtFrame(intptr_t descr, intptr_t window, intptr_t view, intptr_t file, intptr_t, intptr_t) {
    ElementDescr *d = descr ? *reinterpret_cast<ElementDescr **>(descr) : nullptr;
    // With no descriptor there is nothing to hand to the module, so the element is left to the
    // host.
    if (!d) return 0;
    KelAnimDisplayRecord display{{0, 0, 0}, static_cast<int32_t>(file)};
    int32_t r = gAnim.positionActors(0, 0, reinterpret_cast<const void *>(window), &display,
                                     static_cast<int32_t>(view), 0, d, 0);
    // Any nonzero result, a negative one included, counts as handled, and the host then does not
    // draw the element itself.
    return r == 0 ? 0 : 1;
}

int usage(const char *why) {
    std::fprintf(stderr, "quillhost animate: %s\n", why);
    return 2;
}

// Undoes the playback set-up on every return path of cmdAnimate. The script is unloaded first and
// its file freed last, because the record given to loadScript comes from that file.
struct ScriptGuard {
    AnimScriptFile *file = nullptr;
    ~ScriptGuard() {
        // The pointer is still null when cmdAnimate returns before load() ran, for example because
        // the design could not be read.
        if (gAnim.unloadScript) gAnim.unloadScript();
        kelView_setViewFilter(nullptr);
        qhScript_free(file);
    }
};

// Checks the arguments, then loads script and design, then the module, and opens the output last,
// so a wrong option or a script without frames ends the command before an output file is touched.
// Returns 2 for bad arguments, 1 for a failure and stopExitStatus() after a stop.
int cmdAnimate(const std::vector<std::string> &args) {
    std::string input, out;
    // A first of -1 means that --frames was not given. The option refuses negative numbers, so a
    // frame the user asked for cannot be mistaken for this mark.
    int32_t first = -1, last = -1, view = 0, w = 320, h = 240;
    double fps = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as an option or as the input. When the option is the last argument, i and
        // v stay as they were.
        auto value = [&](std::string &v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--out") {
            if (!value(out)) return usage("--out needs a file");
        } else if (a == "--frames") {
            long long x = -1, y = -1;
            char tail = 0;
            // The final %c catches trailing text: "5-10" fills two fields and passes, "5-10x"
            // fills three and is refused. The numbers are read as long long and bounded by
            // INT32_MAX before they are narrowed.
            if (!value(v) || std::sscanf(v.c_str(), "%lld-%lld%c", &x, &y, &tail) != 2 || x < 0 || y < x ||
                y > INT32_MAX)
                return usage("--frames takes A-B with 0 <= A <= B");
            first = int32_t(x);
            last = int32_t(y);
        } else if (a == "--view") {
            char *end = nullptr;
            if (!value(v)) return usage("--view takes 0 to 7");
            long n = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || n < 0 || n > 7) return usage("--view takes 0 to 7");
            view = int32_t(n);
        } else if (a == "--size") {
            char tail = 0;
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 4096 ||
                h > 4096)
                return usage("--size takes WxH, 1 to 4096 a side");
        } else if (a == "--fps") {
            char *end = nullptr;
            if (!value(v)) return usage("--fps takes frames per second above 0");
            fps = std::strtod(v.c_str(), &end);
            // Writing !(fps > 0) instead of fps <= 0 also refuses a NaN, for which both
            // comparisons are false.
            if (!end || *end || !(fps > 0) || !std::isfinite(fps) || fps > 1000)
                return usage("--fps takes frames per second above 0 (at most 1000)");
        } else if (input.empty() && a.rfind("--", 0) != 0) {
            // The first argument without a leading "--" becomes the input. A second one finds
            // input filled and ends in the message for unexpected arguments.
            input = a;
        } else {
            return usage(("unexpected argument \"" + a + "\"").c_str());
        }
    }
    if (input.empty()) return usage("no script or design file");
    if (out.empty()) return usage("no --out");
    if (!requireModule("rasterio")) return 1;
    // The output type comes from the name alone, so an unknown extension is reported before the
    // script and the design are read.
    int32_t type = kelImage_typeFromExtension(out.c_str());
    if (type < 0) {
        std::fprintf(stderr, "quillhost animate: %s: unknown movie or image type (extension)\n", out.c_str());
        return 1;
    }
    bool movieFile = type == IMAGETYPE_FLI || type == IMAGETYPE_FLC || type == IMAGETYPE_AVI;

    ScriptGuard guard;
    char error[2048], designPath[KEL_MAXPATH];
    int32_t st = qhScript_load(&guard.file, input.c_str(), designPath, error, sizeof error);
    if (st != 0) {
        std::fprintf(stderr, "quillhost animate: %s\n", error);
        return 1;
    }
    // An empty designPath means the script names no separate design, and the input file itself is
    // loaded as the design.
    std::string design = designPath[0] ? designPath : input;
    if (qhDesign_load(design.c_str(), error, sizeof error, nullptr) != 0) {
        std::fprintf(stderr, "quillhost animate: %s\n", error);
        return 1;
    }
    if (!gAnim.load()) return 1;
    installStopSignals();
    // The symbols, the script's variables, the design set-up and the speed all go to the module
    // before loadScript. Keep that order when adding a step, because loadScript already reports
    // the last frame from what it finds.
    gAnim.publish(0);
    qhScript_publishVariables(guard.file, 0);
    gAnim.designInit();
    if (fps > 0) gAnim.setSpeed(fps);
    // Without --fps the rate is read from the module's own variable, after designInit has run. It
    // serves the movie's speed and the closing message.
    double rate = fps > 0 ? fps : *gAnim.fps;
    int32_t maxFrame = 0;
    st = gAnim.loadScript(&maxFrame, qhScript_record(guard.file));
    if (st == KEL_ANIM_NOMEMORY) {
        std::fprintf(stderr, "quillhost animate: %s: out of memory loading the script\n", input.c_str());
        return 1;
    }
    if (st != 0) {
        std::fprintf(stderr, "quillhost animate: %s: the script reaches no frame (nothing to play)\n", input.c_str());
        return 1;
    }
    // With no --frames the range runs from 1 to the last frame the script reaches. An explicit
    // range is not cut to maxFrame.
    if (first < 0) {
        first = 1;
        last = maxFrame;
    }

    // An RGB screen whose palette is the design colour table, and the view's window.
    uint8_t table[768];
    kelColor_getColorTable(table);
    KelDisplayDescr d{24, 1.0, 0, 1};
    qhScreen_setDisplay(0, &d);
    qhScreen_setPalette(0, table, 256);
    KelWindow *win = qhWindow_openView(view, 0, 0, 0, w, h);
    if (!win) {
        std::fprintf(stderr, "quillhost animate: cannot open a %dx%d window for view %d\n", w, h, view);
        return 1;
    }
    tcbP->viewFlags[view] |= KEL_VIEW_OPEN;
    // From here on, drawing the view goes through drawAtFrame. ScriptGuard removes the filter
    // again, also on the error returns below.
    kelView_setViewFilter(drawAtFrame);

    // A movie is written to the temporary path and takes its final name in commit() at the end, so
    // a failed or stopped run does not replace an existing movie.
    OutputFile tmp(out);
    if (movieFile && !tmp.ok()) {
        std::fprintf(stderr, "quillhost animate: %s\n", tmp.error().c_str());
        return 1;
    }
    char path[KEL_MAXPATH];
    std::snprintf(path, sizeof path, "%s", movieFile ? tmp.tempPath() : out.c_str());
    // Numbered images are written under names made from the output path, so the temporary file has
    // no use for them.
    if (!movieFile) tmp.discard();
    ImageMovie movie{};
    movie.size = ImageSize{w, h};
    // The division is rounded to a whole number and held at 1 or more. A rate of 30 gives 70 / 30
    // = 2.33, stored as 2; a rate of 1000 gives 0.07, which would round to 0 and is raised to 1.
    movie.speed = std::max(1, int32_t(std::lround(70.0 / rate)));
    movie.gamma = 1.0;
    void *handle = nullptr;
    st = kelImage_createMovie(&handle, &movie, path, type);
    if (st != 0) {
        std::fprintf(stderr, "quillhost animate: %s: cannot write this type (%d)\n", out.c_str(), st);
        kelImage_freeMovie(&movie);
        return 1;
    }
    // Both buffers hold w * h * 3 bytes, 230400 for 320x240, and are reused for each frame. px
    // keeps the three bytes of a pixel together; planar holds, for each row, w bytes of each
    // colour in turn. With w = 320, colour 2 of pixel x = 5 in row y = 1 moves from px[977] to
    // planar[1605].
    std::vector<uint8_t> px(size_t(w) * h * 3), planar(px.size());
    bool tty = isatty(STDERR_FILENO);
    // The count needs 64 bits: frames 0 to INT32_MAX are 2147483648 frames, one more than an
    // int32_t holds.
    int64_t count = int64_t(last) - first + 1;
    int32_t written = 0;
    // The 64-bit counter can step past a last frame of INT32_MAX and end the loop, where a 32-bit
    // one would overflow.
    for (int64_t f = first; f <= last && st == 0; ++f) {
        if (stopSignal()) break;
        if (tty) {
            std::fprintf(stderr, "\rframe %lld of %lld", static_cast<long long>(f - first + 1),
                         static_cast<long long>(count));
            std::fflush(stderr);
        }
        // The frame number comes first, since the view and the lights are interpolated for the
        // current frame. The transform is then brought in line with the new view before anything
        // is drawn.
        gAnim.setFrame(int32_t(f));
        gAnim.view(view);
        gAnim.lights();
        if (qhView_synchTransform(view) != 0) {
            st = -1;
            std::fprintf(stderr, "\nquillhost animate: view %d has no extent at frame %lld\n", view,
                         static_cast<long long>(f));
            break;
        }
        kelView_updateSingle(view);
        if (qhView_read(view, px.data(), px.size()) != 0) {
            st = -1;
            break;
        }
        // Pixel triplets to row-planar rows for the writer.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    planar[(size_t(y) * 3 + k) * w + x] = px[(size_t(y) * w + x) * 3 + k];
        st = kelImage_addMovieFrame(handle, &movie, planar.data(), path, type, COLORMODE_RGB, -1, nullptr);
        if (st == 0) ++written;
    }
    if (tty) std::fprintf(stderr, "\r%*s\r", 40, "");
    // The movie is completed after an error or a stop too, and the handle and movie data are
    // released before the outcome is judged.
    int32_t done = kelImage_completeMovie(handle, &movie, movieFile ? tmp.tempPath() : path, type, 0, 0,
                                          nullptr, nullptr);
    kelImage_freeMovie(&movie);
    // A stop is tested before the status, so an interrupted run returns the stop status. For a
    // movie, commit() is not reached.
    if (stopSignal()) {
        std::fprintf(stderr, "quillhost animate: stopped after frame %lld; %s was not written\n",
                     static_cast<long long>(first) + written - 1, out.c_str());
        return stopExitStatus();
    }
    // An error from the frame loop takes precedence over the result of completing the movie, which
    // may merely follow from it.
    if (st == 0) st = done;
    if (st != 0) {
        std::fprintf(stderr, "quillhost animate: %s: writing failed (%d)%s\n", out.c_str(), st,
                     movieFile ? "; nothing was written" : "");
        return 1;
    }
    if (movieFile && !tmp.commit()) {
        std::fprintf(stderr, "quillhost animate: %s\n", tmp.error().c_str());
        return 1;
    }
    std::printf("%s: %d frames (%d-%d), %dx%d, %g frames/s\n", out.c_str(), written, first, last, w, h, rate);
    return 0;
}

// The constant exists for its initializer: registerCommand runs while the program's static objects
// are set up, so the command is listed without a call from elsewhere.
const bool registered = registerCommand(
    {"animate", "play an animation script and write a view's frames as a movie",
     "animate SCRIPT|DESIGN --out MOVIE [--frames A-B] [--view N] [--size WxH] [--fps F]",
     "Reads SCRIPT ({\"design\": FILE, \"script\": {...}}, docs/script-file.md) and its\n"
     "design, or a DESIGN file holding a \"script\" member, loads the script into the\n"
     "animation module and, for each frame (default: 1 to the last frame the script\n"
     "reaches), sets the frame, the view (saved views, cameras) and the lights and\n"
     "draws view N (default 0) into a W x H window (default 320x240). MOVIE ending in\n"
     ".flc, .fli or .avi is written as that movie, replaced only when complete; an\n"
     "image type writes numbered frames (frame0001.ppm, frame0002.ppm, ...). --fps\n"
     "sets the script's speed (tSeconds) and the movie's. Ctrl-C stops after the\n"
     "current frame and writes nothing. Exit 0, 1 on failure, 2 on bad arguments.",
     cmdAnimate});

}  // namespace
