// Tarn raster files: readers of every data type (raw and pack-byte 8-bit,
// run-length and group 4 bilevel, RGB, tiled), the writers of data types 9,
// 24 and 2, and the RGB row codec of data types 27 and 28. Entry signatures
// are those of the codec table; every reader that fails or stops frees its
// result.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "codec_table.h"
#include "codecs/tarn_header.h"

namespace rio::tarn {

int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t readToBitMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc);
// RGB data (types 27, 28, and tiled files with RGB tiles); other tiled
// files IMGERR_BADARG, other data types IMGERR_UNSUPPORTED.
int32_t readToRGB(const char *path, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc);
// Writers: type 13 writes data type 9, 19 data type 24, 17 data type 2.
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);
int32_t writeFromBitMap(const char *path, int32_t type, const ImageSize *size, const void *bits,
                        int32_t runLength, ImageStopFunc stopFunc);

// Most runs in one line record written from a row (split at an even run, so
// that each record starts with an off run).
constexpr size_t kRecordRuns = 762;

// ---- RGB row codec (data types 27 and 28) -----------------------------------

// Reads RGB rows in order from an open file with a header already read.
class RgbRowReader {
public:
    RgbRowReader(FILE *f, const Header &h);
    ~RgbRowReader();
    RgbRowReader(const RgbRowReader &) = delete;
    RgbRowReader &operator=(const RgbRowReader &) = delete;
    // The next row's P red, green and blue bytes. 0, IMGERR_READ (short or
    // corrupt data), IMGERR_UNSUPPORTED (not data type 27 or 28).
    int32_t readRow(uint8_t *red, uint8_t *green, uint8_t *blue);

private:
    struct Impl;
    Impl *impl_;
};

// Writes the 1024-byte RGB header (data type 27). 0 or IMGERR_WRITE.
int32_t writeRgbHeader(FILE *f, int32_t width, int32_t height);
// Writes one row as three pack-byte channels and flushes. 0 or IMGERR_WRITE.
int32_t writeRgbRow(FILE *f, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                    int32_t width);
// The channel encoder of data type 27: repeats of at most 128, literals of
// at most 127 that end before two equal bytes, a lone last byte a literal of
// 1. Appends to `out`.
void packChannel(std::vector<uint8_t> &out, const uint8_t *in, size_t count);

}  // namespace rio::tarn
