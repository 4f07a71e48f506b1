// TIFF files through libtiff: info, readers to RGB, map and bit map, and the
// colour, palette and bit map writers. Type 3 writes compressed (LZW, or
// group 4 for 1-bit data), type 0 uncompressed. Entry signatures are those
// of the codec table.
#pragma once
#include <cstdint>

#include "codec_table.h"
#include "pixel/tables.h"

namespace rio::tiff {

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToRGB(const char *path, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t readToBitMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc);
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);
int32_t writeFromBitMap(const char *path, int32_t type, const ImageSize *size, const void *bits,
                        int32_t runLength, ImageStopFunc stopFunc);

// RowsPerStrip of the colour and palette writers: max(1, 8192 / (3 x width)).
uint32_t rowsPerStrip(int32_t width);
// Grey level of the colour writer: the shared rounded rule.
using px::greyRounded;

}  // namespace rio::tiff
