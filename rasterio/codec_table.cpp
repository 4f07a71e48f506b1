#include "codec_table.h"

namespace rio {
namespace {

// Default records, one row per type code. Codec families fill in their own
// rows (entry functions declared in their codecs/ headers).
CodecEntries kDefaultCodecs[IMAGETYPE_COUNT] = {
    /*  0 TIFF        */ {},
    /*  1 Tarn RGB    */ {.flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation},
    /*  2 Targa       */ {.flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation},
    /*  3 TIFF LZW    */ {},
    /*  4 PICT        */ {.flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation},
    /*  5 PCX         */ {},
    /*  6 EPS         */ {},
    /*  7 GIF         */ {},
    /*  8 WPG         */ {},
    /*  9 BMP         */ {.flags = kRGBOnlyForRGBMode},
    /* 10 Sun raster  */ {.mapWriteModes = modeBit(COLORMODE_256)},
    /* 11 SCMI        */ {},
    /* 12 RGB planes  */ {},
    /* 13 Tarn RLE    */ {.flags = kMapReadNoPackByte | kMapWriteNoPackByte},
    /* 14 FLI         */ {},
    /* 15 FLC         */ {},
    /* 16 Tarn bum    */ {.flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation},
    /* 17 Tarn cot    */ {.flags = kMapWriteNoPackByte},
    /* 18 JPEG        */ {.flags = kRGBOnlyForRGBMode},
    /* 19 Tarn CCITT  */ {.flags = kMapReadNoPackByte | kMapWriteNoPackByte},
    /* 20 Tarn tg4    */ {.flags = kMapReadNoPackByte},
    /* 21 fax         */ {},
    /* 22 CALS        */ {},
    /* 23 Tarn any    */ {.flags = kRGBOnlyForTarnRGB},
    /* 24 RLC         */ {},
    /* 25 Tarn t29    */ {},
    /* 26 AVI         */ {},
    /* 27 procedural  */ {.flags = kDeliversWantedSize},
};

const CodecEntries kEmpty{};

}  // namespace

const CodecEntries &codecEntries(int32_t type) {
    if (type < 0 || type >= IMAGETYPE_COUNT) return kEmpty;
    return kDefaultCodecs[type];
}

bool setCodecEntries(int32_t type, const CodecEntries &entries) {
    if (type < 0 || type >= IMAGETYPE_COUNT) return false;
    kDefaultCodecs[type] = entries;
    return true;
}

ScopedCodec::ScopedCodec(int32_t type, const CodecEntries &entries)
    : type_(type), saved_(codecEntries(type)) {
    setCodecEntries(type, entries);
}

ScopedCodec::~ScopedCodec() { setCodecEntries(type_, saved_); }

}  // namespace rio
