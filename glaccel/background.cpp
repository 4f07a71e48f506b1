// The background image: cached in a display list, drawn into the update
// rectangles or cleared to the window's background colour.
#include <cstring>
#include <limits>

#include "internal.h"

namespace gla {

// Turns rows of separate colour planes into interleaved opaque RGBA. Returns null for missing or
// empty input, a size that overflows or a failed allocation; otherwise the caller frees the block
// with dlmSystem_kelFree.
uint8_t *rgbRowsToRgba(const uint8_t *rgb, int32_t width, int32_t height, bool bottomFirst) {
    if (!rgb || width <= 0 || height <= 0) return nullptr;
    const size_t w = size_t(width), hgt = size_t(height);
    // Dividing the limit instead of multiplying the sides keeps the check itself from overflowing.
    if (w > std::numeric_limits<size_t>::max() / 4 / hgt) return nullptr;
    auto *out = static_cast<uint8_t *>(dlmSystem_kelMalloc(w * hgt * 4));
    if (!out) return nullptr;
    for (size_t y = 0; y < hgt; ++y) {
        // With bottomFirst and a height of 3, output row 0 comes from source row 2.
        const uint8_t *row = rgb + (bottomFirst ? hgt - 1 - y : y) * w * 3;
        uint8_t *o = out + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            // A source row holds all its reds, then all greens, then all blues. At width 2, pixel
            // 1 takes bytes 1, 3 and 5.
            o[4 * x] = row[x];
            o[4 * x + 1] = row[w + x];
            o[4 * x + 2] = row[2 * w + x];
            o[4 * x + 3] = 255;
        }
    }
    return out;
}

// Draws the list if there is one, else the RGBA pixels, else clears to the background colour. The
// whole image is issued once per rectangle and the scissor cuts it down, so width and height
// matter only for the pixel path.
void backgroundRoutine(GlViewContext *r, GLuint list, const uint8_t *rgba, int32_t width, int32_t height) {
    int32_t rects[kMaxRects][4];
    int32_t n = r->rectCount;
    std::memcpy(rects, r->rects, sizeof rects);
    // Without update rectangles, a viewport that covers part of the window becomes the single
    // rectangle, which keeps a clear from spilling outside it. If the viewport is the whole
    // window, n stays 0 and no scissor is used.
    if (n == 0 && !r->viewportWhole) {
        std::memcpy(rects[0], r->viewport, sizeof rects[0]);
        n = 1;
    }
    if (list || rgba) {
        enterOverlay();
        auto draw = [&] {
            if (list) glCallList(list);
            else glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        };
        if (n) {
            glEnable(GL_SCISSOR_TEST);
            for (int32_t i = 0; i < n; ++i) {
                glScissor(rects[i][0], rects[i][1], rects[i][2], rects[i][3]);
                draw();
            }
        } else {
            draw();
        }
        if (r->renderMode > 2) glEnable(GL_DEPTH_TEST);  // undone by the attribute pop
        leaveOverlay();
        // Follows leaveOverlay so that the scissor test ends up off whatever state the attribute
        // pop brought back.
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    glClearColor(r->background.colour[0], r->background.colour[1], r->background.colour[2],
                 r->background.colour[3]);
    if (n) {
        glEnable(GL_SCISSOR_TEST);
        for (int32_t i = 0; i < n; ++i) {
            glScissor(rects[i][0], rects[i][1], rects[i][2], rects[i][3]);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
    } else {
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

void freeBackground(GlViewContext *r) {
    // List names belong to a context, so deleting while another one is current could remove an
    // unrelated list. The record is reset either way.
    if (r->background.list && isOwnContextCurrent(r)) glDeleteLists(r->background.list, 1);
    r->background.list = 0;
    r->background.name[0] = '\0';
}

namespace {

// The host's background file name as the cache holds it; false when it does
// not fit the field (such a name never matches, so it is compiled anew).
bool fieldName(char (&out)[kBackgroundName]) {
    const char *name = tcbP->backgroundImage;
    // The bounded length copes with a name that fills the host's field without a terminator.
    const size_t n = strnlen(name, sizeof tcbP->backgroundImage);
    if (n >= kBackgroundName) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, name, n + 1);
    return true;
}

}  // namespace

// With drawNow zero this only prepares the cached list and draws nothing; otherwise it draws at
// once from rgb, or clears when rgb is null, without using the cache.
int32_t drawBackground(void *window, int32_t drawNow, intptr_t, const uint8_t *rgb, const int32_t *origin,
                       const int32_t *size) {
    GlViewContext *r = drawingRecord(window);
    if (!r) return kOk;
    closeBatch(r);
    int32_t rect[4];
    if (origin && size) {
        rect[0] = origin[0];
        rect[1] = origin[1];
        rect[2] = size[0];
        rect[3] = size[1];
    } else {
        std::memcpy(rect, r->viewport, sizeof rect);
    }
    if (!drawNow) {
        char name[kBackgroundName];
        const bool fits = fieldName(name);
        // The cached list is kept only for the same rectangle and the same file name. The pixels
        // themselves are not compared.
        if (rgb && r->background.list && std::memcmp(rect, r->background.rect, sizeof rect) == 0 && fits &&
            std::strcmp(name, r->background.name) == 0)
            return kOk;
        // The old list goes before the new one is built, so any failure below leaves the cache
        // empty rather than stale.
        freeBackground(r);
        if (!rgb) return kOk;
        // a list cannot be compiled inside the recording: that update is not cached
        abandonRecording(r);
        uint8_t *rgba = rgbRowsToRgba(rgb, rect[2], rect[3], true);
        if (!rgba) return kOk;
        GLuint list = glGenLists(1);
        if (list) {
            glNewList(list, GL_COMPILE);
            glDrawPixels(rect[2], rect[3], GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            glEndList();
            // Compiling can fail, for example for lack of memory, and such a list is dropped
            // instead of being cached.
            if (glGetError() != GL_NO_ERROR) {
                glDeleteLists(list, 1);
                list = 0;
            }
        }
        // glDrawPixels copied the pixels into the list while compiling, so the buffer is no longer
        // needed.
        dlmSystem_kelFree(rgba);
        if (!list) return kOk;
        r->background.list = list;
        std::memcpy(r->background.rect, rect, sizeof rect);
        std::memcpy(r->background.name, name, sizeof name);
        return kOk;
    }
    if (rgb) {
        uint8_t *rgba = rgbRowsToRgba(rgb, rect[2], rect[3], true);
        if (rgba) {
            backgroundRoutine(r, 0, rgba, rect[2], rect[3]);
            dlmSystem_kelFree(rgba);
        }
        return kOk;
    }
    backgroundRoutine(r, 0, nullptr, 0, 0);
    return kOk;
}

}  // namespace gla
