/*
 * Keeps one table of codec records indexed by image type code, and answers lookups, replacements
 * and capability questions from it. Lookups hand out a reference into the table, or to one shared
 * empty record when the code is out of range, so a reader tests entry pointers rather than the
 * record itself. Rows can be replaced for good or for the life of a ScopedCodec, which saves the
 * old row and puts it back. The table is state shared by the whole process with no lock here, so a
 * row must not be replaced while another thread uses it. A separate step turns a codec's stopped
 * status into the code a caller gets, following the stop rule that is passed in.
 */
#include "codec_table.h"

#include "common/raster.h"
#include "detect.h"
#include "rasterio/movie.h"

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
                                  .flags = kReportsCorner,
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
// The same readers and flags as kRowFileRead, plus a writer. Rows 1 and 2 use this record and so
// count as writable in imageDLM_typeCodecs; row 16 uses the read-only one and does not. A change
// to how row files are read has to go into both records.
const CodecEntries kRowFileWritten = {.info = rows::info,
                                      .toRGB = rows::readToRGB,
                                      .fromRGB = rows::writeFromRGB,
                                      .fileSize = rows::fileSize,
                                      .bgColor = rows::bgColor,
                                      .flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation};

// A shared record under one type's name (and content test).
constexpr CodecEntries named(CodecEntries e, const char *name, CodecDetectFn detect = nullptr) {
    // The record came in by value, so the shared one keeps its own name and can serve several
    // rows.
    e.name = name;
    // Assigned even when null: a row named without a test has none, whatever the shared record
    // held. Rows 0 and 3 both start from kTiffCodecs, yet only row 3 carries testTiffMagic.
    e.detect = detect;
    return e;
}

// Content tests of the Tarn family: by the header's data type.
bool tarnCit(ByteSource &s) { return testTarnDataType(s, IMAGETYPE_TARNCIT); }
// A detect entry receives only the source, so each data type needs its own small function to bind
// the type code.
bool tarnCot(ByteSource &s) { return testTarnDataType(s, IMAGETYPE_TARNCOT); }
// Serves row 1, whose reading and writing go through the row-file codec rather than the tarn one.
// Row 16 uses testTarnRgbWord instead.
bool tarnRgb(ByteSource &s) { return testTarnDataType(s, IMAGETYPE_TARNRGB); }
bool tarnRle(ByteSource &s) { return testTarnDataType(s, IMAGETYPE_TARNRLE); }
bool tarnTg4(ByteSource &s) { return testTarnDataType(s, IMAGETYPE_TARNTG4); }
// Passes the catch-all code, so what counts as a match is decided inside testTarnDataType. Row 23
// uses it; row 25 has no content test at all.
bool tarnAny(ByteSource &s) { return testTarnDataType(s, IMAGETYPE_TARNANY); }

// The 128-byte animation header reads and carries the magic.
bool fliMagic(ByteSource &s, uint16_t magic) {
    // Room for the whole header although only two bytes are compared: a source too short to hold a
    // full header is then rejected.
    uint8_t b[fli::kHeaderSize];
    // The order matters: the buffer is uninitialised until readExact succeeds, so the magic is
    // looked at only afterwards. It sits in bytes 4 and 5, low byte first: 0x34 then 0x12 reads as
    // 0x1234.
    return s.readExact(0, b, sizeof b) && le16(b + 4) == magic;
}
// Rows 14 and 15 share every codec function, so this magic and the one below are what tell the two
// types apart by content.
bool fliFile(ByteSource &s) { return fliMagic(s, fli::kMagicFli); }
bool flcFile(ByteSource &s) { return fliMagic(s, fli::kMagicFlc); }

// Default records, one row per type code. Codec families fill in their own
// rows (entry functions declared in their codecs/ headers).
CodecEntries kDefaultCodecs[IMAGETYPE_COUNT] = {
    /*  0 TIFF        */ named(kTiffCodecs, "TIFF"),
    /*  1 Tarn RGB    */ named(kRowFileWritten, "Tarn RGB", tarnRgb),
    /*  2 Targa       */ named(kRowFileWritten, "Targa"),
    /*  3 TIFF LZW    */ named(kTiffCodecs, "TIFF (LZW compressed)", testTiffMagic),
    /*  4 PICT        */ {.name = "PICT", .info = rows::info,
                             .toRGB = rows::readToRGB,
                             .fromRGB = rows::pictFromRGB,
                             .fromMap = pict::writeFromMap,
                             .fileSize = rows::fileSize,
                             .flags = kRowReaderStatuses | kDeliversWantedSize | kRawOrientation,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.fromMap = kStopFunctionValue}},
    /*  5 PCX         */ {.name = "PCX", .info = pcx::info,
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
    /*  6 EPS         */ {.name = "Encapsulated PostScript", .fromRGB = eps::writeFromRGB, .stops = {.fromRGB = kStopFunctionValue}},
    /*  7 GIF         */ {.name = "GIF", .detect = gif::test, .info = gif::info,
                             .toMap = gif::readToMap,
                             .fromRGB = gif::writeFromRGB,
                             .fromMap = gif::writeFromMap,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.toMap = kStopFunctionValue,
                                       .fromRGB = kStopFunctionValue,
                                       .fromMap = kStopFunctionValue}},
    /*  8 WPG         */ {.name = "WordPerfect Graphics", .fromRGB = wpg::writeFromRGB,
                             .fromMap = wpg::writeFromMap,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.fromRGB = kStopFunctionValue, .fromMap = kStopFunctionValue}},
    /*  9 BMP         */ {.name = "Windows BMP", .info = bmp::info,
                             .toRGB = bmp::readToRGB,
                             .toMap = bmp::readToMap,
                             .fromRGB = bmp::writeFromRGB,
                             .fromMap = bmp::writeFromMap,
                             .flags = kRGBOnlyForRGBMode,
                             .mapWriteModes = modeBit(COLORMODE_16) | modeBit(COLORMODE_256),
                             .stops = {.fromRGB = kStopFunctionValue, .fromMap = kStopFunctionValue}},
    /* 10 Sun raster  */ {.name = "Sun Raster", .info = sunras::info,
                             .toMap = sunras::readToMap,
                             .fromRGB = sunras::writeFromRGB,
                             .fromMap = sunras::writeFromMap,
                             .mapWriteModes = modeBit(COLORMODE_256),
                             .stops = {.toMap = kStopFunctionValue, .fromRGB = 1, .fromMap = 1}},
    /* 11 SCMI        */ {.name = "SCMI", .detect = scmi::test, .info = scmi::info,
                             .toMap = scmi::readToMap,
                             .fromRGB = scmi::writeFromRGB,
                             .fromMap = scmi::writeFromMap,
                             .stops = {.toMap = 1, .fromRGB = 1, .fromMap = 1}},
    /* 12 RGB planes  */ {.name = "RGB Planes", .detect = testPlaneHeader, .info = planes::info,
                             .toRGB = planes::readToRGB,
                             .fromRGB = planes::writeFromRGB,
                             .stops = {.toRGB = 1, .fromRGB = 1}},
    /* 13 Tarn RLE    */ {.name = "Tarn Run Length", .detect = tarnRle, .info = tarn::info,
                             .toMap = tarn::readToMap,
                             .toBitMap = tarn::readToBitMap,
                             .fromRGB = tarn::writeFromRGB,
                             .fromMap = tarn::writeFromMap,
                             .fromBitMap = tarn::writeFromBitMap,
                             .flags = kBitMapWriteSetIsWhite,
                             .mapWriteModes = modeBit(COLORMODE_MONO)},
    /* 14 FLI         */ named(kFliCodecs, "FLI Animation", fliFile),
    /* 15 FLC         */ named(kFliCodecs, "FLC Animation", flcFile),
    /* 16 Tarn bum    */ named(kRowFileRead, "Tarn RGB (bum)", testTarnRgbWord),
    /* 17 Tarn cot    */ {.name = "Tarn Continuous Tone", .detect = tarnCot, .info = tarn::info,
                             .toMap = tarn::readToMap,
                             .fromRGB = tarn::writeFromRGB,
                             .fromMap = tarn::writeFromMap,
                             .mapWriteModes = modeBit(COLORMODE_256) | modeBit(COLORMODE_GREY)},
    /* 18 JPEG        */ {.name = "JPEG (JFIF)", .detect = testJpegHeader, .info = jpeg::info,
                             .toRGB = jpeg::readToRGB,
                             .toMap = jpeg::readToMap,
                             .fromRGB = jpeg::writeFromRGB,
                             .flags = kRGBOnlyForRGBMode,
                             .stops = {.toRGB = IMGERR_BADHEADER, .toMap = IMGERR_BADHEADER, .fromRGB = IMGERR_FAILED}},
    /* 19 Tarn CCITT  */ {.name = "Tarn CCITT Group 4", .detect = tarnCit, .info = tarn::info,
                             .toMap = tarn::readToMap,
                             .toBitMap = tarn::readToBitMap,
                             .fromRGB = tarn::writeFromRGB,
                             .fromMap = tarn::writeFromMap,
                             .fromBitMap = tarn::writeFromBitMap,
                             .flags = kBitMapWriteSetIsWhite,
                             .mapWriteModes = modeBit(COLORMODE_MONO)},
    /* 20 Tarn tg4    */ {.name = "Tarn Tiled Group 4", .detect = tarnTg4, .info = tarn::info, .toMap = tarn::readToMap, .toBitMap = tarn::readToBitMap},
    /* 21 fax         */ {.name = "CCITT Fax", .info = cals::info,
                             .toMap = cals::readToMap,
                             .toBitMap = cals::readToBitMap,
                             .flags = kMapReadNoPackByte},
    /* 22 CALS        */ {.name = "CALS Raster", .info = cals::info,
                             .toMap = cals::readToMap,
                             .toBitMap = cals::readToBitMap,
                             .flags = kMapReadNoPackByte},
    /* 23 Tarn any    */ {.name = "Tarn (any type)", .detect = tarnAny, .info = tarn::info,
                             .toRGB = tarn::readToRGB,
                             .toMap = tarn::readToMap,
                             .toBitMap = tarn::readToBitMap,
                             .flags = kRGBOnlyForRGBMode},
    /* 24 RLC         */ {.name = "Run Length Coded", .info = rlc::info,
                             .toMap = rlc::readToMap,
                             .toBitMap = rlc::readToBitMap,
                             .flags = kMapReadNoPackByte},
    /* 25 Tarn t29    */ {.name = "Tarn Type 29", .info = tarn::info, .toMap = tarn::readToMap},
    /* 26 AVI         */ {.name = "AVI Movie"},
    /* 27 procedural  */ {.name = "Procedural Image", .info = procedural::info,
                             .toRGB = procedural::readToRGB,
                             .flags = kDeliversWantedSize},
};

// Has static storage, so the reference codecEntries returns for a bad type code stays valid for as
// long as the caller needs it.
const CodecEntries kEmpty{};

}  // namespace

// Translates only IMGERR_STOPPED. The stop rule is either a fixed code to return or
// kStopFunctionValue, which asks for the value recorded at the stop.
int32_t publicStatus(int32_t status, int32_t stopRule) {
    if (status != IMGERR_STOPPED) return status;
    // A fixed rule replaces the status outright: with the PCX row's fromRGB rule, a stopped write
    // returns 1, and with the JPEG row's toRGB rule a stopped read returns IMGERR_BADHEADER.
    if (stopRule != kStopFunctionValue) return stopRule;
    const int32_t v = lastStopValue();
    // A recorded 7 is returned as 7, but a recorded 0 would hide that the operation stopped, so
    // IMGERR_STOPPED is returned in its place.
    return v ? v : IMGERR_STOPPED;
}

// The reference is to the live row, so a later setCodecEntries for the same type changes what it
// shows. Copy the record to keep a snapshot.
const CodecEntries &codecEntries(int32_t type) {
    if (type < 0 || type >= IMAGETYPE_COUNT) return kEmpty;
    return kDefaultCodecs[type];
}

// Replaces the whole row, name, content test, flags and stop rules included; nothing is merged
// from the old one. To change a single entry, copy the current record, edit the copy and pass
// that.
bool setCodecEntries(int32_t type, const CodecEntries &entries) {
    // A type code outside the table leaves every row as it was.
    if (type < 0 || type >= IMAGETYPE_COUNT) return false;
    kDefaultCodecs[type] = entries;
    return true;
}

// The old row is taken in the initialiser list, before the body overwrites it. For an out-of-range
// type the saved record is the empty one and both writes are refused, so the object has no effect.
ScopedCodec::ScopedCodec(int32_t type, const CodecEntries &entries)
    : type_(type), saved_(codecEntries(type)) {
    setCodecEntries(type, entries);
}

// Writes back the entire saved row, which also discards any setCodecEntries made for this type in
// the meantime. Overlapping scopes on one type must end in reverse order: the inner one restores
// the outer's record, then the outer restores the original.
ScopedCodec::~ScopedCodec() { setCodecEntries(type_, saved_); }

}  // namespace rio

// Derives both answers from which entry pointers the row holds, so they follow replacements,
// including one by a live ScopedCodec.
extern "C" int32_t imageDLM_typeCodecs(int32_t type, int32_t *readsOut, int32_t *writesOut) {
    // Returns before either output is written, so on IMGERR_BADARG the caller's variables keep
    // their old values.
    if (type < 0 || type >= IMAGETYPE_COUNT) return IMGERR_BADARG;
    const rio::CodecEntries &e = rio::codecEntries(type);
    // Reading needs info as well as at least one reader; a row with readers but no info reports 0.
    const bool reads = e.info && (e.toRGB || e.toMap || e.toBitMap);
    // Writing needs no info: the EPS row has only fromRGB and gives reads 0, writes 1, while the
    // CALS row has readers only and gives the reverse.
    bool writes = e.fromRGB || e.fromMap || e.fromBitMap;
    // The AVI row holds just a name, so the pointers cannot answer for it. This overrides the
    // result above, so a writer placed in that row would not change the answer; reads still comes
    // from the row.
    if (type == IMAGETYPE_AVI) writes = imageDLM_isAVIAvailable() != 0;  // the movie writer
    // Either output may be null when the caller wants only the other.
    if (readsOut) *readsOut = reads ? 1 : 0;
    if (writesOut) *writesOut = writes ? 1 : 0;
    return 0;
}
