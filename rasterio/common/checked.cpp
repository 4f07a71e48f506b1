/*
 * Turns raster dimensions and a format code into byte counts, with 0 or false for what cannot be
 * sized.
 */
#include "common/checked.h"

namespace rio {

size_t rowBytes(int32_t width, int32_t format) {
    if (width <= 0) return 0;
    size_t w = static_cast<size_t>(width);
    switch (format) {
        // Rows are padded to whole bytes: 9 pixels take 2.
        case IMAGEFMT_BITMAP: return (w + 7) / 8;
        case IMAGEFMT_BYTEMAP:
        case IMAGEFMT_BYTEMAP2: return w;
        case IMAGEFMT_RGBROWS:
        case IMAGEFMT_RGBPIXELS: return 3 * w;
        case IMAGEFMT_RGBA: return 4 * w;
        default: return 0;
    }
}

bool rasterBytes(const ImageSize &size, int32_t format, size_t *out) {
    if (size.x <= 0 || size.y <= 0) return false;
    size_t h = static_cast<size_t>(size.y);
    if (format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE)
        return mulSize(sizeof(void *), h, out);
    size_t row = rowBytes(size.x, format);
    // An unknown format gives a row of 0, which mulSize alone would accept as a valid size of 0.
    return row != 0 && mulSize(row, h, out);
}

bool pixelBytes(int32_t width, int32_t height, size_t depth, size_t *out) {
    if (width <= 0 || height <= 0) return false;
    size_t t;
    return mulSize(static_cast<size_t>(width), static_cast<size_t>(height), &t) &&
           mulSize(t, depth, out);
}

}  // namespace rio
