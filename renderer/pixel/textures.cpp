// Textures and mappings: loading textures from image files, windows of
// them as mappings, the role selection, the blend, bump conversion, and the
// textured Gouraud span. Mappings refer to their texture by id as well as by
// texel address, so freeing or reloading a texture empties them.
#include "textures.h"

#include <cstring>
#include <new>

#include "quillhost/host.h"
#include "renderer/imagefile.h"

namespace pxn {
namespace {

// Step for both tables, so capacities stay multiples of 64. Texture ids index the table directly
// and slot 0 is never handed out, so loading id 64 into an empty table makes 128 records.
constexpr int32_t kGrowth = 64;

// State shared by the request handlers and the span routines. A texture sits at its id, a mapping
// at its number minus 1, and role holds mapping numbers with 0 for none.
struct Tables {
    Texture *textures = nullptr;
    int32_t textureCapacity = 0;
    Mapping *mappings = nullptr;
    int32_t mappingCapacity = 0;
    int32_t mappingCount = 0;  // numbers issued, stored or not
    int32_t role[kRoleCount] = {};
    // Weights used until a blend request arrives. keep must stay 1 - a, or textured pixels get
    // lighter or darker than their two sources.
    float a = 0.7f, keep = 0.3f, b = 0.7f;
};
Tables g;

// Runs over the capacity, not mappingCount, because numbers are also issued when growing failed.
// Id 0 matches the empty mappings, which come out unchanged.
void emptyMappingsOf(int32_t id) {
    for (int32_t i = 0; i < g.mappingCapacity; ++i)
        if (g.mappings[i].texture == id) {
            uint32_t code = g.mappings[i].code;
            g.mappings[i] = Mapping{};
            g.mappings[i].code = code;
        }
}

// Needs an id below textureCapacity; an empty record is fine. Emptying the mappings belongs to the
// free, since they hold raw pointers into the pixels.
void freeTexture(int32_t id) {
    Texture &t = g.textures[id];
    if (t.pixels) memutilFuncsP->free(t.pixels);
    t = Texture{};
    emptyMappingsOf(id);
}

// Numbering starts again at 1, so the roles are cleared too: a role still holding 3 would
// otherwise pick up whatever mapping is defined third next.
void freeMappingTable() {
    if (g.mappings) memutilFuncsP->free(g.mappings);
    g.mappings = nullptr;
    g.mappingCapacity = g.mappingCount = 0;
    for (int32_t &r : g.role) r = 0;
}

// Goes through freeTexture so that mappings lose their texels as well. Their records, numbers and
// roles stay, and samplerFor then returns false for them.
void freeTextureTable() {
    for (int32_t i = 0; i < g.textureCapacity; ++i) freeTexture(i);
    if (g.textures) memutilFuncsP->free(g.textures);
    g.textures = nullptr;
    g.textureCapacity = 0;
}

// Grows a table by 64 records at a time until index fits.
template <typename T>
bool grow(T *&table, int32_t &capacity, int32_t index) {
    if (index < capacity) return true;
    int32_t cap = capacity;
    while (cap <= index) cap += kGrowth;
    // The old table is released only after this allocation succeeds, so on failure the records and
    // capacity are as before. On success the records move, and pointers from texture() or
    // mapping() into this table end here.
    auto *p = static_cast<T *>(memutilFuncsP->allocate(sizeof(T) * static_cast<size_t>(cap), kTag));
    if (!p) {
        setError(rtr::kStatusNoMemory);
        return false;
    }
    // The new block is raw memory, so each record is constructed in place: copies up to the old
    // capacity, default records after it.
    for (int32_t i = 0; i < cap; ++i) new (&p[i]) T(i < capacity ? table[i] : T{});
    if (table) memutilFuncsP->free(table);
    table = p;
    capacity = cap;
    return true;
}

// Reads the window (x, y, w, h) of an image file into the texture; the
// window is clipped again to the file as it is now.
bool readTexture(Texture &t, const char *path, int32_t x, int32_t y, int32_t w, int32_t h) {
    rim::ImageReader img;
    if (!img.open(path, "PNread_texture")) return false;
    const rim::Header &hd = img.header();
    if (rtr::settings().nodeDebug & 1)
        rtr::diag("Loading: %s\tmode: %s\tsize: %4d x %4d\n", path, rim::kindName(hd.kind),
                  static_cast<int>(hd.width), static_cast<int>(hd.height));
    if (hd.kind != rim::kRgbaPacked && hd.kind != rim::kRgbPacked && hd.kind != rim::kCel && hd.kind != rim::kGif) {
        rtr::diag("PNload_texture: Unsupported image format %d\n", static_cast<int>(hd.kind));
        return false;
    }
    // The negative test comes first, because the casts to unsigned would turn -1 into a huge value
    // before it is compared with the header's size.
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= hd.width || static_cast<uint32_t>(y) >= hd.height || w < 1 ||
        h < 1) {
        rtr::diag("PNread_texture: window outside %s\n", path);
        return false;
    }
    // Computed in 64 bits because the header sizes are unsigned. A file 100 wide with x = 10
    // leaves 90 columns, so w = 200 becomes 90.
    int64_t cw = static_cast<int64_t>(hd.width) - x, ch = static_cast<int64_t>(hd.height) - y;
    if (w > cw) w = static_cast<int32_t>(cw);
    if (h > ch) h = static_cast<int32_t>(ch);
    // The limit also keeps both sizes within the int16_t fields of Texture.
    if (w > 4096) w = 4096;
    if (h > 4096) h = 4096;
    if (!img.prepare()) return false;
    // Zeroed, so 24-bit textures have byte 3 = 0.
    auto *pixels = static_cast<uint32_t *>(
        memutilFuncsP->allocateZeroed(static_cast<size_t>(w) * static_cast<size_t>(h), 4, kTag));
    // Holds one full file row; the w words from column x are then copied out of it.
    auto *line = static_cast<uint32_t *>(memutilFuncsP->allocate(static_cast<size_t>(hd.width) * 4, kTag));
    bool ok = pixels && line;
    if (!ok) rtr::diag("PNread_texture: error allocating texture memory\n");
    for (int32_t r = 0; ok && r < h; ++r) {
        ok = img.row(static_cast<uint32_t>(y + r), line);
        if (ok) std::memcpy(pixels + static_cast<size_t>(r) * static_cast<size_t>(w), line + x, static_cast<size_t>(w) * 4);
        else rtr::diag("PNread_texture: error reading image file\n");
    }
    // The row buffer goes on both outcomes. The pixels are freed only on failure, since after
    // success the texture owns them.
    if (line) memutilFuncsP->free(line);
    if (!ok) {
        if (pixels) memutilFuncsP->free(pixels);
        rtr::diag("PNread_texture\n");
        return false;
    }
    t.pixels = pixels;
    t.width = static_cast<int16_t>(w);
    t.height = static_cast<int16_t>(h);
    return true;
}

// An empty request frees all textures. Otherwise words 0 to 4 are id, x, y, width and height, and
// the file name follows.
void onLoadTexture(rtr::Request &r) {
    if (r.count == 0) {
        freeTextureTable();
        return;
    }
    const char *path = rim::requestPath(r.payload, r.count, 5);
    const int32_t id = static_cast<int32_t>(r.payload[0]);
    if (!path || id < 1 || id > kMaxTextureId) {
        rtr::diag("PNload_texture: bad texture id %d or file name\n", id);
        setError(-1);
        return;
    }
    // grow has already set the status when it fails, so no second error is set here.
    if (!grow(g.textures, g.textureCapacity, id)) return;
    freeTexture(id);  // a reload frees the old pixels and empties their mappings first
    if (!readTexture(g.textures[id], path, static_cast<int32_t>(r.payload[1]), static_cast<int32_t>(r.payload[2]),
                     static_cast<int32_t>(r.payload[3]), static_cast<int32_t>(r.payload[4])))
        setError(-1);
}

// An empty request frees the table. The words come as code, width, x, height, y, with each size
// ahead of its offset.
void onDefineMapping(rtr::Request &r) {
    if (r.count == 0) {
        freeMappingTable();
        return;
    }
    if (r.count < 5) {
        rtr::reportUnprocessed(r);
        return;
    }
    const uint32_t code = r.payload[0];
    const int32_t width = static_cast<int32_t>(r.payload[1]), x = static_cast<int32_t>(r.payload[2]);
    const int32_t height = static_cast<int32_t>(r.payload[3]), y = static_cast<int32_t>(r.payload[4]);
    // Every definition takes its number, stored or not, to stay in step with the host.
    const int32_t number = ++g.mappingCount;
    // If this fails the number is used up without a record, and mapping() returns null for it.
    if (!grow(g.mappings, g.mappingCapacity, number - 1)) return;
    Mapping m;
    m.code = code;
    // The low 12 bits name the texture and bit 12 asks for bump conversion: code 0x1003 converts
    // texture 3 and maps it.
    const int32_t id = static_cast<int32_t>(code & 0xFFF);
    const Texture *t = code <= kMaxMappingCode ? texture(id) : nullptr;
    if ((width != 0 || height != 0) && t) {
        // Converts the whole texture in place, not just the window, and does so before the window
        // is tested. Other mappings of the same texture see the converted texels.
        if (code & 0x1000) makeBump(t->pixels, t->width, t->height);
        if (x >= 0 && y >= 0 && x < t->width && y < t->height) {
            // Clips to the texture: 256 wide with x = 200 and width = 100 gives w = 56. The scale
            // is then 55, so that u = 1 lands on the last column.
            const int32_t w = width < t->width - x ? width : t->width - x;
            const int32_t h = height < t->height - y ? height : t->height - y;
            if (w >= 1 && h >= 1) {
                m.width = w;
                m.height = h;
                m.uScale = static_cast<float>(w - 1);
                m.vScale = static_cast<float>(h - 1);
                m.xOffset = static_cast<float>(x);
                m.yOffset = static_cast<float>(y);
                m.rowStride = static_cast<size_t>(t->width);
                // Points at the window's first texel, so the sampler needs no offsets. The stride
                // remains that of the full texture, because a step down one row crosses it all.
                m.texels = t->pixels + static_cast<size_t>(y) * m.rowStride + static_cast<size_t>(x);
                m.texture = id;
            }
        }
    }
    g.mappings[number - 1] = m;
}

// The role is in the upper half and the number in the lower: 0x00010003 puts mapping 3 in the bump
// role. A number not yet issued clears the role.
void onSelectMapping(rtr::Request &r) {
    const uint32_t role = r.payload[0] >> 16, number = r.payload[0] & 0xFFFF;
    if (role >= kRoleCount) return;
    g.role[role] = number >= 1 && static_cast<int32_t>(number) <= g.mappingCount ? static_cast<int32_t>(number) : 0;
}

void onTextureBlend(rtr::Request &r) {
    g.a = f32(r.payload[0]);
    g.keep = 1.f - g.a;
    g.b = f32(r.payload[1]);
}

// The two entries with 0 accept requests of varying length and look at r.count in their handlers.
// The other two read one and two words without a test of their own.
constexpr rtr::OpcodeEntry kTextureOps[] = {
    {op::kLoadTexture, onLoadTexture, 0, "load texture"},
    {op::kDefineMapping, onDefineMapping, 0, "define mapping"},
    {op::kSelectMapping, onSelectMapping, 1, "select mapping"},
    {op::kTextureBlend, onTextureBlend, 2, "texture blend"},
};
static_assert(rtr::validList(kTextureOps));

// ---- Textured Gouraud --------------------------------------------------------

struct TexFill {
    BufferSet *set;
    Sampler tex;
    bool textured, depth, blend, skipMarked;
    int32_t first;  // index of red
    // a and keep mix texel and span colour; t and tKeep mix the old pixel with that result.
    float a, keep, t, tKeep;
};

// The three choices are template constants, so their tests drop out of the pixel loop.
template <bool Depth, bool Textured, bool Blend>
void texturedRow(const SpanRow &row, void *user) {
    const TexFill &f = *static_cast<const TexFill *>(user);
    BufferSet &s = *f.set;
    uint32_t *px = colourRow(s, s.colour, row.row);
    float *zp = Depth ? s.z + static_cast<size_t>(row.row) * static_cast<size_t>(s.width) : nullptr;
    const int32_t c = f.first;
    // A span carries red, green, blue, u/w, v/w and 1/w, with depth in front when the request has
    // it. That is why c is 0 or 1, and why z0 means depth only in the Depth variants.
    const float r0 = row.start[c], g0 = row.start[c + 1], b0 = row.start[c + 2];
    const float dr = row.step[c], dg = row.step[c + 1], db = row.step[c + 2];
    const float u0 = row.start[c + 3], v0 = row.start[c + 4], q0 = row.start[c + 5];
    const float du = row.step[c + 3], dv = row.step[c + 4], dq = row.step[c + 5];
    const float z0 = row.start[0], dz = row.step[0];
    const float a = f.a, keep = f.keep, t = f.t, tKeep = f.tKeep;
    const bool skipMarked = f.skipMarked;
    const Sampler tex = f.tex;  // a local copy: the stores below cannot alias it
    uint32_t *__restrict out = px;
    // Start values belong to xLast and the walk goes left. Each value is start + step * i, so
    // rounding does not pile up and a skipped pixel does not disturb the next.
    for (int32_t i = 0, x = row.xLast; x >= row.xFirst; ++i, --x) {
        const float fi = static_cast<float>(i);
        float z = 0;
        if (Depth) {
            z = z0 + dz * fi;
            // Equal depth passes. Written as a negated test so that a NaN depth skips the pixel.
            if (!(zp[x] >= z)) continue;
        }
        float col[3] = {r0 + dr * fi, g0 + dg * fi, b0 + db * fi};
        if (Textured) {
            const float w = wOf(q0 + dq * fi);
            float texel[4];
            tex.fetch((u0 + du * fi) * w, (v0 + dv * fi) * w, texel);
            // Byte 3 marks texels to leave out. Leaving before either store keeps both the colour
            // and the depth of what lies behind.
            if (skipMarked && texel[3] >= 0.5f) continue;
            // With a = 0.7 and keep = 0.3, a texel of 200 over a span colour of 100 gives 140 + 30
            // = 170.
            for (int k = 0; k < 3; ++k) col[k] = texel[k] * a + col[k] * keep;
        }
        const uint32_t old = out[x];
        // The top byte of the stored pixel is carried over; only the three colour bytes change.
        uint32_t word = old & 0xFF000000u;
        for (int k = 0; k < 3; ++k) {
            float v = col[k];
            if (Blend) {
                // The clamped channel, then mixed with the old pixel.
                float cl = v > 0.f ? (v < 255.f ? v : 255.f) : 0.f;
                // With t = 0.25, an old value of 80 and a new one of 200 give 20 + 150 = 170.
                // Clamping first keeps an overbright colour from outweighing the old pixel.
                v = static_cast<float>((old >> (8 * k)) & 255u) * t + cl * tKeep;
            }
            word |= channel(v) << (8 * k);
        }
        out[x] = word;
        if (Depth) zp[x] = z;
    }
    mirrorRow(row.xFirst, row.xLast, row.row, px + row.xFirst);
}

template <bool Depth, bool Textured>
SpanRowFn pickBlend(bool blend) {
    return blend ? texturedRow<Depth, Textured, true> : texturedRow<Depth, Textured, false>;
}

}  // namespace

std::span<const rtr::OpcodeEntry> textureOps() { return kTextureOps; }

const Texture *texture(int32_t id) {
    if (id < 1 || id >= g.textureCapacity || !g.textures[id].pixels || g.textures[id].width < 1 ||
        g.textures[id].height < 1)
        return nullptr;
    return &g.textures[id];
}
int32_t mappingCount() { return g.mappingCount; }
// Tests the capacity, so a number issued after a failed growth gives null. A number above
// mappingCount but within the capacity gives an empty record.
const Mapping *mapping(int32_t number) {
    return number >= 1 && number <= g.mappingCapacity ? &g.mappings[number - 1] : nullptr;
}

// The role must be below kRoleCount. On false, out is left as it was; an unset role holds 0, for
// which mapping() gives null.
bool samplerFor(int32_t role, bool bilinear, Sampler &out) {
    const Mapping *m = mapping(g.role[role]);
    if (!m || !m->texels) return false;
    out = Sampler{m->texels, m->rowStride, m->width, m->height, m->uScale, m->vScale, bilinear};
    return true;
}
float textureWeight() { return g.a; }
float bumpScale() { return g.b; }

// Turns brightness differences between neighbours into two slope bytes per texel, keeping the
// upper 16 bits. Intensities are kept for three rows, so a row is read before its pixels are
// overwritten.
bool makeBump(uint32_t *pixels, int32_t width, int32_t height) {
    if (!pixels || width < 1 || height < 1) return true;
    const size_t w = static_cast<size_t>(width);
    // Intensity rows: above, current, below, and row 0 as it was (the last
    // row's neighbour below, read after row 0 has been converted).
    auto *rows = static_cast<float *>(memutilFuncsP->allocate(4 * (w + 2) * sizeof(float), kTag));
    if (!rows) {
        rtr::diag("PNmake_bump: error: could not allocate intensity map\n");
        return false;
    }
    auto intensity = [&](int32_t r, float *dst) {
        const uint32_t *p = pixels + static_cast<size_t>(r) * w;
        for (size_t x = 0; x < w; ++x) {
            uint32_t v = p[x];
            dst[x + 1] = 0.30f * static_cast<float>(v & 255u) + 0.59f * static_cast<float>((v >> 8) & 255u) +
                         0.11f * static_cast<float>((v >> 16) & 255u);
        }
        // Values sit one place to the right to leave room for the wrap: at width 4, dst[0] is
        // pixel 3 and dst[5] is pixel 0.
        dst[0] = dst[w];  // periodic neighbours
        dst[w + 1] = dst[1];
    };
    float *ring[3] = {rows, rows + (w + 2), rows + 2 * (w + 2)};
    float *first = rows + 3 * (w + 2);
    intensity(0, first);
    // The texture wraps vertically too, so the row above row 0 is the last one, read here while it
    // is still unconverted.
    intensity(height - 1, ring[0]);
    std::memcpy(ring[1], first, (w + 2) * sizeof(float));
    for (int32_t r = 0; r < height; ++r) {
        if (r + 1 < height)
            intensity(r + 1, ring[2]);
        else
            std::memcpy(ring[2], first, (w + 2) * sizeof(float));
        uint32_t *p = pixels + static_cast<size_t>(r) * w;
        for (size_t x = 0; x < w; ++x) {
            const int32_t dx = itrunc(ring[1][x + 2] - ring[1][x]);
            const int32_t dy = itrunc(ring[2][x + 1] - ring[0][x + 1]);
            // A flat spot gives 128. A difference of 100 gives 50 - 128 = -78, stored as 178; -100
            // gives 78. The extremes of 255 and -255 give 255 and 0, so the byte does not wrap.
            const uint32_t b0 = static_cast<uint32_t>((dx >> 1) - 128) & 255u;
            const uint32_t b1 = static_cast<uint32_t>((dy >> 1) - 128) & 255u;
            p[x] = (p[x] & 0xFFFF0000u) | b0 | b1 << 8;
        }
        // Only pointers move: the current row becomes the one above, and the oldest buffer is
        // filled with the next row.
        float *t = ring[0];
        ring[0] = ring[1];
        ring[1] = ring[2];
        ring[2] = t;
    }
    memutilFuncsP->free(rows);
    return true;
}

void resetMappings() { freeMappingTable(); }

// With the mapping table gone first, freeing textures has no mappings to empty. The reset comes
// last because it drops the pointers, and it brings back the default blend weights.
void releaseTextures() {
    freeMappingTable();
    freeTextureTable();
    g = Tables{};
}

void texturedSpan(const rtr::Request &r, bool depthValue) {
    State &st = state();
    BufferSet &s = live();
    if (!s.colour) return;
    // The request can carry depth while the buffer set has none. The values are still laid out
    // with depth first, so f.first and the count below follow depthValue, not useDepth.
    const bool useDepth = depthValue && s.z;
    TexFill f{};
    f.set = &s;
    // Without a usable colour mapping the span is drawn as plain Gouraud, and the three texture
    // values are still part of the stride.
    f.textured = samplerFor(kRoleColour, (st.shadingFlags & kShadeColourBilinear) != 0, f.tex);
    f.blend = st.transparency > 0.f;
    f.skipMarked = st.textureTransparency;
    f.first = depthValue ? 1 : 0;
    f.a = g.a;
    f.keep = g.keep;
    f.t = st.transparency;
    f.tKeep = 1.f - st.transparency;
    SpanRowFn fn = useDepth ? (f.textured ? pickBlend<true, true>(f.blend) : pickBlend<true, false>(f.blend))
                            : (f.textured ? pickBlend<false, true>(f.blend) : pickBlend<false, false>(f.blend));
    walkSpans(r.payload, r.count, 6 + (depthValue ? 1 : 0), fn, &f);
}

}  // namespace pxn
