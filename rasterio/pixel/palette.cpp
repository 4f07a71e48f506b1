// Palettes: median cut, the balanced palette, screen palettes and maps, and
// small map utilities.
#include "pixel/palette.h"

#include <cstring>

#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "pixel/scratch.h"
#include "quillhost/screens.h"

namespace rio::px {
namespace {

// A median-cut box: a pixel count and inclusive cell bounds per axis
// (0 red, 1 green, 2 blue).
struct Box {
    // The sum of the histogram cells inside the bounds. split keeps it by arithmetic and shrink
    // drops only empty planes, so it needs no recount. At most 32768 cells of 255 add up to
    // 8355840, well within 32 bits.
    uint32_t count;
    // Cell coordinates 0..31, not 8-bit colour values.
    uint8_t lo[3], hi[3];
};

// Five bits per axis with blue lowest, so the cells along blue are contiguous and planeSum can
// walk them through one row pointer. Cell (1, 2, 3) is 1024 + 64 + 3 = 1091.
inline size_t cellIndex(int r, int g, int b) {
    return static_cast<size_t>(r) << 10 | static_cast<size_t>(g) << 5 | static_cast<size_t>(b);
}

// Sum of the cells of `box` whose coordinate on `axis` is v.
uint32_t planeSum(const uint8_t *hist, const Box &box, int axis, int v) {
    int lo[3] = {box.lo[0], box.lo[1], box.lo[2]}, hi[3] = {box.hi[0], box.hi[1], box.hi[2]};
    // Pinning one axis to v turns the three loops into a walk over a single plane, still limited
    // by the box on the other two axes.
    lo[axis] = hi[axis] = v;
    uint32_t s = 0;
    for (int r = lo[0]; r <= hi[0]; ++r)
        for (int g = lo[1]; g <= hi[1]; ++g) {
            const uint8_t *row = hist + cellIndex(r, g, 0);
            for (int b = lo[2]; b <= hi[2]; ++b) s += row[b];
        }
    return s;
}

// Moves each bound inward (red low, red high, green low, ... blue high)
// until its plane holds an occupied cell; a box without one ends with a low
// bound above its high bound.
void shrink(const uint8_t *hist, Box &box) {
    for (int axis = 0; axis < 3; ++axis) {
        // The bounds test comes first: a low bound that has passed the high one may be 32, which
        // planeSum must not index.
        while (box.lo[axis] <= box.hi[axis] && planeSum(hist, box, axis, box.lo[axis]) == 0)
            ++box.lo[axis];
        if (box.lo[axis] > box.hi[axis]) return;
        // The low plane is known to be occupied here, so the high bound stops there at the latest
        // and cannot wrap below 0.
        while (box.hi[axis] > box.lo[axis] && planeSum(hist, box, axis, box.hi[axis]) == 0)
            --box.hi[axis];
    }
}

// False for a box of one cell. split relies on this, as it needs a plane above the low one on the
// axis it picks.
bool splittable(const Box &b) {
    return b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
}

// Splits `box` at the median of its longest axis (green wins its ties)
// into itself and `out`.
void split(const uint8_t *hist, Box &box, Box &out) {
    int er = box.hi[0] - box.lo[0], eg = box.hi[1] - box.lo[1], eb = box.hi[2] - box.lo[2];
    // Green is taken when it is at least as long as both others; otherwise red beats blue on a
    // tie. Extents 10, 10, 4 give green and 12, 8, 12 give red.
    int axis = (eg < er || eg < eb) ? (er < eb ? 2 : 0) : 1;
    int low = box.lo[axis], high = box.hi[axis];
    // Indexed by the cell coordinate itself; only low..high is filled.
    uint32_t s[32];
    for (int v = low; v <= high; ++v) s[v] = planeSum(hist, box, axis, v);
    const uint32_t c = box.count;
    // The lower half takes its first plane unconditionally and the loop below stops before the
    // high plane. Both end planes of a shrunk box are occupied, so neither half comes out empty.
    // Plane sums 10, 20, 30, 40 give c / 2 = 50: 10 + 20 fits, 60 does not, so the halves hold 30
    // and 70.
    uint32_t m = s[low];
    int j = low + 1;
    while (j < high && m + s[j] <= c / 2) m += s[j++];
    // Copied before the box is narrowed, so that the upper half inherits the old high bound and
    // the bounds of the other axes.
    out = box;
    box.hi[axis] = static_cast<uint8_t>(j - 1);
    box.count = m;
    out.lo[axis] = static_cast<uint8_t>(j);
    out.count = c - m;
    // Both halves are tightened at once, because the next choice of axis and the final colours are
    // read straight from the bounds.
    shrink(hist, box);
    shrink(hist, out);
}

// 256 is the size of the palette planes, and a negative count becomes 0 before any cast to size_t.
int32_t clampCount(int32_t n) { return n < 0 ? 0 : n > 256 ? 256 : n; }

// The screen's palette, at most 256 entries, as three planes; the count.
int32_t screenPalette(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                      int32_t screen) {
    if (screen < 0 || screen >= graphConfigP->numScreens) return IMGERR_BADARG;
    uint8_t rgb[3 * 256];
    int32_t count = 0;
    const uint8_t *table = rgb;
    // A nonzero result falls back to the screen's colour settings. A missing table there counts as
    // 0 entries, so the null pointer is never read.
    if (kelGraph_getPalette(screen, rgb, 256, &count) != 0) {
        const KelColorSettings *cs = kelColor_getColorSettings(screen);
        if (!cs) return IMGERR_BADARG;
        count = cs->colorTable ? cs->count : 0;
        table = cs->colorTable;
    }
    count = clampCount(count);
    // With no entries the palette becomes black and white, so a successful call yields at least
    // one entry for the searches that follow.
    if (count == 0) {
        red[0] = green[0] = blue[0] = 0;
        red[1] = green[1] = blue[1] = 255;
        *countOut = 2;
        return 0;
    }
    // The source holds interleaved triples; the callers want separate planes.
    for (int32_t i = 0; i < count; ++i) {
        red[i] = table[3 * i];
        green[i] = table[3 * i + 1];
        blue[i] = table[3 * i + 2];
    }
    *countOut = count;
    return 0;
}

int32_t screenMap(uint8_t *mapOut, int32_t screen, const uint8_t *red, const uint8_t *green,
                  const uint8_t *blue, int32_t count) {
    if (screen < 0 || screen >= graphConfigP->numScreens) return IMGERR_BADSCREEN;
    if (!mapOut || !red || !green || !blue) return IMGERR_BADARG;
    uint8_t sr[256], sg[256], sb[256];
    int32_t sn = 0;
    // Any failure becomes IMGERR_BADSCREEN here, while imageDLM_getScreenPalette passes on the
    // IMGERR_BADARG that screenPalette returns.
    if (screenPalette(sr, sg, sb, &sn, screen)) return IMGERR_BADSCREEN;
    // The planes are packed sn apart, not 256 apart: with 16 entries green starts at 16 and blue
    // at 32.
    uint8_t planes[3 * 256];
    std::memcpy(planes, sr, static_cast<size_t>(sn));
    std::memcpy(planes + sn, sg, static_cast<size_t>(sn));
    std::memcpy(planes + 2 * sn, sb, static_cast<size_t>(sn));
    int32_t hsv[3 * 256];
    kelColor_calcHsvTablePackedOrUnpacked(hsv, planes, sn, 0);
    // Indices from count up map to screen entry 0, so every byte value has a defined result.
    std::memset(mapOut, 0, 256);
    int32_t n = clampCount(count);
    for (int32_t i = 0; i < n; ++i) {
        int32_t c[3];
        kelColor_rgbToHsv(c, red[i], green[i], blue[i]);
        int64_t bestD = INT64_MAX;
        int32_t best = 0;
        for (int32_t e = 0; e < sn; ++e) {
            int64_t dh = c[0] - hsv[3 * e], ds = c[1] - hsv[3 * e + 1], dv = c[2] - hsv[3 * e + 2];
            // Hue counts only when the source colour's second component is at least 3. For (200,
            // 2, 90) against (10, 0, 90) the distance is 4; with a second component of 3 it would
            // be 9 + 190 * 190 = 36109.
            int64_t d = ds * ds + dv * dv + (c[1] >= 3 ? dh * dh : 0);
            // The strict comparison keeps the lowest index among equal distances.
            if (d < bestD) bestD = d, best = e;
        }
        mapOut[i] = static_cast<uint8_t>(best);
    }
    return 0;
}

double screenGamma(int32_t screen) {
    const KelDisplayDescr *d = kelGraph_getDisplayDescr(screen);
    return d ? d->gamma : 1.0;  // a gamma <= 0 or not finite is no gamma
}

// Shared by all calls of imageDLM_getOptimizedPalette, which clears it first; two such calls must
// not overlap.
MedianCut gCut;  // the module-wide histogram

}  // namespace

void MedianCut::clear() { std::memset(hist_, 0, sizeof hist_); }

// Adds to whatever the histogram holds, so clear must run first unless images are to be combined.
// After a stop the rows already read remain counted.
int32_t MedianCut::addImage(const uint8_t *rgb, const ImageSize &size, ImageStopFunc stopFunc) {
    size_t n;
    if (!rgb || !pixelBytes(size.x, size.y, 3, &n)) return IMGERR_BADARG;
    const size_t w = static_cast<size_t>(size.x);
    for (int32_t y = 0; y < size.y; ++y) {
        if (int32_t st = stopRequested(stopFunc, 0, 0)) return st;
        // Each image row is stored as w red bytes, then w green, then w blue.
        const uint8_t *r = rgb + static_cast<size_t>(y) * 3 * w, *g = r + w, *b = g + w;
        for (size_t x = 0; x < w; ++x) addPixel(r[x], g[x], b[x]);
    }
    return 0;
}

int32_t MedianCut::cut(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                       int32_t maxColours) const {
    // A limit of zero, below zero or above 256 means 256.
    const int32_t limit = (maxColours <= 0 || maxColours > 256) ? 256 : maxColours;
    Scratch<Box> boxes = scratch<Box>(static_cast<size_t>(limit));
    if (!boxes) return IMGERR_NOMEMORY;
    uint32_t total = 0;
    for (uint8_t c : hist_) total += c;
    int32_t nb = 0;
    // An empty histogram makes no box; the loop below then ends at once and the call succeeds with
    // a count of 0.
    if (total) {
        Box &first = boxes[0];
        first = {total, {0, 0, 0}, {31, 31, 31}};
        shrink(hist_, first);
        nb = 1;
    }
    // Each round splits the most populated box that still spans more than one cell; on equal
    // counts the later box wins. The order of the boxes is the order of the palette.
    while (nb < limit) {
        int32_t pick = -1;
        for (int32_t i = 0; i < nb; ++i)
            if (splittable(boxes[i]) && (pick < 0 || boxes[i].count >= boxes[pick].count)) pick = i;
        // Once every box is a single cell the palette stays shorter than the limit: an image
        // occupying five cells gives at most five entries.
        if (pick < 0) break;
        split(hist_, boxes[pick], boxes[nb]);
        ++nb;
    }
    for (int32_t i = 0; i < nb; ++i) {
        const Box &b = boxes[i];
        // The middle of the box, (lo + hi) / 2, times the cell width of 8. Bounds 10..13 give 92,
        // and a box at cell 31 gives 248, the largest possible value.
        red[i] = static_cast<uint8_t>((b.lo[0] + b.hi[0]) * 4);
        green[i] = static_cast<uint8_t>((b.lo[1] + b.hi[1]) * 4);
        blue[i] = static_cast<uint8_t>((b.lo[2] + b.hi[2]) * 4);
    }
    *countOut = nb;
    return 0;
}

}  // namespace rio::px

using namespace rio;
using namespace rio::px;

extern "C" {

QH_EXPORT int32_t imageDLM_getOptimizedPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                               int32_t *countOut, int32_t maxColours,
                                               const uint8_t *rgb, const ImageSize *size,
                                               ImageStopFunc stopFunc) {
    size_t n;
    if (!red || !green || !blue || !countOut || !rgb || !size ||
        !pixelBytes(size->x, size->y, 3, &n))
        return IMGERR_BADARG;
    gCut.clear();
    if (gCut.addImage(rgb, *size, stopFunc) != 0) return 1;  // stopped: outputs untouched
    return gCut.cut(red, green, blue, countOut, maxColours);
}

QH_EXPORT int32_t imageDLM_getBalancedPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                              int32_t *countOut) {
    if (!red || !green || !blue || !countOut) return IMGERR_BADARG;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                // A 6 x 6 x 6 cube in steps of 51 fills entries 0..215: r = 5, g = 0, b = 2 is
                // entry 182 with colour (255, 0, 102).
                int i = 36 * r + 6 * g + b;
                red[i] = static_cast<uint8_t>(51 * r);
                green[i] = static_cast<uint8_t>(51 * g);
                blue[i] = static_cast<uint8_t>(51 * b);
            }
    // The other 40 entries are greys from 6 to 240. Black and white are already in the cube, at 0
    // and 215.
    for (int k = 0; k < 40; ++k) red[216 + k] = green[216 + k] = blue[216 + k] = uint8_t(6 * (k + 1));
    *countOut = 256;
    return 0;
}

QH_EXPORT int32_t imageDLM_getScreenPalette(uint8_t *red, uint8_t *green, uint8_t *blue,
                                            int32_t *countOut, int32_t screen) {
    if (!red || !green || !blue || !countOut) return IMGERR_BADARG;
    return screenPalette(red, green, blue, countOut, screen);
}

// Writes 256 bytes to mapOut whatever the count is.
QH_EXPORT int32_t imageDLM_computeScreenMap(uint8_t *mapOut, int32_t screen, const uint8_t *red,
                                            const uint8_t *green, const uint8_t *blue,
                                            int32_t count) {
    return screenMap(mapOut, screen, red, green, blue, count);
}

QH_EXPORT int32_t imageDLM_remapToScreenPalette(uint8_t *mapOut, const uint8_t *map,
                                                const ImageSize *size, const uint8_t *red,
                                                const uint8_t *green, const uint8_t *blue,
                                                int32_t count, int32_t screen) {
    uint8_t table[256];
    // The screen is checked before the image arguments, so a bad screen is reported even when the
    // map is null too.
    if (int32_t st = screenMap(table, screen, red, green, blue, count)) return st;
    size_t n;
    if (!mapOut || !map || !size || !pixelBytes(size->x, size->y, 1, &n)) return IMGERR_BADARG;
    // Each byte is read before the same position is written, so mapOut may be the same buffer as
    // map.
    for (size_t i = 0; i < n; ++i) mapOut[i] = table[map[i]];
    return 0;
}

QH_EXPORT int32_t imageDLM_RGBToScreenMap(uint8_t **mapOut, const uint8_t *rgb,
                                          const ImageSize *size, int32_t screen,
                                          ImageStopFunc stopFunc) {
    uint8_t r[256], g[256], b[256];
    int32_t n = 0;
    if (screenPalette(r, g, b, &n, screen)) return IMGERR_BADSCREEN;
    // A non-null *mapOut is filled in place; a null one receives a new map.
    return imageDLM_RGBToMapWithGamma(mapOut, rgb, size, r, g, b, n, screenGamma(screen),
                                      stopFunc);
}

QH_EXPORT int32_t imageDLM_extRGBToScreenMap(void **imageOut, const uint8_t *rgb,
                                             const ImageSize *size, int32_t screen,
                                             int32_t packByte, ImageStopFunc stopFunc) {
    if (!imageOut) return IMGERR_BADARG;
    uint8_t r[256], g[256], b[256];
    int32_t n = 0;
    if (screenPalette(r, g, b, &n, screen)) return IMGERR_BADSCREEN;
    double gamma = screenGamma(screen);
    if (packByte) {
        // Starting from null tells whether an image was made. A stop can return a partial image
        // along with its status, while a failure without an image leaves *imageOut as it was.
        uint8_t **rows = nullptr;
        int32_t st = imageDLM_RGBToPackByteWithGamma(&rows, rgb, size, r, g, b, n, gamma, stopFunc);
        if (rows) *imageOut = rows;
        return st;
    }
    uint8_t *map = nullptr;
    int32_t st = imageDLM_RGBToMapWithGamma(&map, rgb, size, r, g, b, n, gamma, stopFunc);
    if (map) *imageOut = map;
    return st;
}

// A plain map gives flags of 0 or 1, packed rows give pixel counts capped at 255; nonzero means
// used in both.
QH_EXPORT int32_t imageDLM_getMapUsage(uint8_t *usageOut, const void *image, const ImageSize *size,
                                       int32_t packByte) {
    size_t n;
    if (!usageOut || !image || !size || !pixelBytes(size->x, size->y, 1, &n)) return IMGERR_BADARG;
    std::memset(usageOut, 0, 256);
    if (!packByte) {
        const uint8_t *map = static_cast<const uint8_t *>(image);
        for (size_t i = 0; i < n; ++i) usageOut[map[i]] = 1;
        return 0;
    }
    uint32_t counts[256] = {0};
    const size_t w = static_cast<size_t>(size->x);
    uint8_t *const *rows = static_cast<uint8_t *const *>(image);
    for (int32_t y = 0; y < size->y; ++y) {
        const uint8_t *p = rows[y];
        // Rows not made because of a stop are null and add nothing.
        if (!p) continue;
        for (size_t done = 0; done < w;) {
            // A positive control byte c is followed by c literal pixels, a negative one by a
            // single pixel repeated -c times, and 0 is skipped. With w = 8 the bytes 3, 7, 7, 9,
            // -5, 4 count 7 twice, 9 once and 4 five times.
            int8_t c = static_cast<int8_t>(*p++);
            if (c > 0) {
                // Only pixels still inside the row are counted, though p moves past the whole
                // literal run.
                size_t k = static_cast<size_t>(c) < w - done ? static_cast<size_t>(c) : w - done;
                for (size_t i = 0; i < k; ++i) ++counts[p[i]];
                p += c;
                done += k;
            } else if (c < 0) {
                size_t k = static_cast<size_t>(-static_cast<int32_t>(c));
                if (k > w - done) k = w - done;
                counts[*p++] += static_cast<uint32_t>(k);
                done += k;
            }
        }
    }
    // Capped before narrowing, as 256 uses would otherwise become 0 and look unused.
    for (int i = 0; i < 256; ++i) usageOut[i] = static_cast<uint8_t>(counts[i] > 255 ? 255 : counts[i]);
    return 0;
}

QH_EXPORT int32_t imageDLM_setMapIfRGBMatch(void *image, int32_t index, const uint8_t *rgb,
                                            const ImageSize *size, const uint8_t *colour,
                                            int32_t packByte) {
    size_t n;
    if (!image || !rgb || !colour || !size || !pixelBytes(size->x, size->y, 3, &n))
        return IMGERR_BADARG;
    const size_t w = static_cast<size_t>(size->x);
    // Only the low eight bits of index are kept.
    const uint8_t v = static_cast<uint8_t>(index);
    auto match = [&](const uint8_t *row, size_t x) {
        return row[x] == colour[0] && row[w + x] == colour[1] && row[2 * w + x] == colour[2];
    };
    if (!packByte) {
        uint8_t *map = static_cast<uint8_t *>(image);
        for (int32_t y = 0; y < size->y; ++y) {
            const uint8_t *row = rgb + static_cast<size_t>(y) * 3 * w;
            uint8_t *m = map + static_cast<size_t>(y) * w;
            for (size_t x = 0; x < w; ++x)
                if (match(row, x)) m[x] = v;
        }
        return 0;
    }
    // Pack-byte rows: decode, set pixel by pixel, re-encode; in place when
    // the new encoding is not longer, else into a new row.
    uint8_t **rows = static_cast<uint8_t **>(image);
    Scratch<> line = scratch(w), packed = scratch(2 * w + 2);
    if (!line || !packed) return IMGERR_NOMEMORY;
    for (int32_t y = 0; y < size->y; ++y) {
        if (!rows[y]) continue;
        const uint8_t *row = rgb + static_cast<size_t>(y) * 3 * w;
        size_t used = 0;
        // The rows carry no length, so SIZE_MAX is passed as the input size; used serves below as
        // the length of the old encoding.
        unpackBytes(line.get(), w, rows[y], SIZE_MAX, &used);
        bool changed = false;
        for (size_t x = 0; x < w; ++x)
            if (match(row, x) && line[x] != v) line[x] = v, changed = true;
        // Rows without a change keep their exact bytes and their address.
        if (!changed) continue;
        size_t len = packBytes(packed.get(), line.get(), w);
        // Bytes left over after a shorter encoding are not reached, since decoding ends once w
        // pixels are out. A changed pixel inside a long run can split it and make the encoding
        // longer.
        if (len <= used) {
            std::memcpy(rows[y], packed.get(), len);
            continue;
        }
        uint8_t *fresh = static_cast<uint8_t *>(dlmSystem_kelMalloc(len));
        // Rows before this one are already updated when this fails; this one is still whole, as it
        // is freed only after its replacement is filled.
        if (!fresh) return IMGERR_NOMEMORY;
        std::memcpy(fresh, packed.get(), len);
        dlmSystem_kelFree(rows[y]);
        rows[y] = fresh;
    }
    return 0;
}

// Every failed lookup returns the colour given, so the caller gets a usable value and no error.
QH_EXPORT int32_t imageDLM_safeForegroundColor(int32_t colour, void *context, void *window) {
    KelColorDescr fg, bg;
    if (kelColorPal_getColorDescr(context, colour, &fg) != 0) return colour;
    const KelDisplayDescr *d = kelGraph_getDisplayDescr(kelWindow_screenNumGet(window));
    bool system = kelGraphPrefsP && kelGraphPrefsP->viewSystemBackground && d &&
                  d->systemBackground && d->systemColorsValid;
    // The system colour stands in for the window's own background only when the preference is on
    // and the screen reports both a system background and valid system colours.
    int32_t st = system ? kelWindow_systemColorGet(7, &bg) : kelWindow_backgroundCDGet(window, &bg);
    if (st != 0) return colour;
    // Only an exact match of all three channels is replaced; a foreground one step away from the
    // background is kept.
    if (fg.red != bg.red || fg.green != bg.green || fg.blue != bg.blue) return colour;
    uint8_t rgb[3];
    int32_t out;
    if (kelColorDescr_getBestBWContrast(&bg, rgb) != 0) return colour;
    if (kelColor_elementColorFromRGB(context, rgb, &out) != 0) return colour;
    return out;
}

}  // extern "C"
