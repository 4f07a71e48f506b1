// Arbitrary bytes as a Tarn file through every reader (each data type and
// the tile directory) and the placement extraction.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/tarn_codec.h"
#include "common/raster.h"
#include "quillhost/testing.h"
#include "rasterio/tarn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The process id in the name keeps fuzzing processes running side by side from overwriting
    // each other's input.
    std::string p = "/tmp/rasterio_tarn_fuzz_" + std::to_string(getpid()) + ".int";
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    double origin[3], extent[2];
    int32_t orientation = 0;
    // Runs before the info check with its result ignored, so files that the readers refuse still
    // reach the placement code.
    imageDLM_extractTarnAttach(origin, extent, &orientation, p.c_str());
    rio::CodecFileInfo info{};
    // The product is taken in 64 bits, since two 32-bit sides could overflow before the
    // comparison. A 256 x 256 image is exactly at the limit and is still read.
    if (rio::tarn::info(p.c_str(), 23, &info) == 0 && static_cast<int64_t>(info.size.x) * info.size.y <= (1 << 16)) {
        uint8_t r[256], g[256], b[256];
        int32_t count;
        ImageSize s{};
        for (int32_t flag : {0, 1}) {
            void *m = nullptr;
            if (rio::tarn::readToMap(p.c_str(), 23, &m, &s, r, g, b, &count, flag, nullptr) == 0)
                rio::freeRaster(m, s.y, flag ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
            if (rio::tarn::readToBitMap(p.c_str(), 23, &m, &s, flag, nullptr) == 0)
                rio::freeRaster(m, s.y, flag ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP);
        }
        // Unlike the map readers, this one returns a single block, so it is freed directly and not
        // through freeRaster.
        uint8_t *rgb = nullptr;
        if (rio::tarn::readToRGB(p.c_str(), 23, nullptr, &rgb, &s, nullptr, nullptr) == 0) dlmSystem_kelFree(rgb);
    }
    std::remove(p.c_str());
    qhLog_clear();
    return 0;
}
