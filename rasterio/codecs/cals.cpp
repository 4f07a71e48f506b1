// CALS rasters and fax pages over the group 4 decoder.
#include "codecs/cals.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/g4.h"
#include "codecs/row_codec.h"
#include "common/checked.h"
#include "common/raster.h"

namespace rio::cals {
namespace {

using rows::FilePtr;

// The decoded byte map holds only 0 and 1, so two entries are enough: 0 is black, 1 is white.
void bilevelPalette(uint8_t *r, uint8_t *g, uint8_t *b, int32_t *count) {
    r[0] = g[0] = b[0] = 0;
    r[1] = g[1] = b[1] = 255;
    *count = 2;
}

// The whole file in a host block.
int32_t slurp(const char *path, HostPtr<uint8_t> &data, size_t &length) {
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    // The length comes from seeking to the end, so the path must name a seekable file; a read
    // shorter than that length is an error and not a smaller page.
    if (fseeko(f.get(), 0, SEEK_END) != 0) return IMGERR_READ;
    const off_t end = ftello(f.get());
    if (end < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) return IMGERR_READ;
    length = static_cast<size_t>(end);
    data = hostAlloc(length);
    if (!data) return IMGERR_NOMEMORY;
    if (std::fread(data.get(), 1, length, f.get()) != length) return IMGERR_READ;
    return 0;
}

// A page: its group 4 stream and size.
struct Page {
    // Owns the bytes that `stream` points into, so the Page has to stay alive for as long as the
    // stream is being decoded.
    HostPtr<uint8_t> file;
    const uint8_t *stream = nullptr;
    size_t length = 0;
    ImageSize size{};
};

// Fills the page in two ways. A fax has no header, so the whole file is the stream and the height
// is found by decoding it once just to count rows. A CALS file gives its size in the header, and
// the stream is what follows the 2048 bytes.
int32_t loadPage(const char *path, int32_t type, Page &p) {
    size_t total = 0;
    if (int32_t st = slurp(path, p.file, total)) return st;
    if (type == IMAGETYPE_FAX) {
        p.stream = p.file.get();
        p.length = total;
        int32_t h = 0;
        if (int32_t st = faxHeight(p.stream, p.length, &h)) return st;
        if (h <= 0) return IMGERR_BADHEADER;
        p.size = {kFaxWidth, h};
        return 0;
    }
    // A file of exactly 2048 bytes has no stream left and is refused here.
    if (total <= kHeaderBytes) return IMGERR_BADHEADER;
    if (int32_t st = parseHeader(p.file.get(), kHeaderBytes, &p.size)) return st;
    p.stream = p.file.get() + kHeaderBytes;
    p.length = total - kHeaderBytes;
    return 0;
}

}  // namespace

// Steps through the 16 records of 128 bytes and lets the first "rpelcnt" decide: if its numbers
// are bad the search does not go on to a later one. A `length` below 128 finds nothing and gives
// IMGERR_BADHEADER.
int32_t parseHeader(const uint8_t *header, size_t length, ImageSize *size) {
    for (size_t at = 0; at + 128 <= length && at < kHeaderBytes; at += 128) {
        if (std::memcmp(header + at, "rpelcnt", 7) != 0) continue;
        // The copy is one byte longer than a record so that strtoll meets a terminator and cannot
        // run on into the next record.
        char record[129];
        std::memcpy(record, header + at, 128);
        record[128] = '\0';
        long long w = 0, h = 0;
        char *end = nullptr;
        errno = 0;
        // The numbers start after nine characters, the key with its colon and space. "rpelcnt:
        // 001728,002200" gives 1728 by 2200; base 10 is given explicitly, so leading zeros do not
        // turn the number octal.
        w = std::strtoll(record + 9, &end, 10);
        if (end == record + 9 || *end != ',' || errno) return IMGERR_BADHEADER;
        const char *second = end + 1;
        h = std::strtoll(second, &end, 10);
        if (end == second || errno) return IMGERR_BADHEADER;
        // strtoll reports overflow of long long through errno; this test then narrows the values
        // to positive int32_t before the casts.
        if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return IMGERR_BADHEADER;
        size->x = static_cast<int32_t>(w);
        size->y = static_cast<int32_t>(h);
        return 0;
    }
    return IMGERR_BADHEADER;
}

int32_t faxHeight(const uint8_t *stream, size_t length, int32_t *heightOut) {
    // Every row takes at least one bit of the stream.
    const uint64_t cap = static_cast<uint64_t>(length) * 8;
    // Caps the row count for the decoder: 1000 bytes allow at most 8000 rows, and from 256 MiB
    // upwards the cap stays at INT32_MAX - 1 so the cast cannot overflow.
    const int32_t maxRows = cap > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int32_t>(cap);
    return g4::countRows(stream, length, kFaxWidth, maxRows, false, heightOut);
}

int32_t info(const char *path, int32_t type, CodecFileInfo *info) {
    // For CALS the header and one more byte are enough, so the file is not loaded. A fax has to be
    // read and decoded in full to learn its height.
    if (type == IMAGETYPE_CALS) {
        FilePtr f(path ? std::fopen(path, "rb") : nullptr);
        if (!f) return IMGERR_OPEN;
        uint8_t head[kHeaderBytes];
        // The group 4 stream follows the header: at least one byte of it.
        if (std::fread(head, 1, sizeof head, f.get()) != sizeof head || std::fgetc(f.get()) == EOF)
            return IMGERR_BADHEADER;
        if (int32_t st = parseHeader(head, sizeof head, &info->size)) return st;
    } else {
        Page p;
        if (int32_t st = loadPage(path, type, p)) return st;
        info->size = p.size;
    }
    info->mode = COLORMODE_MONO;
    info->orientation = ORIENT_UL_HORIZONTAL;
    info->setIsBlack = 0;
    info->bitsPerPixel = 1;
    return 0;
}

// The unnamed parameter is the pack-byte request, which is ignored: the result is a byte map
// either way. Palette, count and size are set only after the decode succeeds, and until then `map`
// owns the raster and frees it on an early return.
int32_t readToMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                  uint8_t *red, uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t,
                  ImageStopFunc stopFunc) {
    *imageOut = nullptr;
    Page p;
    if (int32_t st = loadPage(path, type, p)) return st;
    HostPtr<uint8_t> map = allocRaster(p.size, IMAGEFMT_BYTEMAP);
    if (!map) return IMGERR_NOMEMORY;
    if (int32_t st = g4::decodeMemory(map.get(), static_cast<size_t>(p.size.x), p.stream, p.length,
                                      p.size.x, p.size.y, false, true, g4::Kind::ByteMap, stopFunc))
        return st;
    bilevelPalette(red, green, blue, countOut);
    *sizeOut = p.size;
    *imageOut = map.release();
    return 0;
}

// Run-length rows are allocated by the decoder, which is why it gets the address of `rows` and a
// stride of 0. A plain bit map is allocated here and filled in place.
int32_t readToBitMap(const char *path, int32_t type, void **imageOut, ImageSize *sizeOut,
                     int32_t runLength, ImageStopFunc stopFunc) {
    *imageOut = nullptr;
    Page p;
    if (int32_t st = loadPage(path, type, p)) return st;
    if (runLength) {
        uint8_t **rows = nullptr;
        int32_t st = g4::decodeMemory(&rows, 0, p.stream, p.length, p.size.x, p.size.y, false, true,
                                      g4::Kind::RunLength, stopFunc);
        // A failed or stopped decode may leave some rows allocated, and no smart pointer owns
        // them, so they are freed by hand.
        if (st) {
            freeRaster(rows, p.size.y, IMAGEFMT_RLEBITMAP);
            return st;
        }
        *imageOut = rows;
    } else {
        HostPtr<uint8_t> bits = allocRaster(p.size, IMAGEFMT_BITMAP);
        if (!bits) return IMGERR_NOMEMORY;
        // The stride is the width rounded up to whole bytes: 1728 pixels take 216, 1729 take 217.
        if (int32_t st = g4::decodeMemory(bits.get(), (static_cast<size_t>(p.size.x) + 7) / 8, p.stream,
                                          p.length, p.size.x, p.size.y, false, true, g4::Kind::BitMap,
                                          stopFunc))
            return st;
        *imageOut = bits.release();
    }
    *sizeOut = p.size;
    return 0;
}

}  // namespace rio::cals
