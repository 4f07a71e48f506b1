// Host allocators. Every block is recorded so that tests can count live
// blocks per family and per tag, find leaks and catch frees by the wrong
// family; a failure switch makes the n-th allocation return null.
#include <sys/mman.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "quillhost/testing.h"
#include "internal.h"

namespace {

// What the ledger keeps for a live block. size is the byte count asked for, so 0 stays 0 here even
// though one byte is really allocated.
struct Block {
    size_t size;
    uint32_t tag;
    int32_t family;
    int64_t serial;
};

struct Ledger {
    std::mutex lock;
    std::unordered_map<void *, Block> blocks;
    int64_t live[2] = {0, 0};
    int64_t liveBytes = 0;
    int64_t badFrees = 0;
    int64_t attempts = 0;
    int64_t failAt = 0;  // attempt number that fails; 0 = off
    bool failEvery = false;
    int64_t limit = 0;  // live bytes allowed; 0 = no limit
    int64_t serial = 0;
};

Ledger &ledger() {
    static Ledger *l = new Ledger;  // never destroyed: modules may free late
    return *l;
}

// Returns true when this attempt must fail. Caller holds the lock.
bool shouldFail(Ledger &l) {
    // Attempts count even when they go on to fail, which lets failAt be compared with a running
    // number.
    ++l.attempts;
    if (l.failAt == 0) return false;
    if (l.attempts == l.failAt) {
        // A single-shot failure switches itself off here; with failEvery the mark stays and later
        // attempts fail too.
        if (!l.failEvery) l.failAt = 0;
        return true;
    }
    return l.failEvery && l.attempts > l.failAt;
}

// Large blocks (rasters) ask for huge pages: first touches of fresh memory
// cost a fault per 4 KiB page otherwise, which dominates reading a large
// image. Advice only; a refusal changes nothing.
void adviseHugePages(void *p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    if (bytes < 2 * kHuge) return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void *allocate(size_t count, size_t size, bool zero, int32_t family, uint32_t tag) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    if (shouldFail(l)) return nullptr;
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    size_t bytes = count * size;
    if (l.limit && static_cast<uint64_t>(l.liveBytes) + bytes > static_cast<uint64_t>(l.limit)) return nullptr;
    void *p = zero ? std::calloc(bytes ? count : 1, bytes ? size : 1) : std::malloc(bytes ? bytes : 1);
    if (!p) return nullptr;
    adviseHugePages(p, bytes);
    l.blocks[p] = Block{bytes, tag, family, ++l.serial};
    l.live[family]++;
    l.liveBytes += static_cast<int64_t>(bytes);
    return p;
}

void *reallocate(void *p, size_t size, int32_t family) {
    if (!p) return allocate(1, size, false, family, 0);
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.blocks.find(p);
    if (it == l.blocks.end() || it->second.family != family) {
        l.badFrees++;
        qhInternal_log(QH_MSG_ERROR, "host: realloc of a block this family did not allocate");
        return nullptr;
    }
    if (shouldFail(l)) return nullptr;
    if (l.limit && static_cast<uint64_t>(l.liveBytes - static_cast<int64_t>(it->second.size)) + size >
                       static_cast<uint64_t>(l.limit))
        return nullptr;
    void *q = std::realloc(p, size ? size : 1);
    if (!q) return nullptr;
    Block b = it->second;
    l.blocks.erase(it);
    l.liveBytes += static_cast<int64_t>(size) - static_cast<int64_t>(b.size);
    b.size = size;
    l.blocks[q] = b;
    return q;
}

void release(void *p, int32_t family) {
    if (!p) return;
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.blocks.find(p);
    if (it == l.blocks.end() || it->second.family != family) {
        // A mismatched free is counted and logged but the memory is left alone, so the block still
        // shows up as live.
        l.badFrees++;
        qhInternal_log(QH_MSG_ERROR, "host: free of a block this family did not allocate");
        return;
    }
    l.live[family]--;
    l.liveBytes -= static_cast<int64_t>(it->second.size);
    l.blocks.erase(it);
    std::free(p);
}

void *memutilAllocate(size_t size, uint32_t tag) {
    return allocate(1, size, false, QH_FAMILY_MEMUTIL, tag);
}
void *memutilAllocateZeroed(size_t count, size_t size, uint32_t tag) {
    return allocate(count, size, true, QH_FAMILY_MEMUTIL, tag);
}
void *memutilReallocate(void *p, size_t size) { return reallocate(p, size, QH_FAMILY_MEMUTIL); }
void memutilFree(void *p) { release(p, QH_FAMILY_MEMUTIL); }

MemutilFuncs gMemutil = {memutilAllocate, memutilAllocateZeroed, memutilReallocate, memutilFree};

}  // namespace

extern "C" {

MemutilFuncs *memutilFuncsP = &gMemutil;

void *dlmSystem_kelMalloc(size_t size) { return allocate(1, size, false, QH_FAMILY_KEL, 0); }
void *dlmSystem_kelCalloc(size_t count, size_t size) {
    return allocate(count, size, true, QH_FAMILY_KEL, 0);
}
void *dlmSystem_kelRealloc(void *p, size_t size) { return reallocate(p, size, QH_FAMILY_KEL); }
void dlmSystem_kelFree(void *p) { release(p, QH_FAMILY_KEL); }

int64_t qhMem_liveBlocks(int32_t family) {
    if (family < 0 || family > 1) return 0;
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.live[family];
}

int64_t qhMem_liveBlocksTagged(uint32_t tag) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    int64_t n = 0;
    // Walks the whole table, and counts blocks of the memutil family only, since the kel functions
    // record tag 0.
    for (auto &kv : l.blocks)
        if (kv.second.family == QH_FAMILY_MEMUTIL && kv.second.tag == tag) n++;
    return n;
}

int64_t qhMem_liveBytes(void) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.liveBytes;
}

int64_t qhMem_badFrees(void) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.badFrees;
}

void qhMem_limitBytes(int64_t bytes) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    l.limit = bytes > 0 ? bytes : 0;
}

void qhMem_failAfter(int64_t n, int32_t every) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    // The mark is relative to attempts so far: after 5 attempts, n = 3 sets failAt to 8, so two
    // succeed and the third fails. Zero or less turns the switch off.
    l.failAt = n > 0 ? l.attempts + n : 0;
    l.failEvery = every != 0;
}

int64_t qhMem_allocCount(void) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    return l.attempts;
}

// Clears attempts, the failure switch and bad frees. Live blocks, bytes and serials stay, since
// they describe memory still in use.
void qhMem_resetCounts(void) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    l.attempts = 0;
    l.failAt = 0;
    l.failEvery = false;
    l.badFrees = 0;
}

int64_t qhMem_reportLeaks(FILE *out) {
    Ledger &l = ledger();
    std::lock_guard<std::mutex> g(l.lock);
    for (auto &kv : l.blocks) {
        // Without a stream nothing is printed, but the leak count is still returned.
        if (!out) break;
        uint32_t t = kv.second.tag;
        // The tag's bytes are read from the highest down, so 0x41424344 prints as ABCD.
        char tag[5] = {static_cast<char>(t >> 24), static_cast<char>(t >> 16),
                       static_cast<char>(t >> 8), static_cast<char>(t), 0};
        for (char &c : tag)
            if (c && (c < 32 || c > 126)) c = '?';
        std::fprintf(out, "leak: %zu bytes, family %d, tag '%s', allocation #%" PRId64 "\n",
                     kv.second.size, kv.second.family, t ? tag : "",
                     kv.second.serial);
    }
    return static_cast<int64_t>(l.blocks.size());
}

}  // extern "C"
