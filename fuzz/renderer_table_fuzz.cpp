// Calls into every slot of the host table after ARTinit, with arguments
// decoded from the input by each slot's prototype: hostile counts, NaN,
// huge and negative values, out-of-range windows, lights and opcodes, and
// paths up to 8 KB; then exit.
// Input: records of one slot byte (mod 202) and, per parameter, a selector
// byte (below 24: a hostile constant; else four raw bytes follow).
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "renderer/art_calls.h"
#include "renderer/pixel.h"

namespace {

struct Reader {
    const uint8_t *data;
    size_t size, pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t raw() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
};

// Buffers the pointer arguments point at, refilled per input.
float g_floats[4096];
float g_out[64];
int32_t g_ints[64];
uint8_t g_bytes[4096];
char g_path[8193];
float *g_outPtr = nullptr;
uint32_t g_texels[16];
ARTTextureRecord g_texture;

const int32_t kInts[24] = {0, 1, -1, 2, 3, 4, 5, 7, 8, 31, 32, 33, 102, 103, 4095, 4096, -4096, 32767, 32768,
                           -32768, INT32_MAX, INT32_MIN, 0x8000, 187 << 2};
const float kFloats[24] = {0, 1, -1, 0.5f, 2, 90, 90.00001f, 170, -0.0f, 1e-30f, 1e30f, -1e30f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 3.4e38f, 1e-6f, 255, 4096, 0.25f, 100, -90,
                           360, 1e6f};

struct Args {
    Reader &r;
    int32_t slot;
    int32_t param = 0;
    template <class T>
    T get() {
        uint8_t sel = r.byte();
        ++param;
        if constexpr (std::is_same_v<T, int32_t>) {
            int32_t v = sel < 24 ? kInts[sel] : static_cast<int32_t>(r.raw());
            // Scan-line callers own the row they name: n pixels fit the buffer.
            if ((slot == 106 || slot == 108) && param == 4) v = v % 1025;
            // Screens and windows stay small so that a run measures the checks.
            if (slot == 131 || slot == 135) v = v % 300;
            if (slot == 58 || slot == 67) v = v % 40;
            return v;
        } else if constexpr (std::is_same_v<T, float>) {
            return sel < 24 ? kFloats[sel] : std::bit_cast<float>(r.raw());
        } else if constexpr (std::is_same_v<T, intptr_t>) {
            return sel < 24 ? static_cast<intptr_t>(kInts[sel]) << (sel & 1 ? 32 : 0) : static_cast<intptr_t>(r.raw());
        } else if constexpr (std::is_same_v<T, void *>) {
            return nullptr;
        } else if constexpr (std::is_same_v<T, const float *>) {
            return sel % 7 == 0 ? nullptr : g_floats;
        } else if constexpr (std::is_same_v<T, float *>) {
            return sel % 7 == 0 ? nullptr : g_out;
        } else if constexpr (std::is_same_v<T, float **>) {
            return sel % 7 == 0 ? nullptr : &g_outPtr;
        } else if constexpr (std::is_same_v<T, int32_t *>) {
            return sel % 7 == 0 ? nullptr : g_ints;
        } else if constexpr (std::is_same_v<T, const char *>) {
            if (sel % 7 == 0) return nullptr;
            size_t n = (static_cast<size_t>(sel) * 33) % sizeof g_path;
            std::memset(g_path, 'p', n);
            g_path[n] = 0;
            return g_path;
        } else if constexpr (std::is_same_v<T, const uint8_t *> || std::is_same_v<T, uint8_t *>) {
            return sel % 7 == 0 ? nullptr : g_bytes;
        } else if constexpr (std::is_same_v<T, const ARTTextureRecord *>) {
            return sel % 7 == 0 ? nullptr : &g_texture;
        }
    }
};

void call(int32_t slot, Reader &r) {
    Args a{r, slot};
    art::callSlot(slot, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setenv("PPMCONFIG", "/nonexistent/renderer-fuzz.ppm", 1);
    setenv("PPM_SCREEN_SIZE", "64 48", 1);
    unsetenv("PPM_FEEDBACK");
    Reader r{data, size};
    for (size_t i = 0; i < 4096; ++i) {
        uint8_t b = size ? data[i % size] : 0;
        g_floats[i] = b < 24 ? kFloats[b] : static_cast<float>(static_cast<int8_t>(b)) / 16.f;
        g_bytes[i] = b;
    }
    for (int32_t &v : g_ints) v = 0;
    g_outPtr = nullptr;
    g_texture = ARTTextureRecord{g_texels, 4, 4};
    const struct ART_functions &t = ART_functions.table;
    if (t.ARTinit(nullptr) != 0) return 0;
    unsetenv("PPM_SCREEN_SIZE");
    int32_t calls = 0;
    while (r.pos < r.size && calls++ < 2000) call(r.byte() % ART_TABLE_ENTRIES, r);
    t.exit();
    art::host() = art::HostState{};
    art::windowChanged();
    art::clearMessages();
    return 0;
}
