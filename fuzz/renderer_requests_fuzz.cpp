// Random request streams through the in-process transport and both nodes.
// Stream: records of u16 opcode, u16 word count (little-endian) and the
// words (missing ones are zero). Screens are kept small so that the run
// measures the request checks, not memory size.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/pixel.h"
#include "renderer/transport.h"

namespace {
uint32_t g_frame[64 * 64];

// Requests that name files take fixed ones: a small texture to read, and a
// scratch file to write.
const std::string &fixture(bool write) {
    static std::string in, out;
    if (in.empty()) {
        in = "/tmp/renderer_requests_" + std::to_string(getpid()) + ".img";
        out = "/tmp/renderer_requests_" + std::to_string(getpid()) + "_out.img";
        std::string file = "           0       2       3       0       4       4       0       0";
        file = " 9642916" + file;
        for (int i = 0; i < 48; ++i) file += static_cast<char>(i * 5);
        if (FILE *f = std::fopen(in.c_str(), "wb")) {
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
        }
    }
    return write ? out : in;
}

void namePath(std::vector<uint32_t> &words, uint32_t first, bool write) {
    if (words.size() <= first) return;
    const std::string &p = fixture(write);
    words.resize(first + p.size() / 4 + 1, 0);
    std::memset(words.data() + first, 0, (words.size() - first) * 4);
    std::memcpy(words.data() + first, p.data(), p.size());
}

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
        switch (opcode & 0x7FFC) {
            case 0x024: namePath(words, 6, false); break;
            case 0x028: namePath(words, 4, true); break;
            case 0x094: namePath(words, 5, false); break;
            default: break;
        }
        count = static_cast<uint16_t>(words.size());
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
