// Host-side entries with logic of their own: defaults, shading, material,
// lights, the vertex accumulator, flag-driven primitives and meshes, matrix
// read-backs and inverses, the projection depth.
#include <cmath>
#include <cstring>

#include "internal.h"

namespace art {
namespace {

const struct ART_functions &T() { return ART_functions.table; }

// Gauss-Jordan with partial pivoting in double; false (m untouched) when the
// largest pivot is below 1e-12 of the largest element.
bool invert(float *m) {
    // Each row holds the matrix on the left and the identity on the right; the row operations that
    // turn the left half into the identity leave the inverse in the right half.
    double a[4][8];
    double largest = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[r * 4 + c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
            largest = std::fmax(largest, std::fabs(a[r][c]));
        }
    // The negated test also rejects an all-zero matrix, which has no scale to measure pivots
    // against.
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // The threshold scales with the input: with a largest element of 1000, a pivot under 1e-9
        // fails. Written as a negated >= so that a NaN pivot fails too.
        if (!(std::fabs(a[p][c]) >= 1e-12 * largest)) return false;
        if (p != c)
            for (int k = 0; k < 8; ++k) std::swap(a[p][k], a[c][k]);
        double inv = 1.0 / a[c][c];
        for (int k = 0; k < 8; ++k) a[c][k] *= inv;
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed.
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            double f = a[r][c];
            if (f != 0)
                for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    // m is written only here, after every pivot has passed, which is what lets a failed call leave
    // it as it was.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r * 4 + c] = static_cast<float>(a[r][c + 4]);
    return true;
}

void sendMatrixTransposed(const char *who, uint16_t opcode, const float *m) {
    uint32_t w[16];
    // Word k takes row k % 4, column k / 4, so word 1 is m[4] and word 4 is m[1].
    for (int k = 0; k < 16; ++k) w[k] = word(m[(k % 4) * 4 + k / 4]);
    send(who, opcode, w, 16);
}

}  // namespace

namespace impl {

void set_defaults(void) {
    const struct ART_functions &t = T();
    set_viewport(0, ARTscreen_x, 0, ARTscreen_y);
    set_depth_range(-1.0f, 0.0f);
    t.set_surface_mode(3);
    t.select_basis(0, 0);
    t.set_patch_resolution(16, 16);
    t.set_sphere_resolution(16, 16);
    t.set_smooth_flags(0);
    t.set_rotate_x(0.f);
    t.set_rotate_y(0.f);
    t.set_rotate_z(0.f);
    set_render_flags(0);
    t.set_backface_cull(0);
    t.set_two_sided(0);
    t.set_front_winding(0);
    t.set_smooth_flags(0);
    set_render_flags(0);
    t.set_color(1.f, 1.f, 1.f);
    t.set_color_alpha(0);
    t.load_identity();
    t.ortho2(0.f, static_cast<float>(ARTscreen_x), 0.f, static_cast<float>(ARTscreen_y));
    t.set_texture_blend(0.7f, 0.7f);
    t.set_texture_transparency(0);
    set_shading(0);
    t.set_ambient(1.f, 1.f, 1.f);
    // Thirteen entries because set_material reads up to index 12; index 11 is skipped there.
    const float material[13] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 1.0f, 0, 0, 0};
    set_material(material);
}

// When both low bits are set, the whole mode word goes out with bit 7 flipped, so 3 is sent as
// 0x83. Any other mode is cut to its low two bits.
void set_shading(int32_t mode) {
    HostState &h = host();
    uint32_t m = static_cast<uint32_t>(mode), value;
    if ((m & 3) == 3) {
        value = m ^ 0x80u;
        // Bit 2 is added only to the word sent. The stored renderFlags stay as the caller set
        // them, so a later set_render_flags sends its own value without this bit.
        uint32_t flags = static_cast<uint32_t>(h.renderFlags) | 4u;
        send("set_shading", 0x807C, &flags, 1);
    } else {
        value = m & 3;
    }
    // Taken from the full mode, since the masked value may have lost bit 13. ARTput_light_source
    // reads this flag, so a change affects only lights put afterwards.
    h.premultiply = (m & 0x2000u) == 0;
    h.shading = value;
    send("set_shading", 0x80B0, &value, 1);
}

// Flips bit 7 back, so mode 3, stored as 0x83, reads as 3. A mode stored masked gets the bit set
// instead: 1 reads as 0x81.
int32_t get_shading(void) { return static_cast<int32_t>(host().shading ^ 0x80u); }

void set_material(const float *mat) {
    if (!mat) {
        complain("set_material: null material\n");
        return;
    }
    uint32_t w[12];
    for (int i = 0; i < 11; ++i) w[i] = word(mat[i]);
    w[11] = word(mat[12]);
    send("set_material", 0x825C, w, 12);
}

// Packs the light number and then the fields its type needs. The type is the low three bits of
// kind, so 10 is handled as 2. With premultiply on, rec[11] is read for every type, so the record
// must reach that far.
int32_t ARTput_light_source(int32_t kind, int32_t light, const float *rec) {
    if (!rec) {
        complain("ARTput_light_source: null light record\n");
        return 1;
    }
    if (light < 0 || light >= 4096) {
        complain("ARTput_light_source: light number %d out of range (0..4095)\n", light);
        return 1;
    }
    const bool pre = host().premultiply;
    const float intensity = pre ? rec[11] : 0.f;
    // Sized for the longest case, type 5: 1 number, 6 floats, 3 colour, 2 extra and 1 intensity
    // make 13.
    uint32_t w[13];
    uint32_t n = 0;
    w[n++] = word(light);
    // With premultiply on, a component of 0.5 and rec[11] of 2 go out as 1.0, followed later by
    // intensity 2. With it off they go out as 0.5 and 0.
    auto colour = [&] {
        for (int i = 6; i < 9; ++i) w[n++] = word(pre ? rec[i] * rec[11] : rec[i]);
    };
    uint16_t opcode;
    switch (kind & 7) {
        case 1:
            opcode = 0x8244;
            for (int i = 3; i < 9; ++i) w[n++] = word(rec[i]);  // the colour unscaled
            break;
        case 2:
            opcode = 0x8248;
            for (int i = 0; i < 3; ++i) w[n++] = word(rec[i]);
            colour();
            w[n++] = word(intensity);
            break;
        case 3:
            opcode = 0x824C;
            for (int i = 0; i < 6; ++i) w[n++] = word(rec[i]);
            colour();
            w[n++] = word(rec[9]);
            w[n++] = word(intensity);
            break;
        case 5:
            opcode = 0x8250;
            for (int i = 0; i < 6; ++i) w[n++] = word(rec[i]);
            colour();
            w[n++] = word(rec[9]);
            w[n++] = word(rec[10]);
            w[n++] = word(intensity);
            break;
        default:
            complain("ARTput_light_source: incorrect light type %d\n", kind & 7);
            return 1;
    }
    send("ARTput_light_source", opcode, w, n);
    return 0;
}

int32_t switch_light(int32_t kind, int32_t light, int32_t on) {
    if (light >= 4096) {
        complain("switch_light: light number %d out of range (below 4096)\n", light);
        return 1;
    }
    uint32_t w[3] = {word(kind), word(light), word(on)};
    send("switch_light", 0x8254, w, 3);
    return 0;
}

// Draws the accumulated vertices as a fan around the first one and then empties the accumulator.
// Five vertices give the triangles 0-1-2, 0-2-3 and 0-3-4; fewer than three draw nothing but are
// still discarded.
void flush_vertices(void) {
    HostState &h = host();
    static const int32_t order[4] = {2, 3, 0, 1};  // 6, 8, 3, 5 words
    static const int32_t sizes[4] = {3, 5, 6, 8};
    static const uint16_t opcodes[4] = {0x00E8, 0x00F0, 0x00EC, 0x00F4};
    for (int32_t slot : order) {
        int32_t n = h.accCount[slot];
        if (n == 0) continue;
        const int32_t size = sizes[slot];
        for (int32_t i = 1; n >= 3 && i + 1 < n; ++i) {
            float tri[24];
            std::memcpy(tri, h.accumulator, static_cast<size_t>(size) * 4);
            std::memcpy(tri + size, h.accumulator + i * size, static_cast<size_t>(size) * 4);
            std::memcpy(tri + 2 * size, h.accumulator + (i + 1) * size, static_cast<size_t>(size) * 4);
            sendVertices("flush_vertices", opcodes[slot], 3, size, tri);
        }
        // Only the first non-empty slot in the order is drawn; the counts of the others are
        // dropped by the reset below.
        break;
    }
    h.accIndex = 0;
    for (int32_t &c : h.accCount) c = 0;
}

int32_t draw_flagged(int32_t n, int32_t flags, const float *v, int32_t opcode) {
    uint32_t op = static_cast<uint32_t>(opcode) & 0x7FFFu;
    // The table index is the opcode without bit 15, divided by 4, so 0x80E8 and 0x00E8 share entry
    // 58. The last test stops values that the cast to 16 bits would silently truncate, negative
    // ones included.
    if (op == 0 || (op >> 2) >= rtr::kTableEntries || static_cast<uint32_t>(opcode) > 0xFFFFu) {
        complain("draw_flagged: opcode 0x%x refused\n", static_cast<unsigned>(opcode));
        return 1;
    }
    return sendVertices("draw_flagged", static_cast<uint16_t>(opcode), n, flaggedSize(flags), v);
}

int32_t mesh_start(int32_t n, int32_t flags, const float *v) {
    HostState &h = host();
    const int32_t size = flaggedSize(flags);
    const int32_t most = static_cast<int32_t>((rtr::kCommandWords - 1) / static_cast<uint32_t>(size));
    // Bad arguments go straight to sendVertices for its result, before the mesh state changes or
    // the flags command is sent, so an earlier mesh can still be continued.
    if (n < 0 || n > most || (n > 0 && !v)) return sendVertices("mesh_start", 0x02A0, n, size, v);
    h.meshN = n;
    h.meshFlags = flags;
    h.meshStarted = true;
    uint32_t f = word(flags);
    send("mesh_start", 0x829C, &f, 1);
    return sendVertices("mesh_start", 0x02A0, n, size, v);
}

// Reuses the count and flags saved by mesh_start, so v must hold as many vertices in the same
// layout. The started flag is not cleared, so calls can be repeated.
int32_t mesh_continue(const float *v) {
    HostState &h = host();
    if (!h.meshStarted) {
        complain("mesh_continue: no mesh was started\n");
        return 1;
    }
    return sendVertices("mesh_continue", 0x82A4, h.meshN, flaggedSize(h.meshFlags), v);
}

int32_t bounding_box(float x, float y, float z, float dx, float dy, float dz) {
    uint32_t w[24];
    // The bits of i pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. The extents are
    // subtracted, so corner 5 is (x - dx, y, z - dz).
    for (int i = 0; i < 8; ++i) {
        w[3 * i] = word(i & 1 ? x - dx : x);
        w[3 * i + 1] = word(i & 2 ? y - dy : y);
        w[3 * i + 2] = word(i & 4 ? z - dz : z);
    }
    send("bounding_box", 0x0224, w, 24);
    return 0;
}

void clear_graded(float a, float b, float c, float d, float e, float f, float g, float hh, float i, float split) {
    float s = split >= 0.f ? (split <= 1.f ? split : 1.f) : 0.f;  // NaN gives 0
    const float v[10] = {a, b, c, d, e, f, g, hh, i, s};
    uint32_t w[10];
    for (int k = 0; k < 10; ++k) w[k] = word(v[k]);
    send("clear_graded", 0x005C, w, 10);
}

void set_render_flags(int32_t flags) {
    // Kept so that set_shading can resend these flags with its own bit added.
    host().renderFlags = flags;
    uint32_t w = word(flags);
    send("set_render_flags", 0x807C, &w, 1);
}

void push_projection(void) {
    // A host-side count of the stack depth for the current entry, held within 0 to 32. The command
    // is sent even at the limit; get_composite uses the count to decide whether it may push.
    int32_t &d = host().projectionDepth[host().current];
    if (d < 32) ++d;
    send("push_projection", 0x8284, nullptr, 0);
}

void pop_projection(void) {
    int32_t &d = host().projectionDepth[host().current];
    if (d > 0) --d;
    send("pop_projection", 0x8280, nullptr, 0);
}

int32_t get_inverse_transform(float *m) {
    float t[16];
    if (!m) return readMatrix("get_transform", 0x8184, 0x0184, nullptr);
    // Working on a copy keeps m unchanged on failure. It starts from m, so any element readMatrix
    // leaves alone keeps the caller's value; m must therefore be readable on entry.
    std::memcpy(t, m, sizeof t);
    if (readMatrix("get_transform", 0x8184, 0x0184, t) != 0) return 6;
    if (!invert(t)) return 6;
    std::memcpy(m, t, sizeof t);
    return 0;
}

int32_t get_inverse_project(float *m) {
    float t[16];
    if (!m) return readMatrix("get_project", 0x8274, 0x0274, nullptr);
    std::memcpy(t, m, sizeof t);
    if (readMatrix("get_project", 0x8274, 0x0274, t) != 0) return 6;
    if (!invert(t)) return 6;
    std::memcpy(m, t, sizeof t);
    return 0;
}

int32_t get_normal_transform(float *m) {
    if (!m) {
        complain("get_normal_transform: null matrix\n");
        return 1;
    }
    if (send("get_normal_transform", 0x8198, nullptr, 0) != 0) return -1;
    Reply r = receive("get_normal_transform", 0x0198);
    if (!r.present) {
        release();
        return -1;
    }
    float n[9];
    for (int k = 0; k < 9; ++k) n[k] = 0;
    bool full = r.count >= 9;
    // The words are copied out before release, and nothing reads the reply after it.
    for (uint32_t k = 0; k < r.count && k < 9; ++k) n[k] = asFloat(r.words[k]);
    release();
    // A short reply fills only the elements it carries, placed as in the full case, and still
    // returns 0. Word 5 lands in m[9] either way.
    if (!full) {
        // Only the words carried are copied.
        for (uint32_t k = 0; k < r.count && k < 9; ++k) m[(k % 3) * 4 + k / 3] = n[k];
        return 0;
    }
    // The nine words are transposed into the upper 3x3, and the rest is filled in as in an
    // identity matrix.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i * 4 + j] = (i < 3 && j < 3) ? n[j * 3 + i] : (i == 3 && j == 3 ? 1.f : 0.f);
    return 0;
}

// Returns transform times projection. Normally the transform is multiplied onto a pushed copy of
// the projection and the result read back; m is written only on success.
int32_t get_composite(float *m) {
    if (!m) {
        complain("get_composite: null matrix\n");
        return 1;
    }
    HostState &h = host();
    float v[16], p[16];
    std::memcpy(v, m, sizeof v);
    if (readMatrix("get_transform", 0x8184, 0x0184, v) != 0) return -1;
    int32_t &depth = h.projectionDepth[h.current];
    if (depth < 32) {
        send("get_composite", 0x8284, nullptr, 0);
        ++depth;
        sendMatrixTransposed("get_composite", 0x8278, v);
        std::memcpy(p, m, sizeof p);
        int32_t rc = readMatrix("get_project", 0x8274, 0x0274, p);
        // The pop comes before rc is checked, so a failed read still leaves the stack and the
        // depth count balanced.
        send("get_composite", 0x8280, nullptr, 0);
        --depth;
        if (rc != 0) return -1;
        std::memcpy(m, p, sizeof p);
        return 0;
    }
    // A full projection stack cannot take the push: multiply here.
    std::memcpy(p, m, sizeof p);
    if (readMatrix("get_project", 0x8274, 0x0274, p) != 0) return -1;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += v[i * 4 + k] * p[k * 4 + j];
            // Writing into m during the loop is fine because both factors are already held in v
            // and p.
            m[i * 4 + j] = s;
        }
    return 0;
}

}  // namespace impl

namespace guard {
// Returns 1 and keeps the previous values when either count is too small; otherwise stores both
// and returns 0.
int32_t set_sphere_resolution(int32_t nu, int32_t nv) {
    if (nu < 4 || nv < 3) return 1;
    host().sphereNu = nu;
    host().sphereNv = nv;
    return 0;
}
int32_t set_patch_resolution(int32_t nu, int32_t nv) {
    if (nu < 2 || nv < 2) return 1;
    host().patchNu = nu;
    host().patchNv = nv;
    return 0;
}
// Checks only the index, 0 to 7; the matrix pointer is ignored and nothing is stored.
int32_t define_basis(const float *, int32_t index) { return index < 0 || index > 7 ? 1 : 0; }
int32_t select_basis(int32_t u, int32_t v) { return u < 0 || u > 7 || v < 0 || v > 7 ? 1 : 0; }
}  // namespace guard

}  // namespace art
