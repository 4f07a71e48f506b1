// Arbitrary bytes as a GIF file: the header reader (content test), info,
// and the map reader to byte maps and to pack-byte rows.
#include <cstdint>
#include <cstdio>

#include "codecs/gif_codec.h"
#include "common/raster.h"
#include "fuzz_files.h"
#include "quillhost/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rio::ByteSource mem(data, size);
    rio::gif::Header h;
    rio::gif::readHeader(mem, h);
    std::string p = fuzzInputFile("rasterio_gif_fuzz", ".gif", data, size);
    rio::CodecFileInfo info{};
    if (rio::gif::info(p.c_str(), 7, &info) == 0 && static_cast<int64_t>(info.size.x) * info.size.y <= (1 << 16)) {
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        for (int32_t packByte : {0, 1}) {
            void *m = nullptr;
            ImageSize s{};
            if (rio::gif::readToMap(p.c_str(), 7, &m, &s, r, g, b, &count, packByte, nullptr) == 0)
                rio::freeRaster(m, s.y, packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
        }
    }
    std::remove(p.c_str());
    qhLog_clear();
    return 0;
}
