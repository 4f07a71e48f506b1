#include "detect.h"

#include "codec_table.h"
#include "codecs/tarn_header.h"
#include "registry.h"
#include "rasterio/imagedlm.h"

namespace rio {

namespace {

// One decimal field of 4 characters, leading blanks allowed; > 0.
bool positiveField(const uint8_t *p) {
    int i = 0;
    while (i < 4 && p[i] == ' ') ++i;
    if (i == 4) return false;
    // Four digits at most, so the value cannot exceed 9999: "  64" gives 64, while "12 4" fails at
    // the inner blank and "   0" fails the final check.
    int32_t v = 0;
    for (; i < 4; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    return v > 0;
}

}  // namespace

const ContentTest *contentTests(int32_t *count) {
    // Taken from the records on each call: tests may swap a record.
    static ContentTest tests[sizeof kImportList / sizeof kImportList[0]];
    int32_t n = 0;
    for (int32_t type : kImportList)
        if (type >= 0) tests[n++] = {type, codecEntries(type).detect};
    if (count) *count = n;
    return tests;
}

int32_t detectType(ByteSource &src) {
    for (int32_t type : kImportList)
        if (type >= 0)
            if (const CodecDetectFn test = codecEntries(type).detect; test && test(src)) return type;
    return IMGERR_TYPENOTFOUND;
}

// The 12-byte plane header: width and height as 4-character decimals, then
// 4 more bytes. Weak by design: any 12 bytes of this shape pass.
bool testPlaneHeader(ByteSource &src) {
    uint8_t b[12];
    // A source shorter than 12 bytes fails, although the last four bytes are not examined.
    if (!src.readExact(0, b, sizeof b)) return false;
    return positiveField(b) && positiveField(b + 4);
}

bool testTarnRgbWord(ByteSource &src) {
    uint8_t b[6];
    if (!src.readExact(0, b, sizeof b)) return false;
    uint16_t dt = le16(b + 4);
    return le16(b) == tarn::kHeaderTypeCode && (dt == 27 || dt == 28);
}

// Any file starting with "MM" or "II" passes: weak by design.
bool testTiffMagic(ByteSource &src) {
    uint8_t b[2];
    if (!src.readExact(0, b, 2)) return false;
    return (b[0] == 'M' && b[1] == 'M') || (b[0] == 'I' && b[1] == 'I');
}

bool testTarnDataType(ByteSource &src, int32_t type) {
    tarn::Header h;
    if (tarn::readHeader(src, h) != 0) return false;
    uint16_t dt = h.dataType, tile = h.tileDataType;
    switch (type) {
        case IMAGETYPE_TARNCIT: return dt == 24;
        case IMAGETYPE_TARNCOT: return dt == 2;
        case IMAGETYPE_TARNRGB: return dt == 27 || dt == 28;
        case IMAGETYPE_TARNRLE: return dt == 9;
        // Data type 65 defers to the tile type: 65 with tile 24 passes here and as TARNANY, 65
        // with tile 27 only as TARNANY.
        case IMAGETYPE_TARNTG4: return dt == 65 && tile == 24;
        case IMAGETYPE_TARNANY:
            return dt == 2 || dt == 9 || dt == 24 || dt == 27 || dt == 28 || dt == 29 ||
                   (dt == 65 && (tile == 2 || tile == 24 || tile == 27 || tile == 28));
        default: return false;
    }
}

}  // namespace rio
