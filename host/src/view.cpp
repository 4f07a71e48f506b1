// Host views: one RGB canvas per drawing target, written by the renderer's
// mirror and saved as binary PPM by the host program.
#include "quillhost/view.h"

#include <cstdio>
#include <vector>

namespace {

// A width of 0 marks an unused slot, and canvas() tests just that field, so a live canvas must
// have a positive width.
struct Canvas {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom
    int64_t calls = 0;
};

// A target is used directly as an index here. Static storage starts zeroed, so a slot counts as
// absent until qhView_create fills it.
Canvas g_views[QH_MAX_VIEWS];

Canvas *canvas(intptr_t target) {
    if (target < 0 || target >= QH_MAX_VIEWS) return nullptr;
    Canvas &c = g_views[target];
    return c.width > 0 ? &c : nullptr;
}

// Checks nothing: callers must have clipped x and y first. The low byte is red, so the pixel
// 0x030201 is stored as 1, 2, 3.
void put(Canvas &c, int32_t x, int32_t y, uint32_t p) {
    uint8_t *d = &c.rgb[(static_cast<size_t>(y) * static_cast<size_t>(c.width) + static_cast<size_t>(x)) * 3];
    d[0] = static_cast<uint8_t>(p);
    d[1] = static_cast<uint8_t>(p >> 8);
    d[2] = static_cast<uint8_t>(p >> 16);
}

}  // namespace

extern "C" {

void kelPixel_setByRGB(intptr_t target, int32_t x, int32_t y, const uint32_t *pixel) {
    Canvas *c = canvas(target);
    if (!c || !pixel) return;
    // Counted before clipping, so a pixel off the canvas still counts as a draw call.
    ++c->calls;
    if (x < 0 || y < 0 || x >= c->width || y >= c->height) return;
    put(*c, x, y, *pixel);
}

void kelDither_drawClipRowRGB(intptr_t target, int32_t xFirst, int32_t xLast, int32_t y,
                              const uint32_t *row) {
    Canvas *c = canvas(target);
    if (!c || !row) return;
    ++c->calls;
    if (y < 0 || y >= c->height || xLast < xFirst) return;
    // The span includes both ends and row[0] belongs to xFirst, even when that is off the canvas.
    // With width 10, xFirst -2 and xLast 12, columns 0 to 9 are written from row[2] to row[11].
    int64_t from = xFirst < 0 ? 0 : xFirst;
    int64_t to = xLast >= c->width ? c->width - 1 : xLast;
    uint8_t *d = &c->rgb[(static_cast<size_t>(y) * static_cast<size_t>(c->width) + static_cast<size_t>(from)) * 3];
    for (int64_t x = from; x <= to; ++x, d += 3) {
        uint32_t p = row[x - xFirst];
        d[0] = static_cast<uint8_t>(p);
        d[1] = static_cast<uint8_t>(p >> 8);
        d[2] = static_cast<uint8_t>(p >> 16);
    }
}

int32_t qhView_create(intptr_t target, int32_t width, int32_t height) {
    // The upper limits keep the buffer at 16384 * 16384 * 3 = 805306368 bytes at most. Creating a
    // target that already exists replaces it with a black canvas and a zero call count.
    if (target < 0 || target >= QH_MAX_VIEWS || width < 1 || height < 1 || width > 16384 ||
        height > 16384)
        return -1;
    Canvas &c = g_views[target];
    c.width = width;
    c.height = height;
    c.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    c.calls = 0;
    return 0;
}

void qhView_destroy(intptr_t target) {
    if (target < 0 || target >= QH_MAX_VIEWS) return;
    g_views[target] = Canvas{};
}

// A colour packs into 0 to 0xFFFFFF, in the byte order put() takes, so -1 cannot be mistaken for
// one.
int64_t qhView_pixel(intptr_t target, int32_t x, int32_t y) {
    Canvas *c = canvas(target);
    if (!c || x < 0 || y < 0 || x >= c->width || y >= c->height) return -1;
    const uint8_t *d = &c->rgb[(static_cast<size_t>(y) * static_cast<size_t>(c->width) + static_cast<size_t>(x)) * 3];
    return static_cast<int64_t>(d[0]) | static_cast<int64_t>(d[1]) << 8 | static_cast<int64_t>(d[2]) << 16;
}

int64_t qhView_drawCalls(intptr_t target) {
    Canvas *c = canvas(target);
    return c ? c->calls : 0;
}

int32_t qhView_savePPM(intptr_t target, const char *path) {
    Canvas *c = canvas(target);
    if (!c || !path) return -1;
    FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", static_cast<int>(c->width), static_cast<int>(c->height)) > 0;
    ok = ok && std::fwrite(c->rgb.data(), 1, c->rgb.size(), f) == c->rgb.size();
    // fclose stands first in the expression so that the file is closed even after a failed write.
    // Its result counts because buffered bytes may reach the disk only then.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : -1;
}

}  // extern "C"
