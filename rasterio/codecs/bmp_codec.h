// BMP files (type 9): info, readers to a map (1, 4 and 8 bits, raw or
// run-length coded) and to RGB (24 and 32 bits), writers from RGB (24, 8 and
// 4 bits) and from a map (8 and 4 bits). Entry signatures are those of the
// codec table.
#pragma once
#include <cstdint>

#include "codec_table.h"

namespace rio::bmp {

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t readToRGB(const char *path, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc);
// Both writers return the stop function's nonzero value after a stop (the
// file is still completed with its header).
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);

}  // namespace rio::bmp
