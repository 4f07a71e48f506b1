// The renderer's image file reader: the input is a file whose header is
// read, which is then drawn into a 64 x 64 screen, loaded as a texture
// behind a mapping, and sampled by a textured and a per-pixel span.
#include <stdlib.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "renderer/imagefile.h"
#include "renderer/opcodes.h"
#include "renderer/pipe.h"
#include "renderer/pixel.h"
#include "renderer/transport.h"

namespace {
namespace op = rtr::op;

void send(uint16_t opcode, std::vector<uint32_t> words) {
    rtr::sendRequest(static_cast<uint16_t>(opcode | 0x8000), words.data(), static_cast<uint32_t>(words.size()));
}

std::vector<uint32_t> withPath(std::vector<uint32_t> head, const std::string &path) {
    std::string padded = path + std::string(4 - path.size() % 4, '\0');
    size_t n = head.size();
    head.resize(n + padded.size() / 4);
    std::memcpy(head.data() + n, padded.data(), padded.size());
    return head;
}

// A small triangle (about 100 pixels) with `values` interpolated values:
// every branch of a span routine runs on its first few pixels.
std::vector<uint32_t> triangle(int32_t values, bool depth) {
    float v[3][2 + 12] = {};
    const float xy[3][2] = {{1, 1}, {17, 3}, {4, 15}};
    for (int i = 0; i < 3; ++i) {
        v[i][0] = xy[i][0], v[i][1] = xy[i][1];
        int k = 2;
        if (depth) v[i][k++] = 0.5f;
        for (int j = 0; j < values - (depth ? 1 : 0); ++j) v[i][k++] = 0.1f + 0.3f * static_cast<float>(i + j);
        v[i][k - 1] = 1;  // 1/w
    }
    uint32_t words[10 + 3 * 14];
    uint32_t n = ppn::buildSetup(v[0], v[1], v[2], values, words);
    return std::vector<uint32_t>(words, words + n);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzInputFile("renderer_imagefile", ".img", data, size);
    {
        rim::HeaderData d;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return 0;
        int32_t rc = rim::readHeader(f, d);
        std::fclose(f);
        // Size limits are tested elsewhere; keep each run small.
        if (rc != 0 || static_cast<uint64_t>(d.h.width) * d.h.height > 16384) return 0;
    }
    setenv("PPMCONFIG", "/nonexistent/renderer-fuzz.ppm", 1);
    unsetenv("PPM_FEEDBACK");
    if (rtr::NODEinit(0) != 0) return 0;
    auto halves = [](uint32_t lo, uint32_t hi) { return (lo & 0xFFFF) | hi << 16; };
    send(op::kScreen, {halves(64 | 0x8000, 64), halves(64, 64)});
    send(op::kViewport, {halves(0, 63), halves(0, 63)});
    send(op::kRenderFlags, {4});
    send(op::kTransferFormat, {0});
    send(op::kDrawImage, withPath({0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 3, 2}, path));
    send(op::kLoadTexture, withPath({1, 0, 0, 64, 64}, path));
    send(op::kDefineMapping, {1, 64, 0, 64, 0});
    send(op::kDefineMapping, {0x1001, 64, 0, 64, 0});
    send(op::kSelectMapping, {1});
    send(op::kSelectMapping, {1u << 16 | 2});
    send(op::kTextureTransparency, {1});
    send(op::kShadingFlags, {0x4C8});  // lights, colour texture (bilinear), bump
    send(op::kSpanTextured, triangle(7, true));
    send(op::kSpanPerPixelTextured, triangle(10, true));
    rtr::NODEexit();
    return 0;
}
