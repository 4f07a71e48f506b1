// Arbitrary bytes as a BMP file through info and both readers (byte map and
// pack-byte rows; raw, run-length and bit-field data).
#include <cstdint>
#include <cstdio>

#include "codecs/bmp_codec.h"
#include "common/raster.h"
#include "fuzz_files.h"
#include "quillhost/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string p = fuzzInputFile("rasterio_bmp_fuzz", ".bmp", data, size);
    rio::CodecFileInfo info{};
    // Keep decoded sizes small: allocation limits are not what is fuzzed.
    if (rio::bmp::info(p.c_str(), 9, &info) == 0 && static_cast<int64_t>(info.size.x) * info.size.y <= (1 << 16)) {
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        ImageSize s{};
        for (int32_t packByte : {0, 1}) {
            void *m = nullptr;
            if (rio::bmp::readToMap(p.c_str(), 9, &m, &s, r, g, b, &count, packByte, nullptr) == 0)
                rio::freeRaster(m, s.y, packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
        }
        uint8_t *rgb = nullptr;
        if (rio::bmp::readToRGB(p.c_str(), 9, nullptr, &rgb, &s, nullptr, nullptr) == 0) dlmSystem_kelFree(rgb);
    }
    std::remove(p.c_str());
    qhLog_clear();
    return 0;
}
