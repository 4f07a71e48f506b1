// JPEG (JFIF) files through libjpeg: info, read to RGB or grey levels (byte
// map or pack-byte rows) and write from RGB. libjpeg's error exit jumps back
// only into functions that own nothing with a destructor; what they make is
// recorded in the operation's context and freed by its owner.
#pragma once
#include <cstdint>

#include "codec_table.h"

namespace rio::jpeg {

// Codec-table entries (type 18).
int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToRGB(const char *path, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);

// Reads a file: an IMAGEFMT_RGBROWS raster with *countOut 0, or (greyscale
// file, or `grey` asked) a byte map or pack-byte rows with the grey ramp and
// *countOut 256. Any libjpeg error, a stop included: IMGERR_BADHEADER.
int32_t read(void **imageOut, ImageSize *sizeOut, uint8_t *red, uint8_t *green, uint8_t *blue,
             int32_t *countOut, const char *path, int32_t grey, int32_t packByte,
             ImageStopFunc stopFunc);

// Writes an IMAGEFMT_RGBROWS raster; quality below 0 or above 90 is 75.
// Any libjpeg error, a stop included: IMGERR_FAILED (the file so far stays).
int32_t write(const char *path, const uint8_t *rgb, const ImageSize *size, int32_t quality,
              int32_t grey, ImageStopFunc stopFunc);

// Grey value of the writer (truncated).
inline uint8_t greyTruncated(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint8_t>(static_cast<int32_t>(0.114 * b + 0.587 * g + 0.299 * r));
}

}  // namespace rio::jpeg
