// Arbitrary bytes through the bilevel readers: the CALS header, the fax
// page height pass, and run-length coded files read to maps and bit maps.
// The first byte picks the reader.
#include <cstdint>
#include <string>

#include "codecs/cals.h"
#include "codecs/rlc.h"
#include "common/raster.h"
#include "fuzz_files.h"

// The byte that picks the reader is stripped before the rest is used. The two CALS readers work
// straight from memory, while the run-length reader needs a file on disk, which is removed whether
// or not it could be decoded. That file is decoded only if its header gives at most 65536 pixels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t op = data[0];
    ++data;
    --size;
    switch (op % 3) {
        case 0: {
            ImageSize s{};
            rio::cals::parseHeader(data, size < rio::cals::kHeaderBytes ? size : rio::cals::kHeaderBytes, &s);
            break;
        }
        case 1: {
            int32_t h = 0;
            rio::cals::faxHeight(data, size, &h);
            break;
        }
        default: {
            std::string p = fuzzInputFile("rasterio_bilevel_fuzz", ".rlc", data, size);
            rio::CodecFileInfo info{};
            // Widening to 64 bits before multiplying keeps large header dimensions from
            // overflowing a 32-bit product.
            if (rio::rlc::info(p.c_str(), 24, &info) == 0 &&
                static_cast<int64_t>(info.size.x) * info.size.y <= (1 << 16)) {
                void *img = nullptr;
                ImageSize s{};
                uint8_t r[256], g[256], b[256];
                int32_t count = 0;
                if (rio::rlc::readToMap(p.c_str(), 24, &img, &s, r, g, b, &count, 0, nullptr) == 0)
                    rio::freeRaster(img, s.y, IMAGEFMT_BYTEMAP);
                // The format given to freeRaster has to follow rl, as it describes the rows just
                // read.
                for (int32_t rl : {0, 1})
                    if (rio::rlc::readToBitMap(p.c_str(), 24, &img, &s, rl, nullptr) == 0)
                        rio::freeRaster(img, s.y, rl ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP);
            }
            std::remove(p.c_str());
            break;
        }
    }
    return 0;
}
