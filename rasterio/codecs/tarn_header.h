// The Tarn raster header and, for tiled files, the start of the tile
// directory. Fields are read one by one, little-endian.
#pragma once
#include <cstdint>

#include "common/bytes.h"

namespace rio::tarn {

constexpr uint16_t kHeaderTypeCode = 0x0908;

struct Header {
    uint16_t typeCode = 0;
    uint16_t wordsToFollow = 0;
    uint16_t dataType = 0;
    uint16_t appType = 0;
    double matrix[16] = {};
    uint32_t width = 0;   // pixels per line
    uint32_t height = 0;  // number of lines
    uint8_t orientation = 0;
    uint8_t lineHeaders = 0;
    uint8_t version = 0;
    uint16_t colorTableType = 0;
    uint32_t colorTableEntries = 0;
    uint64_t dataStart = 0;  // wordsToFollow * 2 + 4

    // Tiled files (data type 65) only.
    uint32_t tileDirWords = 0;
    uint16_t tileDataType = 0;
    uint32_t tileSize = 0;
};

// Reads the first 1024 header bytes (and the tile directory's fixed part for
// data type 65). Returns 0, IMGERR_READ for a short header, or
// IMGERR_NOTTARN when the type code is not 0x0908.
int32_t readHeader(ByteSource &src, Header &h);

// Opens `path` and reads its header; IMGERR_OPEN when it cannot be opened.
int32_t readHeaderFile(const char *path, Header &h);

}  // namespace rio::tarn
