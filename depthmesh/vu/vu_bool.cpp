// Winding numbers, loop booleans, area marking and parity marking. Floods
// run over faces with a pooled array as their stack; walks are bounded by
// the node count, which only a corrupt graph exceeds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "depthmesh/vutri.h"
#include "vu/vu_bool_internal.h"

using namespace vuint;

namespace {

// Scratch masks of the floods, module-wide while they run.
uint32_t gWindingMask = 0;
// Set by vu_markAlternatingExteriorBoundaries from its Scratch, and meaningful only while that
// Scratch lives.
uint32_t gReachedMask = 0;

enum class Op { Or, And, Xor, AndComplement };

// Calls f on each node of the face; false when the walk exceeds `limit`.
template <typename F>
bool walkFace(VuP start, size_t limit, F f) {
    // f runs before the step is counted, so the start node is visited even in a one-node face.
    // Callers pass the node count plus one, which no sound face can exceed.
    size_t steps = 0;
    VuP p = start;
    do {
        f(p);
        p = p->fs;
        if (++steps > limit) return false;
    } while (p != start);
    return true;
}

// Signed area by the shoelace sum, positive for a counter-clockwise face. The outer face of a
// component runs the other way: a unit square gives 1 inside and -1 outside. Coordinates are taken
// relative to the start node to keep precision far from the origin.
bool faceArea(VuP start, size_t limit, double &area) {
    double a = 0;
    const double x0 = start->x, y0 = start->y;
    bool ok = walkFace(start, limit, [&](VuP p) {
        a += (p->x - x0) * (p->fs->y - y0) - (p->y - y0) * (p->fs->x - x0);
    });
    area = a / 2;
    return ok;
}

// Scratch mask and array taken together and given back on every path.
struct Scratch {
    VuSet *s;
    uint32_t mask = 0;
    VuArray *stack = nullptr;
    // Either resource may be missing afterwards, so callers must test ok() first. The mask is
    // cleared on taking because the floods read a set bit as "already visited".
    explicit Scratch(VuSet *set) : s(set) {
        mask = static_cast<uint32_t>(vu_grabMask(s));
        stack = vu_grabArray(s);
        if (mask) vu_clearMaskInSet(s, static_cast<int32_t>(mask));
    }
    ~Scratch() {
        if (mask) {
            vu_clearMaskInSet(s, static_cast<int32_t>(mask));
            vu_returnMask(s, static_cast<int32_t>(mask));
        }
        vu_returnArray(s, stack);
    }
    bool ok() const { return mask != 0 && stack != nullptr; }
};

// Face-by-face flood from `start`: `enter(face node, from node)` numbers a
// face when it is first reached (from is null for the start).
template <typename Enter>
int32_t flood(VuArray *stack, uint32_t mark, VuP start, size_t limit, Enter enter) {
    // The stack is shared by successive floods, so leftovers of a failed one must go first.
    vu_arrayClear(stack);
    auto reach = [&](VuP f, VuP from) {
        enter(f, from);
        // The whole face is marked when it is reached, not when it is popped, so a face bordering
        // several finished ones is entered and pushed once.
        return walkFace(f, limit, [&](VuP p) { p->mask |= mark; });
    };
    if (!reach(start, nullptr)) return VU_FAILED;
    if (vu_arrayAdd(stack, start) < 0) return VU_ERR_NOMEMORY;
    while (vu_arraySize(stack) > 0) {
        VuP f = vu_arrayRemoveLast(stack);
        // The callback cannot stop walkFace, so after an error it skips the remaining nodes and
        // the status is looked at when the walk ends.
        int32_t status = 0;
        bool ok = walkFace(f, limit, [&](VuP p) {
            VuP m = mate(p);
            if (status != 0 || (m->mask & mark)) return;
            if (!reach(m, p)) status = VU_FAILED;
            else if (vu_arrayAdd(stack, m) < 0) status = VU_ERR_NOMEMORY;
        });
        if (!ok) return VU_FAILED;
        if (status != 0) return status;
    }
    return 0;
}

// Edges for ray counts from points, bucketed by height.
struct RayEdge {
    double ax, ay, bx, by;
    // The component is the label of the edge's node, and the weight is the change in winding when
    // crossing from that node's face to its mate's.
    int32_t component, weight;
};

class RayCounter {
public:
    // Sorts the edges into equal bands of y, listing an edge in each band it touches. Only a
    // pointer to the edges is kept, so they must outlive the counter unchanged. False means that
    // memory ran out.
    bool build(HostBuf<RayEdge> &edges) {
        edges_ = &edges;
        const size_t E = edges.size();
        y0_ = INFINITY;
        double y1 = -INFINITY;
        for (size_t i = 0; i < E; ++i) {
            y0_ = std::min({y0_, edges[i].ay, edges[i].by});
            y1 = std::max({y1, edges[i].ay, edges[i].by});
        }
        size_t buckets = std::clamp<size_t>(E / 8, 1, 65536);
        double H = y1 - y0_;
        // No edges, a flat set or a non-finite height would give a useless band height, so
        // everything goes into one bucket.
        if (!(H > 0) || !std::isfinite(H)) buckets = 1;
        size_t total = 0;
        // Tall edges repeat in many buckets, so the count is halved until the lists fit. With 800
        // edges of full height, 100 buckets need 80000 entries against a cap of 13824; halving
        // through 50 and 25 stops at 12, with 9600. h_ and n_ are set first because span() reads
        // them.
        for (;;) {
            h_ = buckets > 1 ? H / static_cast<double>(buckets) : 1;
            n_ = buckets;
            total = 0;
            for (size_t i = 0; i < E; ++i) total += span(edges[i]);
            if (total <= 16 * E + 1024 || buckets == 1) break;
            buckets /= 2;
        }
        if (!start_.reserve(n_ + 1) || !items_.reserve(total + 1)) return false;
        start_.n = n_ + 1;
        std::fill(start_.begin(), start_.end(), 0);
        for (size_t i = 0; i < E; ++i) {
            size_t a, b;
            range(edges[i], a, b);
            // Counts go one slot up, so that the running sum below turns them into offsets: counts
            // 2, 0, 3 become 0, 2, 2, 5, and bucket k owns the items from start_[k] up to start_[k
            // + 1].
            for (size_t k = a; k <= b; ++k) ++start_[k + 1];
        }
        for (size_t k = 0; k < n_; ++k) start_[k + 1] += start_[k];
        items_.n = total;
        HostBuf<size_t> fill;
        if (!fill.reserve(n_)) return false;
        fill.n = n_;
        // The write positions are a copy, since filling advances them and winding() still needs
        // start_ intact.
        for (size_t k = 0; k < n_; ++k) fill[k] = start_[k];
        for (size_t i = 0; i < E; ++i) {
            size_t a, b;
            range(edges[i], a, b);
            for (size_t k = a; k <= b; ++k) items_[fill[k]++] = i;
        }
        return true;
    }
    // Winding of (px, py) against the edges of components other than
    // `skip` for which `counts` holds.
    template <typename Counts>
    int32_t winding(double px, double py, int32_t skip, Counts counts) {
        // One bucket is enough, because any edge that spans py is listed in the bucket of py.
        // Heights outside the range clamp to an end bucket, where the crossing test rejects the
        // edges.
        size_t k = bucket(py);
        int32_t w = 0;
        for (size_t i = start_[k]; i < start_[k + 1]; ++i) {
            const RayEdge &e = (*edges_)[items_[i]];
            if (e.component == skip || !counts(e.component)) continue;
            // An end exactly at py counts as below, so a ray through a vertex where the boundary
            // carries on upward counts one crossing, not two. Horizontal edges drop out here,
            // which keeps the division below from dividing by zero.
            if ((e.ay > py) == (e.by > py)) continue;
            double x = e.ax + (py - e.ay) * (e.bx - e.ax) / (e.by - e.ay);
            if (!(x > px)) continue;
            // The ray runs towards +x, where the winding is 0, and the sum is taken coming back. A
            // node's face lies left of its edge, so an upward edge is crossed from mate to node
            // and the weight changes sign. Inside a counter-clockwise square the right edge has
            // weight -1 and gives +1.
            w += e.by < e.ay ? e.weight : -e.weight;
        }
        return w;
    }

private:
    HostBuf<RayEdge> *edges_ = nullptr;
    HostBuf<size_t> start_, items_;
    double y0_ = 0, h_ = 1;
    size_t n_ = 1;
    size_t bucket(double y) const {
        double b = std::floor((y - y0_) / h_);
        // The negated test sends NaN to bucket 0 as well as heights below the range. The topmost
        // height lands one past the end and is pulled back: with y0_ = 0, h_ = 0.25 and n_ = 4, y
        // = 1 gives 4 and so bucket 3.
        if (!(b > 0)) return 0;
        return std::min(static_cast<size_t>(b), n_ - 1);
    }
    void range(const RayEdge &e, size_t &a, size_t &b) const {
        a = bucket(std::min(e.ay, e.by));
        b = bucket(std::max(e.ay, e.by));
    }
    size_t span(const RayEdge &e) const {
        size_t a, b;
        range(e, a, b);
        return b - a + 1;
    }
};

// Components of the nodes whose label is -1, numbered from 1 in the label;
// `outer` gets each one's face of least area.
int32_t labelComponents(VuSet *s, VuArray *stack, size_t limit, HostBuf<VuP> &outer,
                        HostBuf<double> &outerArea) {
    int32_t status = 0;
    forEachNode(s, [&](Vu *n) {
        if (status != 0 || n->label != -1) return;
        // Component c is kept at index c - 1 of outer and outerArea; callers rely on this offset.
        const auto c = static_cast<int32_t>(outer.size() + 1);
        if (!outer.push(n) || !outerArea.push(INFINITY)) {
            status = VU_ERR_NOMEMORY;
            return;
        }
        // Writing the label also marks the face as visited, so this flood needs no mask. The least
        // area picks the outer face, as that is the one running clockwise around the component.
        auto enter = [&](VuP f) {
            double a;
            if (!walkFace(f, limit, [&](VuP p) { p->label = c; }) || !faceArea(f, limit, a))
                return false;
            if (a < outerArea.back()) {
                outerArea.back() = a;
                outer.back() = f;
            }
            return true;
        };
        vu_arrayClear(stack);
        if (!enter(n)) {
            status = VU_FAILED;
            return;
        }
        if (vu_arrayAdd(stack, n) < 0) {
            status = VU_ERR_NOMEMORY;
            return;
        }
        while (status == 0 && vu_arraySize(stack) > 0) {
            VuP f = vu_arrayRemoveLast(stack);
            if (!walkFace(f, limit, [&](VuP p) {
                    VuP m = mate(p);
                    if (status != 0 || m->label != -1) return;
                    if (!enter(m)) status = VU_FAILED;
                    else if (vu_arrayAdd(stack, m) < 0) status = VU_ERR_NOMEMORY;
                }))
                status = VU_FAILED;
        }
    });
    return status;
}

// Gives +1 when crossing from a marked node to an unmarked mate, -1 the other way, and 0 when both
// or neither are marked. Seen from the mate, the value has the opposite sign.
int32_t crossingWeight(VuP n, uint32_t bits) {
    VuP m = mate(n);
    return ((n->mask & bits) ? 1 : 0) + ((m->mask & bits) ? 0 : 1) - 1;
}

// Every edge once, with its weight (0: not counted).
template <typename Weight>
bool rayEdges(VuSet *s, HostBuf<RayEdge> &out, Weight weight) {
    bool ok = true;
    forEachNode(s, [&](Vu *n) {
        VuP m = mate(n);
        // The two nodes of an edge are told apart by address, and the lower one speaks for both.
        // The labels must be set before this runs, as they are copied into the edges.
        if (!ok || n == m || reinterpret_cast<uintptr_t>(n) > reinterpret_cast<uintptr_t>(m)) return;
        int32_t w = weight(n);
        if (w != 0) ok = out.push({n->x, n->y, n->fs->x, n->fs->y, n->label, w});
    });
    return ok;
}

int32_t windingFlood(VuArray *stack, VuP start, int32_t w0, uint32_t bits, size_t limit,
                     size_t *reached = nullptr) {
    size_t count = 0;
    int32_t r = flood(stack, gWindingMask, start, limit, [&](VuP f, VuP from) {
        // The flood finishes a face before it looks across its edges, so from->user already holds
        // the winding on the near side.
        int32_t w = from ? static_cast<int32_t>(from->user) + crossingWeight(from, bits) : w0;
        size_t steps = 0;
        VuP p = f;
        do {
            p->user = w;
            p = p->fs;
            ++count;
        } while (p != f && ++steps <= limit);
    });
    if (reached) *reached = count;
    return r;
}

// Removes every edge neither of whose sides is exterior.
bool removeInteriorEdges(VuSet *s) {
    int32_t k = vu_grabMask(s);
    if (!k) return false;
    const auto K = static_cast<uint32_t>(k);
    bool any = false;
    forEachNode(s, [&](Vu *n) {
        // The test reads the same from both sides, so both nodes of an edge get marked together.
        // The other branch clears any bits left in the mask by earlier use.
        if (!(n->mask & VUMASK_EXTERIOR) && !(mate(n)->mask & VUMASK_EXTERIOR)) {
            n->mask |= K;
            any = true;
        } else {
            n->mask &= ~K;
        }
    });
    if (any) vu_freeMarkedEdges(s, k);
    vu_clearMaskInSet(s, k);
    vu_returnMask(s, k);
    return true;
}

// Edges between two interior faces go first; after the flip they would be stray edges within the
// exterior.
int32_t notLoops(VuSet *s) {
    if (!removeInteriorEdges(s)) return VU_FAILED;
    forEachNode(s, [&](Vu *n) { n->mask ^= VUMASK_EXTERIOR; });
    return 0;
}

int32_t runBoolean(VuSet *s, Op op) {
    if (!s || !s->anchor) return 1;
    if (s->errorMask != 0) return VU_FAILED;
    // The failure flag is cleared so that the check further down sees only failures of this run. A
    // failure from before is put back at the end.
    const bool wasFailed = failed(s);
    clearFailed(s);
    int32_t status = sweepLoops(s, true, SweepTolerance::Scaled);
    // Parts of the graph apart from the others are numbered from ray
    // counts: every face gets its winding without joining edges.
    if (status == 0) status = markWinding(s, VUMASK_EXTERIOR, nullptr);
    if (status == 0 && s->anchor) {
        bool plain = true;  // every edge a boundary on both sides
        forEachNode(s, [&](Vu *n) {
            const auto w = static_cast<int32_t>(n->user);
            // Only Or marks the true exterior here. The other operations mark the faces to keep,
            // and the flip at the end turns that round. For two overlapping squares with windings
            // 0, 1 and 2, And marks the 2, and after the flip 0 and 1 are exterior.
            bool ext = op == Op::Or ? w <= 0 : op == Op::Xor ? (w & 1) != 0 : op == Op::And ? w >= 2 : w > 0;
            if (n->fs != n && n->fs->fs == n) ext = false;  // two-node faces stay
            if (ext) n->mask |= VUMASK_EXTERIOR;
            else n->mask &= ~VUMASK_EXTERIOR;
            if (!(n->mask & VUMASK_BOUNDARY)) plain = false;
        });
        if (!plain) vu_freeNonMarkedEdges(s, VUMASK_BOUNDARY);
        if (failed(s)) status = VU_FAILED;
        else if (s->errorMask == 0) {
            // For Or this removes edges inside the union. For the others the unmarked faces are
            // those outside the result, so it removes edges between two of them, such as between
            // windings 0 and 1 for And.
            if (!removeInteriorEdges(s)) status = VU_FAILED;
            // What is left has no interior edge: turning the marks over is
            // all vu_notLoops would do.
            else if (op != Op::Or)
                forEachNode(s, [&](Vu *n) { n->mask ^= VUMASK_EXTERIOR; });
        }
    }
    if (wasFailed || status != 0) setFailed(s);
    return status;
}

}  // namespace

namespace vuint {

// Leaves each node's winding in its user field, with 0 on the outer face. With reachedAll given,
// it stops after the first connected part and reports whether that was everything; otherwise
// separate parts are numbered too, which overwrites the labels.
int32_t markWinding(VuSet *s, uint32_t bits, bool *reachedAll) {
    if (reachedAll) *reachedAll = true;
    if (!s || !s->anchor) return 0;
    Scratch sc(s);
    if (!sc.ok()) return VU_FAILED;
    gWindingMask = sc.mask;
    const size_t total = nodeCount(s), limit = total + 1;
    VuP best = nullptr;
    double bestArea = 0;
    int32_t status = 0;
    forEachNode(s, [&](Vu *n) {
        if (status != 0 || (n->mask & sc.mask)) return;
        double a = 0;
        const double x0 = n->x, y0 = n->y;
        if (!walkFace(n, limit, [&](VuP p) {
                p->mask |= sc.mask;
                a += (p->x - x0) * (p->fs->y - y0) - (p->y - y0) * (p->fs->x - x0);
            })) {
            status = VU_FAILED;
            return;
        }
        // Here a is still twice the area. As bestArea starts at 0, only a face of negative area
        // can be chosen; when there is none, the node list is emptied.
        if (a < 2 * bestArea) {
            bestArea = a / 2;
            best = n;
        }
    });
    // The search above marked every face, and the flood would take them all as visited.
    vu_clearMaskInSet(s, static_cast<int32_t>(sc.mask));
    if (status != 0) return status;
    if (!best) {
        emptyNodeList(s);
        return 0;
    }
    size_t reached = 0;
    status = windingFlood(sc.stack, best, 0, bits, limit, &reached);
    if (status != 0 || reached >= total) return status;
    if (reachedAll) {
        *reachedAll = false;
        return 0;
    }
    // The flood's marks are still set and tell the numbered nodes from the missed ones. Label 0 is
    // the first part, so later numbering starts at 1.
    forEachNode(s, [&](Vu *n) { n->label = (n->mask & sc.mask) ? 0 : -1; });
    // Components the flood missed start from a ray count at a vertex of
    // their outer face, against the edges of all the others.
    HostBuf<VuP> outer;
    HostBuf<double> outerArea;
    status = labelComponents(s, sc.stack, limit, outer, outerArea);
    if (status != 0) return status;
    HostBuf<RayEdge> edges;
    RayCounter rays;
    if (!rayEdges(s, edges, [&](VuP n) { return crossingWeight(n, bits); }) || !rays.build(edges))
        return VU_ERR_NOMEMORY;
    HostBuf<int32_t> start;
    if (!start.reserve(outer.size())) return VU_ERR_NOMEMORY;
    // The part's own edges are skipped because the ray starts on one of its vertices. For a square
    // lying inside a larger one, the ray crosses the larger one's right edge, so the inner outer
    // face starts at 1 and its inside becomes 2.
    for (size_t c = 0; c < outer.size(); ++c)
        start.push(rays.winding(outer[c]->x, outer[c]->y, static_cast<int32_t>(c + 1),
                                [](int32_t) { return true; }));
    for (size_t c = 0; c < outer.size() && status == 0; ++c)
        status = windingFlood(sc.stack, outer[c], start[c], bits, limit);
    return status;
}

}  // namespace vuint

extern "C" {

void vu_markWindingNumber(VuSet *set, int32_t bits) {
    if (markWinding(set, static_cast<uint32_t>(bits), nullptr) != 0) setFailed(set);
}

int32_t vu_orLoops(VuSet *set) { return runBoolean(set, Op::Or); }
int32_t vu_andLoops(VuSet *set) { return runBoolean(set, Op::And); }
int32_t vu_xorLoops(VuSet *set) { return runBoolean(set, Op::Xor); }
int32_t vu_andComplementLoops(VuSet *set) { return runBoolean(set, Op::AndComplement); }

// Works on the exterior marks already present and does not sweep the loops first, unlike the
// booleans above. Returns 1 for an empty set.
int32_t vu_notLoops(VuSet *set) {
    if (!set || !set->anchor) return 1;
    if (set->errorMask != 0) return VU_FAILED;
    int32_t r = notLoops(set);
    if (r != 0) setFailed(set);
    return r;
}

void vu_markExteriorFacesByArea(VuSet *set, int32_t keepSmall) {
    if (!set || !set->anchor) return;
    int32_t k = vu_grabMask(set);
    if (!k) {
        setFailed(set);
        return;
    }
    const auto K = static_cast<uint32_t>(k);
    const size_t limit = nodeCount(set) + 1;
    // Old exterior marks are dropped too, so the result depends on the areas alone.
    vu_clearMaskInSet(set, k | static_cast<int32_t>(VUMASK_EXTERIOR));
    bool sound = true;
    forEachNode(set, [&](Vu *n) {
        if (!sound || (n->mask & K)) return;
        double a;
        size_t size = 0;
        sound = walkFace(n, limit, [&](VuP p) {
            p->mask |= K;
            ++size;
        }) && faceArea(n, limit, a);
        // Faces of zero area count as exterior as well. keepSmall spares those of one or two
        // nodes, which enclose nothing.
        if (sound && a <= 0 && !(keepSmall && size <= 2))
            walkFace(n, limit, [](VuP p) { p->mask |= VUMASK_EXTERIOR; });
    });
    if (!sound) setFailed(set);
    vu_clearMaskInSet(set, k);
    vu_returnMask(set, k);
}

void vu_markAlternatingExteriorBoundaries(VuSet *set, int32_t byArea) {
    if (!set || !set->anchor || set->errorMask != 0) return;
    if (byArea) vu_markExteriorFacesByArea(set, 0);
    Scratch sc(set);
    if (!sc.ok()) {
        setFailed(set);
        return;
    }
    gReachedMask = sc.mask;
    const size_t limit = nodeCount(set) + 1;
    auto parityFlood = [&](VuP start, bool exterior) {
        return flood(sc.stack, gReachedMask, start, limit, [&](VuP f, VuP from) {
            bool ext = exterior;
            if (from) {
                ext = (from->mask & VUMASK_EXTERIOR) != 0;
                // Parity flips only across boundary edges; faces joined by any other edge share
                // the same state.
                if (from->mask & VUMASK_BOUNDARY) ext = !ext;
            }
            walkFace(f, limit, [&](VuP p) {
                if (ext) p->mask |= VUMASK_EXTERIOR;
                else p->mask &= ~VUMASK_EXTERIOR;
            });
        });
    };
    int32_t status = 0;
    if (!byArea) {
        forEachNode(set, [&](Vu *n) {
            // The starts are faces already marked exterior. A connected part with no such mark is
            // left as it was.
            if (status == 0 && (n->mask & VUMASK_EXTERIOR) && !(n->mask & gReachedMask))
                status = parityFlood(n, true);
        });
    } else {
        // Each component from its outer face, outermost first, with the
        // parity of the boundary edges around it.
        forEachNode(set, [](Vu *n) { n->label = -1; });
        HostBuf<VuP> outer;
        HostBuf<double> outerArea;
        HostBuf<RayEdge> edges;
        HostBuf<int32_t> order, rank;
        RayCounter rays;
        status = labelComponents(set, sc.stack, limit, outer, outerArea);
        // Weights of 1 are enough, since only the parity of the count is used. Its sign depends on
        // which node of the edge has the lower address.
        if (status == 0 &&
            (!rayEdges(set, edges, [](VuP n) { return (n->mask & VUMASK_BOUNDARY) ? 1 : 0; }) ||
             !rays.build(edges) || !order.reserve(outer.size()) || !rank.reserve(outer.size() + 1)))
            status = VU_ERR_NOMEMORY;
        if (status == 0) {
            for (size_t c = 0; c < outer.size(); ++c) order.push(static_cast<int32_t>(c));
            // Outer areas are negative, so ascending order puts the part with the largest outline
            // first.
            std::stable_sort(order.begin(), order.end(),
                             [&](int32_t a, int32_t b) { return outerArea[a] < outerArea[b]; });
            rank.n = outer.size() + 1;
            // Ranks are looked up by label, which starts at 1, hence the extra slot.
            for (size_t i = 0; i < outer.size(); ++i) rank[static_cast<size_t>(order[i]) + 1] = static_cast<int32_t>(i);
            for (size_t i = 0; i < outer.size() && status == 0; ++i) {
                const auto c = static_cast<size_t>(order[i]);
                const int32_t mine = static_cast<int32_t>(i);
                int32_t count = rays.winding(outer[c]->x, outer[c]->y, static_cast<int32_t>(c + 1),
                                             [&](int32_t comp) { return rank[static_cast<size_t>(comp)] < mine; });
                // Only parts with a larger outline are counted, as a smaller one cannot enclose
                // this one. An even count makes the outer face exterior. Inside one square the
                // count is odd, so the face around an inner loop is interior and the loop's inside
                // becomes a hole.
                status = parityFlood(outer[c], (count & 1) == 0);
            }
        }
    }
    if (status != 0) setFailed(set);
}

}
