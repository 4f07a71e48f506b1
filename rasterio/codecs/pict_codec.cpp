/*
 * Writes an image as a PICT picture of 8-bit indices, even when it has 16 colours or fewer. Both
 * entry points check their arguments and fill an IndexRows, from RGB or from a map, then share
 * writeFile(), which puts out the header with the colour table, the packed rows and the end
 * opcode. writeFile() also keeps its own count of the bytes written, so a change to writeHeader()
 * needs a matching change there.
 */
#include "codecs/pict_codec.h"

#include <cstdio>
#include <memory>

#include "codecs/index_rows.h"
#include "common/bytes.h"
#include "common/raster.h"
#include "pixel/scratch.h"

namespace rio::pict {

// Runs of 1 or 2 bytes join the pending literal. That literal is only marked by start and length,
// not copied; its bytes are contiguous because it is flushed before each run unit.
size_t packBits(uint8_t *out, const uint8_t *in, size_t n) {
    size_t o = 0, i = 0;
    size_t litStart = 0, litLen = 0;
    auto flushLiteral = [&] {
        if (!litLen) return;
        out[o++] = static_cast<uint8_t>(litLen - 1);
        for (size_t k = 0; k < litLen; ++k) out[o++] = in[litStart + k];
        litLen = 0;
    };
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            flushLiteral();
            // A run of 3 gives -2, stored as 0xFE; one of 128 gives -127, stored as 0x81.
            out[o++] = static_cast<uint8_t>(1 - static_cast<int32_t>(run));
            out[o++] = in[i];
            i += run;
            continue;
        }
        if (!litLen) litStart = i;
        litLen += run;
        i += run;
        // At most 126 bytes were pending and at most 2 have joined, so over is 0 or 1. With 126 +
        // 2, 127 go out and the last byte waits.
        if (litLen >= 127) {
            // Cut at 127; what passes it starts the next literal.
            size_t over = litLen - 127;
            litLen = 127;
            flushLiteral();
            if (over) {
                litStart = i - over;
                litLen = over;
            }
        }
    }
    flushLiteral();
    return o;
}

namespace {

struct FileClose {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// The order is top, left, bottom, right, so height comes before width.
void putRect(ByteSink &s, int32_t h, int32_t w) {
    s.put16be(0);
    s.put16be(0);
    s.put16be(static_cast<uint16_t>(h));
    s.put16be(static_cast<uint16_t>(w));
}

// Everything up to the first row: picture frame, version 2 header, clip,
// the pixel map of an 8-bit indexed image and its colour table, rectangles
// and transfer mode. Components are value x 257, so that readers that keep
// 8 bits, by shift or by scaling, get the value back.
void writeHeader(ByteSink &s, const ImageSize &size, const IndexRows &rows) {
    const int32_t w = size.x, h = size.y;
    static const uint8_t zeros[512] = {};
    s.put(zeros, 512);
    s.put16be(0);  // picture size
    putRect(s, h, w);
    s.put16be(0x0011);
    s.put16be(0x02FF);
    s.put16be(0x0C00);
    s.put16be(0xFFFF);
    s.put16be(0xFFFF);
    s.put(zeros, 16 + 4);
    s.put16be(0x001E);
    s.put16be(0x0001);
    s.put16be(10);
    putRect(s, h, w);
    s.put16be(0x0098);
    // The top bit marks a pixel map rather than a plain bit map. Widths up to 16383 (0x3FFF) never
    // reach it.
    s.put16be(static_cast<uint16_t>(w | 0x8000));  // row bytes = width
    putRect(s, h, w);
    s.put16be(0);           // version
    s.put16be(4);           // pack type
    s.put32be(0);           // pack size
    s.put32be(0x00480000);  // 72.0 dpi
    s.put32be(0x00480000);
    s.put16be(0);  // pixel type
    s.put16be(8);  // pixel size
    s.put16be(1);  // components
    s.put16be(8);  // component size
    s.put32be(0);  // plane bytes
    s.put32be(0);  // table
    s.put32be(0);  // reserved
    s.put32be(0x0000FFFF);
    s.put16be(0x8000);
    // The table stores its last index, not its size, which is why both callers refuse a count
    // below 1.
    s.put16be(static_cast<uint16_t>(rows.count() - 1));
    for (int32_t i = 0; i < rows.count(); ++i) {
        s.put16be(0x0800);
        s.put16be(static_cast<uint16_t>(rows.red()[i] * 257));
        s.put16be(static_cast<uint16_t>(rows.green()[i] * 257));
        s.put16be(static_cast<uint16_t>(rows.blue()[i] * 257));
    }
    putRect(s, h, w);
    putRect(s, h, w);
    s.put16be(0);  // transfer mode
}

bool validSize(const ImageSize *s) {
    return s && s->x > 0 && s->y > 0 && s->x <= kMaxWidth && s->y <= kMaxHeight;
}

// Rows of fewer than 8 bytes are stored unpacked and without a count, as
// the PICT format stores them.
int32_t writeFile(const char *path, const ImageSize &size, IndexRows &rows, bool progressStop,
                  ImageStopFunc stopFunc) {
    const auto w = static_cast<size_t>(size.x);
    px::Scratch<uint8_t> packed = px::scratch<uint8_t>(packBitsBound(w) + 2);
    if (!packed) return IMGERR_NOMEMORY;
    FilePtr f(path ? std::fopen(path, "wb") : nullptr);
    if (!f) return IMGERR_OPEN;
    ByteSink s(f.get());
    writeHeader(s, size, rows);
    // The bytes of writeHeader(): 640 plus 8 per colour, so 2688 for 256 colours. Only whether the
    // total is odd matters, for the padding below.
    uint64_t length = 512 + 10 + 4 + 26 + 2 + 12 + 2 + 46 + 8 + 8 * static_cast<uint64_t>(rows.count()) + 18;
    int32_t stopped = 0;
    for (int32_t y = 0; y < size.y; ++y) {
        // The stop test runs before each row either way; progressStop decides whether it is given
        // the height and row or two zeros.
        stopped = progressStop ? stopRequested(stopFunc, size.y, y) : stopRequested(stopFunc, 0, 0);
        if (stopped) break;
        const uint8_t *r = rows.row(y);
        if (w < 8) {
            s.put(r, w);
            length += w;
        } else {
            size_t n = packBits(packed.get(), r, w);
            // The count's size depends on the row width, which a reader knows beforehand, not on
            // n. At width 250 the bound is 250 + 2 + 1 = 253, which still fits one byte.
            if (w > 250) {
                s.put16be(static_cast<uint16_t>(n));
                length += 2;
            } else {
                s.put8(static_cast<uint8_t>(n));
                length += 1;
            }
            s.put(packed.get(), n);
            length += n;
        }
        if (!s.ok()) break;
    }
    // Version 2 opcodes start at even offsets, while packed rows can end at an odd one. The end
    // opcode is written after a stop too.
    if (length % 2) s.put8(0);
    s.put16be(0x00FF);
    bool ok = s.finish();
    // Closed by hand because the deleter would discard the result of fclose(), where late write
    // errors show. The call stands first so that it runs even when ok is already false.
    ok = std::fclose(f.release()) == 0 && ok;
    return ok ? (stopped ? IMGERR_STOPPED : 0) : IMGERR_WRITE;
}

}  // namespace

int32_t writeFromRGB(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t, ImageStopFunc stopFunc) {
    if (!validSize(size) || !rgb) return IMGERR_BADARG;
    if (mode == COLORMODE_RGB) return IMGERR_UNSUPPORTED;
    if (mode != COLORMODE_16 && mode != COLORMODE_256 && mode != COLORMODE_GREY) return IMGERR_BADARG;
    IndexRows rows;
    // A stop during the colour conversion returns here, before the file is created.
    if (int32_t s = rows.fromRGB(rgb, *size, mode, stopFunc)) return s;
    if (rows.count() < 1) return IMGERR_BADARG;
    return writeFile(path, *size, rows, false, stopFunc);
}

int32_t writeFromMap(const char *path, int32_t, int32_t mode, const ImageSize *size,
                     const void *map, int32_t packByte, const uint8_t *red, const uint8_t *green,
                     const uint8_t *blue, int32_t count, ImageStopFunc stopFunc) {
    if (!validSize(size) || !map) return IMGERR_BADARG;
    if ((mode != COLORMODE_16 && mode != COLORMODE_256) || count < 1 || count > 256) return IMGERR_BADARG;
    IndexRows rows;
    if (int32_t s = rows.fromMap(map, packByte != 0, *size, red, green, blue, count)) return s;
    return writeFile(path, *size, rows, true, stopFunc);
}

}  // namespace rio::pict
