// Shared pieces of the host-side entries: sending through the installed
// transport, replies, and the declarations the table binds by name.
#pragma once

#include <bit>
#include <cstdint>

#include "renderer/art_info.h"
#include "renderer/transport.h"

namespace art {

inline uint32_t word(float f) { return std::bit_cast<uint32_t>(f); }
inline uint32_t word(int32_t i) { return static_cast<uint32_t>(i); }
inline uint32_t word(intptr_t i) { return static_cast<uint32_t>(i); }
inline float asFloat(uint32_t w) { return std::bit_cast<float>(w); }
inline uint32_t halves(int32_t lo, int32_t hi) {
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}

// Sends one request: 0, or -1 when nothing was sent (no transport, or a
// payload the command area cannot hold, reported under `who`).
int32_t send(const char *who, uint16_t opcode, const uint32_t *words, uint32_t count);

// The reply of the last request. With none, present is false and count 0.
struct Reply {
    bool present = false;
    uint16_t opcode = rtr::kNoReply;
    uint32_t count = 0;
    const uint32_t *words = nullptr;
};
// Receives and checks the opcode (an unexpected one is reported under
// `who` and used); release follows in `done`.
Reply receive(const char *who, uint16_t expected);
void release();

// Polygon-style payload: h n, h stride bytes, then n vertices of `size`
// words. Refuses a negative n, a missing array or a payload beyond the
// command area, with a message; 0 when sent, 1 when refused.
int32_t sendVertices(const char *who, uint16_t opcode, int32_t n, int32_t size, const float *v);

// Appends one vertex of `size` words to the accumulator: 0, or 1 when it
// does not fit.
int32_t accumulate(const char *who, const float *v, int32_t size);

// Reads a 16-word matrix reply into m transposed (only the words carried).
int32_t readMatrix(const char *who, uint16_t request, uint16_t reply, float *m);

// Screen request shared by put_screen and set_window.
int32_t putScreen(const char *who, int32_t width, int32_t height, bool isVirtual, bool keep);

// Current window record and the offset the pixel node adds when mirroring.
ARTWindowRecord &window();

#define ART_DECL_Noop(name, ret, params)
#define ART_DECL_Words(name, ret, params)
#define ART_DECL_Fixed(name, ret, params)
#define ART_DECL_Transposed(name, ret, params)
#define ART_DECL_Polygon(name, ret, params)
#define ART_DECL_Accumulator(name, ret, params)
#define ART_DECL_ReadBack(name, ret, params)
#define ART_DECL_Pending(name, ret, params)
#define ART_DECL_Hand(name, ret, params) ret name params;
#define ART_DECL_Guarded(name, ret, params)

namespace impl {
#define ART_ENTRY(index, name, kind, opcode, ret, params, payload) ART_DECL_##kind(name, ret, params)
#include "renderer/art_entries.def"
#undef ART_ENTRY
}  // namespace impl

// Checks before a Guarded entry sends: 0 to send, else the result.
namespace guard {
#undef ART_DECL_Hand
#undef ART_DECL_Guarded
#define ART_DECL_Hand(name, ret, params)
#define ART_DECL_Guarded(name, ret, params) int32_t name params;
#define ART_ENTRY(index, name, kind, opcode, ret, params, payload) ART_DECL_##kind(name, ret, params)
#include "renderer/art_entries.def"
#undef ART_ENTRY
}  // namespace guard

}  // namespace art
