/*
 * Turns the leading bytes of a raster file into a Header, loads its colour table and tile
 * directory, and builds the header block for new files. Both header readers share parseFields,
 * which also derives dataStart, the base that the tile directory and tile offsets are measured
 * from. A header therefore has to be read before readPalette or readTileDirectory is called with
 * it. Failures come back as IMGERR codes, and 0 means success.
 */
#include "codecs/tarn_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rasterio/imagedlm.h"

namespace rio::tarn {

namespace {

// Needs at least 540 bytes at b, since the last field read is the 4-byte count at 536. It checks
// no values; range checks are left to the callers.
void parseFields(const uint8_t *b, Header &h) {
    h.typeCode = le16(b);
    h.wordsToFollow = le16(b + 2);
    h.dataType = le16(b + 4);
    h.appType = le16(b + 6);
    for (int i = 0; i < 16; ++i) h.matrix[i] = leF64(b + 56 + 8 * i);
    h.width = le32(b + 184);
    h.height = le32(b + 188);
    h.orientation = b[194];
    h.lineHeaders = b[195];
    h.version = b[511];
    h.colorTableType = le16(b + 532);
    h.colorTableEntries = le32(b + 536);
    // wordsToFollow counts 16-bit words after the first 4 bytes, so 510 gives 510 * 2 + 4 = 1024.
    h.dataStart = static_cast<uint64_t>(h.wordsToFollow) * 2 + 4;
}

bool readTileFields(ByteSource &src, Header &h) {
    uint8_t d[128];
    if (!src.readExact(h.dataStart, d, sizeof d)) return false;
    h.tileDirWords = le32(d + 4);
    h.tileDataType = le16(d + 18);
    h.tileSize = le32(d + 120);
    return true;
}

}  // namespace

// Lenient reader: 540 bytes are enough, and width and height are not checked. The type code is
// tested before the length, so a short file of another format gives IMGERR_NOTTARN, not
// IMGERR_READ.
int32_t readHeader(ByteSource &src, Header &h) {
    uint8_t b[1024] = {};
    size_t got = src.readAt(0, b, sizeof b);
    if (got < 2) return IMGERR_READ;
    h = Header{};
    h.typeCode = le16(b);
    if (h.typeCode != kHeaderTypeCode) return IMGERR_NOTTARN;
    // Fields up to the colour table count; the rest of the block is optional
    // for detection, but a header is at least 540 bytes.
    if (got < 540) return IMGERR_READ;
    parseFields(b, h);
    if (h.dataType == kTiled && !readTileFields(src, h)) return IMGERR_READ;
    return 0;
}

int32_t readHeaderFile(const char *path, Header &h) {
    if (!path) return IMGERR_OPEN;
    FILE *f = std::fopen(path, "rb");
    if (!f) return IMGERR_OPEN;
    ByteSource src(f, 1024);
    int32_t r = readHeader(src, h);
    std::fclose(f);
    return r;
}

// Stricter than readHeader: the full 1024 bytes must be present, a shorter file counts as
// IMGERR_NOTTARN, and both dimensions must lie in 1 to INT32_MAX.
int32_t readCodecHeader(ByteSource &src, Header &h) {
    uint8_t b[1024];
    h = Header{};
    if (!src.readExact(0, b, sizeof b) || le16(b) != kHeaderTypeCode) return IMGERR_NOTTARN;
    parseFields(b, h);
    if (h.width == 0 || h.height == 0 || h.width > INT32_MAX || h.height > INT32_MAX)
        return IMGERR_BADHEADER;
    if (h.dataType == kTiled && !readTileFields(src, h)) return IMGERR_READ;
    return 0;
}

// Indices that the table does not set stay black. Any table type other than 1 or 2 yields a grey
// ramp.
int32_t readPalette(ByteSource &src, const Header &h, uint8_t *red, uint8_t *green,
                    uint8_t *blue) {
    std::memset(red, 0, 256);
    std::memset(green, 0, 256);
    std::memset(blue, 0, 256);
    if (h.colorTableType == 1) {
        uint8_t t[768] = {};
        src.readAt(768, t, sizeof t);  // bounded: a short file leaves zeros
        for (int i = 0; i < 256; ++i) {
            red[i] = t[3 * i];
            green[i] = t[3 * i + 1];
            blue[i] = t[3 * i + 2];
        }
        return 256;
    }
    if (h.colorTableType == 2) {
        uint32_t count = std::min<uint32_t>(h.colorTableEntries, 256);
        uint8_t t[256 * 8] = {};
        if (count) src.readAt(1024, t, static_cast<size_t>(count) * 8);
        for (uint32_t i = 0; i < count; ++i) {
            // Each 8-byte entry names its own index in byte 0, so entries may come in any order
            // and a repeated index keeps the last colour. The returned count is thus the number of
            // entries, not a bound on the indices used.
            const uint8_t *e = t + 8 * i;
            red[e[0]] = e[3];
            green[e[0]] = e[5];
            blue[e[0]] = e[7];
        }
        return static_cast<int32_t>(count);
    }
    for (int i = 0; i < 256; ++i) red[i] = green[i] = blue[i] = static_cast<uint8_t>(i);
    return 256;
}

int32_t readTileDirectory(ByteSource &src, const Header &h, uint64_t fileSize, TileDirectory &dir) {
    dir = TileDirectory{};
    uint8_t d[128];
    if (!src.readExact(h.dataStart, d, sizeof d)) return IMGERR_READ;
    uint64_t dirLength = static_cast<uint64_t>(le32(d + 4)) * 2 + 8;
    dir.dataType = le16(d + 18);
    dir.tileSize = le32(d + 120);
    if (dir.tileSize == 0) return IMGERR_BADHEADER;
    // Rounds up so that a partial tile at the edge counts: width 1025 with tile size 256 gives
    // 1280 / 256 = 5.
    uint64_t across = (static_cast<uint64_t>(h.width) + dir.tileSize - 1) / dir.tileSize;
    uint64_t down = (static_cast<uint64_t>(h.height) + dir.tileSize - 1) / dir.tileSize;
    uint64_t count = across * down;  // both below 2^31
    // The test against 128 comes first because the unsigned subtraction would otherwise wrap. Each
    // tile takes 12 bytes after the 128-byte directory header.
    if (dirLength < 128 || count > (dirLength - 128) / 12) return IMGERR_BADHEADER;
    // Bounds the allocation below by the real file size, whatever length the directory claims.
    if (count > fileSize / 12) return IMGERR_BADHEADER;
    dir.across = static_cast<uint32_t>(across);
    dir.down = static_cast<uint32_t>(down);
    // A sparse file can name millions of tiles: both tables come from the
    // host allocator, so a memory limit is an out-of-memory status.
    qh::HostPtr<uint8_t> raw = qh::hostArray<uint8_t>(static_cast<size_t>(count) * 12);
    if (!raw || !dir.tiles.resize(static_cast<size_t>(count))) return IMGERR_NOMEMORY;
    if (!src.readExact(h.dataStart + 128, raw.get(), static_cast<size_t>(count) * 12)) return IMGERR_READ;
    for (size_t i = 0; i < dir.tiles.size(); ++i) {
        TileEntry &t = dir.tiles[i];
        t.offset = le32(raw.get() + 12 * i);
        t.length = le32(raw.get() + 12 * i + 8);
        // Offset 0 marks a tile with no data, so its length is not checked. Other offsets count
        // from dataStart.
        if (t.offset != 0 && h.dataStart + t.offset + t.length > fileSize) return IMGERR_BADHEADER;
    }
    return 0;
}

// n.words must be at least 268, giving 540 bytes, for the fixed fields to fit; rgbExtras needs 784
// bytes.
std::vector<uint8_t> buildHeader(const NewHeader &n) {
    std::vector<uint8_t> b(static_cast<size_t>(n.words) * 2 + 4, 0);
    putLe16(b.data(), kHeaderTypeCode);
    putLe16(b.data() + 2, n.words);
    putLe16(b.data() + 4, n.dataType);
    putLe16(b.data() + 6, n.appType);
    putLe32(b.data() + 184, n.width);
    putLe32(b.data() + 188, n.height);
    b[194] = n.orientation;
    b[195] = n.lineHeaders;
    b[511] = n.version;
    putLe16(b.data() + 532, n.colorTableType);
    putLe32(b.data() + 536, n.colorTableEntries);
    if (n.colorTableType == 1 && n.red) {
        uint32_t count = std::min<uint32_t>(n.colorTableEntries, 256);
        // Limits the table to the room after byte 768: a 1024-byte header holds 256 / 3 = 85
        // entries. The inner min keeps the subtraction from wrapping when the block is shorter
        // than 768.
        count = std::min<uint32_t>(count, static_cast<uint32_t>((b.size() - std::min<size_t>(b.size(), 768)) / 3));
        for (uint32_t i = 0; i < count; ++i) {
            b[768 + 3 * i] = n.red[i];
            b[768 + 3 * i + 1] = n.green[i];
            b[768 + 3 * i + 2] = n.blue[i];
        }
    }
    if (n.rgbExtras) {
        std::memcpy(b.data() + 412, "NULL", 4);
        std::memcpy(b.data() + 780, "NULL", 4);  // after the background 0, 0, 0 at 768
    }
    return b;
}

}  // namespace rio::tarn
