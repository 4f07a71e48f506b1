// The loop sweep: crossing, overlapping and touching loops become a planar
// subdivision. Each round numbers the vertex loops, finds every pair of
// edges that cross or come within the tolerance (candidates from a uniform
// grid of cells, each edge entered in the cells its padded path passes),
// then splits the edges, joins the vertices that meet (one union-find over
// vertex numbers) and rebuilds each joined vertex loop in angular order.
// Moving a vertex by the tolerance can bring it near other edges, so rounds
// repeat over the edges that changed until none does.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vu/vu_bool_internal.h"

using namespace vuint;

namespace {

constexpr int kMaxRounds = 24;

struct Edge {
    VuP n;  // node at the first end; its face successor sits at the second
    double ax, ay, bx, by;
    int32_t va, vb;  // vertex numbers of the ends
    bool dirty;
};

// A point where an edge is to be split and the vertex it joins.
struct Split {
    int32_t edge, vertex;
    double t, x, y;
};

struct Member {
    int32_t root;
    VuP node;
};

// Node of a joined vertex with the direction of its edge.
struct Spoke {
    VuP q, m;
    double dx, dy;
    int32_t far;  // vertex the edge leads to
    uintptr_t key;  // the same for both nodes of an edge
};

int half(double dx, double dy) { return (dy > 0 || (dy == 0 && dx > 0)) ? 0 : 1; }

class Sweep {
public:
    Sweep(VuSet *s, bool unionMode) : s_(s), union_(unionMode) {}

    int32_t run(SweepTolerance tolerance);

private:
    VuSet *s_;
    bool union_;
    double tol2_ = 0, vtol2_ = 0, pad_ = 0;
    uint32_t dirty_ = 0, dead_ = 0;
    size_t limit_ = 0;  // longer vertex or face loops mean a corrupt graph
    int32_t status_ = 0;
    size_t changes_ = 0;

    HostBuf<Edge> edges_;
    HostBuf<double> vx_, vy_;
    HostBuf<int32_t> parent_;
    int32_t loopVertices_ = 0;  // numbers below this have a vertex loop
    HostBuf<Split> splits_;
    HostBuf<int32_t> cellStart_, cellItems_, stamp_;
    HostBuf<Member> members_;
    HostBuf<Spoke> spokes_;
    HostBuf<int32_t> size_;
    double gx0_ = 0, gy0_ = 0, cw_ = 1, ch_ = 1;
    int32_t nx_ = 1, ny_ = 1;

    void tolerances(SweepTolerance tolerance);
    bool numberVertices(bool firstRound, size_t &dirtyEdges);
    int32_t find(int32_t v) {
        while (parent_[v] != v) {
            parent_[v] = parent_[parent_[v]];
            v = parent_[v];
        }
        return v;
    }
    void unite(int32_t a, int32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (b < a) std::swap(a, b);
        parent_[b] = a;  // the lower number survives
        ++changes_;
    }
    int32_t newVertex(double x, double y) {
        int32_t k = static_cast<int32_t>(parent_.size());
        if (!parent_.push(k) || !vx_.push(x) || !vy_.push(y)) {
            status_ = VU_ERR_NOMEMORY;
            return -1;
        }
        return k;
    }
    void addSplit(int32_t edge, double t, int32_t vertex, double x, double y) {
        if (!splits_.push({edge, vertex, t, x, y})) status_ = VU_ERR_NOMEMORY;
    }
    bool buildGrid();
    template <typename F>
    void forCells(const Edge &e, F f) const;
    void test(int32_t i, int32_t j);
    void findPairs();
    void apply();
    bool relink(Member *m, size_t k);
};

void Sweep::tolerances(SweepTolerance tolerance) {
    if (tolerance == SweepTolerance::Fixed) {
        tol2_ = 1e-16;
        vtol2_ = 4e-16;
    } else {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        forEachNode(s_, [&](Vu *n) {
            x0 = std::min(x0, n->x);
            x1 = std::max(x1, n->x);
            y0 = std::min(y0, n->y);
            y1 = std::max(y1, n->y);
        });
        double d2 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
        tol2_ = 1e-26;
        vtol2_ = 4e-26;
        if (d2 > 1 && std::isfinite(d2)) {
            tol2_ *= d2;
            vtol2_ *= d2;
        }
    }
}

// Numbers every vertex loop (work label) and lists the edges once each.
bool Sweep::numberVertices(bool firstRound, size_t &dirtyEdges) {
    size_t count = 0;
    forEachNode(s_, [&](Vu *n) {
        n->label = -1;
        ++count;
    });
    limit_ = count + 1;
    edges_.clear();
    vx_.clear();
    vy_.clear();
    parent_.clear();
    if (!edges_.reserve(count / 2 + 1) || !vx_.reserve(count / 2 + 16) ||
        !vy_.reserve(count / 2 + 16) || !parent_.reserve(count / 2 + 16)) {
        status_ = VU_ERR_NOMEMORY;
        return false;
    }
    int32_t next = 0;
    bool sound = true;
    forEachNode(s_, [&](Vu *n) {
        if (!sound || n->label >= 0) return;
        if (!vx_.push(n->x) || !vy_.push(n->y) || !parent_.push(next)) {
            status_ = VU_ERR_NOMEMORY;
            sound = false;
            return;
        }
        size_t steps = 0;
        Vu *p = n;
        do {
            p->label = next;
            p = p->vs;
            if (++steps > limit_) sound = false;
        } while (p != n && sound);
        ++next;
    });
    if (!sound) {
        if (status_ == 0) status_ = VU_FAILED;
        return false;
    }
    loopVertices_ = next;
    dirtyEdges = 0;
    forEachNode(s_, [&](Vu *n) {
        Vu *m = mate(n);
        if (reinterpret_cast<uintptr_t>(n) > reinterpret_cast<uintptr_t>(m)) return;
        if (n == m) return;
        Edge e{n, n->x, n->y, n->fs->x, n->fs->y, n->label, n->fs->label,
               firstRound || ((n->mask | m->mask) & dirty_) != 0};
        if (e.dirty) ++dirtyEdges;
        edges_.push(e);  // reserved
    });
    forEachNode(s_, [&](Vu *n) { n->mask &= ~dirty_; });
    return true;
}

bool Sweep::buildGrid() {
    const size_t E = edges_.size();
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (size_t i = 0; i < E; ++i) {
        const Edge &e = edges_[i];
        x0 = std::min({x0, e.ax, e.bx});
        x1 = std::max({x1, e.ax, e.bx});
        y0 = std::min({y0, e.ay, e.by});
        y1 = std::max({y1, e.ay, e.by});
    }
    double W = x1 - x0, H = y1 - y0;
    nx_ = ny_ = 1;
    if (std::isfinite(W) && std::isfinite(H)) {
        double cells = static_cast<double>(E);
        double c = (W > 0 && H > 0) ? std::sqrt(W * H / cells) : std::max(W, H) / cells;
        if (c > 0) {
            nx_ = static_cast<int32_t>(std::clamp(std::floor(W / c) + 1, 1.0, 1048576.0));
            ny_ = static_cast<int32_t>(std::clamp(std::floor(H / c) + 1, 1.0, 1048576.0));
            while (static_cast<double>(nx_) * ny_ > 4 * cells + 16) {
                nx_ = std::max(1, nx_ / 2);
                ny_ = std::max(1, ny_ / 2);
            }
        }
    }
    gx0_ = x0;
    gy0_ = y0;
    cw_ = W > 0 && std::isfinite(W) ? W / nx_ : 1;
    ch_ = H > 0 && std::isfinite(H) ? H / ny_ : 1;
    pad_ = std::sqrt(vtol2_) + 1e-9 * (cw_ + ch_);
    const size_t cellCount = static_cast<size_t>(nx_) * static_cast<size_t>(ny_);
    cellStart_.clear();
    if (!cellStart_.reserve(cellCount + 1)) return false;
    cellStart_.n = cellCount + 1;
    std::memset(cellStart_.p, 0, (cellCount + 1) * sizeof(int32_t));
    size_t total = 0;
    for (size_t i = 0; i < E; ++i)
        forCells(edges_[i], [&](size_t c) {
            ++cellStart_[c + 1];
            ++total;
        });
    if (total > static_cast<size_t>(INT32_MAX)) return false;
    for (size_t c = 0; c < cellCount; ++c) cellStart_[c + 1] += cellStart_[c];
    cellItems_.clear();
    if (!cellItems_.reserve(total + 1)) return false;
    cellItems_.n = total;
    // Fill from the back so that each cell lists its edges in order.
    for (size_t i = E; i-- > 0;)
        forCells(edges_[i], [&](size_t c) {
            cellItems_[static_cast<size_t>(--cellStart_[c + 1])] = static_cast<int32_t>(i);
        });
    // cellStart_[c + 1] now holds the start of cell c; shift back.
    for (size_t c = 0; c < cellCount; ++c) cellStart_[c] = cellStart_[c + 1];
    cellStart_[cellCount] = static_cast<int32_t>(total);
    return true;
}

// Cells within the padding of the edge's path: column by column, the rows
// the segment covers over the column widened by the padding.
template <typename F>
void Sweep::forCells(const Edge &e, F f) const {
    auto col = [&](double x) {
        double c = std::floor((x - gx0_) / cw_);
        return static_cast<int32_t>(std::clamp(c, 0.0, static_cast<double>(nx_ - 1)));
    };
    auto row = [&](double y) {
        double r = std::floor((y - gy0_) / ch_);
        return static_cast<int32_t>(std::clamp(r, 0.0, static_cast<double>(ny_ - 1)));
    };
    const double xl = std::min(e.ax, e.bx), xh = std::max(e.ax, e.bx);
    const double yl = std::min(e.ay, e.by), yh = std::max(e.ay, e.by);
    const int32_t i0 = col(xl - pad_), i1 = col(xh + pad_), j0 = row(yl - pad_), j1 = row(yh + pad_);
    if (i1 - i0 <= 1 || j1 - j0 <= 1) {
        for (int32_t j = j0; j <= j1; ++j)
            for (int32_t i = i0; i <= i1; ++i)
                f(static_cast<size_t>(j) * static_cast<size_t>(nx_) + static_cast<size_t>(i));
        return;
    }
    const double slope = (e.by - e.ay) / (e.bx - e.ax);
    for (int32_t i = i0; i <= i1; ++i) {
        double c0 = gx0_ + i * cw_ - pad_, c1 = gx0_ + (i + 1) * cw_ + pad_;
        double u0 = std::clamp(c0, xl, xh), u1 = std::clamp(c1, xl, xh);
        double ya = e.ay + (u0 - e.ax) * slope, yb = e.ay + (u1 - e.ax) * slope;
        int32_t r0 = std::max(j0, row(std::min(ya, yb) - pad_));
        int32_t r1 = std::min(j1, row(std::max(ya, yb) + pad_));
        for (int32_t j = r0; j <= r1; ++j)
            f(static_cast<size_t>(j) * static_cast<size_t>(nx_) + static_cast<size_t>(i));
    }
}

// Edge test of AB (edge i) against CD (edge j).
void Sweep::test(int32_t i, int32_t j) {
    const Edge &e = edges_[static_cast<size_t>(i)], &f = edges_[static_cast<size_t>(j)];
    const double pad = pad_;
    if (std::max(e.ax, e.bx) + pad < std::min(f.ax, f.bx) ||
        std::max(f.ax, f.bx) + pad < std::min(e.ax, e.bx) ||
        std::max(e.ay, e.by) + pad < std::min(f.ay, f.by) ||
        std::max(f.ay, f.by) + pad < std::min(e.ay, e.by))
        return;
    const double ux = e.bx - e.ax, uy = e.by - e.ay, wx = f.bx - f.ax, wy = f.by - f.ay;
    const double lu2 = ux * ux + uy * uy, lw2 = wx * wx + wy * wy;
    if (!(lu2 > 0) || !(lw2 > 0)) return;
    const double cC = ux * (f.ay - e.ay) - uy * (f.ax - e.ax);
    const double cD = ux * (f.by - e.ay) - uy * (f.bx - e.ax);
    const double cA = wx * (e.ay - f.ay) - wy * (e.ax - f.ax);
    const double cB = wx * (e.by - f.ay) - wy * (e.bx - f.ax);
    auto side = [&](double c, double l2) { return c * c > tol2_ * l2 ? (c > 0 ? 1 : -1) : 0; };
    const int sC = side(cC, lu2), sD = side(cD, lu2), sA = side(cA, lw2), sB = side(cB, lw2);
    const int32_t ra = find(e.va), rb = find(e.vb), rc = find(f.va), rd = find(f.vb);
    const bool shared = ra == rc || ra == rd || rb == rc || rb == rd;
    if (sC * sD < 0 && sA * sB < 0) {
        if (shared) return;
        const double sParam = cA / (cA - cB), tParam = cC / (cC - cD);
        const double px = e.ax + sParam * ux, py = e.ay + sParam * uy;
        const int32_t k = newVertex(px, py);
        if (k < 0) return;
        addSplit(i, sParam, k, px, py);
        addSplit(j, tParam, k, px, py);
        return;
    }
    auto close = [&](double x1, double y1, double x2, double y2) {
        double dx = x1 - x2, dy = y1 - y2;
        return dx * dx + dy * dy < vtol2_;
    };
    // End points in the order A-C, A-D, B-C, B-D; every close pair is joined.
    bool jA = false, jB = false, jC = false, jD = false;
    auto pair = [&](int32_t r1, int32_t v1, double x1, double y1, bool &j1, int32_t r2, int32_t v2,
                    double x2, double y2, bool &j2) {
        if (r1 == r2 || close(x1, y1, x2, y2)) {
            if (r1 != r2) unite(v1, v2);
            j1 = j2 = true;
        }
    };
    pair(ra, e.va, e.ax, e.ay, jA, rc, f.va, f.ax, f.ay, jC);
    pair(ra, e.va, e.ax, e.ay, jA, rd, f.vb, f.bx, f.by, jD);
    pair(rb, e.vb, e.bx, e.by, jB, rc, f.va, f.ax, f.ay, jC);
    pair(rb, e.vb, e.bx, e.by, jB, rd, f.vb, f.bx, f.by, jD);
    // An end on the other edge's line, inside it and clear of its ends,
    // splits that edge there and joins the new vertex.
    auto onLine = [&](int32_t edge, const Edge &g, double l2, double px, double py, int32_t v) {
        double t = ((px - g.ax) * (g.bx - g.ax) + (py - g.ay) * (g.by - g.ay)) / l2;
        if (!(t > 0 && t < 1)) return;
        if (close(px, py, g.ax, g.ay) || close(px, py, g.bx, g.by)) return;
        addSplit(edge, t, v, px, py);
    };
    if (!jC && sC == 0) onLine(i, e, lu2, f.ax, f.ay, f.va);
    if (!jD && sD == 0) onLine(i, e, lu2, f.bx, f.by, f.vb);
    if (!jA && sA == 0) onLine(j, f, lw2, e.ax, e.ay, e.va);
    if (!jB && sB == 0) onLine(j, f, lw2, e.bx, e.by, e.vb);
}

void Sweep::findPairs() {
    const size_t E = edges_.size();
    stamp_.clear();
    if (!stamp_.reserve(E + 1)) {
        status_ = VU_ERR_NOMEMORY;
        return;
    }
    stamp_.n = E;
    std::fill(stamp_.begin(), stamp_.end(), -1);
    for (size_t i = 0; i < E && status_ == 0; ++i) {
        const Edge &e = edges_[i];
        double dx = e.bx - e.ax, dy = e.by - e.ay;
        if (dx * dx + dy * dy < vtol2_) unite(e.va, e.vb);  // too short to keep
        if (!e.dirty) continue;
        const auto me = static_cast<int32_t>(i);
        forCells(e, [&](size_t c) {
            for (int32_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
                const int32_t j = cellItems_[static_cast<size_t>(k)];
                if (j == me || stamp_[static_cast<size_t>(j)] == me) continue;
                stamp_[static_cast<size_t>(j)] = me;
                if (edges_[static_cast<size_t>(j)].dirty && j < me) continue;  // tested from j
                test(me, j);
            }
        });
    }
}

// Rebuilds one joined vertex in counter-clockwise order (a node's vertex
// successor is the next edge counter-clockwise) and relinks the faces.
bool Sweep::relink(Member *m, size_t k) {
    spokes_.clear();
    if (!spokes_.reserve(k)) {
        status_ = VU_ERR_NOMEMORY;
        return false;
    }
    const double X = m[0].node->x, Y = m[0].node->y;
    for (size_t i = 0; i < k; ++i) {
        VuP q = m[i].node, mt = mate(q);
        uintptr_t a = reinterpret_cast<uintptr_t>(q), b = reinterpret_cast<uintptr_t>(mt);
        spokes_.push({q, mt, q->fs->x - X, q->fs->y - Y, find(q->fs->label), std::min(a, b)});
    }
    std::sort(spokes_.begin(), spokes_.end(), [&](const Spoke &a, const Spoke &b) {
        const bool za = a.dx == 0 && a.dy == 0, zb = b.dx == 0 && b.dy == 0;
        if (za != zb) return za;
        if (za) return a.key < b.key || (a.key == b.key && a.q < b.q);
        const int ha = half(a.dx, a.dy), hb = half(b.dx, b.dy);
        if (ha != hb) return ha < hb;
        const double c = a.dx * b.dy - a.dy * b.dx;
        if (c != 0) return c > 0;
        if (a.far != b.far) return a.far < b.far;
        // Coincident edges: in key order seen from the lower end, reversed
        // from the upper one, so that each pair bounds one thin face.
        const bool lower = a.dy > 0 || (a.dy == 0 && a.dx > 0);
        return lower ? a.key < b.key : a.key > b.key;
    });
    for (size_t i = 0; i < k; ++i) spokes_[i].q->vs = spokes_[(i + 1) % k].q;
    for (size_t i = 0; i < k; ++i) spokes_[i].m->fs = spokes_[(i + k - 1) % k].q;
    for (size_t i = 0; i < k; ++i)
        if (spokes_[i].dx == 0 && spokes_[i].dy == 0) {
            spokes_[i].q->mask |= dead_;
            spokes_[i].m->mask |= dead_;
        }
    if (union_ || k < 2) return true;
    // Merge mode drops coincident copies in pairs, seen from one end: the
    // lower one, unless only the upper one was rebuilt.
    size_t i = 0;
    while (i < k) {
        size_t j = i + 1;
        while (j < k && spokes_[j].far == spokes_[i].far && spokes_[j].dx == spokes_[i].dx &&
               spokes_[j].dy == spokes_[i].dy)
            ++j;
        const Spoke &sp = spokes_[i];
        const bool zero = sp.dx == 0 && sp.dy == 0;
        const bool lower = sp.dy > 0 || (sp.dy == 0 && sp.dx > 0);
        const bool farJoined = size_[static_cast<size_t>(sp.far)] > 1;
        if (!zero && j - i >= 2 && (lower || !farJoined)) {
            for (size_t p = i; p + 1 < j; p += 2)
                for (size_t r : {p, p + 1}) {
                    spokes_[r].q->mask |= dead_;
                    spokes_[r].m->mask |= dead_;
                }
        }
        i = j;
    }
    return true;
}

void Sweep::apply() {
    // Splits in order along each edge; near ones and ones at an end join
    // vertices instead.
    std::sort(splits_.begin(), splits_.end(), [](const Split &a, const Split &b) {
        return a.edge < b.edge || (a.edge == b.edge && a.t < b.t);
    });
    if (!vx_.reserve(vx_.size() + splits_.size()) || !vy_.reserve(vy_.size() + splits_.size()) ||
        !parent_.reserve(parent_.size() + splits_.size())) {
        status_ = VU_ERR_NOMEMORY;
        return;
    }
    size_t i = 0;
    while (i < splits_.size()) {
        size_t j = i;
        const int32_t ei = splits_[i].edge;
        while (j < splits_.size() && splits_[j].edge == ei) ++j;
        const Edge &e = edges_[static_cast<size_t>(ei)];
        const double len = std::sqrt((e.bx - e.ax) * (e.bx - e.ax) + (e.by - e.ay) * (e.by - e.ay));
        const double vtol = std::sqrt(vtol2_);
        VuP cur = e.n;
        double lastT = 0;
        int32_t lastVertex = e.va;
        for (size_t k = i; k < j; ++k) {
            const Split &sp = splits_[k];
            if ((sp.t - lastT) * len < vtol) {
                unite(sp.vertex, lastVertex);
                continue;
            }
            if ((1 - sp.t) * len < vtol) {
                unite(sp.vertex, e.vb);
                continue;
            }
            VuP a = nullptr, b = nullptr;
            const DPoint2d p{sp.x, sp.y};
            VuP old = mate(cur);
            vu_splitEdgeAtPoint(s_, &a, &b, cur, &p);
            if (!a) {
                status_ = VU_ERR_NOMEMORY;
                return;
            }
            const int32_t v = static_cast<int32_t>(parent_.size());
            parent_.push(v);
            vx_.push(sp.x);
            vy_.push(sp.y);
            a->label = b->label = v;
            unite(v, sp.vertex);
            for (VuP n : {cur, old, a, b}) n->mask |= dirty_;
            ++changes_;
            cur = a;
            lastT = sp.t;
            lastVertex = v;
        }
        i = j;
    }
    // Vertices of each joined set, and where the set lies: at the lowest
    // number's point (an existing vertex before any new one).
    const size_t V = parent_.size();
    size_.clear();
    if (!size_.reserve(V)) {
        status_ = VU_ERR_NOMEMORY;
        return;
    }
    size_.n = V;
    std::fill(size_.begin(), size_.end(), 0);
    for (size_t v = 0; v < V; ++v) ++size_[static_cast<size_t>(find(static_cast<int32_t>(v)))];
    for (size_t v = 0; v < V; ++v) size_[v] = size_[static_cast<size_t>(find(static_cast<int32_t>(v)))];
    members_.clear();
    bool ok = true;
    forEachNode(s_, [&](Vu *n) {
        if (ok && size_[static_cast<size_t>(n->label)] > 1)
            ok = members_.push({find(n->label), n});
    });
    if (!ok) {
        status_ = VU_ERR_NOMEMORY;
        return;
    }
    if (members_.empty()) return;
    std::sort(members_.begin(), members_.end(), [](const Member &a, const Member &b) {
        return a.root < b.root || (a.root == b.root && a.node < b.node);
    });
    for (Member &mb : members_) {
        const auto r = static_cast<size_t>(mb.root);
        mb.node->x = vx_[r];
        mb.node->y = vy_[r];
        mb.node->mask |= dirty_;
        mate(mb.node)->mask |= dirty_;
    }
    size_t a = 0;
    while (a < members_.size()) {
        size_t b = a + 1;
        while (b < members_.size() && members_[b].root == members_[a].root) ++b;
        if (b - a > limit_) {
            status_ = VU_FAILED;
            return;
        }
        if (!relink(members_.begin() + a, b - a)) return;
        a = b;
    }
}

int32_t Sweep::run(SweepTolerance tolerance) {
    if (!s_ || !s_->anchor) return 0;
    int32_t dm = vu_grabMask(s_), km = vu_grabMask(s_);
    if (!dm || !km) {
        vu_returnMask(s_, dm);
        vu_returnMask(s_, km);
        return VU_FAILED;
    }
    dirty_ = static_cast<uint32_t>(dm);
    dead_ = static_cast<uint32_t>(km);
    vu_clearMaskInSet(s_, dm | km);
    tolerances(tolerance);
    bool settled = false;
    for (int round = 0; round <= kMaxRounds && status_ == 0; ++round) {
        size_t dirtyEdges = 0;
        if (!s_->anchor) {
            settled = true;
            break;
        }
        if (!numberVertices(round == 0, dirtyEdges)) break;
        if (dirtyEdges == 0) {
            settled = true;
            break;
        }
        if (round == kMaxRounds) break;  // still moving: give up
        splits_.clear();
        changes_ = 0;
        if (!buildGrid()) {
            status_ = VU_ERR_NOMEMORY;
            break;
        }
        findPairs();
        if (status_ != 0) break;
        if (changes_ == 0 && splits_.empty()) {
            settled = true;
            break;
        }
        apply();
        bool anyDead = false;
        forEachNode(s_, [&](Vu *n) { anyDead = anyDead || (n->mask & dead_); });
        if (anyDead) vu_freeMarkedEdges(s_, km);
    }
    if (!settled && status_ == 0) status_ = VU_FAILED;
    vu_clearMaskInSet(s_, dm | km);
    vu_returnMask(s_, km);
    vu_returnMask(s_, dm);
    return status_;
}

}  // namespace

namespace vuint {

int32_t sweepLoops(VuSet *s, bool unionMode, SweepTolerance tolerance) {
    if (!s || s->errorMask != 0) return 0;
    Sweep sweep(s, unionMode);
    int32_t r = sweep.run(tolerance);
    if (r != 0) setFailed(s);
    return r;
}

}  // namespace vuint

extern "C" {

void vu_mergeOrUnionLoops(VuSet *set, int32_t unionMode) {
    sweepLoops(set, unionMode != 0, SweepTolerance::Scaled);
}
void vu_unionLoops(VuSet *set) { sweepLoops(set, true, SweepTolerance::Scaled); }
void vu_mergeLoops(VuSet *set) { sweepLoops(set, false, SweepTolerance::Fixed); }

}
