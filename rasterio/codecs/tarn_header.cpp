#include "codecs/tarn_header.h"

#include <cstdio>

#include "rasterio/imagedlm.h"

namespace rio::tarn {

int32_t readHeader(ByteSource &src, Header &h) {
    uint8_t b[1024];
    size_t got = src.readAt(0, b, sizeof b);
    if (got < 2) return IMGERR_READ;
    h = Header{};
    h.typeCode = le16(b);
    if (h.typeCode != kHeaderTypeCode) return IMGERR_NOTTARN;
    // Fields up to the colour table count; the rest of the block is optional
    // for these purposes but a header is at least 540 bytes.
    if (got < 540) return IMGERR_READ;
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
    h.dataStart = static_cast<uint64_t>(h.wordsToFollow) * 2 + 4;
    if (h.dataType == 65) {
        uint8_t d[128];
        if (!src.readExact(h.dataStart, d, sizeof d)) return IMGERR_READ;
        h.tileDirWords = le32(d + 4);
        h.tileDataType = le16(d + 18);
        h.tileSize = le32(d + 120);
    }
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

}  // namespace rio::tarn
