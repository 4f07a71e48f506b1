// Vertex-use graph core: sets, node records, edit primitives, masks, pools,
// edge removal, the state stack and the module-wide set cache.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "vu/vu_internal.h"
#include "vu/vu_bool_internal.h"

using namespace vuint;

namespace {

// vu_grabMask pops from the end, so 0x800000 is handed out first and 0x10000 last.
const uint32_t kInitialMasks[VU_MASK_POOL_SIZE] = {0x10000,  0x20000,  0x40000,  0x80000,
                                                   0x100000, 0x200000, 0x400000, 0x800000};
// Default for the bits vu_splitEdge copies onto new nodes. It has no bit at 0x10000 or above, so a
// pool mask in use during a split starts out clear on the new nodes.
const uint32_t kSplitCopyMask = 0x54EF;

// Debug builds check the whole graph after every join and edge removal.
#ifdef VU_DEBUG_CHECKS
int32_t gCheckLevel = 1;
#else
// At 1 and above debugCheck runs checkGraph; at 1000 and above vu_splitEdge also runs
// vu_checkNextInSet before each split.
int32_t gCheckLevel = 0;
#endif
int64_t gPanics = 0;
// When positive, the vu_checkNextInSet call with this number, counted since setTrapNumber, reports
// a panic, which gives a debugger a repeatable place to stop.
int32_t gTrapNumber = 0;
int32_t gCheckCalls = 0;

// The most recently freed set, held back for inspection while gKeepDebug is on. vu_getDebugGraph
// hands it out and empties the slot.
VuSet *gDebugSlot = nullptr;
bool gKeepDebug = false;

// One idle set kept between vumesh_dropGraphP and vumesh_grabGraphP, so that its blocks and arrays
// are reused instead of allocated again.
VuSet *gCacheSlot = nullptr;
bool gKeepCache = false;
int32_t gHeapPeak = 0;

// Size of a node plus its extra bytes, rounded up to a multiple of 8 so that the next record in a
// block stays aligned: 1 extra byte takes 8, 9 take 16.
size_t recordBytes(const VuSet *s) {
    size_t extra = static_cast<size_t>(s->extraSize);
    return sizeof(Vu) + ((extra + 7) & ~static_cast<size_t>(7));
}

// Room at the start of each block for the link to the block allocated before it; vu_freeVuSet
// follows these links.
const size_t kBlockHead = 16;

// A zeroed record outside every list, or null.
Vu *takeRecord(VuSet *s) {
    // Recycled records go first, then the untouched rest of the newest block, and only when both
    // are used up is a new block allocated.
    Vu *n = s->freeList;
    if (n) {
        s->freeList = n->next;
        std::memset(static_cast<void *>(n), 0, recordBytes(s));
        return n;
    }
    // The new block goes onto the block chain and all its records onto the reserve. On failure
    // nothing has changed except the failed flag.
    if (!s->reserve) {
        size_t size = recordBytes(s), count = static_cast<size_t>(s->blockNext);
        // Records are zeroed when taken: most of a block's last records may
        // never be used, and the ones that are are warm in cache then.
        char *block = static_cast<char *>(dlmSystem_kelMalloc(kBlockHead + count * size));
        if (!block) {
            s->failed = true;
            return nullptr;
        }
        *reinterpret_cast<void **>(block) = s->blocks;
        s->blocks = block;
        // Linking from the last record to the first makes the reserve hand records out in rising
        // address order.
        for (size_t i = count; i-- > 0;) {
            Vu *r = reinterpret_cast<Vu *>(block + kBlockHead + i * size);
            r->next = s->reserve;
            s->reserve = r;
        }
        // Counts records allocated, not nodes in use, and does not fall when nodes are freed. That
        // is why setExtraDataSize, which would change the record size, is refused once a first
        // block exists.
        s->liveRecords += static_cast<int32_t>(count);
        // With the defaults the blocks hold 16, 32, 64 and so on up to 1024 records.
        s->blockNext = std::min(s->blockNext * 2, s->blockMax);
    }
    n = s->reserve;
    s->reserve = n->next;
    std::memset(static_cast<void *>(n), 0, recordBytes(s));
    return n;
}

void giveBack(VuSet *s, Vu *n) {
    n->next = s->freeList;
    s->freeList = n;
}

// Makes a fresh record a self-looped node of the list, after the anchor.
void insertNode(VuSet *s, Vu *n) {
    n->fs = n->vs = n;
    n->mask = 0;
    n->user = 0;
    // New nodes go right after the anchor, so the ring runs from the newest node at anchor->next
    // down to the first one created, the anchor itself. Three insertions give the indices 2, 1, 0
    // in that order.
    n->index = s->nextIndex++;
    if (!s->anchor) {
        s->anchor = n;
        n->next = n;
    } else {
        n->next = s->anchor->next;
        s->anchor->next = n;
    }
}

// Takes both records before inserting either, so running out of memory on the second leaves the
// node list as it was and no half edge in it.
bool takeTwo(VuSet *s, Vu **a, Vu **b) {
    *a = takeRecord(s);
    if (!*a) return false;
    *b = takeRecord(s);
    if (!*b) {
        giveBack(s, *a);
        *a = nullptr;
        return false;
    }
    insertNode(s, *a);
    insertNode(s, *b);
    return true;
}

// Empties a circular list given by its last node. The next pointer is read first because giveBack
// overwrites it, and the anchor is compared only after it has been given back, so a ring of one
// node works too.
void moveListToFree(VuSet *s, Vu *anchor) {
    if (!anchor) return;
    Vu *n = anchor->next;
    for (;;) {
        Vu *nx = n->next;
        giveBack(s, n);
        if (n == anchor) break;
        n = nx;
    }
}

// True when every grabbed mask and array has come back. Freeing or reinitializing a set with
// something still out counts as a panic.
bool poolsFull(const VuSet *s) {
    if (s->maskCount != VU_MASK_POOL_SIZE) return false;
    for (bool in : s->arrayIn)
        if (!in) return false;
    return true;
}

void refillPools(VuSet *s) {
    s->maskCount = VU_MASK_POOL_SIZE;
    std::memcpy(s->maskPool, kInitialMasks, sizeof kInitialMasks);
    s->arrayCount = VU_ARRAY_POOL_SIZE;
    for (int i = 0; i < VU_ARRAY_POOL_SIZE; ++i) {
        s->arrayIn[i] = true;
        s->arrayPool[i] = s->arrays[i];
    }
}

// Cuts both ends of an edge out of their vertex loops. Twisting n with its vertex predecessor p
// gives n->vs == n and closes the old loop around p. An end already alone is skipped, so a second
// call from the other half changes nothing.
void removeEdge(Vu *n) {
    Vu *m = mate(n);
    Vu *p = vpred(n);
    if (p != n) vu_vtwist(n, p);
    Vu *q = vpred(m);
    if (q != m) vu_vtwist(m, q);
}

}  // namespace

namespace vuint {
void setCheckLevel(int32_t level) { gCheckLevel = level; }
int32_t checkLevel() { return gCheckLevel; }
void setTrapNumber(int32_t n) {
    gTrapNumber = n;
    gCheckCalls = 0;
}
bool setExtraDataSize(VuSet *s, int32_t bytes) {
    // Every record of a set must have the same size, so the size can be set only before the first
    // block is allocated.
    if (!s || bytes < 0 || s->liveRecords != 0) return false;
    s->extraSize = bytes;
    return true;
}
void setVertexCopyMask(VuSet *s, uint32_t bits) {
    if (s) s->vertexCopyMask = bits;
}
void setJoinHook(VuSet *s, VuJoinHook hook) {
    if (s) s->joinHook = hook;
}
// Sets the record count of the next block and the limit that doubling stops at. Blocks already
// allocated are unaffected, and an invalid range is ignored.
void setNodeBlocks(VuSet *s, int32_t first, int32_t most) {
    if (!s || first < 1 || most < first) return;
    s->blockNext = first;
    s->blockMax = most;
}
int32_t listCount(VuSet *s) {
    int32_t c = 0;
    forEachNode(s, [&](Vu *) { ++c; });
    return c;
}
int32_t freeCount(VuSet *s) {
    int32_t c = 0;
    for (Vu *n = s->freeList; n; n = n->next) ++c;
    return c;
}
int32_t heapPeak() { return gHeapPeak; }
int64_t panicCount() { return gPanics; }
void stopKeepingDebugGraph() {
    // The flag has to go off before the call below; with it on, vu_freeVuSet would park the set
    // again instead of freeing it.
    gKeepDebug = false;
    VuSet *s = gDebugSlot;
    gDebugSlot = nullptr;
    vu_freeVuSet(s);
}
void debugCheck(VuSet *s) {
    if (gCheckLevel >= 1 && s && checkGraph(s, false, false)) vu_panic(s);
}
}  // namespace vuint

extern "C" {

VuSet *vu_newVuSet(int32_t) {
    // The zeroed memory supplies the empty state: no anchor, no blocks, no free records, no hook,
    // and a vertexCopyMask of 0, so vu_join copies no mask bits until one is set.
    auto *s = static_cast<VuSet *>(dlmSystem_kelCalloc(1, sizeof(VuSet)));
    if (!s) return nullptr;
    s->stack = vu_arrayNew();
    bool ok = s->stack != nullptr;
    for (int i = 0; ok && i < VU_ARRAY_POOL_SIZE; ++i) ok = (s->arrays[i] = vu_arrayNew()) != nullptr;
    if (!ok) {
        vu_arrayFree(s->stack);
        for (VuArray *a : s->arrays) vu_arrayFree(a);
        dlmSystem_kelFree(s);
        return nullptr;
    }
    s->slingMask1 = s->slingMask2 = VUMASK_BOUNDARY;
    s->blockNext = 16;
    s->blockMax = 1024;
    s->splitCopyMask = kSplitCopyMask;
    refillPools(s);
    return s;
}

int32_t vu_freeVuSet(VuSet *s) {
    if (!s) return 0;
    // While debug keeping is on, the set passed in is parked and the one parked before it is freed
    // in its place. The first set freed in this mode therefore releases nothing.
    if (gKeepDebug) {
        if (s == gDebugSlot) return 0;
        VuSet *old = gDebugSlot;
        gDebugSlot = s;
        s = old;
        if (!s) return 0;
    }
    if (s == gCacheSlot) gCacheSlot = nullptr;
    // Only reports the leak; the arrays are freed through s->arrays, which lists them whether or
    // not they were returned.
    if (!poolsFull(s)) vu_panicPair(nullptr, nullptr);
    // Every record lives in one of the set's blocks.
    for (void *b = s->blocks; b;) {
        void *nx = *static_cast<void **>(b);
        dlmSystem_kelFree(b);
        b = nx;
    }
    vu_arrayFree(s->stack);
    for (VuArray *a : s->arrays) vu_arrayFree(a);
    dlmSystem_kelFree(s);
    return 0;
}

// Makes the set empty but keeps its blocks, with the nodes moved to the free list. The state
// stack, the error mask and the settings stay as they are; vumesh_grabGraphP clears the first two
// itself.
void vu_reinitializeVuSet(VuSet *s) {
    if (!s) return;
    if (!poolsFull(s)) vu_panicPair(nullptr, nullptr);
    // A leaked pool item would be lost for the life of the set.
    refillPools(s);
    s->flags = 0;
    moveListToFree(s, s->anchor);
    s->anchor = nullptr;
    s->nextIndex = 0;
    s->failed = false;
}

int32_t vu_emptyGraph(VuSet *s) { return !s || !s->anchor; }

int32_t vu_getHeapMemorySize(VuSet *s) {
    if (!s) return 0;
    // An estimate with a fixed 48 bytes per node, listed or free, so extra data, unused reserve
    // records and stacked lists are not counted. 10 nodes give 592 plus the arrays. The sum is
    // 64-bit and is clamped on return.
    int64_t bytes = static_cast<int64_t>(listCount(s) + freeCount(s)) * 48 + 112;
    for (VuArray *a : s->arrays) bytes += vu_arrayGetHeapMemorySize(a);
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

int32_t vu_getErrorMask(VuSet *s) { return s ? static_cast<int32_t>(s->errorMask) : 0; }
void vu_setErrorBit(VuSet *s, int32_t bits) {
    if (s) s->errorMask |= static_cast<uint32_t>(bits);
}
int32_t vu_getExtraDataSize(VuSet *s) { return s ? s->extraSize : 0; }
void *vu_getExtraDataPointer(VuP n) {
    return n ? reinterpret_cast<char *>(n) + sizeof(Vu) : nullptr;
}

// Hands the parked set to the caller and turns parking on for later frees. The first call usually
// returns null, since nothing was parked before it.
VuSet *vu_getDebugGraph(void) {
    VuSet *s = gDebugSlot;
    gDebugSlot = nullptr;
    gKeepDebug = true;
    return s;
}

VuP vu_newVuP(VuSet *s) {
    if (!s) return nullptr;
    Vu *n = takeRecord(s);
    if (n) insertNode(s, n);
    return n;
}

// Makes a free edge: one face loop of two nodes, each alone at its vertex. On failure both outputs
// are null.
void vu_makePair(VuSet *s, VuP *pa, VuP *pb) {
    Vu *a = nullptr, *b = nullptr;
    if (s && takeTwo(s, &a, &b)) {
        a->fs = b;
        b->fs = a;
    }
    if (pa) *pa = a;
    if (pb) *pb = b;
}

// Makes a closed edge: one vertex loop of two nodes, each alone in its own face loop.
void vu_makeSling(VuSet *s, VuP *pa, VuP *pb) {
    Vu *a = nullptr, *b = nullptr;
    if (s && takeTwo(s, &a, &b)) {
        a->vs = b;
        b->vs = a;
    }
    if (pa) *pa = a;
    if (pb) *pb = b;
}

void vu_splitEdge(VuSet *s, VuP node, VuP *pa, VuP *pb) {
    Vu *a = nullptr, *b = nullptr;
    if (s) {
        if (gCheckLevel >= 1000) vu_checkNextInSet(s);
        if (!node) {
            vu_makeSling(s, &a, &b);
            if (a) {
                a->mask |= s->slingMask1;
                b->mask |= s->slingMask2;
            }
        } else if (takeTwo(s, &a, &b)) {
            // The mate has to be found before the links change. For a lone pair n, m the face loop
            // n, m becomes n, a, m, b, with a and b forming the new vertex between the two halves.
            // Their coordinates stay zero until the caller sets them.
            Vu *m = mate(node);
            a->fs = node->fs;
            node->fs = a;
            b->fs = m->fs;
            m->fs = b;
            a->vs = b;
            b->vs = a;
            a->mask = node->mask & s->splitCopyMask;
            b->mask = m->mask & s->splitCopyMask;
        }
    }
    if (pa) *pa = a;
    if (pb) *pb = b;
}

void vu_splitEdgeAtPoint(VuSet *s, VuP *pa, VuP *pb, VuP node, const DPoint2d *p) {
    Vu *a, *b;
    vu_splitEdge(s, node, &a, &b);
    if (a && p) {
        a->x = b->x = p->x;
        a->y = b->y = p->y;
    }
    if (pa) *pa = a;
    if (pb) *pb = b;
}

// The one primitive that rewires the graph. It swaps the vertex successors of a and b and the face
// successors of their predecessors, which merges two separate loops or splits a shared one. The
// same call again undoes it, and a == b changes nothing.
void vu_vtwist(VuP a, VuP b) {
    if (!a || !b) return;
    // Both predecessors before any pointer changes.
    Vu *pa = fpred(a), *pb = fpred(b);
    Vu *t = a->vs;
    a->vs = b->vs;
    b->vs = t;
    pa->fs = b;
    pb->fs = a;
}

// Adds an edge from a to b. With both in one face, the predecessor of a now leads to na and on to
// b, while that of b leads to nb and on to a, so the face is split in two. With a or b null, that
// end stays loose.
void vu_join(VuSet *s, VuP a, VuP b, VuP *pa, VuP *pb) {
    Vu *na, *nb;
    vu_makePair(s, &na, &nb);
    if (na) {
        if (a) {
            vu_vtwist(na, a);
            na->mask |= a->mask & s->vertexCopyMask;
            na->x = a->x;
            na->y = a->y;
        }
        if (b) {
            vu_vtwist(nb, b);
            nb->mask |= b->mask & s->vertexCopyMask;
            nb->x = b->x;
            nb->y = b->y;
        }
        // The hook runs after both ends are linked and gets the caller's a and b, either of which
        // may be null, not the new nodes.
        if (s->joinHook) {
            VuJoinHook hook = s->joinHook;
            throughHost([&] { hook(s, a); return intptr_t(0); });
            throughHost([&] { hook(s, b); return intptr_t(0); });
        }
        debugCheck(s);
    }
    if (pa) *pa = na;
    if (pb) *pb = nb;
}

void vu_copyMaskAroundVertex(VuSet *s, VuP from, VuP to) {
    if (s && from && to) to->mask |= from->mask & s->vertexCopyMask;
}

void vu_copyCoordinates(VuP to, VuP from) {
    if (!to || !from) return;
    to->x = from->x;
    to->y = from->y;
}

// Returns 0 when no mask is left. The bit may still be set on nodes from earlier use, so a caller
// clears or writes it on the nodes before relying on it.
int32_t vu_grabMask(VuSet *s) {
    if (!s || s->maskCount == 0) return 0;
    return static_cast<int32_t>(s->maskPool[--s->maskCount]);
}

void vu_returnMask(VuSet *s, int32_t bit) {
    uint32_t b = static_cast<uint32_t>(bit);
    // Accepts exactly one pool bit. 0x30000 is refused because 0x30000 & 0x2FFFF is 0x20000, not
    // 0. A failed grab's 0 is ignored as well, so callers can return masks without checking them.
    if (!s || b == 0 || (b & ~VUMASK_POOL) || (b & (b - 1)) || s->maskCount >= VU_MASK_POOL_SIZE)
        return;
    for (int i = 0; i < s->maskCount; ++i)
        if (s->maskPool[i] == b) return;  // already free: taking it twice would share it
    s->maskPool[s->maskCount++] = b;
}

// Lends one of the set's own arrays, emptied first. Null means all are out. The set keeps
// ownership, so a borrower returns the array and does not free it.
VuArray *vu_grabArray(VuSet *s) {
    if (!s || s->arrayCount == 0) return nullptr;
    VuArray *a = s->arrayPool[--s->arrayCount];
    for (int i = 0; i < VU_ARRAY_POOL_SIZE; ++i)
        if (s->arrays[i] == a) s->arrayIn[i] = false;
    a->count = 0;
    a->cursor = 0;
    return a;
}

void vu_returnArray(VuSet *s, VuArray *a) {
    if (!s || !a) return;
    for (int i = 0; i < VU_ARRAY_POOL_SIZE; ++i) {
        if (s->arrays[i] != a) continue;
        // arrayIn follows the array's fixed place in s->arrays, since the order in arrayPool
        // changes with use. A second return or an array of another set is ignored, so arrayPool
        // cannot overflow.
        if (s->arrayIn[i]) return;
        s->arrayIn[i] = true;
        s->arrayPool[s->arrayCount++] = a;
        return;
    }
}

void vu_clearMaskInSet(VuSet *s, int32_t bits) {
    if (s) forEachNode(s, [&](Vu *n) { n->mask &= ~static_cast<uint32_t>(bits); });
}
void vu_setMaskInSet(VuSet *s, int32_t bits) {
    if (s) forEachNode(s, [&](Vu *n) { n->mask |= static_cast<uint32_t>(bits); });
}
void vu_setMaskAroundVertex(VuP n, int32_t bits) {
    if (!n) return;
    Vu *p = n;
    do {
        p->mask |= static_cast<uint32_t>(bits);
        p = p->vs;
    } while (p != n);
}
void vu_setMaskAroundFace(VuP n, int32_t bits) {
    if (!n) return;
    Vu *p = n;
    do {
        p->mask |= static_cast<uint32_t>(bits);
        p = p->fs;
    } while (p != n);
}
void vu_setMaskAroundEdge(VuP n, int32_t bits) {
    if (!n) return;
    n->mask |= static_cast<uint32_t>(bits);
    mate(n)->mask |= static_cast<uint32_t>(bits);
}
int32_t vu_getMask(VuP n, int32_t bits) {
    return n ? static_cast<int32_t>(n->mask & static_cast<uint32_t>(bits)) : 0;
}
int32_t vu_getCompleteMask(VuP n) { return n ? static_cast<int32_t>(n->mask) : 0; }
int32_t vu_setMask(VuP n, int32_t bits) {
    if (!n) return 0;
    n->mask |= static_cast<uint32_t>(bits);
    return static_cast<int32_t>(n->mask);
}
int32_t vu_clrMask(VuP n, int32_t bits) {
    if (!n) return 0;
    n->mask &= ~static_cast<uint32_t>(bits);
    return static_cast<int32_t>(n->mask);
}
int32_t vu_writeMask(VuP n, int32_t bits, int32_t on) {
    return on ? vu_setMask(n, bits) : vu_clrMask(n, bits);
}

// The coordinate and user data calls from here on dereference the node directly, so it must not be
// null, while the mask calls above treat null as no node.
double vu_getX(VuP n) { return n->x; }
double vu_getY(VuP n) { return n->y; }
void vu_getXY(double *x, double *y, VuP n) {
    if (x) *x = n->x;
    if (y) *y = n->y;
}
void vu_getDPoint2d(DPoint2d *out, VuP n) {
    out->x = n->x;
    out->y = n->y;
}
void vu_setX(VuP n, double x) { n->x = x; }
void vu_setY(VuP n, double y) { n->y = y; }
void vu_setXY(VuP n, double x, double y) {
    n->x = x;
    n->y = y;
}
void vu_setDPoint2d(VuP n, const DPoint2d *p) {
    n->x = p->x;
    n->y = p->y;
}
void vu_setXYAroundVertex(VuP n, double x, double y) {
    Vu *p = n;
    do {
        p->x = x;
        p->y = y;
        p = p->vs;
    } while (p != n);
}
void vu_setDPoint2dAroundVertex(VuP n, const DPoint2d *p) { vu_setXYAroundVertex(n, p->x, p->y); }
void vu_setVAroundFace(VuP n, double y) {
    Vu *p = n;
    do {
        p->y = y;
        p = p->fs;
    } while (p != n);
}
double getDX(VuP n) { return dx(n); }
double getDY(VuP n) { return dy(n); }
double vu_getDX(VuP n) { return dx(n); }
double vu_getDY(VuP n) { return dy(n); }
void vu_getDXY(double *x, double *y, VuP n) {
    if (x) *x = dx(n);
    if (y) *y = dy(n);
}
void vu_getDPoint2dDXY(DPoint2d *out, VuP n) {
    out->x = dx(n);
    out->y = dy(n);
}
void *vu_getUserDataP(VuP n) { return reinterpret_cast<void *>(n->user); }
// The same word as vu_getUserDataP, cut to an int; a 64-bit pointer stored there does not survive
// this.
int vu_getUserDataPAsInt(VuP n) { return static_cast<int>(n->user); }
void vu_setUserDataP(VuP n, void *v) { n->user = reinterpret_cast<intptr_t>(v); }
void vu_setUserDataPAsInt(VuP n, int v) { n->user = v; }
void vu_clearUserDataPInGraph(VuSet *s) {
    if (s) forEachNode(s, [](Vu *n) { n->user = 0; });
}

VuP vu_fsucc(VuP n) { return n ? n->fs : nullptr; }
VuP vu_vsucc(VuP n) { return n ? n->vs : nullptr; }
VuP vu_fpred(VuP n) { return n ? fpred(n) : nullptr; }
VuP vu_vpred(VuP n) { return n ? vpred(n) : nullptr; }
VuP vu_edgeMate(VuP n) { return n ? mate(n) : nullptr; }

int32_t vu_faceLoopSize(VuP n) {
    if (!n) return 0;
    int32_t c = 0;
    Vu *p = n;
    do {
        ++c;
        p = p->fs;
    } while (p != n);
    return c;
}
int32_t vu_countEdgesAroundFace(VuP n) { return vu_faceLoopSize(n); }
int32_t vu_vertexLoopSize(VuP n) {
    if (!n) return 0;
    int32_t c = 0;
    Vu *p = n;
    do {
        ++c;
        p = p->vs;
    } while (p != n);
    return c;
}
int32_t vu_countEdgesAroundVertex(VuP n) { return vu_vertexLoopSize(n); }

VuP vu_firstNodeInGraph(VuSet *s) { return s && s->anchor ? s->anchor->next : nullptr; }
// The anchor is the last node, so null after it ends a walk begun with vu_firstNodeInGraph.
VuP vu_nextNodeInGraph(VuSet *s, VuP n) {
    if (!s || !n || n == s->anchor) return nullptr;
    return n->next;
}
int32_t vu_getIndex(VuP n) { return n ? n->index : 0; }

int32_t vu_assignIndices(VuSet *s) {
    if (!s) return -1;
    // Checks that the links stay inside the list. A stray node outside it may happen to hold 0 or
    // -1, but cannot match both probes. The second probe also leaves -1 everywhere, which marks
    // nodes as unnumbered below.
    for (int32_t probe : {0, -1}) {
        forEachNode(s, [&](Vu *n) { n->index = probe; });
        bool closed = true;
        forEachNode(s, [&](Vu *n) {
            if (n->fs->index != probe || n->vs->index != probe) closed = false;
        });
        if (!closed) return -1;
    }
    int32_t k = 0, count = 0;
    forEachNode(s, [&](Vu *n) {
        ++count;
        if (n->index != -1) return;
        // The halves of an edge get neighbouring numbers, 0 and 1, then 2 and 3, and the -1 test
        // skips a half numbered through its mate. This replaces the creation indices that
        // vu_checkNextInSet compares.
        n->index = k++;
        mate(n)->index = k++;
    });
    return count;
}

void vu_freeMarkedEdges(VuSet *s, int32_t bits) {
    if (!s || !s->anchor || bits == 0) return;
    uint32_t b = static_cast<uint32_t>(bits);
    bool any = false;
    forEachNode(s, [&](Vu *n) {
        if (n->mask & b) {
            // Marking one half is enough: the bits spread to the mate first, so that both halves
            // are unlinked and freed together.
            mate(n)->mask |= n->mask & b;
            any = true;
        }
    });
    if (!any) return;
    // All marked edges are cut loose before a record is given back, because removeEdge walks loops
    // that may still run through other marked nodes.
    forEachNode(s, [&](Vu *n) {
        if (n->mask & b) removeEdge(n);
    });
    // Relink the survivors in their order; the last of them is the anchor.
    Vu *first = nullptr, *last = nullptr;
    forEachNode(s, [&](Vu *n) {
        if (n->mask & b) {
            giveBack(s, n);
            return;
        }
        if (!first) first = n;
        else last->next = n;
        last = n;
    });
    // With no survivors last is null and the set becomes empty; otherwise the ring is closed again
    // over the nodes that were skipped.
    if (last) last->next = first;
    s->anchor = last;
    debugCheck(s);
}

void vu_freeNonMarkedEdges(VuSet *s, int32_t bits) {
    if (!s || !s->anchor) return;
    int32_t k = vu_grabMask(s);
    if (!k) {
        s->failed = true;
        return;
    }
    uint32_t b = static_cast<uint32_t>(bits), kk = static_cast<uint32_t>(k);
    forEachNode(s, [&](Vu *n) {
        // An edge stays only if both halves carry one of the bits; with bits 0 every edge goes.
        // The grabbed mask is written on every node, set or cleared, so leftovers from earlier use
        // do no harm.
        bool keep = (n->mask & b) && (mate(n)->mask & b);
        if (keep) n->mask &= ~kk;
        else n->mask |= kk;
    });
    vu_freeMarkedEdges(s, k);
    vu_returnMask(s, k);
}

int32_t vu_stackSize(VuSet *s) { return s ? static_cast<int32_t>(s->stack->count) : 0; }

int32_t vu_stackPush(VuSet *s) {
    if (!s) return 0;
    if (s->anchor) {
        // Stores only the anchor, which stands for the whole ring. If the array cannot grow, the
        // graph stays live. An empty graph pushes nothing, so the stack size may not change.
        if (vu_arrayAdd(s->stack, s->anchor) < 0) s->failed = true;
        else s->anchor = nullptr;
    }
    return vu_stackSize(s);
}

int32_t vu_stackPushCopy(VuSet *s) {
    if (!s) return 0;
    Vu *saved = s->anchor;
    uint32_t before = s->stack->count;
    vu_stackPush(s);
    // An unchanged count with a saved anchor means the push failed and the graph is still live, so
    // copying must not start.
    if (!saved || s->stack->count == before) return vu_stackSize(s);
    // Each saved node's user word holds its copy while successors are
    // resolved; the copy keeps the original value meanwhile.
    Vu *firstCopy = nullptr, *lastCopy = nullptr;
    bool ok = true;
    Vu *n = saved->next;
    for (;;) {
        Vu *c = takeRecord(s);
        if (!c) {
            ok = false;
            break;
        }
        std::memcpy(static_cast<void *>(c), static_cast<const void *>(n), recordBytes(s));
        n->user = reinterpret_cast<intptr_t>(c);
        c->next = nullptr;
        if (!firstCopy) firstCopy = c;
        else lastCopy->next = c;
        lastCopy = c;
        if (n == saved) break;
        n = n->next;
    }
    if (ok) {
        n = saved->next;
        for (;;) {
            // A successor's user word names that successor's copy, so the copied links point only
            // into the copy. This needs every copy to exist already, hence the second pass.
            Vu *c = reinterpret_cast<Vu *>(n->user);
            c->fs = reinterpret_cast<Vu *>(n->fs->user);
            c->vs = reinterpret_cast<Vu *>(n->vs->user);
            if (n == saved) break;
            n = n->next;
        }
    }
    // Restore the saved user words.
    n = saved->next;
    Vu *c = firstCopy;
    // Walks copies and originals in step and stops at the null after the last copy, so after a
    // failure only the nodes actually changed are restored. The ring of copies must not be closed
    // before this.
    for (; c; c = c->next) {
        n->user = c->user;
        n = n->next;
    }
    if (!ok) {
        // Undoes everything: the partial copy goes to the free list, the pushed entry is removed
        // and the original graph is live again.
        for (c = firstCopy; c;) {
            Vu *nx = c->next;
            giveBack(s, c);
            c = nx;
        }
        vu_arrayRemoveLast(s->stack);
        s->anchor = saved;
        s->failed = true;
        vu_panic(s);
        return vu_stackSize(s);
    }
    lastCopy->next = firstCopy;
    s->anchor = lastCopy;
    return vu_stackSize(s);
}

int32_t vu_stackPop(VuSet *s) {
    if (!s || s->stack->count == 0) return vu_stackSize(s);
    Vu *t = vu_arrayRemoveLast(s->stack);
    if (!s->anchor) {
        s->anchor = t;
    } else {
        // Exchanging the two next pointers joins two rings into one. Live ring f..anchor and saved
        // ring g..t become f..anchor, g..t. Only the node list is merged; no edges or vertices are
        // connected.
        Vu *f = s->anchor->next;
        s->anchor->next = t->next;
        t->next = f;
    }
    return vu_stackSize(s);
}

int32_t vu_stackPopWithOperation(VuSet *s, VuStackOperation fn, void *userData) {
    int32_t r = vu_stackPop(s);
    if (s && fn) throughHost([&] {
        fn(s, userData);
        return intptr_t(0);
    });
    return r;
}

void vu_stackPopNEntries(VuSet *s, int32_t n) {
    for (int32_t i = 0; i < n && vu_stackSize(s) > 0; ++i) vu_stackPop(s);
}

void vu_stackPopAll(VuSet *s) {
    while (vu_stackSize(s) > 0) vu_stackPop(s);
}

void vu_stackExchange(VuSet *s) {
    if (!s || s->stack->count == 0) return;
    uint32_t top = s->stack->count - 1;
    Vu *t = s->stack->slots[top];
    // With an empty live graph there is nothing to leave behind, so the entry is removed, which
    // keeps null anchors off the stack.
    if (s->anchor) s->stack->slots[top] = s->anchor;
    else s->stack->count = top;
    s->anchor = t;
}

void vu_stackClearAll(VuSet *s) {
    if (!s) return;
    for (uint32_t i = 0; i < s->stack->count; ++i) moveListToFree(s, s->stack->slots[i]);
    s->stack->count = 0;
    s->stack->cursor = 0;
}

// Places for a debugger to stop; execution always goes on.
__attribute__((noinline)) void vu_panic(VuSet *s) {
    ++gPanics;
    // The empty asm statement takes the argument and counts as a side effect, so the compiler
    // keeps the call and the value can be read at the stop.
    asm volatile("" ::"r"(s) : "memory");
}
__attribute__((noinline)) void vu_panicPair(VuP a, VuP b) {
    ++gPanics;
    asm volatile("" ::"r"(a), "r"(b) : "memory");
}

// Checks that both successor maps are permutations of the nodes. A node marked twice has two
// predecessors, and one left unmarked after the first pass has none. Each case is reported and the
// check goes on.
void vu_checkPredecessors(VuSet *s) {
    if (!s || !s->anchor) return;
    int32_t mf = vu_grabMask(s), mv = vu_grabMask(s);
    if (!mf || !mv) {
        vu_returnMask(s, mv);
        vu_returnMask(s, mf);
        vu_panic(s);
        return;
    }
    uint32_t f = static_cast<uint32_t>(mf), v = static_cast<uint32_t>(mv);
    vu_clearMaskInSet(s, mf | mv);
    forEachNode(s, [&](Vu *n) {
        if (n->fs->mask & f) vu_panicPair(n, n->fs);
        n->fs->mask |= f;
        if (n->vs->mask & v) vu_panicPair(n, n->vs);
        n->vs->mask |= v;
    });
    forEachNode(s, [&](Vu *n) {
        if ((n->mask & (f | v)) != (f | v)) vu_panicPair(n, nullptr);
    });
    vu_clearMaskInSet(s, mf | mv);
    vu_returnMask(s, mv);
    vu_returnMask(s, mf);
}

void vu_checkNextInSet(VuSet *s) {
    ++gCheckCalls;
    if (gTrapNumber > 0 && gCheckCalls == gTrapNumber) vu_panicPair(nullptr, nullptr);
    if (!s || !s->anchor) return;
    // Creation order: from the anchor's next down to the anchor at 0.
    bool inOrder = s->anchor->index == 0;
    // Each step down the ring must lower the index by one and reach 0 at the anchor. Removing
    // nodes or renumbering them generally breaks this, and the successor check is then skipped.
    int32_t expect = s->nextIndex - 1;
    for (Vu *n = s->anchor->next; inOrder; n = n->next, --expect) {
        if (n->index != expect) inOrder = false;
        if (n == s->anchor) break;
    }
    if (!inOrder) {
        vu_panicPair(nullptr, nullptr);
        return;
    }
    vu_checkPredecessors(s);
}

// Takes the cached set out of the slot, so a nested grab gets a set of its own. The result may be
// null if a new set cannot be allocated.
VuSet *vumesh_grabGraphP(void) {
    VuSet *s = gCacheSlot;
    gCacheSlot = nullptr;
    if (!s) return vu_newVuSet(0);
    vu_reinitializeVuSet(s);
    s->errorMask = 0;
    vu_stackClearAll(s);
    return s;
}

// Caches the set for the next grab and frees the one it displaces. Passing null just frees the
// cached set.
void vumesh_dropGraphP(VuSet *s) {
    if (gCacheSlot && gCacheSlot != s) {
        VuSet *old = gCacheSlot;
        gCacheSlot = nullptr;
        vu_freeVuSet(old);
    }
    gCacheSlot = s;
}

VuSet *vumesh_peekGraphP(void) {
    // Nothing turns this flag off again, so after one peek vumesh_freeSavedGraph leaves the cache
    // alone.
    gKeepCache = true;
    VuSet *s = gCacheSlot;
    gCacheSlot = nullptr;
    return s;
}

void vumesh_freeSavedGraph(void) {
    if (gKeepCache || !gCacheSlot) return;
    int32_t size = vu_getHeapMemorySize(gCacheSlot);
    // The peak is sampled only here, just before a cached set is freed.
    if (size > gHeapPeak) gHeapPeak = size;
    VuSet *s = gCacheSlot;
    gCacheSlot = nullptr;
    vu_freeVuSet(s);
}

}  // extern "C"

namespace vuint {
// Unlike vu_reinitializeVuSet, this keeps the index counter and flags, and masks or arrays on loan
// stay valid, so an operation can call it midway.
void emptyNodeList(VuSet *s) {
    if (!s || !s->anchor) return;
    moveListToFree(s, s->anchor);
    s->anchor = nullptr;
}
size_t nodeCount(VuSet *s) {
    size_t c = 0;
    forEachNode(s, [&](Vu *) { ++c; });
    return c;
}
}  // namespace vuint
