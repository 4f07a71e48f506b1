// Texture and mapping tables, the texture samplers, and the span routines
// that use them (textured Gouraud here, per-pixel shading in shading.cpp).
#pragma once

#include <cmath>
#include <cstdint>

#include "internal.h"

namespace pxn {

constexpr int32_t kMaxTextureId = 4094;
constexpr uint32_t kMaxMappingCode = 16384;

struct Texture {
    uint32_t *pixels = nullptr;
    int16_t width = 0, height = 0;
};

// A window of a texture. An empty mapping has no texels; it keeps its code.
struct Mapping {
    float uScale = 0, vScale = 0, xOffset = 0, yOffset = 0;
    int32_t width = 0, height = 0;
    const uint32_t *texels = nullptr;
    uint32_t code = 0;
    size_t rowStride = 0;  // words per texture row
    int32_t texture = 0;   // the texture the window lies in
};

// Roles of 0x0A0: colour texture, bump map, and two stored without effect.
enum Role : int32_t { kRoleColour = 0, kRoleBump = 1, kRoleCount = 5 };

// Shading flag bits (0x2D0).
enum : int32_t {
    kShadeLights = 0x8,
    kShadeShadows = 0x20,
    kShadeBumpNearest = 0x40,
    kShadeColourNearest = 0x80,
    kShadeBumpBilinear = 0x200,
    kShadeColourBilinear = 0x400,
    kShadeFog = 0x4000,
    kShadeDepthOnly = 0x20000000,
    kShadeNoDepthWrite = 0x40000000,
};

// Wrap rule: the fractional part (+1 when negative), limited to 0..1; NaN
// and infinities give 0.
inline float wrapCoord(float u) {
    // Beyond 2^23 every float is whole; NaN fails both tests.
    if (!(u > -8388608.f && u < 8388608.f)) return 0.f;
    float f = u - static_cast<float>(static_cast<int32_t>(u));
    if (f < 0.f) f += 1.f;
    return f < 0.f ? 0.f : (f > 1.f ? 1.f : f);
}

// u = (u/w) / (1/w), guarded: a 1/w near or below 0 gives 0.
inline float recover(float over, float inverseW) {
    if (!(inverseW > 1e-30f)) return 0.f;
    float v = over / inverseW;
    return v == v ? v : 0.f;
}
// The factor w itself, 0 where 1/w is near or below 0 (so every value
// recovered with it is 0 there); NaN products are caught by the wrap rule.
inline float wOf(float inverseW) { return inverseW > 1e-30f ? 1.f / inverseW : 0.f; }

struct Sampler {
    const uint32_t *texels = nullptr;
    size_t stride = 0;
    int32_t width = 0, height = 0;
    float uScale = 0, vScale = 0;
    bool bilinear = false;

    // The texel at wrapped (u, v), four bytes on the 0..255 scale.
    void fetch(float u, float v, float out[4]) const {
        u = wrapCoord(u);
        v = wrapCoord(v);
        if (!bilinear) {
            int32_t c = static_cast<int32_t>(u * uScale + 0.5f), r = static_cast<int32_t>(v * vScale + 0.5f);
            c = c < width ? c : width - 1;
            r = r < height ? r : height - 1;
            uint32_t t = texels[static_cast<size_t>(r) * stride + static_cast<size_t>(c)];
            for (int k = 0; k < 4; ++k) out[k] = static_cast<float>((t >> (8 * k)) & 255u);
            return;
        }
        const float x = u * uScale, y = v * vScale;
        int32_t c = static_cast<int32_t>(x), r = static_cast<int32_t>(y);
        c = c < width ? c : width - 1;
        r = r < height ? r : height - 1;
        const float fu = x - static_cast<float>(c), fv = y - static_cast<float>(r);
        // Neighbours outside the window have weight 0 and are not read.
        const bool right = c + 1 < width, below = r + 1 < height;
        const uint32_t *p = texels + static_cast<size_t>(r) * stride + static_cast<size_t>(c);
        const float w00 = (1 - fu) * (1 - fv), w10 = fu * (1 - fv), w01 = (1 - fu) * fv, w11 = fu * fv;
        const uint32_t t00 = p[0], t10 = right ? p[1] : 0, t01 = below ? p[stride] : 0,
                       t11 = right && below ? p[stride + 1] : 0;
        for (int k = 0; k < 4; ++k) {
            const int s = 8 * k;
            out[k] = w00 * static_cast<float>((t00 >> s) & 255u) + w10 * static_cast<float>((t10 >> s) & 255u) +
                     w01 * static_cast<float>((t01 >> s) & 255u) + w11 * static_cast<float>((t11 >> s) & 255u);
        }
    }
};

// The sampler of the mapping selected for a role; false when that role has
// no usable texture.
bool samplerFor(int32_t role, bool bilinear, Sampler &out);
// Texture weight a, 1 - a, and the bump scale b (0x0A8).
float textureWeight();
float bumpScale();

// In-place bump conversion of a texture's pixels; nothing for null pixels
// or sizes below 1. False when the intensity rows cannot be allocated.
bool makeBump(uint32_t *pixels, int32_t width, int32_t height);

// Node reset frees the mappings; shutdown frees textures and mappings.
void resetMappings();
void releaseTextures();
const Texture *texture(int32_t id);
int32_t mappingCount();
const Mapping *mapping(int32_t number);

// Span routines of the textured and per-pixel families.
void texturedSpan(const rtr::Request &r, bool depthValue);
void perPixelSpan(const rtr::Request &r, bool textured, bool depthValue);
// Light attenuation by its shadow map: 1 while shadow maps are not built.
inline float shadowFactor(const Light &, const float *) { return 1.f; }

}  // namespace pxn
