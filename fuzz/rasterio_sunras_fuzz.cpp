// Arbitrary bytes as a Sun raster file through info and the map reader
// (standard and byte-encoded rows, byte map and pack-byte rows).
#include <cstdint>
#include <cstdio>

#include "codecs/sunras_codec.h"
#include "common/raster.h"
#include "fuzz_files.h"
#include "quillhost/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string p = fuzzInputFile("rasterio_sunras_fuzz", ".rs", data, size);
    rio::CodecFileInfo info{};
    if (rio::sunras::info(p.c_str(), 10, &info) == 0 && static_cast<int64_t>(info.size.x) * info.size.y <= (1 << 16)) {
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        ImageSize s{};
        for (int32_t packByte : {0, 1}) {
            void *m = nullptr;
            if (rio::sunras::readToMap(p.c_str(), 10, &m, &s, r, g, b, &count, packByte, nullptr) == 0)
                rio::freeRaster(m, s.y, packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
        }
    }
    std::remove(p.c_str());
    qhLog_clear();
    return 0;
}
