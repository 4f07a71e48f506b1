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

// Handler groups, installed by start() from their lists.
std::span<const rtr::OpcodeEntry> spanOps();
std::span<const rtr::OpcodeEntry> primitiveOps();
std::span<const rtr::OpcodeEntry> regionOps();
std::span<const rtr::OpcodeEntry> accumulateOps();

}  // namespace pxn
