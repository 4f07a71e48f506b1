// SCMI palette files (type 11): "SCMI" and a 4-digit version, then sections
// of a 2-character name and an 8-digit byte count: "AT" (width, height and
// palette count, 4 digits each), "CM" (the palette triplets) and "PD" (one
// index per pixel, rows top first).
#pragma once
#include <cstdint>

#include "codec_table.h"
#include "common/bytes.h"

namespace rio::scmi {

struct Header {
    int32_t width = 0, height = 0, count = 0;
    uint64_t end = 0;  // offset after the "AT" section
};

// The signature and "AT" section. 0 or IMGERR_BADHEADER.
int32_t readHeader(ByteSource &src, Header &h);
// The content test: the header reads.
bool test(ByteSource &src);

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);
// Modes 2 and 3 (optimised 16 or 256 colours, dithered) and 4 (grey);
// others IMGERR_BADARG.
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);

}  // namespace rio::scmi
