// The pixel node: frame, alternate, Z, alpha and external buffers of each
// window, span, point and line rasterisation, clears, copies and fills, scan
// lines, the cursor overlay, and the mirror of every written colour row into
// the host view.
#pragma once

#include <cstddef>
#include <cstdint>

#include <span>

#include "renderer/opcodes.h"
#include "renderer/transport.h"

namespace pxn {

// Buffer flags (requested buffers).
enum : int32_t {
    kBufColour = 1,
    kBufAltColour = 2,
    kBufZ = 4,
    kBufAlpha = 8,
    kBufAltAlpha = 0x10,
    kBufExternal = 0x20,
};

// One window's buffers and screen. Flags say what is requested; a null
// pointer means the buffer is absent.
struct BufferSet {
    int32_t width = 0, height = 0;           // screen, without the virtual bit
    int32_t physWidth = 1280, physHeight = 1024;
    bool heightSet = false;
    bool virtualScreen = false;
    int32_t flags = kBufColour | kBufZ;
    uint32_t *colour = nullptr, *altColour = nullptr, *external = nullptr;
    float *z = nullptr;
    uint8_t *alpha = nullptr, *altAlpha = nullptr;  // separate planes (non-virtual)
    bool ownColour = false, ownAltColour = false;  // node-allocated colour memory
    uint8_t idColour = 0, idAltColour = 1, idExternal = 2, idAlpha = 3, idAltAlpha = 4, idZ = 6;
    // Pixels per colour row; 0 when the physical height is 1: every row is
    // then drawn in place in one shared row and shows only through the
    // mirror, so read-modify-write operations (blends, copies, scale and
    // bias, reads) are not meaningful there.
    size_t colourStride = 0;
    int32_t maxX = -1, maxRow = -1;
};

struct Colour {
    uint32_t word = 0xFFFFFFFFu;
    float r = 255, g = 255, b = 255;
};

// Light record in eye space, as the pipe node forwards it (words after the
// light number): 0x244 direction, colour; 0x248 position, colour, k;
// 0x24C position, direction, colour, exponent, k; 0x250 position, direction,
// colour, inner, outer, k.
struct Light {
    int16_t kind = -1;  // -1 undefined
    bool linked = false;
    float position[3] = {0, 0, 0}, direction[3] = {0, 0, 0}, colour[3] = {0, 0, 0};
    float exponent = 0, inner = 0, outer = 0;
    int32_t k = 0;          // the attenuation word, truncated
    float attenuation = 0;  // the same word as a float (per-pixel lighting)
    float cosInner = 1, cosOuter = 1, coneScale = 1;  // cone lights: cosines of the half angles
};
constexpr int32_t kMaxLights = 4096;

struct Context {
    Light *lights = nullptr;  // host-allocated, `capacity` records
    int32_t capacity = 0;
    float ambient[3] = {0, 0, 0};
    float view[16] = {};
    uint32_t fog[7] = {};
};

struct Cursor {
    uint32_t *image = nullptr;
    uint32_t *save[2] = {nullptr, nullptr};  // one per colour buffer
    bool drawn[2] = {false, false};
    int32_t drawnX[2] = {0, 0}, drawnY[2] = {0, 0};
    int32_t width = 0, height = 0, refX = 0, refY = 0;
    int32_t x = 0, y = 0;
    bool shown = false;
};

struct Viewport {
    int32_t x0 = 0, x1 = 32767, y0 = 0, y1 = 32767;
};

struct State {
    BufferSet sets[32];
    int32_t set = 0;  // the live set (window)
    Context *contexts[32] = {};
    int32_t context = 0;
    Viewport viewport;
    float depthNear = 0, zClear = 0;
    int32_t renderFlags = 0, smoothFlags = 0, shadingType = 0, shadingFlags = 0;
    float transparency = 0;
    int32_t writeMode = 0;
    float writeFactor = 0;
    uint32_t transferWord = 0;  // last 0x01C word (bit 7: external buffer)
    bool doubleBuffer = false;
    Colour current, facet;
    float material[9] = {}, exponent = 0, materialLast = 0;
    bool specular = false;
    uint32_t *colourTable = nullptr;  // 256 words
    Cursor cursor;
    int32_t status = 0;
    bool stopped = false;
    bool textureTransparency = false;
    float bumpTangents[6] = {};
    uint32_t *hostFrameBuffer = nullptr;  // the host's physical frame buffer
    size_t hostFrameWords = 0;
};

// Node start: installs the handlers and the initial buffer state (only the
// frame buffer requested). Shutdown frees every set, context and table.
void start();
void shutdown();
// Every handler group's opcode list, in installation order.
std::span<const std::span<const rtr::OpcodeEntry>> opcodeLists();
State &state();
inline BufferSet &live() { return state().sets[state().set]; }

// The host's physical frame buffer, used by non-virtual screens (at least
// physical width x height words). While none is given, screens are virtual.
void setHostFrameBuffer(uint32_t *base, size_t words);

// Window sets: the node owns one set per window; selecting a pixel context
// (0x2D4) selects the same set. close frees the live set's buffers and keeps
// its flags; resetSaved frees and resets every other set.
void closeLiveSet();
void resetSavedSets();

// The antialiasing accumulator: freed at node reset and shutdown.
void releaseAccumulator();
bool accumulatorHeld();

// Cursor position as packed in the communication area (x | y << 16).
uint32_t cursorPacked();
void moveCursor(uint32_t packed);

// ---- Spans, for the families other parts add -----------------------------
// One row of a triangle after clipping to viewport and screen: pixels
// xLast down to xFirst (inclusive); start[k] is value k at the centre of
// xLast, and each pixel to the left adds step[k].
struct SpanRow {
    int32_t row, xFirst, xLast;
    const float *start, *step;
};
using SpanRowFn = void (*)(const SpanRow &row, void *user);
// Walks the triangle setup words (10 + 3 * values). False when the words
// are too few.
bool walkSpans(const uint32_t *words, uint32_t count, int32_t values, SpanRowFn fn, void *user);

// Pixel store rule: clamp to 0..255, then (value + 0.5) truncated.
inline uint32_t channel(float v) {
    float c = v > 0.f ? v : 0.f;  // NaN -> 0
    c = c < 255.f ? c : 255.f;
    return static_cast<uint32_t>(c + 0.5f);
}

// Mirrors pixels x0..x1 of colour row `row` (window coordinates) into the view.
void mirrorRow(int32_t x0, int32_t x1, int32_t row, const uint32_t *pixels);
void mirrorPixel(int32_t x, int32_t row, const uint32_t *pixel);

}  // namespace pxn
