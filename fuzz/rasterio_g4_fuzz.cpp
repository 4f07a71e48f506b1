// Arbitrary group 4 streams: the first four bytes choose the width (1 to
// 4096), the rows (1 to 256), the bit order, the sense and the output kind.
#include <cstdint>
#include <vector>

#include "codecs/g4.h"
#include "common/raster.h"
#include "quillhost/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    // Twelve bits plus one: bytes FF FF give 4095 + 1 = 4096.
    const int32_t width = 1 + ((data[0] | data[1] << 8) & 0xFFF);
    const int32_t rows = 1 + data[2];
    const bool lsb = data[3] & 1, minIsBlack = data[3] & 2;
    // For data[3] = 0x0B both flags are set and 11 >> 2 = 2 selects run lengths.
    const int kind = (data[3] >> 2) % 3;
    const uint8_t *stream = data + 4;
    const size_t length = size - 4;
    if (kind == 2) {
        // Starts null and is handed to freeRaster whatever the decoder returned.
        uint8_t **out = nullptr;
        rio::g4::decodeMemory(&out, 0, stream, length, width, rows, lsb, minIsBlack, rio::g4::Kind::RunLength,
                              nullptr);
        rio::freeRaster(out, rows, IMAGEFMT_RLEBITMAP);
    } else {
        // A byte or a bit per pixel, rounded up: width 9 needs 9 or 2 bytes a row.
        const size_t stride = kind == 0 ? static_cast<size_t>(width) : (static_cast<size_t>(width) + 7) / 8;
        std::vector<uint8_t> out(stride * rows);
        rio::g4::decodeMemory(out.data(), stride, stream, length, width, rows, lsb, minIsBlack,
                              kind == 0 ? rio::g4::Kind::ByteMap : rio::g4::Kind::BitMap, nullptr);
    }
    // Keeps messages from piling up over many inputs in one process.
    qhLog_clear();
    return 0;
}
