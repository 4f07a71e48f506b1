// Movie frame lists: nodes, painting, full frames, insertion and deletion,
// frame pictures, and reading FLI/FLC files into movies.
#include <algorithm>
#include <cstring>

#include "quillhost/hostmem.h"
#include "codecs/fli.h"
#include "movie/movie_internal.h"
#include "pixel/dither.h"

namespace rio::mv {

// Keeps a movie as a singly linked list of nodes, each holding the pixels of one rectangle that is
// painted over the result of the nodes before it. What a frame shows therefore depends on its
// predecessors, so insertion and deletion first turn the following node into a full picture, while
// the old list is still intact. A palette count of 0 means colour, stored per row as a red, a
// green and a blue run; otherwise pixels are one-byte palette indices. FLI/FLC reading turns each
// decoded change rectangle into a node, dithering it for palette movies. Node memory comes from
// the host allocator.
bool pictureBytes(const ImageMovie &m, size_t *out) {
    // A record filled by a caller: its palette count indexes 256-entry arrays.
    if (m.paletteCount < 0 || m.paletteCount > 256) return false;
    return pixelBytes(m.size.x, m.size.y, depth(m), out);
}

HostPtr<uint8_t> allocPicture(const ImageMovie &m, bool zero) {
    size_t n;
    if (!pictureBytes(m, &n)) return nullptr;
    return hostAlloc(n, zero);
}

// Both corners are inclusive: x0 = 10 and x1 = 19 cover 10 columns. The node starts unlinked
// because calloc clears next, but its pixels are uninitialised and the caller must fill them.
MovieFrame *newNode(const ImageMovie &m, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    size_t n;
    if (!pixelBytes(x1 - x0 + 1, y1 - y0 + 1, depth(m), &n)) return nullptr;
    auto *node = static_cast<MovieFrame *>(dlmSystem_kelCalloc(1, sizeof(MovieFrame)));
    if (!node) return nullptr;
    node->data = static_cast<uint8_t *>(dlmSystem_kelMalloc(n));
    if (!node->data) {
        dlmSystem_kelFree(node);
        return nullptr;
    }
    node->x0 = x0, node->y0 = y0, node->x1 = x1, node->y1 = y1;
    return node;
}

// Frees the node's old pixels and takes over picture, so picture must be a separate host
// allocation of full size. The next link is untouched, which lets a node be converted in place
// within its list.
MovieFrame *adoptFull(const ImageMovie &m, uint8_t *picture, MovieFrame *node) {
    dlmSystem_kelFree(node->data);
    node->data = picture;
    node->x0 = node->y0 = 0;
    node->x1 = m.size.x - 1;
    node->y1 = m.size.y - 1;
    return node;
}

void freeNode(MovieFrame *n) {
    if (!n) return;
    dlmSystem_kelFree(n->data);
    dlmSystem_kelFree(n);
}

void freeList(MovieFrame *n) {
    while (n) {
        // The link has to be read before the node that holds it is freed.
        MovieFrame *next = n->next;
        freeNode(n);
        n = next;
    }
}

// Tests what paint and capture rely on but do not check themselves: data is present, and the
// inclusive rectangle is non-empty and lies inside the movie.
bool validNode(const ImageMovie &m, const MovieFrame &n) {
    return n.data && 0 <= n.x0 && n.x0 <= n.x1 && n.x1 < m.size.x && 0 <= n.y0 && n.y0 <= n.y1 &&
           n.y1 < m.size.y;
}

void paint(const ImageMovie &m, const MovieFrame &n, uint8_t *pic) {
    const size_t w = static_cast<size_t>(m.size.x);
    const size_t rw = static_cast<size_t>(n.x1 - n.x0 + 1);
    const uint8_t *src = n.data;
    if (isColour(m)) {
        for (int32_t y = n.y0; y <= n.y1; ++y, src += 3 * rw) {
            // Node rows are packed to the rectangle's width while picture rows span the whole
            // movie. With width 320, x0 = 10 and y = 2, red starts at 3 * 320 * 2 + 10 = 1930,
            // green at 2250 and blue at 2570.
            uint8_t *row = pic + 3 * w * static_cast<size_t>(y) + static_cast<size_t>(n.x0);
            for (int c = 0; c < 3; ++c) std::memcpy(row + c * w, src + c * rw, rw);
        }
    } else {
        for (int32_t y = n.y0; y <= n.y1; ++y, src += rw)
            std::memcpy(pic + w * static_cast<size_t>(y) + static_cast<size_t>(n.x0), src, rw);
    }
}

// The inverse of paint, with the same layout. The rectangle is read from the node, so its corners
// and a data block of matching size must be in place beforehand.
void capture(const ImageMovie &m, const uint8_t *pic, MovieFrame &n) {
    const size_t w = static_cast<size_t>(m.size.x);
    const size_t rw = static_cast<size_t>(n.x1 - n.x0 + 1);
    uint8_t *dst = n.data;
    if (isColour(m)) {
        for (int32_t y = n.y0; y <= n.y1; ++y, dst += 3 * rw) {
            const uint8_t *row = pic + 3 * w * static_cast<size_t>(y) + static_cast<size_t>(n.x0);
            for (int c = 0; c < 3; ++c) std::memcpy(dst + c * rw, row + c * w, rw);
        }
    } else {
        for (int32_t y = n.y0; y <= n.y1; ++y, dst += rw)
            std::memcpy(dst, pic + w * static_cast<size_t>(y) + static_cast<size_t>(n.x0), rw);
    }
}

void paintUpTo(const ImageMovie &m, const MovieFrame *upTo, uint8_t *pic) {
    size_t n;
    if (!pictureBytes(m, &n)) return;
    // Pixels that no node covers stay 0, and the buffer may arrive uninitialised, as it does from
    // makeFull.
    std::memset(pic, 0, n);
    for (const MovieFrame *f = m.firstFrame; f; f = f->next) {
        paint(m, *f, pic);
        if (f == upTo) break;
    }
}

// Changes how the node is stored but not what it shows. It has to run while the node's
// predecessors are still linked and unchanged. On failure the node keeps its old rectangle and
// data.
int32_t makeFull(ImageMovie &m, MovieFrame *node) {
    if (node->x0 == 0 && node->y0 == 0 && node->x1 == m.size.x - 1 && node->y1 == m.size.y - 1)
        return 0;
    HostPtr<uint8_t> pic = allocPicture(m, false);
    if (!pic) return IMGERR_NOMEMORY;
    // Painting still reads the node's old pixels, so adoptFull, which frees them, must come after.
    paintUpTo(m, node, pic.get());
    adoptFull(m, pic.release(), node);
    return 0;
}

MovieFrame *lastNode(const ImageMovie &m) {
    MovieFrame *n = m.firstFrame;
    while (n && n->next) n = n->next;
    return n;
}

// Compares addresses without dereferencing n, so a stale or foreign pointer simply yields found =
// false. A null result alone is ambiguous, since it is also the answer for the first node.
MovieFrame *previousNode(const ImageMovie &m, const MovieFrame *n, bool *found) {
    MovieFrame *prev = nullptr;
    for (MovieFrame *f = m.firstFrame; f; prev = f, f = f->next)
        if (f == n) {
            *found = true;
            return prev;
        }
    *found = false;
    return nullptr;
}

// Brings numFrames back in line with the list after links were changed directly.
void recount(ImageMovie &m) {
    int32_t c = 0;
    for (MovieFrame *f = m.firstFrame; f; f = f->next) ++c;
    m.numFrames = c;
}

int32_t ditherToMovie(const ImageMovie &m, const uint8_t *rgb, int32_t width, int32_t height,
                      uint8_t *map, ImageStopFunc stopFunc) {
    // One session serves all rows, which are fed from top to bottom. A gamma of zero or less is
    // replaced by 1.0.
    px::DitherSession d(m.paletteCount, m.red, m.green, m.blue, width, m.gamma > 0 ? m.gamma : 1.0);
    if (d.status()) return d.status();
    const size_t w = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        // Checked before each row, so after a stop the map is filled just down to the previous row
        // and should be discarded.
        if (stopFunc && stopRequested(stopFunc, height, y)) return IMGERR_STOPPED;
        const uint8_t *r = rgb + 3 * w * static_cast<size_t>(y);
        d.row(map + w * static_cast<size_t>(y), r, r + w, r + 2 * w, width);
    }
    return 0;
}

void expandPicture(const ImageMovie &m, const uint8_t *map, uint8_t *rgb) {
    const size_t w = static_cast<size_t>(m.size.x);
    for (int32_t y = 0; y < m.size.y; ++y) {
        const uint8_t *s = map + w * static_cast<size_t>(y);
        uint8_t *d = rgb + 3 * w * static_cast<size_t>(y);
        for (size_t x = 0; x < w; ++x) {
            // A map byte is at most 255, so it cannot run past the 256-entry palette arrays,
            // whatever paletteCount says.
            d[x] = m.red[s[x]];
            d[w + x] = m.green[s[x]];
            d[2 * w + x] = m.blue[s[x]];
        }
    }
}

void progress(KelFunction fn, int32_t index, int32_t count) {
    if (fn) dlmSystem_callKelFunction(currKelDescP, fn, index, count, 0, 0, 0, 0);
}

namespace {

// A node of the changed rectangle of the file's current picture.
int32_t nodeFromFile(ImageMovie &m, const fli::Picture &pic, fli::Rect r, MovieFrame **out) {
    if (r.empty()) r = {0, 0, 0, 0};  // a frame without chunks: one pixel, unchanged
    MovieFrame *n = newNode(m, r.x0, r.y0, r.x1, r.y1);
    if (!n) return IMGERR_NOMEMORY;
    const int32_t rw = r.x1 - r.x0 + 1, rh = r.y1 - r.y0 + 1;
    const size_t w = static_cast<size_t>(pic.width), srw = static_cast<size_t>(rw);
    // The rectangle through the file's palette, as RGB rows.
    HostPtr<uint8_t> rgb;
    // Colour movies receive the RGB rows straight in the node. Palette movies need a temporary
    // buffer, because the node has room for one byte per pixel and is filled by the ditherer
    // afterwards.
    uint8_t *planes = n->data;
    if (!isColour(m)) {
        size_t bytes;
        if (!pixelBytes(rw, rh, 3, &bytes) || !(rgb = hostAlloc(bytes))) {
            freeNode(n);
            return IMGERR_NOMEMORY;
        }
        planes = rgb.get();
    }
    for (int32_t y = 0; y < rh; ++y) {
        // The source is the full-width index map, the target is packed to the rectangle: output
        // row 0 comes from map row r.y0, starting at column r.x0.
        const uint8_t *s = pic.map.data() + w * static_cast<size_t>(r.y0 + y) + static_cast<size_t>(r.x0);
        uint8_t *d = planes + 3 * srw * static_cast<size_t>(y);
        for (size_t x = 0; x < srw; ++x) {
            const uint8_t *c = pic.palette + 3 * s[x];
            d[x] = c[0];
            d[srw + x] = c[1];
            d[2 * srw + x] = c[2];
        }
    }
    if (!isColour(m)) {
        int32_t st = ditherToMovie(m, planes, rw, rh, n->data, nullptr);
        if (st) {
            freeNode(n);
            return st;
        }
    }
    *out = n;
    return 0;
}

int32_t readFli(ImageMovie &m, const char *path, int32_t firstOnly, ImageStopFunc stopFunc,
                KelFunction progressFunc) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return IMGERR_OPEN;
    fli::Reader r;
    int32_t st = r.open(f);
    if (st) {
        std::fclose(f);
        // Apart from lack of memory, all reasons for a failed header read are reported as a file
        // that cannot be opened.
        return st == IMGERR_NOMEMORY ? st : IMGERR_OPEN;
    }
    m.size = {r.header().width, r.header().height};
    m.speed = r.speed();
    const int32_t frames = firstOnly ? std::min<int32_t>(1, r.header().frames) : r.header().frames;
    // Index -1 announces the frame total before the first frame is decoded.
    progress(progressFunc, -1, frames);
    MovieFrame *tail = nullptr;
    for (int32_t i = 0; i < frames; ++i) {
        if (imageUtil_stopped(stopFunc)) {
            // A stop is returned as 1, whether it is noticed here or inside the decoder, which
            // reports IMGERR_STOPPED.
            st = 1;
            break;
        }
        fli::Rect changed;
        st = r.next(changed, stopFunc);
        if (st == IMGERR_STOPPED) st = 1;
        if (st) break;
        MovieFrame *n = nullptr;
        st = nodeFromFile(m, r.picture(), changed, &n);
        if (st) break;
        (tail ? tail->next : m.firstFrame) = n;
        tail = n;
        // Counted right after linking, so when the loop ends early the movie still holds the
        // frames read so far with a matching numFrames. They are not freed here;
        // imageDLM_freeMovie releases them.
        ++m.numFrames;
        progress(progressFunc, i, frames);
    }
    std::fclose(f);
    return st;
}

}  // namespace
}  // namespace rio::mv

using namespace rio;

extern "C" {

int32_t imageDLM_readMovie(ImageMovie *movie, const char *path, int32_t type, const uint8_t *red,
                           const uint8_t *green, const uint8_t *blue, int32_t count, double gamma,
                           int32_t firstOnly, ImageStopFunc stopFunc, KelFunction progressFunc) try {
    if (!movie) return IMGERR_BADARG;
    // Clearing comes before the other checks, so even a rejected call leaves an empty movie that
    // can be freed. Frames the record already held would be lost, so free them first.
    std::memset(movie, 0, sizeof *movie);
    if (!path || count < 0 || count > 256 || (count > 0 && (!red || !green || !blue)))
        return IMGERR_BADARG;
    // Set before any frame is read, because the count decides whether nodes are allocated with one
    // or three bytes per pixel.
    movie->paletteCount = count;
    movie->gamma = gamma;
    // Two low bits cleared: the palette survives the 6-bit FLI palette.
    for (int32_t i = 0; i < count; ++i) {
        // For example, 0xFF becomes 0xFC and 0x83 becomes 0x80.
        movie->red[i] = red[i] & 0xFC;
        movie->green[i] = green[i] & 0xFC;
        movie->blue[i] = blue[i] & 0xFC;
    }
    if (type == IMAGETYPE_FLI || type == IMAGETYPE_FLC)
        return mv::readFli(*movie, path, firstOnly, stopFunc, progressFunc);
    return mv::readSequence(*movie, path, stopFunc, progressFunc);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_freeMovie(ImageMovie *movie) try {
    if (!movie) return IMGERR_BADARG;
    mv::freeList(movie->firstFrame);
    // Leaves firstFrame null, so freeing the same record again finds an empty list.
    std::memset(movie, 0, sizeof *movie);
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_getMovieFrame(uint8_t *buffer, MovieFrame **nodeOut, const ImageMovie *movie,
                               int32_t index) try {
    size_t bytes;
    if (!movie || index < 0 || !mv::pictureBytes(*movie, &bytes)) return IMGERR_BADARG;
    // An index equal to numFrames is allowed and means the state after the last frame: all nodes
    // are painted and the returned node is null.
    if (index > movie->numFrames) return IMGERR_FRAMECOUNT;
    if (buffer) std::memset(buffer, 0, bytes);
    MovieFrame *f = movie->firstFrame;
    // Paints the nodes before index. For index 2 these are nodes 0 and 1, and node 2 follows
    // below. Without a buffer the walk merely locates the node.
    for (int32_t i = 0; i < index && f; ++i, f = f->next)
        if (buffer) mv::paint(*movie, *f, buffer);
    if (index < movie->numFrames) {
        if (!f) return IMGERR_FRAMECOUNT;
        if (buffer) mv::paint(*movie, *f, buffer);
    } else {
        f = nullptr;
    }
    if (nodeOut) *nodeOut = f;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_insertMovieFrame(ImageMovie *movie, MovieFrame *after, uint8_t *rgb,
                                  ImageStopFunc stopFunc) try {
    size_t bytes;
    if (!movie || !rgb || !mv::pictureBytes(*movie, &bytes)) return IMGERR_BADARG;
    bool found = true;
    // Confirms that after belongs to this movie before its next link is used.
    if (after) mv::previousNode(*movie, after, &found);
    if (!found) return IMGERR_BADARG;
    auto *node = static_cast<MovieFrame *>(dlmSystem_kelCalloc(1, sizeof(MovieFrame)));
    if (!node) return IMGERR_NOMEMORY;
    if (mv::isColour(*movie)) {
        // The node takes over the caller's buffer, which must therefore come from the host
        // allocator, since freeNode will release it. In a palette movie the buffer is merely read
        // and stays with the caller.
        node->data = rgb;
    } else {
        HostPtr<uint8_t> map = mv::allocPicture(*movie, false);
        int32_t st = map ? mv::ditherToMovie(*movie, rgb, movie->size.x, movie->size.y, map.get(),
                                             stopFunc)
                         : IMGERR_NOMEMORY;
        if (st) {
            dlmSystem_kelFree(node);
            return st;
        }
        node->data = map.release();
    }
    node->x1 = movie->size.x - 1;
    node->y1 = movie->size.y - 1;
    if (after && after->next) {
        // The new full frame will hide everything the following node was drawn over, so that node
        // must first carry its whole picture itself.
        int32_t st = mv::makeFull(*movie, after->next);
        if (st) {
            // On failure a colour buffer goes back to being the caller's; the dithered map was
            // made here and is freed here.
            if (!mv::isColour(*movie)) dlmSystem_kelFree(node->data);
            dlmSystem_kelFree(node);
            return st;
        }
    }
    if (after) {
        node->next = after->next;
        after->next = node;
    } else if (MovieFrame *last = mv::lastNode(*movie)) {
        last->next = node;
    } else {
        movie->firstFrame = node;
    }
    ++movie->numFrames;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_deleteMovieFrame(ImageMovie *movie, MovieFrame **nodeInOut) try {
    if (!movie) return IMGERR_BADARG;
    if (!movie->firstFrame) return IMGERR_FRAMECOUNT;
    // A missing or null node selects the first frame.
    MovieFrame *node = nodeInOut && *nodeInOut ? *nodeInOut : movie->firstFrame;
    bool found = false;
    MovieFrame *prev = mv::previousNode(*movie, node, &found);
    if (!found) return IMGERR_BADARG;
    MovieFrame *next = node->next;
    if (next) {
        // In a list A, B, C, deleting B first stores A + B + C in C, so C and the frames after it
        // look the same once B is gone. If this fails, the list still has all its nodes.
        int32_t st = mv::makeFull(*movie, next);
        if (st) return st;
    }
    (prev ? prev->next : movie->firstFrame) = next;
    mv::freeNode(node);
    --movie->numFrames;
    // Hands back the following node, or the previous one when the last was deleted, or null when
    // the movie is now empty. The pointer passed in has been freed.
    if (nodeInOut) *nodeInOut = next ? next : prev;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"
