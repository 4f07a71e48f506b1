// Shared pieces of the geometric operations: source-rectangle stepping,
// row decoding and re-encoding for the row-array formats, bit access.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/raster.h"
#include "rasterio/imagedlm.h"
#include "rasterio/pixel.h"
#include "rasterio/transform.h"

namespace rio::xf {

inline bool validSize(const ImageSize *s) { return s && s->x > 0 && s->y > 0; }

inline bool getBit(const uint8_t *row, int32_t x) { return row[x >> 3] & (0x80 >> (x & 7)); }
inline void setBit(uint8_t *row, int32_t x, bool on) {
    uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    if (on)
        row[x >> 3] |= m;
    else
        row[x >> 3] &= static_cast<uint8_t>(~m);
}

inline size_t bitRowBytes(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }

// Source indices for one axis of a sub-image: D destination samples from the
// span [lower, upper] of a source of n samples. False (nothing to do) for a
// non-finite or absurd span, or D <= 0. `bitSource` selects the bit map
// form of the starting error.
bool stepIndices(int32_t *out, int32_t D, double lower, double upper, int32_t n, bool bitSource);

// The source rectangle, or the whole source for null. False when not finite.
bool sourceRect(const double *rect, const ImageSize &src, double r[4]);

// Index lists for both axes into host scratch; false when nothing is to be
// done (*ok = true) or memory ran out (*ok = false).
struct Steps {
    HostPtr<uint8_t> block;
    int32_t *xs = nullptr;
    int32_t *ys = nullptr;
};
int32_t makeSteps(Steps &s, const ImageSize &dst, const ImageSize &src, const double *rect,
                  bool bitSource, bool *nothing);

// Decoding of one row-array row into a caller buffer.
inline void unpackRow(uint8_t *out, const uint8_t *row, int32_t width) {
    imageDLM_unpackByteBuffer(out, row, width);
}
inline void unrunRow(uint8_t *outBits, const void *row, int32_t width) {
    imageDLM_runLengthDecodeBitMapRow(outBits, static_cast<const uint16_t *>(row), width);
}

// Encodes `width` bytes into a new host block of the exact encoded length
// using `scratch` (2 x width bytes). Null on no memory.
uint8_t *packRow(const uint8_t *bytes, int32_t width, uint8_t *scratch);
// Run-length encodes a bit row into a new host block; scratch holds
// IMAGE_RLE_MAXRUNS(width) runs.
uint8_t *runRow(const uint8_t *bits, int32_t width, uint16_t *scratch);

// Whole-raster conversions between a row array and a contiguous scratch
// raster (format 2 <-> 1, 8 <-> 3), host-allocated.
HostPtr<uint8_t> decodeRows(void *const *rows, const ImageSize &size, int32_t format);
// Encodes `flat` into a new row array (height x sizeof(void*)); null on no
// memory with nothing left allocated.
void **encodeRows(const uint8_t *flat, const ImageSize &size, int32_t format);

}  // namespace rio::xf
