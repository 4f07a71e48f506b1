// Plane files (type 12): a 12-byte header file (width and height as 4-digit
// fields and four blanks) beside three files of the same name with the
// extensions "r", "g" and "b", each one colour plane, rows top first.
#pragma once
#include <cstdint>

#include "codec_table.h"

namespace rio::planes {

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToRGB(const char *path, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc);
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);

}  // namespace rio::planes
