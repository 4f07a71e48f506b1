// Sun raster files (type 10): info, the map reader (depths 1 and 8,
// standard and byte-encoded rows) and the 8-bit writers from a map and from
// RGB. Entry signatures are those of the codec table; the reader returns the
// stop function's value after a stop, the writers 1.
#pragma once
#include <cstdint>

#include "codec_table.h"
#include "common/bytes.h"

namespace rio::sunras {

constexpr uint32_t kMagic = 0x59A66A95;

struct Header {
    int32_t width = 0, height = 0;
    uint32_t depth = 0, length = 0, type = 0, mapType = 0, mapLength = 0;
};

// The 32-byte header (big-endian words). 0; IMGERR_UNSUPPORTED for another
// magic; IMGERR_READ when shorter; IMGERR_BADHEADER for a width or height of
// 0 or beyond INT32_MAX.
int32_t readHeader(ByteSource &src, Header &h);

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);

}  // namespace rio::sunras
