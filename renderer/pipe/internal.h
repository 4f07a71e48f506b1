// Shared pieces of the pipe node's source files.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "renderer/pipe.h"
#include "renderer/transport.h"

namespace ppn {

constexpr uint32_t kTag = ('L' << 24) | ('u' << 16) | ('m' << 8) | 'a';
constexpr float kDegToRad = 3.14159265358979323846f / 180.f;

inline float f32(uint32_t w) { return std::bit_cast<float>(w); }
inline uint32_t w32(float f) { return std::bit_cast<uint32_t>(f); }
inline int16_t lowHalf(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int16_t highHalf(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// Float to integer toward zero, saturated; NaN gives 0.
inline int32_t satInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.f) return INT32_MAX;
    if (v <= -2147483648.f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
// Truncation toward zero kept in float, saturated at +-2^30; NaN gives 0.
inline float truncSat(float v) {
    if (!(v == v)) return 0.f;
    if (v > 1073741824.f) return 1073741824.f;
    if (v < -1073741824.f) return -1073741824.f;
    return std::trunc(v);
}

inline float dot3(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross3(const float *a, const float *b, float *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
// Normalises in place; a zero (or non-finite) vector becomes zero. False then.
inline bool normalise3(float *v) {
    float l = std::sqrt(dot3(v, v));
    if (!(l > 0.f) || !std::isfinite(l)) {
        v[0] = v[1] = v[2] = 0.f;
        return false;
    }
    float inv = 1.f / l;
    v[0] *= inv, v[1] *= inv, v[2] *= inv;
    return true;
}

// V changed: recompute N (kept when the 3 x 3 part is singular).
void viewChanged(Context &c);
// A request of node-owned words to the pixel node.
void toPixel(uint16_t opcode, const uint32_t *words, uint32_t count);

// Geometry entry points shared by the request handlers and the surfaces.
struct Format {
    bool normal = false, colour = false, uv = false, level = false;
    bool mesh = false;  // strips and meshes shade by their own rules
    int32_t size() const { return 3 + (normal || colour ? 3 : 0) + (uv ? 2 : 0) + (level ? 1 : 0); }
};
// Eye-space vertex.
struct EyeVertex {
    float p[3];
    float n[3];
    float c[3];  // colour 0..1 or level in c[0]
    float uv[2];
};
constexpr int32_t kMaxPolygon = 108;  // 102 from a request, plus 6 from clipping
void toEye(const float *in, const Format &f, EyeVertex &out);
// Lights, clips and draws one polygon of eye-space vertices.
void drawPolygon(EyeVertex *v, int32_t n, const Format &f);
void drawPoint(const float *model);
void lineStart(const float *model);
void lineTo(const float *model);

void installGeometry();
void installSurfaces();
void basisChanged();

}  // namespace ppn
