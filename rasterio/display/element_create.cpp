// Raster elements made from RGB images. The design colour table is changed
// only once the element is complete, so a stop or a failure leaves the
// design as it was.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "common/raster.h"
#include "pixel/transform_internal.h"
#include "rasterio/display.h"

using namespace rio;

namespace {

// Turns an RGB image into a raster header element followed by one or more component elements per
// row. It picks a 256-entry palette, dithers the image to one index per pixel and counts the
// indices; the counts decide between run-length bits (at most two indices in use) and plain bytes.
// Builder holds the growing descriptor, and append adds each piece of a row to it. The steps
// depend on each other in that order, and the caller gets the descriptor only after it validates
// and any new palette is attached.
constexpr uint32_t kHeaderBytes = 140, kComponentData = 48;
// Components address columns and rows with 16 bits.
constexpr int64_t kMaxColumn = 65535, kMaxComponentPixels = 65535;
// Each run is a 16-bit length, so the data space left in the largest element holds this many runs.
constexpr uint32_t kMaxRunsPerComponent = (KEL_ELEMENT_MAX_BYTES - kComponentData) / 2;

void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first: 0x12345678 is stored as 78 56 34 12, whatever the host's byte order.
void put32(uint8_t *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Clears the buffer first, so fields the caller does not fill stay zero. The length fields count
// 16-bit words, so bytes must be even: the 140-byte header stores (140 - 4) / 2 = 68 and (140 -
// 36) / 2 = 52.
void startElement(std::vector<uint8_t> &b, uint32_t bytes, int32_t type, int32_t level) {
    b.assign(bytes, 0);
    put16(b.data(), static_cast<uint32_t>((level & KEL_EL_LEVEL_MASK) | type << KEL_EL_TYPE_SHIFT));
    put16(b.data() + KEL_EL_WTF, (bytes - 4) / 2);
    put16(b.data() + KEL_EL_ATTRINDEX, (bytes - 36) / 2);
    // Style takes bits 0 to 7, colour bits 8 to 15 and weight the five bits from 16; the masks
    // keep one from spilling into the next.
    const uint32_t symb = static_cast<uint32_t>((tcbP->activeStyle & 0xFF) | (tcbP->activeColour & 0xFF) << 8 |
                                                (tcbP->activeWeight & 0x1F) << 16);
    put32(b.data() + KEL_EL_SYMBOLOGY, symb);
}

// Rounds to the nearest integer, halves away from zero. The range is tested before the cast
// because converting an out-of-range double is undefined; on false, out is left alone.
bool toDesign(double v, int32_t *out) {
    const double r = std::round(v);
    if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0) return false;
    *out = static_cast<int32_t>(r);
    return true;
}

// Element bytes hold the index plus one: 0 becomes 1, 254 becomes 255, and 255 wraps to 0.
uint8_t colourByte(int32_t index) { return static_cast<uint8_t>(index == 255 ? 0 : index + 1); }

// Owns the descriptor while it is built, so an early return or an exception frees it through the
// destructor. The el buffer is reused from one component to the next.
struct Builder {
    ElementDescr *d = nullptr;
    ~Builder() { kelElmdscr_freeAll(&d); }
    std::vector<uint8_t> el;
    int32_t level = 1;
    int32_t append(int32_t column, int32_t row, int32_t pixels, const uint8_t *data, size_t bytes) {
        // Rounds the size up to even: 5 data bytes give 54 & ~1 = 54, and 4 give 53 & ~1 = 52. The
        // count stored at offset 46 stays unpadded, so the zero pad byte is not taken for data.
        startElement(el, static_cast<uint32_t>((kComponentData + bytes + 1) & ~size_t(1)), KEL_TYPE_RASTER_COMPONENT,
                     level);
        put16(el.data() + 40, static_cast<uint32_t>(column));
        put16(el.data() + 42, static_cast<uint32_t>(row));
        put16(el.data() + 44, static_cast<uint32_t>(pixels));
        put16(el.data() + 46, static_cast<uint32_t>(bytes));
        if (bytes) std::memcpy(el.data() + kComponentData, data, bytes);
        int32_t st = kelElmdscr_appendElement(d, el.data(), static_cast<uint32_t>(el.size()));
        return st == 0 ? 0 : st == IMGERR_NOMEMORY ? IMGERR_NOMEMORY : IMGERR_BADHEADER;
    }
};

}  // namespace

extern "C" {

int32_t imageDLM_createRasterFromRGB(ElementDescr **descrOut, const uint8_t *rgb, const ImageSize *size,
                                     const DPoint3d *origin, double pixelSize, int32_t level,
                                     int32_t useDesignColours, int32_t transparent, ImageStopFunc stopFunc) try {
    if (!descrOut) return IMGERR_BADARG;
    *descrOut = nullptr;
    // Written as !(pixelSize > 0) so that NaN is refused too; infinity needs the separate test.
    if (!rgb || !xf::validSize(size) || !origin || !(pixelSize > 0) || !std::isfinite(pixelSize))
        return IMGERR_BADARG;
    const int32_t W = size->x, H = size->y;
    if (H > kMaxColumn + 1 || W > kMaxColumn + kMaxComponentPixels) return IMGERR_BADARG;
    int32_t o[3], ex, ey, far;
    // far is only tested, not read afterwards: it checks that the right and bottom edges also fit
    // 32-bit design coordinates, not just the origin and the extents.
    if (!toDesign(origin->x, &o[0]) || !toDesign(origin->y, &o[1]) || !toDesign(origin->z, &o[2]) ||
        !toDesign(W * pixelSize, &ex) || !toDesign(H * pixelSize, &ey) || !toDesign(origin->x + W * pixelSize, &far) ||
        !toDesign(origin->y - H * pixelSize, &far))
        return IMGERR_BADARG;

    // 1. The palette: the design table, or a cut palette in its last entries.
    uint8_t table[768];
    kelColor_getColorTable(table);
    if (!useDesignColours) {
        uint8_t r[256], g[256], b[256];
        int32_t n = 0;
        if (int32_t st = imageDLM_getOptimizedPalette(r, g, b, &n, 240, rgb, size, stopFunc)) return st;
        n = std::clamp(n, 0, 240);
        for (int32_t i = 0; i < n; ++i) {
            // The n colours end at entry 254: 240 of them fill 15 to 254, two fill 253 and 254.
            // Entry 255 and those below the block keep the design's colours.
            uint8_t *e = table + 3 * (255 - n + i);
            e[0] = r[i], e[1] = g[i], e[2] = b[i];
        }
    }
    uint8_t red[256], green[256], blue[256];
    for (int32_t i = 0; i < 256; ++i) red[i] = table[3 * i], green[i] = table[3 * i + 1], blue[i] = table[3 * i + 2];

    // 2. Dither and count.
    uint8_t *mapRaw = nullptr;
    int32_t st = imageDLM_RGBToMap(&mapRaw, rgb, size, red, green, blue, 256, stopFunc);
    // Takes ownership before the status is looked at, so a buffer handed back along with an error
    // is freed as well.
    HostPtr<uint8_t> map(mapRaw);
    if (st) return st;
    if (!map) return IMGERR_NOMEMORY;
    const size_t total = static_cast<size_t>(W) * static_cast<size_t>(H);
    uint64_t counts[256] = {};
    for (size_t i = 0; i < total; ++i) ++counts[map.get()[i]];
    // Filled in ascending order. Reading used[0] below relies on at least one pixel having been
    // counted.
    std::vector<int32_t> used;
    for (int32_t i = 0; i < 256; ++i)
        if (counts[i]) used.push_back(i);

    // 3. Bilevel or byte data, and which index is "set".
    const bool bilevel = used.size() <= 2;
    // With a single colour setIndex stays -1, which no pixel equals, so every row becomes clear
    // runs only.
    int32_t setIndex = -1, clearIndex = used[0];
    if (used.size() == 2) {
        // a is the lower index. In a transparent raster index 0, if used, becomes the clear one:
        // {0, 7} sets 7, {3, 7} sets 3. Otherwise the rarer index is set, and a tie goes to b.
        const int32_t a = used[0], b = used[1];
        if (transparent)
            setIndex = a != 0 ? a : b;
        else
            setIndex = counts[a] < counts[b] ? a : b;
        clearIndex = setIndex == a ? b : a;
    }
    int32_t mostUsed = used[0];
    for (int32_t i : used)
        if (counts[i] > counts[mostUsed]) mostUsed = i;

    // 4. The header.
    Builder bld;
    bld.level = level;
    std::vector<uint8_t> h;
    startElement(h, kHeaderBytes, KEL_TYPE_RASTER_HEADER, level);
    const int32_t fmt = bilevel ? 9 : 2;
    // readHeader takes this word apart: orientation in the low three bits, data format from bit 3,
    // 0x200 for transparent, and 0x400 for the swap that makes the first colour the clear one.
    put16(h.data() + 48, static_cast<uint32_t>(ORIENT_UL_HORIZONTAL | fmt << 3 | (transparent ? 0x200 : 0) | 0x400));
    h[50] = colourByte(bilevel ? clearIndex : mostUsed);
    h[51] = bilevel ? colourByte(setIndex >= 0 ? setIndex : clearIndex) : 0;
    put32(h.data() + 52, static_cast<uint32_t>(W));
    put32(h.data() + 56, static_cast<uint32_t>(H));
    for (int i = 0; i < 3; ++i) put32(h.data() + 64 + 4 * i, static_cast<uint32_t>(o[i]));
    put32(h.data() + 76, static_cast<uint32_t>(ex));
    put32(h.data() + 80, static_cast<uint32_t>(ey));
    uint64_t bitsOfSize;
    std::memcpy(&bitsOfSize, &pixelSize, 8);
    // Stores the double's bits low byte first, independent of the host's byte order.
    for (int i = 0; i < 8; ++i) h[84 + i] = static_cast<uint8_t>(bitsOfSize >> (8 * i));
    // Corners run from the top left to top right, bottom right and bottom left. Design y grows
    // upwards, so the bottom edge is o[1] - ey.
    const int32_t outline[4][3] = {
        {o[0], o[1], o[2]}, {o[0] + ex, o[1], o[2]}, {o[0] + ex, o[1] - ey, o[2]}, {o[0], o[1] - ey, o[2]}};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) put32(h.data() + 92 + 12 * k + 4 * i, static_cast<uint32_t>(outline[k][i]));
    // The three minimums come first, then the three maximums.
    const int32_t range[6] = {o[0], o[1] - ey, o[2], o[0] + ex, o[1], o[2]};
    uint32_t scan[6];
    kelCnv_toScanFormat(scan, range, 6);
    for (int i = 0; i < 6; ++i) put32(h.data() + KEL_EL_RANGE + 4 * i, scan[i]);
    if (int32_t e = kelElmdscr_new(&bld.d, h.data(), kHeaderBytes)) return e == IMGERR_NOMEMORY ? e : IMGERR_BADHEADER;

    // 5. The rows.
    std::vector<uint8_t> data;
    for (int32_t y = 0; y < H; ++y) {
        if (int32_t s = imageUtil_stopped(stopFunc)) return s;
        const uint8_t *row = map.get() + static_cast<size_t>(W) * static_cast<size_t>(y);
        if (bilevel) {
            // Runs alternate clear, set, starting clear; a component holds at
            // most 65,535 pixels and what fits in one element.
            int32_t column = 0;
            while (column < W) {
                data.clear();
                int32_t x = column, runs = 0;
                bool set = false;
                // Capping the span at 65,535 pixels keeps the pixel count and each run length
                // within their 16-bit fields.
                const int32_t end = static_cast<int32_t>(std::min<int64_t>(W, column + kMaxComponentPixels));
                // Indices clear, clear, set, set, set, clear give runs 2, 3, 1. A span that begins
                // with set pixels gets a zero run first: set, set, clear gives 0, 2, 1.
                while (x < end && static_cast<uint32_t>(runs) < kMaxRunsPerComponent) {
                    int32_t s = x;
                    while (x < end && (row[x] == setIndex) == set) ++x;
                    const int32_t n = x - s;
                    data.push_back(static_cast<uint8_t>(n));
                    data.push_back(static_cast<uint8_t>(n >> 8));
                    ++runs;
                    set = !set;
                }
                // Uses x, not end, since the run limit may stop the span early; the next component
                // resumes at x and starts with a clear run again.
                if (int32_t s = bld.append(column, y, x - column, data.data(), data.size())) return s;
                column = x;
            }
        } else {
            for (int32_t column = 0; column < W; column += KEL_RASTER_MAX_BYTE_PIXELS) {
                const int32_t n = std::min(W - column, KEL_RASTER_MAX_BYTE_PIXELS);
                data.resize(static_cast<size_t>(n));
                for (int32_t i = 0; i < n; ++i) data[i] = colourByte(row[column + i]);
                if (int32_t s = bld.append(column, y, n, data.data(), data.size())) return s;
            }
        }
    }
    if (kelElmdscr_validate(bld.d, 0) != 0) return IMGERR_BADHEADER;
    // Attached last because it alters the design: no later step can fail, and an earlier failure
    // has already returned.
    if (!useDesignColours && kelColor_attachColorTable(table, "Image Palette") != 0) return IMGERR_FAILED;
    *descrOut = bld.d;
    // The caller owns the descriptor now; without this the destructor would free it.
    bld.d = nullptr;
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"
