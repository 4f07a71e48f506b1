// Arbitrary bytes as a JPEG file through the JPEG readers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/jpeg_codec.h"
#include "common/raster.h"
#include "quillhost/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The process id keeps parallel fuzzing processes from overwriting each other's file.
    std::string p = "/tmp/rasterio_jpeg_fuzz_" + std::to_string(getpid()) + ".jpg";
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    rio::CodecFileInfo info{};
    // Caps the image at 2^20 pixels, such as 1024 x 1024, before any decoding. The product is
    // taken in 64 bits.
    if (rio::jpeg::info(p.c_str(), 18, &info) == 0 && static_cast<int64_t>(info.size.x) * info.size.y <= (1 << 20)) {
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        for (int32_t mode = 0; mode < 3; ++mode) {
            void *image = nullptr;
            ImageSize s{};
            int32_t packByte = mode == 2;
            // Mode 0 leaves both flags off, 1 sets the first and 2 sets both. The colour count
            // then picks the format to free by: zero means RGB rows.
            if (rio::jpeg::read(&image, &s, r, g, b, &count, p.c_str(), mode > 0, packByte, nullptr) == 0)
                rio::freeRaster(image, s.y,
                                count == 0 ? IMAGEFMT_RGBROWS : packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
        }
    }
    std::remove(p.c_str());
    qhLog_clear();
    return 0;
}
