// Arbitrary bytes as an SCMI file: header, info and both map readers.
#include <cstdint>
#include <string>

#include "codecs/scmi.h"
#include "common/raster.h"
#include "fuzz_files.h"

// The header is first parsed straight from memory with its result ignored, so that parser also
// runs on inputs that info() then rejects.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rio::ByteSource src(data, size);
    rio::scmi::Header h;
    rio::scmi::readHeader(src, h);
    std::string p = fuzzInputFile("rasterio_scmi_fuzz", ".p", data, size);
    rio::CodecFileInfo info{};
    if (rio::scmi::info(p.c_str(), 11, &info) == 0) {
        // pack picks the row form and also the format given to freeRaster. The two must agree,
        // because the raster is released by that format.
        for (int32_t pack : {0, 1}) {
            void *img = nullptr;
            ImageSize s{};
            uint8_t r[256], g[256], b[256];
            int32_t count = 0;
            if (rio::scmi::readToMap(p.c_str(), 11, &img, &s, r, g, b, &count, pack, nullptr) == 0)
                rio::freeRaster(img, s.y, pack ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
        }
    }
    std::remove(p.c_str());
    return 0;
}
