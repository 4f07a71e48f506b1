// Rows of palette indices for the palette-file writers (GIF, PICT, WPG):
// from a byte map, from pack-byte rows, or from RGB reduced to an optimised
// palette of 16 or 256 colours (dithered) or to the grey ramp. One object per
// write; the ditherer, when used, is released with it on every path.
#pragma once
#include <cstdint>
#include <optional>

#include "common/raster.h"
#include "pixel/dither.h"
#include "pixel/scratch.h"
#include "rasterio/imagedlm.h"

namespace rio {

class IndexRows {
public:
    // A byte map, or pack-byte rows. The palette is copied (count entries,
    // zero beyond). 0 or IMGERR_NOMEMORY.
    int32_t fromMap(const void *map, bool packByte, const ImageSize &size, const uint8_t *red,
                    const uint8_t *green, const uint8_t *blue, int32_t count);
    // RGB rows: mode 2 (optimised 16), 3 (optimised 256) or 4 (grey ramp).
    // IMGERR_BADARG for other modes; the palette builder's status otherwise
    // (1 when it was stopped).
    int32_t fromRGB(const uint8_t *rgb, const ImageSize &size, int32_t mode, ImageStopFunc stopFunc);

    // Indices of row y (rows asked in any order; dithered rows in order).
    const uint8_t *row(int32_t y);

    int32_t count() const { return count_; }
    const uint8_t *red() const { return red_; }
    const uint8_t *green() const { return green_; }
    const uint8_t *blue() const { return blue_; }

private:
    enum From { Map, PackByte, Dither, Grey };
    From from_ = Map;
    const uint8_t *data_ = nullptr;
    ImageSize size_{};
    int32_t count_ = 0;
    uint8_t red_[256] = {}, green_[256] = {}, blue_[256] = {};
    px::Scratch<uint8_t> rowBuf_;
    std::optional<px::DitherSession> dither_;
};

// Copies count (0..256) palette entries and zeroes the rest of 256.
void copyPalette(uint8_t *r, uint8_t *g, uint8_t *b, const uint8_t *red, const uint8_t *green,
                 const uint8_t *blue, int32_t count);

}  // namespace rio
