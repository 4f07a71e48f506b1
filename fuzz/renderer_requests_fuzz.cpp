// Random request streams through the in-process transport and both nodes.
// Stream: records of u16 opcode, u16 word count (little-endian) and the
// words (missing ones are zero). Screens are kept small so that the run
// measures the request checks, not memory size.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/pixel.h"
#include "renderer/transport.h"

namespace {
uint32_t g_frame[64 * 64];

uint32_t small(uint32_t w) {
    // Keeps bit 15 (virtual) and at most 6 bits of each side.
    return (w & 0x803Fu) | (w & 0x003F0000u);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setenv("PPMCONFIG", "/nonexistent/renderer-fuzz.ppm", 1);
    unsetenv("PPM_FEEDBACK");
    if (rtr::NODEinit(0) != 0) return 0;
    pxn::setHostFrameBuffer(g_frame, 64 * 64);
    size_t pos = 0;
    std::vector<uint32_t> words;
    while (pos + 4 <= size) {
        uint16_t opcode = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
        uint16_t count = static_cast<uint16_t>(data[pos + 2] | data[pos + 3] << 8);
        pos += 4;
        count %= 320;  // a little beyond the command area
        words.assign(count, 0);
        for (uint32_t i = 0; i < count && pos + 4 <= size; ++i, pos += 4)
            std::memcpy(&words[i], data + pos, 4);
        if (opcode == 0xFFFF) {  // the host moves the cursor
            rtr::setAreaCursor(count ? words[0] : 0);
            continue;
        }
        if ((opcode & 0x7FFC) == 0x0010 && count >= 2) {
            words[0] = small(words[0]);
            words[1] = small(words[1]);
        }
        rtr::sendRequest(opcode, words.data(), count);
        uint16_t op, len;
        uint32_t *p;
        if (rtr::transport()->receive(rtr::nodeToHostPath(), &op, &len, &p, 0) == 0) {
            volatile uint32_t sink = 0;
            for (uint32_t i = 0; i < len / 4u; ++i) sink = sink + p[i];
        }
    }
    rtr::NODEexit();
    pxn::setHostFrameBuffer(nullptr, 0);
    return 0;
}
