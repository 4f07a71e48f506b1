// Pieces shared by the BMP, PCX and Sun raster codecs: buffered bounded
// file input, the palette-image result of a map reader (byte map or
// pack-byte rows), the caller's map rows of a map writer, and the indices a
// writer from RGB makes (optimised palette and ditherer, or grey levels).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/raster.h"
#include "pixel/dither.h"
#include "pixel/scratch.h"
#include "rasterio/imagedlm.h"

namespace rio::palfile {

struct FileClose {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

inline FilePtr openRead(const char *path) { return FilePtr(path ? std::fopen(path, "rb") : nullptr); }
inline FilePtr openWrite(const char *path) { return FilePtr(path ? std::fopen(path, "wb") : nullptr); }

// Flushes and closes; IMGERR_WRITE when anything failed to reach the file.
int32_t closeWritten(FilePtr &f, ByteSink &sink);

// Length of an open file (0 when it cannot be told).
uint64_t fileLength(FILE *f);

// Sequential reads through a 64 KiB buffer; every read says whether it was
// served in full.
class InFile {
public:
    explicit InFile(FILE *f) : f_(f) {}
    bool init() {
        buf_ = hostAlloc(kSize);
        return buf_ != nullptr;
    }
    bool seek(uint64_t pos);
    bool read(void *dst, size_t n);
    bool skip(size_t n);
    // The buffered bytes from the current position (refilled when none are
    // left); 0 at the end of the file. advance(n) consumes n of them.
    size_t peek(const uint8_t **p) {
        if (at_ == len_ && !fill()) return 0;
        *p = buf_.get() + at_;
        return len_ - at_;
    }
    void advance(size_t n) { at_ += n; }
    // Next byte, or -1 at the end of the file.
    int get() {
        if (at_ == len_ && !fill()) return -1;
        return buf_.get()[at_++];
    }

private:
    static constexpr size_t kSize = 64 * 1024;
    bool fill();
    FILE *f_;
    HostPtr<uint8_t> buf_;
    uint64_t base_ = 0;
    size_t len_ = 0, at_ = 0;
};

// Stored rows of `stride` bytes, read a few hundred KiB at a time straight
// into one buffer (no copy through the InFile buffer).
class RowBatches {
public:
    RowBatches(InFile &in, size_t stride, int32_t rows) : in_(in), stride_(stride), left_(rows) {}
    bool init() {
        batch_ = stride_ ? static_cast<int32_t>(std::clamp<size_t>((256u << 10) / stride_, 1, 4096)) : 1;
        if (batch_ > left_) batch_ = left_ > 0 ? left_ : 1;
        size_t bytes;
        if (!mulSize(stride_, static_cast<size_t>(batch_), &bytes)) return false;
        buf_ = px::scratch<uint8_t>(bytes);
        return buf_ != nullptr;
    }
    // The next stored row, or null when the file ends first.
    const uint8_t *next() {
        if (at_ == have_) {
            const int32_t k = std::min(batch_, left_);
            if (k <= 0 || !in_.read(buf_.get(), stride_ * static_cast<size_t>(k))) return nullptr;
            left_ -= k;
            have_ = k;
            at_ = 0;
        }
        return buf_.get() + stride_ * static_cast<size_t>(at_++);
    }

private:
    InFile &in_;
    size_t stride_;
    int32_t left_, batch_ = 1, have_ = 0, at_ = 0;
    px::Scratch<uint8_t> buf_;
};

// The result of a map reader: a byte map, or pack-byte rows. Rows may be
// stored in any order, and a reader stores every row before release() (the
// byte map is not cleared, row arrays start null).
class MapOut {
public:
    // False on a bad size or no memory.
    bool create(const ImageSize &size, bool packByte);
    // Where row y's width indices go; commit(y) stores them.
    uint8_t *rowBuffer(int32_t y) {
        return packByte_ ? scratch_.get() : map_.get() + static_cast<size_t>(y) * width_;
    }
    // 0 or IMGERR_NOMEMORY.
    int32_t commit(int32_t y);
    // Hands the raster over (IMAGEFMT_BYTEMAP or IMAGEFMT_PACKBYTE).
    void *release() {
        return packByte_ ? static_cast<void *>(rows_.release()) : static_cast<void *>(map_.release());
    }

private:
    bool packByte_ = false;
    size_t width_ = 0;
    int32_t w_ = 0;
    HostPtr<uint8_t> map_;
    RowArray rows_;
    px::Scratch<uint8_t> scratch_, encoded_;
};

// The caller's palette image, row by row (pack-byte rows unpacked into a
// scratch row).
class MapIn {
public:
    MapIn(const void *map, bool packByte, const ImageSize &size)
        : map_(map), packByte_(packByte), width_(static_cast<size_t>(size.x)), w_(size.x) {}
    bool init() {
        if (packByte_) scratch_ = px::scratch<uint8_t>(width_);
        return !packByte_ || scratch_;
    }
    const uint8_t *row(int32_t y) {
        if (packByte_) {
            imageDLM_unpackByteBuffer(scratch_.get(), static_cast<const uint8_t *const *>(map_)[y], w_);
            return scratch_.get();
        }
        return static_cast<const uint8_t *>(map_) + static_cast<size_t>(y) * width_;
    }

private:
    const void *map_;
    bool packByte_;
    size_t width_;
    int32_t w_;
    px::Scratch<uint8_t> scratch_;
};

// Palette indices from an IMAGEFMT_RGBROWS raster: COLORMODE_16 and
// COLORMODE_256 through an optimised palette of at most 16 or 256 entries
// and the ditherer; COLORMODE_GREY as rounded grey levels of the 256-entry
// grey ramp.
class IndexSource {
public:
    // 0; 1 when the palette search was stopped; its other statuses
    // (IMGERR_BADARG for another mode).
    int32_t init(int32_t mode, const uint8_t *rgb, const ImageSize &size, ImageStopFunc stop);
    // Indices of image row y into out (width bytes).
    void row(int32_t y, uint8_t *out);
    int32_t count() const { return count_; }
    const uint8_t *red() const { return r_; }
    const uint8_t *green() const { return g_; }
    const uint8_t *blue() const { return b_; }

private:
    int32_t mode_ = 0, count_ = 0;
    const uint8_t *rgb_ = nullptr;
    size_t width_ = 0;
    uint8_t r_[256] = {}, g_[256] = {}, b_[256] = {};
    std::optional<px::DitherSession> dither_;
};

// A positive image size whose pixel count fits size_t arithmetic.
inline bool goodSize(const ImageSize *s) { return s && s->x > 0 && s->y > 0; }

}  // namespace rio::palfile
