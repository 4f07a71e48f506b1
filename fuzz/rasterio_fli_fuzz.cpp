// Arbitrary bytes as an FLI/FLC file: read into movies (all frames, colour
// and map; the first frame only) and through the file front door as types
// 14 and 15.
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/fli.h"
#include "common/raster.h"
#include "rasterio/imagedlm.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string p = fuzzInputFile("rasterio_fli_fuzz", ".flc", data, size);
    // Keep pictures small: the size is the header's, the file may be tiny.
    rio::CodecFileInfo info{};
    if (rio::fli::info(p.c_str(), IMAGETYPE_FLC, &info) != 0 ||
        static_cast<int64_t>(info.size.x) * info.size.y > (1 << 18))
        return 0;
    uint8_t r[256], g[256], b[256];
    for (int i = 0; i < 256; ++i) r[i] = g[i] = b[i] = static_cast<uint8_t>(i);
    for (int32_t type : {IMAGETYPE_FLI, IMAGETYPE_FLC}) {
        ImageMovie m{};
        imageDLM_readMovie(&m, p.c_str(), type, nullptr, nullptr, nullptr, 0, 1.0, 0, 0, 0);
        imageDLM_freeMovie(&m);
        imageDLM_readMovie(&m, p.c_str(), type, r, g, b, 16, 1.0, 1, 0, 0);
        imageDLM_freeMovie(&m);
        uint8_t *map = nullptr;
        ImageSize s{};
        int32_t count = 0;
        if (imageDLM_readFileToMap(&map, &s, r, g, b, &count, p.c_str(), type, nullptr) == 0)
            dlmSystem_kelFree(map);
        uint8_t *rgb = nullptr;
        if (imageDLM_readFileToRGB(&rgb, &s, p.c_str(), type, nullptr, nullptr) == 0) dlmSystem_kelFree(rgb);
    }
    std::remove(p.c_str());
    return 0;
}
