// Raster elements to bit maps and byte maps. Every component is checked
// against the raster and against its own data before a pixel is written.
#include <cstring>

#include "common/bytes.h"
#include "common/raster.h"
#include "display/element_internal.h"
#include "pixel/transform_internal.h"
#include "rasterio/display.h"

using namespace rio;

namespace rio::disp {

// Reads a raster element back into an upper-left horizontal bit map or byte map. readHeader splits
// the header into an ElementInfo, valueTable builds the translation from stored values to output
// values, and decodeStored walks the component list, checks each component and writes it into its
// row before turning the whole raster upright. The two exported functions run these three in that
// order and hand over the buffer only on success. Rows and columns stay in the stored orientation
// until that final turn.
int32_t readHeader(ElementInfo &info, const ElementDescr *header) {
    if (!header || kelElement_getType(header) != KEL_TYPE_RASTER_HEADER) return IMGERR_BADARG;
    if (kelRaster_extractHeader(&info.h, header) != 0) return IMGERR_BADHEADER;
    info.orientation = info.h.format & 7;
    // A format of 0x448 splits into orientation 0, data format 9 and the swap flag, with
    // transparent off.
    info.dataFormat = (info.h.format >> 3) & 0x1F;
    info.transparent = (info.h.format & 0x200) != 0;
    info.swap = (info.h.format & 0x400) != 0;
    info.first = colourIndex(info.h.firstColour);
    info.second = colourIndex(info.h.secondColour);
    info.stored = {info.h.width, info.h.height};
    if (!xf::validSize(&info.stored)) return IMGERR_BADHEADER;
    // Orientations below 4 exchange the axes: a stored raster 30 wide and 20 high is 20 wide and
    // 30 high upright.
    info.upright = info.orientation < 4 ? ImageSize{info.h.height, info.h.width} : info.stored;
    return 0;
}

namespace {

// One component's place and data, checked against the stored raster.
struct Component {
    int32_t column, row, pixels;
    const uint8_t *data;
    uint32_t bytes;
};

int32_t component(Component &c, const ElementDescr *d, const ImageSize &stored) {
    if (kelElement_getType(d) != KEL_TYPE_RASTER_COMPONENT) return IMGERR_BADHEADER;
    if (kelRaster_extractComponent(&c.column, &c.row, &c.pixels, &c.data, &c.bytes, d) != 0)
        return IMGERR_BADHEADER;
    // The sum is taken in 64 bits so it cannot wrap past the test. A component that ends exactly
    // at the right edge passes.
    if (c.row >= stored.y || int64_t(c.column) + c.pixels > stored.x) return IMGERR_BADHEADER;
    return 0;
}

// Runs of a bit map component: alternating clear and set, starting clear; a
// zero run only switches. They must cover exactly the pixel count.
int32_t runsToBits(uint8_t *row, const Component &c) {
    // An odd trailing byte is ignored by the division.
    const uint32_t runs = c.bytes / 2;
    int64_t x = 0;
    bool set = false;
    for (uint32_t k = 0; k < runs; ++k, set = !set) {
        const uint32_t n = le16(c.data + 2 * k);
        // Tested before the run is written: with 6 pixels, runs 3 and 4 fail at 7 and the second
        // run touches nothing.
        if (x + n > c.pixels) return IMGERR_BADHEADER;
        // Only set runs are written, so the row must hold clear bits on entry. Runs 2, 3, 1 set
        // bits 2 to 4 counted from the component's column.
        if (set)
            for (uint32_t i = 0; i < n; ++i) xf::setBit(row, c.column + static_cast<int32_t>(x + i), true);
        x += n;
    }
    // Runs that fall short are refused as well: 2 and 3 do not cover 6 pixels.
    return x == c.pixels ? 0 : IMGERR_BADHEADER;
}

// Source bits start at bit 0 whatever the column, so bits are moved one at a time: at column 5,
// source bit 0 lands on bit 5. Like runsToBits it only sets bits.
int32_t bitsToBits(uint8_t *row, const Component &c) {
    if (xf::bitRowBytes(c.pixels) > c.bytes) return IMGERR_BADHEADER;
    for (int32_t i = 0; i < c.pixels; ++i)
        if (xf::getBit(c.data, i)) xf::setBit(row, c.column + i, true);
    return 0;
}

// Byte data through `table` (stored value to output value).
int32_t bytesToMap(uint8_t *row, const Component &c, const uint8_t *table) {
    // Surplus bytes are accepted and ignored; too few are an error.
    if (static_cast<uint32_t>(c.pixels) > c.bytes) return IMGERR_BADHEADER;
    for (int32_t i = 0; i < c.pixels; ++i) row[c.column + i] = table[c.data[i]];
    return 0;
}

// Units (value, n), n = 0 followed by a 16-bit count.
int32_t unitsToMap(uint8_t *row, const Component &c, const uint8_t *table) {
    // Bytes 7, 3, 9, 0, 44, 1 give three pixels of value 7, then 300 of value 9, as 44 + 256 =
    // 300. Reading ends once the pixel count is reached, and anything after that is ignored.
    uint32_t at = 0;
    int64_t x = 0;
    while (x < c.pixels) {
        if (at + 2 > c.bytes) return IMGERR_BADHEADER;
        const uint8_t v = c.data[at];
        uint32_t n = c.data[at + 1];
        at += 2;
        if (n == 0) {
            // The long count needs its own bounds check, since the first one covered just the
            // value and the short count.
            if (at + 2 > c.bytes) return IMGERR_BADHEADER;
            n = le16(c.data + at);
            at += 2;
        }
        if (x + n > c.pixels) return IMGERR_BADHEADER;
        std::memset(row + c.column + x, table[v], n);
        x += n;
    }
    return 0;
}

}  // namespace

// Fills out with the whole raster. After an error out may hold a partly written raster, so callers
// must drop it and not pass it on. The table matters only for byte maps; a bit map result does not
// read it.
int32_t decodeStored(HostPtr<uint8_t> &out, const ElementInfo &info, const ElementDescr *header,
                     const uint8_t *table, bool toBits, const std::function<bool(bool)> &stop) {
    // Formats 1 and 9 are plain bits and bit runs; 2 and 24 are plain bytes and (value, count)
    // units.
    const bool bitData = info.dataFormat == 1 || info.dataFormat == 9;
    const bool byteData = info.dataFormat == 2 || info.dataFormat == 24;
    if (!bitData && !byteData) return IMGERR_BADARG;
    if (toBits && !bitData) return IMGERR_BADARG;
    out = allocRaster(info.stored, toBits ? IMAGEFMT_BITMAP : IMAGEFMT_BYTEMAP, toBits);
    if (!out) return IMGERR_NOMEMORY;
    const size_t rb = toBits ? xf::bitRowBytes(info.stored.x) : static_cast<size_t>(info.stored.x);
    uint8_t setValue = 0, clearValue = 0;
    HostPtr<uint8_t> bits;
    if (!toBits && bitData) {
        // Bit data for a byte map: decoded row by row into bits first.
        bits = hostAlloc(xf::bitRowBytes(info.stored.x));
        if (!bits) return IMGERR_NOMEMORY;
        // Table entry 1 is the first colour and 2 the second. Swap makes the second colour the set
        // one, as in the headers imageDLM_createRasterFromRGB writes.
        setValue = info.swap ? table[2] : table[1];
        clearValue = info.swap ? table[1] : table[2];
        // Pixels that no component covers show the clear colour.
        std::memset(out.get(), clearValue, rb * static_cast<size_t>(info.stored.y));
    } else if (!toBits) {
        // Pixels no component covers show the first colour.
        std::memset(out.get(), table[0], rb * static_cast<size_t>(info.stored.y));
    }
    int32_t n = 0;
    for (const ElementDescr *d = header->components; d; d = d->next, ++n) {
        // Bit data asks at every component, byte data at components 0, 10, 20 and so on.
        if (stop(bitData ? true : n % 10 == 0)) return IMGERR_STOPPED;
        Component c;
        if (int32_t st = component(c, d, info.stored)) return st;
        uint8_t *row = out.get() + rb * static_cast<size_t>(c.row);
        int32_t st;
        if (toBits) {
            st = info.dataFormat == 9 ? runsToBits(row, c) : bitsToBits(row, c);
        } else if (bitData) {
            // Cleared for each component because the decoders only set bits; otherwise set bits
            // from an earlier row would show through.
            std::memset(bits.get(), 0, xf::bitRowBytes(info.stored.x));
            st = info.dataFormat == 9 ? runsToBits(bits.get(), c) : bitsToBits(bits.get(), c);
            // Copies just this component's columns, so others in the same row keep their pixels. A
            // failed decode skips the loop.
            for (int32_t i = 0; !st && i < c.pixels; ++i)
                row[c.column + i] = xf::getBit(bits.get(), c.column + i) ? setValue : clearValue;
        } else {
            st = info.dataFormat == 24 ? unitsToMap(row, c, table) : bytesToMap(row, c, table);
        }
        if (st) return st;
    }
    if (info.orientation != ORIENT_UL_HORIZONTAL) {
        // The converter takes the buffer by address and may replace it, so ownership is given up
        // before the call and taken back before the status is checked. The size is a copy, which
        // leaves info.stored unchanged.
        void *img = out.release();
        ImageSize s = info.stored;
        int32_t st = imageDLM_convertToUpperLeftHorizontal(&img, &s, info.orientation,
                                                           toBits ? IMAGEFMT_BITMAP : IMAGEFMT_BYTEMAP, nullptr);
        out.reset(static_cast<uint8_t *>(img));
        if (st) return st;
    }
    return 0;
}

// Stored value v stands for colour index v - 1 and 0 for the first colour: 5 gives index 4, or
// colourValues[4] cut to its low byte. When given, colourValues must cover indices 0 to 254 and
// both header colours.
void valueTable(uint8_t table[256], const ElementInfo &info, const int32_t *colourValues) {
    auto value = [&](int32_t index) {
        return static_cast<uint8_t>(colourValues ? colourValues[index] : index);
    };
    table[0] = value(info.first);
    for (int32_t v = 1; v < 256; ++v) table[v] = value(v - 1);
    if (info.dataFormat == 1 || info.dataFormat == 9) {
        // Bit data: entry 1 the first colour, 2 the second.
        table[1] = value(info.first);
        table[2] = value(info.second);
    }
}

}  // namespace rio::disp

namespace {

// Calls the callback only when a check is due and a callback was given, so a null stopCheck means
// the decode runs to the end.
std::function<bool(bool)> stopper(ImageStopFunc stopCheck) {
    return [stopCheck](bool due) { return due && stopCheck && imageUtil_stopped(stopCheck) != 0; };
}

}  // namespace

extern "C" {

int32_t imageDLM_rasterElementToBitMap(uint8_t **bitsOut, int32_t *secondColourOut, int32_t *firstColourOut,
                                       const ElementDescr *header, ImageStopFunc stopCheck) try {
    if (!bitsOut) return IMGERR_BADARG;
    *bitsOut = nullptr;
    disp::ElementInfo info;
    if (int32_t st = disp::readHeader(info, header)) return st;
    // Refuses byte data up front, as it has no two-colour form to return.
    if (info.dataFormat != 1 && info.dataFormat != 9) return IMGERR_BADARG;
    HostPtr<uint8_t> out;
    uint8_t table[256];
    disp::valueTable(table, info, nullptr);
    if (int32_t st = disp::decodeStored(out, info, header, table, true, stopper(stopCheck))) return st;
    if (secondColourOut) *secondColourOut = info.second;
    if (firstColourOut) *firstColourOut = info.first;
    *bitsOut = out.release();
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_rasterElementToByteMap(uint8_t **mapOut, int32_t *secondColourOut, int32_t *firstColourOut,
                                        const ElementDescr *header, const int32_t *colourValues,
                                        ImageStopFunc stopCheck) try {
    if (!mapOut) return IMGERR_BADARG;
    *mapOut = nullptr;
    disp::ElementInfo info;
    if (int32_t st = disp::readHeader(info, header)) return st;
    uint8_t table[256];
    disp::valueTable(table, info, colourValues);
    HostPtr<uint8_t> out;
    if (int32_t st = disp::decodeStored(out, info, header, table, false, stopper(stopCheck))) return st;
    // These are colour indices even when colourValues translated the pixels, and they are written
    // only on success.
    if (secondColourOut) *secondColourOut = info.second;
    if (firstColourOut) *firstColourOut = info.first;
    *mapOut = out.release();
    return 0;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

}  // extern "C"
