// BMP file and info headers, read field by field (little-endian) and
// written by every BMP writer, the row-access writer included:
//   start:  writeStart (14 placeholder bytes, the 40-byte info header, the
//           palette), then the rows, bottom row first, each `stride` bytes;
//   finish: writeFileHeader, which puts the file's length and the data
//           offset into the first 14 bytes.
#pragma once
#include <cstdint>
#include <cstdio>

#include "common/bytes.h"

namespace rio::bmp {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

// Compression codes.
enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

struct Header {
    uint32_t fileSize = 0;
    uint32_t dataOffset = 0;
    uint32_t infoSize = 0;
    int32_t width = 0;
    int32_t height = 0;    // rows, always positive
    bool topDown = false;  // stored height was negative: top row first
    uint16_t planes = 0;
    uint16_t bits = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;  // as stored; never trusted
    uint32_t coloursUsed = 0;
    uint32_t masks[3] = {};  // red, green, blue bit fields (compression 3)
};

// Reads both headers. 0; IMGERR_UNSUPPORTED when the signature is not "BM"
// or the info header is shorter than 40 bytes; IMGERR_READ for a file that
// ends inside them; IMGERR_BADHEADER for a width or height of 0 or beyond
// INT32_MAX.
int32_t readHeader(ByteSource &src, Header &h);

// Palette of a file of 8 bits or fewer into 256-entry arrays: the entries
// stored at 14 + info size ("colours used" of them when that is 1..2^bits,
// else 2^bits), never reaching into the pixel data; the rest zero. Returns
// 2^bits as the count, or IMGERR_READ when the stored entries are cut short.
int32_t readPalette(ByteSource &src, const Header &h, uint8_t *red, uint8_t *green, uint8_t *blue);

// Bytes of one stored row: the row's bits rounded up to whole 32-bit words
// (0 on overflow).
size_t stride(int32_t width, int32_t bits);

// What a writer puts down for an image of 24, 8, 4 or 1 bits per pixel.
struct Layout {
    int32_t width = 0, height = 0, bits = 0;
    size_t stride = 0;
    uint32_t paletteEntries = 0;  // 2^bits for 8 bits or fewer
    uint32_t dataOffset = 0;
};

// IMGERR_BADARG when the size is not positive, the depth is not one of the
// above, or the file would not fit the 32-bit size field.
int32_t layout(int32_t width, int32_t height, int32_t bits, Layout *out);

// 14 zero bytes, the info header (image size and colours used 0), and for 8
// bits or fewer the palette: `count` entries (blue, green, red, 0), the rest
// of the 2^bits entries zero.
void writeStart(ByteSink &sink, const Layout &l, const uint8_t *red, const uint8_t *green,
                const uint8_t *blue, int32_t count);

// The 14-byte file header at the start of the file: "BM", the file's length
// and the data offset. Leaves the file positioned at its end. 0 or
// IMGERR_WRITE.
int32_t writeFileHeader(FILE *f, ByteSink &sink, const Layout &l);

}  // namespace rio::bmp
