// Raster buffers drawn into windows: as they are, scaled and clipped by a
// polygon, and with a transparent colour.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/raster.h"
#include "display/display_internal.h"
#include "pixel/transform_internal.h"
#include "rasterio/display.h"

using namespace rio;

namespace rio::disp {

// Corners are inclusive: x0 = 10 and x1 = 19 give a width of 10. The 64-bit difference keeps
// extreme coordinates from overflowing, and on false the outputs are not written.
bool rectSize(const KelRect &r, int32_t *w, int32_t *h) {
    const int64_t ww = int64_t(r.x1) - r.x0 + 1, hh = int64_t(r.y1) - r.y0 + 1;
    if (ww <= 0 || hh <= 0 || ww > KEL_MAX_DRAW_SIDE || hh > KEL_MAX_DRAW_SIDE) return false;
    *w = static_cast<int32_t>(ww);
    *h = static_cast<int32_t>(hh);
    return true;
}

void drawPlanarRows(void *window, int32_t x, int32_t y, const uint8_t *rgb, int32_t stride, int32_t w,
                    int32_t h) {
    // A raster row holds `stride` red bytes, then as many green and blue ones. With a stride of
    // 100, row 2 has red at 600, green at 700 and blue at 800. Width w may be less than the
    // stride, which crops on the right.
    const size_t row = static_cast<size_t>(stride);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t *p = rgb + 3 * row * static_cast<size_t>(r);
        kelDither_drawClipRow(window, x, y + r, w, p, p + row, p + 2 * row);
    }
}

}  // namespace rio::disp

namespace {

using rio::disp::rectSize;

// The window rectangle the caller named, or the content area.
bool targetRect(void *window, const KelRect *rect, KelRect *out) {
    // A named rectangle is taken as it is, without comparing it with the window.
    if (rect) {
        *out = *rect;
        return true;
    }
    return kelWindow_contentRectGet(out, window) == 0;
}

}  // namespace

extern "C" {

int32_t imageDLM_displayRasterBuffer(void *window, const KelRect *rect, void *image, const ImageSize *size,
                                     int32_t format, int32_t mode, const uint8_t *red, const uint8_t *green,
                                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc) try {
    // Mode 1 draws RGB data directly, mode 5 remaps indices to the screen's palette, and modes 2
    // to 4 expand a map to planar RGB and draw it through the dither rows. Other modes return 0
    // before the arguments are looked at. Nothing is scaled: the raster starts at the rectangle's
    // top left corner.
    const bool colour = mode == 1, mono = mode == 5, expand = mode >= 2 && mode <= 4;
    if (!colour && !mono && !expand) return 0;
    if (!window || !image || !xf::validSize(size)) return IMGERR_BADARG;
    const bool byteMap = format == IMAGEFMT_BYTEMAP || format == IMAGEFMT_BYTEMAP2;
    if (colour && format != IMAGEFMT_RGBROWS && format != IMAGEFMT_RGBPIXELS && format != IMAGEFMT_RGBA)
        return IMGERR_BADARG;
    if (mono && !byteMap) return IMGERR_BADARG;
    // Pack-byte rows are accepted only here, since the expanding path is the one that can tell
    // extMapToRGB about them.
    if (expand && !byteMap && format != IMAGEFMT_PACKBYTE) return IMGERR_BADARG;
    if ((mono || expand) && (!red || !green || !blue || count < 0 || count > 256)) return IMGERR_BADARG;
    KelRect r{};
    int32_t rw, rh;
    // A rectangle that is empty, too large or not obtainable counts as nothing to draw, not as an
    // error.
    if (!targetRect(window, rect, &r) || !rectSize(r, &rw, &rh)) return 0;
    // Only the part of the rectangle that the raster covers.
    const int32_t w = std::min(rw, size->x), h = std::min(rh, size->y);
    // The far corner is inclusive, hence the - 1: a raster 150 wide in a rectangle 200 wide ends
    // at x0 + 149.
    const KelRect part{r.x0, r.y0, r.x0 + w - 1, r.y0 + h - 1};
    if (colour) {
        if (format == IMAGEFMT_RGBROWS) {
            disp::drawPlanarRows(window, r.x0, r.y0, static_cast<const uint8_t *>(image), size->x, w, h);
        } else {
            const int32_t bpp = format == IMAGEFMT_RGBA ? 4 : 3;
            // The stride comes from the full raster width, not from w, so a cropped draw still
            // steps from row to row correctly.
            kelWindow_rgbDataDraw(window, &part, static_cast<const uint8_t *>(image), size->x * bpp,
                                  format == IMAGEFMT_RGBA ? 2 : 1, 0);
        }
        return 0;
    }
    if (mono) {
        // A copy, so that drawing a buffer twice does not remap it twice.
        HostPtr<uint8_t> copy = allocRaster(*size, IMAGEFMT_BYTEMAP);
        if (!copy) return IMGERR_NOMEMORY;
        const int32_t screen = kelWindow_screenNumGet(window);
        int32_t st = imageDLM_remapToScreenPalette(copy.get(), static_cast<const uint8_t *>(image), size, red,
                                                   green, blue, count, screen);
        if (st != 0) return st;
        kelWindow_rasterDataDraw(window, &part, copy.get(), size->x, 0, 0, 0, 0);
        return 0;
    }
    uint8_t *rgb = nullptr;
    int32_t st = imageDLM_extMapToRGB(&rgb, image, size, red, green, blue, format == IMAGEFMT_PACKBYTE ? 1 : 0,
                                      stopFunc);
    // Takes ownership before the status is tested, so a buffer handed back along with an error is
    // freed as well.
    HostPtr<uint8_t> own(rgb);
    if (st != 0) return st;
    if (!rgb) return IMGERR_NOMEMORY;
    disp::drawPlanarRows(window, r.x0, r.y0, rgb, size->x, w, h);
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_drawClippedRaster(void *window, const KelRect *rect, const void *data, const ImageSize *size,
                                   int32_t format, const DPoint2d *polygon, int32_t count, int32_t inside,
                                   int32_t setValue, const int32_t *clearValuePtr, intptr_t,
                                   intptr_t drawFlags, ImageStopFunc stopFunc) try {
    // Stretches the raster over the whole rectangle and draws the part the polygon selects. The
    // polygon comes in raster coordinates and is scaled to rectangle pixels; scanPolygon then
    // calls span with a row and an inclusive x range, span has build prepare that row, and drawRun
    // sends it to the window.
    const bool bits = format == IMAGEFMT_BITMAP || format == IMAGEFMT_RLEBITMAP;
    const bool colour = format == IMAGEFMT_RGBROWS;
    if (!bits && !colour && format != IMAGEFMT_BYTEMAP && format != IMAGEFMT_BYTEMAP2 &&
        format != IMAGEFMT_PACKBYTE)
        return IMGERR_BADARG;
    // A null polygon is accepted only with a count of 0.
    if (!window || !rect || !data || !xf::validSize(size) || (!polygon && count > 0) || count < 0)
        return IMGERR_BADARG;
    int32_t W, H;
    if (!rectSize(*rect, &W, &H)) return IMGERR_BADARG;
    std::vector<DPoint2d> pts(static_cast<size_t>(count));
    // Multiply before dividing: the raster corners land exactly on the rect.
    for (int32_t i = 0; i < count; ++i) pts[i] = {polygon[i].x * W / size->x, polygon[i].y * H / size->y};
    // One destination row of values (and for bit maps without a clear value
    // a mask of set pixels), rebuilt when the source row changes.
    const size_t rowBytes = static_cast<size_t>(W) * 3;
    // Three bytes per pixel is what the colour format needs; the index formats use just the first
    // W bytes of `row`.
    HostPtr<uint8_t> row = hostAlloc(rowBytes), mask = hostAlloc(static_cast<size_t>(W)),
                     planar = hostAlloc(rowBytes);
    if (!row || !mask || !planar) return IMGERR_NOMEMORY;
    const ImageSize dst{W, 1};
    // No source row has this number, so the first call builds.
    int32_t held = -1;
    auto build = [&](int32_t srow) {
        // When the raster is enlarged, neighbouring window rows share a source row: with 100 rows
        // stretched over 300, y = 0, 1 and 2 all use row 0 and it is scaled once. Polygon rows
        // split into several spans gain in the same way.
        if (srow == held) return;
        held = srow;
        // Two corners, x before y, covering the full width of the single row srow; the extractors
        // scale it to the W x 1 destination.
        const double src[4] = {0, double(srow), double(size->x - 1), double(srow)};
        switch (format) {
        case IMAGEFMT_BITMAP:
        case IMAGEFMT_RLEBITMAP: {
            const int32_t rl = format == IMAGEFMT_RLEBITMAP;
            imageDLM_subByteMapFromBitMap(row.get(), &dst, data, size, src, setValue,
                                          clearValuePtr ? *clearValuePtr : 0, rl);
            // Set pixels are marked with 1 in a separate row because setValue may itself be 0, and
            // `row` alone could not then tell set from clear.
            if (!clearValuePtr) imageDLM_subByteMapFromBitMap(mask.get(), &dst, data, size, src, 1, 0, rl);
            break;
        }
        case IMAGEFMT_PACKBYTE:
            imageDLM_subByteMapFromPackByte(row.get(), &dst, static_cast<uint8_t *const *>(data), size, src,
                                            nullptr);
            break;
        case IMAGEFMT_RGBROWS:
            imageDLM_extractRGBSubImage(planar.get(), &dst, static_cast<const uint8_t *>(data), size, src);
            // Turns three planes into interleaved pixels for rgbDataDraw. With W = 100, pixel 5 is
            // gathered from bytes 5, 105 and 205 and goes to 15, 16 and 17.
            for (int32_t x = 0; x < W; ++x) {
                row.get()[3 * x] = planar.get()[x];
                row.get()[3 * x + 1] = planar.get()[W + x];
                row.get()[3 * x + 2] = planar.get()[2 * W + x];
            }
            break;
        default:
            imageDLM_extractByteMapSubImage(row.get(), &dst, static_cast<const uint8_t *>(data), size, src,
                                            nullptr);
        }
    };
    auto drawRun = [&](int32_t y, int32_t lo, int32_t hi) {
        // lo and hi are offsets within the rectangle, both inclusive, and index the scaled row
        // directly.
        const KelRect run{rect->x0 + lo, rect->y0 + y, rect->x0 + hi, rect->y0 + y};
        if (colour)
            kelWindow_rgbDataDraw(window, &run, row.get() + 3 * static_cast<size_t>(lo), 0, 1, drawFlags);
        else
            kelWindow_rasterDataDraw(window, &run, row.get() + lo, 0, 0, 0, 0, drawFlags);
    };
    auto span = [&](int32_t y, int32_t lo, int32_t hi) -> int32_t {
        // Rounds down to the source row: y = 299 of H = 300 over 100 source rows gives 99. The
        // product is taken in 64 bits, as two large heights could overflow 32.
        build(static_cast<int32_t>(std::min<int64_t>(int64_t(y) * size->y / H, size->y - 1)));
        if (bits && !clearValuePtr) {
            // Clear pixels stay as they are: draw the runs of set ones.
            for (int32_t x = lo; x <= hi;) {
                while (x <= hi && !mask.get()[x]) ++x;
                int32_t s = x;
                while (x <= hi && mask.get()[x]) ++x;
                // If the skipping loop ran to the end of the span, s equals x and there is no run.
                // A mask of 0 1 1 0 1 draws 1 to 2, then 4 to 4.
                if (x > s) drawRun(y, s, x - 1);
            }
        } else {
            drawRun(y, lo, hi);
        }
        return 0;
    };
    auto rowDone = [](int32_t, bool) { return 0; };
    // An empty vector's data() may be null, so a count of 0 passes the address of a dummy point
    // instead.
    const DPoint2d none{0, 0};
    return xf::scanPolygon(ImageSize{W, H}, count ? pts.data() : &none, count, inside == 0, stopFunc,
                           nullptr, span, rowDone);
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_transparentRasterDataDraw(void *window, const KelRect *rect, const uint8_t *map,
                                           int32_t stride, intptr_t a, intptr_t b, intptr_t c, intptr_t extra,
                                           int32_t transparent) try {
    // Draws an index raster but skips pixels of one value. Unusable arguments return 0 just as
    // success does, so a caller cannot learn from the status whether anything was drawn.
    int32_t w, h;
    if (!window || !rect || !map || !rectSize(*rect, &w, &h)) return 0;
    // A stride of 0 means rows packed at the rectangle's width.
    if (stride == 0) stride = w;
    if (stride < w) return 0;
    // The platform call is tried first, and 0 from it ends the work. Any other result falls
    // through to drawing the runs here.
    if (win32Intface_transparentRasterDataDraw(window, rect, map, stride, a, b, c, extra,
                                               transparent | 0x01000000) == 0)
        return 0;
    // Pixels are bytes, so just the low 8 bits of the argument are compared.
    const uint8_t key = static_cast<uint8_t>(transparent);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *row = map + static_cast<size_t>(stride) * static_cast<size_t>(y);
        for (int32_t x = 0; x < w;) {
            while (x < w && row[x] == key) ++x;
            // Start of a run of visible pixels. With key 0, the row 0 0 5 7 0 gives one run from 2
            // to 3, drawn from row + 2.
            const int32_t s = x;
            while (x < w && row[x] != key) ++x;
            if (x > s) {
                const KelRect run{rect->x0 + s, rect->y0 + y, rect->x0 + x - 1, rect->y0 + y};
                kelWindow_rasterDataDraw(window, &run, row + s, 0, a, b, c, extra);
            }
        }
    }
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_transparentRgbDataDraw(void *window, const KelRect *rect, int32_t stride, const uint8_t *rgb,
                                        int32_t layout, const KelRect *clipRect, const uint8_t *transparent) try {
    // Distance between two samples of one channel: 1 for planar rows, 3 or 4 for interleaved
    // pixels. Layouts 5 to 7 are handled here exactly like 0 to 2.
    int32_t step;
    switch (layout) {
    case 0: case 5: step = 1; break;
    case 1: case 6: step = 3; break;
    case 2: case 7: step = 4; break;
    default: return IMGERR_TYPENOTFOUND;
    }
    int32_t w, h;
    if (!window || !rect || !rgb || !transparent || !rectSize(*rect, &w, &h)) return IMGERR_BADARG;
    if (stride == 0) stride = w;
    if (stride < w) return IMGERR_BADARG;
    auto *win = static_cast<KelWindow *>(window);
    // Copied before the override is replaced, so the caller's clipping can be put back at the end.
    const KelClipDescr saved = win->clipOverride;
    if (clipRect) kelWindow_clipOverrideSet(window, clipRect);
    // The stride counts pixels. A planar row holds three planes, so a stride of 100 makes 300
    // bytes for step 1 and 400 for step 4.
    const size_t rowBytes = static_cast<size_t>(stride) * static_cast<size_t>(step == 1 ? 3 : step);
    const uint8_t tr = transparent[0], tg = transparent[1], tb = transparent[2];
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *row = rgb + rowBytes * static_cast<size_t>(y);
        // Points at the first sample of each channel: one stride apart in planar rows, one byte
        // apart in interleaved ones. With step applied to x, a single test then serves all
        // layouts.
        const uint8_t *R = row, *G = step == 1 ? row + stride : row + 1, *B = step == 1 ? row + 2 * stride : row + 2;
        auto clear = [&](int32_t x) {
            const size_t i = static_cast<size_t>(x) * static_cast<size_t>(step);
            // A pixel is skipped only if all three channels match; a fourth byte is not looked at.
            return R[i] == tr && G[i] == tg && B[i] == tb;
        };
        for (int32_t x = 0; x < w;) {
            while (x < w && clear(x)) ++x;
            const int32_t s = x;
            while (x < w && !clear(x)) ++x;
            // The channel pointers stay at the start of the row and s goes along as the offset,
            // unlike the raster version above, which advances its pointer.
            if (x > s) kelDither_drawClipRowWithOffset(window, rect->x0 + s, rect->y0 + y, x - s, R, G, B, step, s);
        }
    }
    // Undoes the override set before the loop: the earlier rectangle if there was one, else none.
    // A return added between the two places would have to do the same, or the window would keep
    // this call's clipping.
    if (clipRect) {
        if (saved.hasRect)
            kelWindow_clipOverrideSet(window, &saved.rect);
        else
            kelWindow_clipOverrideSet(window, nullptr);
    }
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"
