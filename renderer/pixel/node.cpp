// Pixel node state: buffer sets and screens, double buffering, contexts and
// light records, colours and material, the cursor overlay, and the small
// state requests.
#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <new>

#include "internal.h"
#include "textures.h"
#include "renderer/opcodes.h"
#include "quillhost/host.h"
#include "quillhost/view.h"

namespace pxn {
namespace {

// One instance serves every handler here, and the other sources reach it through state().
// shutdown() destroys and rebuilds it in place, so its address stays valid while pointers taken
// from its members do not.
State g_state;
double g_clockStart = 0, g_userStart = 0, g_sysStart = 0;

// The readings are absolute, so only the difference between two calls means anything. The
// monotonic clock keeps elapsed time right when the system date is changed.
void clocks(double &wall, double &user, double &sys) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    wall = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    user = static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6;
    sys = static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6;
}

void startClocks() { clocks(g_clockStart, g_userStart, g_sysStart); }

// Checked width x height x unit; false when the product cannot be held.
bool bufferBytes(int32_t width, int32_t rows, size_t unit, size_t &out) {
    // Sizes below 1 must go before the casts, because a negative int32 would become a huge size_t.
    // This also keeps the division by w below away from zero.
    if (width < 1 || rows < 1) return false;
    size_t w = static_cast<size_t>(width), r = static_cast<size_t>(rows);
    // Dividing SIZE_MAX instead of multiplying means the test itself cannot wrap around.
    if (r > SIZE_MAX / w || w * r > SIZE_MAX / unit) return false;
    out = w * r * unit;
    return true;
}

// Rows are s.width units long, so the set's width must be stored before this is called. A size
// that cannot be held and a failed allocation end alike: null is returned and the no-memory status
// is set. The memory comes back zeroed.
void *allocate(const BufferSet &s, int32_t rows, size_t unit, const char *what) {
    size_t bytes = 0;
    void *p = bufferBytes(s.width, rows, unit, bytes) ? memutilFuncsP->allocateZeroed(1, bytes, kTag) : nullptr;
    if (!p) {
        setError(rtr::kStatusNoMemory);
        rtr::diag("PNalloc_buffer: error allocating %s\n", what);
    }
    return p;
}

// Swaps pointers, not pixels. The ownership flags must travel with their pointers, or
// freeBuffers() could free host memory. The cursor's slot 0 belongs to s.colour and slot 1 to
// s.altColour, so they move too; otherwise hideCursor() would put saved pixels back into the wrong
// buffer.
void exchange(BufferSet &s) {
    std::swap(s.colour, s.altColour);
    std::swap(s.ownColour, s.ownAltColour);
    std::swap(s.alpha, s.altAlpha);
    std::swap(s.idColour, s.idAltColour);
    std::swap(s.idAlpha, s.idAltAlpha);
    Cursor &c = g_state.cursor;
    std::swap(c.save[0], c.save[1]);
    std::swap(c.drawn[0], c.drawn[1]);
    std::swap(c.drawnX[0], c.drawnX[1]);
    std::swap(c.drawnY[0], c.drawnY[1]);
}

// A unit of 1 makes the product a count of words, to match hostFrameWords. The physical size must
// already be stored in the set; a zero size fails in bufferBytes() and gives false.
bool hostFrameUsable(const BufferSet &s) {
    size_t need = 0;
    return g_state.hostFrameBuffer && bufferBytes(s.physWidth, s.physHeight, 1, need) &&
           g_state.hostFrameWords >= need;
}

// The object is built by placement new in memory from the host's allocator, so plain delete must
// not be used on it; freeContext() is the counterpart.
Context *newContext() {
    void *p = memutilFuncsP->allocateZeroed(1, sizeof(Context), kTag);
    return p ? new (p) Context() : nullptr;
}

// The light table goes first, while the context that points to it still exists. The destructor is
// called by hand because the memory came from placement new, and the caller's pointer is nulled so
// that a second call does nothing.
void freeContext(Context *&c) {
    if (!c) return;
    if (c->lights) memutilFuncsP->free(c->lights);
    c->~Context();
    memutilFuncsP->free(c);
    c = nullptr;
}

// The table and its capacity stay; only the slot contents go back to their defaults.
void resetLights(Context &c) {
    for (int32_t i = 0; i < c.capacity; ++i) c.lights[i] = Light{};
    c.ambient[0] = c.ambient[1] = c.ambient[2] = 0;
}

// Returns the slot for a light number, growing the table when needed. Growth moves the table, so a
// returned pointer must not be kept across another call. Null means the number was out of range or
// memory ran out.
Light *lightSlot(Context &c, int32_t number) {
    if (number < 0 || number >= kMaxLights) {
        rtr::diag("PAdefine_light: light number %d out of range\n", number);
        return nullptr;
    }
    if (number >= c.capacity) {
        // The ten spare slots save a reallocation for each new light: number 12 with a capacity of
        // 10 gives 22 slots, of which 0 to 9 are copied and 10 to 21 start as defaults.
        int32_t cap = number + 10;
        auto *p = static_cast<Light *>(memutilFuncsP->allocate(sizeof(Light) * static_cast<size_t>(cap), kTag));
        if (!p) {
            setError(rtr::kStatusNoMemory);
            return nullptr;
        }
        // The new block is not zeroed, so each slot has to be written. The old table is replaced
        // only after this copy, which leaves it intact if the allocation fails.
        for (int32_t i = 0; i < cap; ++i) p[i] = i < c.capacity ? c.lights[i] : Light{};
        if (c.lights) memutilFuncsP->free(c.lights);
        c.lights = p;
        c.capacity = cap;
    }
    return &c.lights[number];
}

// Used while context 0 could not be allocated; its light table is freed
// with the node.
Context g_fallback;

// Gives callers a usable reference even when the selected context is null, so handlers need no
// test of their own.
Context &context() {
    Context *c = g_state.contexts[g_state.context];
    return c ? *c : g_fallback;
}

// Resets position and visibility as well as freeing memory, so onDefineCursor() has to carry those
// over. Pixels under a drawn cursor are not restored here; call hideCursor() first if they matter.
void releaseCursor() {
    Cursor &c = g_state.cursor;
    for (uint32_t *p : {c.image, c.save[0], c.save[1]})
        if (p) memutilFuncsP->free(p);
    c = Cursor{};
}

// ---- Cursor -------------------------------------------------------------

void drawCursor() {
    Cursor &c = g_state.cursor;
    BufferSet &s = live();
    // The drawn[0] test is essential: a second draw would save the cursor's own pixels over the
    // picture beneath, which could then not be restored.
    if (!c.shown || !c.image || !c.save[0] || !s.colour || c.drawn[0]) return;
    // The reference point of the image lands on the cursor position: x = 100 with refX = 4 puts
    // the left edge at 96.
    int32_t ox = c.x - c.refX, oy = c.y - c.refY;
    for (int32_t r = 0; r < c.height; ++r) {
        int32_t y = oy + r;
        if (y < 0 || y > s.maxRow) continue;
        uint32_t *row = colourRow(s, s.colour, y);
        int32_t first = -1, last = -1;
        for (int32_t k = 0; k < c.width; ++k) {
            int32_t x = ox + k;
            if (x < 0 || x > s.maxX) continue;
            // The index counts from the image's corner, not from the clipped span, so a cell keeps
            // its place in the save area when part of the cursor is off screen.
            size_t i = static_cast<size_t>(r) * static_cast<size_t>(c.width) + static_cast<size_t>(k);
            // The pixel must be saved before the next line overwrites it.
            c.save[0][i] = row[x];
            row[x] = c.image[i];
            if (first < 0) first = x;
            last = x;
        }
        // first stays -1 when the row lies wholly left or right of the screen, and then there is
        // nothing to mirror.
        if (first >= 0) mirrorRow(first, last, y, row + first);
    }
    // The corner is recorded for each buffer, because hideCursor() has to restore the place where
    // the cursor was drawn, whatever c.x and c.y have become since.
    c.drawn[0] = true;
    c.drawnX[0] = ox;
    c.drawnY[0] = oy;
}

// ---- Handlers -------------------------------------------------------------

void onReset(rtr::Request &) {
    resetMappings();
    resetLights(context());
    releaseAccumulator();
    // The packed word and the three floats describe the same white and must agree, since plain
    // drawing uses the word and blending uses the floats.
    g_state.current = Colour{0x00FFFFFFu, 255, 255, 255};
    g_state.facet = g_state.current;
}

// Word 0 holds the width in its low half, with bit 15 asking for a virtual screen, and the height
// in its high half; word 1 holds the physical size. For example 0x01E08280 is a virtual screen of
// 640 x 480.
void onScreen(rtr::Request &r) {
    BufferSet &s = live();
    uint16_t w = static_cast<uint16_t>(r.payload[0]);
    int16_t h = highHalf(r.payload[0]);
    int16_t pw = lowHalf(r.payload[1]), ph = highHalf(r.payload[1]);
    if (h < 0 || pw < 0 || ph < 0) {
        rtr::diag("PNput_screen: invalid screen size\n");
        return;
    }
    int32_t width = w & 0x7FFF, height = h;
    // Must run while the old buffer and limits are still in place, since it writes the saved
    // pixels back into them.
    hideCursor();
    s.physWidth = pw;
    s.physHeight = ph;
    // A zero size releases the memory but keeps the flags, which freeBuffers() would clear, so a
    // later size brings the same buffers back. The limits of -1 make both clip rectangles empty,
    // and heightSet = false makes allocBuffers() only note requests.
    if (width == 0 && height == 0) {
        int32_t flags = s.flags;
        freeBuffers(s, 0x3F);
        s.flags = flags;
        s.width = s.height = 0;
        s.maxX = s.maxRow = -1;
        s.heightSet = false;
        return;
    }
    bool virt = (w & 0x8000) != 0;
    if (!virt && (width > pw || height > ph)) {
        rtr::diag("PNput_screen: warning: physical screen too small, using virtual screen\n");
        virt = true;
    }
    // The flags are read before freeBuffers() clears them and then handed to allocBuffers(). Size
    // and virtualScreen have to be set in between, because they decide how much is allocated and
    // where it comes from.
    int32_t flags = s.flags;
    freeBuffers(s, 0x3F);
    s.width = width;
    s.height = height;
    s.heightSet = true;
    // Without a host frame buffer there is no physical colour memory.
    s.virtualScreen = virt || !hostFrameUsable(s);
    s.maxX = width - 1;
    s.maxRow = height - 1;
    allocBuffers(s, flags);
    showCursor();
}

void onDoubleBuffer(rtr::Request &r) {
    bool on = r.payload[0] != 0;
    // Repeating the current setting must do nothing, as the exchange below would otherwise flip
    // the buffers.
    if (on == g_state.doubleBuffer) return;
    BufferSet &s = live();
    if (on) {
        // On a physical screen the second buffer sits in the lower half of the same memory, so
        // 1024 physical rows allow a height of at most 512.
        if (!s.virtualScreen && !(s.physWidth >= s.width && s.physHeight / 2 >= s.height)) {
            rtr::diag("PNdouble_buff: warning: physical screen too small to double buffer\n");
            return;
        }
        allocBuffers(s, kBufAltColour);
        // If the second buffer could not be had, the mode stays off, and drawing goes on in the
        // single buffer.
        if (!s.altColour) return;
    }
    g_state.doubleBuffer = on;
    // The cursor is taken out of the current buffer before the exchange and drawn into the new one
    // after it. Switching the mode off passes through here too and leaves the second buffer
    // allocated.
    hideCursor();
    exchange(s);
    showCursor();
}

// No hideCursor() is needed, because each buffer carries its own save area and drawn flag through
// the exchange. drawCursor() then acts only if the new drawing buffer does not hold the cursor
// already.
void onSwap(rtr::Request &) {
    if (!g_state.doubleBuffer) return;
    exchange(live());
    drawCursor();
}

void onTransfer(rtr::Request &r) { g_state.transferWord = r.payload[0]; }

void onWriteMode(rtr::Request &r) {
    uint32_t mode = r.payload[0];
    // The opcode list asks for just one word, so the second word that mode 11 needs is checked
    // here. A refused request leaves the previous mode in force.
    if (mode > 11 || (mode == 11 && r.count < 2)) {
        rtr::diag("PNwrite_mode: invalid mode %u\n", static_cast<unsigned>(mode));
        return;
    }
    g_state.writeMode = static_cast<int32_t>(mode);
    // With a factor of 0.25, factors() gives S = 0.25 and D = 0.75, so a new 200 over a stored 100
    // becomes 125.
    g_state.writeFactor = mode == 11 ? f32(r.payload[1]) : 0.f;
}

// Red is the lowest byte: 0x80FF4010 gives 16, 64 and 255, and the top byte survives only in the
// word. The colour and alpha opcodes both come here, so either one replaces the whole colour.
void onColour(rtr::Request &r) {
    uint32_t w = r.payload[0];
    g_state.current = Colour{w, static_cast<float>(w & 255), static_cast<float>((w >> 8) & 255),
                             static_cast<float>((w >> 16) & 255)};
}

void onFacet(rtr::Request &r) {
    float v[3];
    for (int i = 0; i < 3; ++i) {
        float c = f32(r.payload[i]);
        // A NaN fails this comparison and becomes 0, so the values passed to channel() always lie
        // within 0 to 255.
        c = c > 0.f ? c : 0.f;
        v[i] = c < 255.f ? c : 255.f;
    }
    uint32_t word = channel(v[0]) | channel(v[1]) << 8 | channel(v[2]) << 16;
    g_state.facet = Colour{word, v[0], v[1], v[2]};
}

void onShading(rtr::Request &r) { g_state.shadingType = static_cast<int32_t>(r.payload[0]); }

void onColourTable(rtr::Request &r) {
    // The table is allocated on first use and reused for later uploads until shutdown().
    if (!g_state.colourTable) {
        g_state.colourTable = static_cast<uint32_t *>(memutilFuncsP->allocateZeroed(256, 4, kTag));
        if (!g_state.colourTable) {
            setError(rtr::kStatusNoMemory);
            return;
        }
    }
    // Entries are three packed bytes that straddle words, 768 bytes in 192 words. Entry 1 is bytes
    // 3, 4 and 5: the top byte of word 0 and the two low bytes of word 1.
    auto byte = [&](size_t i) { return (r.payload[i / 4] >> (8 * (i % 4))) & 255u; };
    for (size_t i = 0; i < 256; ++i)
        g_state.colourTable[i] = byte(3 * i) | byte(3 * i + 1) << 8 | byte(3 * i + 2) << 16;
}

void onTiming(rtr::Request &r) {
    // The request may come without a payload, so the count is tested before the word is read. The
    // clocks restart either way; a value of 1 prints the time since the last restart first.
    if (r.count >= 1 && r.payload[0] == 1) {
        double w, u, s;
        clocks(w, u, s);
        rtr::diag("Lumaret Graphics rendering time: %.3f elapsed, %.3f user, %.3f system\n",
                  w - g_clockStart, u - g_userStart, s - g_sysStart);
    }
    startClocks();
}

// The edges are stored as sent, negative ones included. viewportClip() cuts them to the screen
// when they are used, so viewport and screen size may arrive in either order.
void onViewport(rtr::Request &r) {
    Viewport &v = g_state.viewport;
    v.x0 = lowHalf(r.payload[0]);
    v.x1 = highHalf(r.payload[0]);
    v.y0 = lowHalf(r.payload[1]);
    v.y1 = highHalf(r.payload[1]);
}

void onDepthRange(rtr::Request &r) {
    g_state.depthNear = f32(r.payload[0]);
    g_state.zClear = f32(r.payload[1]);
}

void onRenderFlags(rtr::Request &r) {
    g_state.renderFlags = static_cast<int32_t>(r.payload[0]);
    // The Z buffer is made when some render flag is first set. Before a screen size is known
    // allocBuffers() only records the wish, and onScreen() fulfils it. Clearing the flags later
    // keeps the buffer.
    if (r.payload[0] != 0 && !live().z) allocBuffers(live(), kBufZ);
}

void onSmoothFlags(rtr::Request &r) { g_state.smoothFlags = static_cast<int32_t>(r.payload[0]); }

void onDefineCursor(rtr::Request &r) {
    int32_t h = lowHalf(r.payload[0]), w = highHalf(r.payload[0]);
    // Two header words are followed by one word per pixel, so a 16 x 16 cursor needs 258. Both
    // sides are at least 1 and at most 32767 when multiplied, so the product fits an int32.
    if (h < 1 || w < 1 || static_cast<uint32_t>(r.count) < 2u + static_cast<uint32_t>(h * w)) {
        rtr::diag("PNdef_cursor: node %d: bad cursor size %d x %d\n", 0, w, h);
        return;
    }
    // The old cursor must leave the screen while its size and save area still exist;
    // releaseCursor() below discards them.
    hideCursor();
    bool shown = g_state.cursor.shown;
    int32_t x = g_state.cursor.x, y = g_state.cursor.y;
    releaseCursor();
    Cursor &c = g_state.cursor;
    c.x = x;
    c.y = y;
    c.shown = shown;
    size_t pixels = static_cast<size_t>(h) * static_cast<size_t>(w);
    c.image = static_cast<uint32_t *>(memutilFuncsP->allocate(pixels * 4, kTag));
    if (!c.image) {
        rtr::diag("PNdef_cursor: node %d: Error in cursor malloc - %d\n", 0, static_cast<int>(pixels * 4));
        return;
    }
    size_t saveBytes = (static_cast<size_t>(h) + 1) * static_cast<size_t>(w) * 4;
    c.save[0] = static_cast<uint32_t *>(memutilFuncsP->allocate(saveBytes, kTag));
    // The second save area is tried only after the first succeeded, so the one test of save[1]
    // covers both failures.
    c.save[1] = c.save[0] ? static_cast<uint32_t *>(memutilFuncsP->allocate(saveBytes, kTag)) : nullptr;
    if (!c.save[1]) {
        rtr::diag("PNdef_cursor: node %d: Error in cursor save area malloc - %d\n", 0,
                  static_cast<int>(saveBytes));
        // Frees the image and any first save area. With no image drawCursor() does nothing, and
        // only the position is put back for a later definition.
        releaseCursor();
        g_state.cursor.x = x;
        g_state.cursor.y = y;
        return;
    }
    std::memcpy(c.image, r.payload + 2, pixels * 4);
    c.width = w;
    c.height = h;
    c.refY = lowHalf(r.payload[1]);
    c.refX = highHalf(r.payload[1]);
    showCursor();
}

void onMoveCursor(rtr::Request &r) {
    moveCursor(r.payload[0]);
    rtr::setAreaCursor(r.payload[0]);
}

void onShowCursor(rtr::Request &r) {
    if (r.payload[0] != 0) {
        // Has to be set before the call, because drawCursor() returns at once while shown is
        // false.
        g_state.cursor.shown = true;
        drawCursor();
    } else {
        hideCursor();
        g_state.cursor.shown = false;
    }
}

// Reads the payload in a fixed order: slot number, position (not kind 1), direction (not kind 2),
// colour, the extras of kinds 3 and 5, then attenuation (not kind 1). That makes 7, 8, 12 and 13
// words for kinds 1, 2, 3 and 5, matching the counts in kNodeOps; change both together.
void defineLight(rtr::Request &r, int16_t kind) {
    Light *l = lightSlot(context(), static_cast<int32_t>(r.payload[0]));
    if (!l) return;
    const uint32_t *w = r.payload + 1;
    auto three = [&](float *dst) {
        for (int i = 0; i < 3; ++i) dst[i] = f32(*w++);
    };
    // Redefining a light keeps its on or off state, while a slot that was undefined starts
    // unlinked.
    bool wasDefined = l->kind != -1;
    bool linked = wasDefined && l->linked;
    *l = Light{};
    l->kind = kind;
    l->linked = linked;
    if (kind != 1) three(l->position);
    if (kind != 2) three(l->direction);
    three(l->colour);
    if (kind == 3) l->exponent = f32(*w++);
    if (kind == 5) {
        l->inner = f32(*w++);
        l->outer = f32(*w++);
        // Turns a full cone angle in degrees into half of it in radians. Angles of 60 and 90 give
        // cosines of about 0.866 and 0.707, hence a scale of about 6.29.
        constexpr float kHalfDegree = 3.14159265358979f / 360.f;
        l->cosInner = std::cos(l->inner * kHalfDegree);
        l->cosOuter = std::cos(l->outer * kHalfDegree);
        float d = l->cosInner - l->cosOuter;
        // Equal angles would divide by zero, so the scale is then 1.
        l->coneScale = d == 0.f ? 1.f : 1.f / d;
    }
    if (kind != 1) {
        l->attenuation = f32(*w++);
        l->k = itrunc(l->attenuation);
    }
}
void onLight1(rtr::Request &r) { defineLight(r, 1); }
void onLight2(rtr::Request &r) { defineLight(r, 2); }
void onLight3(rtr::Request &r) { defineLight(r, 3); }
void onLight5(rtr::Request &r) { defineLight(r, 5); }

void onSwitchLight(rtr::Request &r) {
    int32_t kind = static_cast<int32_t>(r.payload[0]), number = static_cast<int32_t>(r.payload[1]),
            action = static_cast<int32_t>(r.payload[2]);
    bool known = kind == 1 || kind == 2 || kind == 3 || kind == 5;
    // A kind of -1 is accepted only together with a negative number, where it stands for lights of
    // every kind.
    if (!known && !(number < 0 && kind == -1)) {
        rtr::diag("PAmodify_light, Incorrect light type\n");
        return;
    }
    Context &c = context();
    auto apply = [&](Light &l) {
        if (action == 1) l.linked = true;
        if (action == 0) l.linked = false;
        if (action == -1) l = Light{};
    };
    if (number >= 0) {
        // A single light is chosen by number alone; its kind is not compared with the request.
        // Numbers beyond the table are ignored and do not grow it, unlike in lightSlot().
        if (number < c.capacity && c.lights[number].kind != -1) apply(c.lights[number]);
        return;
    }
    for (int32_t i = 0; i < c.capacity; ++i)
        if (c.lights[i].kind != -1 && (kind == -1 || c.lights[i].kind == kind)) apply(c.lights[i]);
}

void onAmbient(rtr::Request &r) {
    for (int i = 0; i < 3; ++i) context().ambient[i] = f32(r.payload[i]);
}

void onMaterial(rtr::Request &r) {
    // Scales to the 0 to 255 range of the colour channels, so 0.5 becomes 127.5. Nothing is
    // clamped here.
    for (int i = 0; i < 9; ++i) g_state.material[i] = f32(r.payload[i]) * 255.f;
    g_state.exponent = f32(r.payload[9]);
    g_state.specular = g_state.exponent > 0;
    float t = f32(r.payload[10]);
    // Kept once: the blend applies 1 - t, the colour registers stay as sent.
    g_state.transparency = t > 0.f ? (t < 1.f ? t : 1.f) : 0.f;
    g_state.materialLast = f32(r.payload[11]);
}

void onTextureTransparency(rtr::Request &r) { g_state.textureTransparency = r.payload[0] != 0; }

void onViewMatrix(rtr::Request &r) {
    for (int i = 0; i < 16; ++i) context().view[i] = f32(r.payload[i]);
}

void onNothing(rtr::Request &) {}

void onBump(rtr::Request &r) {
    for (int i = 0; i < 6; ++i) g_state.bumpTangents[i] = f32(r.payload[i]);
}

void onShadingFlags(rtr::Request &r) { g_state.shadingFlags = static_cast<int32_t>(r.payload[0]); }

void onSelectContext(rtr::Request &r) {
    uint32_t n = r.payload[0];
    // A number out of range selects context 0 instead of being refused.
    if (n > 31) n = 0;
    if (!g_state.contexts[n]) {
        g_state.contexts[n] = newContext();
        if (!g_state.contexts[n]) {
            rtr::diag("Error in malloc of pixel context\n");
            // Falls back to context 0; should that be null as well, context() supplies g_fallback.
            n = 0;
        }
    }
    // The cursor must be removed before g_state.set changes, since it was drawn into the old
    // buffer set. Context and buffer set share one number and always switch together here.
    hideCursor();
    g_state.context = static_cast<int32_t>(n);
    g_state.set = static_cast<int32_t>(n);
    showCursor();
}

void onFog(rtr::Request &r) {
    for (int i = 0; i < 7; ++i) context().fog[i] = r.payload[i];
}

void onStatus(rtr::Request &) {
    // The status is cleared once it has been sent, so each reply covers the time since the
    // previous one. setError() overwrites, which means the latest error is the one reported.
    uint32_t s = static_cast<uint32_t>(g_state.status);
    rtr::nodeReply(0x02DC, 1, &s);
    g_state.status = 0;
}

// The third column is a word count that handlers rely on: onScreen() reads payload[1], for
// instance, without a test. Raise it when a handler starts to read more words.
constexpr rtr::OpcodeEntry kNodeOps[] = {
    {op::kReset, onReset, 0, "node reset"},
    {op::kScreen, onScreen, 2, "screen size"},
    {op::kDoubleBuffer, onDoubleBuffer, 1, "double buffering"},
    {op::kSwap, onSwap, 0, "swap buffers"},
    {op::kTransferFormat, onTransfer, 1, "transfer format"},
    {op::kWriteMode, onWriteMode, 1, "write mode"},
    {op::kColour, onColour, 1, "current colour"},
    {op::kAlpha, onColour, 1, "current alpha"},
    {op::kViewport, onViewport, 2, "viewport"},
    {op::kDepthRange, onDepthRange, 2, "depth range"},
    {op::kRenderFlags, onRenderFlags, 1, "render flags"},
    {op::kSmoothFlags, onSmoothFlags, 1, "smooth flags"},
    {op::kFacetColour, onFacet, 3, "facet colour"},
    {op::kShadingType, onShading, 1, "shading type"},
    {op::kColourTable, onColourTable, 192, "colour table"},
    {op::kTiming, onTiming, 0, "timing"},
    {op::kDefineCursor, onDefineCursor, 2, "define cursor"},
    {op::kMoveCursor, onMoveCursor, 1, "move cursor"},
    {op::kShowCursor, onShowCursor, 1, "show cursor"},
    {op::kTextureTransparency, onTextureTransparency, 1, "texture transparency"},
    {op::kDirectionalLight, onLight1, 7, "directional light"},
    {op::kPointLight, onLight2, 8, "point light"},
    {op::kSpotLight, onLight3, 12, "positional light with direction"},
    {op::kConeLight, onLight5, 13, "cone light"},
    {op::kSwitchLights, onSwitchLight, 3, "switch lights"},
    {op::kAmbient, onAmbient, 3, "ambient light"},
    {op::kMaterial, onMaterial, 12, "material"},
    {op::kShadowView, onViewMatrix, 16, "shadow view matrix"},
    {op::kSelectFace, onNothing, 0, "select face"},
    {op::kUnusedFace, onNothing, 0, "face (no effect)"},
    {op::kBumpTangents, onBump, 6, "bump tangents"},
    {op::kShadingFlags, onShadingFlags, 1, "shading flags"},
    {op::kSelectContext, onSelectContext, 1, "select pixel context"},
    {op::kFog, onFog, 7, "fog"},
    {op::kStatus, onStatus, 0, "status"},
};
static_assert(rtr::validList(kNodeOps));

}  // namespace

State &state() { return g_state; }

void setError(int32_t status) { g_state.status = status; }

// Both ends are inclusive, and pixels points at the pixel for x0, not at the start of the row.
// Callers must have clipped the span already; only the window offset is added here.
void mirrorRow(int32_t x0, int32_t x1, int32_t row, const uint32_t *pixels) {
    const rtr::NodeSettings &n = rtr::settings();
    if (!n.mirroring || x1 < x0) return;
    kelDither_drawClipRowRGB(n.drawTarget, x0 + n.windowX0, x1 + n.windowX0, row + n.windowY0, pixels);
}

void mirrorPixel(int32_t x, int32_t row, const uint32_t *pixel) {
    const rtr::NodeSettings &n = rtr::settings();
    if (!n.mirroring) return;
    kelPixel_setByRGB(n.drawTarget, x + n.windowX0, row + n.windowY0, pixel);
}

Clip screenClip() {
    const BufferSet &s = live();
    return Clip{0, s.maxX, 0, s.maxRow};
}

// Intersects viewport and screen: a viewport of 0 to 799 on a screen 640 wide ends at 639. If they
// do not overlap, or there is no screen, the result is reversed and empty() is true, so callers
// should test that.
Clip viewportClip() {
    const BufferSet &s = live();
    const Viewport &v = g_state.viewport;
    return Clip{v.x0 > 0 ? v.x0 : 0, v.x1 < s.maxX ? v.x1 : s.maxX, v.y0 > 0 ? v.y0 : 0,
                v.y1 < s.maxRow ? v.y1 : s.maxRow};
}

uint8_t *alphaAt(BufferSet &s, bool alt, int32_t x, int32_t row) {
    // A virtual screen keeps alpha in the top byte of the colour word, which is byte 3 on a
    // little-endian machine. Host colour memory has a separate plane of one byte per pixel
    // instead.
    if (s.virtualScreen) {
        uint32_t *base = alt ? s.altColour : s.colour;
        return base ? reinterpret_cast<uint8_t *>(colourRow(s, base, row) + x) + 3 : nullptr;
    }
    uint8_t *plane = alt ? s.altAlpha : s.alpha;
    return plane ? plane + static_cast<size_t>(row) * static_cast<size_t>(s.width) + static_cast<size_t>(x) : nullptr;
}

// Adds to the set of wanted buffers and allocates those still absent; existing ones are left
// untouched, so repeated calls are harmless. Until a size is set, only the flags are recorded.
void allocBuffers(BufferSet &s, int32_t flags) {
    s.flags |= flags;
    if ((s.flags & kBufAltColour) && (s.flags & kBufAlpha)) s.flags |= kBufAltAlpha;
    if (!s.heightSet || s.width < 1 || s.height < 1) return;
    // With one physical row the stride is 0, so colourRow() maps every row onto the same memory
    // and a single row of colour is enough. The Z and alpha buffers still have the full height.
    s.colourStride = s.physHeight == 1 ? 0 : static_cast<size_t>(s.width);
    int32_t colourRows = s.physHeight == 1 ? 1 : s.height;
    if ((s.flags & kBufColour) && !s.colour) {
        if (s.virtualScreen) {
            s.colour = static_cast<uint32_t *>(allocate(s, colourRows, 4, "frame buffer"));
            s.ownColour = s.colour != nullptr;
        } else {
            // Host memory is borrowed. The false flag makes freeBuffers() drop the pointer without
            // freeing it.
            s.colour = g_state.hostFrameBuffer;
            s.ownColour = false;
        }
    }
    if ((s.flags & kBufAltColour) && !s.altColour) {
        if (s.virtualScreen) {
            s.altColour = static_cast<uint32_t *>(allocate(s, colourRows, 4, "alt frame buffer"));
            s.ownAltColour = s.altColour != nullptr;
        } else if (s.physHeight / 2 >= s.height && s.physWidth >= s.width) {
            // The second buffer starts halfway down the physical screen: for 1280 x 1024 that is
            // 512 * 1280 = 655360 words in. When the halves are too small altColour stays null,
            // which onDoubleBuffer() tests.
            s.altColour = g_state.hostFrameBuffer +
                          static_cast<size_t>(s.physHeight / 2) * static_cast<size_t>(s.physWidth);
            s.ownAltColour = false;
        }
    }
    if ((s.flags & kBufZ) && !s.z) s.z = static_cast<float *>(allocate(s, s.height, 4, "Z buffer"));
    if (!s.virtualScreen) {
        if ((s.flags & kBufAlpha) && !s.alpha)
            s.alpha = static_cast<uint8_t *>(allocate(s, s.height, 1, "alpha buffer"));
        if ((s.flags & kBufAltAlpha) && !s.altAlpha)
            s.altAlpha = static_cast<uint8_t *>(allocate(s, s.height, 1, "alt alpha buffer"));
    }
    if ((s.flags & kBufExternal) && !s.external)
        s.external = static_cast<uint32_t *>(allocate(s, s.height, 4, "external buffer"));
}

// Pointers are nulled even where the memory is not owned. The flags are cleared as well, so a
// caller that wants the same buffers again must save s.flags first.
void freeBuffers(BufferSet &s, int32_t flags) {
    auto drop = [](auto *&p, bool owned) {
        if (p && owned) memutilFuncsP->free(p);
        p = nullptr;
    };
    if (flags & kBufColour) drop(s.colour, s.ownColour), s.ownColour = false;
    if (flags & kBufAltColour) drop(s.altColour, s.ownAltColour), s.ownAltColour = false;
    if (flags & kBufZ) drop(s.z, true);
    if (flags & kBufAlpha) drop(s.alpha, true);
    if (flags & kBufAltAlpha) drop(s.altAlpha, true);
    if (flags & kBufExternal) drop(s.external, true);
    s.flags &= ~flags;
}

void hideCursor() {
    Cursor &c = g_state.cursor;
    BufferSet &s = live();
    // Tests whether the cursor is drawn, not whether it is meant to be shown, so calling this with
    // no cursor on screen is harmless.
    if (!c.drawn[0]) return;
    c.drawn[0] = false;
    if (!s.colour || !c.save[0]) return;
    for (int32_t r = 0; r < c.height; ++r) {
        // Walks the same cells as drawCursor(), from the recorded corner and with the same limits.
        // The screen size must therefore not change while the cursor is drawn, or cells that were
        // never saved would be written back.
        int32_t y = c.drawnY[0] + r;
        if (y < 0 || y > s.maxRow) continue;
        uint32_t *row = colourRow(s, s.colour, y);
        int32_t first = -1, last = -1;
        for (int32_t k = 0; k < c.width; ++k) {
            int32_t x = c.drawnX[0] + k;
            if (x < 0 || x > s.maxX) continue;
            row[x] = c.save[0][static_cast<size_t>(r) * static_cast<size_t>(c.width) + static_cast<size_t>(k)];
            if (first < 0) first = x;
            last = x;
        }
        if (first >= 0) mirrorRow(first, last, y, row + first);
    }
}

// Ends a stretch of work begun with hideCursor(); hiding leaves the shown flag alone, so a cursor
// that was switched off stays off.
void showCursor() { drawCursor(); }

// Packs the position in the layout moveCursor() takes. The casts through uint16_t stop a negative
// x from spilling into the y half: x = -1 fills just the low 16 bits.
uint32_t cursorPacked() {
    return static_cast<uint16_t>(g_state.cursor.x) | static_cast<uint32_t>(static_cast<uint16_t>(g_state.cursor.y)) << 16;
}

void moveCursor(uint32_t packed) {
    hideCursor();
    g_state.cursor.x = lowHalf(packed);
    g_state.cursor.y = highHalf(packed);
    drawCursor();
}

// The memory stays the caller's. Buffers already set up keep their old pointers; the new base
// counts from the next allocation on.
void setHostFrameBuffer(uint32_t *base, size_t words) {
    g_state.hostFrameBuffer = base;
    g_state.hostFrameWords = base ? words : 0;
}

// Frees the memory but keeps size and flags, so a later allocBuffers() can rebuild the same
// buffers.
void closeLiveSet() {
    hideCursor();
    BufferSet &s = live();
    int32_t flags = s.flags;
    freeBuffers(s, 0x3F);
    s.flags = flags;
}

void resetSavedSets() {
    for (int32_t i = 0; i < 32; ++i) {
        if (i == g_state.set) continue;
        // Must come before the assignment, which would otherwise lose the pointers to owned
        // memory.
        freeBuffers(g_state.sets[i], 0x3F);
        g_state.sets[i] = BufferSet{};
    }
}

std::span<const std::span<const rtr::OpcodeEntry>> opcodeLists() {
    static const std::span<const rtr::OpcodeEntry> lists[] = {kNodeOps,    spanOps(),    primitiveOps(),
                                                                 regionOps(), imageOps(), textureOps(),
                                                                 accumulateOps()};
    return lists;
}

void start() {
    // Clears what an earlier start left behind. It has to come first, because it rebuilds the
    // state and would wipe an error set below.
    shutdown();
    g_state.contexts[0] = newContext();
    if (!g_state.contexts[0]) setError(rtr::kStatusNoMemory);
    // Only a request so far: the colour buffer is allocated once onScreen() supplies a size.
    g_state.sets[0].flags = kBufColour;
    startClocks();
    for (std::span<const rtr::OpcodeEntry> list : opcodeLists()) rtr::installList(rtr::kPixelNode, list);
}

// Everything held through raw pointers is released before the state is destroyed and rebuilt in
// place. The host frame buffer is saved across that step, and the ownership flags keep
// freeBuffers() from freeing it.
void shutdown() {
    releaseAccumulator();
    releaseTextures();
    for (BufferSet &s : g_state.sets) freeBuffers(s, 0x3F);
    for (Context *&c : g_state.contexts) freeContext(c);
    if (g_fallback.lights) memutilFuncsP->free(g_fallback.lights);
    g_fallback = Context{};
    if (g_state.colourTable) memutilFuncsP->free(g_state.colourTable);
    releaseCursor();
    uint32_t *fb = g_state.hostFrameBuffer;
    size_t words = g_state.hostFrameWords;
    g_state.~State();
    new (&g_state) State();
    // The host's frame buffer outlives the nodes.
    g_state.hostFrameBuffer = fb;
    g_state.hostFrameWords = words;
}

}  // namespace pxn
