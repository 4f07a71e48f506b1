// Owners for rasters allocated with the host allocator, so that every early
// return of a codec frees what it made; release() hands the raster over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/checked.h"
#include "quillhost/hostmem.h"
#include "rasterio/imagedlm.h"

namespace rio {

// The host-memory owners every module shares (quillhost/hostmem.h).
using qh::HostFree;
using qh::HostPtr;
using qh::hostAlloc;
using qh::hostArray;
using qh::HostBuf;

// Allocates a contiguous raster of the given format; null when the size is
// bad, overflows, or memory runs out.
HostPtr<uint8_t> allocRaster(const ImageSize &size, int32_t format, bool zero = false);

// The row-pointer array of formats 2 (run-length) and 8 (pack-byte): height
// host-allocated rows, each owned separately.
class RowArray {
public:
    RowArray() = default;
    RowArray(const RowArray &) = delete;
    RowArray &operator=(const RowArray &) = delete;
    ~RowArray() { reset(); }

    // Allocates the pointer array with every row null. False on a bad height
    // or no memory.
    bool create(int32_t height);
    int32_t height() const { return height_; }
    uint8_t *row(int32_t i) const { return rows_[i]; }
    // Takes ownership of a host-allocated row (freeing any row there before).
    void setRow(int32_t i, uint8_t *row);
    // Allocates row i with n bytes; null on no memory.
    uint8_t *allocRow(int32_t i, size_t n);
    uint8_t **data() const { return rows_; }
    // Hands the array over in the layout of formats 2 and 8.
    uint8_t **release() {
        uint8_t **r = rows_;
        rows_ = nullptr;
        height_ = 0;
        return r;
    }
    void reset();

private:
    uint8_t **rows_ = nullptr;
    int32_t height_ = 0;
};

// Frees a raster of any format (imageDLM_freeImage without the status).
void freeRaster(void *buffer, int32_t height, int32_t format);

// Asks the caller's stop function through the host; 0 to go on.
int32_t stopRequested(ImageStopFunc stopFunc, int32_t total, int32_t row);
// The nonzero value the stop function last returned (0 before any stop).
// Files whose public stop status is that value read it here.
int32_t lastStopValue();

}  // namespace rio
