// Arbitrary bytes as plane files: the first 12 bytes are the header file,
// the rest is split into the three planes (its first two bytes give the
// split points).
#include <cstdint>
#include <string>

#include "codecs/planes.h"
#include "common/raster.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 14) return 0;
    std::string a = fuzzInputFile("rasterio_planes_fuzz", ".a", data, 12);
    const uint8_t *rest = data + 14;
    const size_t n = size - 14;
    const size_t c1 = n ? data[12] % (n + 1) : 0, c2 = n ? c1 + data[13] % (n - c1 + 1) : 0;
    std::string r = fuzzInputFile("rasterio_planes_fuzz", ".r", rest, c1);
    std::string g = fuzzInputFile("rasterio_planes_fuzz", ".g", rest + c1, c2 - c1);
    std::string b = fuzzInputFile("rasterio_planes_fuzz", ".b", rest + c2, n - c2);
    rio::CodecFileInfo info{};
    if (rio::planes::info(a.c_str(), 12, &info) == 0 &&
        static_cast<int64_t>(info.size.x) * info.size.y <= (1 << 16)) {
        uint8_t *rgb = nullptr;
        ImageSize s{};
        if (rio::planes::readToRGB(a.c_str(), 12, nullptr, &rgb, &s, nullptr, nullptr) == 0) dlmSystem_kelFree(rgb);
    }
    for (const std::string &f : {a, r, g, b}) std::remove(f.c_str());
    return 0;
}
