// Size arithmetic for rasters: every width x height x depth product from a
// file or a caller goes through these, so an overflow is an error, not a
// short allocation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>

#include "rasterio/imagedlm.h"

namespace rio {

// a * b into *out; false on overflow.
inline bool mulSize(size_t a, size_t b, size_t *out) {
    return !__builtin_mul_overflow(a, b, out);
}

inline bool addSize(size_t a, size_t b, size_t *out) {
    return !__builtin_add_overflow(a, b, out);
}

// Bytes of one row of a raster format (formats 1, 3..7); 0 for a bad width
// or format, or on overflow.
size_t rowBytes(int32_t width, int32_t format);

// Bytes of a whole raster in a contiguous format, or of the row-pointer array
// of formats 2 and 8. False for sizes <= 0, bad formats or overflow.
bool rasterBytes(const ImageSize &size, int32_t format, size_t *out);

// width * height * depth for positive sizes; false otherwise.
bool pixelBytes(int32_t width, int32_t height, size_t depth, size_t *out);

}  // namespace rio
