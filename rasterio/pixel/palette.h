// Median-cut palettes over one image or many (a movie needs one palette for
// all its frames): clear, add each image, then cut.
#pragma once
#include <cstdint>

#include "rasterio/imagedlm.h"

namespace rio::px {

class MedianCut {
public:
    MedianCut() { clear(); }
    void clear();
    // Counts every pixel of an IMAGEFMT_RGBROWS raster into the histogram
    // (cells saturate at 255). imageUtil_stopped is asked before each row; a
    // stop returns its nonzero value with the histogram partly filled.
    // IMGERR_BADARG for a bad size or null raster.
    int32_t addImage(const uint8_t *rgb, const ImageSize &size, ImageStopFunc stopFunc);
    // One pixel at a time, for callers with other layouts.
    void addPixel(uint8_t r, uint8_t g, uint8_t b) {
        uint8_t &c = hist_[(r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)];
        if (c != 255) ++c;
    }
    // Cuts the histogram into at most maxColours entries (<= 0 or > 256 mean
    // 256). An empty histogram gives 0 entries. 0 or IMGERR_NOMEMORY.
    int32_t cut(uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                int32_t maxColours) const;

private:
    uint8_t hist_[32768];
};

}  // namespace rio::px
