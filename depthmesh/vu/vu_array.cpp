// Handle arrays with a read cursor, lexical heaps and sorts, bucket sort and
// marked-edge sets.
#include <algorithm>
#include <cstring>

#include "vu/vu_internal.h"

using namespace vuint;

namespace {

// Keeps growable arrays of node pointers and builds a binary heap, a bucket sort and a set of
// marked edges on them. The arrays do not own the nodes; freeing one releases only its slots. The
// cursor is the index of the next entry to read, so the current entry, which the replace and
// remove calls act on, is the one just before it. The heap calls use the same slots in cmpLex
// order, so mixing them with calls that reorder entries breaks the heap. Edge sets borrow an array
// and a mask bit from their VuSet and hand both back when freed.
const int32_t kGrowth = 1024;

// Clearing an array or removing its last entry lowers count without moving the cursor, so it is
// clamped before use as a position.
uint32_t cursorOf(const VuArray *a) { return std::min(a->cursor, a->count); }

// Capacity rises in whole growth steps: 1025 entries with 1024 slots and a growth of 1024 give
// 2048. On failure the array is unchanged.
bool grow(VuArray *a, uint32_t need) {
    if (need <= static_cast<uint32_t>(a->capacity)) return true;
    int64_t cap = a->capacity;
    while (cap < need) cap += a->growth > 0 ? a->growth : kGrowth;
    if (cap > INT32_MAX || static_cast<uint64_t>(cap) > SIZE_MAX / sizeof(VuP)) return false;
    size_t bytes = static_cast<size_t>(cap) * sizeof(VuP);
    void *p = a->slots ? dlmSystem_kelRealloc(a->slots, bytes) : dlmSystem_kelMalloc(bytes);
    if (!p) return false;  // the old block stays
    a->slots = static_cast<VuP *>(p);
    a->capacity = static_cast<int32_t>(cap);
    return true;
}

bool lexLess(VuP a, VuP b) { return cmpLex(a, b) < 0; }

}  // namespace

extern "C" {

VuArray *vu_arrayNew(void) {
    auto *a = static_cast<VuArray *>(dlmSystem_kelCalloc(1, sizeof(VuArray)));
    if (a) a->growth = kGrowth;
    return a;
}

void vu_arrayFree(VuArray *a) {
    if (!a) return;
    dlmSystem_kelFree(a->slots);
    dlmSystem_kelFree(a);
}

void vu_arrayClear(VuArray *a) {
    if (a) a->count = 0;
}

int32_t vu_arraySize(VuArray *a) { return a ? static_cast<int32_t>(a->count) : 0; }

int32_t vu_arrayGetHeapMemorySize(VuArray *a) {
    if (!a) return 0;
    // A nominal figure of 4 bytes a slot plus 20, whatever the real pointer size: 1024 slots give
    // 4116.
    int64_t b = static_cast<int64_t>(a->capacity) * 4 + 20;
    return b > INT32_MAX ? INT32_MAX : static_cast<int32_t>(b);
}

// Returns the index of the new entry, -1 when growth fails, and 0 for a null array or node. Zero
// is also the index of a first entry, so it does not tell the two apart.
int32_t vu_arrayAdd(VuArray *a, VuP n) {
    if (!a || !n) return 0;
    if (a->count == UINT32_MAX || !grow(a, a->count + 1)) return -1;
    a->slots[a->count] = n;
    return static_cast<int32_t>(a->count++);
}

// Null nodes are skipped. A failed add stops the loop and leaves the entries added so far.
void vu_arrayAddBlock(VuArray *a, VuP *nodes, int32_t n) {
    if (!a || !nodes || n <= 0) return;
    for (int32_t i = 0; i < n; ++i)
        if (nodes[i] && vu_arrayAdd(a, nodes[i]) < 0) return;
}

VuP vu_arrayGetVuP(VuArray *a, int32_t i) {
    if (!a || i < 0 || static_cast<uint32_t>(i) >= a->count) return nullptr;
    return a->slots[i];
}

VuP vu_arrayGetCyclicVuP(VuArray *a, int32_t i) {
    if (!a || a->count == 0) return nullptr;
    int64_t c = a->count;
    // The second modulo brings negative indices into range: -1 in an array of three becomes (-1 +
    // 3) % 3 = 2.
    return a->slots[((static_cast<int64_t>(i) % c) + c) % c];
}

void vu_arrayReplaceVuP(VuArray *a, int32_t i, VuP n) {
    if (a && i >= 0 && static_cast<uint32_t>(i) < a->count) a->slots[i] = n;
}

void vu_arrayReplaceMatched(VuArray *a, VuP oldNode, VuP newNode) {
    if (!a) return;
    for (uint32_t i = 0; i < a->count; ++i)
        if (a->slots[i] == oldNode) a->slots[i] = newNode;
}

void vu_arrayOpen(VuArray *a) {
    if (a) a->cursor = 0;
}

int32_t vu_arrayRead(VuArray *a, VuP *out) {
    if (!a || a->cursor >= a->count) {
        if (out) *out = nullptr;
        // Pins a cursor left beyond a shrunken count, so that entries added later are read instead
        // of skipped.
        if (a) a->cursor = a->count;
        return 0;
    }
    if (out) *out = a->slots[a->cursor];
    ++a->cursor;
    return 1;
}

int32_t vu_arrayReadBlock(VuArray *a, VuP *out, int32_t max) {
    if (!a || !out || max <= 0) return 0;
    int32_t n = 0;
    while (n < max && vu_arrayRead(a, &out[n])) ++n;
    return n;
}

void vu_arrayReplaceCurrent(VuArray *a, VuP n) {
    if (!a) return;
    uint32_t c = cursorOf(a);
    if (c > 0) a->slots[c - 1] = n;
}

void vu_arrayRemoveCurrent(VuArray *a) {
    if (!a) return;
    uint32_t c = cursorOf(a);
    if (c == 0) return;
    // The last entry fills the hole, so order is not kept. The cursor steps back onto it: removing
    // B from A B C D leaves A D C with D read next.
    a->slots[c - 1] = a->slots[a->count - 1];
    --a->count;
    a->cursor = c - 1;
}

void vu_arrayReplaceBlock(VuArray *a, VuP *nodes, int32_t n) {
    if (!a || !nodes || n <= 0) return;
    uint32_t c = cursorOf(a);
    // The block must lie wholly among entries already read; otherwise nothing is written.
    if (c < static_cast<uint32_t>(n)) return;
    std::memcpy(a->slots + (c - n), nodes, static_cast<size_t>(n) * sizeof(VuP));
}

void vu_arrayDeleteBlock(VuArray *a, int32_t n) {
    if (!a || n <= 0) return;
    uint32_t c = cursorOf(a);
    uint32_t k = std::min(static_cast<uint32_t>(n), c);
    if (k == 0) return;
    // Only the entries after the cursor move down into the freed slots.
    uint32_t after = a->count - c;
    uint32_t move = std::min(k, after);
    // The freed slots are filled from the array's tail. Deleting two with the cursor at 2 in A B C
    // D E leaves D E C and cursor 0, so all unread entries are still ahead.
    for (uint32_t i = 0; i < move; ++i) a->slots[c - k + i] = a->slots[a->count - move + i];
    a->count -= k;
    a->cursor = c - k;
}

VuP vu_arrayRemoveLast(VuArray *a) {
    if (!a || a->count == 0) return nullptr;
    return a->slots[--a->count];
}

void vu_arrayReverse(VuArray *a) {
    if (a && a->count > 1) std::reverse(a->slots, a->slots + a->count);
}

// Equal entries keep their order. cmp must define a consistent strict order through negative
// results, as std::stable_sort requires.
void vu_arraySort(VuArray *a, VuCompare cmp) {
    if (!a || !cmp || a->count < 2) return;
    std::stable_sort(a->slots, a->slots + a->count, [cmp](const VuP &x, const VuP &y) {
        int r = static_cast<int>(throughHost([&] { return static_cast<intptr_t>(cmp(&x, &y)); }));
        return r < 0;
    });
}

int32_t vu_compareLexicalUV(const VuP *a, const VuP *b) { return cmpLex(*a, *b); }

// A fully sorted array is already a valid min-heap, since a parent at (i - 1) / 2 comes before its
// children.
void vu_sortArrayToHeap(VuArray *a) {
    if (a && a->count > 1) std::stable_sort(a->slots, a->slots + a->count, lexLess);
}

void vu_heapInsert(VuArray *a, VuP n) {
    if (!a || !n) return;
    int32_t i = vu_arrayAdd(a, n);
    if (i < 0) return;
    // Moves the new entry up while it is smaller than its parent; an equal parent stays on top.
    while (i > 0) {
        int32_t p = (i - 1) / 2;
        if (!lexLess(a->slots[i], a->slots[p])) break;
        std::swap(a->slots[i], a->slots[p]);
        i = p;
    }
}

int32_t vu_heapRemoveMin(VuArray *a, VuP *out) {
    if (!a || a->count == 0) {
        if (out) *out = nullptr;
        return 0;
    }
    if (out) *out = a->slots[0];
    // The last entry takes the root and sinks below its smaller child until order holds. With a
    // single entry it is copied onto itself and the loop ends at once.
    a->slots[0] = a->slots[--a->count];
    uint32_t i = 0, n = a->count;
    for (;;) {
        uint32_t l = 2 * i + 1, r = l + 1;
        if (l >= n) break;
        uint32_t c = (r < n && lexLess(a->slots[r], a->slots[l])) ? r : l;
        if (!lexLess(a->slots[c], a->slots[i])) break;
        std::swap(a->slots[c], a->slots[i]);
        i = c;
    }
    return 1;
}

// Labels outside 0 to buckets - 1 go to one extra bucket at the end, so start and counts each need
// buckets + 1 entries. With two buckets, labels 1, 0, 7, 1 give counts 1, 2, 1 and starts 0, 1, 3.
// If scratch space cannot be had, both tables are filled but the nodes stay unsorted.
void vu_sortBuckets(VuSet *s, VuArray *a, int32_t buckets, int32_t *start, int32_t *counts) {
    if (!a || buckets < 0 || !start || !counts) return;
    for (int32_t k = 0; k <= buckets; ++k) counts[k] = 0;
    auto bucketOf = [buckets](VuP n) {
        return (n->label < 0 || n->label >= buckets) ? buckets : n->label;
    };
    for (uint32_t i = 0; i < a->count; ++i) ++counts[bucketOf(a->slots[i])];
    start[0] = 0;
    for (int32_t k = 1; k <= buckets; ++k) start[k] = start[k - 1] + counts[k - 1];
    if (a->count < 2) return;
    VuArray *tmp = vu_grabArray(s);
    if (!tmp) {
        setFailed(s);
        return;
    }
    if (!grow(tmp, a->count)) {
        setFailed(s);
        vu_returnArray(s, tmp);
        return;
    }
    std::memcpy(tmp->slots, a->slots, a->count * sizeof(VuP));
    // Stable placement: each bucket keeps the input order.
    int32_t *next = counts;  // reuse as cursor, then restore
    for (int32_t k = 0; k <= buckets; ++k) next[k] = start[k];
    for (uint32_t i = 0; i < a->count; ++i) a->slots[next[bucketOf(tmp->slots[i])]++] = tmp->slots[i];
    // After placement each cursor stands at its bucket's end, so subtracting the start restores
    // the count.
    for (int32_t k = 0; k <= buckets; ++k) counts[k] = next[k] - start[k];
    vu_returnArray(s, tmp);
}

}  // extern "C"

// While an edge is in the set, bit is set on both of its nodes. testMask joins it with the
// caller's skip bits, so one test rejects both members and unwanted edges.
struct VuMarkedEdgeSet {
    VuArray *array;
    uint32_t skipMask;
    uint32_t bit;
    uint32_t testMask;
    VuSet *set;
};

extern "C" {

VuMarkedEdgeSet *vu_markedEdgeSetNew(VuSet *s, int32_t skipMask) {
    if (!s) return nullptr;
    VuArray *a = vu_grabArray(s);
    int32_t bit = vu_grabMask(s);
    auto *m = static_cast<VuMarkedEdgeSet *>(dlmSystem_kelMalloc(sizeof(VuMarkedEdgeSet)));
    // The three resources are taken before any check; handing back a zero mask or a null array
    // does nothing, so one path undoes any mix of failures.
    if (!a || !bit || !m) {
        vu_returnMask(s, bit);
        vu_returnArray(s, a);
        dlmSystem_kelFree(m);
        s->failed = true;
        return nullptr;
    }
    m->array = a;
    m->skipMask = static_cast<uint32_t>(skipMask);
    m->bit = static_cast<uint32_t>(bit);
    m->testMask = m->skipMask | m->bit;
    m->set = s;
    // A pooled bit may still be set from an earlier use, which would make edges look like members.
    vu_clearMaskInSet(s, bit);
    return m;
}

void vu_markedEdgeSetTestAndAdd(VuMarkedEdgeSet *m, VuP n) {
    if (!m || !n) return;
    VuP e = mate(n);
    if ((n->mask | e->mask) & m->testMask) return;
    // Marks are set only after the add succeeds, so a failed add leaves the edge outside the set.
    if (vu_arrayAdd(m->array, n) < 0) {
        m->set->failed = true;
        return;
    }
    n->mask |= m->bit;
    e->mask |= m->bit;
}

VuP vu_markedEdgeSetChooseAny(VuMarkedEdgeSet *m) {
    if (!m) return nullptr;
    VuP n = vu_arrayRemoveLast(m->array);
    if (n) {
        // Unmarking both sides lets the edge be added again later.
        n->mask &= ~m->bit;
        mate(n)->mask &= ~m->bit;
    }
    return n;
}

// Edges still held keep the bit on their nodes; the next user of that bit has to clear it.
void vu_markedEdgeSetFree(VuMarkedEdgeSet *m) {
    if (!m) return;
    vu_returnMask(m->set, static_cast<int32_t>(m->bit));
    vu_returnArray(m->set, m->array);
    dlmSystem_kelFree(m);
}

}  // extern "C"
