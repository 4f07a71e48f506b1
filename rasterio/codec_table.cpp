#include "codec_table.h"

#include "common/raster.h"

#include "codecs/bmp_codec.h"
#include "codecs/cals.h"
#include "codecs/eps_codec.h"
#include "codecs/fli.h"
#include "codecs/gif_codec.h"
#include "codecs/jpeg_codec.h"
#include "codecs/pcx_codec.h"
#include "codecs/pict_codec.h"
#include "codecs/planes.h"
#include "codecs/procedural.h"
#include "codecs/rlc.h"
#include "codecs/row_codec.h"
#include "codecs/scmi.h"
#include "codecs/sunras_codec.h"
#include "codecs/tarn_codec.h"
#include "codecs/tiff_codec.h"
#include "codecs/wpg_codec.h"

namespace rio {
namespace {

// Both TIFF types share one codec; the type code tells it whether to compress.
const CodecEntries kTiffCodecs = {.info = tiff::info,
                                  .toRGB = tiff::readToRGB,
                                  .toMap = tiff::readToMap,
                                  .toBitMap = tiff::readToBitMap,
                                  .fromRGB = tiff::writeFromRGB,
                                  .fromMap = tiff::writeFromMap,
                                  .fromBitMap = tiff::writeFromBitMap,
                                  .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                                  .stops = {.fromMap = kStopFunctionValue}};

// FLI and FLC: the first frame as an image, one image as a one-frame file.
const CodecEntries kFliCodecs = {.info = fli::info,
                                 .toMap = fli::readToMap,
                                 .fromRGB = fli::writeFromRGB,
                                 .fromMap = fli::writeFromMap,
                                 .flags = kMapReadNoPackByte | kMapWriteNoPackByte,
                                 .mapWriteModes = modeBit(COLORMODE_256)};
// Row files: read (and for types 1 and 2 written) a row at a time.
const CodecEntries kRowFileRead = {.info = rows::info,
                                   .toRGB = rows::readToRGB,
                                   .fileSize = rows::fileSize,
                                   .bgColor = rows::bgColor,
                                   .flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation};
const CodecEntries kRowFileWritten = {.info = rows::info,
                                      .toRGB = rows::readToRGB,
                                      .fromRGB = rows::writeFromRGB,
                                      .fileSize = rows::fileSize,
                                      .bgColor = rows::bgColor,
                                      .flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation};

// Default records, one row per type code. Codec families fill in their own
// rows (entry functions declared in their codecs/ headers).
CodecEntries kDefaultCodecs[IMAGETYPE_COUNT] = {
    /*  0 TIFF        */ kTiffCodecs,
    /*  1 Tarn RGB    */ kRowFileWritten,
    /*  2 Targa       */ kRowFileWritten,
    /*  3 TIFF LZW    */ kTiffCodecs,
    /*  4 PICT        */ {.info = rows::info,
                             .toRGB = rows::readToRGB,
                             .fromRGB = rows::pictFromRGB,
                             .fromMap = pict::writeFromMap,
                             .fileSize = rows::fileSize,
                             .flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.fromMap = kStopFunctionValue}},
    /*  5 PCX         */ {.info = pcx::info,
                             .toRGB = pcx::readToRGB,
                             .toMap = pcx::readToMap,
                             .toBitMap = pcx::readToBitMap,
                             .fromRGB = pcx::writeFromRGB,
                             .fromMap = pcx::writeFromMap,
                             .flags = kRGBOnlyForRGBMode,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.toRGB = kStopFunctionValue,
                                       .toMap = kStopFunctionValue,
                                       .toBitMap = kStopFunctionValue,
                                       .fromRGB = 1,
                                       .fromMap = 1}},
    /*  6 EPS         */ {.fromRGB = eps::writeFromRGB, .stops = {.fromRGB = kStopFunctionValue}},
    /*  7 GIF         */ {.info = gif::info,
                             .toMap = gif::readToMap,
                             .fromRGB = gif::writeFromRGB,
                             .fromMap = gif::writeFromMap,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.toMap = kStopFunctionValue,
                                       .fromRGB = kStopFunctionValue,
                                       .fromMap = kStopFunctionValue}},
    /*  8 WPG         */ {.fromRGB = wpg::writeFromRGB,
                             .fromMap = wpg::writeFromMap,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.fromRGB = kStopFunctionValue, .fromMap = kStopFunctionValue}},
    /*  9 BMP         */ {.info = bmp::info,
                             .toRGB = bmp::readToRGB,
                             .toMap = bmp::readToMap,
                             .fromRGB = bmp::writeFromRGB,
                             .fromMap = bmp::writeFromMap,
                             .flags = kRGBOnlyForRGBMode,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.fromRGB = kStopFunctionValue, .fromMap = kStopFunctionValue}},
    /* 10 Sun raster  */ {.info = sunras::info,
                             .toMap = sunras::readToMap,
                             .fromRGB = sunras::writeFromRGB,
                             .fromMap = sunras::writeFromMap,
                             .mapWriteModes = modeBit(COLORMODE_256),
                             .stops = {.toMap = kStopFunctionValue, .fromRGB = 1, .fromMap = 1}},
    /* 11 SCMI        */ {.info = scmi::info,
                             .toMap = scmi::readToMap,
                             .fromRGB = scmi::writeFromRGB,
                             .fromMap = scmi::writeFromMap,
                             .stops = {.toMap = 1, .fromRGB = 1, .fromMap = 1}},
    /* 12 RGB planes  */ {.info = planes::info,
                             .toRGB = planes::readToRGB,
                             .fromRGB = planes::writeFromRGB,
                             .stops = {.toRGB = 1, .fromRGB = 1}},
    /* 13 Tarn RLE    */ {.info = tarn::info,
                             .toMap = tarn::readToMap,
                             .toBitMap = tarn::readToBitMap,
                             .fromRGB = tarn::writeFromRGB,
                             .fromMap = tarn::writeFromMap,
                             .fromBitMap = tarn::writeFromBitMap,
                             .flags = kBitMapWriteSetIsWhite,
                             .mapWriteModes = modeBit(COLORMODE_MONO)},
    /* 14 FLI         */ kFliCodecs,
    /* 15 FLC         */ kFliCodecs,
    /* 16 Tarn bum    */ kRowFileRead,
    /* 17 Tarn cot    */ {.info = tarn::info,
                             .toMap = tarn::readToMap,
                             .fromRGB = tarn::writeFromRGB,
                             .fromMap = tarn::writeFromMap,
                             .mapWriteModes = modeBit(COLORMODE_256) | modeBit(COLORMODE_GREY)},
    /* 18 JPEG        */ {.info = jpeg::info,
                             .toRGB = jpeg::readToRGB,
                             .toMap = jpeg::readToMap,
                             .fromRGB = jpeg::writeFromRGB,
                             .flags = kRGBOnlyForRGBMode,
                             .stops = {.toRGB = IMGERR_BADHEADER, .toMap = IMGERR_BADHEADER, .fromRGB = IMGERR_FAILED}},
    /* 19 Tarn CCITT  */ {.info = tarn::info,
                             .toMap = tarn::readToMap,
                             .toBitMap = tarn::readToBitMap,
                             .fromRGB = tarn::writeFromRGB,
                             .fromMap = tarn::writeFromMap,
                             .fromBitMap = tarn::writeFromBitMap,
                             .flags = kBitMapWriteSetIsWhite,
                             .mapWriteModes = modeBit(COLORMODE_MONO)},
    /* 20 Tarn tg4    */ {.info = tarn::info, .toMap = tarn::readToMap, .toBitMap = tarn::readToBitMap},
    /* 21 fax         */ {.info = cals::info,
                             .toMap = cals::readToMap,
                             .toBitMap = cals::readToBitMap,
                             .flags = kMapReadNoPackByte},
    /* 22 CALS        */ {.info = cals::info,
                             .toMap = cals::readToMap,
                             .toBitMap = cals::readToBitMap,
                             .flags = kMapReadNoPackByte},
    /* 23 Tarn any    */ {.info = tarn::info,
                             .toRGB = tarn::readToRGB,
                             .toMap = tarn::readToMap,
                             .toBitMap = tarn::readToBitMap,
                             .flags = kRGBOnlyForTarnRGB},
    /* 24 RLC         */ {.info = rlc::info,
                             .toMap = rlc::readToMap,
                             .toBitMap = rlc::readToBitMap,
                             .flags = kMapReadNoPackByte},
    /* 25 Tarn t29    */ {.info = tarn::info, .toMap = tarn::readToMap},
    /* 26 AVI         */ {},
    /* 27 procedural  */ {.info = procedural::info,
                             .toRGB = procedural::readToRGB,
                             .flags = kDeliversWantedSize},
};

const CodecEntries kEmpty{};

}  // namespace

int32_t publicStatus(int32_t status, int32_t stopRule) {
    if (status != IMGERR_STOPPED) return status;
    if (stopRule != kStopFunctionValue) return stopRule;
    const int32_t v = lastStopValue();
    return v ? v : IMGERR_STOPPED;
}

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
