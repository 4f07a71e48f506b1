// Row codecs of the row files (rowfile.cpp): each reader or writer moves one
// row of three channel planes at a time. Readers answer the row-reader
// statuses: 1 cannot open, 2 short Tarn header, 3 not of the reader's kind,
// 5 a TIFF layout that is not read, 294 no memory. Writers: 1 cannot create,
// 294 no memory, IMGERR_FAILED a short header write.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "rasterio/imagedlm.h"

namespace rio::rows {

enum : int32_t {
    kCannotOpen = 1,
    kShortHeader = 2,
    kNotMine = 3,
    kEndOfRows = 4,
    kBadLayout = 5,
    kNoMemory = 294,
};

// Kinds of codec a handle reports.
enum : int32_t { kTarnRgb = 1, kTarga = 2, kTiff = 3, kPict = 4 };

class RowCodec {
public:
    virtual ~RowCodec() = default;
    // The next stored row (readers): 0, or IMGERR_READ with the row zeroed.
    virtual int32_t readRow(uint8_t *, uint8_t *, uint8_t *) { return IMGERR_FAILED; }
    // The next row in file order (writers): 0 or a nonzero row status.
    virtual int32_t writeRow(const uint8_t *, const uint8_t *, const uint8_t *) {
        return IMGERR_FAILED;
    }
    // Finishes a written file and closes it: 0 or IMGERR_WRITE.
    virtual int32_t finish() { return 0; }

    int32_t kind = 0;
    int32_t orientation = ORIENT_UL_HORIZONTAL;
    ImageSize size{};            // stored size
    uint8_t background[3] = {};  // Tarn RGB
};

using CodecPtr = std::unique_ptr<RowCodec>;

// Readers: status, and the codec on success.
int32_t openTarnRgb(const char *path, CodecPtr &out);
int32_t openTarga(const char *path, CodecPtr &out);
int32_t openTiff(const char *path, CodecPtr &out);

// Writers of a file of `size`.
int32_t createTarnRgb(const char *path, const ImageSize &size, CodecPtr &out);
int32_t createTarga(const char *path, const ImageSize &size, CodecPtr &out);
int32_t createTiff(const char *path, const ImageSize &size, bool lzw, CodecPtr &out);
int32_t createPict(const char *path, const ImageSize &size, CodecPtr &out);
int32_t createEps(const char *path, const ImageSize &size, CodecPtr &out);
int32_t createBmp(const char *path, const ImageSize &size, CodecPtr &out);

// Splits n pixels of `step` bytes (3 or more) into three planes: byte 0 of
// each pixel to `first`, 1 to `second`, 2 to `third`.
void splitPixels(const uint8_t *pixels, size_t n, size_t step, uint8_t *first, uint8_t *second,
                 uint8_t *third);

// Largest sizes the writers' headers hold.
bool targaSizeFits(const ImageSize &s);
bool pictSizeFits(const ImageSize &s);
bool bmpSizeFits(const ImageSize &s);

struct FileClose {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

}  // namespace rio::rows

// ---- Codec-table entries of the row-file types (1, 2, 4, 16) -----------------
#include "codec_table.h"

namespace rio::rows {

// Row-reader statuses (1, 2, 3, 5, 294) or IMGERR_READ.
int32_t info(const char *path, int32_t type, CodecFileInfo *info);
// Rows in stored order at `wanted` (null: stored size); 1 after a stop, with
// the partial raster handed back.
int32_t readToRGB(const char *path, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc stopFunc);
int32_t fileSize(const char *path, ImageSize *sizeOut);
int32_t bgColor(const char *path, uint8_t *rgbaOut);
// Types 1, 2 and (mode 1) 4 through the row writer: IMGERR_ statuses, 1 after
// a stop.
int32_t writeFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                     const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);
// PICT from RGB: mode 1 through the direct-colour row writer, the palette
// modes through the indexed PICT writer.
int32_t pictFromRGB(const char *path, int32_t type, int32_t mode, const ImageSize *size,
                    const uint8_t *rgb, int32_t quality, ImageStopFunc stopFunc);

}  // namespace rio::rows
