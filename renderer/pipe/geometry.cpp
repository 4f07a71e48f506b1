// The vertex pipeline: eye space, facet normals, culling, lighting, clip
// space, clipping, screen mapping and triangle setups; points, lines,
// polygons, strips and meshes.
#include <cstring>

#include "internal.h"

namespace ppn {
namespace {

// Bounds the per-vertex values; the widest case below, per-pixel shading with uv, fills 8: normal,
// eye position, u and v.
constexpr int32_t kValues = 12;       // values carried through clipping
constexpr int32_t kClipVertices = 256;  // a clipped polygon beyond this is dropped
constexpr float kMinW = 1e-6f;        // w at or below is behind the eye

struct ClipVertex {
    float q[4];
    float v[kValues];
};

// Scratch storage shared by every draw call, so drawing is not re-entrant. clipPolygon alternates
// between g_clipA and g_clipB, and its input must be in g_clipA.
ClipVertex g_clipA[kClipVertices], g_clipB[kClipVertices];
EyeVertex g_eye[kMaxPolygon];
// The previous row of a row mesh, in eye space, kept between requests so that the next row can be
// joined to it.
EyeVertex g_row[kMaxPolygon];
// Vertex count of g_row, or -1 while no row is held; since a request's count is never negative, -1
// makes onMeshRow refuse every row.
int32_t g_rowCount = -1;
EyeVertex g_strip[2 * kMaxPolygon];
// One row per clipped vertex: x, y, optional depth, the values, optional 1/w. This is the layout
// buildSetup reads.
float g_screen[kClipVertices][2 + 1 + kValues + 1];

// Distance of q to clip plane p (inside >= 0): w > kMinW, then z, y, x.
inline float planeDistance(const float *q, int32_t p) {
    // A negative result means outside. For q = (2, 0, 0, 1), plane 6 gives 1 - 2 = -1, so the
    // point lies beyond the right side.
    switch (p) {
        case 0: return q[3] - kMinW;
        case 1: return q[2] + q[3];
        case 2: return q[3] - q[2];
        case 3: return q[1] + q[3];
        case 4: return q[3] - q[1];
        case 5: return q[0] + q[3];
        default: return q[3] - q[0];
    }
}

// Tests all the clip conditions at once, so that wholly visible polygons can skip clipPolygon. A
// NaN coordinate fails its comparison and counts as outside.
inline bool inside(const float *q) {
    return q[3] > kMinW && -q[3] <= q[0] && q[0] <= q[3] && -q[3] <= q[1] && q[1] <= q[3] && -q[3] <= q[2] &&
           q[2] <= q[3];
}

// Sutherland-Hodgman over the seven planes; returns the vertex count and
// the array holding the result.
int32_t clipPolygon(int32_t n, int32_t values, ClipVertex *&poly) {
    // Each pass clips the polygon in `in` against one plane, writes the result to `out` and swaps
    // the two, so after the loop `in` is the latest result. Running out of room returns 0, which
    // the caller treats as nothing to draw.
    ClipVertex *in = g_clipA, *out = g_clipB;
    for (int32_t p = 0; p < 7 && n >= 3; ++p) {
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i) {
            const ClipVertex &a = in[i], &b = in[(i + 1) % n];
            float da = planeDistance(a.q, p), db = planeDistance(b.q, p);
            bool ia = da >= 0, ib = db >= 0;
            if (ia) {
                if (m == kClipVertices) return 0;
                out[m++] = a;
            }
            if (ia != ib) {
                if (m == kClipVertices) return 0;
                // The two distances lie on opposite sides of zero, so the divisor cannot be zero.
                // With da = 3 and db = -1, t is 0.75. Interpolating before the division by w keeps
                // the carried values correct under perspective.
                float t = da / (da - db);
                ClipVertex &c = out[m++];
                for (int k = 0; k < 4; ++k) c.q[k] = a.q[k] + t * (b.q[k] - a.q[k]);
                for (int32_t k = 0; k < values; ++k) c.v[k] = a.v[k] + t * (b.v[k] - a.v[k]);
            }
        }
        std::swap(in, out);
        n = m;
    }
    poly = in;
    return n >= 3 ? n : 0;
}

// Rounds to 1/64 pixel, then adds 1/256 so that a screen-sized coordinate never lands exactly on a
// whole pixel. For 10.3, 659.7 truncates to 659, giving 10.296875 and finally 10.30078125.
inline float snap(float v) { return truncSat(v * 64.f + 0.5f) / 64.f + 1.f / 256.f; }
// Rounds only the fraction to 1/64 and adds no offset. Applied after snap it removes the 1/256
// again for positive coordinates: 10.30078125 has 19.25 sixty-fourths, which becomes 19, or
// 10.296875.
inline float lineSnap(float v) {
    float i = truncSat(v);
    return i + truncSat((v - i) * 64.f + 0.5f) / 64.f;
}

void clipOf(const EyeVertex &e, float *q) {
    const Mat4 &P = context().P;
    for (int i = 0; i < 4; ++i) q[i] = P.at(i, 0) * e.p[0] + P.at(i, 1) * e.p[1] + P.at(i, 2) * e.p[2] + P.at(i, 3);
}

// The default format carries a position only, so exactly three floats are read from m.
void modelToClip(const float *m, float *q) {
    EyeVertex e;
    Format f;
    toEye(m, f, e);
    clipOf(e, q);
}

// Needs w > 0, so callers clip or test with inside first. Screen y grows downwards, hence the
// subtraction. With the default sz and cz, z/w from -1 to 1 maps to depth -1 to 0.
void toScreen(const float *q, float *s) {
    const Viewport &vp = context().viewport;
    float iw = 1.f / q[3];
    s[0] = q[0] * iw * vp.sx + vp.cx;
    s[1] = vp.cy - q[1] * iw * vp.sy;
    s[2] = q[2] * iw * vp.sz + vp.cz;
}

// The shading path of one polygon. It decides the span opcode, which values each vertex carries,
// and whether colour is computed once, per vertex or left to the pixel node.
enum class Case { Unlit, FlatFacet, FacetUV, LitVertex, LitFacet, Rgb, Level, PerPixel };

// Tries successive vertex triples until one gives a usable normal, so repeated or collinear
// leading vertices do not spoil the result; false means that no triple did. Counter-clockwise
// (0,0,0), (1,0,0), (1,1,0) gives (0,0,1), and the clockwise setting gives the opposite.
bool facetNormal(const EyeVertex *v, int32_t n, float *F) {
    const bool cw = state().clockwise;
    for (int32_t i = 0; i + 2 < n; ++i) {
        const float *p0 = v[i].p, *p1 = v[i + 1].p, *p2 = v[i + 2].p;
        float a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            if (cw) {
                a[k] = p1[k] - p2[k];
                b[k] = p0[k] - p2[k];
            } else {
                a[k] = p2[k] - p1[k];
                b[k] = p0[k] - p1[k];
            }
        }
        cross3(a, b, F);
        if (normalise3(F)) return true;
    }
    return false;
}

// Solves the first triangle's edges for the eye-space directions in which u and v grow. With uv
// (0,0), (1,0), (0,1), r is 1 and the results are the two edges, normalised. If the uv triangle
// has no area, six zeros are sent, replacing the tangents of an earlier polygon.
void bumpTangents(const EyeVertex *v) {
    float e1[3], e2[3];
    for (int k = 0; k < 3; ++k) e1[k] = v[1].p[k] - v[0].p[k], e2[k] = v[2].p[k] - v[0].p[k];
    float du1 = v[1].uv[0] - v[0].uv[0], dv1 = v[1].uv[1] - v[0].uv[1];
    float du2 = v[2].uv[0] - v[0].uv[0], dv2 = v[2].uv[1] - v[0].uv[1];
    float r = du1 * dv2 - du2 * dv1;
    float t[6] = {0, 0, 0, 0, 0, 0};
    if (r != 0.f && std::isfinite(r)) {
        float ir = 1.f / r;
        for (int k = 0; k < 3; ++k) {
            t[k] = (e1[k] * dv2 - e2[k] * dv1) * ir;
            t[3 + k] = (e2[k] * du1 - e1[k] * du2) * ir;
        }
        normalise3(t);
        normalise3(t + 3);
    }
    uint32_t w[6];
    for (int k = 0; k < 6; ++k) w[k] = w32(t[k]);
    toPixel(0x2CC, w, 6);
}

}  // namespace

// Input order is position, then one of normal, colour or level, then uv. Attributes the format
// lacks are zeroed, so later stages never read those of an earlier vertex. The normal is not
// normalised here.
void toEye(const float *in, const Format &f, EyeVertex &out) {
    const Context &c = context();
    const Mat4 &V = c.V;
    for (int i = 0; i < 3; ++i)
        out.p[i] = V.at(i, 0) * in[0] + V.at(i, 1) * in[1] + V.at(i, 2) * in[2] + V.at(i, 3);
    int32_t k = 3;
    out.n[0] = out.n[1] = out.n[2] = 0;
    out.c[0] = out.c[1] = out.c[2] = 0;
    out.uv[0] = out.uv[1] = 0;
    if (f.normal) {
        for (int i = 0; i < 3; ++i) out.n[i] = c.N[i * 3] * in[3] + c.N[i * 3 + 1] * in[4] + c.N[i * 3 + 2] * in[5];
        k = 6;
    } else if (f.colour) {
        out.c[0] = in[3], out.c[1] = in[4], out.c[2] = in[5];
        k = 6;
    } else if (f.level) {
        out.c[0] = in[3];
        k = 4;
    }
    // k is the first word after the optional attribute: 3 for position alone, 4 after a level, 6
    // after a normal or colour.
    if (f.uv) out.uv[0] = in[k], out.uv[1] = in[k + 1];
}

// Squares and multiplies: exponent 5 (binary 101) takes b, skips b^2 and takes b^4. The result
// keeps the sign of the base whatever the exponent's parity, so callers clamp negative cosines to
// 0 first. A zero exponent gives 1 for base 0.
float lightPow(float base, float exponent) {
    int32_t n = 0;
    if (exponent > 0.f) n = exponent >= 1073741824.f ? 1073741824 : static_cast<int32_t>(exponent + 0.5f);
    bool negative = base < 0.f;
    float b = negative ? -base : base, result = 1.f;
    while (n) {
        if (n & 1) result *= b;
        n >>= 1;
        // Leaving before the next squaring keeps the small-value cutoff from touching a finished
        // result: base 0.0005 with exponent 1 returns 0.0005, while exponent 2 returns 0.
        if (!n) break;
        b *= b;
        if (b < 1e-6f) {
            result = 0.f;
            break;
        }
    }
    return negative ? -result : result;
}

// Expects n to have unit length. It starts from the ambient term, adds each linked light and
// clamps only the final sum, so several lights can saturate a channel.
void lightColour(const float *n, const float *p, float *rgb) {
    const State &s = state();
    const Context &c = context();
    const float exponent = s.material.exponent;
    const bool specular = exponent > 0.f;
    float acc[3] = {s.ambientTerm[0], s.ambientTerm[1], s.ambientTerm[2]};
    for (int32_t i = c.heads[0]; i != kNoLink; i = c.lights[i].next) {
        const Light &l = c.lights[i];
        float nd = dot3(n, l.direction);
        nd = nd > 0.f ? nd : 0.f;
        float sp = 0.f;
        // For directional lights, position holds the half vector; all zeros means there is none,
        // and the light then adds no highlight.
        if (specular && (l.position[0] != 0.f || l.position[1] != 0.f || l.position[2] != 0.f)) {
            float nh = dot3(n, l.position);
            sp = lightPow(nh > 0.f ? nh : 0.f, exponent);
        }
        for (int k = 0; k < 3; ++k) acc[k] += l.diffuse[k] * nd + l.specular[k] * sp;
    }
    for (int32_t list = 1; list < 4; ++list) {
        for (int32_t i = c.heads[list]; i != kNoLink; i = c.lights[i].next) {
            const Light &l = c.lights[i];
            float L[3] = {l.position[0] - p[0], l.position[1] - p[1], l.position[2] - p[2]};
            // The distance must be taken before L is normalised, as attenuation needs the true
            // length.
            float d = std::sqrt(dot3(L, L));
            normalise3(L);
            float nl = dot3(n, L);
            // A light behind the surface adds neither diffuse nor specular; the negated test also
            // skips a NaN.
            if (!(nl > 0.f)) continue;
            // With distance 6 and k = 4 the light is scaled by 0.1; k = 0 means no falloff.
            float att = l.k != 0 ? 1.f / (d + static_cast<float>(l.k)) : 1.f;
            if (list == 2) {
                // L points from the surface to the light, so the light's direction must also point
                // back towards the light for the cosine to be positive. The same holds for cones.
                float dl = dot3(l.direction, L);
                att *= lightPow(dl > 0.f ? dl : 0.f, l.exponent);
            } else if (list == 3) {
                float cc = dot3(l.direction, L);
                // Dark outside the outer angle, full inside the inner one, and a linear ramp in
                // the cosine between. With cosOuter 0.5, cosInner 0.9 and coneScale 2.5, a cosine
                // of 0.7 gives 0.5.
                att *= cc < l.cosOuter ? 0.f : cc <= l.cosInner ? (cc - l.cosOuter) * l.coneScale : 1.f;
            }
            float sp = 0.f;
            if (specular) {
                float V[3] = {-p[0], -p[1], -p[2]};
                normalise3(V);
                float R[3];
                // R is L mirrored about the normal; V points to the eye, which sits at the origin
                // of eye space.
                for (int k = 0; k < 3; ++k) R[k] = 2.f * nl * n[k] - L[k];
                float vr = dot3(V, R);
                sp = lightPow(vr > 0.f ? vr : 0.f, exponent);
            }
            for (int k = 0; k < 3; ++k) acc[k] += att * (l.diffuse[k] * nl + l.specular[k] * sp);
        }
    }
    for (int k = 0; k < 3; ++k) {
        float v = acc[k] * 255.f;
        rgb[k] = v > 0.f ? (v < 255.f ? v : 255.f) : 0.f;  // NaN gives 0
    }
}

uint32_t buildSetup(const float *a, const float *b, const float *c, int32_t values, uint32_t *out) {
    // Sorts by descending y, so a has the largest y and edge a-c spans the whole height. Only the
    // local pointers move; the caller's vertices stay put.
    if (b[1] > a[1]) std::swap(a, b);
    if (c[1] > a[1]) std::swap(a, c);
    if (c[1] > b[1]) std::swap(b, c);
    const float area = (c[1] - a[1]) * (b[0] - a[0]) - (c[0] - a[0]) * (b[1] - a[1]);
    // The negated comparison rejects NaN as well as zero, and the return comes before anything is
    // written to out.
    if (!(area != 0.f) || !std::isfinite(area)) return 0;
    // A horizontal edge gets slope 0 instead of a division by zero.
    auto slope = [](const float *p, const float *q) { return q[1] == p[1] ? 0.f : (q[0] - p[0]) / (q[1] - p[1]); };
    const float sac = slope(a, c), sab = slope(a, b), sbc = slope(b, c);
    const float longX = a[0] + sac * (b[1] - a[1]);
    float w[10] = {a[0], 0, 0, a[1], b[1], c[1], 0, 0, 0, 0};
    // Negative area means b lies right of the long edge. For a (0,10), b (8,5), c (0,0), area is
    // -80 and longX 0, so at b's height the right bound is 7 and the left 0. Words 6 and 8 are the
    // right-hand slopes of the two halves, 7 and 9 the left-hand ones.
    if (area < 0) {
        w[1] = b[0] - 1.f, w[2] = longX, w[6] = sab, w[8] = sbc, w[7] = w[9] = sac;
    } else {
        w[1] = longX - 1.f, w[2] = b[0], w[6] = w[8] = sac, w[7] = sab, w[9] = sbc;
    }
    for (int i = 0; i < 10; ++i) out[i] = w32(w[i]);
    const float bx = b[0] - a[0], by = b[1] - a[1], cx = c[0] - a[0], cy = c[1] - a[1];
    const float inv = 1.f / area;
    // Fits value = pa * x + pb * y + constant through the three vertices. In the triangle above, a
    // value equal to x gives pa = (8 * -10) / -80 = 1, pb = 0 and constant 0.
    for (int32_t k = 0; k < values; ++k) {
        const float va = a[2 + k], db = b[2 + k] - va, dc = c[2 + k] - va;
        const float pa = (db * cy - dc * by) * inv;
        const float pb = (dc * bx - db * cx) * inv;
        out[10 + 3 * k] = w32(pa);
        out[11 + 3 * k] = w32(pb);
        out[12 + 3 * k] = w32(va - pa * a[0] - pb * a[1]);
    }
    return 10 + 3 * static_cast<uint32_t>(values);
}

// Takes eye-space vertices through shading choice, facing test, lighting, clipping and projection,
// then sends a triangle fan. It may negate the normals in v, so the caller must not rely on them
// afterwards.
void drawPolygon(EyeVertex *v, int32_t n, const Format &f) {
    State &s = state();
    const Context &ctx = context();
    const bool facetGiven = s.facetGiven;
    // A given facet serves one polygon only, so the flag is cleared before any early return can
    // carry it over to the next.
    s.facetGiven = false;
    if (n < 3) return;
    const int32_t type = s.shadingType;
    // Mesh colours count only for shading types 0 and 2; with other types the mesh is shaded as if
    // it had none.
    bool colours = f.colour && (!f.mesh || type == 0 || type == 2);
    bool normals = f.normal;
    // Level and vertex colours override the shading type. Type 2 without normals usually lights
    // the facet once, but with attenuated lights a non-mesh polygon is lit at each vertex, because
    // distance makes the colour vary across it.
    Case cs;
    if (f.level)
        cs = Case::Level;
    else if (colours)
        cs = Case::Rgb;
    else if (type == 0)
        cs = Case::Unlit;
    else if (type == 3)
        cs = Case::PerPixel;
    else if (type == 2 && normals)
        cs = Case::LitVertex;
    else if (type == 2 && ctx.attenuated && !f.mesh)
        cs = Case::LitFacet;
    else
        cs = f.uv ? Case::FacetUV : Case::FlatFacet;

    // Culling and two-sided drawing need the facet for orientation even when shading does not.
    // Per-pixel shading falls back on it when vertices have no normals.
    bool needFacet = cs == Case::FlatFacet || cs == Case::FacetUV || cs == Case::LitFacet ||
                     (cs == Case::PerPixel && !normals) || s.cull || s.twoSided;
    float F[3] = {0, 0, 1};
    if (needFacet) {
        if (facetGiven) {
            std::memcpy(F, s.facet, sizeof F);
        } else if (!facetNormal(v, n, F)) {
            return;
        }
        std::memcpy(s.facet, F, sizeof F);  // what a later 0x264 without words reuses
    }
    if (s.cull || s.twoSided) {
        // Under perspective the view direction differs per polygon, so the facet is compared with
        // the line from its first vertex to the eye; otherwise the sign of its z is enough.
        bool back = ctx.perspective ? (-dot3(F, v[0].p) < 0.f) : (F[2] < 0.f);
        if (s.cull) {
            if (back) return;
        } else if (back) {
            // Turns a back face towards the viewer before lighting. The facet saved in the state
            // was copied earlier and keeps its original direction.
            for (int k = 0; k < 3; ++k) F[k] = -F[k];
            for (int32_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k) v[i].n[k] = -v[i].n[k];
        }
    }

    // Values per vertex, and where the perspective-corrected ones start.
    uint16_t opcode = 0x118;
    // Values from index `affine` on are divided by w when perspective is set. A lit polygon with
    // uv has 5 values and affine 3: colour stays linear on screen, u and v are corrected.
    int32_t values = 0, affine = 0;
    bool perspective = false;
    float flat[3];
    switch (cs) {
        case Case::Unlit:
            opcode = f.uv && (normals || f.mesh) ? 0x120 : 0x118;
            break;
        case Case::FlatFacet:
            lightColour(F, v[0].p, flat);
            break;
        case Case::FacetUV:
        case Case::LitVertex:
        case Case::LitFacet:
            opcode = f.uv ? 0x144 : 0x134;
            values = f.uv ? 5 : 3;
            affine = 3;
            perspective = f.uv;
            if (cs == Case::FacetUV) lightColour(F, v[0].p, flat);
            break;
        case Case::Rgb:
            opcode = 0x134;
            values = 3;
            affine = 3;
            break;
        case Case::Level:
            opcode = 0x158;
            values = 1;
            affine = 1;
            break;
        case Case::PerPixel:
            opcode = f.uv ? 0x154 : 0x150;
            values = f.uv ? 8 : 6;
            affine = 0;
            perspective = true;
            // The tangents go out before the spans, so the pixel node already holds them when this
            // polygon's triangles arrive.
            if (s.bumpTangents && f.uv && normals) bumpTangents(v);
            break;
    }

    ClipVertex *cv = g_clipA;
    bool all = true;
    for (int32_t i = 0; i < n; ++i) {
        ClipVertex &c = cv[i];
        clipOf(v[i], c.q);
        // One non-finite coordinate drops the whole polygon, before it can reach the clipper or
        // the screen division.
        if (!std::isfinite(c.q[0]) || !std::isfinite(c.q[1]) || !std::isfinite(c.q[2]) || !std::isfinite(c.q[3]))
            return;
        all = all && inside(c.q);
        float *o = c.v;
        switch (cs) {
            case Case::Unlit:
            case Case::FlatFacet:
                break;
            case Case::FacetUV:
                o[0] = flat[0], o[1] = flat[1], o[2] = flat[2], o[3] = v[i].uv[0], o[4] = v[i].uv[1];
                break;
            case Case::LitVertex:
            case Case::LitFacet: {
                float nn[3] = {F[0], F[1], F[2]};
                if (cs == Case::LitVertex) {
                    std::memcpy(nn, v[i].n, sizeof nn);
                    // The normal matrix may change lengths, and lightColour needs a unit normal.
                    normalise3(nn);
                }
                lightColour(nn, v[i].p, o);
                o[3] = v[i].uv[0], o[4] = v[i].uv[1];
                break;
            }
            case Case::Rgb:
                for (int k = 0; k < 3; ++k) o[k] = v[i].c[k] * 255.f;
                break;
            case Case::Level:
                o[0] = v[i].c[0] * 255.f;
                break;
            case Case::PerPixel: {
                const float *nn = normals ? v[i].n : F;
                for (int k = 0; k < 3; ++k) o[k] = nn[k], o[3 + k] = v[i].p[k];
                o[6] = v[i].uv[0], o[7] = v[i].uv[1];
                break;
            }
        }
    }
    int32_t m = n;
    if (!all) {
        m = clipPolygon(n, values, cv);
        if (m < 3) return;
    }

    const bool depth = (s.renderFlags & 4) != 0;
    const int32_t total = (depth ? 1 : 0) + values + (perspective ? 1 : 0);
    for (int32_t i = 0; i < m; ++i) {
        float sc[3];
        toScreen(cv[i].q, sc);
        float *o = g_screen[i];
        o[0] = snap(sc[0]);
        o[1] = snap(sc[1]);
        int32_t k = 2;
        if (depth) o[k++] = sc[2];
        const float iw = 1.f / cv[i].q[3];
        // A value divided by w varies linearly on screen, and 1/w goes last so that it can be
        // recovered: u = 0.5 at w = 2 is sent as 0.25 with 0.5, and 0.25 / 0.5 is 0.5 again.
        for (int32_t j = 0; j < values; ++j) o[k++] = (perspective && j >= affine) ? cv[i].v[j] * iw : cv[i].v[j];
        if (perspective) o[k++] = iw;
    }
    // Sent after clipping, so a polygon clipped away entirely sends no colour, and before the
    // triangles that use it.
    if (cs == Case::FlatFacet) {
        uint32_t c[3] = {w32(flat[0]), w32(flat[1]), w32(flat[2])};
        toPixel(0x0AC, c, 3);
    }
    uint32_t words[10 + 3 * (1 + kValues + 1)];
    // Fans out from vertex 0, which covers the outline correctly only for convex polygons: five
    // vertices give (0,1,2), (0,2,3), (0,3,4). Triangles without area are skipped.
    for (int32_t i = 1; i + 1 < m; ++i) {
        uint32_t count = buildSetup(g_screen[0], g_screen[i], g_screen[i + 1], total, words);
        if (count) toPixel(opcode, words, count);
    }
}

void drawPoint(const float *model) {
    float q[4];
    modelToClip(model, q);
    if (!inside(q)) return;
    float sc[3];
    toScreen(q, sc);
    uint32_t w[3] = {w32(sc[0]), w32(sc[1]), w32(sc[2])};
    toPixel(0x0C8, w, 3);
}

// Draws nothing and only sets where the next lineTo begins. A point outside the view volume leaves
// the stored point unchanged.
void lineStart(const float *model) {
    float q[4];
    modelToClip(model, q);
    if (!inside(q)) return;
    State &s = state();
    std::memcpy(s.line, q, sizeof q);
    s.lineValid = true;
}

namespace {
void sendLine(float *a, float *b) {
    // This flag selects the longer, depth-carrying forms of the request; polygons test a different
    // bit for depth.
    const bool z = (state().renderFlags & 2) != 0;
    for (float *p : {a, b}) {
        if (z) p[0] = snap(p[0]), p[1] = snap(p[1]);
        p[0] = lineSnap(p[0]);
        p[1] = lineSnap(p[1]);
    }
    // The line always runs towards larger y, so dy is never negative below.
    if (b[1] < a[1]) std::swap(a, b);
    float dx = b[0] - a[0], dy = b[1] - a[1];
    float w[10] = {};
    uint32_t count;
    if (dy == 0 && dx == 0) {
        w[0] = 3, w[1] = a[1], w[2] = b[1], w[3] = a[0];
        w[7] = a[2];
        count = z ? 8 : 4;
    } else if (dy == 0) {
        if (b[0] < a[0]) std::swap(a, b);
        dx = b[0] - a[0];
        // A horizontal line is given a height of 1/1024 so that slopes stay finite. From x = 2 to
        // 10 the slope is 8192 and its inverse step 1/8192. The ends are ordered left to right
        // first.
        w[0] = 1, w[1] = a[1], w[2] = a[1] + 1.f / 1024.f, w[3] = a[0], w[4] = dx * 1024.f, w[5] = b[0];
        w[6] = (1.f / 1024.f) / dx;
        w[7] = a[2];
        w[8] = (b[2] - a[2]) * 1024.f;
        w[9] = (b[2] - a[2]) / dx;
        count = z ? 10 : 7;
    } else {
        float slope = dx / dy;
        // Routine 1 steps along x to the right, 2 to the left, 0 along y. From (0,0) to (10,4) the
        // slope is 2.5, so routine 1 with step 0.4.
        int32_t routine = slope > 1.f ? 1 : slope < -1.f ? 2 : 0;
        float step = 1.f / slope;
        float dzdy = (b[2] - a[2]) / dy;
        w[0] = static_cast<float>(routine), w[1] = a[1], w[2] = b[1], w[3] = a[0], w[4] = slope, w[5] = b[0];
        w[6] = step;
        w[7] = a[2];
        w[8] = dzdy;
        // Depth change per pixel along x; the sign flips when x runs left. If depth grows by 2
        // from (0,0) to (-10,4), step is -0.4 and dzdy 0.5, giving 0.2 per pixel.
        w[9] = routine == 1 ? step * dzdy : -(step * dzdy);
        count = routine == 0 ? (z ? 9 : 5) : (z ? 10 : 7);
    }
    uint32_t words[10];
    // The routine number travels as an integer, unlike the other words.
    words[0] = static_cast<uint32_t>(static_cast<int32_t>(w[0]));
    for (int i = 1; i < 10; ++i) words[i] = w32(w[i]);
    toPixel(0x0E4, words, count);
}
}  // namespace

void lineTo(const float *model) {
    State &s = state();
    float q[4];
    modelToClip(model, q);
    bool finite = std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
    if (s.lineValid && finite) {
        // Liang-Barsky on the segment current -> q.
        float t0 = 0.f, t1 = 1.f;
        bool visible = true;
        for (int32_t p = 0; p < 7 && visible; ++p) {
            float d0 = planeDistance(s.line, p), d1 = planeDistance(q, p);
            if (d0 < 0 && d1 < 0) {
                visible = false;
            } else if (d0 < 0) {
                // Entering the volume raises t0, leaving it lowers t1. Distances -1 and 3 give t0
                // = 0.25; 3 and -1 give t1 = 0.75. Once t0 exceeds t1 no part is visible.
                t0 = std::fmax(t0, d0 / (d0 - d1));
            } else if (d1 < 0) {
                t1 = std::fmin(t1, d0 / (d0 - d1));
            }
            if (t0 > t1) visible = false;
        }
        if (visible) {
            float qa[4], qb[4];
            for (int k = 0; k < 4; ++k) {
                qa[k] = s.line[k] + t0 * (q[k] - s.line[k]);
                qb[k] = s.line[k] + t1 * (q[k] - s.line[k]);
            }
            float a[3], b[3];
            toScreen(qa, a);
            toScreen(qb, b);
            sendLine(a, b);
        }
    }
    // The unclipped end point is kept, even when outside, so the next segment starts at its true
    // position. A non-finite point breaks the chain: the next lineTo only sets a new start.
    if (finite) {
        std::memcpy(s.line, q, sizeof q);
        s.lineValid = true;
    } else {
        s.lineValid = false;
    }
}

namespace {

Format polygonFormat(uint16_t opcode) {
    Format f;
    switch (opcode) {
        case 0x0EC: f.normal = true; break;
        case 0x0F0: f.uv = true; break;
        case 0x0F4: f.normal = f.uv = true; break;
        case 0x0F8: f.colour = true; break;
        case 0x0FC: f.level = true; break;
        default: break;
    }
    return f;
}

Format meshFormat(int32_t flags) {
    Format f;
    f.mesh = true;
    f.uv = (flags & 1) != 0;
    f.colour = (flags & 4) != 0;
    // Colour and normal would occupy the same three words, so colour wins when both flags are set.
    f.normal = (flags & 2) != 0 && !f.colour;
    return f;
}

// Checks h n, h stride against the vertex size and the request; -1 when refused.
int32_t vertexCount(const rtr::Request &r, int32_t size, const char *who) {
    // The first word packs the count in its low half and the stride in bytes in its high half.
    // Four vertices of 8 words need stride 32 and 33 payload words. The limit of kMaxPolygon
    // protects the fixed arrays that callers fill.
    int32_t n = lowHalf(r.payload[0]), stride = highHalf(r.payload[0]);
    if (n < 0 || stride != size * 4 || n > kMaxPolygon ||
        1u + static_cast<uint32_t>(n) * static_cast<uint32_t>(size) > r.count) {
        rtr::diag("%s: %d vertices of stride %d refused (%d words)\n", who, n, stride, r.count);
        return -1;
    }
    return n;
}

void onPolygon(rtr::Request &r) {
    Format f = polygonFormat(r.opcode);
    const int32_t size = f.size();
    int32_t n = vertexCount(r, size, "PPpolygon");
    if (n < 0) return;
    const float *in = reinterpret_cast<const float *>(r.payload + 1);
    for (int32_t i = 0; i < n; ++i) toEye(in + i * size, f, g_eye[i]);
    drawPolygon(g_eye, n, f);
}

void drawStrip(EyeVertex *seq, int32_t n, const Format &f, bool quads) {
    // Working on copies matters: drawPolygon may negate normals, and neighbouring faces share
    // vertices of seq.
    EyeVertex tmp[4];
    if (!quads) {
        for (int32_t i = 0; i + 2 < n; ++i) {
            // Every second triangle swaps its first two vertices to keep the winding constant:
            // (0,1,2), then (2,1,3).
            bool odd = (i & 1) != 0;
            tmp[0] = seq[odd ? i + 1 : i];
            tmp[1] = seq[odd ? i : i + 1];
            tmp[2] = seq[i + 2];
            drawPolygon(tmp, 3, f);
        }
    } else {
        // Vertices come in pairs across the strip; the last two are swapped to walk around the
        // outline: 0, 1, 3, 2.
        for (int32_t k = 0; 2 * k + 3 < n; ++k) {
            tmp[0] = seq[2 * k];
            tmp[1] = seq[2 * k + 1];
            tmp[2] = seq[2 * k + 3];
            tmp[3] = seq[2 * k + 2];
            drawPolygon(tmp, 4, f);
        }
    }
}

void onMeshStart(rtr::Request &r) {
    State &s = state();
    Format f = meshFormat(s.meshFlags);
    const int32_t size = f.size();
    int32_t n = vertexCount(r, size, "PPmesh");
    if (n < 0) return;
    const float *in = reinterpret_cast<const float *>(r.payload + 1);
    EyeVertex *dst = s.meshKind >= 2 ? g_row : g_eye;
    for (int32_t i = 0; i < n; ++i) toEye(in + i * size, f, dst[i]);
    // Kinds 2 and up are built row by row, so the first row is only stored. Kinds 0 and 1 are
    // complete strips, drawn at once, and they end any row mesh in progress.
    if (s.meshKind >= 2) {
        g_rowCount = n;
        return;
    }
    g_rowCount = -1;
    drawStrip(g_eye, n, f, s.meshKind == 1);
}

void onMeshRow(rtr::Request &r) {
    State &s = state();
    Format f = meshFormat(s.meshFlags);
    const int32_t size = f.size();
    int32_t n = vertexCount(r, size, "PPmesh_row");
    if (n < 0) return;
    // A row needs a preceding mesh start of a row kind and the same vertex count, since vertices
    // are paired by index.
    if (s.meshKind < 2 || n != g_rowCount) {
        rtr::diag("PPmesh_row: %d vertices after a row of %d refused\n", n, g_rowCount);
        return;
    }
    const float *in = reinterpret_cast<const float *>(r.payload + 1);
    for (int32_t i = 0; i < n; ++i) toEye(in + i * size, f, g_eye[i]);
    for (int32_t i = 0; i < n; ++i) {
        // Interleaves the two rows as A0, B0, A1, B1 and so on, which turns the band between them
        // into an ordinary strip.
        g_strip[2 * i] = g_row[i];
        g_strip[2 * i + 1] = g_eye[i];
    }
    drawStrip(g_strip, 2 * n, f, s.meshKind == 3);
    // The new row becomes the previous one only after the band is drawn.
    std::memcpy(g_row, g_eye, sizeof(EyeVertex) * static_cast<size_t>(n));
}

void onPoint(rtr::Request &r) {
    float p[3] = {f32(r.payload[0]), f32(r.payload[1]), f32(r.payload[2])};
    drawPoint(p);
}
void onLinePoint(rtr::Request &r) {
    float p[3] = {f32(r.payload[0]), f32(r.payload[1]), f32(r.payload[2])};
    lineStart(p);
}
void onLine(rtr::Request &r) {
    float p[3] = {f32(r.payload[0]), f32(r.payload[1]), f32(r.payload[2])};
    lineTo(p);
}

}  // namespace

void installGeometry() {
    using rtr::installHandler;
    constexpr rtr::NodeId P = rtr::kPipeNode;
    // The six polygon opcodes share one handler, and polygonFormat tells them apart. One word is
    // the minimum because vertexCount checks the rest.
    for (uint16_t op = 0x0E8; op <= 0x0FC; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onPolygon, 1);
    // The minimum of 3 words lets the point and line handlers read a position without checking the
    // count themselves.
    installHandler(P, 0x0C8, onPoint, 3);
    installHandler(P, 0x0E0, onLinePoint, 3);
    installHandler(P, 0x0E4, onLine, 3);
    installHandler(P, 0x2A0, onMeshStart, 1);
    installHandler(P, 0x2A4, onMeshRow, 1);
    // Forgets any row left from an earlier start.
    g_rowCount = -1;
}

}  // namespace ppn
