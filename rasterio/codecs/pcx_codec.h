// PCX files (type 5): info, readers to a map (1 bit x 1-4 planes, 8 bits x
// 1 plane), to a bit map (1 bit x 1 plane, bits as stored) and to RGB (8
// bits x 3 planes), writers from a map and from RGB (16-colour files of 4
// bit planes, 256-colour files with the trailing palette). Entry signatures
// are those of the codec table; readers return the stop function's value
// after a stop, writers 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec_table.h"
#include "common/bytes.h"

namespace rio::pcx {

struct Header {
    uint8_t version = 0, encoding = 0, bits = 0, planes = 0;
    int32_t width = 0, height = 0;
    uint16_t bytesPerLine = 0;
    uint8_t palette[48] = {};  // 16 entries, R, G, B
};

// The 128-byte header. 0; IMGERR_UNSUPPORTED for a file that is not a
// run-length PCX or a layout other than 1 bit x 1-4 planes, 8 bits x 1 or 3
// planes; IMGERR_READ when shorter; IMGERR_BADHEADER for a size <= 0 or
// bytes per line short of the width.
int32_t readHeader(ByteSource &src, Header &h);

// One row of `count` bytes run-length encoded into `out` (room for
// 2 x count bytes); returns the encoded length.
size_t encodeRow(uint8_t *out, const uint8_t *in, size_t count);

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t readToBitMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc);
int32_t readToRGB(const char *path, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc);
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);

}  // namespace rio::pcx
