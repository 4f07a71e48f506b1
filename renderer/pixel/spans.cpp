// Triangle spans: rows of the pipe node's triangle setup, each run filled by
// the routine of its family (flat, Gouraud, one level), with or without the
// depth test and transparency, and mirrored as one run per row.
#include <array>

#include "internal.h"
#include "textures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pxn {
namespace {

// Turns triangle setup data into clipped pixel runs and fills them. onSpan derives the family from
// the opcode, passes per-pixel and textured requests to their own routines, and for the rest picks
// a row function and a Fill. walkSpans decodes ten setup words and three plane coefficients per
// value, then walkPart goes down the rows of the upper and lower part, evaluates the planes at the
// right end of each run and calls the row function. When depth is sent it is value 0 and shifts
// the others by one. This limit sizes the stack arrays for planes and row values, so a family with
// more values needs it raised.
constexpr int32_t kMaxValues = 16;

// Built once per span by onSpan and passed to the row functions through the void pointer; it only
// has to live until walkSpans returns.
struct Fill {
    BufferSet *set;
    uint32_t colour;  // flat families
    float t, keep;    // transparency t and 1 - t
    int32_t first;    // index of the first colour value (after depth)
};

// With t = 0.25, a new value of 200 over an old 100 gives 0.75 * 200 + 0.25 * 100 = 175.
inline uint32_t blendChannel(float fresh, uint32_t old, const Fill &f) {
    return channel(f.keep * fresh + f.t * static_cast<float>(old));
}

// Mixes the three low bytes and keeps the old top byte, whereas the opaque flat fill stores the
// whole word.
inline uint32_t blendWord(uint32_t fresh, uint32_t old, const Fill &f) {
    uint32_t out = old & 0xFF000000u;
    for (int s = 0; s < 24; s += 8)
        out |= blendChannel(static_cast<float>((fresh >> s) & 255u), (old >> s) & 255u, f) << s;
    return out;
}

inline uint32_t gouraud(float r, float g, float b, uint32_t old) {
    return channel(r) | channel(g) << 8 | channel(b) << 16 | (old & 0xFF000000u);
}

// Values are start + i * step at the i-th pixel from the right end: one
// multiply-add per value, with no chain of additions from pixel to pixel.
template <bool Depth, bool Blend>
void flatRow(const SpanRow &row, void *user) {
    const Fill &f = *static_cast<const Fill *>(user);
    BufferSet &s = *f.set;
    uint32_t *px = colourRow(s, s.colour, row.row);
    if (!Depth) {
        for (int32_t x = row.xFirst; x <= row.xLast; ++x) px[x] = f.colour;
    } else {
        // __restrict promises that the depth and colour rows do not overlap. Both pointers start
        // at the left end of the run, although the depth values count from the right.
        float *__restrict zp = s.z + static_cast<size_t>(row.row) * static_cast<size_t>(s.width) + row.xFirst;
        uint32_t *__restrict p = px + row.xFirst;
        const float z0 = row.start[0], dz = row.step[0];
        const uint32_t colour = f.colour;
        // Index of the last pixel, one less than the length of the run.
        const int32_t last = row.xLast - row.xFirst;
        // Pixel j is last - j pixels left of the right end.
        int32_t j = 0;
#if defined(__SSE2__)
        if (!Blend) {
            // Four pixels at a time, with the same float operations as below.
            const __m128 vz0 = _mm_set1_ps(z0), vdz = _mm_set1_ps(dz);
            const __m128i vc = _mm_set1_epi32(static_cast<int>(colour));
            // Runs only while four whole pixels remain. For a run of 10, last is 9, so blocks
            // start at 0 and 4 and the scalar loop does pixels 8 and 9.
            for (; j + 3 <= last; j += 4) {
                // _mm_set_epi32 takes its highest lane first, so lane 0 subtracts 0. With last = 9
                // and j = 4 the lanes hold 5, 4, 3, 2, the distances from the right end.
                __m128i k = _mm_sub_epi32(_mm_set1_epi32(last - j), _mm_set_epi32(3, 2, 1, 0));
                __m128 z = _mm_add_ps(vz0, _mm_mul_ps(vdz, _mm_cvtepi32_ps(k)));
                __m128 old = _mm_loadu_ps(zp + j);
                // All ones where the new depth is nearer or equal. The mask then selects between
                // new and old in both buffers, so failing pixels are written back unchanged.
                __m128 m = _mm_cmpge_ps(old, z);
                _mm_storeu_ps(zp + j, _mm_or_ps(_mm_and_ps(m, z), _mm_andnot_ps(m, old)));
                __m128i mi = _mm_castps_si128(m);
                __m128i op = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p + j),
                                 _mm_or_si128(_mm_and_si128(mi, vc), _mm_andnot_si128(mi, op)));
            }
        }
#endif
        // Finishes what the vector loop left, or does the whole run when blending or without SSE2.
        for (; j <= last; ++j) {
            const float z = z0 + dz * static_cast<float>(last - j);
            const float old = zp[j];
            const bool w = old >= z;
            zp[j] = w ? z : old;
            if (Blend) {
                if (w) p[j] = blendWord(colour, p[j], f);
            } else {
                p[j] = w ? colour : p[j];
            }
        }
    }
    // The run is mirrored whole, including pixels that failed the depth test, since their words
    // still hold the current picture.
    mirrorRow(row.xFirst, row.xLast, row.row, px + row.xFirst);
}

// Red, green and blue are three consecutive values from f.first. Without Depth, zp is null and the
// code that reads it is switched off by the template argument.
template <bool Depth, bool Blend>
void gouraudRow(const SpanRow &row, void *user) {
    const Fill &f = *static_cast<const Fill *>(user);
    BufferSet &s = *f.set;
    uint32_t *px = colourRow(s, s.colour, row.row);
    const int32_t c = f.first;
    const float r0 = row.start[c], g0 = row.start[c + 1], b0 = row.start[c + 2];
    const float dr = row.step[c], dg = row.step[c + 1], db = row.step[c + 2];
    const float z0 = Depth ? row.start[0] : 0.f, dz = Depth ? row.step[0] : 0.f;
    float *__restrict zp = Depth ? s.z + static_cast<size_t>(row.row) * static_cast<size_t>(s.width) + row.xFirst : nullptr;
    uint32_t *__restrict p = px + row.xFirst;
    const int32_t last = row.xLast - row.xFirst;
    const Fill fl = f;
    int32_t j = 0;
#if defined(__SSE2__)
    if (!Blend) {
        const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.f), half = _mm_set1_ps(0.5f);
        const __m128 vr = _mm_set1_ps(r0), vg = _mm_set1_ps(g0), vb = _mm_set1_ps(b0);
        const __m128 sr = _mm_set1_ps(dr), sg = _mm_set1_ps(dg), sb = _mm_set1_ps(db);
        const __m128 vz0 = _mm_set1_ps(z0), vdz = _mm_set1_ps(dz);
        const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        auto chan = [&](__m128 v) {  // the channel() rule, NaN to 0
            // The operand order matters: _mm_max_ps returns its second operand when one is NaN, so
            // v must come first for NaN to become 0. After clamping, adding a half and truncating
            // rounds to nearest, and 255 stays 255.
            return _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(v, zero), top), half));
        };
        for (; j + 3 <= last; j += 4) {
            __m128 fi = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(last - j), _mm_set_epi32(3, 2, 1, 0)));
            // All ones, so without a depth test each pixel takes the new colour.
            __m128i m = _mm_set1_epi32(-1);
            if (Depth) {
                __m128 z = _mm_add_ps(vz0, _mm_mul_ps(vdz, fi));
                __m128 old = _mm_loadu_ps(zp + j);
                __m128 mf = _mm_cmpge_ps(old, z);
                _mm_storeu_ps(zp + j, _mm_or_ps(_mm_and_ps(mf, z), _mm_andnot_ps(mf, old)));
                m = _mm_castps_si128(mf);
            }
            __m128i r = chan(_mm_add_ps(vr, _mm_mul_ps(sr, fi)));
            __m128i g = chan(_mm_add_ps(vg, _mm_mul_ps(sg, fi)));
            __m128i b = chan(_mm_add_ps(vb, _mm_mul_ps(sb, fi)));
            __m128i op = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
            // The old top byte is merged into the new word, as gouraud() does in the scalar loop.
            __m128i fresh = _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 8)),
                                         _mm_or_si128(_mm_slli_epi32(b, 16), _mm_and_si128(op, alpha)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + j),
                             _mm_or_si128(_mm_and_si128(m, fresh), _mm_andnot_si128(m, op)));
        }
    }
#endif
    for (; j <= last; ++j) {
        const float fi = static_cast<float>(last - j);
        bool w = true;
        if (Depth) {
            const float z = z0 + dz * fi, old = zp[j];
            w = old >= z;
            zp[j] = w ? z : old;
        }
        const float r = r0 + dr * fi, g = g0 + dg * fi, b = b0 + db * fi;
        const uint32_t old = p[j];
        uint32_t fresh;
        if (Blend)
            fresh = blendChannel(r, old & 255u, fl) | blendChannel(g, (old >> 8) & 255u, fl) << 8 |
                    blendChannel(b, (old >> 16) & 255u, fl) << 16 | (old & 0xFF000000u);
        else
            fresh = gouraud(r, g, b, old);
        p[j] = w ? fresh : old;
    }
    mirrorRow(row.xFirst, row.xLast, row.row, px + row.xFirst);
}

// Writes one interpolated level to all three channels and keeps the top byte. It has no blended
// form, so transparency does not affect this family.
template <bool Depth>
void levelRow(const SpanRow &row, void *user) {
    const Fill &f = *static_cast<const Fill *>(user);
    BufferSet &s = *f.set;
    uint32_t *px = colourRow(s, s.colour, row.row);
    const float v0 = row.start[f.first], dv = row.step[f.first];
    const float z0 = Depth ? row.start[0] : 0.f, dz = Depth ? row.step[0] : 0.f;
    float *zp = Depth ? s.z + static_cast<size_t>(row.row) * static_cast<size_t>(s.width) + row.xLast : nullptr;
    // The pointers start at the right end and are indexed with -i, which lets i serve directly as
    // the step count.
    uint32_t *p = px + row.xLast;
    const int32_t n = row.xLast - row.xFirst + 1;
    for (int32_t i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        if (Depth) {
            float z = z0 + dz * fi;
            // Written as a negation so that a NaN depth rejects the pixel.
            if (!(zp[-i] >= z)) continue;
            zp[-i] = z;
        }
        uint32_t l = channel(v0 + dv * fi);
        p[-i] = l | l << 8 | l << 16 | (p[-i] & 0xFF000000u);
    }
    mirrorRow(row.xFirst, row.xLast, row.row, px + row.xFirst);
}

// Values per span opcode op::span(k).
constexpr int32_t valuesOf(uint32_t k) {
    // Depth is not counted here; onSpan adds it. Opcodes without an entry are flat and carry no
    // interpolated values.
    switch (k) {
        case 7: return 3;
        case 11: return 6;
        case 14: return 7;
        case 15: return 9;
        case 16: return 1;
        default: return 0;
    }
}

void onSpan(rtr::Request &r) {
    State &st = state();
    // Span opcodes are four apart, so the shift gives the index that valuesOf and the tables use.
    uint32_t k = (static_cast<uint32_t>(r.opcode) - op::kSpanFirst) >> 2;
    bool depth = (st.renderFlags & 4) != 0;
    int32_t values = valuesOf(k) + (depth ? 1 : 0);
    // The table can only state the size without depth, so the real need is checked here: a Gouraud
    // span takes 10 + 3 * 3 = 19 words, or 22 with a depth plane.
    if (r.count < 10u + 3u * static_cast<uint32_t>(values)) {
        rtr::reportUnprocessed(r);
        return;
    }
    if (k == 14 || k == 15) {
        perPixelSpan(r, k == 15, depth);
        return;
    }
    if (k == 11) {
        texturedSpan(r, depth);
        return;
    }
    BufferSet &s = live();
    if (!s.colour) return;
    // Without a Z buffer only the test is dropped. The depth plane is still in the payload, so
    // values and Fill::first go on counting it.
    bool useDepth = depth && s.z;  // the depth forms need a Z buffer
    bool blend = st.transparency > 0.f;
    Fill f{&s, st.shadingType != 0 ? st.facet.word : st.current.word, st.transparency,
           1.f - st.transparency, depth ? 1 : 0};
    SpanRowFn fn;
    if (k == 7) {
        fn = useDepth ? (blend ? gouraudRow<true, true> : gouraudRow<true, false>)
                      : (blend ? gouraudRow<false, true> : gouraudRow<false, false>);
    } else if (k == 16) {
        fn = useDepth ? levelRow<true> : levelRow<false>;
    } else {
        // Without depth the plain fill serves, transparent or not.
        fn = useDepth ? (blend ? flatRow<true, true> : flatRow<true, false>) : flatRow<false, false>;
    }
    // f is a local of this call and stays valid for the whole walk.
    walkSpans(r.payload, r.count, values, fn, &f);
}

// One part of the triangle: rows `top` down to `bottom`, edges through
// (xr, yRef) and (xl, yRef) with slopes sr, sl.
void walkPart(int32_t top, int32_t bottom, float yRef, float xr, float xl, float sr, float sl,
              const float *plane, int32_t values, const Clip &clip, SpanRowFn fn, void *user) {
    // Limiting both ends to the clip rows leaves the loop empty when this part lies entirely
    // outside.
    if (top > clip.y1) top = clip.y1;
    if (bottom < clip.y0) bottom = clip.y0;
    float start[kMaxValues], step[kMaxValues];
    // Negated because the row functions step from right to left, while the plane coefficient is
    // the change per pixel to the right.
    for (int32_t k = 0; k < values; ++k) step[k] = -plane[3 * k];
    for (int32_t row = top; row >= bottom; --row) {
        // Distance from the reference height down to the centre of the row. With yRef = 10 and row
        // = 9 it is 0.5, so an edge at 20 with slope 2 has moved to 19 there.
        float d = yRef - static_cast<float>(row) - 0.5f;
        int32_t right = itrunc(xr - sr * d + 0.5f), left = itrunc(xl - sl * d + 0.5f);
        if (right > clip.x1) right = clip.x1;
        if (left < clip.x0) left = clip.x0;
        // Narrow parts of the triangle, and rows beside the clip rectangle, give no run.
        if (left > right) continue;
        // The planes are evaluated at the pixel centre after clipping, so cutting the run does not
        // shift its colours or depth.
        float cx = static_cast<float>(right) + 0.5f, cy = static_cast<float>(row) + 0.5f;
        for (int32_t k = 0; k < values; ++k)
            start[k] = plane[3 * k] * cx + plane[3 * k + 1] * cy + plane[3 * k + 2];
        fn(SpanRow{row, left, right, start, step}, user);
    }
}

constexpr const char *kSpanNames[op::kSpanCount] = {
    "flat span 0", "flat span 1", "flat span 2", "flat span 3", "flat span 4", "flat span 5",
    "flat span 6", "Gouraud span", "flat span 8", "flat span 9", "flat span 10",
    "textured Gouraud span", "flat span 12", "flat span 13", "per-pixel span",
    "per-pixel textured span", "one-level span",
};

// Built at compile time with the payload size each family needs before depth is added.
constexpr std::array<rtr::OpcodeEntry, op::kSpanCount> spanList() {
    std::array<rtr::OpcodeEntry, op::kSpanCount> list{};
    for (uint32_t k = 0; k < op::kSpanCount; ++k)
        list[k] = {op::span(k), onSpan, static_cast<uint16_t>(10 + 3 * valuesOf(k)), kSpanNames[k]};
    return list;
}
constexpr std::array<rtr::OpcodeEntry, op::kSpanCount> kSpanOps = spanList();
// Ties positions in the table to the named opcodes; the bare numbers in valuesOf and onSpan rely
// on this.
static_assert(kSpanOps[7].opcode == op::kSpanGouraud && kSpanOps[11].opcode == op::kSpanTextured &&
              kSpanOps[14].opcode == op::kSpanPerPixel && kSpanOps[16].opcode == op::kSpanLevel);
static_assert(rtr::validList(kSpanOps));

}  // namespace

// The check keeps reads inside the payload and writes inside the fixed arrays. False means a
// malformed request; an empty clip returns true, as there is simply nothing to draw.
bool walkSpans(const uint32_t *words, uint32_t count, int32_t values, SpanRowFn fn, void *user) {
    if (values < 0 || values > kMaxValues || count < 10u + 3u * static_cast<uint32_t>(values)) return false;
    float w[10];
    for (int i = 0; i < 10; ++i) w[i] = f32(words[i]);
    float plane[3 * kMaxValues];
    for (int32_t i = 0; i < 3 * values; ++i) plane[i] = f32(words[10 + i]);
    Clip clip = viewportClip();
    if (clip.empty()) return true;
    // Words 3 to 5 are the heights of the top, middle and bottom vertices. Word 0 is the top x, 1
    // and 2 are the right and left x where the lower part starts, and 6 to 9 are the right and
    // left slopes of the two parts.
    const float ax = w[0], ay = w[3], by = w[4], cy = w[5];
    float a = ay - 0.5f;
    // Picks the highest row whose centre is not above the vertex. Truncation would turn -0.2 into
    // row 0, whose centre at 0.5 lies above a vertex at 0.3, so negative values are sent to -1.
    int32_t first = a < 0.f ? -1 : itrunc(a);
    int32_t last1 = itrunc(by + 0.5f);
    // The right edge starts one pixel in, so the run excludes its right boundary: where both edges
    // still meet at x = 10, right is 9 and left is 10, and the row is skipped.
    walkPart(first, last1, ay, ax - 1.0f, ax, w[6], w[7], plane, values, clip, fn, user);
    // Starts one row below the upper part, so the row at the middle vertex is not drawn twice,
    // which would show when blending.
    walkPart(last1 - 1, itrunc(cy + 0.5f), by, w[1], w[2], w[8], w[9], plane, values, clip, fn, user);
    return true;
}

std::span<const rtr::OpcodeEntry> spanOps() { return kSpanOps; }

}  // namespace pxn
