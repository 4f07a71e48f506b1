// Shared pieces of the pixel node's source files.
#pragma once

#include <bit>
#include <cstdint>

#include "renderer/opcodes.h"
#include "renderer/pixel.h"
#include "renderer/transport.h"

namespace pxn {

constexpr uint32_t kTag = ('L' << 24) | ('u' << 16) | ('m' << 8) | 'a';

// Inclusive rectangle of pixels a routine may touch: viewport within screen.
struct Clip {
    int32_t x0, x1, y0, y1;
    bool empty() const { return x0 > x1 || y0 > y1; }
};
Clip viewportClip();
Clip screenClip();

inline float f32(uint32_t w) { return std::bit_cast<float>(w); }
inline int16_t lowHalf(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int16_t highHalf(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// Float to int toward zero, saturated well inside int32 (NaN gives the low end).
inline int32_t itrunc(float v) {
    if (!(v > -1.0e9f)) return -1000000000;
    if (v > 1.0e9f) return 1000000000;
    return static_cast<int32_t>(v);
}

inline uint32_t *colourRow(const BufferSet &s, uint32_t *base, int32_t row) {
    return base + static_cast<size_t>(row) * s.colourStride;
}
// Alpha byte of pixel (x, row) of the drawing (alt = false) or alternate
// buffer, or null when no alpha values exist.
uint8_t *alphaAt(BufferSet &s, bool alt, int32_t x, int32_t row);

void allocBuffers(BufferSet &s, int32_t flags);
void freeBuffers(BufferSet &s, int32_t flags);
void setError(int32_t status);

void hideCursor();
void showCursor();

namespace op = rtr::op;

// Clamp to 0..255, then truncate (the write-mode blend and the graded fill).
inline uint32_t truncChannel(float v) {
    float c = v > 0.f ? v : 0.f;
    return static_cast<uint32_t>(c < 255.f ? c : 255.f);
}

// Source and destination factors of the write mode for alphas as, ad.
inline void factors(float as, float ad, float &S, float &D) {
    const State &st = state();
    switch (st.writeMode) {
        case 1: S = 1, D = 1 - as; break;
        case 2: S = 1 - ad, D = 1; break;
        case 3: S = ad, D = 0; break;
        case 4: S = 0, D = as; break;
        case 5: S = 1 - ad, D = 0; break;
        case 6: S = 0, D = 1 - as; break;
        case 7: S = ad, D = 1 - as; break;
        case 8: S = 1 - ad, D = as; break;
        case 9: S = 1 - ad, D = 1 - as; break;
        case 10: S = 1, D = 1; break;
        case 11: S = st.writeFactor, D = 1 - st.writeFactor; break;
        default: S = 1, D = 0; break;
    }
}

inline void blendInto(uint32_t &dst, uint8_t *dstAlpha, uint32_t fresh) {
    float as = static_cast<float>(fresh >> 24) / 255.f, ad = static_cast<float>(*dstAlpha) / 255.f;
    float S, D;
    factors(as, ad, S, D);
    uint32_t out = dst & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        float v = static_cast<float>((dst >> (8 * k)) & 255u) * D + static_cast<float>((fresh >> (8 * k)) & 255u) * S;
        out |= truncChannel(v) << (8 * k);
    }
    dst = out;
    *dstAlpha = static_cast<uint8_t>(truncChannel((S * as + D * ad) * 255.f));
}

std::span<const rtr::OpcodeEntry> imageOps();
std::span<const rtr::OpcodeEntry> textureOps();

// Handler groups, installed by start() from their lists.
std::span<const rtr::OpcodeEntry> spanOps();
std::span<const rtr::OpcodeEntry> primitiveOps();
std::span<const rtr::OpcodeEntry> regionOps();
std::span<const rtr::OpcodeEntry> accumulateOps();

}  // namespace pxn
