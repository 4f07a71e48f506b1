// WordPerfect graphics version 1 (type 8), written as one bitmap record of
// 4- or 8-bit rows, each coded by itself (runs and literal units).
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec_table.h"

namespace rio::wpg {

// Codes one row of n bytes into `out` (room for 2 n bytes); returns the
// coded length. At each position: a run of L >= 2 equal bytes as
// (0x80 | c, byte) with c = min(L - 1, 127), advancing by c; else a literal
// unit (k, k bytes), k the least of 127, the bytes left, and the distance to
// the next position whose byte equals the one after it.
size_t codeRow(uint8_t *out, const uint8_t *in, size_t n);

constexpr int32_t kMaxSide = 65535;

// From RGB: modes 2 (optimised 16, 4 bits), 3 (optimised 256), 4 (grey ramp).
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
// From a map: mode 2 (16 entries, 4 bits) or 3 (256 entries, 8 bits).
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);

}  // namespace rio::wpg
