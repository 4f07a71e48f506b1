// Pipe node state: window contexts with their matrices, stacks and
// viewport; the view and projection commands; lights and material; the
// small state requests.
#include <cstring>
#include <new>

#include "internal.h"
#include "quillhost/host.h"

namespace ppn {
namespace {

// One record for the whole node: the context table, the colour, the material, the stored transform
// amounts and the mode flags are shared by the handlers below. Only the view, projection,
// viewport, stacks and lights belong to a single context.
State g_state;
Context g_fallback;  // used while context 0 could not be allocated

// Each matrix has one row per control point and its columns are the weights of t^3, t^2, t and 1.
// Row 0 of the first is -t^3 + 3t^2 - 3t + 1 = (1 - t)^3, so the four are Bezier, Hermite (points
// first, then tangents), interpolation through four points, and uniform B-spline.
const float kBasis[4][16] = {
    {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0},
    {2, -3, 0, 1, -2, 3, 0, 0, 1, -2, 1, 0, 1, -1, 0, 0},
    {-4.5f, 9, -5.5f, 1, 13.5f, -22.5f, 9, 0, -13.5f, 18, -4.5f, 0, 4.5f, -4.5f, 1, 0},
    {-1.f / 6, 0.5f, -0.5f, 1.f / 6, 0.5f, -1, 0, 2.f / 3, -0.5f, 0.5f, 0.5f, 1.f / 6, 1.f / 6, 0, 0, 0},
};

// Constructed in place in memory from the host allocator, so it must be released with freeContext
// and never with delete. Null when the allocation fails.
Context *newContext() {
    void *p = memutilFuncsP->allocateZeroed(1, sizeof(Context), kTag);
    return p ? new (p) Context() : nullptr;
}

// The context holds only a pointer to its light array, so the array goes first. Clearing the
// caller's pointer makes the table slot read as empty, so the context is built again when next
// selected.
void freeContext(Context *&c) {
    if (!c) return;
    if (c->lights) memutilFuncsP->free(c->lights);
    c->~Context();
    memutilFuncsP->free(c);
    c = nullptr;
}

// Counterclockwise turn for column vectors, seen with the axis pointing at the viewer. With axis
// 2, a = 0 and b = 1, so c = 0, s = 1 takes +x to +y.
Mat4 rotation(int axis, float c, float s) {
    Mat4 r;
    int a = (axis + 1) % 3, b = (axis + 2) % 3;  // x: (y, z), y: (z, x), z: (x, y)
    r.at(a, a) = c;
    r.at(a, b) = -s;
    r.at(b, a) = s;
    r.at(b, b) = c;
    return r;
}
Mat4 rotationDeg(int axis, float degrees) {
    float t = degrees * kDegToRad;
    return rotation(axis, std::cos(t), std::sin(t));
}
Mat4 translation(float x, float y, float z) {
    Mat4 t;
    t.at(0, 3) = x, t.at(1, 3) = y, t.at(2, 3) = z;
    return t;
}

// Used before a computed matrix replaces the current one, so a NaN or an overflow in the request
// leaves the old matrix in force.
bool finiteMatrix(const Mat4 &m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// Replacing V goes through here so that N, which transforms normals and light directions, is
// recomputed with it.
void setView(Context &c, const Mat4 &m) {
    c.V = m;
    viewChanged(c);
}

// ---- Lights ---------------------------------------------------------------

int32_t listOf(int16_t kind) { return kind == 1 ? 0 : kind == 2 ? 1 : kind == 3 ? 2 : kind == 5 ? 3 : -1; }

// The list head is found from the record's current kind, so call this before the kind is
// overwritten. A record without a predecessor is the head of its list. Does nothing for a light
// that is off.
void unlink(Context &c, int32_t i) {
    Light &l = c.lights[i];
    if (!l.linked) return;
    int32_t list = listOf(l.kind);
    if (l.prev != kNoLink)
        c.lights[l.prev].next = l.next;
    else if (list >= 0)
        c.heads[list] = l.next;
    if (l.next != kNoLink) c.lights[l.next].prev = l.prev;
    l.next = l.prev = kNoLink;
    l.linked = 0;
}

// Pushes the light at the head of its kind's list, so the one switched on last comes first. A
// light already linked, or of a kind without a list, is left alone; linking twice would make the
// list loop.
void link(Context &c, int32_t i) {
    Light &l = c.lights[i];
    int32_t list = listOf(l.kind);
    if (l.linked || list < 0) return;
    l.prev = kNoLink;
    l.next = c.heads[list];
    if (l.next != kNoLink) c.lights[l.next].prev = i;
    c.heads[list] = i;
    l.linked = 1;
}

// Looks at linked lights only, so it has to run again after any change to the lists or to a k.
// List 0 is skipped because kind 1 carries no k.
void noteAttenuation(Context &c) {
    c.attenuated = false;
    for (int32_t list = 1; list < 4; ++list)
        for (int32_t i = c.heads[list]; i != kNoLink; i = c.lights[i].next)
            if (c.lights[i].k != 0) c.attenuated = true;
}

// Material times light colour, stored per light. It goes stale when either factor changes, so both
// defineLight and onMaterial call it.
void products(Light &l) {
    const Material &m = g_state.material;
    for (int i = 0; i < 3; ++i) {
        l.diffuse[i] = m.diffuse[i] * l.colour[i];
        l.specular[i] = m.specular[i] * l.colour[i];
    }
}

// The record of light `number`, growing the array; null when refused.
Light *lightSlot(Context &c, int32_t number) {
    if (number < 0 || number >= kMaxLights) {
        rtr::diag("PPdefine_light: light number %d out of range\n", number);
        return nullptr;
    }
    // Grows with some room to spare: number 12 on an empty array gives 22 records. The capacity
    // can pass kMaxLights by up to 9, but the check above still bounds the numbers accepted.
    if (number >= c.capacity) {
        int32_t cap = number + 10;
        auto *p = static_cast<Light *>(memutilFuncsP->allocate(sizeof(Light) * static_cast<size_t>(cap), kTag));
        if (!p) {
            rtr::diag("PPdefine_light: cannot grow the light array to %d\n", cap);
            return nullptr;
        }
        // Links are indices, so moving the records keeps the lists.
        for (int32_t i = 0; i < cap; ++i) p[i] = i < c.capacity ? c.lights[i] : Light{};
        // The old array is released only after the copy, so a failed allocation above leaves the
        // lights intact. Any Light pointer taken before a growth is dead from here on.
        if (c.lights) memutilFuncsP->free(c.lights);
        c.lights = p;
        c.capacity = cap;
    }
    return &c.lights[number];
}

// Takes w as 1 and drops the resulting w, so it is exact only for a matrix whose last row is 0 0 0
// 1.
void transformPoint(const Mat4 &m, const float *p, float *out) {
    for (int i = 0; i < 3; ++i) out[i] = m.at(i, 0) * p[0] + m.at(i, 1) * p[1] + m.at(i, 2) * p[2] + m.at(i, 3);
}
// n is a 3 x 3 matrix stored by rows. There is no translation, and the result is not unit length
// when the matrix scales, so callers normalise it.
void transformDirection(const float *n, const float *d, float *out) {
    for (int i = 0; i < 3; ++i) out[i] = n[i * 3] * d[0] + n[i * 3 + 1] * d[1] + n[i * 3 + 2] * d[2];
}

// The payload is packed without gaps: number, position (not kind 1), direction (not kind 2),
// colour, exponent (kind 3), inner and outer angle (kind 5), k (not kind 1). That makes 7, 8, 12
// and 13 words for kinds 1, 2, 3 and 5, matching the counts given in start().
void defineLight(rtr::Request &r, int16_t kind) {
    Context &c = context();
    int32_t number = static_cast<int32_t>(r.payload[0]);
    Light *l = lightSlot(c, number);
    if (!l) return;
    const uint32_t *w = r.payload + 1;
    auto three = [&](float *dst) {
        for (int i = 0; i < 3; ++i) dst[i] = f32(*w++);
    };
    float pos[3] = {0, 0, 0}, dir[3] = {0, 0, 0};
    // Remembered because the record is replaced as a whole below, links included. The unlink must
    // come first, while the old kind still names the right list.
    bool wasLinked = l->linked != 0;
    if (wasLinked) unlink(c, number);  // never left on another kind's list
    // Built aside from the defaults, so fields the new kind does not use cannot keep values from
    // the light's earlier kind.
    Light fresh;
    fresh.kind = kind;
    if (kind != 1) three(pos);
    if (kind != 2) three(dir);
    three(fresh.colour);
    if (kind == 3) fresh.exponent = f32(*w++);
    float inner = 0, outer = 0;
    if (kind == 5) {
        inner = f32(*w++);
        outer = f32(*w++);
    }
    // k arrives as a float and is cut to an integer, 2.7 to 2; the cut value is also what is sent
    // on.
    if (kind != 1) fresh.k = satInt(f32(*w++));
    // Position and direction are converted with the V and N of this moment. Later view changes do
    // not move the light; it has to be defined again for that. Kind 2 has a zero direction, which
    // normalise3 leaves at zero.
    transformDirection(c.N, dir, fresh.direction);
    normalise3(fresh.direction);
    if (kind == 1) {
        // The eye looks down -z: the half vector of a light towards D.
        float h[3] = {fresh.direction[0], fresh.direction[1], fresh.direction[2] + 1.f};
        // For kind 1 the position field holds this half vector instead of a point. Direction (0,
        // 0, 1) gives (0, 0, 2) and then (0, 0, 1); direction (0, 0, -1) sums to zero and stays
        // zero.
        normalise3(h);
        std::memcpy(fresh.position, h, sizeof h);
    } else {
        transformPoint(c.V, pos, fresh.position);
    }
    if (kind == 5) {
        // The angles are full cone widths in degrees, hence the half. Inner 40 and outer 60 give
        // cos 20 = 0.940 and cos 30 = 0.866, and a scale of about 13.6 that stretches the span
        // between them to 0..1. Equal angles would divide by zero and use 1.
        fresh.cosInner = std::cos(inner * (kDegToRad / 2));
        fresh.cosOuter = std::cos(outer * (kDegToRad / 2));
        float d = fresh.cosInner - fresh.cosOuter;
        fresh.coneScale = d == 0.f ? 1.f : 1.f / d;
    }
    products(fresh);
    *l = fresh;
    if (wasLinked) link(c, number);  // a redefined active light stays on
    noteAttenuation(c);
    // The eye-space record goes on under the same opcode.
    uint32_t out[14];
    // The longest record is kind 5 with 13 words, so out has room. The order repeats that of the
    // incoming payload.
    uint32_t n = 0;
    out[n++] = static_cast<uint32_t>(number);
    const float *eyePos = fresh.position;
    // Left out for kind 1, whose position field is the half vector and is not part of the record.
    if (kind != 1)
        for (int i = 0; i < 3; ++i) out[n++] = w32(eyePos[i]);
    if (kind != 2)
        for (int i = 0; i < 3; ++i) out[n++] = w32(fresh.direction[i]);
    for (int i = 0; i < 3; ++i) out[n++] = w32(fresh.colour[i]);
    if (kind == 3) out[n++] = w32(fresh.exponent);
    if (kind == 5) out[n++] = w32(inner), out[n++] = w32(outer);
    if (kind != 1) out[n++] = w32(static_cast<float>(fresh.k));
    toPixel(r.opcode, out, n);
}

// ---- Handlers --------------------------------------------------------------

void forward(rtr::Request &r) { rtr::forwardToPixel(r); }

// Selects context 0 first, so that context() below means that one. Its projection and viewport,
// the other contexts and the material keep their values; the stacks are emptied by their counters
// alone.
void onReset(rtr::Request &r) {
    g_state.context = 0;
    Context &c = context();
    c.V = Mat4{};
    // N is written directly: the inverse transpose of the identity is the identity, so viewChanged
    // is not needed.
    std::memset(c.N, 0, sizeof c.N);
    c.N[0] = c.N[4] = c.N[8] = 1;
    c.viewTop = c.projTop = c.viewportTop = 0;
    // The records are blanked without unlinking them one by one, so the list heads must be cleared
    // as well or they would still lead to blank records.
    for (int32_t i = 0; i < c.capacity; ++i) c.lights[i] = Light{};
    for (int32_t &h : c.heads) h = kNoLink;
    c.attenuated = false;
    for (int i = 0; i < 3; ++i) g_state.ambientLight[i] = g_state.ambientTerm[i] = 0;
    g_state.clockwise = false;
    g_state.facetGiven = false;
    forward(r);
}

// Packs three 0..1 floats into the low bytes, the first in the lowest, and keeps the top byte set
// by onAlpha. (1, 0.5, 0) gives bytes 255, 127 and 0, that is 0x007FFF under the kept top byte;
// the scaling truncates.
void onColour(rtr::Request &r) {
    uint32_t word = g_state.colourWord & 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        float v = f32(r.payload[i]);
        v = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;  // NaN gives 0
        word |= static_cast<uint32_t>(v * 255.f) << (8 * i);
    }
    g_state.colourWord = word;
    toPixel(0x044, &word, 1);
}

// Only the low 8 bits count, so 0x1FF acts as 0xFF. The pixel node gets the whole packed word,
// with this value in its top byte, not the payload as it came.
void onAlpha(rtr::Request &r) {
    g_state.colourWord = (g_state.colourWord & 0x00FFFFFFu) | (r.payload[0] & 255u) << 24;
    toPixel(0x048, &g_state.colourWord, 1);
}

// Half size and centre, so that centre + half size * v maps v from -1..1 onto the edges. x0 = 0
// and x1 = 639 give 319.5 for both: -1 lands on 0 and +1 on 639.
void setViewportScale(Viewport &v) {
    v.sx = (static_cast<float>(v.x1) - static_cast<float>(v.x0)) / 2;
    v.cx = (static_cast<float>(v.x1) + static_cast<float>(v.x0)) / 2;
    v.sy = (static_cast<float>(v.y1) - static_cast<float>(v.y0)) / 2;
    v.cy = (static_cast<float>(v.y1) + static_cast<float>(v.y0)) / 2;
}

// Each word holds two signed 16-bit edges, the lower one in the low half: 0x027F0000 is x0 = 0, x1
// = 639.
void onViewport(rtr::Request &r) {
    Viewport &v = context().viewport;
    v.x0 = lowHalf(r.payload[0]);
    v.x1 = highHalf(r.payload[0]);
    v.y0 = lowHalf(r.payload[1]);
    v.y1 = highHalf(r.payload[1]);
    setViewportScale(v);
    forward(r);
}

// The pixel node is not told of the pop itself; it receives the restored edges as an ordinary
// viewport request. Popping an empty stack does nothing and sends nothing.
void onPopViewport(rtr::Request &) {
    Context &c = context();
    if (c.viewportTop == 0) return;
    c.viewport = c.viewportStack[--c.viewportTop];
    const Viewport &v = c.viewport;
    // Going through uint16_t keeps a negative edge in its own half: -1 becomes 0xFFFF instead of
    // also setting all the upper bits.
    uint32_t w[2] = {static_cast<uint16_t>(v.x0) | static_cast<uint32_t>(static_cast<uint16_t>(v.x1)) << 16,
                     static_cast<uint16_t>(v.y0) | static_cast<uint32_t>(static_cast<uint16_t>(v.y1)) << 16};
    toPixel(0x060, w, 2);
}

// A push on a full stack is dropped without a message, and the entries already there stay as they
// are.
void onPushViewport(rtr::Request &) {
    Context &c = context();
    if (c.viewportTop < kStack) c.viewportStack[c.viewportTop++] = c.viewport;
}

// The same half size and centre form as for x and y: near 0 and far 1 give 0.5 and 0.5, so depth
// -1 maps to 0 and +1 to 1.
void onDepthRange(rtr::Request &r) {
    Viewport &v = context().viewport;
    v.depthNear = f32(r.payload[0]);
    v.depthFar = f32(r.payload[1]);
    v.sz = (v.depthFar - v.depthNear) / 2;
    v.cz = (v.depthFar + v.depthNear) / 2;
    forward(r);
}

void onRenderFlags(rtr::Request &r) {
    g_state.renderFlags = static_cast<int32_t>(r.payload[0]);
    forward(r);
}
void onSmoothFlags(rtr::Request &r) {
    g_state.smoothFlags = static_cast<int32_t>(r.payload[0] & 3u);
    forward(r);
}

// A word up to 3 is a plain shading type. In a larger one the low two bits are the type and the
// rest are flags: 0x241 gives type 1, flags 0x240 and bumpTangents set. The pixel node gets the
// type each time, but the flags only when some are set.
void onShading(rtr::Request &r) {
    uint32_t w = r.payload[0];
    uint32_t type = w <= 3 ? w : (w & 3u);
    g_state.shadingType = static_cast<int32_t>(type);
    g_state.shadingFlags = w <= 3 ? 0u : (w & ~3u);
    g_state.bumpTangents = w > 3 && (w & 0x240u) != 0;
    g_state.keepBit14 = (w & 0x4000u) != 0;
    toPixel(0x0B0, &type, 1);
    if (g_state.shadingFlags) toPixel(0x2D0, &g_state.shadingFlags, 1);
}

void onSurfaceMode(rtr::Request &r) { g_state.surfaceMode = static_cast<int32_t>(r.payload[0]); }
void onSurfaceRange(rtr::Request &r) {
    for (int i = 0; i < 4; ++i) g_state.range[i] = f32(r.payload[i]);
}
// The words are read as signed, so a huge unsigned value turns negative and fails the lower bound.
// A refused request keeps both old values.
void onSphereResolution(rtr::Request &r) {
    int32_t nu = static_cast<int32_t>(r.payload[0]), nv = static_cast<int32_t>(r.payload[1]);
    if (nu < 4 || nv < 3 || nu > kMaxResolution || nv > kMaxResolution) {
        rtr::diag("PPsphere: resolution %d x %d refused\n", nu, nv);
        return;
    }
    g_state.sphereNu = nu;
    g_state.sphereNv = nv;
}
// Both counts are stored before basisChanged() runs, so it sees the new pair and never one new and
// one old.
void onPatchResolution(rtr::Request &r) {
    int32_t nu = static_cast<int32_t>(r.payload[0]), nv = static_cast<int32_t>(r.payload[1]);
    if (nu < 2 || nv < 2 || nu > kMaxResolution || nv > kMaxResolution) {
        rtr::diag("PPpatch: resolution %d x %d refused\n", nu, nv);
        return;
    }
    g_state.patchNu = nu;
    g_state.patchNv = nv;
    basisChanged();
}
// Takes a slot number and 16 coefficients. Slots 0 to 3 are filled from kBasis at start and can be
// overwritten here; numbers above 7 are ignored.
void onDefineBasis(rtr::Request &r) {
    uint32_t i = r.payload[0];
    if (i > 7) return;
    for (int k = 0; k < 16; ++k) g_state.basis[i][k] = f32(r.payload[1 + k]);
}
void onSelectBasis(rtr::Request &r) {
    uint32_t i = r.payload[0];
    if (i > 7) return;
    g_state.basisU = static_cast<int32_t>(i);
    basisChanged();
}

void readMatrix(const rtr::Request &r, Mat4 &m) {
    for (int k = 0; k < 16; ++k) m.m[k] = f32(r.payload[k]);
}
void onLoadView(rtr::Request &r) {
    Mat4 m;
    readMatrix(r, m);
    setView(context(), m);
}
// Answers under the request's own number with the bit patterns of V, so nothing is rounded on the
// way.
void onGetView(rtr::Request &) {
    uint32_t w[16];
    for (int k = 0; k < 16; ++k) w[k] = w32(context().V.m[k]);
    rtr::nodeReply(0x0184, 16, w);
}
// V * M: the new matrix acts on model points before the current view does. onMTimesView is the
// other order, where M acts on points already in eye space.
void onViewTimesM(rtr::Request &r) {
    Mat4 m;
    readMatrix(r, m);
    setView(context(), multiply(context().V, m));
}
void onMTimesView(rtr::Request &r) {
    Mat4 m;
    readMatrix(r, m);
    setView(context(), multiply(m, context().V));
}
// Only V is on the stack; N is worked out again by setView. Popping an empty stack changes
// nothing.
void onPopView(rtr::Request &) {
    Context &c = context();
    if (c.viewTop > 0) setView(c, c.viewStack[--c.viewTop]);
}
void onPushView(rtr::Request &) {
    Context &c = context();
    if (c.viewTop < kStack) c.viewStack[c.viewTop++] = c.V;
}
void onGetNormal(rtr::Request &) {
    uint32_t w[9];
    for (int k = 0; k < 9; ++k) w[k] = w32(context().N[k]);
    rtr::nodeReply(0x0198, 9, w);
}

// The rightmost factor acts first: the model turns by -az about z, then -inc about x, then -tw
// about z, and is last moved d down the -z axis. With d = 5 and no angles the origin lands at (0,
// 0, -5). A NaN angle compares unequal to 0, so it enters the product and is caught by the finite
// check.
void onPolar(rtr::Request &r) {
    float d = f32(r.payload[0]), az = f32(r.payload[1]), inc = f32(r.payload[2]), tw = f32(r.payload[3]);
    Mat4 v = translation(0, 0, -d);
    if (tw != 0) v = multiply(v, rotationDeg(2, -tw));
    if (inc != 0) v = multiply(v, rotationDeg(0, -inc));
    if (az != 0) v = multiply(v, rotationDeg(2, -az));
    if (!finiteMatrix(v)) {
        rtr::diag("PPpolar_view: not finite, view unchanged\n");
        return;
    }
    setView(context(), v);
}

// The translation acts first and brings the given position to the origin. After the fixed matrix q
// come the turns about y, x and z, in that order, with the angles in degrees.
void onPositionAngles(rtr::Request &r) {
    float p[3] = {f32(r.payload[0]), f32(r.payload[1]), f32(r.payload[2])};
    float ax = f32(r.payload[3]), ay = f32(r.payload[4]), az = f32(r.payload[5]);
    Mat4 q;
    q.m[0] = -1, q.m[3] = 1;
    q.m[5] = 0, q.m[6] = 1;
    q.m[9] = 1, q.m[10] = 0;
    Mat4 v = multiply(multiply(multiply(multiply(rotationDeg(2, az), rotationDeg(0, ax)), rotationDeg(1, ay)), q),
                      translation(-p[0], -p[1], -p[2]));
    if (!finiteMatrix(v)) {
        rtr::diag("PPview_position: not finite, view unchanged\n");
        return;
    }
    setView(context(), v);
}

// Moves from to the origin, turns about y and then x until the line to to runs along -z, and
// applies the twist last. From (0, 0, 5) to the origin, h = L = 5, both turns are the identity,
// and what remains is a shift by -5 in z.
void onLookAt(rtr::Request &r) {
    float from[3], to[3];
    for (int i = 0; i < 3; ++i) from[i] = f32(r.payload[i]), to[i] = f32(r.payload[3 + i]);
    float twist = f32(r.payload[6]);
    float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    float h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    float L = std::sqrt(dot3(d, d));
    Mat4 v = rotationDeg(2, -twist);
    // With from equal to to there is no direction, so only twist and translation apply. When
    // looking straight up or down h is 0, the turn about y is undefined and is skipped.
    if (L != 0) {
        v = multiply(v, rotation(0, h / L, (from[1] - to[1]) / L));
        if (h != 0) v = multiply(v, rotation(1, (from[2] - to[2]) / h, (to[0] - from[0]) / h));
    }
    v = multiply(v, translation(-from[0], -from[1], -from[2]));
    if (!finiteMatrix(v)) {
        rtr::diag("PPlook_at: not finite, view unchanged\n");
        return;
    }
    setView(context(), v);
}

// Like onLookAt, but with world +z as up. From (0, -5, 0) to the origin the right vector is (1, 0,
// 0), the back vector (0, -1, 0), and their cross product (0, 0, 1) is the screen's up.
void onLookAtUp(rtr::Request &r) {
    float from[3], to[3];
    for (int i = 0; i < 3; ++i) from[i] = f32(r.payload[i]), to[i] = f32(r.payload[3 + i]);
    float twist = f32(r.payload[6]);
    float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    float zc[3] = {from[0] - to[0], from[1] - to[1], from[2] - to[2]};
    Mat4 v = rotationDeg(2, -twist);
    if (normalise3(zc)) {
        float xc[3];
        // Right is the view direction crossed with +z, which vanishes when looking along z; then
        // +y serves as up instead.
        if (d[0] != 0 || d[1] != 0) {
            xc[0] = d[1], xc[1] = -d[0], xc[2] = 0;
        } else {
            xc[0] = -d[2], xc[1] = 0, xc[2] = d[0];
        }
        normalise3(xc);
        float yc[3];
        cross3(zc, xc, yc);
        Mat4 b;
        // The axes go in as rows, so multiplying takes the components of a world vector along
        // right, up and back.
        for (int j = 0; j < 3; ++j) b.at(0, j) = xc[j], b.at(1, j) = yc[j], b.at(2, j) = zc[j];
        v = multiply(v, b);
    }
    v = multiply(v, translation(-from[0], -from[1], -from[2]));
    if (!finiteMatrix(v)) {
        rtr::diag("PPlook_at_up: not finite, view unchanged\n");
        return;
    }
    setView(context(), v);
}

// V times a translation, done in place on the last column. The step is in model units: after a
// scale by 2, moving 1 shifts the result by 2 in eye space.
void translateAxis(int axis, float d) {
    Context &c = context();
    for (int i = 0; i < 4; ++i) c.V.at(i, 3) += d * c.V.at(i, axis);
    viewChanged(c);
}
// V times a scale, touching a single column. A factor of 0 makes the 3 x 3 part singular, in which
// case viewChanged keeps the earlier N.
void scaleAxis(int axis, float s) {
    Context &c = context();
    for (int i = 0; i < 4; ++i) c.V.at(i, axis) *= s;
    viewChanged(c);
}
void rotateAxis(int axis, float cs, float sn) { setView(context(), multiply(context().V, rotation(axis, cs, sn))); }

// The x, y and z versions of a command have opcodes 4 apart, so with first 0x1AC, 0x1B0 gives 1,
// the y axis. first must equal the start of the matching loop in start().
int axisOf(const rtr::Request &r, uint16_t first) { return (r.opcode - first) / 4; }

void onTranslate1(rtr::Request &r) { translateAxis(axisOf(r, 0x1AC), f32(r.payload[0])); }
// The three steps do not disturb each other: each reads one of the first three columns and writes
// only the last, so the result equals one translation by the whole vector.
void onTranslate3(rtr::Request &r) {
    for (int i = 0; i < 3; ++i) translateAxis(i, f32(r.payload[i]));
}
void onScale1(rtr::Request &r) { scaleAxis(axisOf(r, 0x1BC), f32(r.payload[0])); }
void onScale3(rtr::Request &r) {
    for (int i = 0; i < 3; ++i) scaleAxis(i, f32(r.payload[i]));
}
void onRotate1(rtr::Request &r) {
    float t = f32(r.payload[0]) * kDegToRad;
    rotateAxis(axisOf(r, 0x1CC), std::cos(t), std::sin(t));
}
// Payload: axis, a point on it, angle in degrees. The rotation matrix is cos * I + (1 - cos) * a *
// a^T plus a sine part, and holds only for a unit axis, hence the normalising and the refusal of a
// zero one.
void onRotateAxis(rtr::Request &r) {
    float a[3] = {f32(r.payload[0]), f32(r.payload[1]), f32(r.payload[2])};
    float p[3] = {f32(r.payload[3]), f32(r.payload[4]), f32(r.payload[5])};
    float t = f32(r.payload[6]) * kDegToRad;
    if (!normalise3(a)) {
        rtr::diag("PProtate_axis: zero axis, view unchanged\n");
        return;
    }
    float c = std::cos(t), s = std::sin(t);
    Mat4 R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float v = (i == j ? c : 0.f) + (1 - c) * a[i] * a[j];
            // - s * eps_ijk * a_k
            int k = 3 - i - j;
            // k is the third axis only when i and j differ; the diagonal has no sine part. For
            // axis (0, 0, 1) and 90 degrees, entry (0, 1) becomes -1 and (1, 0) becomes +1, the
            // same turn as rotation(2, ...).
            if (i != j) {
                float sign = ((i + 1) % 3 == j) ? 1.f : -1.f;  // eps_ijk for (i, j, k) cyclic
                v -= s * sign * a[k];
            }
            R.at(i, j) = v;
        }
    // Shifts the given point to the origin, rotates, and shifts back, so points on the axis stay
    // where they are.
    Mat4 v = multiply(multiply(multiply(context().V, translation(p[0], p[1], p[2])), R),
                      translation(-p[0], -p[1], -p[2]));
    if (!finiteMatrix(v)) {
        rtr::diag("PProtate_axis: not finite, view unchanged\n");
        return;
    }
    setView(context(), v);
}
// The stored amounts live in the node state, not in a context, so they survive a context change
// and can be applied any number of times by the payload-free requests below.
void onStoreTranslate(rtr::Request &r) { g_state.translateAmount[axisOf(r, 0x1DC)] = f32(r.payload[0]); }
void onStoreScale(rtr::Request &r) { g_state.scaleAmount[axisOf(r, 0x1E8)] = f32(r.payload[0]); }
// Sine and cosine are taken once here, so that applying the rotation repeatedly needs no
// trigonometry.
void onStoreRotate(rtr::Request &r) {
    int a = axisOf(r, 0x1F4);
    float t = f32(r.payload[0]) * kDegToRad;
    g_state.rotateSin[a] = std::sin(t);
    g_state.rotateCos[a] = std::cos(t);
}
void onApplyTranslate(rtr::Request &r) {
    int a = axisOf(r, 0x200);
    translateAxis(a, g_state.translateAmount[a]);
}
void onApplyScale(rtr::Request &r) {
    int a = axisOf(r, 0x20C);
    scaleAxis(a, g_state.scaleAmount[a]);
}
void onApplyRotate(rtr::Request &r) {
    int a = axisOf(r, 0x218);
    rotateAxis(a, g_state.rotateCos[a], g_state.rotateSin[a]);
}

void onIgnored(rtr::Request &) {}
void onCull(rtr::Request &r) { g_state.cull = r.payload[0] != 0; }
void onTwoSided(rtr::Request &r) { g_state.twoSided = r.payload[0] != 0; }
// Only the value 1 selects clockwise; any other word means counterclockwise.
void onWinding(rtr::Request &r) { g_state.clockwise = r.payload[0] == 1; }

void onLight1(rtr::Request &r) { defineLight(r, 1); }
void onLight2(rtr::Request &r) { defineLight(r, 2); }
void onLight3(rtr::Request &r) { defineLight(r, 3); }
void onLight5(rtr::Request &r) { defineLight(r, 5); }

// Action 1 switches on, 0 switches off and -1 removes the light; other values change no light. A
// number of 0 or more picks one light and ignores kind. A negative number goes over all lights of
// that kind, or of every kind when kind is -1.
void onSwitchLight(rtr::Request &r) {
    Context &c = context();
    int32_t kind = static_cast<int32_t>(r.payload[0]), number = static_cast<int32_t>(r.payload[1]),
            action = static_cast<int32_t>(r.payload[2]);
    auto apply = [&](int32_t i) {
        if (action == 1) link(c, i);
        if (action == 0) unlink(c, i);
        if (action == -1) {
            // Unlinking comes before blanking, since the neighbours and the list head still refer
            // to this index.
            unlink(c, i);
            c.lights[i] = Light{};
        }
    };
    if (number >= kMaxLights) {
        rtr::diag("PPswitch_light: light number %d out of range\n", number);
    } else if (number >= 0) {
        if (number < c.capacity && c.lights[number].kind != -1) apply(number);
    } else {
        for (int32_t i = 0; i < c.capacity; ++i)
            if (c.lights[i].kind != -1 && (kind == -1 || c.lights[i].kind == kind)) apply(i);
    }
    noteAttenuation(c);
    forward(r);
}

// Cached product of material and ambient light; both setters call it after storing their factor.
void ambientTerm() {
    for (int i = 0; i < 3; ++i) g_state.ambientTerm[i] = g_state.material.ambient[i] * g_state.ambientLight[i];
}
void onAmbient(rtr::Request &r) {
    for (int i = 0; i < 3; ++i) g_state.ambientLight[i] = f32(r.payload[i]);
    ambientTerm();
    forward(r);
}
void onMaterial(rtr::Request &r) {
    Material &m = g_state.material;
    for (int i = 0; i < 3; ++i) {
        m.ambient[i] = f32(r.payload[i]);
        m.diffuse[i] = f32(r.payload[3 + i]);
        m.specular[i] = f32(r.payload[6 + i]);
    }
    m.exponent = f32(r.payload[9]);
    m.transparency = f32(r.payload[10]);
    m.last = f32(r.payload[11]);
    ambientTerm();
    // The material is shared, so the stored products are refreshed in every allocated context, not
    // just the selected one. Records of kind -1 hold no light and are passed over.
    for (Context *c : g_state.contexts)
        if (c)
            for (int32_t i = 0; i < c->capacity; ++i)
                if (c->lights[i].kind != -1) products(c->lights[i]);
    forward(r);
}

// Installed with a word count of 0, so the length is checked here. With fewer than three words the
// earlier normal stays and is only marked as given. A new one is converted with the current N, so
// later view changes do not affect it.
void onFacetNormal(rtr::Request &r) {
    if (r.count >= 3) {
        float n[3] = {f32(r.payload[0]), f32(r.payload[1]), f32(r.payload[2])};
        transformDirection(context().N, n, g_state.facet);
        normalise3(g_state.facet);
    }
    g_state.facetGiven = true;
}

void onGetProjection(rtr::Request &) {
    uint32_t w[16];
    for (int k = 0; k < 16; ++k) w[k] = w32(context().P.m[k]);
    rtr::nodeReply(0x0274, 16, w);
}
// The two multiplying requests change P alone and leave the perspective flag as the last
// projection command set it.
void onProjTimesM(rtr::Request &r) {
    Mat4 m;
    readMatrix(r, m);
    context().P = multiply(context().P, m);
}
void onMTimesProj(rtr::Request &r) {
    Mat4 m;
    readMatrix(r, m);
    context().P = multiply(m, context().P);
}
// The matrix and its perspective flag are saved and restored as a pair, so the flag always
// describes the matrix it was pushed with.
void onPopProjection(rtr::Request &) {
    Context &c = context();
    if (c.projTop == 0) return;
    --c.projTop;
    c.P = c.projStack[c.projTop];
    c.perspective = c.projFlags[c.projTop];
}
void onPushProjection(rtr::Request &) {
    Context &c = context();
    if (c.projTop >= kStack) return;
    c.projStack[c.projTop] = c.P;
    c.projFlags[c.projTop] = c.perspective;
    ++c.projTop;
}

// flag is 1 for perspective and 0 for orthographic. A matrix that is not finite is refused, and
// the old matrix and flag both stay.
void setProjection(const Mat4 &p, int32_t flag, const char *who) {
    if (!finiteMatrix(p)) {
        rtr::diag("%s: degenerate projection, unchanged\n", who);
        return;
    }
    context().P = p;
    context().perspective = flag;
}

// Maps eye z = -n to -1 and z = -f to +1 after division by w = -z. With n = 1 and f = 3 the
// entries are -2 and -3: z = -1 gives (2 - 3) / 1 = -1, and z = -3 gives (6 - 3) / 3 = 1. The
// caller must rule out n == f.
void perspectiveRows(Mat4 &p, float n, float f) {
    p.at(2, 2) = -(f + n) / (f - n);
    p.at(2, 3) = -2 * f * n / (f - n);
    p.at(3, 2) = -1;
    p.at(3, 3) = 0;
}

void onPerspective(rtr::Request &r) {
    float fovy = f32(r.payload[0]), aspect = f32(r.payload[1]), n = f32(r.payload[2]), f = f32(r.payload[3]);
    if (aspect == 0 || n == f) {
        rtr::diag("PPperspective: degenerate projection, unchanged\n");
        return;
    }
    float c;
    // Compares bit patterns as integers, which orders non-negative floats as their values do; a
    // negative angle is a negative integer and takes the first branch.
    if (static_cast<int32_t>(r.payload[0]) < static_cast<int32_t>(w32(90.00001f))) {
        c = 1.f / std::tan(fovy * 3.14159265358979323846f / 360.f);
    } else {
        // For wide angles the cotangent of the half angle comes from that of the quarter angle b,
        // as (b * b - 1) / (2 * b). At 120 degrees b = cot 30 = 1.732, giving 2 / 3.464 = 0.577 =
        // cot 60.
        float b = 1.f / std::tan(fovy * 3.14159265358979323846f / 720.f);
        c = (b * b - 1) / (2 * b);
    }
    Mat4 p;
    p.at(0, 0) = c / aspect;
    p.at(1, 1) = c;
    perspectiveRows(p, n, f);
    setProjection(p, 1, "PPperspective");
}

// The edges are measured on the near plane. The third-column terms shift an off-centre window to
// the middle and are 0 when l = -rr and b = -t.
void onFrustum(rtr::Request &r) {
    float l = f32(r.payload[0]), rr = f32(r.payload[1]), b = f32(r.payload[2]), t = f32(r.payload[3]),
          n = f32(r.payload[4]), f = f32(r.payload[5]);
    if (rr == l || t == b || n == f) {
        rtr::diag("PPfrustum: degenerate projection, unchanged\n");
        return;
    }
    Mat4 p;
    p.at(0, 0) = 2 * n / (rr - l);
    p.at(0, 2) = (rr + l) / (rr - l);
    p.at(1, 1) = 2 * n / (t - b);
    p.at(1, 2) = (t + b) / (t - b);
    perspectiveRows(p, n, f);
    setProjection(p, 1, "PPfrustum");
}

// With l = 0 and rr = 640 the x row is 2 / 640 and -1, so 0 maps to -1 and 640 to +1. The
// two-dimensional form carries four words and uses n = -1, f = 1, for which the depth row is
// simply -1 and 0.
void orthoCommon(rtr::Request &r, bool two) {
    float l = f32(r.payload[0]), rr = f32(r.payload[1]), b = f32(r.payload[2]), t = f32(r.payload[3]);
    float n = two ? -1.f : f32(r.payload[4]), f = two ? 1.f : f32(r.payload[5]);
    if (rr == l || t == b || n == f) {
        rtr::diag("PPortho: degenerate projection, unchanged\n");
        return;
    }
    Mat4 p;
    p.at(0, 0) = 2 / (rr - l);
    p.at(0, 3) = -(rr + l) / (rr - l);
    p.at(1, 1) = 2 / (t - b);
    p.at(1, 3) = -(t + b) / (t - b);
    if (two) {
        p.at(2, 2) = -1;
        p.at(2, 3) = 0;
    } else {
        p.at(2, 2) = -2 / (f - n);
        p.at(2, 3) = -(f + n) / (f - n);
    }
    setProjection(p, 0, "PPortho");
}
void onOrtho(rtr::Request &r) { orthoCommon(r, false); }
void onOrtho2(rtr::Request &r) { orthoCommon(r, true); }

void onMeshKind(rtr::Request &r) { g_state.meshKind = static_cast<int32_t>(r.payload[0]); }
void onMeshFlags(rtr::Request &r) { g_state.meshFlags = static_cast<int32_t>(r.payload[0]); }

// The view commands above change V only on this node; the pixel node receives the matrix when this
// request asks for it.
void onSendView(rtr::Request &) {
    uint32_t w[16];
    for (int k = 0; k < 16; ++k) w[k] = w32(context().V.m[k]);
    toPixel(0x2BC, w, 16);
}

// A context is made the first time it is selected. Numbers above 31 and failed allocations select
// context 0 instead; if that one is missing too, context() supplies the fallback.
void onSelectContext(rtr::Request &r) {
    uint32_t n = r.payload[0];
    if (n > 31) n = 0;
    if (!g_state.contexts[n]) {
        g_state.contexts[n] = newContext();
        if (!g_state.contexts[n]) {
            rtr::diag("Error in malloc of pipe context\n");
            n = 0;
        }
    }
    g_state.context = static_cast<int32_t>(n);
    forward(r);
}

}  // namespace

// Matrix product a * b, in which b acts on a column vector first. It is built in a local, so a
// caller may assign the result to one of the operands.
Mat4 multiply(const Mat4 &a, const Mat4 &b) {
    Mat4 out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.at(i, k) * b.at(k, j);
            out.at(i, j) = s;
        }
    return out;
}

void viewChanged(Context &c) {
    // N = transpose of the inverse of V's upper 3 x 3, by cofactors.
    const Mat4 &v = c.V;
    float a = v.at(0, 0), b = v.at(0, 1), cc = v.at(0, 2);
    float d = v.at(1, 0), e = v.at(1, 1), f = v.at(1, 2);
    float g = v.at(2, 0), h = v.at(2, 1), i = v.at(2, 2);
    float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    float det = a * A + b * B + cc * C;
    // Written so that a NaN determinant fails too. N then keeps its last usable value while V has
    // already changed.
    if (!(det != 0.f) || !std::isfinite(det)) {
        rtr::diag("Failed to invert 3x3 matrix.\n");
        return;
    }
    float inv = 1.f / det;
    // inverse = adjugate / det; its transpose is the cofactor matrix / det.
    float cof[9] = {A, B, C, -(b * i - cc * h), a * i - cc * g, -(a * h - b * g), b * f - cc * e, -(a * f - cc * d),
                    a * e - b * d};
    // With V scaling x by 2, det is 2 and the first entry is 1 / 2 while the second diagonal entry
    // is 2 / 2 = 1: normals shrink where the model is stretched and so stay perpendicular.
    for (int k = 0; k < 9; ++k) c.N[k] = cof[k] * inv;
}

// Sends a request made here instead of passing on a received one. The top bit of the opcode is
// cleared, and the const_cast is there because Request holds a non-const pointer.
void toPixel(uint16_t opcode, const uint32_t *words, uint32_t count) {
    // The pixel node reads the words during the call; they are the caller's.
    rtr::Request r{static_cast<uint16_t>(count), static_cast<uint16_t>(opcode & 0x7FFF), const_cast<uint32_t *>(words)};
    rtr::forwardToPixel(r);
}

State &state() { return g_state; }
// Never fails, so handlers need no null check: without an allocated context they work on the
// fallback. Do not keep the reference across shutdown(), which frees the contexts.
Context &context() {
    Context *c = g_state.contexts[g_state.context];
    return c ? *c : g_fallback;
}

// Begins with shutdown(), so a second start frees the old contexts and begins from default state.
// A failed allocation of context 0 is reported but does not stop the start.
void start() {
    shutdown();
    g_state.contexts[0] = newContext();
    if (!g_state.contexts[0]) rtr::diag("Error in malloc of pipe context\n");
    for (int b = 0; b < 4; ++b) std::memcpy(g_state.basis[b], kBasis[b], sizeof kBasis[b]);
    using rtr::installHandler;
    constexpr rtr::NodeId P = rtr::kPipeNode;
    // The last argument equals the number of payload words the handler reads without checking, so
    // the two must change together.
    installHandler(P, 0x008, onReset, 0);
    installHandler(P, 0x044, onColour, 3);
    installHandler(P, 0x048, onAlpha, 1);
    installHandler(P, 0x060, onViewport, 2);
    installHandler(P, 0x064, onPopViewport, 0);
    installHandler(P, 0x068, onPushViewport, 0);
    installHandler(P, 0x06C, onDepthRange, 2);
    installHandler(P, 0x07C, onRenderFlags, 1);
    installHandler(P, 0x080, onSmoothFlags, 1);
    installHandler(P, 0x0B0, onShading, 1);
    installHandler(P, 0x15C, onSurfaceMode, 1);
    installHandler(P, 0x160, onSurfaceRange, 4);
    installHandler(P, 0x164, onSphereResolution, 2);
    installHandler(P, 0x168, onPatchResolution, 2);
    installHandler(P, 0x16C, onDefineBasis, 17);
    installHandler(P, 0x170, onSelectBasis, 1);
    installHandler(P, 0x180, onLoadView, 16);
    installHandler(P, 0x184, onGetView, 0);
    installHandler(P, 0x188, onViewTimesM, 16);
    installHandler(P, 0x18C, onMTimesView, 16);
    installHandler(P, 0x190, onPopView, 0);
    installHandler(P, 0x194, onPushView, 0);
    installHandler(P, 0x198, onGetNormal, 0);
    installHandler(P, 0x19C, onPolar, 4);
    installHandler(P, 0x1A0, onPositionAngles, 6);
    installHandler(P, 0x1A4, onLookAt, 7);
    installHandler(P, 0x1A8, onLookAtUp, 7);
    // Three opcodes, x, y and z, share one handler. The first must agree with the base that
    // handler passes to axisOf, here and in the loops below.
    for (uint16_t op = 0x1AC; op <= 0x1B4; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onTranslate1, 1);
    installHandler(P, 0x1B8, onTranslate3, 3);
    for (uint16_t op = 0x1BC; op <= 0x1C4; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onScale1, 1);
    installHandler(P, 0x1C8, onScale3, 3);
    for (uint16_t op = 0x1CC; op <= 0x1D4; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onRotate1, 1);
    installHandler(P, 0x1D8, onRotateAxis, 7);
    for (uint16_t op = 0x1DC; op <= 0x1E4; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onStoreTranslate, 1);
    for (uint16_t op = 0x1E8; op <= 0x1F0; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onStoreScale, 1);
    for (uint16_t op = 0x1F4; op <= 0x1FC; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onStoreRotate, 1);
    for (uint16_t op = 0x200; op <= 0x208; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onApplyTranslate, 0);
    for (uint16_t op = 0x20C; op <= 0x214; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onApplyScale, 0);
    for (uint16_t op = 0x218; op <= 0x220; op = static_cast<uint16_t>(op + 4)) installHandler(P, op, onApplyRotate, 0);
    installHandler(P, 0x224, onIgnored, 0);
    installHandler(P, 0x240, onCull, 1);
    installHandler(P, 0x244, onLight1, 7);
    installHandler(P, 0x248, onLight2, 8);
    installHandler(P, 0x24C, onLight3, 12);
    installHandler(P, 0x250, onLight5, 13);
    installHandler(P, 0x254, onSwitchLight, 3);
    installHandler(P, 0x258, onAmbient, 3);
    installHandler(P, 0x25C, onMaterial, 12);
    installHandler(P, 0x260, onTwoSided, 1);
    installHandler(P, 0x264, onFacetNormal, 0);
    installHandler(P, 0x268, onWinding, 1);
    installHandler(P, 0x274, onGetProjection, 0);
    installHandler(P, 0x278, onProjTimesM, 16);
    installHandler(P, 0x27C, onMTimesProj, 16);
    installHandler(P, 0x280, onPopProjection, 0);
    installHandler(P, 0x284, onPushProjection, 0);
    installHandler(P, 0x288, onPerspective, 4);
    installHandler(P, 0x28C, onFrustum, 6);
    installHandler(P, 0x290, onOrtho, 6);
    installHandler(P, 0x294, onOrtho2, 4);
    installHandler(P, 0x298, onMeshKind, 1);
    installHandler(P, 0x29C, onMeshFlags, 1);
    installHandler(P, 0x2C0, onSendView, 0);
    installHandler(P, 0x2D4, onSelectContext, 1);
    installGeometry();
    installSurfaces();
    // Comes last, once the basis matrices have been copied and the surface handlers are installed.
    basisChanged();
}

// The contexts are freed while the table still holds their pointers; rebuilding g_state first
// would lose them. The fallback is a static object, so only its light array is freed. Both are
// then destroyed and constructed again in place, which restores the defaults and makes a repeated
// call harmless.
void shutdown() {
    for (Context *&c : g_state.contexts) freeContext(c);
    if (g_fallback.lights) memutilFuncsP->free(g_fallback.lights);
    g_fallback.~Context();
    new (&g_fallback) Context();
    g_state.~State();
    new (&g_state) State();
}

}  // namespace ppn
