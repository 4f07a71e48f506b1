/*
 * Reads and writes run-length packed PCX images one row at a time. The readers check the header,
 * place a buffered input behind it and expand each row, plane by plane, into indices, bits or
 * colour bytes. The writers differ only in where a row of indices comes from; one template builds
 * the header, splits indices into bit planes if needed, packs them and closes the file. The row
 * code relies on the size checks of readHeader(), and palette reading shares the file with row
 * reading, so a seek to the first row has to follow it.
 */
#include "codecs/pcx_codec.h"

#include <algorithm>
#include <cstring>

#include "codecs/bmp_shared.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/rows.h"
#include "pixel/tables.h"
#include "rasterio/pixel.h"

namespace rio::pcx {

namespace {

using palfile::FilePtr;

// Also the offset of the first packed row, where the readers seek before decoding.
constexpr size_t kHeaderBytes = 128;
constexpr size_t kTrailerBytes = 769;  // 12, then 256 x R, G, B

// Used by files of version 3, which carry no palette of their own.
const uint8_t kDefaultPalette[48] = {
    0,   0,   0,   0,   0,   168, 0,   168, 0,   0,   168, 168, 168, 0,   0,   168, 0,   168,
    168, 84,  0,   168, 168, 168, 84,  84,  84,  84,  84,  252, 84,  252, 84,  84,  252, 252,
    252, 84,  84,  252, 84,  252, 252, 252, 84,  252, 252, 252};

// f is handed back open so that the caller can go on to the palette and the rows. After an error
// it may still hold the file, which its owner then closes.
int32_t openHeader(const char *path, FilePtr &f, Header &h) {
    f = palfile::openRead(path);
    if (!f) return IMGERR_OPEN;
    ByteSource src(f.get(), kHeaderBytes);
    return readHeader(src, h);
}

// Index bits of a palette file (1 bit per plane, or 8).
int32_t indexBits(const Header &h) { return h.bits == 1 ? h.planes : h.bits; }

// The palette a map reader delivers: the default (version 3) or header
// entries, replaced for 8-bit single-plane files of version 5 by the
// trailing palette when there is one.
int32_t readPalette(FILE *f, const Header &h, uint8_t *red, uint8_t *green, uint8_t *blue) {
    // The header fills only 16 entries, while callers copy out whole tables.
    std::memset(red, 0, 256);
    std::memset(green, 0, 256);
    std::memset(blue, 0, 256);
    const uint8_t *p = h.version == 3 ? kDefaultPalette : h.palette;
    for (int i = 0; i < 16; ++i) red[i] = p[3 * i], green[i] = p[3 * i + 1], blue[i] = p[3 * i + 2];
    const int32_t bits = indexBits(h);
    if (bits == 1 && red[0] == red[1] && green[0] == green[1] && blue[0] == blue[1]) {
        // Two equal colours (writers that leave the palette zero): black and white.
        red[0] = green[0] = blue[0] = 0;
        red[1] = green[1] = blue[1] = 255;
    }
    // The trailer is found from the end of the file, so no row has to be decoded first. The least
    // length, 128 + 769 = 897, keeps the subtraction from wrapping and the trailer clear of the
    // header. If the read fails or the leading 12 is absent, the 16 header entries stay and the
    // others are black.
    const uint64_t length = palfile::fileLength(f);
    if (h.version > 4 && h.bits == 8 && h.planes == 1 && length >= kHeaderBytes + kTrailerBytes) {
        ByteSource src(f, 0);
        uint8_t t[kTrailerBytes];
        if (src.readExact(length - kTrailerBytes, t, sizeof t) && t[0] == 12)
            for (int i = 0; i < 256; ++i) red[i] = t[1 + 3 * i], green[i] = t[2 + 3 * i], blue[i] = t[3 + 3 * i];
    }
    // The count follows from the depth, not from the entries found: 3 planes give 8, and an 8-bit
    // file gives 256 even without a trailer.
    return 1 << bits;
}

// Decodes one row of n bytes; a run passing the row end is cut there. False
// when the file ends first. Units are taken straight from the input buffer;
// one split at the buffer's end goes through get().
bool decodeRow(palfile::InFile &in, uint8_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const uint8_t *p;
        const size_t avail = in.peek(&p);
        if (!avail) return false;
        size_t i = 0;
        while (i < avail && done < n) {
            const uint8_t c = p[i];
            // Values below 0xC0 stand for themselves. From 0xC0 up, the low six bits count repeats
            // of the next byte: 0xC5 0x07 gives five bytes of 7. A count of 0 writes nothing but
            // still uses up both bytes.
            if (c < 0xC0) {
                out[done++] = c;
                ++i;
                continue;
            }
            // The count is the buffer's last byte. It is left unread here, so that the code after
            // advance() can fetch it together with its value.
            if (i + 1 == avail) break;
            // With 3 bytes left in the row, 0xC5 0x07 writes 3; the other two are dropped, not
            // carried into the next row.
            const size_t k = std::min(static_cast<size_t>(c & 0x3F), n - done);
            std::memset(out + done, p[i + 1], k);
            done += k;
            i += 2;
        }
        // Only the bytes used are consumed; what is left in the buffer starts the next row.
        in.advance(i);
        if (done < n && i < avail) {  // a run whose value is in the next buffer
            const int c = in.get(), v = in.get();
            // Testing v is enough, as c is the byte already seen in the buffer.
            if (v < 0) return false;
            const size_t k = std::min(static_cast<size_t>(c & 0x3F), n - done);
            std::memset(out + done, v, k);
            done += k;
        }
    }
    return true;
}

// The row's first `width` bytes, decoded in place when the row is no longer.
class RowDecoder {
public:
    // Keeps a reference, so the input must outlive the decoder and stay at its address.
    RowDecoder(palfile::InFile &in, const Header &h) : in_(in), bpl_(h.bytesPerLine) {}
    bool init() {
        buf_ = px::scratch<uint8_t>(bpl_);
        return buf_ != nullptr;
    }
    // One (plane) row into out, of `keep` bytes (<= bytes per line).
    bool row(uint8_t *out, size_t keep) {
        // Lines may be padded: with 100 pixels and 102 bytes per line, decoding straight into out
        // would overrun it by 2, so the line goes through the buffer and its tail is dropped.
        if (keep == bpl_) return decodeRow(in_, out, bpl_);
        if (!decodeRow(in_, buf_.get(), bpl_)) return false;
        std::memcpy(out, buf_.get(), keep);
        return true;
    }
    // The result points into the shared buffer and holds only until the next row() or plane()
    // call. Null means that the file ended early.
    const uint8_t *plane() { return decodeRow(in_, buf_.get(), bpl_) ? buf_.get() : nullptr; }

private:
    palfile::InFile &in_;
    size_t bpl_;
    px::Scratch<uint8_t> buf_;
};

// What a reader needs during one call. Field order matters: rows refers to in, and in is built on
// the FILE, so destruction in reverse order closes the file last. Once opened, the object must not
// be moved, or rows would refer to the old place.
struct Reading {
    FilePtr f;
    Header h;
    std::optional<palfile::InFile> in;
    std::optional<RowDecoder> rows;
    int32_t open(const char *path) {
        if (int32_t s = openHeader(path, f, h)) return s;
        in.emplace(f.get());
        rows.emplace(*in, h);
        if (!in->init() || !rows->init()) return IMGERR_NOMEMORY;
        return in->seek(kHeaderBytes) ? 0 : IMGERR_READ;
    }
};

}  // namespace

// h is reset once signature and length have passed, so after a layout or size error it holds the
// refused file's values.
int32_t readHeader(ByteSource &src, Header &h) {
    uint8_t b[kHeaderBytes];
    size_t got = src.readAt(0, b, sizeof b);
    // Tested before the length: a short file that does not begin like a PCX is unsupported, one
    // that does is a read error.
    if (got < 3 || b[0] != 10 || b[2] != 1) return IMGERR_UNSUPPORTED;
    if (got < kHeaderBytes) return IMGERR_READ;
    h = Header{};
    h.version = b[1];
    h.encoding = b[2];
    h.bits = b[3];
    h.planes = b[65];
    // Both corners are inclusive: 0 to 639 makes 640 pixels. The 16-bit fields are widened first,
    // so reversed corners give 0 or less and are refused below.
    h.width = int32_t{le16(b + 8)} - int32_t{le16(b + 4)} + 1;
    h.height = int32_t{le16(b + 10)} - int32_t{le16(b + 6)} + 1;
    h.bytesPerLine = le16(b + 66);
    std::memcpy(h.palette, b + 16, sizeof h.palette);
    const bool layout = (h.bits == 1 && h.planes >= 1 && h.planes <= 4) ||
                        (h.bits == 8 && (h.planes == 1 || h.planes == 3));
    if (!layout) return IMGERR_UNSUPPORTED;
    if (h.width <= 0 || h.height <= 0) return IMGERR_BADHEADER;
    // A row of 10 pixels needs 10 bytes at 8 bits, but 2 at 1 bit. The row readers copy this many
    // bytes out of a line of bytesPerLine without checking again.
    const int32_t need = h.bits == 8 ? h.width : (h.width + 7) / 8;
    if (h.bytesPerLine < need) return IMGERR_BADHEADER;
    return 0;
}

// Each unit consumes at least one input byte and writes at most two, which is why twice the count
// is enough room.
size_t encodeRow(uint8_t *out, const uint8_t *in, size_t count) {
    size_t o = 0, i = 0;
    while (i < count) {
        const uint8_t b = in[i];
        size_t run = 1;
        while (run < 64 && i + run < count && in[i + run] == b) ++run;
        // Five bytes of 0x41 become 0xC4 0x41 and then a single 0x41. Stopping at 64 makes the
        // largest count 63, all that six bits can hold.
        if (run >= 2) {
            const size_t c = run - 1;  // one short: the run's last byte starts the next unit
            out[o++] = static_cast<uint8_t>(0xC0 | c);
            out[o++] = b;
            i += c;
        } else {
            // A lone byte of 0xC0 or more would be read back as a count, so it goes out as a run
            // of one: 0xD0 becomes 0xC1 0xD0.
            if (b >= 0xC0) out[o++] = 0xC1;
            out[o++] = b;
            ++i;
        }
    }
    return o;
}

int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    FilePtr f;
    Header h;
    if (int32_t s = openHeader(path, f, h)) return s;
    info->size = {h.width, h.height};
    info->orientation = ORIENT_UL_HORIZONTAL;
    info->bitsPerPixel = h.bits * h.planes;
    const int32_t bits = indexBits(h);
    // The colour test comes first because indexBits() is 8 for three 8-bit planes too. Files of 2
    // to 4 one-bit planes are all reported as 16-colour.
    info->mode = h.planes == 3 && h.bits == 8 ? COLORMODE_RGB
                 : bits == 8                  ? COLORMODE_256
                 : bits == 1                  ? COLORMODE_MONO
                                              : COLORMODE_16;
    if (info->mode == COLORMODE_MONO) {
        // The bit map reader hands bits over as stored: say which of them are ink.
        uint8_t r[256], g[256], b[256];
        readPalette(f.get(), h, r, g, b);
        // True when the colour of bit 1 is darker than that of bit 0.
        info->setIsBlack = px::greyRounded(r[1], g[1], b[1]) < px::greyRounded(r[0], g[0], b[0]);
    }
    return 0;
}

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t packByte,
                  ImageStopFunc stopFunc) {
    Reading rd;
    if (int32_t s = rd.open(path)) return s;
    const Header &h = rd.h;
    if (h.bits == 8 && h.planes == 3) return IMGERR_UNSUPPORTED;  // colour planes: the RGB reader
    // Local tables, so that the caller's arrays stay untouched if a later step fails.
    uint8_t r[256], g[256], b[256];
    const int32_t count = readPalette(rd.f.get(), h, r, g, b);
    // readPalette() may have read the trailer through the same FILE, so the input is put back to
    // the first row.
    if (!rd.in->seek(kHeaderBytes)) return IMGERR_READ;
    const ImageSize size{h.width, h.height};
    palfile::MapOut out;
    if (!out.create(size, packByte != 0)) return IMGERR_NOMEMORY;
    const size_t w = static_cast<size_t>(h.width);
    for (int32_t y = 0; y < h.height; ++y) {
        if (stopRequested(stopFunc, h.height, y)) return IMGERR_STOPPED;
        uint8_t *dst = out.rowBuffer(y);
        if (h.bits == 8) {
            if (!rd.rows->row(dst, w)) return IMGERR_READ;
        } else {
            // Planes are ORed in one after the other, so the row must start at 0. Plane j supplies
            // bit j: a pixel set in planes 0 and 2 gets index 1 + 4 = 5. The leftmost pixel is the
            // top bit of a plane's first byte.
            std::memset(dst, 0, w);
            for (int j = 0; j < h.planes; ++j) {
                const uint8_t *p = rd.rows->plane();
                if (!p) return IMGERR_READ;
                const auto bit = static_cast<uint8_t>(1u << j);
                for (size_t x = 0; x < w; ++x)
                    if (p[x >> 3] & (0x80u >> (x & 7))) dst[x] |= bit;
            }
        }
        if (int32_t s = out.commit(y)) return s;
    }
    std::memcpy(red, r, 256);
    std::memcpy(green, g, 256);
    std::memcpy(blue, b, 256);
    *countOut = count;
    *sizeOut = size;
    *imageOut = out.release();
    return 0;
}

// Delivers one block of byte-aligned rows or, with runLength, separately allocated rows of 16-bit
// runs. The result is handed over only after the last row, by release().
int32_t readToBitMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, int32_t runLength,
                     ImageStopFunc stopFunc) {
    Reading rd;
    if (int32_t s = rd.open(path)) return s;
    const Header &h = rd.h;
    if (h.bits != 1 || h.planes != 1) return IMGERR_UNSUPPORTED;
    const ImageSize size{h.width, h.height};
    const size_t bytes = (static_cast<size_t>(h.width) + 7) / 8;
    HostPtr<uint8_t> bits;
    RowArray rows;
    px::Scratch<uint8_t> row = px::scratch<uint8_t>(bytes);
    px::Scratch<uint16_t> runs;
    if (runLength) {
        runs = px::scratch<uint16_t>(px::maxRuns(h.width));
        if (!runs || !rows.create(h.height)) return IMGERR_NOMEMORY;
    } else if (!(bits = allocRaster(size, IMAGEFMT_BITMAP))) {
        return IMGERR_NOMEMORY;
    }
    if (!row) return IMGERR_NOMEMORY;
    for (int32_t y = 0; y < h.height; ++y) {
        if (stopRequested(stopFunc, h.height, y)) return IMGERR_STOPPED;
        uint8_t *dst = runLength ? row.get() : bits.get() + static_cast<size_t>(y) * bytes;
        if (!rd.rows->row(dst, bytes)) return IMGERR_READ;
        // Clears the bits past the width, which the file may have set. For width 10 the mask is
        // the low byte of 0xFF00 >> 2, that is 0xC0, and keeps the two leftmost bits.
        if (h.width % 8) dst[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (h.width % 8));
        if (runLength) {
            int32_t length = 0;
            // length is used as a number of bytes, not of runs, for both the row's allocation and
            // the copy.
            imageDLM_runLengthEncodeBitMapRow(runs.get(), &length, dst, h.width);
            uint8_t *r = rows.allocRow(y, static_cast<size_t>(length));
            if (!r) return IMGERR_NOMEMORY;
            std::memcpy(r, runs.get(), static_cast<size_t>(length));
        }
    }
    *imageOut = runLength ? static_cast<void *>(rows.release()) : static_cast<void *>(bits.release());
    *sizeOut = size;
    return 0;
}

int32_t readToRGB(const char *path, int32_t, const ImageSize *, uint8_t **rgbOut, ImageSize *sizeOut,
                  int32_t *orientation, ImageStopFunc stopFunc) {
    Reading rd;
    if (int32_t s = rd.open(path)) return s;
    const Header &h = rd.h;
    if (h.bits != 8 || h.planes != 3) return IMGERR_UNSUPPORTED;
    const ImageSize size{h.width, h.height};
    HostPtr<uint8_t> rgb = allocRaster(size, IMAGEFMT_RGBROWS);
    if (!rgb) return IMGERR_NOMEMORY;
    const size_t w = static_cast<size_t>(h.width);
    for (int32_t y = 0; y < h.height; ++y) {
        if (stopRequested(stopFunc, h.height, y)) return IMGERR_STOPPED;
        uint8_t *row = rgb.get() + static_cast<size_t>(y) * 3 * w;
        // A line holds its red, green and blue planes one after the other, and the raster row is
        // laid out alike, so each plane is decoded straight to offset 0, w or 2w. The wanted size
        // plays no part.
        for (int c = 0; c < 3; ++c)
            if (!rd.rows->row(row + c * w, w)) return IMGERR_READ;
    }
    *rgbOut = rgb.release();
    *sizeOut = size;
    if (orientation) *orientation = ORIENT_UL_HORIZONTAL;
    return 0;
}

namespace {

// Writes a 16-colour (4 bit planes) or 256-colour file from rows of indices
// made by `makeRow(y, out)`. 1 after a stop.
template <typename MakeRow>
int32_t writeFile(const char *path, const ImageSize &s, bool sixteen, const uint8_t *red,
                  const uint8_t *green, const uint8_t *blue, int32_t count, MakeRow makeRow,
                  ImageStopFunc stop) {
    const size_t w = static_cast<size_t>(s.x);
    // For 10 pixels, 2 bytes per plane. The limit below thus allows 65536 pixels across at 16
    // colours, but 65535 at 256.
    const size_t bpl = sixteen ? (w + 7) / 8 : w;
    // xmax, ymax and bytes per line are 16-bit fields.
    if (s.x - 1 > 0xFFFF || s.y - 1 > 0xFFFF || bpl > 0xFFFF) return IMGERR_BADARG;
    // Entries from count on stay black. With a count of 0 or less the palette pointers are not
    // touched and may be null.
    uint8_t pr[256] = {}, pg[256] = {}, pb[256] = {};
    const int32_t n = std::clamp(count, 0, 256);
    if (n) {
        std::memcpy(pr, red, static_cast<size_t>(n));
        std::memcpy(pg, green, static_cast<size_t>(n));
        std::memcpy(pb, blue, static_cast<size_t>(n));
    }
    px::Scratch<uint8_t> index = px::scratch<uint8_t>(w), plane = px::scratch<uint8_t>(bpl),
                         enc = px::scratch<uint8_t>(2 * bpl + 2);
    if (!index || !plane || !enc) return IMGERR_NOMEMORY;
    FilePtr f = palfile::openWrite(path);
    if (!f) return IMGERR_OPEN;
    ByteSink sink(f.get());
    // Version 5 makes readPalette() look for the trailing palette. The first corner stays 0, so
    // the second one is the size less 1.
    uint8_t head[kHeaderBytes] = {10, 5, 1, static_cast<uint8_t>(sixteen ? 1 : 8)};
    putLe16(head + 8, static_cast<uint16_t>(s.x - 1));
    putLe16(head + 10, static_cast<uint16_t>(s.y - 1));
    if (sixteen)
        for (int i = 0; i < 16; ++i) head[16 + 3 * i] = pr[i], head[17 + 3 * i] = pg[i], head[18 + 3 * i] = pb[i];
    head[65] = sixteen ? 4 : 1;
    putLe16(head + 66, static_cast<uint16_t>(bpl));
    putLe16(head + 68, 1);
    sink.put(head, sizeof head);
    bool stopped = false;
    for (int32_t y = 0; y < s.y; ++y) {
        if (stopRequested(stop, s.y, y)) {
            // A stop ends only the rows: the trailer and the closing still follow, and an error
            // from closing is returned in place of the stop.
            stopped = true;
            break;
        }
        makeRow(y, index.get());
        if (sixteen) {
            // The reverse of the plane loop in readToMap(): index 5 sets the pixel in planes 0 and
            // 2. Only the low four bits of an index are stored. Each plane is packed by itself, so
            // no run crosses into the next.
            for (int j = 0; j < 4; ++j) {
                std::memset(plane.get(), 0, bpl);
                for (size_t x = 0; x < w; ++x)
                    if (index[x] >> j & 1) plane[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
                sink.put(enc.get(), encodeRow(enc.get(), plane.get(), bpl));
            }
        } else {
            sink.put(enc.get(), encodeRow(enc.get(), index.get(), w));
        }
        if (!sink.ok()) return IMGERR_WRITE;
    }
    if (!sixteen) {
        uint8_t t[kTrailerBytes] = {12};
        for (int i = 0; i < 256; ++i) t[1 + 3 * i] = pr[i], t[2 + 3 * i] = pg[i], t[3 + 3 * i] = pb[i];
        sink.put(t, sizeof t);
    }
    if (int32_t c = palfile::closeWritten(f, sink)) return c;
    return stopped ? IMGERR_STOPPED : 0;
}

}  // namespace

int32_t writeFromMap(const char *path, int32_t, int32_t mode, const ImageSize *size, const void *map,
                     int32_t packByte, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                     int32_t count, ImageStopFunc stopFunc) {
    if (!palfile::goodSize(size) || !map || (count > 0 && (!red || !green || !blue))) return IMGERR_BADARG;
    if (mode != COLORMODE_16 && mode != COLORMODE_256) return IMGERR_BADARG;
    palfile::MapIn in(map, packByte != 0, *size);
    if (!in.init()) return IMGERR_NOMEMORY;
    const size_t w = static_cast<size_t>(size->x);
    return writeFile(
        path, *size, mode == COLORMODE_16, red, green, blue, count,
        [&](int32_t y, uint8_t *out) { std::memcpy(out, in.row(y), w); }, stopFunc);
}

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size, const uint8_t *rgb,
                     int32_t, ImageStopFunc stopFunc) {
    if (!palfile::goodSize(size) || !rgb) return IMGERR_BADARG;
    if (mode != COLORMODE_16 && mode != COLORMODE_256 && mode != COLORMODE_GREY) return IMGERR_BADARG;
    palfile::IndexSource idx;
    // Colours are settled before the file is opened, so an error or a stop here creates no file.
    if (int32_t s = idx.init(mode, rgb, *size, stopFunc)) return s;
    return writeFile(
        path, *size, mode == COLORMODE_16, idx.red(), idx.green(), idx.blue(), idx.count(),
        [&](int32_t y, uint8_t *out) { idx.row(y, out); }, stopFunc);
}

}  // namespace rio::pcx
