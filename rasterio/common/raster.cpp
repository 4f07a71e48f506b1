/*
 * Allocates and frees rasters through the host allocator and polls the caller's stop function.
 * RowArray and freeRaster share one layout, a pointer array with separately allocated rows, so
 * reset can pass its rows straight on.
 */
#include "common/raster.h"

namespace rio {

HostPtr<uint8_t> allocRaster(const ImageSize &size, int32_t format, bool zero) {
    size_t n;
    if (format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE) return nullptr;
    if (!rasterBytes(size, format, &n)) return nullptr;
    return hostAlloc(n, zero);
}

bool RowArray::create(int32_t height) {
    reset();
    if (height <= 0) return false;
    // Zeroed, so rows not yet filled hold null and not stray pointers when reset frees them.
    rows_ = static_cast<uint8_t **>(dlmSystem_kelCalloc(static_cast<size_t>(height), sizeof(void *)));
    if (!rows_) return false;
    height_ = height;
    return true;
}

void RowArray::setRow(int32_t i, uint8_t *row) {
    dlmSystem_kelFree(rows_[i]);
    rows_[i] = row;
}

uint8_t *RowArray::allocRow(int32_t i, size_t n) {
    // Asks for at least one byte, so null means no memory even for an empty row.
    uint8_t *p = static_cast<uint8_t *>(dlmSystem_kelMalloc(n ? n : 1));
    if (p) setRow(i, p);
    return p;
}

void RowArray::reset() {
    if (rows_) freeRaster(rows_, height_, IMAGEFMT_PACKBYTE);
    rows_ = nullptr;
    height_ = 0;
}

void freeRaster(void *buffer, int32_t height, int32_t format) {
    if (!buffer) return;
    if (format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE) {
        uint8_t **rows = static_cast<uint8_t **>(buffer);
        for (int32_t i = 0; i < height; ++i) dlmSystem_kelFree(rows[i]);
    }
    dlmSystem_kelFree(buffer);
}

namespace {
int32_t gLastStop = 0;  // module-wide, like the operations' other state
}  // namespace

int32_t stopRequested(ImageStopFunc stopFunc, int32_t total, int32_t row) {
    if (!stopFunc) return 0;
    const auto v = static_cast<int32_t>(
        dlmSystem_callKelFunction(currKelDescP, stopFunc, total, row, 0, 0, 0, 0));
    // Zero answers leave the stored value alone, so the last stop remains readable afterwards.
    if (v) gLastStop = v;
    return v;
}

int32_t lastStopValue() { return gLastStop; }

}  // namespace rio
