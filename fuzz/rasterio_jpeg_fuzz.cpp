// Arbitrary bytes as a JPEG file through the JPEG readers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/jpeg_codec.h"
#include "common/raster.h"
#include "quillhost/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string p = "/tmp/rasterio_jpeg_fuzz_" + std::to_string(getpid()) + ".jpg";
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    rio::CodecFileInfo info{};
    // Images past this many pixels are only probed (the size limits are
    // tested elsewhere); one read per reader, the input's last byte picking
    // the grey reader's row form.
    constexpr int64_t kMaxPixels = 1 << 16;
    if (rio::jpeg::info(p.c_str(), 18, &info) == 0 && static_cast<int64_t>(info.size.x) * info.size.y <= kMaxPixels) {
        uint8_t r[256], g[256], b[256];
        int32_t count = 0;
        const int32_t packByte = size && (data[size - 1] & 1);
        for (int32_t grey = 0; grey < 2; ++grey) {
            void *image = nullptr;
            ImageSize s{};
            if (rio::jpeg::read(&image, &s, r, g, b, &count, p.c_str(), grey, grey && packByte, nullptr) == 0)
                rio::freeRaster(image, s.y,
                                count == 0 ? IMAGEFMT_RGBROWS : grey && packByte ? IMAGEFMT_PACKBYTE : IMAGEFMT_BYTEMAP);
        }
    }
    std::remove(p.c_str());
    qhLog_clear();
    return 0;
}
