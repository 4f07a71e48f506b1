// The pipe node: viewing state of up to 32 windows (view, normal and
// projection matrices, their stacks, the viewport), lights and material,
// and the geometry of points, lines, polygons, strips, meshes, spheres and
// patches, turned into triangle setup requests for the pixel node.
#pragma once

#include <cstdint>

#include "renderer/transport.h"

namespace ppn {

// 4 x 4, row-major, applied to column vectors.
struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float &at(int r, int c) { return m[r * 4 + c]; }
    float at(int r, int c) const { return m[r * 4 + c]; }
};
Mat4 multiply(const Mat4 &a, const Mat4 &b);

struct Viewport {
    int16_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    float depthNear = -1, depthFar = 0;
    float sx = 0, sy = 0, sz = 0.5f, cx = 0, cy = 0, cz = -0.5f;
};

constexpr int32_t kStack = 32, kMaxLights = 4096, kNoLink = -1;

// Light kinds: 1 directional, 2 point, 3 positional with direction, 5 cone.
struct Light {
    int16_t linked = 0;
    int16_t kind = -1;  // -1 undefined
    float position[3] = {0, 0, 0};  // eye space; the half vector for directional lights
    float direction[3] = {0, 0, 0};
    float colour[3] = {0, 0, 0};
    float exponent = 0;
    float diffuse[3] = {0, 0, 0}, specular[3] = {0, 0, 0};
    int32_t k = 0;  // attenuation; 0 none
    float cosInner = 0, cosOuter = 0, coneScale = 1;
    int32_t next = kNoLink, prev = kNoLink;
};

struct Context {
    Mat4 viewStack[kStack];
    int32_t viewTop = 0;
    Mat4 V;
    float N[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major 3 x 3
    Light *lights = nullptr;                  // host-allocated, `capacity` records
    int32_t capacity = 0;
    int32_t heads[4] = {kNoLink, kNoLink, kNoLink, kNoLink};  // directional, point, positional, cone
    bool attenuated = false;  // some linked point, positional or cone light has k != 0
    Mat4 projStack[kStack];
    int32_t projFlags[kStack] = {};
    int32_t projTop = 0;
    Mat4 P;
    int32_t perspective = 0;
    Viewport viewportStack[kStack];
    int32_t viewportTop = 0;
    Viewport viewport;
};

struct Material {
    float ambient[3] = {0, 0, 0}, diffuse[3] = {0, 0, 0}, specular[3] = {0, 0, 0};
    float exponent = 0, transparency = 0, last = 0;
};

struct State {
    Context *contexts[32] = {};
    int32_t context = 0;
    Material material;
    float ambientLight[3] = {0, 0, 0};
    float ambientTerm[3] = {0, 0, 0};  // material ambient x ambient light
    int32_t shadingType = 0;
    uint32_t shadingFlags = 0;
    bool keepBit14 = false, bumpTangents = false;
    bool clockwise = false, cull = false, twoSided = false;
    uint32_t colourWord = 0x00FFFFFFu;
    int32_t renderFlags = 0, smoothFlags = 0;
    bool facetGiven = false;  // the next polygon uses `facet`
    float facet[3] = {0, 0, 1};
    int32_t surfaceMode = 3;
    float range[4] = {0, 1, 0, 1};
    int32_t sphereNu = 16, sphereNv = 16, patchNu = 16, patchNv = 16;
    float basis[8][16] = {};
    int32_t basisU = 0;
    float translateAmount[3] = {0, 0, 0}, scaleAmount[3] = {1, 1, 1};
    float rotateSin[3] = {0, 0, 0}, rotateCos[3] = {1, 1, 1};
    bool lineValid = false;
    float line[4] = {0, 0, 0, 1};  // clip coordinates of the current line point
    int32_t meshKind = 0, meshFlags = 0;
};

void start();
void shutdown();
State &state();
Context &context();

// Largest resolution the sphere and patch requests accept.
constexpr int32_t kMaxResolution = 4096;

// Triangle setup words for the screen-space vertices a, b, c, each
// (x, y, value 0, value 1, ...): 10 + 3 * values words into out. Returns
// the word count, or 0 (nothing written) when the triangle has no area.
uint32_t buildSetup(const float *a, const float *b, const float *c, int32_t values, uint32_t *out);

// Lit colour (0..255 per channel) of eye-space normal n at eye position p
// with the current context's linked lights.
void lightColour(const float *n, const float *p, float *rgb);

// pow of the lighting: integer exponent (e + 0.5 truncated; negative counts
// as 0, saturated at 2^30), 0 once the squared base falls below 1e-6.
float lightPow(float base, float exponent);

}  // namespace ppn
