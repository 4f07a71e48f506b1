// The Tarn raster header, its colour tables and, for tiled files, the tile
// directory: read and written field by field, little-endian.
#pragma once
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "quillhost/hostmem.h"

namespace rio::tarn {

constexpr uint16_t kHeaderTypeCode = 0x0908;
constexpr uint16_t kLineHeaderCode = 0x5900;

// Data type codes.
enum : uint16_t {
    kRaw8 = 2,        // 8-bit rows, raw
    kRunLength = 9,   // bilevel, one or more line records per row
    kGroup4 = 24,     // bilevel, one T.6 stream
    kRgbPacked = 27,  // RGB, three pack-byte channels per row
    kRgbRaw = 28,     // RGB triplets
    kPacked8 = 29,    // 8-bit rows, pack-byte
    kTiled = 65,
};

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

// Reads the header (and the tile directory's fixed part for data type 65).
// Returns 0, IMGERR_READ for a short header, or IMGERR_NOTTARN when the type
// code is not 0x0908.
int32_t readHeader(ByteSource &src, Header &h);

// Opens `path` and reads its header; IMGERR_OPEN when it cannot be opened.
int32_t readHeaderFile(const char *path, Header &h);

// The header as the codecs use it: a file whose first 1024 bytes are not all
// there, or whose type code is wrong, is IMGERR_NOTTARN; a size outside
// 1..INT32_MAX is IMGERR_BADHEADER.
int32_t readCodecHeader(ByteSource &src, Header &h);

// Orientation codes above 7 are read as 4 (upper left, horizontal).
inline uint8_t orientationOf(const Header &h) { return h.orientation > 7 ? 4 : h.orientation; }

// Palette of 8-bit data (types 2 and 29): colour table type 1 (256 triplets
// from 768), type 2 (8-byte entries from 1024, count capped at 256), else
// the grey ramp. Slots the file does not fill are 0. Returns the count.
int32_t readPalette(ByteSource &src, const Header &h, uint8_t *red, uint8_t *green,
                    uint8_t *blue);

struct TileEntry {
    uint32_t offset;  // from the data start; 0 = no data
    uint32_t length;
};

struct TileDirectory {
    uint16_t dataType = 0;
    uint32_t tileSize = 0;
    uint32_t across = 0, down = 0;
    qh::HostBuf<TileEntry> tiles;  // rows of tiles, left to right, top to bottom
};

// Reads and checks the tile directory: tile size 0, entries beyond the
// directory's length, or tile data outside a file of `fileSize` bytes are
// IMGERR_BADHEADER; a short directory IMGERR_READ.
int32_t readTileDirectory(ByteSource &src, const Header &h, uint64_t fileSize, TileDirectory &dir);

// What a writer puts in a new header; every other byte is 0.
struct NewHeader {
    uint16_t words = 766;  // 510: 1024-byte header, 766: 1536
    uint16_t dataType = 0;
    uint16_t appType = 0;
    uint32_t width = 0, height = 0;
    uint8_t orientation = 4;
    uint8_t lineHeaders = 0;
    uint8_t version = 3;
    uint16_t colorTableType = 0;
    uint32_t colorTableEntries = 0;
    const uint8_t *red = nullptr, *green = nullptr, *blue = nullptr;  // colour table type 1
    bool rgbExtras = false;  // "NULL" description, background 0, 0, 0 and "NULL" at 780
};

std::vector<uint8_t> buildHeader(const NewHeader &n);

}  // namespace rio::tarn
