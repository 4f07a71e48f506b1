// Arbitrary bytes as a TIFF file through every TIFF reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/tiff_codec.h"
#include "common/raster.h"
#include "fuzz_files.h"
#include "quillhost/testing.h"

namespace {
// Writes the fuzzer's bytes to a named .tif file, since the readers below take a path and not a
// block of memory.
std::string fileWith(const uint8_t *data, size_t size) {
    return fuzzInputFile("rasterio_tiff_fuzz", ".tif", data, size);
}
}  // namespace

// Images past this many pixels are only probed: the size limits themselves
// are tested elsewhere, and smaller images keep the target fast.
constexpr int64_t kMaxPixels = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string p = fileWith(data, size);
    rio::CodecFileInfo info{};
    if (rio::tiff::info(p.c_str(), 3, &info) == 0 &&
        static_cast<int64_t>(info.size.x) * info.size.y <= kMaxPixels) {
        // One read per reader; the input's last byte picks the row forms.
        const int32_t forms = size ? data[size - 1] : 0;
        const int32_t packByte = forms & 1, runLength = forms >> 1 & 1;
        uint8_t *rgb = nullptr;
        ImageSize s{};
        if (rio::tiff::readToRGB(p.c_str(), 3, nullptr, &rgb, &s, nullptr, nullptr) == 0) dlmSystem_kelFree(rgb);
        uint8_t r[256], g[256], b[256];
        int32_t count;
        void *m = nullptr;
        if (rio::tiff::readToMap(p.c_str(), 3, &m, &s, r, g, b, &count, packByte, nullptr) == 0)
            rio::freeRaster(m, s.y, packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
        if (rio::tiff::readToBitMap(p.c_str(), 3, &m, &s, runLength, nullptr) == 0)
            rio::freeRaster(m, s.y, runLength ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP);
    }
    std::remove(p.c_str());
    qhLog_clear();
    return 0;
}
