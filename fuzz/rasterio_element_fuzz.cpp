// Raster elements of arbitrary header and component bytes, built into a
// descriptor by the host's element services, decoded both ways and drawn
// into a small window.
//
// Input: format word (2), first and second colour (2), width and height
// (1 each, 1..64), flags (1: bit 0 mirror), then components of column, row,
// pixel count, data length (1 each) and the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quillhost/design.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"
#include "rasterio/display.h"

namespace {

void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

ElementDescr *build(const uint8_t *data, size_t size) {
    if (size < 7) return nullptr;
    std::vector<uint8_t> h(140, 0);
    h[0] = 1;
    h[1] = KEL_TYPE_RASTER_HEADER;
    put16(&h[2], (140 - 4) / 2);
    put16(&h[30], (140 - 36) / 2);
    h[48] = data[0], h[49] = data[1], h[50] = data[2], h[51] = data[3];
    const int w = 1 + data[4] % 64, ht = 1 + data[5] % 64;
    h[52] = uint8_t(w);
    h[56] = uint8_t(ht);
    h[60] = data[6] & 1;
    h[68] = uint8_t(ht);  // origin y: top at ht
    const double one = 1.0;
    std::memcpy(&h[84], &one, 8);
    ElementDescr *d = nullptr;
    if (kelElmdscr_new(&d, h.data(), 140) != 0) return nullptr;
    size_t at = 7;
    while (at + 4 <= size) {
        const uint8_t col = data[at], row = data[at + 1], px = data[at + 2], len = data[at + 3];
        at += 4;
        const size_t n = std::min<size_t>(len, size - at);
        std::vector<uint8_t> c(48 + ((n + 1) & ~size_t(1)), 0);
        c[0] = 1;
        c[1] = KEL_TYPE_RASTER_COMPONENT;
        put16(&c[2], uint32_t((c.size() - 4) / 2));
        put16(&c[30], uint32_t((c.size() - 36) / 2));
        put16(&c[40], col);
        put16(&c[42], row);
        put16(&c[44], px);
        put16(&c[46], uint32_t(n));
        if (n) std::memcpy(&c[48], data + at, n);
        at += n;
        kelElmdscr_appendElement(d, c.data(), uint32_t(c.size()));
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static KelWindow *window = [] {
        KelWindow *w = qhWindow_openView(0, 0, 0, 0, 32, 24);
        Transform t{};
        t.form3d[0][0] = 0.7;
        t.form3d[1][1] = -0.7;
        t.form3d[2][2] = 1;
        t.form3d[0][3] = -3;
        t.form3d[1][3] = 30;
        w->designToLocal = t;
        w->viewScale = 0.7;
        return w;
    }();
    ElementDescr *d = build(data, size);
    if (!d) return 0;
    uint8_t *bits = nullptr, *map = nullptr;
    int32_t a, b;
    if (imageDLM_rasterElementToBitMap(&bits, &a, &b, d, nullptr) == 0) dlmSystem_kelFree(bits);
    if (imageDLM_rasterElementToByteMap(&map, &a, &b, d, kelWindow_colorMapGet(window), nullptr) == 0)
        dlmSystem_kelFree(map);
    for (int32_t kind = 0; kind < 7; ++kind) {
        KelDrawRequest req{kind, 1, 2, 1.0, nullptr};
        imageDLM_rasterElementDraw(d, window, &req);
    }
    imageDLM_rasterElementDraw(nullptr, nullptr, nullptr);
    kelElmdscr_freeAll(&d);
    return 0;
}
