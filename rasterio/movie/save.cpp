// Movies to and from files: numbered image sequences, saving as FLI/FLC,
// AVI or numbered images, and frame-by-frame output.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "quillhost/hostmem.h"
#include "codecs/fli.h"
#include "movie/movie_internal.h"
#include "pixel/palette.h"

namespace rio::mv {
namespace {

// Both kinds share one writer and one frame path; what differs is the flag `type == IMAGETYPE_FLC`
// handed to imageDLM_createFli.
bool isFli(int32_t type) { return type == IMAGETYPE_FLI || type == IMAGETYPE_FLC; }
bool isImageType(int32_t type) {
    return (type >= 0 && type <= 13) || type == IMAGETYPE_TARNCOT || type == IMAGETYPE_JPEG;
}

// `path` with its number advanced by `by` into `out` (KEL_MAXPATH bytes):
// 0, 1 when the name has no number, -1 when it does not fit.
int32_t numbered(char *out, const char *path, int32_t by) {
    // strnlen stops at KEL_MAXPATH, so an overlong path is refused without being read further. A
    // length equal to KEL_MAXPATH is refused too, since the terminator copied with n + 1 needs a
    // byte of its own.
    size_t n = strnlen(path, KEL_MAXPATH);
    if (n >= KEL_MAXPATH) return -1;
    std::memcpy(out, path, n + 1);
    return kelString_incrementNumber(out, by);
}

// Writes one picture of the movie as an image file.
int32_t writePicture(const ImageMovie &m, const char *path, int32_t type, int32_t mode,
                     const uint8_t *pic, int32_t quality, ImageStopFunc stopFunc) {
    // A colour picture carries its own colours; a map picture is only indices, so the movie's
    // palette has to go along with it.
    if (isColour(m))
        return imageDLM_extCreateFileFromRGB(path, type, mode, &m.size, pic, quality, stopFunc);
    return imageDLM_extCreateFileFromMap(path, type, mode, &m.size, pic, m.red, m.green, m.blue,
                                         m.paletteCount, quality, stopFunc);
}

// The movie functions report a user stop as 1, while the image readers and writers use
// IMGERR_STOPPED; other statuses pass through unchanged.
int32_t stoppedStatus(int32_t st) { return st == IMGERR_STOPPED ? 1 : st; }

}  // namespace

// Works in two passes: the names are collected first so that progress can report a total, then the
// files are read. On a stop or failure the frames already linked stay in `m` and are counted in
// numFrames, so the caller still has to release them.
int32_t readSequence(ImageMovie &m, const char *path, ImageStopFunc stopFunc,
                     KelFunction progressFunc) {
    // Count the frames: the names that exist, until one repeats.
    std::vector<std::string> names;
    std::set<std::string> seen;
    char name[KEL_MAXPATH], found[KEL_MAXPATH];
    for (int32_t i = 0;; ++i) {
        // The offset i is applied to the original path, not to the previous name, so `name` is
        // rebuilt from scratch each time round.
        int32_t st = numbered(name, path, i);
        // A path without a number gives 1 for any i: it is accepted once, at i == 0, and makes a
        // movie of one frame.
        if (st < 0 || (st == 1 && i > 0)) break;
        if (!seen.insert(name).second) break;
        // The first gap ends the sequence: with files 1, 2 and 4 on disk and a path naming 1, two
        // frames are read.
        if (kelFile_find(found, name, nullptr, nullptr) != 0) break;
        names.emplace_back(found);
        // Leaves before ++i could overflow.
        if (i == INT32_MAX) break;
    }
    if (names.empty()) return IMGERR_OPEN;
    const int32_t count = static_cast<int32_t>(std::min<size_t>(names.size(), INT32_MAX));
    m.speed = 5;
    // Index -1 announces the total before any frame is read; the later reports run from 0 to count
    // - 1.
    progress(progressFunc, -1, count);
    MovieFrame *tail = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (imageUtil_stopped(stopFunc)) return 1;
        uint8_t *rgb = nullptr;
        ImageSize size{};
        // Every frame at the first frame's size.
        int32_t st = imageDLM_readFileToRGB(&rgb, &size, names[i].c_str(), -1, i ? &m.size : nullptr,
                                            stopFunc);
        if (st) {
            dlmSystem_kelFree(rgb);
            return stoppedStatus(st);
        }
        // The size must be set before allocPicture and the node's corners below use it, and it
        // becomes the requested size for the frames that follow.
        if (i == 0) m.size = size;
        auto *node = static_cast<MovieFrame *>(dlmSystem_kelCalloc(1, sizeof(MovieFrame)));
        if (!node) {
            dlmSystem_kelFree(rgb);
            return IMGERR_NOMEMORY;
        }
        // Corners are inclusive, so a 320 pixel wide movie gets x1 = 319. calloc left x0 and y0 at
        // 0, which makes the node cover the full picture.
        node->x1 = m.size.x - 1;
        node->y1 = m.size.y - 1;
        // A colour movie takes over the buffer the reader allocated; a map movie dithers it to
        // indices and frees it straight away.
        if (isColour(m)) {
            node->data = rgb;
        } else {
            HostPtr<uint8_t> map = allocPicture(m, false);
            st = map ? ditherToMovie(m, rgb, m.size.x, m.size.y, map.get(), stopFunc) : IMGERR_NOMEMORY;
            dlmSystem_kelFree(rgb);
            // The node is not linked yet, so it is freed here alone, and `m` does not end up with
            // a frame that has no data.
            if (st) {
                dlmSystem_kelFree(node);
                return stoppedStatus(st);
            }
            node->data = map.release();
        }
        (tail ? tail->next : m.firstFrame) = node;
        tail = node;
        ++m.numFrames;
        progress(progressFunc, i, count);
    }
    return 0;
}

// Appends the frames to an open writer but does not close it: the callers run imageDLM_completeFli
// whatever this returns. Frames may be deltas, so they are painted in list order onto one picture,
// and the full result is what gets appended. Returns 0, 1 on a stop, or an error.
int32_t writeFliFrames(FliWriter *h, const ImageMovie &m, ImageStopFunc stopFunc,
                       KelFunction progressFunc) {
    HostPtr<uint8_t> pic = allocPicture(m, true), map;
    if (!pic) return IMGERR_NOMEMORY;
    // The palette: the movie's, or one median cut over every colour frame.
    ImageMovie pal = {};
    // `pal` is a movie without frames that carries the size, gamma and palette ditherToMovie needs
    // to map colour pictures.
    pal.size = m.size;
    pal.gamma = m.gamma;
    // All frames are appended with the same palette, so a colour movie is walked once in full
    // before the first frame can be written.
    if (isColour(m)) {
        px::MedianCut cut;
        for (const MovieFrame *f = m.firstFrame; f; f = f->next) {
            paint(m, *f, pic.get());
            int32_t st = cut.addImage(pic.get(), m.size, stopFunc);
            if (st) return st > 0 ? 1 : st;
        }
        int32_t st = cut.cut(pal.red, pal.green, pal.blue, &pal.paletteCount, 256);
        if (st) return st;
        // Keeps at least one entry when the cut yields none, as a movie without frames could.
        if (pal.paletteCount == 0) pal.paletteCount = 1;
        // Cleared like a read movie's palette: the same on FLI's 6 bits.
        for (int32_t i = 0; i < pal.paletteCount; ++i) {
            // Dropping the low two bits turns 255 into 252, for example. Dithering below then
            // works with these reduced colours, not with the ones the cut produced.
            pal.red[i] &= 0xFC;
            pal.green[i] &= 0xFC;
            pal.blue[i] &= 0xFC;
        }
        if (!(map = allocPicture(pal, false))) return IMGERR_NOMEMORY;
        size_t n;
        pictureBytes(m, &n);
        // The first pass left the last frame's picture here. The second pass has to start from a
        // blank picture, or deltas would be painted over the end of the movie.
        std::memset(pic.get(), 0, n);
    } else {
        pal = m;
        // The struct copy shares m's frame list; clearing the pointer leaves the frames with `m`
        // alone.
        pal.firstFrame = nullptr;
    }
    int32_t i = 0;
    for (const MovieFrame *f = m.firstFrame; f; f = f->next, ++i) {
        if (imageUtil_stopped(stopFunc)) return 1;
        paint(m, *f, pic.get());
        const uint8_t *frame = pic.get();
        if (isColour(m)) {
            // No stop function is passed, so a frame is dithered completely; stops are picked up
            // at the top of the loop and in the append.
            int32_t st = ditherToMovie(pal, pic.get(), m.size.x, m.size.y, map.get(), nullptr);
            if (st) return st;
            frame = map.get();
        }
        int32_t st = imageDLM_appendFliFromMap(h, frame, pal.red, pal.green, pal.blue,
                                               pal.paletteCount, stopFunc);
        if (st) return st;
        progress(progressFunc, i, m.numFrames);
    }
    return 0;
}

}  // namespace rio::mv

using namespace rio;

extern "C" {

int32_t imageDLM_extendedSaveMovie(const char *path, int32_t type, int32_t mode,
                                   const ImageMovie *movie, int32_t quality,
                                   ImageStopFunc stopFunc, KelFunction progressFunc) try {
    size_t bytes;
    if (!path || !movie || !mv::pictureBytes(*movie, &bytes)) return IMGERR_BADARG;
    // Unknown types are refused before any file is created.
    if (!mv::isFli(type) && type != IMAGETYPE_AVI && !mv::isImageType(type))
        return IMGERR_UNSUPPORTED;
    if (mv::isFli(type)) {
        FliWriter *h = nullptr;
        int32_t st = imageDLM_createFli(&h, &movie->size, movie->speed, path, type == IMAGETYPE_FLC);
        if (st) return st;
        st = mv::writeFliFrames(h, *movie, stopFunc, progressFunc);
        // Runs after a failure or a stop as well, because it closes the handle. The earlier status
        // wins over the closing one.
        int32_t done = imageDLM_completeFli(h);
        return st ? st : done;
    }
    HostPtr<uint8_t> pic = mv::allocPicture(*movie, true);
    if (!pic) return IMGERR_NOMEMORY;
    if (type == IMAGETYPE_AVI) {
        mv::AviWriter *w = nullptr;
        int32_t st = mv::aviCreate(&w, *movie, path);
        if (st) return st;
        HostPtr<uint8_t> rgb;
        // AVI frames are handed over as colour, so a map movie needs a second buffer. Whether
        // `rgb` is set also tells the loop below to expand.
        if (!mv::isColour(*movie)) {
            size_t n;
            // Sets the status instead of returning, so that the loop is skipped but aviClose still
            // runs on the open writer.
            if (!pixelBytes(movie->size.x, movie->size.y, 3, &n) || !(rgb = hostAlloc(n))) st = IMGERR_NOMEMORY;
        }
        int32_t i = 0;
        for (const MovieFrame *f = movie->firstFrame; f && st == 0; f = f->next, ++i) {
            if (imageUtil_stopped(stopFunc)) {
                st = 1;
                break;
            }
            mv::paint(*movie, *f, pic.get());
            const uint8_t *frame = pic.get();
            if (rgb) {
                mv::expandPicture(*movie, pic.get(), rgb.get());
                frame = rgb.get();
            }
            st = mv::aviAppend(w, frame);
            if (st == 0) mv::progress(progressFunc, i, movie->numFrames);
        }
        int32_t done = mv::aviClose(w);
        return st ? st : done;
    }
    // One image file per frame.
    char name[KEL_MAXPATH];
    // Without a number in the name, several frames would overwrite one file. Advancing by 0 tests
    // for a number and for the length before anything is written.
    if (movie->numFrames > 1 && mv::numbered(name, path, 0) != 0) return IMGERR_BADARG;
    int32_t i = 0;
    for (const MovieFrame *f = movie->firstFrame; f; f = f->next, ++i) {
        // Files written before a stop remain on disk.
        if (imageUtil_stopped(stopFunc)) return 1;
        // A result of 1 passes here: it can only occur for a movie of at most one frame, which is
        // saved under the plain name.
        if (mv::numbered(name, path, i) < 0) return IMGERR_BADARG;
        mv::paint(*movie, *f, pic.get());
        int32_t st = mv::writePicture(*movie, name, type, mode, pic.get(), quality, stopFunc);
        if (st) return mv::stoppedStatus(st);
        mv::progress(progressFunc, i, movie->numFrames);
    }
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_saveMovie(const char *path, int32_t type, int32_t mode, const ImageMovie *movie,
                           ImageStopFunc stopFunc, KelFunction progressFunc) try {
    return imageDLM_extendedSaveMovie(path, type, mode, movie, -1, stopFunc, progressFunc);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_createMovie(void **handleOut, const ImageMovie *movie, const char *path,
                             int32_t type) try {
    // The handle is a FliWriter or an AviWriter depending on `type`. It is cast back by type
    // later, so the same type must be passed to the calls that add frames and complete the movie.
    if (!handleOut) return IMGERR_BADARG;
    *handleOut = nullptr;
    if (!movie) return IMGERR_BADARG;
    if (mv::isFli(type)) {
        FliWriter *h = nullptr;
        int32_t st = imageDLM_createFli(&h, &movie->size, movie->speed, path, type == IMAGETYPE_FLC);
        if (st == 0) *handleOut = h;
        return st;
    }
    if (type == IMAGETYPE_AVI) {
        mv::AviWriter *w = nullptr;
        int32_t st = mv::aviCreate(&w, *movie, path);
        if (st == 0) *handleOut = w;
        return st;
    }
    // Image types succeed with a null handle: each added frame becomes a file of its own and
    // nothing stays open.
    return mv::isImageType(type) ? 0 : IMGERR_UNSUPPORTED;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_addMovieFrame(void *handle, ImageMovie *movie, const uint8_t *rgb, char *path,
                               int32_t type, int32_t mode, int32_t quality,
                               ImageStopFunc stopFunc) try {
    size_t bytes;
    if (!movie || !rgb || !mv::pictureBytes(*movie, &bytes)) return IMGERR_BADARG;
    // FLI frames are not written yet. They are gathered in the movie and written on completion,
    // when one palette can be cut over all of them.
    if (mv::isFli(type)) {
        if (!handle) return IMGERR_BADARG;
        if (!mv::isColour(*movie))  // the map is a dithered copy
            return imageDLM_insertMovieFrame(movie, nullptr, const_cast<uint8_t *>(rgb), stopFunc);
        size_t n;
        pixelBytes(movie->size.x, movie->size.y, 3, &n);
        // On success the movie keeps the buffer it is given, so the caller's pixels are copied
        // first; if the insertion fails the copy is freed here.
        uint8_t *copy = static_cast<uint8_t *>(dlmSystem_kelMalloc(n));
        if (!copy) return IMGERR_NOMEMORY;
        std::memcpy(copy, rgb, n);
        int32_t st = imageDLM_insertMovieFrame(movie, nullptr, copy, stopFunc);
        if (st) dlmSystem_kelFree(copy);
        return st;
    }
    if (type == IMAGETYPE_AVI) {
        if (!handle) return IMGERR_BADARG;
        // AVI takes the colour picture directly, for map movies too, and adds nothing to the
        // movie's frame list.
        return mv::aviAppend(static_cast<mv::AviWriter *>(handle), rgb);
    }
    if (!mv::isImageType(type)) return IMGERR_UNSUPPORTED;
    if (!path) return IMGERR_BADARG;
    // The advanced name must fit the caller's buffer: check before writing.
    char next[KEL_MAXPATH];
    if (mv::numbered(next, path, 1) < 0) return IMGERR_BADARG;
    int32_t st;
    if (mv::isColour(*movie)) {
        st = imageDLM_extCreateFileFromRGB(path, type, mode, &movie->size, rgb, quality, stopFunc);
    } else {
        HostPtr<uint8_t> map = mv::allocPicture(*movie, false);
        if (!map) return IMGERR_NOMEMORY;
        st = mv::ditherToMovie(*movie, rgb, movie->size.x, movie->size.y, map.get(), stopFunc);
        if (st == 0) st = mv::writePicture(*movie, path, type, mode, map.get(), quality, stopFunc);
    }
    if (st) return st;
    // The caller's path is advanced in place after a successful write, ready for the next frame;
    // after a failure it still names the frame that was not written.
    kelString_incrementNumber(path, 1);
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_completeMovie(void *handle, ImageMovie *movie, const char *, int32_t type,
                               int32_t, int32_t, ImageStopFunc stopFunc,
                               KelFunction progressFunc) try {
    if (mv::isFli(type)) {
        if (!handle) return IMGERR_BADARG;
        auto *h = static_cast<FliWriter *>(handle);
        if (!movie) {  // the handle is still closed and freed
            imageDLM_completeFli(h);
            return IMGERR_BADARG;
        }
        // Writes the frames gathered by imageDLM_addMovieFrame. The writer is completed afterwards
        // even if this fails, so the handle must not be used again.
        int32_t st = mv::writeFliFrames(h, *movie, stopFunc, progressFunc);
        int32_t done = imageDLM_completeFli(h);
        return st ? st : done;
    }
    if (type == IMAGETYPE_AVI) {
        if (!handle) return IMGERR_BADARG;
        return mv::aviClose(static_cast<mv::AviWriter *>(handle));
    }
    return mv::isImageType(type) ? 0 : IMGERR_UNSUPPORTED;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"
