// Polygon fills and the row copies used to build raster elements.
#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "pixel/transform_internal.h"
#include "quillhost/numeric.h"

namespace rio::xf {
namespace {

// Both ends are inclusive and lo > hi writes nothing. Working bit by bit leaves the neighbouring
// pixels that share the first and last bytes unchanged.
void setBits(uint8_t *row, int32_t lo, int32_t hi, bool on) {
    for (int32_t x = lo; x <= hi; ++x) setBit(row, x, on);
}

// The 16-bit little-endian value k of a run or unit list, at any alignment.
inline uint16_t run16(const uint8_t *p, size_t k) { return le16(p + 2 * k); }

}  // namespace
}  // namespace rio::xf

using namespace rio;
using namespace rio::xf;

extern "C" {

// scanPolygon finds the spans and this function only chooses how each format stores them.
// Contiguous rasters are written in place, while row arrays are decoded, filled and encoded again
// one row at a time. A stop or a failure partway returns its status with the earlier rows already
// filled.
int32_t imageDLM_setMapPolygon(void *image, int32_t *touchedOut, const ImageSize *size,
                               int32_t format, const DPoint2d *points, int32_t count,
                               int32_t outside, int32_t value, ImageStopFunc stopFunc) {
    // Cleared before the argument checks, so a rejected call also reports that nothing was
    // touched.
    if (touchedOut) *touchedOut = 0;
    if (!image || !validSize(size)) return IMGERR_BADARG;
    const auto noRow = [](int32_t, bool) { return 0; };
    const uint8_t v = static_cast<uint8_t>(value);
    switch (format) {
        case IMAGEFMT_BITMAP: {
            uint8_t *p = static_cast<uint8_t *>(image);
            const size_t rb = bitRowBytes(size->x);
            return scanPolygon(*size, points, count, outside, stopFunc, touchedOut,
                               [&](int32_t r, int32_t lo, int32_t hi) {
                                   // Tests the full value rather than its low byte: 256 sets
                                   // pixels here, although v would be 0.
                                   setBits(p + rb * static_cast<size_t>(r), lo, hi, value != 0);
                                   return 0;
                               },
                               noRow);
        }
        case IMAGEFMT_BYTEMAP:
        case IMAGEFMT_BYTEMAP2: {
            uint8_t *p = static_cast<uint8_t *>(image);
            const size_t rb = static_cast<size_t>(size->x);
            return scanPolygon(*size, points, count, outside, stopFunc, touchedOut,
                               [&](int32_t r, int32_t lo, int32_t hi) {
                                   std::memset(p + rb * static_cast<size_t>(r) + lo, v,
                                               static_cast<size_t>(hi - lo + 1));
                                   return 0;
                               },
                               noRow);
        }
        case IMAGEFMT_RLEBITMAP:
        case IMAGEFMT_PACKBYTE: {
            const bool bits = format == IMAGEFMT_RLEBITMAP;
            // The raster is an array of row pointers, and a null pointer counts as a row of zeros.
            uint8_t **rows = static_cast<uint8_t **>(image);
            const size_t lineBytes = bits ? bitRowBytes(size->x) : static_cast<size_t>(size->x);
            size_t encBytes;
            // Worst-case encoding: two bytes for each run, or two bytes for each pixel in the
            // pack-byte form. A product that mulSize refuses is reported as no memory before
            // anything is allocated.
            if (!mulSize(bits ? IMAGE_RLE_MAXRUNS(static_cast<size_t>(size->x))
                              : static_cast<size_t>(size->x),
                         2, &encBytes))
                return IMGERR_NOMEMORY;
            HostPtr<uint8_t> line = hostAlloc(lineBytes), enc = hostAlloc(encBytes);
            if (!line || !enc) return IMGERR_NOMEMORY;
            // Row whose pixels are in the line buffer; -1 matches no row. A row is decoded at its
            // first span and its later spans add to the same buffer, so rows without a span are
            // neither decoded nor encoded.
            int32_t held = -1;
            auto load = [&](int32_t r) {
                if (held == r) return;
                // The buffer still holds the previous row, and a null row decodes nothing over it,
                // so without this clearing old pixels would leak into the new row.
                std::memset(line.get(), 0, lineBytes);
                if (rows[r]) {
                    if (bits)
                        unrunRow(line.get(), rows[r], size->x);
                    else
                        unpackRow(line.get(), rows[r], size->x);
                }
                held = r;
            };
            return scanPolygon(
                *size, points, count, outside, stopFunc, touchedOut,
                [&](int32_t r, int32_t lo, int32_t hi) {
                    load(r);
                    if (bits)
                        setBits(line.get(), lo, hi, value != 0);
                    else
                        std::memset(line.get() + lo, v, static_cast<size_t>(hi - lo + 1));
                    return 0;
                },
                [&](int32_t r, bool any) -> int32_t {
                    // With no span, load was not called and the line buffer belongs to some
                    // earlier row; storing it would overwrite this row with the wrong pixels.
                    if (!any) return 0;
                    // The new encoding may be longer: always a new block.
                    uint8_t *row = bits ? runRow(line.get(), size->x,
                                                 reinterpret_cast<uint16_t *>(enc.get()))
                                        : packRow(line.get(), size->x, enc.get());
                    if (!row) return IMGERR_NOMEMORY;
                    // The old block is released only once its replacement exists, so running out
                    // of memory leaves the row as it was. The array then owns the new block.
                    dlmSystem_kelFree(rows[r]);
                    rows[r] = row;
                    return 0;
                });
        }
        default: return IMGERR_BADARG;
    }
}

int32_t imageDLM_setRGBPolygon(uint8_t *rgb, int32_t *touchedOut, const ImageSize *size,
                               const DPoint2d *points, int32_t count, int32_t outside,
                               const uint8_t *colour, ImageStopFunc stopFunc) {
    if (touchedOut) *touchedOut = 0;
    if (!rgb || !colour || !validSize(size)) return IMGERR_BADARG;
    const size_t w = static_cast<size_t>(size->x);
    return scanPolygon(*size, points, count, outside, stopFunc, touchedOut,
                       [&](int32_t r, int32_t lo, int32_t hi) {
                           // Each row is three planes of w bytes, one for each entry of colour.
                           // With w = 10 and a span 2 to 4, plane 1 fills bytes 12 to 14 of the
                           // row. The offset is computed in size_t because it can exceed 32 bits.
                           uint8_t *row = rgb + 3 * w * static_cast<size_t>(r);
                           for (int c = 0; c < 3; ++c)
                               std::memset(row + c * w + lo, colour[c],
                                           static_cast<size_t>(hi - lo + 1));
                           return 0;
                       },
                       [](int32_t, bool) { return 0; });
}

// Moves the pixels from startBit onward to bit 0 of dst. Because dst is cleared first, both
// branches only need to write set pixels, and the padding bits of the last byte end up clear.
int32_t imageDLM_leftJustifyBitMap(uint8_t *dst, const uint8_t *src, int32_t startBit,
                                   int32_t count, int32_t runLength) {
    if (!dst || !src || startBit < 0 || count < 0) return IMGERR_BADARG;
    std::memset(dst, 0, bitRowBytes(count));
    if (!runLength) {
        for (int32_t i = 0; i < count; ++i)
            if (getBit(src, startBit + i)) setBit(dst, i, true);
        return 0;
    }
    const int64_t end = static_cast<int64_t>(startBit) + count;
    // The limit counts from pixel 0, since runs before startBit must be walked too. It also ends a
    // list of zero runs, which would never advance pos.
    const size_t maxRuns = IMAGE_RLE_MAXRUNS(static_cast<size_t>(end));
    int64_t pos = 0;
    bool set = false;
    for (size_t k = 0; k < maxRuns && pos < end; ++k, set = !set) {
        const int64_t next = pos + run16(src, k);
        // Clips the run to the wanted window. With startBit 5, count 4 and runs 3, 4, 10, the set
        // run covers pixels 3 to 6; pixels 5 and 6 survive and become bits 0 and 1.
        if (set)
            for (int64_t x = std::max<int64_t>(pos, startBit); x < std::min(next, end); ++x)
                setBit(dst, static_cast<int32_t>(x - startBit), true);
        pos = next;
    }
    return 0;
}

int32_t imageDLM_orientByteMapFromByteMap(uint8_t *dst, const uint8_t *src, int32_t count,
                                          int32_t runLength, const uint8_t *table, int32_t step) {
    if (!dst || !src || count < 0) return IMGERR_BADARG;
    // dst moves by step after each pixel, so the same loops can write along a row, backwards with
    // a negative step, or down a column when step is the row width.
    const auto put = [&](uint8_t v) {
        *dst = table ? table[v] : v;
        dst += step;
    };
    if (!runLength) {
        for (int32_t i = 0; i < count; ++i) put(src[i]);
        return 0;
    }
    int32_t done = 0;
    // A unit is a value followed by a count byte, and a zero count byte announces a 16-bit count.
    // So 7, 3 gives three sevens and 7, 0, 44, 1 gives 300 of them. When an empty unit ends the
    // row early, the remaining destination pixels keep their contents.
    while (done < count) {
        const uint8_t value = src[0];
        int32_t n = src[1];
        src += 2;
        if (n == 0) {
            n = le16(src);
            src += 2;
            if (n == 0) break;  // an empty unit ends the row
        }
        n = std::min(n, count - done);  // a unit never writes past count
        for (int32_t i = 0; i < n; ++i) put(value);
        done += n;
    }
    return 0;
}

// Paints v only where the source bit is set. Clear pixels still advance dst but leave its contents
// alone, so the caller supplies the background.
int32_t imageDLM_orientByteMapFromBitMap(uint8_t *dst, const uint8_t *src, int32_t count,
                                         int32_t runLength, int32_t value, int32_t step) {
    if (!dst || !src || count < 0) return IMGERR_BADARG;
    const uint8_t v = static_cast<uint8_t>(value);
    if (!runLength) {
        for (int32_t i = 0; i < count; ++i, dst += step)
            if (getBit(src, i)) *dst = v;
        return 0;
    }
    const size_t maxRuns = IMAGE_RLE_MAXRUNS(static_cast<size_t>(count));
    int32_t pos = 0;
    bool set = false;
    for (size_t k = 0; k < maxRuns && pos < count; ++k, set = !set) {
        // Clipping to the pixels left keeps pos from passing count, and so bounds the writes of an
        // overlong run.
        const int32_t n = std::min<int32_t>(run16(src, k), count - pos);
        for (int32_t i = 0; i < n; ++i, dst += step)
            if (set) *dst = v;
        pos += n;
    }
    return 0;
}

// Only sets bits and never clears them, so dst must already hold the background. A step of 1 or -1
// moves along one row from startBit; another step keeps the column and moves one row for each
// pixel.
int32_t imageDLM_orientBitMapFromBitMap(uint8_t *dst, const uint8_t *src, int32_t count,
                                        int32_t runLength, int32_t step, int32_t startBit) {
    if (!dst || !src || count < 0 || step == 0 || startBit < 0) return IMGERR_BADARG;
    // |step| other than 1 is a row width in pixels; rows are whole bytes.
    const int64_t stride = (static_cast<int64_t>(std::abs(static_cast<int64_t>(step))) + 7) / 8;
    const auto put = [&](int32_t i) {
        if (step == 1 || step == -1) {
            // Going backwards can run off the start of the row: with startBit 2 and step -1, pixel
            // 3 lands on bit -1 and is dropped.
            const int64_t bit = static_cast<int64_t>(startBit) + static_cast<int64_t>(i) * step;
            if (bit >= 0) setBit(dst, static_cast<int32_t>(bit), true);
        } else {
            // With step 20 the stride is 3 bytes, so pixel 2 is set in the row that begins 6 bytes
            // after dst.
            setBit(dst + stride * i, startBit, true);
        }
    };
    if (!runLength) {
        for (int32_t i = 0; i < count; ++i)
            if (getBit(src, i)) put(i);
        return 0;
    }
    const size_t maxRuns = IMAGE_RLE_MAXRUNS(static_cast<size_t>(count));
    int32_t pos = 0;
    bool set = false;
    // The colour must switch after zero runs as well, because long runs are split around them:
    // 70000 set pixels are stored as 0, 65535, 0, 4465, and the middle zero returns the walk to
    // set.
    for (size_t k = 0; k < maxRuns && pos < count; ++k, set = !set) {
        const int32_t n = std::min<int32_t>(run16(src, k), count - pos);
        if (set)
            for (int32_t i = 0; i < n; ++i) put(pos + i);
        pos += n;
    }
    return 0;
}
}
