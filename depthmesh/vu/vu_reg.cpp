// Regularisation by a lexical sweep, splitting faces along horizontal lines
// and monotone division for meshing.
#include <algorithm>
#include <cmath>
#include <new>
#include <set>

#include "depthmesh/vutri.h"
#include "vu/vu_internal.h"

using namespace vuint;

namespace vuint {

Arena::~Arena() {
    while (chunks_) {
        Chunk *n = chunks_->next;
        dlmSystem_kelFree(chunks_);
        chunks_ = n;
    }
}

void *Arena::take(size_t bytes) {
    if (bytes > block_) throw std::bad_alloc();
    if (free_) {
        void *p = free_;
        free_ = *static_cast<void **>(p);
        return p;
    }
    if (cur_ == end_) {
        size_t perChunk = perChunk_;
        perChunk_ = std::min<size_t>(perChunk_ * 2, 4096);
        size_t head = (sizeof(Chunk) + 15) & ~size_t(15);
        auto *c = static_cast<Chunk *>(dlmSystem_kelMalloc(head + perChunk * block_));
        if (!c) throw std::bad_alloc();
        c->next = chunks_;
        chunks_ = c;
        cur_ = reinterpret_cast<char *>(c) + head;
        end_ = cur_ + perChunk * block_;
    }
    void *p = cur_;
    cur_ += block_;
    return p;
}

void Arena::give(void *p) {
    *static_cast<void **>(p) = free_;
    free_ = p;
}

}  // namespace vuint

namespace {

int32_t gUpPass = 1, gDownPass = 1, gRetries = 3, gSuppress = 0, gAlternative = 0;

bool samePt(VuP a, VuP b) { return a->x == b->x && a->y == b->y; }

// Whether direction (dx, dy) from s's vertex lies in s's face sector.
bool dirInSector(VuP s, double dx, double dy) {
    if (s->vs == s) return true;
    VuP p = fpred(s), n = s->fs;
    double c1 = (s->x - p->x) * dy - (s->y - p->y) * dx;
    double c2 = (n->x - s->x) * dy - (n->y - s->y) * dx;
    if (c1 > 0 && c2 > 0) return true;
    if (c1 <= 0 && c2 <= 0) return false;
    return cross(p, s, n) < 0;
}

struct Seg;
struct SegLess {
    using is_transparent = void;
    bool operator()(const Seg *a, const Seg *b) const;
    bool operator()(const Seg *a, VuP p) const;
};
using Status = std::set<Seg *, SegLess, ArenaAlloc<Seg *>>;

struct Seg {
    double lx, ly, hx, hy;  // lower and upper end, copied for the comparisons
    int32_t index;          // of the lower node: the last tie-break
    VuP up;                 // lower end; its face successor is the upper end
    VuP helper;
    bool pending;
    Status::iterator it;
};

double crossD(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
}

bool tieBreak(const Seg *a, const Seg *b) { return a->index < b->index; }

// A side that is zero or not a number (overflow) gives no order.
bool decided(double o) { return o > 0 || o < 0; }

bool SegLess::operator()(const Seg *a, const Seg *b) const {
    if (a == b) return false;
    if (a->lx == b->lx && a->ly == b->ly) {
        double o = crossD(b->lx, b->ly, b->hx, b->hy, a->hx, a->hy);
        return decided(o) ? o > 0 : tieBreak(a, b);
    }
    bool aLater = a->ly > b->ly || (a->ly == b->ly && a->lx > b->lx);
    if (aLater) {
        double o = crossD(b->lx, b->ly, b->hx, b->hy, a->lx, a->ly);
        if (!decided(o)) o = crossD(b->lx, b->ly, b->hx, b->hy, a->hx, a->hy);
        return decided(o) ? o > 0 : tieBreak(a, b);
    }
    double o = crossD(a->lx, a->ly, a->hx, a->hy, b->lx, b->ly);
    if (!decided(o)) o = crossD(a->lx, a->ly, a->hx, a->hy, b->hx, b->hy);
    return decided(o) ? o < 0 : tieBreak(a, b);
}
bool SegLess::operator()(const Seg *a, VuP p) const {
    return crossD(a->lx, a->ly, a->hx, a->hy, p->x, p->y) < 0;
}

// Node of h's vertex facing s, when s also faces it; else null.
VuP facingNode(VuP h, VuP s) {
    VuP y = h;
    do {
        if (vu_nodeInSector(s, y) && vu_nodeInSector(y, s)) return y;
        y = y->vs;
    } while (y != h);
    return nullptr;
}

// One node per vertex loop, in lexical order. Turning the graph by 180°
// reverses this order exactly, and sweeps add edges, never vertices, so both
// passes share it.
bool collectEvents(VuSet *s, HostBuf<VuP> &events) {
    forEachNode(s, [](Vu *n) { n->label = -1; });
    bool ok = true;
    forEachNode(s, [&](Vu *n) {
        if (!ok || n->label != -1) return;
        VuP y = n;
        do {
            y->label = -2;
            y = y->vs;
        } while (y != n);
        ok = events.push(n);
    });
    if (ok)
        std::stable_sort(events.begin(), events.end(), [](VuP a, VuP b) { return cmpLex(a, b) < 0; });
    return ok;
}

// A vertex with one edge in from below and one out above (most of them):
// the new edge takes the old one's place in the status when its neighbours
// there confirm the order, which saves an erase, a search and an insert.
// Has the effect of the general step, or does nothing and returns false.
bool replaceInPlace(Status &st, Arena &segArena, HostBuf<Seg *> &segOf, Seg &left,
                    HostBuf<VuP> &at, VuP P) {
    VuP in = nullptr, out = nullptr;
    for (VuP x : at) {
        if (x->fs == x) continue;
        int32_t c = cmpLex(x->fs, P);
        if (c < 0) {
            if (in) return false;
            in = x;
        } else if (c > 0) {
            if (out) return false;
            out = x;
        }
    }
    if (!in || !out) return false;
    VuP upn = mate(in);
    if (upn->label < 0) return false;
    Seg *old = segOf[upn->label];
    if (!old || old->it == st.end()) return false;
    Status::iterator it = old->it, nx = std::next(it);
    Seg *L = it == st.begin() ? &left : *std::prev(it);
    Seg *R = nx == st.end() ? nullptr : *nx;
    Seg cand{out->x, out->y, out->fs->x, out->fs->y, out->index, out, P, false, it};
    SegLess less;
    if (L != &left && !(less(L, P) && less(L, &cand))) return false;
    if (R && (less(R, P) || !less(&cand, R))) return false;
    if (segOf.size() > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    Seg *sg = static_cast<Seg *>(segArena.take(sizeof(Seg)));
    *sg = cand;
    if (!segOf.push(sg)) throw std::bad_alloc();
    out->label = static_cast<int32_t>(segOf.size() - 1);
    const_cast<Seg *&>(*it) = sg;  // same place in the order, so the tree stays sorted
    old->it = st.end();
    L->helper = P;
    L->pending = false;
    return true;
}

bool isDying(const HostBuf<Seg *> &dying, const Seg *sg) {
    for (size_t i = 0; i < dying.n; ++i)
        if (dying.p[i] == sg) return true;
    return false;
}

// One upward sweep: every vertex without edges below gets an edge down to
// the last vertex met in the gap around it.
int32_t sweepUp(VuSet *s, bool suppress, HostBuf<VuP> &events) {
    HostBuf<Seg *> segOf;  // by the label of an edge's lower node
    // Labels: -2 not the lower node of a status edge, >= 0 index into segOf.
    forEachNode(s, [](Vu *n) { n->label = -2; });

    int32_t status = 0;
    try {
        Arena treeArena(64), segArena(sizeof(Seg));
        Status st(SegLess{}, ArenaAlloc<Seg *>(&treeArena));
        Seg left{0, 0, 0, 0, 0, nullptr, nullptr, false, st.end()};
        HostBuf<VuP> at;  // nodes at the event point
        HostBuf<Seg *> dying;  // status edges ending at the event point
        for (size_t e = 0; e < events.size();) {
            VuP P = events[e];
            at.clear();
            size_t g = e;
            for (; g < events.size() && samePt(events[g], P); ++g) {
                VuP y = events[g];
                do {
                    if (!at.push(y)) throw std::bad_alloc();
                    y = y->vs;
                } while (y != events[g]);
            }
            e = g;
            if (replaceInPlace(st, segArena, segOf, left, at, P)) continue;
            bool incoming = false;
            dying.clear();
            for (VuP x : at) {
                if (x->fs == x || cmpLex(x->fs, P) >= 0) continue;
                VuP upn = mate(x);
                incoming = true;
                if (upn->label >= 0) {
                    Seg *sg = segOf[upn->label];
                    if (sg && sg->it != st.end()) {
                        if (!dying.push(sg)) throw std::bad_alloc();
                    }
                }
            }
            // The edges ending at P sit together in the status, and P falls
            // where they were: their neighbours, when they confirm it, spare
            // the search.
            bool known = false;
            Status::iterator R = st.end();
            if (!dying.empty()) {
                Status::iterator lo = dying[0]->it, hi = std::next(lo);
                while (lo != st.begin() && isDying(dying, *std::prev(lo))) --lo;
                while (hi != st.end() && isDying(dying, *hi)) ++hi;
                bool hasLeft = lo != st.begin();
                Status::iterator before = hasLeft ? std::prev(lo) : st.end();
                for (Seg *sg : dying) {
                    st.erase(sg->it);
                    sg->it = st.end();
                }
                SegLess less;
                bool adjacent = hasLeft ? std::next(before) == hi : st.begin() == hi;
                known = adjacent && (!hasLeft || less(*before, P)) && (hi == st.end() || !less(*hi, P));
                R = hi;
            }
            if (!known) R = st.lower_bound(P);
            Seg *L = R == st.begin() ? &left : *std::prev(R);
            Seg *Rs = R == st.end() ? nullptr : *R;
            if (!incoming) {
                VuP down = nullptr;
                for (VuP x : at)
                    if (dirInSector(x, 0.0, -1.0)) {
                        down = x;
                        break;
                    }
                VuP target = nullptr;
                if (L->helper && !(suppress && L->pending)) {
                    target = L->helper;
                } else if (suppress) {
                    VuP lo1 = L != &left ? L->up : nullptr, lo2 = Rs ? Rs->up : nullptr;
                    target = !lo1 ? lo2 : !lo2 ? lo1 : cmpLex(lo1, lo2) > 0 ? lo1 : lo2;
                }
                if (down && target) {
                    VuP h = facingNode(target, down);
                    if (!h) {
                        vu_panic(s);
                        status = VU_FAILED;
                    } else {
                        VuP a, b;
                        vu_join(s, down, h, &a, &b);
                        if (!a) return VU_ERR_NOMEMORY;
                        a->label = b->label = -2;  // not lower ends of status edges
                    }
                }
            }
            bool outgoing = false;
            Status::iterator hint = R;
            for (VuP x : at) {
                if (x->fs == x || cmpLex(x->fs, P) <= 0) continue;
                outgoing = true;
                Seg *sg = static_cast<Seg *>(segArena.take(sizeof(Seg)));
                sg->up = x;
                sg->lx = x->x;
                sg->ly = x->y;
                sg->hx = x->fs->x;
                sg->hy = x->fs->y;
                sg->index = x->index;
                sg->helper = P;
                sg->pending = false;
                sg->it = st.end();
                if (segOf.size() > static_cast<size_t>(INT32_MAX) || !segOf.push(sg))
                    throw std::bad_alloc();
                x->label = static_cast<int32_t>(segOf.size() - 1);
                // Crossing or overflowing input can make the order claim an
                // equal entry; such an edge stays out of the status.
                // The new edges go next to P's place; the hint spares the
                // search when it is right and changes nothing when it is not.
                auto ins = st.insert(hint, sg);
                sg->it = *ins == sg ? ins : st.end();
                if (sg->it != st.end()) hint = ins;
            }
            L->helper = P;
            L->pending = !outgoing;
        }
    } catch (const std::bad_alloc &) {
        return VU_ERR_NOMEMORY;
    }
    return status;
}

int32_t sweepWithRetries(VuSet *s, HostBuf<VuP> &events) {
    int32_t r = VU_FAILED;
    for (int32_t i = 0; i < std::max(1, gRetries); ++i) {
        r = sweepUp(s, gSuppress != 0, events);
        if (r != VU_FAILED) break;
        vu_panic(s);
    }
    return r;
}

double interpolateX(double x0, double y0, double x1, double y1, double y) {
    return x0 + (y - y0) * (x1 - x0) / (y1 - y0);
}

}  // namespace

namespace vuint {
void setRegularizeSettings(int32_t up, int32_t down, int32_t retries, int32_t suppress,
                           int32_t alternative) {
    gUpPass = up;
    gDownPass = down;
    gRetries = retries;
    gSuppress = suppress;
    gAlternative = alternative;
}
}  // namespace vuint

extern "C" {

int32_t vureg_regularizeGraph(VuSet *s) {
    if (!s) return VU_FAILED;
    int32_t status = 0;
    HostBuf<VuP> events;
    if ((gUpPass || gDownPass) && !collectEvents(s, events)) status = VU_ERR_NOMEMORY;
    if (gUpPass && status == 0) status = sweepWithRetries(s, events);
    if (gDownPass && status != VU_ERR_NOMEMORY) {
        std::reverse(events.begin(), events.end());
        vu_rotate180(s);
        int32_t r = sweepWithRetries(s, events);
        vu_rotate180(s);
        if (r != 0) status = r;
    }
    if (status == VU_ERR_NOMEMORY) setFailed(s);
    return status;
}

// The alternative regulariser shares the sweep: both join each vertex to the
// best visible vertex below it.
int32_t vu_regularizeGraph(VuSet *s) { return vureg_regularizeGraph(s); }

int32_t vu_horizontalSplit(VuSet *s, VuArray *faces, VuArray *down, VuArray *up, const double *y,
                           int32_t count, int32_t maskA, int32_t maskB) {
    vu_arrayClear(down);
    vu_arrayClear(up);
    if (!s || !faces || !down || !up) return VU_FAILED;
    int32_t rm = vu_grabMask(s), em = vu_grabMask(s);
    if (!rm || !em) {
        vu_returnMask(s, em);
        vu_returnMask(s, rm);
        return VU_FAILED;
    }
    uint32_t R = static_cast<uint32_t>(rm), E = static_cast<uint32_t>(em);
    uint32_t lose = static_cast<uint32_t>(maskA) | static_cast<uint32_t>(maskB);
    int32_t status = 0;
    HostBuf<double> lines;
    HostBuf<VuP> region;
    double prev = -INFINITY;
    for (int32_t i = 0; y && i < count; ++i)
        if (y[i] > prev) {
            if (!lines.push(y[i])) status = VU_ERR_NOMEMORY;
            prev = y[i];
        }
    vu_clearMaskInSet(s, rm | em);
    for (uint32_t i = 0; i < faces->count; ++i)
        if (faces->slots[i]) vu_setMaskAroundFace(faces->slots[i], rm);
    forEachNode(s, [&](Vu *n) {
        if ((n->mask & R) && !region.push(n)) status = VU_ERR_NOMEMORY;
    });
    auto onLine = [&](double v) { return std::binary_search(lines.begin(), lines.end(), v); };
    for (size_t i = 0; i < region.size() && status == 0; ++i) {
        VuP n = region[i];
        if (onLine(n->y) && vu_arrayAdd(cmpLex(n->fs, n) > 0 ? up : down, n) < 0)
            status = VU_ERR_NOMEMORY;
    }
    for (size_t i = 0; i < region.size() && status == 0; ++i) {
        VuP n = region[i];
        if (n->mask & E) continue;
        VuP m = mate(n);
        n->mask |= E;
        m->mask |= E;
        double x0 = n->x, y0 = n->y, x1 = n->fs->x, y1 = n->fs->y;
        if (y0 == y1) continue;
        bool goesUp = y1 > y0;
        bool mateIn = (m->mask & R) != 0;
        double lo = std::min(y0, y1), hi = std::max(y0, y1);
        double *first = std::upper_bound(lines.begin(), lines.end(), lo);
        double *last = std::lower_bound(lines.begin(), lines.end(), hi);
        VuP cur = n;
        for (ptrdiff_t j = 0; j < last - first; ++j) {
            double line = goesUp ? first[j] : last[-1 - j];
            DPoint2d p{interpolateX(x0, y0, x1, y1, line), line};
            VuP a, b;
            vu_splitEdgeAtPoint(s, &a, &b, cur, &p);
            if (!a) {
                status = VU_ERR_NOMEMORY;
                break;
            }
            a->mask = (a->mask & ~lose) | R | E;
            b->mask = (b->mask & ~lose) | E | (mateIn ? R : 0);
            if (vu_arrayAdd(goesUp ? up : down, a) < 0) status = VU_ERR_NOMEMORY;
            if (mateIn && vu_arrayAdd(goesUp ? down : up, b) < 0) status = VU_ERR_NOMEMORY;
            cur = a;
        }
    }
    vu_clearMaskInSet(s, rm | em);
    vu_returnMask(s, em);
    vu_returnMask(s, rm);
    if (status == VU_ERR_NOMEMORY) setFailed(s);
    return status;
}

int32_t vu_joinSortedPairs(VuSet *s, VuArray *up, VuArray *down, int32_t, int32_t) {
    if (!s || !up || !down) return VU_FAILED;
    int32_t cm = vu_grabMask(s);
    if (!cm) return VU_FAILED;
    uint32_t C = static_cast<uint32_t>(cm);
    HostBuf<VuP> pts;
    int32_t status = 0;
    vu_clearMaskInSet(s, cm);
    for (VuArray *a : {up, down})
        for (uint32_t i = 0; i < a->count; ++i) {
            a->slots[i]->mask |= C;
            if (!pts.push(a->slots[i])) status = VU_ERR_NOMEMORY;
        }
    std::stable_sort(pts.begin(), pts.end(), [](VuP a, VuP b) { return cmpLex(a, b) < 0; });
    // Node at point `at` (among the candidates at [b, e)) whose sector holds
    // the direction along the line, not along an edge already there.
    auto facing = [&](size_t b, size_t e, double dir) -> VuP {
        for (size_t i = b; i < e; ++i) {
            VuP y = pts[i];
            do {
                bool along = (y->fs->y == y->y && (y->fs->x - y->x) * dir > 0) ||
                             (fpred(y)->y == y->y && (fpred(y)->x - y->x) * dir > 0);
                if ((y->mask & C) && !along && dirInSector(y, dir, 0.0)) return y;
                y = y->vs;
            } while (y != pts[i]);
        }
        return nullptr;
    };
    size_t i = 0;
    while (i < pts.size() && status != VU_ERR_NOMEMORY) {
        size_t j = i;
        while (j < pts.size() && samePt(pts[j], pts[i])) ++j;
        if (j < pts.size() && pts[j]->y == pts[i]->y) {
            size_t k = j;
            while (k < pts.size() && samePt(pts[k], pts[j])) ++k;
            VuP u = facing(i, j, 1.0), v = facing(j, k, -1.0);
            if (u && v) {
                VuP a, b;
                vu_join(s, u, v, &a, &b);
                if (!a) status = VU_ERR_NOMEMORY;
                else {
                    a->mask |= C;
                    b->mask |= C;
                }
            }
        }
        i = j;
    }
    vu_clearMaskInSet(s, cm);
    vu_returnMask(s, cm);
    if (status == VU_ERR_NOMEMORY) setFailed(s);
    return status;
}

int32_t vu_splitOnSortedHorizontalLines(VuSet *s, VuArray *faces, const double *y, int32_t count,
                                        VuArray *q, VuArray *r) {
    if (!s || !faces || !q || !r) return VU_FAILED;
    int32_t status = vu_horizontalSplit(s, faces, r, q, y, count, 0, 0);
    if (status != 0) return status;
    vu_sortArrayToHeap(q);
    vu_sortArrayToHeap(r);
    return vu_joinSortedPairs(s, q, r, 0, 0);
}

int32_t vumesh_divideGraphToMonotonic(VuSet *s, VuArray *faces, VuArray *extrema,
                                      VuArray *crossings) {
    if (!s || !faces || !extrema || !crossings) return VU_FAILED;
    vu_collectLocalExtrema(extrema, s);
    if (failed(s)) return VU_FAILED;
    vu_sortArrayToHeap(extrema);
    size_t n = extrema->count;
    auto *ys = static_cast<double *>(n ? dlmSystem_kelMalloc(n * sizeof(double)) : nullptr);
    if (n && !ys) return VU_ERR_NOMEMORY;
    int32_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        double v = extrema->slots[i]->y;
        if (m == 0 || v > ys[m - 1]) ys[m++] = v;
    }
    VuArray *other = vu_grabArray(s);
    int32_t status = VU_FAILED;
    if (other) {
        status = vu_splitOnSortedHorizontalLines(s, faces, ys, m, crossings, other);
        vu_returnArray(s, other);
    }
    dlmSystem_kelFree(ys);
    return status;
}

}  // extern "C"
