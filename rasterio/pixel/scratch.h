// Scratch buffers of the pixel operations, from the host's tagged allocator
// (so tests can fail them and see leaks), freed on every path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quillhost/host.h"

namespace rio::px {

constexpr uint32_t kScratchTag = KEL_FOURCC('P', 'i', 'x', 'l');

struct TaggedFree {
    void operator()(void *p) const {
        if (p) memutilFuncsP->free(p);
    }
};

template <typename T = uint8_t>
using Scratch = std::unique_ptr<T[], TaggedFree>;

// n elements of T (zeroed when asked); null on no memory.
template <typename T = uint8_t>
inline Scratch<T> scratch(size_t n, bool zero = false) {
    size_t bytes = n * sizeof(T);
    if (n && bytes / n != sizeof(T)) return Scratch<T>();
    if (!bytes) bytes = 1;
    void *p = zero ? memutilFuncsP->allocateZeroed(bytes, 1, kScratchTag)
                   : memutilFuncsP->allocate(bytes, kScratchTag);
    return Scratch<T>(static_cast<T *>(p));
}

}  // namespace rio::px
