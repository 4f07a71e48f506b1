// Per-pixel shading (spans 0x150 and 0x154): the normal and eye position
// recovered at every pixel, colour texture and bump map, the pixel
// context's eye-space lights, fog, transparency, and the depth-only pass.
#include <cmath>

#include "textures.h"
#include "renderer/pipe.h"

namespace pxn {
namespace {

// Lights spans pixel by pixel from an interpolated normal and eye-space position. perPixelSpan
// gathers state, context and samplers into one Shade and gives it with shadeRow to walkSpans,
// which calls back for each visible run. shadeRow recovers the attributes, tests depth, samples
// the texture, bends the normal, has lit compute the colour, and then applies fog and transparency
// before the store. In the depth-only pass a pixel ends after the texture test, with at most a
// depth write. The Shade is only read once the rows start.
inline float dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross(const float *a, const float *b, float *o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}
// A zero or NaN length returns false and leaves v unchanged, so callers choose their own fallback.
inline bool normalise(float *v) {
    float l = std::sqrt(dot(v, v));
    if (!(l > 0.f)) return false;
    v[0] /= l, v[1] /= l, v[2] /= l;
    return true;
}

// Everything a row needs, fixed for the span.
struct Shade {
    BufferSet *set;
    const Context *ctx;
    bool textured, colourTex, bump, lights, fog, depthOnly, writeDepth, depthValue, depthTest, blend, skipMarked;
    Sampler colour, bumpMap;
    // a weighs the texel against keep = 1 - a, b scales the bump, and t weighs the old pixel
    // against tKeep = 1 - t.
    float a, keep, b, t, tKeep;
    float ambient[3];     // ambient light x material ambient (0..255)
    float diffuse[3], specular[3], exponent;
    bool specularOn;
    float tu[3], tv[3];
    float fogStart, fogEnd, fogFirst, fogLast, fogSlope, fogColour[3];
};

// The lit colour of one pixel, 0..255 per channel before the store rule.
void lit(const Shade &sh, const float *n, const float *P, const float *texel, float *out) {
    float amb[3], dif[3];
    for (int k = 0; k < 3; ++k) {
        if (texel) {
            // T on 0..1 here, so the ambient term stays on the 0..255 scale.
            amb[k] = texel[k] / 255.f * sh.ambient[k] * sh.a + sh.ambient[k] * sh.keep;
            dif[k] = sh.diffuse[k] * sh.keep + texel[k] * sh.a;
        } else {
            amb[k] = sh.ambient[k];
            dif[k] = sh.diffuse[k];
        }
        out[k] = amb[k];
    }
    // Without lights the result is the ambient term alone.
    if (!sh.lights) return;
    // The eye is at the origin, so the normalised position is the viewing direction, and R is that
    // direction mirrored at the surface: n = (0,0,1) and E = (0,0,-1) give R = (0,0,1). A position
    // of zero leaves E and R zero, which yields no highlight.
    float E[3] = {P[0], P[1], P[2]};
    normalise(E);
    const float ne = dot(n, E);
    float R[3] = {E[0] - 2 * ne * n[0], E[1] - 2 * ne * n[1], E[2] - 2 * ne * n[2]};
    normalise(R);
    const Context &c = *sh.ctx;
    for (int32_t i = 0; i < c.capacity; ++i) {
        const Light &l = c.lights[i];
        // Unused and unlinked slots may lie between active ones, so the loop covers the whole
        // capacity.
        if (l.kind == -1 || !l.linked) continue;
        float scale = 1.f, L[3];
        if (l.kind == 1) {
            // Kind 1 has one direction for all pixels, used as stored, and gets no distance
            // falloff.
            L[0] = l.direction[0], L[1] = l.direction[1], L[2] = l.direction[2];
        } else {
            L[0] = l.position[0] - P[0], L[1] = l.position[1] - P[1], L[2] = l.position[2] - P[2];
            // Taken before normalise overwrites L. A light exactly at the pixel has no direction
            // and is skipped.
            const float dist = std::sqrt(dot(L, L));
            if (!normalise(L)) continue;
            // An attenuation of 0 means no falloff at all; with 2 and a distance of 3 the factor
            // is 1 / 5.
            if (l.attenuation != 0.f) scale = 1.f / (l.attenuation + dist);
            const float ld = dot(L, l.direction);
            if (l.kind == 3) {
                const float s = ppn::lightPow(ld, l.exponent);
                if (!(s > 0.f)) continue;
                scale *= s;
            } else if (l.kind == 5) {
                // Zero outside the outer cone, full inside the inner one and linear between: with
                // cosOuter 0.8 and coneScale 10, ld = 0.85 gives 0.5.
                const float f = ld < l.cosOuter ? 0.f : ld <= l.cosInner ? (ld - l.cosOuter) * l.coneScale : 1.f;
                if (!(f > 0.f)) continue;
                scale *= f;
            }
        }
        // Looked up after the rejections above, and applied to diffuse and specular alike.
        scale *= shadowFactor(l, P);
        const float d = dot(n, L);
        if (d > 0.f)
            for (int k = 0; k < 3; ++k) out[k] += scale * d * l.colour[k] * dif[k];
        if (sh.specularOn) {
            const float rl = dot(R, L);
            if (rl > 0.f) {
                const float s = scale * ppn::lightPow(rl, sh.exponent);
                for (int k = 0; k < 3; ++k) out[k] += s * l.colour[k] * sh.specular[k];
            }
        }
    }
}

void shadeRow(const SpanRow &row, void *user) {
    const Shade &sh = *static_cast<const Shade *>(user);
    BufferSet &s = *sh.set;
    uint32_t *px = colourRow(s, s.colour, row.row);
    float *zp = s.z ? s.z + static_cast<size_t>(row.row) * static_cast<size_t>(s.width) : nullptr;
    const int32_t base = sh.depthValue ? 1 : 0;
    // The values come in the order optional depth, normal, position, optional u and v, then the
    // value for wOf. With depth and texture they take indices 0, 1 to 3, 4 to 6, 7 to 8 and 9. The
    // count passed to walkSpans has to match this.
    const int32_t qIndex = base + (sh.textured ? 8 : 6);
    bool wrote = false;
    // start belongs to the right end of the run, so i counts pixels leftwards from xLast.
    for (int32_t i = 0, x = row.xLast; x >= row.xFirst; ++i, --x) {
        const float fi = static_cast<float>(i);
        auto value = [&](int32_t k) { return row.start[k] + row.step[k] * fi; };
        const float w = wOf(value(qIndex));
        float n[3], P[3];
        for (int k = 0; k < 3; ++k) {
            n[k] = value(base + k) * w;
            P[k] = value(base + 3 + k) * w;
            // Only a NaN differs from itself; it is replaced so that it cannot spread into
            // lighting and fog.
            if (!(P[k] == P[k])) P[k] = 0.f;
        }
        float z = 0.f;
        if (sh.depthTest) {
            z = sh.depthOnly ? -P[2] : value(0);
            // An equal depth passes and a NaN on either side fails. zp is not null here, because
            // depthTest requires s.z.
            if (!(zp[x] >= z)) continue;
        }
        float u = 0.f, v = 0.f;
        if (sh.textured) {
            u = value(base + 6) * w;
            v = value(base + 7) * w;
        }
        float texel[4];
        const float *T = nullptr;
        if (sh.colourTex) {
            sh.colour.fetch(u, v, texel);
            // A marked texel is dropped before any depth write, so it leaves a hole in the
            // depth-only pass as well.
            if (sh.skipMarked && texel[3] >= 0.5f) continue;
            T = texel;
        }
        if (sh.depthOnly) {
            if (sh.writeDepth) zp[x] = z;
            continue;
        }
        if (!normalise(n)) n[0] = 0, n[1] = 0, n[2] = 1;
        if (sh.bump) {
            float B[4];
            sh.bumpMap.fetch(u, v, B);
            // Centres the stored values, so 128 means no tilt.
            const float bu = B[0] / 256.f - 0.5f, bv = B[1] / 256.f - 0.5f;
            // Both cross products are taken first, because the loop below overwrites the n they
            // depend on.
            float ntv[3], ntu[3];
            cross(n, sh.tv, ntv);
            cross(n, sh.tu, ntu);
            for (int k = 0; k < 3; ++k) n[k] += sh.b * (bv * ntv[k] - bu * ntu[k]);
            if (!normalise(n)) n[0] = 0, n[1] = 0, n[2] = 1;
        }
        float col[3];
        lit(sh, n, P, T, col);
        if (sh.fog) {
            const float d = -P[2];
            // f is the share of fog, held at its end values outside the range. With start 10, end
            // 20, first 0 and last 1, a distance of 15 gives 0.5.
            const float f = d <= sh.fogStart ? sh.fogFirst
                            : d >= sh.fogEnd ? sh.fogLast
                                             : sh.fogFirst + (d - sh.fogStart) * sh.fogSlope;
            for (int k = 0; k < 3; ++k) col[k] = sh.fogColour[k] * f * 255.f + (1.f - f) * col[k];
        }
        const uint32_t old = px[x];
        uint32_t out = old & 0xFF000000u;
        for (int k = 0; k < 3; ++k) {
            float c = col[k];
            // Transparency mixes in the old pixel after lighting and fog, so fog does not act on
            // the background a second time.
            if (sh.blend) c = static_cast<float>((old >> (8 * k)) & 255u) * sh.t + c * sh.tKeep;
            out |= channel(c) << (8 * k);
        }
        px[x] = out;
        wrote = true;
        if (sh.depthTest && sh.writeDepth) zp[x] = z;
        // With a stride of 0 each pixel is mirrored as it is written; otherwise the run goes out
        // once below, and only if something was stored.
        if (s.colourStride == 0) mirrorPixel(x, row.row, &px[x]);
    }
    if (wrote && s.colourStride != 0) mirrorRow(row.xFirst, row.xLast, row.row, px + row.xFirst);
}

}  // namespace

// Returns without drawing when the buffer this pass writes, or the current context, is missing.
void perPixelSpan(const rtr::Request &r, bool textured, bool depthValue) {
    State &st = state();
    BufferSet &s = live();
    const int32_t flags = st.shadingFlags;
    // Value-initialised, so colourTex and bump stay false unless a sampler is found below.
    Shade sh{};
    sh.set = &s;
    sh.depthOnly = (flags & kShadeDepthOnly) != 0;
    if (sh.depthOnly ? !s.z : !s.colour) return;
    sh.ctx = st.contexts[st.context];
    if (!sh.ctx) return;
    sh.textured = textured;
    sh.depthValue = depthValue;
    // Depth is tested with the interpolated value when it is sent, and
    // with the eye distance in the depth-only pass.
    sh.depthTest = s.z && (depthValue || sh.depthOnly);
    sh.writeDepth = (flags & kShadeNoDepthWrite) == 0;
    if (textured) {
        // Bilinear wins when both filter flags are set. If samplerFor returns false the span is
        // still drawn, without the texture.
        if (flags & (kShadeColourNearest | kShadeColourBilinear))
            sh.colourTex = samplerFor(kRoleColour, (flags & kShadeColourBilinear) != 0, sh.colour);
        if (!sh.depthOnly && (flags & (kShadeBumpNearest | kShadeBumpBilinear)))
            sh.bump = samplerFor(kRoleBump, (flags & kShadeBumpBilinear) != 0, sh.bumpMap);
    }
    sh.lights = !sh.depthOnly && (flags & kShadeLights) != 0;
    sh.fog = !sh.depthOnly && (flags & kShadeFog) != 0;
    sh.blend = !sh.depthOnly && st.transparency > 0.f;
    sh.skipMarked = st.textureTransparency;
    sh.a = textureWeight();
    sh.keep = 1.f - sh.a;
    sh.b = bumpScale();
    sh.t = st.transparency;
    sh.tKeep = 1.f - st.transparency;
    for (int k = 0; k < 3; ++k) {
        sh.ambient[k] = sh.ctx->ambient[k] * st.material[k];
        sh.diffuse[k] = st.material[3 + k];
        sh.specular[k] = st.material[6 + k];
        sh.tu[k] = st.bumpTangents[k];
        sh.tv[k] = st.bumpTangents[3 + k];
    }
    sh.exponent = st.exponent;
    sh.specularOn = st.exponent > 0.f;
    const uint32_t *fog = sh.ctx->fog;
    sh.fogStart = f32(fog[0]);
    sh.fogEnd = f32(fog[1]);
    sh.fogFirst = f32(fog[2]);
    sh.fogLast = f32(fog[3]);
    // The slope is only needed between start and end, which exist only when end > start.
    sh.fogSlope = sh.fogEnd > sh.fogStart ? (sh.fogLast - sh.fogFirst) / (sh.fogEnd - sh.fogStart) : 0.f;
    for (int k = 0; k < 3; ++k) sh.fogColour[k] = f32(fog[4 + k]);
    // Normal, position and the wOf value make seven; u and v add two and depth one. valuesOf in
    // spans.cpp uses the same 7 and 9.
    const int32_t values = (depthValue ? 1 : 0) + (textured ? 9 : 7);
    // sh can live on the stack because walkSpans calls shadeRow directly and is finished when it
    // returns.
    walkSpans(r.payload, r.count, values, shadeRow, &sh);
}

}  // namespace pxn
