// Untrusted row data through the bounded row decoders: pack-byte rows,
// run-length rows (raw and normalised, then inverted and stretched), and
// packed pixel fields. The output buffers are exactly as large as the width.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pixel/rows.h"
#include "rasterio/imagedlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    // Width 1..4096 from the first two bytes; the third picks the bits.
    const int32_t width = 1 + ((data[0] | data[1] << 8) & 0xFFF);
    const int32_t bits = 1 << (data[2] & 3);
    const uint8_t *in = data + 3;
    const size_t n = size - 3;
    const size_t w = static_cast<size_t>(width);

    std::vector<uint8_t> out(w);
    size_t used = 0;
    rio::px::unpackBytes(out.data(), w, in, n, &used);
    if (used > n) __builtin_trap();
    rio::px::packedLength(in, n, w);

    // Re-encoding what was decoded decodes to the same bytes.
    std::vector<uint8_t> enc(2 * w + 2), dec(w);
    size_t len = rio::px::packBytes(enc.data(), out.data(), w);
    if (len > 2 * w || rio::px::unpackBytes(dec.data(), w, enc.data(), len) != 0 || dec != out)
        __builtin_trap();

    // Runs from the data, as a file reader would get them.
    const size_t nRuns = n / 2;
    std::vector<uint16_t> raw(nRuns ? nRuns : 1);
    if (nRuns) std::memcpy(raw.data(), in, 2 * nRuns);
    std::vector<uint8_t> row((w + 7) / 8);
    rio::px::decodeRuns(row.data(), raw.data(), nRuns, width);
    std::vector<uint16_t> norm(rio::px::maxRuns(width));
    size_t k = rio::px::normaliseRuns(norm.data(), nullptr, in, nRuns, width);
    if (k > norm.size()) __builtin_trap();
    std::vector<uint8_t> row2((w + 7) / 8);
    rio::px::decodeRuns(row2.data(), norm.data(), k, width);
    if (row != row2) __builtin_trap();

    // A normalised row is safe for the trusting whole-raster operations.
    uint16_t *stored = static_cast<uint16_t *>(dlmSystem_kelMalloc(2 * k));
    std::memcpy(stored, norm.data(), 2 * k);
    uint16_t **rows = static_cast<uint16_t **>(dlmSystem_kelMalloc(sizeof(void *)));
    rows[0] = stored;
    ImageSize sz{width, 1};
    void *inverted = nullptr;
    if (imageDLM_invertBitMap(&inverted, rows, &sz, 1) == 0) {
        void *img = inverted;
        if (imageDLM_stretchRLEToBitMap(&img, &sz) == 0) {
            const uint8_t *b = static_cast<const uint8_t *>(img);
            for (size_t i = 0; i < row.size(); ++i) {
                uint8_t mask = i + 1 < row.size() || w % 8 == 0 ? 0xFF : uint8_t(0xFF << (8 - w % 8));
                if (((b[i] ^ ~row[i]) & mask) != 0) __builtin_trap();
            }
            dlmSystem_kelFree(img);
        } else {
            imageDLM_freeImage(inverted, &sz, IMAGEFMT_RLEBITMAP);
        }
    }
    imageDLM_freeImage(rows, &sz, IMAGEFMT_RLEBITMAP);

    // Packed fields: unpack what the data holds, pack it back.
    size_t count = n * 8 / static_cast<size_t>(bits);
    if (count > 8192) count = 8192;
    std::vector<uint8_t> vals(count ? count : 1), packed(rio::px::packedBytes(bits, count) + 1);
    rio::px::unpackBits(vals.data(), in, bits, count);
    rio::px::packBits(packed.data(), vals.data(), bits, count);
    return 0;
}
