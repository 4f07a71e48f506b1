// Owners over the host's allocators, for every module: what a module takes
// from the host is freed on every path, and an allocation failure is a null
// the caller answers with its out-of-memory status, never an exception. The
// allocation-failure switch of the host (qhMem_failAfter) reaches every
// allocation made here.
//
// Exports that can still reach code which throws (a library's own
// containers, std::string) catch at their boundary with a function-try-block:
//   int32_t module_export(...) try { ... } QH_CATCH_STATUS(NOMEMORY, FAILED)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "quillhost/host.h"

// Ends a function-try-block: out of memory gives `nomem`, anything else
// thrown gives `failed`; nothing crosses an extern "C" boundary.
#define QH_CATCH_STATUS(nomem, failed)           \
    catch (const std::bad_alloc &) {             \
        return (nomem);                          \
    }                                            \
    catch (...) {                                \
        return (failed);                         \
    }

namespace qh {

// ---- dlmSystem_kel… (the host allocator) -----------------------------------

struct HostFree {
    void operator()(void *p) const { dlmSystem_kelFree(p); }
};

template <typename T = uint8_t>
using HostPtr = std::unique_ptr<T, HostFree>;

// n bytes (zeroed when asked) from the host allocator; null on failure.
inline HostPtr<uint8_t> hostAlloc(size_t n, bool zero = false) {
    void *p = zero ? dlmSystem_kelCalloc(n ? n : 1, 1) : dlmSystem_kelMalloc(n ? n : 1);
    return HostPtr<uint8_t>(static_cast<uint8_t *>(p));
}

// n elements of T from the host allocator (zeroed when asked); null when
// the byte count overflows or memory runs out.
template <typename T>
inline HostPtr<T> hostArray(size_t n, bool zero = false) {
    static_assert(std::is_trivially_copyable_v<T>, "host arrays hold plain values");
    if (n > SIZE_MAX / sizeof(T)) return HostPtr<T>();
    const size_t bytes = n ? n * sizeof(T) : 1;
    void *p = zero ? dlmSystem_kelCalloc(bytes, 1) : dlmSystem_kelMalloc(bytes);
    return HostPtr<T>(static_cast<T *>(p));
}

// A growable array of plain values in host memory; every growth reports
// failure instead of throwing.
template <typename T>
class HostBuf {
    static_assert(std::is_trivially_copyable_v<T>, "host buffers hold plain values");

public:
    HostBuf() = default;
    HostBuf(const HostBuf &) = delete;
    HostBuf &operator=(const HostBuf &) = delete;
    HostBuf(HostBuf &&o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr, o.n_ = o.cap_ = 0; }
    HostBuf &operator=(HostBuf &&o) noexcept {
        if (this != &o) {
            dlmSystem_kelFree(p_);
            p_ = o.p_, n_ = o.n_, cap_ = o.cap_;
            o.p_ = nullptr, o.n_ = o.cap_ = 0;
        }
        return *this;
    }
    ~HostBuf() { dlmSystem_kelFree(p_); }

    bool reserve(size_t c) {
        if (c <= cap_) return true;
        if (c > SIZE_MAX / sizeof(T)) return false;
        void *q = dlmSystem_kelRealloc(p_, c * sizeof(T));
        if (!q) return false;
        p_ = static_cast<T *>(q);
        cap_ = c;
        return true;
    }
    // New elements are zero.
    bool resize(size_t n) {
        if (n > cap_ && !reserve(n)) return false;
        if (n > n_) std::memset(static_cast<void *>(p_ + n_), 0, (n - n_) * sizeof(T));
        n_ = n;
        return true;
    }
    bool push(const T &v) {
        if (n_ == cap_ && !reserve(cap_ ? cap_ * 2 : 64)) return false;
        p_[n_++] = v;
        return true;
    }
    bool append(const T *v, size_t count) {
        if (count > SIZE_MAX - n_) return false;
        if (n_ + count > cap_ && !reserve(n_ + count > 2 * cap_ ? n_ + count : 2 * cap_)) return false;
        if (count) std::memcpy(static_cast<void *>(p_ + n_), v, count * sizeof(T));
        n_ += count;
        return true;
    }
    void clear() { n_ = 0; }
    T *data() { return p_; }
    const T *data() const { return p_; }
    T &operator[](size_t i) { return p_[i]; }
    const T &operator[](size_t i) const { return p_[i]; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T *begin() { return p_; }
    T *end() { return p_ + n_; }
    const T *begin() const { return p_; }
    const T *end() const { return p_ + n_; }

private:
    T *p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// ---- memutilFuncsP (the tagged allocator) -----------------------------------

struct TaggedFree {
    void operator()(void *p) const {
        if (p) memutilFuncsP->free(p);
    }
};

template <typename T = uint8_t>
using TaggedPtr = std::unique_ptr<T[], TaggedFree>;

// n elements of T under `tag` (zeroed when asked); null on overflow or no
// memory.
template <typename T = uint8_t>
inline TaggedPtr<T> tagged(size_t n, uint32_t tag, bool zero = false) {
    if (n > SIZE_MAX / sizeof(T)) return TaggedPtr<T>();
    size_t bytes = n ? n * sizeof(T) : 1;
    void *p = zero ? memutilFuncsP->allocateZeroed(bytes, 1, tag) : memutilFuncsP->allocate(bytes, tag);
    return TaggedPtr<T>(static_cast<T *>(p));
}

// One object of T built in a tagged block; null on no memory.
template <typename T>
struct TaggedDelete {
    void operator()(T *p) const {
        if (!p) return;
        p->~T();
        memutilFuncsP->free(p);
    }
};
template <typename T>
using TaggedObject = std::unique_ptr<T, TaggedDelete<T>>;

template <typename T, typename... A>
inline TaggedObject<T> makeTagged(uint32_t tag, A &&...args) {
    void *p = memutilFuncsP->allocate(sizeof(T), tag);
    if (!p) return TaggedObject<T>();
    return TaggedObject<T>(new (p) T(static_cast<A &&>(args)...));
}

}  // namespace qh
