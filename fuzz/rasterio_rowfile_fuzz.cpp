// Arbitrary bytes as a row file (Tarn RGB, Targa or TIFF): opened, then read
// to the end at the stored size and at a small wanted size. The first byte
// picks the wanted size; the rest is the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "rasterio/imagedlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const ImageSize wanted{1 + data[0] % 13, 1 + (data[0] >> 4) % 11};
    std::string p = fuzzInputFile("rasterio_rowfile_fuzz", ".img", data + 1, size - 1);
    // Keep the work small: the readers' own limits are theirs to test.
    int32_t st = 0;
    ImageRowFile *probe = imageDLM_openFile(&st, nullptr, p.c_str());
    ImageSize stored{};
    if (probe) imageDLM_getImageSize(&stored, probe);
    if (probe) imageDLM_closeFile(probe);
    if (!probe || static_cast<int64_t>(stored.x) * stored.y > (1 << 16)) {
        std::remove(p.c_str());
        return 0;
    }
    for (const ImageSize *want : {static_cast<const ImageSize *>(nullptr), &wanted}) {
        ImageRowFile *h = imageDLM_openFile(&st, want, p.c_str());
        if (!h) continue;
        ImageSize s{};
        imageDLM_getImageSize(&s, h);
        {
            std::vector<uint8_t> row(3 * static_cast<size_t>(s.x));
            const size_t w = static_cast<size_t>(s.x);
            for (int32_t y = 0; y <= s.y; ++y)
                if (imageDLM_getRow(h, row.data(), row.data() + w, y & 1 ? nullptr : row.data() + 2 * w) == 4) break;
        }
        imageDLM_closeFile(h);
    }
    std::remove(p.c_str());
    return 0;
}
