// Triangle spans: rows of the pipe node's triangle setup, each run filled by
// the routine of its family (flat, Gouraud, one level), with or without the
// depth test and transparency, and mirrored as one run per row.
#include "internal.h"

namespace pxn {
namespace {

constexpr int32_t kMaxValues = 16;

struct Fill {
    BufferSet *set;
    uint32_t colour;  // flat families
    float t, keep;    // transparency t and 1 - t
    int32_t first;    // index of the first colour value (after depth)
};

inline uint32_t blendChannel(float fresh, uint32_t old, const Fill &f) {
    return channel(f.keep * fresh + f.t * static_cast<float>(old));
}

inline uint32_t blendWord(uint32_t fresh, uint32_t old, const Fill &f) {
    uint32_t out = old & 0xFF000000u;
    for (int s = 0; s < 24; s += 8)
        out |= blendChannel(static_cast<float>((fresh >> s) & 255u), (old >> s) & 255u, f) << s;
    return out;
}

inline uint32_t gouraud(float r, float g, float b, uint32_t old) {
    return channel(r) | channel(g) << 8 | channel(b) << 16 | (old & 0xFF000000u);
}

template <bool Depth, bool Blend>
void flatRow(const SpanRow &row, void *user) {
    const Fill &f = *static_cast<const Fill *>(user);
    BufferSet &s = *f.set;
    uint32_t *px = colourRow(s, s.colour, row.row);
    if (!Depth) {
        for (int32_t x = row.xFirst; x <= row.xLast; ++x) px[x] = f.colour;
    } else {
        float *zr = s.z + static_cast<size_t>(row.row) * static_cast<size_t>(s.width);
        float z = row.start[0];
        const float dz = row.step[0];
        for (int32_t x = row.xLast; x >= row.xFirst; --x, z += dz) {
            if (zr[x] >= z) {
                px[x] = Blend ? blendWord(f.colour, px[x], f) : f.colour;
                zr[x] = z;
            }
        }
    }
    mirrorRow(row.xFirst, row.xLast, row.row, px + row.xFirst);
}

template <bool Depth, bool Blend>
void gouraudRow(const SpanRow &row, void *user) {
    const Fill &f = *static_cast<const Fill *>(user);
    BufferSet &s = *f.set;
    uint32_t *px = colourRow(s, s.colour, row.row);
    const int32_t c = f.first;
    float r = row.start[c], g = row.start[c + 1], b = row.start[c + 2];
    const float dr = row.step[c], dg = row.step[c + 1], db = row.step[c + 2];
    float z = Depth ? row.start[0] : 0.f;
    const float dz = Depth ? row.step[0] : 0.f;
    float *zr = Depth ? s.z + static_cast<size_t>(row.row) * static_cast<size_t>(s.width) : nullptr;
    for (int32_t x = row.xLast; x >= row.xFirst; --x) {
        bool write = true;
        if (Depth) {
            write = zr[x] >= z;
            if (write) zr[x] = z;
        }
        if (write) {
            uint32_t old = px[x];
            if (Blend)
                px[x] = blendChannel(r, old & 255u, f) | blendChannel(g, (old >> 8) & 255u, f) << 8 |
                        blendChannel(b, (old >> 16) & 255u, f) << 16 | (old & 0xFF000000u);
            else
                px[x] = gouraud(r, g, b, old);
        }
        r += dr;
        g += dg;
        b += db;
        if (Depth) z += dz;
    }
    mirrorRow(row.xFirst, row.xLast, row.row, px + row.xFirst);
}

template <bool Depth>
void levelRow(const SpanRow &row, void *user) {
    const Fill &f = *static_cast<const Fill *>(user);
    BufferSet &s = *f.set;
    uint32_t *px = colourRow(s, s.colour, row.row);
    float v = row.start[f.first];
    const float dv = row.step[f.first];
    float z = Depth ? row.start[0] : 0.f;
    const float dz = Depth ? row.step[0] : 0.f;
    float *zr = Depth ? s.z + static_cast<size_t>(row.row) * static_cast<size_t>(s.width) : nullptr;
    for (int32_t x = row.xLast; x >= row.xFirst; --x, v += dv, z += dz) {
        if (Depth) {
            if (!(zr[x] >= z)) continue;
            zr[x] = z;
        }
        uint32_t l = channel(v);
        px[x] = l | l << 8 | l << 16 | (px[x] & 0xFF000000u);
    }
    mirrorRow(row.xFirst, row.xLast, row.row, px + row.xFirst);
}

// Values per span opcode 0x118 + 4k.
int32_t valuesOf(uint32_t k) {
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
    uint32_t k = (static_cast<uint32_t>(r.opcode) - 0x118u) >> 2;
    bool depth = (st.renderFlags & 4) != 0;
    int32_t values = valuesOf(k) + (depth ? 1 : 0);
    if (r.count < 10u + 3u * static_cast<uint32_t>(values)) {
        rtr::reportUnprocessed(r);
        return;
    }
    // Per-pixel lighting families belong to the shading code, not built here.
    if (k == 14 || k == 15) {
        rtr::reportUnprocessed(r);
        return;
    }
    BufferSet &s = live();
    if (!s.colour) return;
    bool useDepth = depth && s.z;  // the depth forms need a Z buffer
    bool blend = st.transparency > 0.f;
    Fill f{&s, st.shadingType != 0 ? st.facet.word : st.current.word, st.transparency,
           1.f - st.transparency, depth ? 1 : 0};
    SpanRowFn fn;
    if (k == 7 || k == 11) {
        // 0x144 draws its colours; the texture is applied where texturing exists.
        fn = useDepth ? (blend ? gouraudRow<true, true> : gouraudRow<true, false>)
                      : (blend ? gouraudRow<false, true> : gouraudRow<false, false>);
    } else if (k == 16) {
        fn = useDepth ? levelRow<true> : levelRow<false>;
    } else {
        // Without depth the plain fill serves, transparent or not.
        fn = useDepth ? (blend ? flatRow<true, true> : flatRow<true, false>) : flatRow<false, false>;
    }
    walkSpans(r.payload, r.count, values, fn, &f);
}

// One part of the triangle: rows `top` down to `bottom`, edges through
// (xr, yRef) and (xl, yRef) with slopes sr, sl.
void walkPart(int32_t top, int32_t bottom, float yRef, float xr, float xl, float sr, float sl,
              const float *plane, int32_t values, const Clip &clip, SpanRowFn fn, void *user) {
    if (top > clip.y1) top = clip.y1;
    if (bottom < clip.y0) bottom = clip.y0;
    float start[kMaxValues], step[kMaxValues];
    for (int32_t k = 0; k < values; ++k) step[k] = -plane[3 * k];
    for (int32_t row = top; row >= bottom; --row) {
        float d = yRef - static_cast<float>(row) - 0.5f;
        int32_t right = itrunc(xr - sr * d + 0.5f), left = itrunc(xl - sl * d + 0.5f);
        if (right > clip.x1) right = clip.x1;
        if (left < clip.x0) left = clip.x0;
        if (left > right) continue;
        float cx = static_cast<float>(right) + 0.5f, cy = static_cast<float>(row) + 0.5f;
        for (int32_t k = 0; k < values; ++k)
            start[k] = plane[3 * k] * cx + plane[3 * k + 1] * cy + plane[3 * k + 2];
        fn(SpanRow{row, left, right, start, step}, user);
    }
}

}  // namespace

bool walkSpans(const uint32_t *words, uint32_t count, int32_t values, SpanRowFn fn, void *user) {
    if (values < 0 || values > kMaxValues || count < 10u + 3u * static_cast<uint32_t>(values)) return false;
    float w[10];
    for (int i = 0; i < 10; ++i) w[i] = f32(words[i]);
    float plane[3 * kMaxValues];
    for (int32_t i = 0; i < 3 * values; ++i) plane[i] = f32(words[10 + i]);
    Clip clip = viewportClip();
    if (clip.empty()) return true;
    const float ax = w[0], ay = w[3], by = w[4], cy = w[5];
    float a = ay - 0.5f;
    int32_t first = a < 0.f ? -1 : itrunc(a);
    int32_t last1 = itrunc(by + 0.5f);
    walkPart(first, last1, ay, ax - 1.0f, ax, w[6], w[7], plane, values, clip, fn, user);
    walkPart(last1 - 1, itrunc(cy + 0.5f), by, w[1], w[2], w[8], w[9], plane, values, clip, fn, user);
    return true;
}

void installSpans() {
    for (uint16_t op = 0x118; op <= 0x158; op = static_cast<uint16_t>(op + 4))
        rtr::installHandler(rtr::kPixelNode, op, onSpan, 10);
}

}  // namespace pxn
