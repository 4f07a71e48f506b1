// SCMI palette files.
#include "codecs/scmi.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "codecs/row_codec.h"
#include "common/raster.h"
#include "pixel/dither.h"
#include "pixel/tables.h"
#include "rasterio/pixel.h"

namespace rio::scmi {
namespace {

using rows::FilePtr;
// Two sizes below this also keep the pixel count within the 8-digit "PD" field: 9999 * 9999 =
// 99980001.
constexpr int32_t kLimit = 10000;  // every 4-digit field stays below this

// A decimal field of `width` characters: leading blanks, then digits only
// (blanks only read as 0).
bool field(const uint8_t *p, int width, uint64_t &v) {
    // A blank after the first digit is refused: "  12" gives 12, "1 2 " fails. The widths used are
    // 4 and 8, far from overflowing 64 bits.
    int i = 0;
    while (i < width && p[i] == ' ') ++i;
    v = 0;
    for (; i < width; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    return true;
}

// A section header at the cursor: its name and byte count.
bool section(ByteSource &src, const char *name, uint64_t &bytes) {
    // Two name characters and eight digits. On success the cursor stands on the first byte of the
    // section's content; after a mismatch the header bytes are already consumed, so the callers
    // ask for sections in a fixed order.
    uint8_t b[10];
    return src.getBytes(b, sizeof b) && b[0] == name[0] && b[1] == name[1] && field(b + 2, 8, bytes);
}

bool putText(FILE *f, const char *text) {
    const size_t n = std::strlen(text);
    return std::fwrite(text, 1, n, f) == n;
}

// Signature, "AT" and "CM" (with `count` triplets) and the "PD" header.
int32_t writeHead(FILE *f, int32_t w, int32_t h, int32_t count, const uint8_t *red,
                  const uint8_t *green, const uint8_t *blue) {
    // Relies on its callers for sizes that fit four digits and a count of at most 256, the
    // capacity of cm. The caller closes the file on failure.
    char text[64];
    std::snprintf(text, sizeof text, "SCMI%4u", 1u);
    if (!putText(f, text)) return IMGERR_FAILED;
    // 640 by 480 with 16 colours gives "AT      12 640 480  16": a 10-byte section header and the
    // 12 bytes it announces.
    std::snprintf(text, sizeof text, "AT%8u%4u%4u%4u", 12u, static_cast<unsigned>(w),
                  static_cast<unsigned>(h), static_cast<unsigned>(count));
    if (!putText(f, text)) return IMGERR_FAILED;
    std::snprintf(text, sizeof text, "CM%8u", static_cast<unsigned>(3 * count));
    if (!putText(f, text)) return IMGERR_FAILED;
    uint8_t cm[3 * 256];
    for (int32_t i = 0; i < count; ++i) {
        cm[3 * i] = red[i];
        cm[3 * i + 1] = green[i];
        cm[3 * i + 2] = blue[i];
    }
    // With no colours this writes nothing and still passes, as 0 equals 0.
    if (std::fwrite(cm, 1, 3 * static_cast<size_t>(count), f) != 3 * static_cast<size_t>(count))
        return IMGERR_FAILED;
    std::snprintf(text, sizeof text, "PD%8u", static_cast<unsigned>(w) * static_cast<unsigned>(h));
    return putText(f, text) ? 0 : IMGERR_FAILED;
}

// Flushes and closes in either case, but an error or stop already in st wins over a close failure.
// release() gives up ownership, so FilePtr does not close the file twice.
int32_t closeWritten(FilePtr &f, int32_t st) {
    const bool ok = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    const bool closed = std::fclose(f.release()) == 0;
    if (st) return st;
    return ok && closed ? 0 : IMGERR_WRITE;
}

bool sizeFits(const ImageSize *s) { return s && s->x > 0 && s->y > 0 && s->x < kLimit && s->y < kLimit; }

}  // namespace

// Starts from offset 0 wherever the cursor was, and fills h after the last check has passed, so a
// failure leaves it as it was.
int32_t readHeader(ByteSource &src, Header &h) {
    uint8_t b[12];
    uint64_t v = 0, bytes = 0;
    src.seek(0);
    if (!src.getBytes(b, 8) || std::memcmp(b, "SCMI", 4) != 0 || !field(b + 4, 4, v) || v != 1)
        return IMGERR_BADHEADER;
    if (!section(src, "AT", bytes) || bytes < 12 || !src.getBytes(b, 12)) return IMGERR_BADHEADER;
    uint64_t w = 0, hh = 0, count = 0;
    if (!field(b, 4, w) || !field(b + 4, 4, hh) || !field(b + 8, 4, count)) return IMGERR_BADHEADER;
    if (w == 0 || hh == 0 || count > 256) return IMGERR_BADHEADER;
    h.width = static_cast<int32_t>(w);
    h.height = static_cast<int32_t>(hh);
    h.count = static_cast<int32_t>(count);
    // Signature, section header and content: with 12 bytes of content this is 8 + 10 + 12 = 30,
    // where "CM" begins.
    h.end = 8 + 10 + bytes;  // the rest of a longer section is skipped
    return 0;
}

bool test(ByteSource &src) {
    Header h;
    return readHeader(src, h) == 0;
}

int32_t info(const char *path, int32_t, CodecFileInfo *info) {
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSource src(f.get(), 64);
    Header h;
    if (int32_t st = readHeader(src, h)) return st;
    info->size = {h.width, h.height};
    info->mode = h.count > 15 ? COLORMODE_256 : COLORMODE_16;
    info->orientation = ORIENT_UL_HORIZONTAL;
    info->bitsPerPixel = 8;
    return 0;
}

int32_t readToMap(const char *path, int32_t, void **imageOut, ImageSize *sizeOut, uint8_t *red,
                  uint8_t *green, uint8_t *blue, int32_t *countOut, int32_t packByte,
                  ImageStopFunc stopFunc) {
    *imageOut = nullptr;
    FilePtr f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSource src(f.get(), 64);
    Header h;
    if (readHeader(src, h)) return IMGERR_BADHEADER;
    if (stopRequested(stopFunc, 0, 0)) return 1;
    src.seek(h.end);
    uint64_t bytes = 0;
    // A longer colour section is accepted, a shorter one is not, since count triplets are read
    // from it.
    if (!section(src, "CM", bytes) || bytes < 3 * static_cast<uint64_t>(h.count)) return IMGERR_BADHEADER;
    uint8_t cm[3 * 256];
    if (!src.getBytes(cm, 3 * static_cast<size_t>(h.count))) return IMGERR_FAILED;
    // Steps over the surplus of a longer section: with 16 colours in 60 bytes, 48 were read and
    // the cursor moves 12 further, to "PD".
    src.seek(src.tell() - 3 * static_cast<uint64_t>(h.count) + bytes);
    if (stopRequested(stopFunc, 0, 0)) return 1;
    uint64_t pd = 0;  // the stated byte count is not relied on
    if (!section(src, "PD", pd)) return IMGERR_FAILED;
    const ImageSize size{h.width, h.height};
    const size_t w = static_cast<size_t>(h.width);
    if (!packByte) {
        HostPtr<uint8_t> map = allocRaster(size, IMAGEFMT_BYTEMAP);
        if (!map) return IMGERR_NOMEMORY;
        // The plain map is read in one piece, so no stop is asked for during it; the packed branch
        // asks before each row.
        if (!src.getBytes(map.get(), w * static_cast<size_t>(h.height))) return IMGERR_FAILED;
        *imageOut = map.release();
    } else {
        RowArray rows;
        HostPtr<uint8_t> line = hostAlloc(w), scratch = hostAlloc(2 * w);
        if (!line || !scratch || !rows.create(h.height)) return IMGERR_NOMEMORY;
        for (int32_t y = 0; y < h.height; ++y) {
            if (stopRequested(stopFunc, h.height, y)) return 1;
            if (!src.getBytes(line.get(), w)) return IMGERR_FAILED;
            int32_t n = 0;
            imageDLM_packByteBuffer(scratch.get(), &n, line.get(), h.width);
            // The packed length is known after packing, so scratch takes the result first and the
            // row then gets exactly n bytes.
            uint8_t *row = rows.allocRow(y, static_cast<size_t>(n));
            if (!row) return IMGERR_NOMEMORY;
            std::memcpy(row, scratch.get(), static_cast<size_t>(n));
        }
        *imageOut = rows.release();
    }
    // The palette is handed out after the pixels were read; entries from count up are left alone.
    for (int32_t i = 0; i < h.count; ++i) {
        red[i] = cm[3 * i];
        green[i] = cm[3 * i + 1];
        blue[i] = cm[3 * i + 2];
    }
    *countOut = h.count;
    *sizeOut = size;
    return 0;
}

int32_t writeFromMap(const char *path, int32_t, int32_t, const ImageSize *size, const void *map,
                     int32_t packByte, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                     int32_t count, ImageStopFunc stopFunc) {
    // Everything that can refuse the request does so before the file exists.
    if (!sizeFits(size) || count < 0 || count > 256 || !map) return IMGERR_FAILED;
    if (count > 0 && (!red || !green || !blue)) return IMGERR_FAILED;
    const size_t w = static_cast<size_t>(size->x);
    HostPtr<uint8_t> line = hostAlloc(w);
    if (!line) return IMGERR_NOMEMORY;
    // Meaningful with packByte alone, when map is an array of row pointers; otherwise map is one
    // block of pixels.
    auto *const *rows = static_cast<uint8_t *const *>(map);
    // For packed rows the pointer returned is to line, which the next call overwrites, so a row
    // must be used before another is fetched.
    auto rowOf = [&](int32_t y) -> const uint8_t * {
        if (!packByte) return static_cast<const uint8_t *>(map) + w * static_cast<size_t>(y);
        imageDLM_unpackByteBuffer(line.get(), rows[y], size->x);
        return line.get();
    };
    // A first pass over the image refuses indexes without a palette entry; with count 0 the first
    // pixel already fails. Packed rows are therefore unpacked twice, here and when written.
    for (int32_t y = 0; y < size->y; ++y) {
        const uint8_t *r = rowOf(y);
        for (size_t x = 0; x < w; ++x)
            if (r[x] >= count) return IMGERR_FAILED;
    }
    FilePtr f(std::fopen(path, "wb"));
    if (!f) return IMGERR_OPEN;
    if (int32_t st = writeHead(f.get(), size->x, size->y, count, red, green, blue))
        return closeWritten(f, st);
    if (!packByte) {
        if (stopRequested(stopFunc, 0, 0)) return closeWritten(f, 1);
        const size_t n = w * static_cast<size_t>(size->y);
        if (std::fwrite(map, 1, n, f.get()) != n) return closeWritten(f, IMGERR_WRITE);
    } else {
        for (int32_t y = 0; y < size->y; ++y) {
            if (stopRequested(stopFunc, size->y, y)) return closeWritten(f, 1);
            if (std::fwrite(rowOf(y), 1, w, f.get()) != w) return closeWritten(f, IMGERR_WRITE);
        }
    }
    return closeWritten(f, 0);
}

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    if (mode != COLORMODE_16 && mode != COLORMODE_256 && mode != COLORMODE_GREY) return IMGERR_BADARG;
    if (!sizeFits(size) || !rgb) return IMGERR_FAILED;
    uint8_t r[256], g[256], b[256];
    // Stays 256 for grey; for the palette modes the call below receives its address to report the
    // number of colours.
    int32_t count = 256;
    const bool dither = mode != COLORMODE_GREY;
    if (dither) {
        if (int32_t st = imageDLM_getOptimizedPalette(r, g, b, &count, mode == COLORMODE_16 ? 16 : 256,
                                                      rgb, size, stopFunc))
            return st;
    } else {
        // An identity ramp, so the grey values computed below serve directly as indexes.
        for (int32_t i = 0; i < 256; ++i) r[i] = g[i] = b[i] = static_cast<uint8_t>(i);
    }
    const size_t w = static_cast<size_t>(size->x);
    HostPtr<uint8_t> line = hostAlloc(w);
    if (!line) return IMGERR_NOMEMORY;
    if (stopRequested(stopFunc, 0, 0)) return 1;
    // Built for the palette modes alone, and before the file is opened, so a failed session leaves
    // an existing file at the path untouched.
    std::optional<px::DitherSession> session;
    if (dither) {
        session.emplace(count, r, g, b, size->x);
        if (int32_t st = session->status()) return st;
    }
    FilePtr f(std::fopen(path, "wb"));
    if (!f) return IMGERR_OPEN;
    if (int32_t st = writeHead(f.get(), size->x, size->y, count, r, g, b)) return closeWritten(f, st);
    for (int32_t y = 0; y < size->y; ++y) {
        if (stopRequested(stopFunc, 0, 0)) return closeWritten(f, 1);
        // An RGB row is three runs of w bytes, so red, green and blue start at row, row + w and
        // row + 2 * w.
        const uint8_t *row = rgb + 3 * w * static_cast<size_t>(y);
        if (dither) {
            session->row(line.get(), row, row + w, row + 2 * w, size->x);
        } else {
            for (size_t x = 0; x < w; ++x) line.get()[x] = px::greyRounded(row[x], row[w + x], row[2 * w + x]);
        }
        if (std::fwrite(line.get(), 1, w, f.get()) != w) return closeWritten(f, IMGERR_WRITE);
    }
    return closeWritten(f, 0);
}

}  // namespace rio::scmi
