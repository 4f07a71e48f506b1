// CALS rasters (type 22: 2048 bytes of text records, then one group 4
// stream) and raw fax pages (type 21: one group 4 stream, 1728 pixels wide,
// as high as the rows that decode). Both read to byte maps (0 black,
// 1 white) and to bit maps, plain or run-length rows (set = white).
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec_table.h"

namespace rio::cals {

constexpr size_t kHeaderBytes = 2048;
constexpr int32_t kFaxWidth = 1728;

// The size in the first "rpelcnt" record of a 2048-byte header (the rest of
// the file is not looked at). 0 or IMGERR_BADHEADER.
int32_t parseHeader(const uint8_t *header, size_t length, ImageSize *size);

// The rows of a fax page: those that decode before the end-of-block code or
// the end of the data. 0 or IMGERR_NOMEMORY.
int32_t faxHeight(const uint8_t *stream, size_t length, int32_t *heightOut);

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t readToBitMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc);

}  // namespace rio::cals
