// Arbitrary bytes as a PCX file through info and every reader: map (byte map
// and pack-byte rows), bit map (plain and run-length rows) and colour planes.
#include <cstdint>
#include <cstdio>

#include "codecs/pcx_codec.h"
#include "common/raster.h"
#include "fuzz_files.h"
#include "quillhost/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string p = fuzzInputFile("rasterio_pcx_fuzz", ".pcx", data, size);
    rio::CodecFileInfo info{};
    if (rio::pcx::info(p.c_str(), 5, &info) == 0 && static_cast<int64_t>(info.size.x) * info.size.y <= (1 << 16)) {
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        ImageSize s{};
        for (int32_t flag : {0, 1}) {
            void *m = nullptr;
            if (rio::pcx::readToMap(p.c_str(), 5, &m, &s, r, g, b, &count, flag, nullptr) == 0)
                rio::freeRaster(m, s.y, flag ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
            if (rio::pcx::readToBitMap(p.c_str(), 5, &m, &s, flag, nullptr) == 0)
                rio::freeRaster(m, s.y, flag ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP);
        }
        uint8_t *rgb = nullptr;
        if (rio::pcx::readToRGB(p.c_str(), 5, nullptr, &rgb, &s, nullptr, nullptr) == 0) dlmSystem_kelFree(rgb);
    }
    std::remove(p.c_str());
    qhLog_clear();
    return 0;
}
