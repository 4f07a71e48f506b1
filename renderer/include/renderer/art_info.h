// The host table's descriptions, host-side state and message capture, for
// the module's own tests, the fuzz target and the generated table document.
#pragma once

#include <cstdint>
#include <string>

#include "renderer/art.h"

namespace art {

enum class Kind : int32_t { Noop, Words, Fixed, Transposed, Guarded, Polygon, Accumulator, ReadBack, Hand, Pending };
const char *kindName(Kind k);

struct EntryInfo {
    int32_t index;
    const char *name;
    Kind kind;
    uint16_t opcode;
    const char *result;    // "void" or "int32_t"
    const char *params;    // the prototype's parameter list
    const char *payload;   // the payload program or description
    // One letter per parameter: i int32_t, f float, p intptr_t, v void*,
    // F const float*, W float*, Q float**, I int32_t*, s const char*,
    // b const uint8_t*, B uint8_t*, T const ARTTextureRecord*.
    const char *layout;
};
extern const EntryInfo entryInfo[ART_TABLE_ENTRIES];

// The document docs/render_table.md, made from entryInfo.
std::string tableDocument();

// The exported block (the table and words 202-207).
ARTExportBlock &block();

// Host-side messages (written to the host's standard error); the newest
// are kept for tests.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
int32_t messageCount();
std::string lastMessage();
bool messageContains(const char *needle);
void clearMessages();

constexpr int32_t kWindows = 32, kViewportStack = 32, kAccumulatorWords = 512;

// Jittered sampler of aa_setup .. aa_end_sample.
struct AaSampler {
    bool active = false;
    int32_t nx = 0, ny = 0, total = 0, k = 0, column = 0, mode = 0;
    float ox = 0, oy = 0, sx = 0, sy = 0, startX = 0, startY = 0, offX = 0, offY = 0;
    const float *weights = nullptr;  // the caller's, read at each aa_end_sample
    bool pushed = false;             // aa_begin_sample pushed a projection
};

struct HostState {
    int32_t screenW = 1280, screenH = 1024;  // the last screen, kept apart from ARTscreen_x/_y
    int32_t physW = 1280, physH = 1024;
    ARTWindowRecord windows[kWindows] = {};
    int32_t savedW[kWindows] = {}, savedH[kWindows] = {};
    int32_t current = 0;
    ARTWindowRecord stack[kViewportStack] = {};
    int32_t stackTop = 0;
    uint32_t shading = 0;                  // last value sent by set_shading
    uint32_t savedShading[kWindows] = {};
    bool premultiply = true;               // set_shading bit 13 clear
    int32_t renderFlags = 0;
    bool doubleBuffer = false;
    float accumulator[kAccumulatorWords] = {};
    int32_t accIndex = 0, accCount[4] = {};  // vertices of 3, 5, 6 and 8 words
    int32_t surfaceMode = 3, sphereNu = 16, sphereNv = 16, patchNu = 16, patchNv = 16;
    int32_t meshN = 0, meshFlags = 0;
    bool meshStarted = false;
    int32_t projectionDepth[kWindows] = {};
    AaSampler aa;
    bool started = false;
    int32_t nextMapping = 0;  // mapping numbers issued since ARTinit
    int32_t keptStatus = 0;   // a status read early, returned by the next get_status
};
HostState &host();
// The current window changed: words 204-205 and the mirror offset follow.
void windowChanged();

// Vertex size in words of the flag-driven primitives.
constexpr int32_t flaggedSize(int32_t flags) {
    return 6 + 2 * (flags & 1) - 3 * ((flags & 6) == 0 ? 1 : 0);
}

}  // namespace art

extern "C" {
extern ARTExportBlock ART_functions;
extern int32_t ARTscreen_x, ARTscreen_y;
extern void *LUMAexit;
}
