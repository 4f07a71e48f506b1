// Raster elements drawn into view windows, with a cache of decoded rasters.
// The cache holds colour indices, not draw values, so one entry serves every
// window and colour table; values come from the window's colour map at each
// draw. It keeps at most a byte budget, dropping the least recently drawn.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/raster.h"
#include "display/display_internal.h"
#include "display/element_internal.h"
#include "pixel/transform_internal.h"
#include "quillhost/design.h"
#include "rasterio/display.h"

using namespace rio;

namespace {

struct Entry {
    uintptr_t key1 = 0, key2 = 0;
    HostPtr<uint8_t> raster;  // upright: bit map (bit data) or byte map of indices
    ImageSize size{};
    bool bits = false;
    size_t bytes = 0;
    uint64_t used = 0;
};

struct Cache {
    std::vector<Entry> entries;
    uint64_t clock = 0;
    int64_t budget = int64_t(256) << 20;
    int64_t decodes = 0;
    int32_t designChanges = 0;
    std::vector<uint8_t> scratch;
    void clear() {
        entries.clear();
        scratch.clear();
        scratch.shrink_to_fit();
        decodes = 0;
    }
    size_t total() const {
        size_t t = 0;
        for (const Entry &e : entries) t += e.bytes;
        return t;
    }
    // Drops least recently drawn rasters until `extra` more bytes fit.
    void makeRoom(size_t extra) {
        while (!entries.empty() && total() + extra > static_cast<size_t>(std::max<int64_t>(budget, 0))) {
            auto lru = std::min_element(entries.begin(), entries.end(),
                                        [](const Entry &a, const Entry &b) { return a.used < b.used; });
            entries.erase(lru);
        }
    }
};

Cache &cache() {
    static Cache c;
    return c;
}

// The window pixels whose centres fall in [a, b) (either order) on one axis.
bool pixelSpan(double a, double b, int32_t *lo, int32_t *hi) {
    const double mn = std::min(a, b), mx = std::max(a, b);
    if (!std::isfinite(mn) || !std::isfinite(mx)) return false;
    const double l = std::ceil(mn - 0.5), h = std::ceil(mx - 0.5) - 1;
    if (l > h || h < -1e9 || l > 1e9) return false;
    *lo = static_cast<int32_t>(std::max(l, -1e9));
    *hi = static_cast<int32_t>(std::min(h, 1e9));
    return true;
}

// Design corners of the element: origin (top left) and the opposite corner.
void corners(const disp::ElementInfo &info, double refScale, DPoint3d out[4]) {
    const double s = refScale > 0 ? refScale : 1.0;
    const double ex = info.upright.x * info.h.pixelSize * s, ey = info.upright.y * info.h.pixelSize * s;
    const double ox = info.h.origin[0], oy = info.h.origin[1], oz = info.h.origin[2];
    out[0] = {ox, oy, oz};
    out[1] = {ox + ex, oy, oz};
    out[2] = {ox + ex, oy - ey, oz};
    out[3] = {ox, oy - ey, oz};
}

int32_t drawElement(const ElementDescr *header, void *window, const KelDrawRequest *request) {
    disp::ElementInfo info;
    if (int32_t st = disp::readHeader(info, header)) return st;
    const bool bits = info.dataFormat == 1 || info.dataFormat == 9;
    if (!bits && info.dataFormat != 2 && info.dataFormat != 24) return IMGERR_BADARG;

    // 1. Where the element lands in the window.
    DPoint3d design[4], local[4];
    corners(info, request->referenceScale, design);
    if (update_scaleFunction(window, local, design, 4, nullptr) != 0) return IMGERR_FAILED;
    KelRect visible{};
    if (update_clipFunction(window, local, 4, &visible) != 1) return IMGERR_FAILED;
    if (request->clip && request->clip->hasRect && !kelDialog_rectOverlap(&visible, &visible, &request->clip->rect))
        return IMGERR_FAILED;
    // Views are axis-aligned: corner 0 is the element's top left, 2 its
    // bottom right, in whatever direction the view shows them.
    const double x0 = local[0].x, y0 = local[0].y, x1 = local[2].x, y1 = local[2].y;
    int32_t wx0, wx1, wy0, wy1;
    if (!pixelSpan(x0, x1, &wx0, &wx1) || !pixelSpan(y0, y1, &wy0, &wy1)) return IMGERR_FAILED;
    wx0 = std::max(wx0, visible.x0), wx1 = std::min(wx1, visible.x1);
    wy0 = std::max(wy0, visible.y0), wy1 = std::min(wy1, visible.y1);
    if (wx0 > wx1 || wy0 > wy1) return IMGERR_FAILED;
    const int32_t W = wx1 - wx0 + 1, H = wy1 - wy0 + 1;

    // 2. The decoded raster, from the cache or decoded now.
    Cache &c = cache();
    // Keys name places in the design: a changed design may hold other
    // elements there.
    if (kelSystem_getDgnFileChangeCount() != c.designChanges) {
        c.entries.clear();
        c.designChanges = kelSystem_getDgnFileChangeCount();
    }
    const uintptr_t k1 = static_cast<uintptr_t>(request->key1), k2 = static_cast<uintptr_t>(request->key2);
    auto it = std::find_if(c.entries.begin(), c.entries.end(),
                           [&](const Entry &e) { return e.key1 == k1 && e.key2 == k2; });
    if (it == c.entries.end()) {
        Entry e;
        e.key1 = k1, e.key2 = k2, e.bits = bits, e.size = info.upright;
        uint8_t table[256];
        disp::valueTable(table, info, nullptr);
        auto stop = [](bool due) { return due && kelDisplay_stopDrawing() != 0; };
        if (int32_t st = disp::decodeStored(e.raster, info, header, table, bits, stop)) return st;
        ++c.decodes;
        e.bytes = bits ? xf::bitRowBytes(e.size.x) * static_cast<size_t>(e.size.y)
                       : static_cast<size_t>(e.size.x) * static_cast<size_t>(e.size.y);
        c.makeRoom(e.bytes);
        c.entries.push_back(std::move(e));
        it = c.entries.end() - 1;
    }
    it->used = ++c.clock;
    if (it->size.x != info.upright.x || it->size.y != info.upright.y || it->bits != bits) {
        c.entries.erase(it);  // keys reused for another element
        return drawElement(header, window, request);
    }

    // 3. The source span of the visible pixels: centres of the first and last
    // pixel in raster coordinates. A reversed span (mirror, or a view that
    // flips an axis) is sampled forwards and the destination reversed.
    const double px = (x1 - x0) / info.upright.x, py = (y1 - y0) / info.upright.y;
    if (px == 0 || py == 0) return IMGERR_FAILED;
    double u0 = (wx0 + 0.5 - x0) / px, u1 = (wx1 + 0.5 - x0) / px;
    double v0 = (wy0 + 0.5 - y0) / py, v1 = (wy1 + 0.5 - y0) / py;
    if (info.h.mirror) u0 = info.upright.x - u0, u1 = info.upright.x - u1;
    const bool flipX = u0 > u1, flipY = v0 > v1;
    const double rect[4] = {std::min(u0, u1), std::min(v0, v1), std::max(u0, u1), std::max(v0, v1)};

    // 4. Cut it out at window resolution in draw values and draw it.
    const int32_t *map = kelWindow_colorMapGet(window);
    if (!map) return IMGERR_FAILED;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    if (c.scratch.size() < n) c.scratch.resize(n);
    uint8_t *dst = c.scratch.data();
    const ImageSize dsz{W, H};
    int32_t setIndex = info.swap ? info.second : info.first, clearIndex = info.swap ? info.first : info.second;
    uint8_t background;
    if (bits) {
        if (info.transparent) setIndex = imageDLM_safeForegroundColor(setIndex, nullptr, window) & 0xFF;
        background = static_cast<uint8_t>(map[clearIndex]);
        imageDLM_subByteMapFromBitMap(dst, &dsz, it->raster.get(), &it->size, rect,
                                      static_cast<uint8_t>(map[setIndex]), background, 0);
    } else {
        uint8_t table[256];
        for (int32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(map[i]);
        background = table[info.first];
        imageDLM_extractByteMapSubImage(dst, &dsz, it->raster.get(), &it->size, rect, table);
    }
    if (flipX)
        for (int32_t y = 0; y < H; ++y) std::reverse(dst + static_cast<size_t>(W) * y, dst + static_cast<size_t>(W) * (y + 1));
    if (flipY)
        for (int32_t y = 0; y < H / 2; ++y)
            std::swap_ranges(dst + static_cast<size_t>(W) * y, dst + static_cast<size_t>(W) * (y + 1),
                             dst + static_cast<size_t>(W) * (H - 1 - y));
    const KelRect out{wx0, wy0, wx1, wy1};
    int32_t st = 0;
    if (info.transparent)
        imageDLM_transparentRasterDataDraw(window, &out, dst, W, 0, 0, 0, 0, background);
    else
        st = kelWindow_rasterDataDraw(window, &out, dst, W, 0, 0, 0, 0) == 0 ? 0 : IMGERR_FAILED;
    // 5. A raster that could not be drawn is not kept.
    if (st != 0) {
        auto again = std::find_if(c.entries.begin(), c.entries.end(),
                                  [&](const Entry &e) { return e.key1 == k1 && e.key2 == k2; });
        if (again != c.entries.end()) c.entries.erase(again);
    }
    return st;
}

}  // namespace

extern "C" {

int32_t imageDLM_rasterElementDraw(const ElementDescr *header, void *window, const KelDrawRequest *request) try {
    if (!window) {
        cache().clear();
        return 0;
    }
    if (!header || !request) return IMGERR_BADARG;
    switch (request->kind) {
    case 0:
        return drawElement(header, window, request);
    case 1: case 2: case 3: case 4: case 5: {
        disp::ElementInfo info;
        if (int32_t st = disp::readHeader(info, header)) return st;
        DPoint3d design[4], local[4];
        corners(info, request->referenceScale, design);
        if (update_scaleFunction(window, local, design, 4, nullptr) != 0) return IMGERR_FAILED;
        DPoint2d outline[4];
        for (int i = 0; i < 4; ++i) outline[i] = {local[i].x, local[i].y};
        if (request->kind <= 2) {
            const int32_t *map = kelWindow_colorMapGet(window);
            if (!map) return IMGERR_FAILED;
            return kelGraph_polygonFill(window, outline, 4, map[info.first]) == 0 ? 0 : IMGERR_FAILED;
        }
        return update_clipOutline(window, request->kind, outline, 4) >= 0 ? 0 : IMGERR_FAILED;
    }
    default:
        return 0;
    }
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

void imageDLM_setRasterCacheBudget(int64_t bytes) { cache().budget = bytes; }

int64_t imageDLM_rasterCacheDecodes(void) { return cache().decodes; }

}  // extern "C"
