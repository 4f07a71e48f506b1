// FLI/FLC animation files: header, frame decoder, chunk encoders, and the
// single-image entries of the codec table (types 14 and 15: the first frame
// as an image, or one image as a one-frame file).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "codec_table.h"
#include "rasterio/movie.h"

namespace rio::fli {

constexpr uint16_t kMagicFli = 0xAF11;
constexpr uint16_t kMagicFlc = 0xAF12;
constexpr uint16_t kFrameMagic = 0xF1FA;
constexpr uint16_t kPrefixMagic = 0xF100;
constexpr size_t kHeaderSize = 128;
constexpr size_t kFrameHeaderSize = 16;
constexpr size_t kChunkHeaderSize = 6;
constexpr size_t kPaletteChunkSize = 778;

enum ChunkType : uint16_t {
    kChunkColor256 = 4,
    kChunkWordDelta = 7,
    kChunkColor64 = 11,
    kChunkLineDelta = 12,
    kChunkBlack = 13,
    kChunkByteRun = 15,
    kChunkCopy = 16,
};

struct FileHeader {
    uint32_t fileSize = 0;
    uint16_t magic = 0, frames = 0, width = 0, height = 0, depth = 0, flags = 0;
    uint32_t speed = 0;  // as stored: 1/70 s (FLI) or ms (FLC)
    uint32_t frame1 = 0, frame2 = 0;
    bool flc() const { return magic == kMagicFlc; }
};

// The 128 header bytes: true when they could be read (any magic).
bool readHeader(FILE *f, FileHeader &h);
bool parseHeader(const uint8_t *b, FileHeader &h);

// Inclusive changed rectangle of one frame; empty when x0 > x1.
struct Rect {
    int32_t x0 = 1, y0 = 1, x1 = 0, y1 = 0;
    bool empty() const { return x0 > x1 || y0 > y1; }
    void add(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) {
        if (empty()) {
            x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1;
            return;
        }
        if (ax0 < x0) x0 = ax0;
        if (ay0 < y0) y0 = ay0;
        if (ax1 > x1) x1 = ax1;
        if (ay1 > y1) y1 = ay1;
    }
};

// The picture and palette of a file being read.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> map;  // width x height indices
    uint8_t palette[768] = {};  // R, G, B of 256 entries
    int32_t paletteCount = 0;   // highest index set + 1
};

// Decodes the chunks of one frame (its bytes after the frame header) into
// `pic`, widening `changed`. The stop function is asked before each chunk.
// 0, IMGERR_READ (malformed data) or IMGERR_STOPPED.
int32_t decodeFrame(const uint8_t *data, size_t size, uint32_t chunkCount, Picture &pic,
                    Rect &changed, ImageStopFunc stopFunc);

// Sequential frame reader over an open file.
class Reader {
public:
    // Reads the header; IMGERR_OPEN when it cannot be read or is neither FLI
    // nor FLC, or width or height is 0.
    int32_t open(FILE *f);
    const FileHeader &header() const { return hdr_; }
    Picture &picture() { return pic_; }
    // Decodes the next counted frame (a prefix chunk is skipped). 0,
    // IMGERR_READ (short or malformed), IMGERR_UNSUPPORTED (not a frame),
    // IMGERR_NOMEMORY, IMGERR_STOPPED.
    int32_t next(Rect &changed, ImageStopFunc stopFunc);
    // Speed in 1/70 s units (at least 1).
    int32_t speed() const;

private:
    FILE *f_ = nullptr;
    FileHeader hdr_;
    Picture pic_;
    uint64_t pos_ = 0, fileSize_ = 0;
    std::vector<uint8_t> frame_;
};

// Chunk encoders append a whole chunk (header included, padded to even) to
// `out`. The delta encoders return false, leaving `out` as it was, when the
// chunk would pass `limit` bytes or a row needs more packets than its count
// field holds; they return true with nothing added when no pixel changed.
void encodePalette(std::vector<uint8_t> &out, const uint8_t *red, const uint8_t *green,
                   const uint8_t *blue, int32_t count, bool flc);
void encodeByteRun(std::vector<uint8_t> &out, const uint8_t *map, int32_t width, int32_t height);
void encodeCopy(std::vector<uint8_t> &out, const uint8_t *map, int32_t width, int32_t height);
bool encodeLineDelta(std::vector<uint8_t> &out, const uint8_t *prev, const uint8_t *cur,
                     int32_t width, int32_t height, int64_t limit);
bool encodeWordDelta(std::vector<uint8_t> &out, const uint8_t *prev, const uint8_t *cur,
                     int32_t width, int32_t height, int64_t limit);

// Codec table entries of types 14 and 15.
int32_t info(const char *path, int32_t type, CodecFileInfo *info);
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut,
                  int32_t packByte, ImageStopFunc stopFunc);
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
int32_t writeFromMap(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc);

// Single-image files: the first frame is the palette and an uncompressed
// chunk instead of a byte run.
int32_t createWriter(FliWriter **out, const ImageSize *size, int32_t speed, const char *path,
                     bool flc, bool singleImage);

}  // namespace rio::fli
