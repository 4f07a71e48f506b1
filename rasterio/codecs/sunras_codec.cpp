/*
 * Turns depth 1 and 8 rasters into index maps with three palette planes, and writes rows of
 * indices back as 8-bit files. readToMap opens the header, loads the colour map, seeks to the rows
 * and takes them either from Decoder or in batches straight from the file. Both writers reduce
 * their input to a function that fills one row of indices, and writeFile does the rest. Reading
 * and writing share one row rule: a stored row has an even number of bytes, so buffers are sized
 * by the stored length and not by the width.
 */
#include "codecs/sunras_codec.h"

#include <algorithm>
#include <cstring>

#include "codecs/bmp_shared.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "rasterio/pixel.h"

namespace rio::sunras {

namespace {

using palfile::FilePtr;

constexpr uint32_t kHeaderBytes = 32;
enum : uint32_t { kOld = 0, kStandard = 1, kByteEncoded = 2, kRgbOrder = 3 };

int32_t openHeader(const char *path, FilePtr &f, Header &h) {
    f = palfile::openRead(path);
    if (!f) return IMGERR_OPEN;
    ByteSource src(f.get(), kHeaderBytes);
    return readHeader(src, h);
}

// Byte-encoded rows: 0x80 0 is one 0x80, 0x80 n v is n + 1 bytes v. A run
// may go on into the next row, so the pending run lives as long as the file
// is read.
class Decoder {
public:
    // The input is kept by reference and must stand at the first row byte before the first read.
    explicit Decoder(palfile::InFile &in) : in_(in) {}
    // Fills exactly n bytes, or returns false when the data end first. A turn of the loop either
    // pays out the pending run or copies literals up to the next escape and reads that escape. For
    // the bytes 05 80 03 07 and n = 3 it copies 05, sets up a run of four 07, writes two of them
    // and keeps two for the next call.
    bool read(uint8_t *out, size_t n) {
        size_t done = 0;
        while (done < n) {
            if (pending_) {
                size_t k = std::min(pending_, n - done);
                std::memset(out + done, value_, k);
                pending_ -= k;
                done += k;
                continue;
            }
            // Bytes up to the next escape are themselves.
            const uint8_t *p;
            const size_t avail = in_.peek(&p);
            if (!avail) return false;
            // The search is limited to what this row still needs, so bytes of the next row stay in
            // the input. An escape found in the span means lit < span, which leaves room for the
            // single 0x80 written below.
            const size_t span = std::min(avail, n - done);
            const void *esc = std::memchr(p, 0x80, span);
            const size_t lit = esc ? static_cast<size_t>(static_cast<const uint8_t *>(esc) - p) : span;
            std::memcpy(out + done, p, lit);
            done += lit;
            in_.advance(lit);
            if (!esc) continue;
            in_.advance(1);
            int k = in_.get();
            if (k < 0) return false;
            if (k == 0) {
                out[done++] = 0x80;
                continue;
            }
            int v = in_.get();
            if (v < 0) return false;
            value_ = static_cast<uint8_t>(v);
            pending_ = static_cast<size_t>(k) + 1;
        }
        return true;
    }

private:
    palfile::InFile &in_;
    size_t pending_ = 0;
    uint8_t value_ = 0;
};

}  // namespace

int32_t readHeader(ByteSource &src, Header &h) {
    uint8_t b[kHeaderBytes];
    size_t got = src.readAt(0, b, sizeof b);
    // A file with the right magic but a short header gives IMGERR_READ; one too short for the
    // magic counts as another format.
    if (got < 4 || be32(b) != kMagic) return IMGERR_UNSUPPORTED;
    if (got < kHeaderBytes) return IMGERR_READ;
    const uint32_t w = be32(b + 4), ht = be32(b + 8);
    if (w == 0 || ht == 0 || w > INT32_MAX || ht > INT32_MAX) return IMGERR_BADHEADER;
    h.width = static_cast<int32_t>(w);
    h.height = static_cast<int32_t>(ht);
    h.depth = be32(b + 12);
    h.length = be32(b + 16);
    h.type = be32(b + 20);
    h.mapType = be32(b + 24);
    h.mapLength = be32(b + 28);
    return 0;
}

int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    FilePtr f;
    Header h;
    if (int32_t s = openHeader(path, f, h)) return s;
    info->size = {h.width, h.height};
    info->orientation = ORIENT_UL_HORIZONTAL;
    info->bitsPerPixel = static_cast<int32_t>(std::min<uint32_t>(h.depth, 32));
    info->mode = h.depth == 1 ? COLORMODE_MONO : h.depth > 4 ? COLORMODE_256 : COLORMODE_16;
    return 0;
}

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t packByte,
                  ImageStopFunc stopFunc) {
    FilePtr f;
    Header h;
    if (int32_t s = openHeader(path, f, h)) return s;
    if (h.depth != 1 && h.depth != 8) return IMGERR_UNSUPPORTED;
    if (h.type != kOld && h.type != kStandard && h.type != kByteEncoded && h.type != kRgbOrder)
        return IMGERR_UNSUPPORTED;
    // The map is three planes of equal length: 768 bytes give 256 entries, with the greens at 32 +
    // 256 = 288 and the blues at 544. Entries the file does not supply stay 0.
    const uint32_t entries = h.mapLength / 3;
    if (entries > 256) return IMGERR_BADHEADER;
    // The count follows the depth, 2 or 256, and not the number of entries stored.
    const int32_t count = 1 << h.depth;
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    if (h.mapLength > 0) {
        ByteSource src(f.get(), 0);
        if (!src.readExact(kHeaderBytes, r, entries) || !src.readExact(kHeaderBytes + entries, g, entries) ||
            !src.readExact(kHeaderBytes + 2 * entries, b, entries))
            return IMGERR_READ;
    } else if (h.depth == 1) {
        r[0] = g[0] = b[0] = 255;  // 0 is white, 1 black ink
    } else {
        for (int i = 0; i < 256; ++i) r[i] = g[i] = b[i] = static_cast<uint8_t>(i);
    }
    const size_t w = static_cast<size_t>(h.width);
    const size_t rowLength = h.depth == 1 ? (w + 7) / 8 : w;
    // Rows are padded to 16 bits: 9 pixels take 10 bytes at depth 8, and (9 + 7) / 8 = 2 bytes
    // with no pad at depth 1.
    const size_t stored = rowLength + (rowLength & 1);
    const ImageSize size{h.width, h.height};
    const bool encoded = h.type == kByteEncoded;
    // Standard rows must all be in the file before a raster is allocated for them.
    size_t rowBytes, end;
    // A size that overflows is treated like a file that is too short. Encoded rows have no fixed
    // length, so for them Decoder finds the end of the data as it goes.
    if (!encoded && (!mulSize(stored, static_cast<size_t>(h.height), &rowBytes) ||
                     !addSize(rowBytes, size_t{kHeaderBytes} + h.mapLength, &end) ||
                     palfile::fileLength(f.get()) < end))
        return IMGERR_READ;
    palfile::MapOut out;
    palfile::InFile in(f.get());
    palfile::RowBatches raw(in, stored, h.height);
    px::Scratch<uint8_t> row = px::scratch<uint8_t>(stored);
    if (!row || !in.init() || !(encoded || raw.init()) || !out.create(size, packByte != 0))
        return IMGERR_NOMEMORY;
    // The skip uses mapLength and not 3 * entries, because the stored length need not divide by 3.
    if (!in.seek(uint64_t{kHeaderBytes} + h.mapLength)) return IMGERR_READ;
    Decoder dec(in);
    for (int32_t y = 0; y < h.height; ++y) {
        if (stopRequested(stopFunc, h.height, y)) return IMGERR_STOPPED;
        uint8_t *dst = out.rowBuffer(y);
        // The pad byte is decoded with the pixels, which keeps runs that cover it in step; the
        // copies below take w pixels and drop it.
        const uint8_t *src = encoded ? (dec.read(row.get(), stored) ? row.get() : nullptr) : raw.next();
        if (!src) return IMGERR_READ;
        if (h.depth == 8)
            std::memcpy(dst, src, w);
        else
            px::unpackBits(dst, src, 1, w);
        if (int32_t s = out.commit(y)) return s;
    }
    // The caller's outputs are set after the last row, so a failed or stopped read leaves them as
    // they were.
    std::memcpy(red, r, 256);
    std::memcpy(green, g, 256);
    std::memcpy(blue, b, 256);
    *countOut = count;
    *sizeOut = size;
    *imageOut = out.release();
    return 0;
}

namespace {

// An 8-bit standard file with `count` colour map entries, rows made by
// `makeRow(y, out)`. 1 after a stop.
template <typename MakeRow>
int32_t writeFile(const char *path, const ImageSize &s, const uint8_t *red, const uint8_t *green,
                  const uint8_t *blue, int32_t count, MakeRow makeRow, ImageStopFunc stop) {
    const size_t w = static_cast<size_t>(s.x);
    const size_t stored = w + (w & 1);
    size_t length;
    // The data length goes into a 32-bit header word, so a larger image is refused before the file
    // is opened for writing.
    if (!mulSize(stored, static_cast<size_t>(s.y), &length) || length > UINT32_MAX) return IMGERR_BADARG;
    const uint32_t n = static_cast<uint32_t>(std::clamp(count, 0, 256));
    // makeRow fills w bytes; with an odd width the pad byte keeps the value the buffer was created
    // with.
    px::Scratch<uint8_t> row = px::scratch<uint8_t>(stored, true);
    if (!row) return IMGERR_NOMEMORY;
    FilePtr f = palfile::openWrite(path);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    const uint32_t words[8] = {kMagic, static_cast<uint32_t>(s.x), static_cast<uint32_t>(s.y), 8,
                               static_cast<uint32_t>(length), kStandard, 1, 3 * n};
    for (uint32_t v : words) sink.put32be(v);
    if (n) {
        sink.put(red, n);
        sink.put(green, n);
        sink.put(blue, n);
    }
    bool stopped = false;
    for (int32_t y = 0; y < s.y; ++y) {
        if (stopRequested(stop, s.y, y)) {
            stopped = true;
            break;
        }
        makeRow(y, row.get());
        sink.put(row.get(), stored);
        if (!sink.ok()) return IMGERR_WRITE;
    }
    // After a stop the file is still closed here, and a closing error takes precedence over
    // IMGERR_STOPPED.
    if (int32_t c = palfile::closeWritten(f, sink)) return c;
    return stopped ? IMGERR_STOPPED : 0;
}

}  // namespace

int32_t writeFromMap(const char *path, int32_t, int32_t mode, const ImageSize *size, const void *map,
                     int32_t packByte, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                     int32_t count, ImageStopFunc stopFunc) {
    if (!palfile::goodSize(size) || !map || (count > 0 && (!red || !green || !blue))) return IMGERR_BADARG;
    if (mode != COLORMODE_256) return IMGERR_BADARG;
    palfile::MapIn in(map, packByte != 0, *size);
    if (!in.init()) return IMGERR_NOMEMORY;
    const size_t w = static_cast<size_t>(size->x);
    return writeFile(
        path, *size, red, green, blue, count,
        [&](int32_t y, uint8_t *out) { std::memcpy(out, in.row(y), w); }, stopFunc);
}

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size, const uint8_t *rgb,
                     int32_t, ImageStopFunc stopFunc) {
    if (!palfile::goodSize(size) || !rgb) return IMGERR_BADARG;
    if (mode != COLORMODE_256 && mode != COLORMODE_GREY) return IMGERR_BADARG;
    palfile::IndexSource idx;
    // The palette precedes the pixels in the file, so it has to be complete before writeFile
    // starts. A failure or stop in init returns before the output file is opened.
    if (int32_t s = idx.init(mode, rgb, *size, stopFunc)) return s;
    return writeFile(
        path, *size, idx.red(), idx.green(), idx.blue(), idx.count(),
        [&](int32_t y, uint8_t *out) { idx.row(y, out); }, stopFunc);
}

}  // namespace rio::sunras
