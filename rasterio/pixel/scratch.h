// Scratch buffers of the pixel operations, from the host's tagged allocator
// (so tests can fail them and see leaks), freed on every path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quillhost/host.h"
#include "quillhost/hostmem.h"

namespace rio::px {

constexpr uint32_t kScratchTag = KEL_FOURCC('P', 'i', 'x', 'l');

using qh::TaggedFree;

template <typename T = uint8_t>
using Scratch = qh::TaggedPtr<T>;

// n elements of T (zeroed when asked); null on no memory.
template <typename T = uint8_t>
inline Scratch<T> scratch(size_t n, bool zero = false) {
    return qh::tagged<T>(n, kScratchTag, zero);
}

}  // namespace rio::px
