// Arbitrary element rows through the row copies: the first bytes pick the
// copy, the pixel count, the step and the start bit; the rest is the source
// row, padded with zeros to the longest a row of that count can be (the
// copies read at most that much).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rasterio/imagedlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const uint8_t op = data[0];
    const int32_t count = 1 + (data[1] | (data[2] & 1) << 8);  // 1..512
    const int32_t startBit = data[3] % 32;
    const int32_t steps[] = {1, -1, 2, 3, -9, 17};
    const int32_t step = steps[data[4] % 6];
    // Units of (value, 0, 16-bit count) take 4 bytes per pixel at most; run
    // lists IMAGE_RLE_MAXRUNS of the pixels covered.
    const size_t srcMax = 4 * size_t(count + startBit) + 4 +
                          2 * IMAGE_RLE_MAXRUNS(size_t(count + startBit));
    std::vector<uint8_t> src(srcMax, 0);
    std::memcpy(src.data(), data + 5, std::min(size - 5, srcMax));
    const bool runLength = op & 1;
    const int32_t stride = (step == 1 || step == -1) ? 1 : (std::abs(step) + 7) / 8;
    // Destinations sized for exactly `count` pixels at the step.
    std::vector<uint8_t> dst(size_t(std::abs(step)) * count + 64, 0);
    uint8_t *end = dst.data() + size_t(std::abs(step)) * (count - 1);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    switch ((op >> 1) % 4) {
        case 0:
            imageDLM_orientByteMapFromByteMap(step < 0 ? end : dst.data(), src.data(), count, runLength,
                                              op & 8 ? table : nullptr, step);
            break;
        case 1:
            imageDLM_orientByteMapFromBitMap(step < 0 ? end : dst.data(), src.data(), count, runLength, 7,
                                             step);
            break;
        case 2: {
            std::vector<uint8_t> bits(size_t(stride) * count + size_t(startBit + count) / 8 + 8, 0);
            imageDLM_orientBitMapFromBitMap(bits.data(), src.data(), count, runLength, step,
                                            step == -1 ? startBit + count - 1 : startBit);
            break;
        }
        default: {
            std::vector<uint8_t> bits((size_t(count) + 7) / 8, 0);
            imageDLM_leftJustifyBitMap(bits.data(), src.data(), startBit, count, runLength);
            break;
        }
    }
    return 0;
}
