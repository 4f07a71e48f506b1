/*
 * Parses and produces the headers, palette and row geometry of BMP files. For reading, readHeader
 * fills the Header that readPalette then uses to find and bound the colour table. For writing,
 * layout must succeed first, since its result drives both writeStart, which leaves the file header
 * blank, and writeFileHeader, which fills it in once the rows are out. Both directions share
 * stride, so they agree on the row padding.
 */
#include "codecs/bmp_header.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "common/checked.h"
#include "rasterio/imagedlm.h"

namespace rio::bmp {

int32_t readHeader(ByteSource &src, Header &h) {
    uint8_t b[54 + 12];
    size_t got = src.readAt(0, b, sizeof b);
    // The order of the checks picks the status: a wrong signature is unsupported, while a file
    // that has the signature but ends early is a read error.
    if (got < 2 || b[0] != 'B' || b[1] != 'M') return IMGERR_UNSUPPORTED;
    if (got < 18) return IMGERR_READ;
    h = Header{};
    h.fileSize = le32(b + 2);
    h.dataOffset = le32(b + 10);
    h.infoSize = le32(b + 14);
    // Tested before the 54-byte check, so that a small file with a shorter, older header is called
    // unsupported and not truncated.
    if (h.infoSize < kInfoHeaderBytes) return IMGERR_UNSUPPORTED;
    if (got < 54) return IMGERR_READ;
    const auto w = static_cast<int32_t>(le32(b + 18));
    const auto ht = static_cast<int32_t>(le32(b + 22));
    h.planes = le16(b + 26);
    h.bits = le16(b + 28);
    h.compression = le32(b + 30);
    h.imageSize = le32(b + 34);
    h.coloursUsed = le32(b + 46);
    // INT32_MIN has no positive counterpart, so the negation below would overflow.
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return IMGERR_BADHEADER;
    h.width = w;
    h.topDown = ht < 0;
    h.height = ht < 0 ? -ht : ht;
    // Bit fields follow a 40-byte header, and are its next fields in longer ones.
    if (h.compression == kBitFields) {
        if (got < 66) return IMGERR_READ;
        for (int i = 0; i < 3; ++i) h.masks[i] = le32(b + 54 + 4 * i);
    }
    return 0;
}

int32_t readPalette(ByteSource &src, const Header &h, uint8_t *red, uint8_t *green, uint8_t *blue) {
    std::memset(red, 0, 256);
    std::memset(green, 0, 256);
    std::memset(blue, 0, 256);
    if (h.bits == 0 || h.bits > 8) return 0;
    const uint32_t full = 1u << h.bits;
    // A colour count of 0 or one above the depth's maximum means the full table.
    uint32_t n = h.coloursUsed >= 1 && h.coloursUsed <= full ? h.coloursUsed : full;
    const uint64_t start = uint64_t{kFileHeaderBytes} + h.infoSize;
    // The table must end before the pixel data: with data at 118 and a 40-byte info header there
    // is room for (118 - 54) / 4 = 16 entries.
    const uint64_t room = h.dataOffset > start ? (h.dataOffset - start) / 4 : 0;
    if (n > room) n = static_cast<uint32_t>(room);
    uint8_t entries[256 * 4];
    if (n && !src.readExact(start, entries, 4 * size_t{n})) return IMGERR_READ;
    for (uint32_t i = 0; i < n; ++i) {
        blue[i] = entries[4 * i];
        green[i] = entries[4 * i + 1];
        red[i] = entries[4 * i + 2];
    }
    // Returns the full size even when fewer entries were stored, so every index the depth allows
    // has a colour; the absent ones are black.
    return static_cast<int32_t>(full);
}

// Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which gives 16 bytes.
// Callers must treat 0 as a failure.
size_t stride(int32_t width, int32_t bits) {
    size_t rowBits;
    if (width <= 0 || bits <= 0 || !mulSize(static_cast<size_t>(width), static_cast<size_t>(bits), &rowBits) ||
        rowBits > SIZE_MAX - 31)
        return 0;
    return (rowBits + 31) / 32 * 4;
}

int32_t layout(int32_t width, int32_t height, int32_t bits, Layout *out) {
    if (width <= 0 || height <= 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return IMGERR_BADARG;
    Layout l;
    l.width = width;
    l.height = height;
    l.bits = bits;
    l.stride = stride(width, bits);
    l.paletteEntries = bits <= 8 ? 1u << bits : 0;
    l.dataOffset = kFileHeaderBytes + kInfoHeaderBytes + 4 * l.paletteEntries;
    size_t data, total;
    // The file format keeps sizes in 32 bits, so a larger total is refused before anything is
    // written.
    if (!l.stride || !mulSize(l.stride, static_cast<size_t>(height), &data) ||
        !addSize(data, l.dataOffset, &total) || total > UINT32_MAX)
        return IMGERR_BADARG;
    *out = l;
    return 0;
}

void writeStart(ByteSink &sink, const Layout &l, const uint8_t *red, const uint8_t *green,
                const uint8_t *blue, int32_t count) {
    // Fields left at 0 carry meaning: no compression, and a colour count that readPalette takes as
    // the full table.
    uint8_t head[kFileHeaderBytes + kInfoHeaderBytes] = {};
    uint8_t *info = head + kFileHeaderBytes;
    putLe32(info, kInfoHeaderBytes);
    putLe32(info + 4, static_cast<uint32_t>(l.width));
    putLe32(info + 8, static_cast<uint32_t>(l.height));
    putLe16(info + 12, 1);
    putLe16(info + 14, static_cast<uint16_t>(l.bits));
    sink.put(head, sizeof head);
    if (!l.paletteEntries) return;
    uint8_t pal[256 * 4] = {};
    const uint32_t n = count < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(count), l.paletteEntries);
    for (uint32_t i = 0; i < n; ++i) {
        pal[4 * i] = blue[i];
        pal[4 * i + 1] = green[i];
        pal[4 * i + 2] = red[i];
    }
    // The table is written in full, with black after the first n entries, because dataOffset
    // counts all of them.
    sink.put(pal, 4 * size_t{l.paletteEntries});
}

int32_t writeFileHeader(FILE *f, ByteSink &sink, const Layout &l) {
    // Buffered bytes have to reach the file first, or ftello would report too small a size.
    if (!sink.finish()) return IMGERR_WRITE;
    off_t end = ftello(f);
    if (end < 0 || static_cast<uint64_t>(end) > UINT32_MAX || fseeko(f, 0, SEEK_SET) != 0)
        return IMGERR_WRITE;
    uint8_t head[kFileHeaderBytes] = {'B', 'M'};
    putLe32(head + 2, static_cast<uint32_t>(end));
    putLe32(head + 10, l.dataOffset);
    sink.put(head, sizeof head);
    if (!sink.finish() || fseeko(f, 0, SEEK_END) != 0) return IMGERR_WRITE;
    return 0;
}

}  // namespace rio::bmp
