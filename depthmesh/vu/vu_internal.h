// Records of the vertex-use graph and the module's internal helpers. Only
// this module's sources and tests include this header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "depthmesh/vu.h"

struct Vu {
    Vu *next;      // node list of the set; free list link
    Vu *fs;        // face successor
    Vu *vs;        // vertex successor
    uint32_t mask;
    int32_t index;
    int32_t label; // scratch label of the running algorithm
    intptr_t user;
    double x, y;
};
static_assert(sizeof(Vu) % 8 == 0, "extra data must stay 8-aligned");

struct VuArray {
    uint32_t count;
    int32_t capacity;
    int32_t growth;
    VuP *slots;
    uint32_t cursor;
};

typedef void (*VuJoinHook)(VuSet *set, VuP node);

enum { VU_MASK_POOL_SIZE = 8, VU_ARRAY_POOL_SIZE = 6 };

struct VuSet {
    Vu *anchor;
    Vu *freeList;
    int32_t nextIndex;
    VuArray *stack;  // anchors of saved lists
    uint32_t slingMask2, slingMask1, splitCopyMask, vertexCopyMask, flags;
    int32_t extraSize;
    int32_t maskCount;
    uint32_t maskPool[VU_MASK_POOL_SIZE];
    VuArray *arrays[VU_ARRAY_POOL_SIZE];  // owned; freed with the set
    bool arrayIn[VU_ARRAY_POOL_SIZE];
    int32_t arrayCount;
    VuArray *arrayPool[VU_ARRAY_POOL_SIZE];
    VuJoinHook joinHook;
    uint32_t errorMask;
    bool failed;     // a node, mask or array could not be had
    int32_t liveRecords;  // records taken from the host so far
    Vu *reserve;          // records never used yet, from the last block
    void *blocks;         // host blocks of records, linked through their first word
    int32_t blockNext, blockMax;  // records in the next block, and the most per block
};

namespace vuint {

inline VuP mate(VuP n) { return n->fs->vs; }
inline VuP fpred(VuP n) { return n->vs->fs->vs; }
inline VuP vpred(VuP n) { return mate(n)->fs; }
inline double dx(VuP n) { return n->fs->x - n->x; }
inline double dy(VuP n) { return n->fs->y - n->y; }
inline bool below(VuP a, VuP b) { return a->y < b->y || (a->y == b->y && a->x < b->x); }
inline double cross(VuP a, VuP b, VuP c) {
    return (b->x - a->x) * (c->y - b->y) - (b->y - a->y) * (c->x - b->x);
}
inline int32_t cmpLex(VuP a, VuP b) {
    if (a->y < b->y) return -1;
    if (a->y > b->y) return 1;
    if (a->x < b->x) return -1;
    if (a->x > b->x) return 1;
    return 0;
}

// Iterates the node list in order (anchor's next first, anchor last).
template <typename F>
inline void forEachNode(VuSet *s, F f) {
    if (!s->anchor) return;
    Vu *a = s->anchor, *n = a->next;
    for (;;) {
        Vu *nx = n->next;
        f(n);
        if (n == a) break;
        n = nx;
    }
}

inline void setFailed(VuSet *s) {
    if (s) s->failed = true;
}
inline bool failed(const VuSet *s) { return s && s->failed; }
inline void clearFailed(VuSet *s) {
    if (s) s->failed = false;
}

// Calls a caller's function through the host, so that currKelDescP names the
// caller's application for the length of the call.
template <typename L>
intptr_t thunk(intptr_t p, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return (*reinterpret_cast<L *>(p))();
}
template <typename L>
intptr_t throughHost(L &&l) {
    using T = std::remove_reference_t<L>;
    return dlmSystem_callKelFunction(currKelDescP, &thunk<T>, reinterpret_cast<intptr_t>(&l), 0, 0,
                                     0, 0, 0);
}

// Settings no export changes; tests and debug runs use them.
void setCheckLevel(int32_t level);
int32_t checkLevel();
void setTrapNumber(int32_t n);
// Only before the set has allocated any node; false otherwise.
bool setExtraDataSize(VuSet *s, int32_t bytes);
void setVertexCopyMask(VuSet *s, uint32_t bits);
void setJoinHook(VuSet *s, VuJoinHook hook);
// Records are taken from the host in blocks growing from `first` to `most`
// (16 and 1024 by default); 1 and 1 make every node its own allocation.
void setNodeBlocks(VuSet *s, int32_t first, int32_t most);
int32_t listCount(VuSet *s);
int32_t freeCount(VuSet *s);
int32_t heapPeak();
// Calls of vu_panic and vu_panicPair so far (the hooks themselves do nothing).
int64_t panicCount();
// Frees the kept debug set and switches keeping off again.
void stopKeepingDebugGraph();

// Full consistency check; returns null when sound, else what is wrong.
// checkCoords: every vertex loop carries one point. checkPools: all masks and
// arrays are back in their pools.
const char *checkGraph(VuSet *s, bool checkCoords, bool checkPools);

// Set during edits when check level >= 1: runs checkGraph, vu_panic on fault.
void debugCheck(VuSet *s);

// Regularisation switches (defaults 1, 1, 3, 0, 0).
void setRegularizeSettings(int32_t up, int32_t down, int32_t retries, int32_t suppress,
                           int32_t alternative);

inline int32_t getLabel(VuP n) { return n->label; }
inline void setLabel(VuP n, int32_t l) { n->label = l; }

}  // namespace vuint

namespace vuint {

// Growable buffer of trivially copyable values in host memory; push and
// reserve report failure instead of throwing.
template <typename T>
struct HostBuf {
    T *p = nullptr;
    size_t n = 0, cap = 0;
    HostBuf() = default;
    HostBuf(const HostBuf &) = delete;
    HostBuf &operator=(const HostBuf &) = delete;
    ~HostBuf() { dlmSystem_kelFree(p); }
    bool reserve(size_t c) {
        if (c <= cap) return true;
        if (c > SIZE_MAX / sizeof(T)) return false;
        void *q = dlmSystem_kelRealloc(p, c * sizeof(T));
        if (!q) return false;
        p = static_cast<T *>(q);
        cap = c;
        return true;
    }
    bool push(const T &v) {
        if (n == cap && !reserve(cap ? cap * 2 : 64)) return false;
        p[n++] = v;
        return true;
    }
    T &operator[](size_t i) { return p[i]; }
    T &back() { return p[n - 1]; }
    void pop() { --n; }
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    void clear() { n = 0; }
    T *begin() { return p; }
    T *end() { return p + n; }
};

// Fixed-size blocks carved from large host blocks, for node-based standard
// containers. Exhaustion throws std::bad_alloc, which the entry points catch.
class Arena {
public:
    explicit Arena(size_t blockBytes) : block_((blockBytes + 15) & ~size_t(15)) {}
    Arena(const Arena &) = delete;
    ~Arena();
    void *take(size_t bytes);
    void give(void *p);
private:
    struct Chunk { Chunk *next; };
    size_t block_;
    Chunk *chunks_ = nullptr;
    void *free_ = nullptr;
    char *cur_ = nullptr, *end_ = nullptr;
    size_t perChunk_ = 64;
};

template <typename T>
struct ArenaAlloc {
    using value_type = T;
    Arena *arena;
    explicit ArenaAlloc(Arena *a) : arena(a) {}
    template <typename U>
    ArenaAlloc(const ArenaAlloc<U> &o) : arena(o.arena) {}
    T *allocate(size_t n) { return static_cast<T *>(arena->take(n * sizeof(T))); }
    void deallocate(T *p, size_t) { arena->give(p); }
    template <typename U>
    bool operator==(const ArenaAlloc<U> &o) const { return arena == o.arena; }
};

}  // namespace vuint
