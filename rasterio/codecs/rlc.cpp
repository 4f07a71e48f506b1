// Run-length coded files.
#include "codecs/rlc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/row_codec.h"
#include "common/bytes.h"
#include "common/raster.h"
#include "rasterio/pixel.h"

namespace rio::rlc {
namespace {

using rows::FilePtr;

// Turns the file into a stream of big-endian words. The FILE is borrowed, so the callers declare
// their FilePtr before the Words object.
class Words {
public:
    explicit Words(FILE *f) : src_(f) {}
    bool next(uint16_t &v) {
        uint8_t b[2];
        if (!src_.getBytes(b, 2)) return false;
        v = be16(b);
        return true;
    }

private:
    ByteSource src_;
};

// Height comes before width in the file. Zero in either is a bad header, while a file too short
// for both is a read error.
int32_t readSize(Words &w, ImageSize &size) {
    uint16_t height = 0, width = 0;
    if (!w.next(height) || !w.next(width)) return IMGERR_READ;
    if (width == 0 || height == 0) return IMGERR_BADHEADER;
    size = {width, height};
    return 0;
}

// Reads one row's spans and hands each clipped, non-empty span to `set`.
template <typename Set>
bool readRow(Words &w, int32_t width, Set set) {
    uint16_t n = 0;
    if (!w.next(n)) return false;
    for (uint16_t i = 0; i < n; ++i) {
        uint16_t first = 0, last = 0;
        // Both words are taken before the pair is judged, so a dropped span leaves the stream at
        // the next one.
        if (!w.next(first) || !w.next(last)) return false;
        // With width 100, (90, 120) becomes 90 to 99, while (100, 105) and (7, 3) are dropped.
        // This is what keeps the callers' writes inside the row.
        if (first > last || first >= width) continue;
        set(first, std::min<int32_t>(last, width - 1));
    }
    return true;
}

// Both ends are included and the leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1. Bits
// are ORed in, so overlapping spans do no harm, but the row must start cleared.
void setBitSpan(uint8_t *row, int32_t a, int32_t b) {
    for (int32_t x = a; x <= b; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace

int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    Words w(f.get());
    if (int32_t st = readSize(w, info->size)) return st;
    info->mode = COLORMODE_MONO;
    info->orientation = ORIENT_UL_HORIZONTAL;
    // Agrees with the palette of readToMap, where index 1 is white.
    info->setIsBlack = 0;
    info->bitsPerPixel = 1;
    return 0;
}

// The pack request is ignored: the result is a plain byte map. The palette arrays need room for
// two entries.
int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t, ImageStopFunc stopFunc) {
    *imageOut = nullptr;
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    Words w(f.get());
    ImageSize size{};
    if (int32_t st = readSize(w, size)) return st;
    HostPtr<uint8_t> map = allocRaster(size, IMAGEFMT_BYTEMAP, true);
    if (!map) return IMGERR_NOMEMORY;
    const size_t width = static_cast<size_t>(size.x);
    for (int32_t y = 0; y < size.y; ++y) {
        if (stopRequested(stopFunc, size.y, y)) return IMGERR_STOPPED;
        uint8_t *row = map.get() + width * static_cast<size_t>(y);
        // Just the set pixels are written, so the rest of the map must already be zero. The span
        // is inclusive, hence b - a + 1.
        if (!readRow(w, size.x, [&](int32_t a, int32_t b) { std::memset(row + a, 1, static_cast<size_t>(b - a + 1)); }))
            return IMGERR_READ;
    }
    red[0] = green[0] = blue[0] = 0;
    red[1] = green[1] = blue[1] = 255;
    *countOut = 2;
    *sizeOut = size;
    *imageOut = map.release();
    return 0;
}

int32_t readToBitMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc) {
    *imageOut = nullptr;
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    Words w(f.get());
    ImageSize size{};
    if (int32_t st = readSize(w, size)) return st;
    // Bytes per row, rounded up: 10 pixels take (10 + 7) / 8 = 2.
    const size_t stride = (static_cast<size_t>(size.x) + 7) / 8;
    if (!runLength) {
        HostPtr<uint8_t> bits = allocRaster(size, IMAGEFMT_BITMAP, true);
        if (!bits) return IMGERR_NOMEMORY;
        for (int32_t y = 0; y < size.y; ++y) {
            if (stopRequested(stopFunc, size.y, y)) return IMGERR_STOPPED;
            uint8_t *row = bits.get() + stride * static_cast<size_t>(y);
            if (!readRow(w, size.x, [&](int32_t a, int32_t b) { setBitSpan(row, a, b); })) return IMGERR_READ;
        }
        *imageOut = bits.release();
    } else {
        RowArray rows;
        HostPtr<uint8_t> packed = hostAlloc(stride);
        size_t runBytes = 0;
        if (!mulSize(IMAGE_RLE_MAXRUNS(size.x), sizeof(uint16_t), &runBytes)) return IMGERR_NOMEMORY;
        HostPtr<uint8_t> runs = hostAlloc(runBytes);
        if (!packed || !runs || !rows.create(size.y)) return IMGERR_NOMEMORY;
        for (int32_t y = 0; y < size.y; ++y) {
            if (stopRequested(stopFunc, size.y, y)) return IMGERR_STOPPED;
            // The scratch row is reused, and setBitSpan cannot clear the bits left by the row
            // before.
            std::memset(packed.get(), 0, stride);
            if (!readRow(w, size.x, [&](int32_t a, int32_t b) { setBitSpan(packed.get(), a, b); }))
                return IMGERR_READ;
            int32_t length = 0;
            auto *r16 = reinterpret_cast<uint16_t *>(runs.get());
            // length is used as a count of bytes, not of 16-bit runs: it sizes both the row and
            // the copy below.
            imageDLM_runLengthEncodeBitMapRow(r16, &length, packed.get(), size.x);
            uint8_t *row = rows.allocRow(y, static_cast<size_t>(length));
            if (!row) return IMGERR_NOMEMORY;
            std::memcpy(row, r16, static_cast<size_t>(length));
        }
        *imageOut = rows.release();
    }
    *sizeOut = size;
    return 0;
}

}  // namespace rio::rlc
