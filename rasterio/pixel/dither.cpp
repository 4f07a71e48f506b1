// Error-diffusion dithering of colour rasters to a palette. The results are
// fixed by the palette order, the clamps and the order of the integer
// divisions below; other arithmetic gives other images.
#include "pixel/dither.h"

#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "pixel/scratch.h"
#include "pixel/tables.h"

namespace rio::px {
namespace {

constexpr int kErrorLimit = 127;
constexpr uint8_t kEmpty = 255;  // an empty cache cell; never a searched index

}  // namespace

struct Ditherer {
    bool ready = false;
    // The palette, read at set-up: channel planes for the search and one
    // word per entry (red | green << 8 | blue << 16) for the row loop.
    uint8_t red[256], green[256], blue[256];
    uint32_t packed[256];
    int32_t searched = 0;  // palette entries searched: count, at most 255
    int32_t maxWidth = 0;
    size_t rowEntries = 0;          // maxWidth + 2
    int16_t *errors = nullptr;      // two rows of rowEntries x 3
    int16_t *cur = nullptr, *next = nullptr;
    uint8_t *lists = nullptr;       // 64 candidate lists of up to 255 entries
    int16_t listLength[64];         // -1 until built
    uint8_t *gamma = nullptr;       // 256 entries, or null
    // The colour cache: per 5-bit cell the index found (255: none yet) with
    // that entry's colour beside it (index | red << 8 | green << 16 |
    // blue << 24), so the row loop needs one load per pixel.
    uint32_t cache[32768];
};

namespace {

// The four shares of a channel error, indexed by the difference d of the
// value (0..254) and its palette entry (0..255), -255..254: e is d clamped to -127..127, then
// a = (3e) / 16 below-left, and of e - a: b = 5/13 below, c = (e - a - b) / 8
// below-right, the rest to the right. Divisions truncate toward zero.
struct Shares {
    int8_t a, b, c, rest;
};
struct ShareTable {
    Shares s[255 + 254 + 1];
    ShareTable() {
        for (int d = -255; d <= 254; ++d) {
            int e = d < -kErrorLimit ? -kErrorLimit : d > kErrorLimit ? kErrorLimit : d;
            int a = (3 * e) / 16;
            e -= a;
            int b = (5 * e) / 13;
            int c = (e - b) / 8;
            s[d + 255] = {int8_t(a), int8_t(b), int8_t(c), int8_t(e - b - c)};
        }
    }
};
const ShareTable kShares;

void release(Ditherer &gD) {
    if (gD.errors) memutilFuncsP->free(gD.errors);
    if (gD.lists) memutilFuncsP->free(gD.lists);
    if (gD.gamma) memutilFuncsP->free(gD.gamma);
    gD.errors = gD.cur = gD.next = nullptr;
    gD.lists = gD.gamma = nullptr;
    gD.ready = false;
}

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void buildList(Ditherer &gD, int cell) {
    int cr = cell >> 4, cg = (cell >> 2) & 3, cb = cell & 3;
    uint8_t *list = gD.lists + 255 * cell;
    int16_t n = 0;
    for (int32_t e = 0; e < gD.searched; ++e) {
        int dr = (gD.red[e] >> 6) - cr, dg = (gD.green[e] >> 6) - cg, db = (gD.blue[e] >> 6) - cb;
        if (dr >= -1 && dr <= 1 && dg >= -1 && dg <= 1 && db >= -1 && db <= 1)
            list[n++] = static_cast<uint8_t>(e);
    }
    gD.listLength[cell] = n;
}

__attribute__((noinline)) uint8_t nearest(Ditherer &gD, int r, int g, int b) {
    int cell = (r >> 6) << 4 | (g >> 6) << 2 | (b >> 6);
    if (gD.listLength[cell] < 0) buildList(gD, cell);
    const uint8_t *list = gD.lists + 255 * cell;
    uint8_t best = 0;
    int bestD = INT32_MAX;
    for (int16_t i = 0; i < gD.listLength[cell]; ++i) {
        uint8_t e = list[i];
        int dr = r - gD.red[e], dg = g - gD.green[e], db = b - gD.blue[e];
        int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = e;
            if (d == 0) break;
        }
    }
    return best;
}

// One row. The share sent right is carried in a register, and the three
// next-row entries a pixel touches are summed in registers and stored once:
// the same int16 sums as adding each share into the rows in turn.
template <bool kGamma, int kStep>
void ditherPixels(Ditherer &gD, uint8_t *out, const uint8_t *red, const uint8_t *green,
                  const uint8_t *blue, int32_t width, ptrdiff_t step) {
    // Everything the loop reads is held in locals: the output bytes may alias
    // the state as far as the compiler knows.
    const int16_t *cur = gD.cur;
    int16_t *next = gD.next;
    uint32_t *const cache = gD.cache;
    const uint32_t *const packed = gD.packed;
    const uint8_t *const gamma = gD.gamma;
    int carryR = 0, carryG = 0, carryB = 0;                    // to the right
    int p0r = 0, p0g = 0, p0b = 0, p1r = 0, p1g = 0, p1b = 0;  // next entries x, x + 1
    for (int32_t x = 0; x < width; ++x) {
        ptrdiff_t s = static_cast<ptrdiff_t>(x) * (kStep ? kStep : step);
        int r = red[s], g = green[s], b = blue[s];
        if (kGamma) r = gamma[r], g = gamma[g], b = gamma[b];
        // Row entries stay within +-71 and shares within +-56, so these int
        // sums are the int16 sums of adding the share into the row.
        const int16_t *ce = cur + 3 * (x + 1);
        r = clampInt((r + ce[0]) + carryR, 0, 254);
        g = clampInt((g + ce[1]) + carryG, 0, 254);
        b = clampInt((b + ce[2]) + carryB, 0, 254);
        unsigned ci = static_cast<unsigned>(r >> 3) << 10 | static_cast<unsigned>(g >> 3) << 5 |
                      static_cast<unsigned>(b >> 3);
        uint32_t pc = cache[ci];
        if (__builtin_expect((pc & 0xFF) == kEmpty, 0)) {
            uint8_t idx = nearest(gD, r, g, b);
            cache[ci] = pc = idx | packed[idx] << 8;
        }
        out[x] = static_cast<uint8_t>(pc);
        const Shares sr = kShares.s[255 + r - static_cast<int>(pc >> 8 & 0xFF)];
        const Shares sg = kShares.s[255 + g - static_cast<int>(pc >> 16 & 0xFF)];
        const Shares sb = kShares.s[255 + b - static_cast<int>(pc >> 24)];
        int16_t *ne = next + 3 * x;
        ne[0] = static_cast<int16_t>(p0r + sr.a);
        ne[1] = static_cast<int16_t>(p0g + sg.a);
        ne[2] = static_cast<int16_t>(p0b + sb.a);
        p0r = p1r + sr.b, p0g = p1g + sg.b, p0b = p1b + sb.b;
        p1r = sr.c, p1g = sg.c, p1b = sb.c;
        carryR = sr.rest, carryG = sg.rest, carryB = sb.rest;
    }
    int16_t *ne = next + 3 * static_cast<size_t>(width);
    ne[0] = static_cast<int16_t>(p0r), ne[1] = static_cast<int16_t>(p0g), ne[2] = static_cast<int16_t>(p0b);
    ne[3] = static_cast<int16_t>(p1r), ne[4] = static_cast<int16_t>(p1g), ne[5] = static_cast<int16_t>(p1b);
}

template <int kStep>
void ditherRowAt(Ditherer &gD, uint8_t *out, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t width, ptrdiff_t step) {
    if (gD.gamma)
        ditherPixels<true, kStep>(gD, out, red, green, blue, width, step);
    else
        ditherPixels<false, kStep>(gD, out, red, green, blue, width, step);
}

int32_t setUp(Ditherer &gD, int32_t count, const uint8_t *red, const uint8_t *green,
              const uint8_t *blue, int32_t maxWidth, double gamma) {
    release(gD);
    if (!red || !green || !blue || maxWidth < 0) return IMGERR_BADARG;
    size_t entries = static_cast<size_t>(maxWidth) + 2, bytes;
    if (!mulSize(entries, 6 * sizeof(int16_t), &bytes)) return IMGERR_NOMEMORY;
    gD.errors = static_cast<int16_t *>(memutilFuncsP->allocateZeroed(bytes, 1, kScratchTag));
    gD.lists = static_cast<uint8_t *>(memutilFuncsP->allocate(64 * 255, kScratchTag));
    if (!gD.errors || !gD.lists) {
        release(gD);
        return IMGERR_NOMEMORY;
    }
    if (gammaApplies(gamma)) {
        // Without room for the table the dithering goes on without gamma.
        gD.gamma = static_cast<uint8_t *>(memutilFuncsP->allocate(256, kScratchTag));
        if (gD.gamma) buildGammaTable(gD.gamma, gamma);
    }
    // Entry 0 answers an empty candidate list, so it is read even for an
    // empty palette.
    const int32_t n = count < 1 ? 1 : count > 256 ? 256 : count;
    std::memset(gD.red, 0, 256);
    std::memset(gD.green, 0, 256);
    std::memset(gD.blue, 0, 256);
    std::memcpy(gD.red, red, static_cast<size_t>(n));
    std::memcpy(gD.green, green, static_cast<size_t>(n));
    std::memcpy(gD.blue, blue, static_cast<size_t>(n));
    for (int i = 0; i < 256; ++i)
        gD.packed[i] = gD.red[i] | static_cast<uint32_t>(gD.green[i]) << 8 |
                       static_cast<uint32_t>(gD.blue[i]) << 16;
    gD.searched = count < 0 ? 0 : count > 255 ? 255 : count;
    gD.maxWidth = maxWidth;
    gD.rowEntries = entries;
    gD.cur = gD.errors;
    gD.next = gD.errors + 3 * entries;
    for (int16_t &n : gD.listLength) n = -1;
    for (uint32_t &c : gD.cache) c = kEmpty;
    gD.ready = true;
    return 0;
}

int32_t ditherRow(Ditherer &gD, uint8_t *out, const uint8_t *red, const uint8_t *green,
                  const uint8_t *blue, int32_t width, int32_t step) {
    if (!gD.ready || width > gD.maxWidth || width <= 0 || !out || !red || !green || !blue)
        return -1;
    // Entries past this row's width + 1 are cleared for a wider row later.
    const size_t used = static_cast<size_t>(width) + 2;
    std::memset(gD.next + 3 * used, 0, 3 * (gD.rowEntries - used) * sizeof(int16_t));
    if (step == 1)
        ditherRowAt<1>(gD, out, red, green, blue, width, 1);
    else if (step == 3)
        ditherRowAt<3>(gD, out, red, green, blue, width, 3);
    else
        ditherRowAt<0>(gD, out, red, green, blue, width, step);
    int16_t *t = gD.cur;
    gD.cur = gD.next;
    gD.next = t;
    return -1;
}

// The ditherer the exports drive: the application's own.
Ditherer gApplication;

// Checks a colour-to-palette call's arguments; fills the byte sizes.
int32_t checkArgs(const uint8_t *rgb, const ImageSize *size, const uint8_t *red,
                  const uint8_t *green, const uint8_t *blue, size_t *mapBytes) {
    if (!rgb || !size || !red || !green || !blue) return IMGERR_BADARG;
    size_t rgbBytes;
    if (!pixelBytes(size->x, size->y, 1, mapBytes) || !pixelBytes(size->x, size->y, 3, &rgbBytes))
        return IMGERR_BADARG;
    return 0;
}

}  // namespace

DitherSession::DitherSession(int32_t count, const uint8_t *red, const uint8_t *green,
                             const uint8_t *blue, int32_t maxWidth, double gamma) {
    void *block = memutilFuncsP->allocate(sizeof(Ditherer), kScratchTag);
    if (!block) {
        status_ = IMGERR_NOMEMORY;
        return;
    }
    d_ = new (block) Ditherer;
    status_ = setUp(*d_, count, red, green, blue, maxWidth, gamma);
}

DitherSession::~DitherSession() {
    if (!d_) return;
    release(*d_);
    d_->~Ditherer();
    memutilFuncsP->free(d_);
}

void DitherSession::row(uint8_t *out, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                        int32_t width, int32_t step) const {
    if (d_) ditherRow(*d_, out, red, green, blue, width, step);
}

}  // namespace rio::px

using namespace rio;
using namespace rio::px;

extern "C" {

QH_EXPORT int32_t imageDLM_ditherInitializeWithGamma(int32_t count, const uint8_t *red,
                                                     const uint8_t *green, const uint8_t *blue,
                                                     int32_t maxWidth, double gamma) {
    return setUp(gApplication, count, red, green, blue, maxWidth, gamma);
}

QH_EXPORT int32_t imageDLM_ditherInitialize(int32_t count, const uint8_t *red,
                                            const uint8_t *green, const uint8_t *blue,
                                            int32_t maxWidth) {
    return imageDLM_ditherInitializeWithGamma(count, red, green, blue, maxWidth, 1.0);
}

QH_EXPORT int32_t imageDLM_ditherRowWithOffset(uint8_t *out, const uint8_t *red,
                                               const uint8_t *green, const uint8_t *blue,
                                               int32_t width, int32_t step) {
    return ditherRow(gApplication, out, red, green, blue, width, step);
}

QH_EXPORT int32_t imageDLM_ditherRow(uint8_t *out, const uint8_t *red, const uint8_t *green,
                                     const uint8_t *blue, int32_t width) {
    return imageDLM_ditherRowWithOffset(out, red, green, blue, width, 1);
}

QH_EXPORT void imageDLM_ditherCleanup(void) { release(gApplication); }

QH_EXPORT int32_t imageDLM_RGBToMapWithGamma(uint8_t **mapOut, const uint8_t *rgb,
                                             const ImageSize *size, const uint8_t *red,
                                             const uint8_t *green, const uint8_t *blue,
                                             int32_t count, double gamma,
                                             ImageStopFunc stopFunc) {
    size_t mapBytes;
    if (!mapOut) return IMGERR_BADARG;
    if (int32_t st = checkArgs(rgb, size, red, green, blue, &mapBytes)) return st;
    HostPtr<uint8_t> owned;
    uint8_t *map = *mapOut;
    if (!map) {
        owned = hostAlloc(mapBytes);
        if (!owned) return IMGERR_NOMEMORY;
        map = owned.get();
    }
    const int32_t w = size->x, h = size->y;
    const size_t w3 = 3 * static_cast<size_t>(w);
    DitherSession dither(count, red, green, blue, w, gamma);
    if (dither.status()) return dither.status();
    int32_t status = 0;
    for (int32_t y = 0; y < h; ++y) {
        if ((status = stopRequested(stopFunc, h, y)) != 0) break;
        const uint8_t *row = rgb + static_cast<size_t>(y) * w3;
        dither.row(map + static_cast<size_t>(y) * w, row, row + w, row + 2 * w, w);
    }
    // A stop hands back the partial map too: the caller frees it.
    if (owned) *mapOut = owned.release();
    return status;
}

QH_EXPORT int32_t imageDLM_RGBToMap(uint8_t **mapOut, const uint8_t *rgb, const ImageSize *size,
                                    const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                                    int32_t count, ImageStopFunc stopFunc) {
    if (!mapOut) return IMGERR_BADARG;
    *mapOut = nullptr;
    return imageDLM_RGBToMapWithGamma(mapOut, rgb, size, red, green, blue, count, 1.0, stopFunc);
}

QH_EXPORT int32_t imageDLM_RGBToPackByteWithGamma(uint8_t ***rowsOut, const uint8_t *rgb,
                                                  const ImageSize *size, const uint8_t *red,
                                                  const uint8_t *green, const uint8_t *blue,
                                                  int32_t count, double gamma,
                                                  ImageStopFunc stopFunc) {
    size_t mapBytes;
    if (!rowsOut) return IMGERR_BADARG;
    if (int32_t st = checkArgs(rgb, size, red, green, blue, &mapBytes)) return st;
    const int32_t w = size->x, h = size->y;
    const size_t w3 = 3 * static_cast<size_t>(w);
    RowArray rows;
    if (!rows.create(h)) return IMGERR_NOMEMORY;
    Scratch<> line = scratch(static_cast<size_t>(w));
    Scratch<> packed = scratch(2 * static_cast<size_t>(w) + 2);
    if (!line || !packed) return IMGERR_NOMEMORY;
    DitherSession dither(count, red, green, blue, w, gamma);
    if (dither.status()) return dither.status();
    int32_t status = 0;
    for (int32_t y = 0; y < h; ++y) {
        if ((status = stopRequested(stopFunc, h, y)) != 0) break;
        const uint8_t *row = rgb + static_cast<size_t>(y) * w3;
        dither.row(line.get(), row, row + w, row + 2 * w, w);
        size_t n = packBytes(packed.get(), line.get(), static_cast<size_t>(w));
        uint8_t *dst = rows.allocRow(y, n);
        if (!dst) return IMGERR_NOMEMORY;
        std::memcpy(dst, packed.get(), n);
    }
    // After a stop the rows not made are null; the caller frees the array.
    *rowsOut = rows.release();
    return status;
}

QH_EXPORT int32_t imageDLM_RGBToPackByte(uint8_t ***rowsOut, const uint8_t *rgb,
                                         const ImageSize *size, const uint8_t *red,
                                         const uint8_t *green, const uint8_t *blue, int32_t count,
                                         ImageStopFunc stopFunc) {
    return imageDLM_RGBToPackByteWithGamma(rowsOut, rgb, size, red, green, blue, count, 1.0,
                                           stopFunc);
}

QH_EXPORT int32_t imageDLM_extRGBToMap(void **imageOut, const uint8_t *rgb, const ImageSize *size,
                                       const uint8_t *red, const uint8_t *green,
                                       const uint8_t *blue, int32_t count, int32_t packByte,
                                       ImageStopFunc stopFunc) {
    if (!imageOut) return IMGERR_BADARG;
    if (packByte) {
        uint8_t **rows = nullptr;
        int32_t st = imageDLM_RGBToPackByte(&rows, rgb, size, red, green, blue, count, stopFunc);
        if (rows) *imageOut = rows;
        return st;
    }
    uint8_t *map = nullptr;
    int32_t st = imageDLM_RGBToMap(&map, rgb, size, red, green, blue, count, stopFunc);
    if (map) *imageOut = map;
    return st;
}

}  // extern "C"
