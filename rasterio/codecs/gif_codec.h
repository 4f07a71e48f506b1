// GIF files (type 7): the header reader shared by info, the content test
// and the map reader; the map reader with its LZW decoder; the writers from
// RGB and from map with their LZW coder. Writers emit GIF87a with one global
// colour table of 16 or 256 entries.
#pragma once
#include <cstdint>

#include "codec_table.h"
#include "common/bytes.h"

namespace rio::gif {

struct Header {
    int32_t width = 0, height = 0;  // the first image's size
    int32_t count = 0;              // colour table size (local table, else global)
    bool hasTable = false;          // a global or local colour table was present
    bool interlaced = false;
    uint64_t dataOffset = 0;        // the LZW minimum code size byte
    uint8_t red[256] = {}, green[256] = {}, blue[256] = {};
};

// Signature, screen descriptor, global table, any extensions (each skipped
// to its terminator), the image descriptor and a local table. False when the
// bytes are not a GIF or end early.
bool readHeader(ByteSource &src, Header &h);
bool test(ByteSource &src);

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);

// Largest width or height the 16-bit fields hold.
constexpr int32_t kMaxSide = 65535;

}  // namespace rio::gif
