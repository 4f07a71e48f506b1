// The codec dispatch table: for each image type code one record of codec
// entry points. The file operations (fileops.cpp) only ever reach a codec
// through this table, so a type whose entry is null answers
// IMGERR_UNSUPPORTED, and tests can install fake codecs for any type.
//
// How a codec family plugs in: declare its entry functions in its own header
// under codecs/, include that header in codec_table.cpp and fill the
// family's rows of kDefaultCodecs there (one row per type code; a family
// edits only its own rows).
//
// Contract every entry meets (statuses are IMGERR_ codes unless a flag below
// says otherwise):
// - Outputs are written only on success. On any nonzero status the entry has
//   freed whatever it allocated and left every output pointer null (or
//   untouched); the one exception is kRowReaderStatuses, see below.
// - Rasters are allocated with the host allocator (dlmSystem_kelMalloc),
//   row arrays (formats 2 and 8) are height x sizeof(void*) pointer arrays
//   with each row allocated separately.
// - The stop function is asked through rio::stopRequested before each row;
//   every entry reports a stop as IMGERR_STOPPED (row-reader types as 1, in
//   their own status set). What each public operation returns for a stop
//   is the record's `stops`, applied by the front door in one place.
// - Every size product from a file goes through the checked helpers.
#pragma once
#include <cstdint>

#include "common/bytes.h"
#include "rasterio/imagedlm.h"

namespace rio {

// What an info entry reports. The dispatcher zeroes the record before the
// call; an entry fills what its format knows.
struct CodecFileInfo {
    ImageSize size;        // stored size
    int32_t mode;          // COLORMODE_..., 0 = unknown (then unsupported)
    int32_t orientation;   // full ORIENT_ code of the stored rows (corner = & 3)
    int32_t setIsBlack;    // bilevel files: 1 when a set bit of the bit map
                           // reader's output is black ink (e.g. TIFF
                           // min-is-white), 0 when it is white
    int32_t bitsPerPixel;  // stored depth where the format has one, else 0
};

using CodecInfoFn = int32_t (*)(const char *path, int32_t type, CodecFileInfo *info);

// Reads to IMAGEFMT_RGBROWS. `wanted` (may be null) is given only to entries
// flagged kDeliversWantedSize (row files, procedural images); others ignore
// it. Null means the stored size (a procedural image asks its procedure for
// width and height -1). `orientation` receives an ORIENT_ code: the stored
// code for entries flagged kRawOrientation (the front door turns the rows),
// ORIENT_UL_HORIZONTAL for the others. Those deliver rows top row first,
// except the Tarn readers (types 13, 17, 19, 20, 23, 25), which deliver
// rows in stored order whatever the header's orientation says; only
// imageDLM_readFileToBuffer turns Tarn rows, with the header's orientation.
using CodecToRGBFn = int32_t (*)(const char *path, int32_t type, const ImageSize *wanted,
                                 uint8_t **rgbOut, ImageSize *sizeOut, int32_t *orientation,
                                 ImageStopFunc stopFunc);

// Reads to a palette image: IMAGEFMT_BYTEMAP, or with `packByte` an
// IMAGEFMT_PACKBYTE row array (entries flagged kMapReadNoPackByte always
// deliver a byte map; the dispatcher encodes it). red/green/blue hold 256
// entries each; *countOut receives the entry count (0..256).
using CodecToMapFn = int32_t (*)(const char *path, int32_t type, void **imageOut,
                                 ImageSize *sizeOut, uint8_t *red, uint8_t *green, uint8_t *blue,
                                 int32_t *countOut, int32_t packByte, ImageStopFunc stopFunc);

// Reads to IMAGEFMT_BITMAP, or with `runLength` an IMAGEFMT_RLEBITMAP row
// array, bits in the file's sense (info's setIsBlack). Both forms must be
// honoured.
using CodecToBitMapFn = int32_t (*)(const char *path, int32_t type, void **imageOut,
                                    ImageSize *sizeOut, int32_t runLength,
                                    ImageStopFunc stopFunc);

// Writes IMAGEFMT_RGBROWS data. `quality` is 1 or more (JPEG only).
using CodecFromRGBFn = int32_t (*)(const char *path, int32_t type, int32_t mode,
                                   const ImageSize *size, const uint8_t *rgb, int32_t quality,
                                   ImageStopFunc stopFunc);

// Writes a palette image: a byte map, or with `packByte` pack-byte rows
// (entries flagged kMapWriteNoPackByte only ever receive byte maps).
// `count` is 0..256; `mode` is one the entry's mapWriteModes accepts, or
// whatever the caller asked when the entry lists no modes.
using CodecFromMapFn = int32_t (*)(const char *path, int32_t type, int32_t mode,
                                   const ImageSize *size, const void *map, int32_t packByte,
                                   const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                                   int32_t count, ImageStopFunc stopFunc);

// Writes a bit map (1 = set), or with `runLength` run-length rows. Set bits
// are black ink unless the record has kBitMapWriteSetIsWhite.
using CodecFromBitMapFn = int32_t (*)(const char *path, int32_t type, const ImageSize *size,
                                      const void *bits, int32_t runLength,
                                      ImageStopFunc stopFunc);

// Row files only (types 1, 2, 4, 16): the stored size, and the background
// colour of a Tarn RGB row file (R, G, B, 0). Row-reader statuses.
using CodecFileSizeFn = int32_t (*)(const char *path, ImageSize *sizeOut);
using CodecBgColorFn = int32_t (*)(const char *path, uint8_t *rgbaOut);

// Flags of a record.
enum : uint32_t {
    // The entries return the row reader's own statuses: 1 cannot open or
    // stopped, 2 read error, 3 and 5 unsupported, 294 no memory. The
    // dispatcher translates them (1 is "stopped" only from a to-RGB entry
    // that handed back a buffer).
    kRowReaderStatuses = 1u << 0,
    // toRGB delivers `wanted` itself; no resampling afterwards.
    kDeliversWantedSize = 1u << 1,
    // toRGB hands rows back in stored order with the stored orientation;
    // the dispatcher turns them upright.
    kRawOrientation = 1u << 2,
    // toMap ignores packByte and always delivers a byte map.
    kMapReadNoPackByte = 1u << 3,
    // fromMap takes byte maps only.
    kMapWriteNoPackByte = 1u << 4,
    // toRGB is used only when info reports COLORMODE_RGB; other files go
    // through the map reader and are expanded (BMP, JPEG grey files; Tarn
    // files other than data types 27, 28 and tiles of those).
    kRGBOnlyForRGBMode = 1u << 5,
    // fromBitMap stores white ink as set bits (the file's palette makes a
    // set bit white); the dispatcher hands it bits in that sense.
    kBitMapWriteSetIsWhite = 1u << 7,
    // readFileInfo reports the corner of the first stored pixel from info's
    // orientation (every other type reports the upper left).
    kReportsCorner = 1u << 8,
};

// A content test: true when the bytes are a file of the record's type.
// Tests run in import-list order over one ByteSource.
using CodecDetectFn = bool (*)(ByteSource &src);

// The public status of a stop, per entry: IMGERR_STOPPED unless the type's
// files keep another convention; kStopFunctionValue means the value the
// stop function returned.
constexpr int32_t kStopFunctionValue = INT32_MIN;
struct StopStatuses {
    int32_t toRGB = IMGERR_STOPPED, toMap = IMGERR_STOPPED, toBitMap = IMGERR_STOPPED;
    int32_t fromRGB = IMGERR_STOPPED, fromMap = IMGERR_STOPPED, fromBitMap = IMGERR_STOPPED;
};

// One record per type code. Null entries: the operation is unsupported for
// the type (unless a fallback applies).
struct CodecEntries {
    // The type's name in the format lists (the host's string lists hold the
    // same text; a test keeps them equal).
    const char *name = nullptr;
    CodecDetectFn detect = nullptr;  // null: found by extension only
    CodecInfoFn info = nullptr;
    CodecToRGBFn toRGB = nullptr;
    CodecToMapFn toMap = nullptr;
    CodecToBitMapFn toBitMap = nullptr;
    CodecFromRGBFn fromRGB = nullptr;
    CodecFromMapFn fromMap = nullptr;
    CodecFromBitMapFn fromBitMap = nullptr;
    CodecFileSizeFn fileSize = nullptr;
    CodecBgColorFn bgColor = nullptr;
    uint32_t flags = 0;
    // Colour modes the map writer takes, as bits (1 << COLORMODE_...); 0
    // means "whatever it is given" (the writer decides). When a palette
    // fits mode 4 (grey) or mode 2 (16) but the writer lists only mode 3,
    // the dispatcher passes mode 3.
    uint32_t mapWriteModes = 0;
    StopStatuses stops;
};

// The status a public operation returns for an entry's status: a stop
// (IMGERR_STOPPED) becomes the record's rule for that entry, anything else
// is returned as it is.
int32_t publicStatus(int32_t status, int32_t stopRule);

constexpr uint32_t modeBit(int32_t mode) { return 1u << mode; }

// The record in force for `type`; an empty record for codes outside 0..27.
const CodecEntries &codecEntries(int32_t type);

// Replaces the record of `type` (0..27) for as long as the object lives and
// restores the previous one afterwards. Tests use it to install fakes.
class ScopedCodec {
public:
    ScopedCodec(int32_t type, const CodecEntries &entries);
    ~ScopedCodec();
    ScopedCodec(const ScopedCodec &) = delete;
    ScopedCodec &operator=(const ScopedCodec &) = delete;

private:
    int32_t type_;
    CodecEntries saved_;
};

// Replaces the record of `type` for good (false for a bad type code).
bool setCodecEntries(int32_t type, const CodecEntries &entries);

}  // namespace rio
