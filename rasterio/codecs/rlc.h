// Run-length coded bilevel files (type 24): big-endian 16-bit words, the
// height, the width, then per row a span count and (first, last) column
// pairs of set pixels. Read to byte maps (0 black = clear, 1 white = set,
// as the palette says) and to bit maps, plain or run-length rows.
#pragma once
#include <cstdint>

#include "codec_table.h"

namespace rio::rlc {

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t readToBitMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc);

}  // namespace rio::rlc
