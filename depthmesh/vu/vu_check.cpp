// Full consistency check of a graph set, for tests and debug runs.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vu/vu_internal.h"

namespace vuint {

namespace {
// Tests a graph set's links and returns a text for the first broken rule, or null when all hold.
// checkList gathers one circular node list, then tests the successors, mates and, on request, the
// coordinates shared by each vertex loop. checkGraph collects the free list first, so that listed
// nodes can be tested against it, and then covers the current list and each stacked one.
const char *checkList(Vu *anchor, const std::unordered_set<Vu *> &freed, bool checkCoords) {
    if (!anchor) return nullptr;
    std::vector<Vu *> nodes;
    std::unordered_set<Vu *> in;
    Vu *n = anchor->next;
    for (;;) {
        if (!in.insert(n).second) return "node list revisits a node before the anchor";
        if (freed.count(n)) return "a node of the list is on the free list";
        nodes.push_back(n);
        if (n == anchor) break;
        n = n->next;
    }
    std::unordered_map<Vu *, int> fHits, vHits;
    for (Vu *p : nodes) {
        if (!in.count(p->fs) || !in.count(p->vs)) return "a successor lies outside the list";
        // With successors inside the list and none hit twice, they form a permutation, so the
        // later predecessor walks end.
        if (++fHits[p->fs] > 1) return "face successor is not a permutation";
        if (++vHits[p->vs] > 1) return "vertex successor is not a permutation";
    }
    for (Vu *p : nodes) {
        Vu *m = mate(p);
        if (mate(m) != p) return "edge mate is not an involution";
        // Only an isolated node, its own successor both ways, may be its own mate.
        if (m == p && !(p->fs == p && p->vs == p)) return "edge mate has a fixed point";
        if (fpred(p)->fs != p) return "fsucc(fpred(n)) != n";
        if (checkCoords && (p->vs->x != p->x || p->vs->y != p->y))
            return "a vertex loop carries two points";
    }
    return nullptr;
}
}  // namespace

const char *checkGraph(VuSet *s, bool checkCoords, bool checkPools) {
    if (!s) return "null set";
    std::unordered_set<Vu *> freed;
    for (Vu *n = s->freeList; n; n = n->next)
        if (!freed.insert(n).second) return "free list has a cycle";
    if (const char *why = checkList(s->anchor, freed, checkCoords)) return why;
    // Stacked lists are checked without coordinates, whatever the caller asked.
    for (uint32_t i = 0; i < s->stack->count; ++i)
        if (const char *why = checkList(s->stack->slots[i], freed, false)) return why;
    if (checkPools) {
        if (s->maskCount != VU_MASK_POOL_SIZE) return "a mask is out of the pool";
        for (bool b : s->arrayIn)
            if (!b) return "an array is out of the pool";
    }
    return nullptr;
}

}  // namespace vuint
