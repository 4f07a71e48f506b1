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
    VuP n;  // node at the first end (its face successor sits at the second); null when retired
    double ax, ay, bx, by;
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
    int32_t far;    // vertex the edge leads to
    uintptr_t key;  // the same for both nodes of an edge
};


template <typename T>
struct Products;

int half(double dx, double dy) { return (dy > 0 || (dy == 0 && dx > 0)) ? 0 : 1; }
bool lowerEnd(double dx, double dy) { return dy > 0 || (dy == 0 && dx > 0); }

class Sweep {
public:
    Sweep(VuSet *s, bool unionMode) : s_(s), union_(unionMode) {}
    int32_t run(SweepTolerance tolerance);

private:
    VuSet *s_;
    bool union_;
    double tol2_ = 0, vtol2_ = 0, vtol_ = 0, pad_ = 0;
    uint32_t dirty_ = 0, dead_ = 0, gathered_ = 0;
    size_t limit_ = 0;  // longer vertex loops mean a corrupt graph
    int32_t status_ = 0;
    size_t changes_ = 0, deaths_ = 0;

    HostBuf<Edge> edges_;
    size_t fresh_ = 0;  // edges_[fresh_, size) are this round's to test
    HostBuf<double> vx_, vy_;
    HostBuf<int32_t> parent_;
    HostBuf<VuP> rep_;      // a node of each root's vertex loop (null: none)
    HostBuf<VuP> joins_;    // vertex loops to rebuild this round
    HostBuf<VuP> touched_;  // nodes of edges that changed
    HostBuf<Split> splits_;
    HostBuf<int32_t> cstart_, items_, stamp_;
    HostBuf<Member> members_;
    HostBuf<Spoke> spokes_;
    double gx0_ = 0, gy0_ = 0, cell_ = 1;
    int64_t ni_ = 1, nj_ = 1;  // cells of the grid's box
    bool oneCell_ = false;

    void fail(int32_t status) {
        if (status_ == 0) status_ = status;
    }
    int32_t find(int32_t v) {
        while (parent_[static_cast<size_t>(v)] != v) {
            const auto i = static_cast<size_t>(v);
            parent_[i] = parent_[static_cast<size_t>(parent_[i])];
            v = parent_[i];
        }
        return v;
    }
    void unite(int32_t a, int32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (b < a) std::swap(a, b);
        for (int32_t r : {a, b})
            if (VuP n = rep_[static_cast<size_t>(r)])
                if (!joins_.push(n)) fail(VU_ERR_NOMEMORY);
        parent_[static_cast<size_t>(b)] = a;  // the lower number survives
        ++changes_;
    }
    int32_t newVertex(double x, double y, VuP rep) {
        const auto k = static_cast<int32_t>(parent_.size());
        if (!parent_.push(k) || !vx_.push(x) || !vy_.push(y) || !rep_.push(rep)) {
            fail(VU_ERR_NOMEMORY);
            return -1;
        }
        return k;
    }
    void addSplit(int32_t edge, double t, int32_t vertex, double x, double y) {
        if (!splits_.push({edge, vertex, t, x, y})) fail(VU_ERR_NOMEMORY);
    }
    void touch(VuP n) {
        for (VuP p : {n, mate(n)}) {
            p->mask |= dirty_;
            if (!touched_.push(p)) fail(VU_ERR_NOMEMORY);
        }
    }

    void tolerances(SweepTolerance tolerance);
    bool numberAll();
    bool collectFresh();
    bool buildGrid();
    template <typename F>
    void forCells(const Edge &e, F f) const;
    void test(int32_t i, int32_t j);
    template <typename T>
    void testWith(int32_t i, int32_t j, const Products<T> &g);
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
    vtol_ = std::sqrt(vtol2_);
}

// Numbers every vertex loop (work label) and lists every edge once.
bool Sweep::numberAll() {
    size_t count = 0;
    const uint32_t clear = ~(dirty_ | dead_ | gathered_);
    forEachNode(s_, [&](Vu *n) {
        n->label = -1;
        n->mask &= clear;
        ++count;
    });
    limit_ = count + 1;
    if (!edges_.reserve(count / 2 + 1) || !vx_.reserve(count / 2 + 16) ||
        !vy_.reserve(count / 2 + 16) || !parent_.reserve(count / 2 + 16) ||
        !rep_.reserve(count / 2 + 16)) {
        fail(VU_ERR_NOMEMORY);
        return false;
    }
    int32_t next = 0;
    bool sound = true;
    forEachNode(s_, [&](Vu *n) {
        if (!sound) return;
        if (n->label < 0) {
            if (!vx_.push(n->x) || !vy_.push(n->y) || !parent_.push(next) || !rep_.push(n)) {
                fail(VU_ERR_NOMEMORY);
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
        }
        Vu *m = mate(n);
        if (n != m && reinterpret_cast<uintptr_t>(n) < reinterpret_cast<uintptr_t>(m))
            edges_.push({n, n->x, n->y, n->fs->x, n->fs->y});  // reserved
    });
    if (!sound) fail(VU_FAILED);
    fresh_ = 0;
    return sound;
}

// Retires the edges that changed and lists them again, fresh.
bool Sweep::collectFresh() {
    for (size_t i = 0; i < edges_.size(); ++i) {
        Edge &e = edges_[i];
        if (e.n && (e.n->mask & (dirty_ | dead_))) e.n = nullptr;
    }
    fresh_ = edges_.size();
    for (VuP n : touched_) {
        if (!(n->mask & dirty_) || (n->mask & dead_)) continue;
        VuP m = mate(n);
        n->mask &= ~dirty_;
        m->mask &= ~dirty_;
        if (n == m) continue;
        if (!edges_.push({n, n->x, n->y, n->fs->x, n->fs->y})) {
            fail(VU_ERR_NOMEMORY);
            return false;
        }
    }
    touched_.clear();
    return true;
}


// A grid of cells over the fresh edges' box: about twice their mean length,
// but no more cells than four per edge, so that an edge meets few others
// in its cells and the entries stay linear in the edges' total length.
bool Sweep::buildGrid() {
    const size_t E = edges_.size();
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, len = 0;
    size_t fresh = 0;
    for (size_t i = fresh_; i < E; ++i) {
        const Edge &e = edges_[i];
        x0 = std::min({x0, e.ax, e.bx});
        x1 = std::max({x1, e.ax, e.bx});
        y0 = std::min({y0, e.ay, e.by});
        y1 = std::max({y1, e.ay, e.by});
        len += std::fabs(e.bx - e.ax) + std::fabs(e.by - e.ay);
        ++fresh;
    }
    if (fresh == 0) return true;
    const double W = x1 - x0, H = y1 - y0;
    const double cells = 4.0 * static_cast<double>(fresh) + 16;
    cell_ = 2 * len / static_cast<double>(fresh);
    cell_ = std::max({cell_, std::sqrt(W * H / cells), W / cells, H / cells, 8 * vtol_});
    oneCell_ = !(std::isfinite(cell_) && cell_ > 0 && std::isfinite(W) && std::isfinite(H));
    gx0_ = x0;
    gy0_ = y0;
    pad_ = vtol_ + 1e-9 * cell_;
    ni_ = nj_ = 1;
    if (!oneCell_) {
        ni_ = static_cast<int64_t>(W / cell_) + 2;
        nj_ = static_cast<int64_t>(H / cell_) + 2;
    }
    const size_t count = static_cast<size_t>(ni_ * nj_);
    cstart_.clear();
    if (!cstart_.reserve(count + 1)) return false;
    cstart_.n = count + 1;
    std::fill(cstart_.begin(), cstart_.end(), 0);
    size_t total = 0;
    for (size_t i = fresh_; i < E; ++i)
        forCells(edges_[i], [&](int64_t key) {
            ++cstart_[static_cast<size_t>(key) + 1];
            ++total;
        });
    if (total > static_cast<size_t>(INT32_MAX)) return false;
    for (size_t c = 0; c < count; ++c) cstart_[c + 1] += cstart_[c];
    items_.clear();
    if (!items_.reserve(total + 1)) return false;
    items_.n = total;
    // Filled from the back, so each cell lists its edges in order and its
    // start comes back to where it began.
    for (size_t i = E; i-- > fresh_;)
        forCells(edges_[i], [&](int64_t key) {
            items_[static_cast<size_t>(--cstart_[static_cast<size_t>(key) + 1])] = static_cast<int32_t>(i);
        });
    for (size_t c = 0; c < count; ++c) cstart_[c] = cstart_[c + 1];
    cstart_[count] = static_cast<int32_t>(total);
    return true;
}

// Cells within the padding of the edge's path: column by column, the rows
// the segment covers over the column widened by the padding.
template <typename F>
void Sweep::forCells(const Edge &e, F f) const {
    if (oneCell_) {
        f(0);
        return;
    }
    // Cells beyond the grid's box hold no edge: indices are clamped to it.
    auto col = [&](double x) {
        double c = std::floor((x - gx0_) / cell_);
        return static_cast<int64_t>(std::clamp(c == c ? c : 0.0, 0.0, static_cast<double>(ni_ - 1)));
    };
    auto row = [&](double y) {
        double r = std::floor((y - gy0_) / cell_);
        return static_cast<int64_t>(std::clamp(r == r ? r : 0.0, 0.0, static_cast<double>(nj_ - 1)));
    };
    const int64_t ni = ni_;
    auto key = [ni](int64_t i, int64_t j) { return j * ni + i; };
    const double xl = std::min(e.ax, e.bx), xh = std::max(e.ax, e.bx);
    const double yl = std::min(e.ay, e.by), yh = std::max(e.ay, e.by);
    const int64_t i0 = col(xl - pad_), i1 = col(xh + pad_), j0 = row(yl - pad_), j1 = row(yh + pad_);
    if (i1 - i0 <= 1 || j1 - j0 <= 1) {
        for (int64_t j = j0; j <= j1; ++j)
            for (int64_t i = i0; i <= i1; ++i) f(key(i, j));
        return;
    }
    const double slope = (e.by - e.ay) / (e.bx - e.ax);
    for (int64_t i = i0; i <= i1; ++i) {
        double c0 = gx0_ + static_cast<double>(i) * cell_ - pad_, c1 = c0 + cell_ + 2 * pad_;
        double u0 = std::clamp(c0, xl, xh), u1 = std::clamp(c1, xl, xh);
        double ya = e.ay + (u0 - e.ax) * slope, yb = e.ay + (u1 - e.ax) * slope;
        int64_t r0 = std::max(j0, row(std::min(ya, yb) - pad_));
        int64_t r1 = std::min(j1, row(std::max(ya, yb) + pad_));
        for (int64_t j = r0; j <= r1; ++j) f(key(i, j));
    }
}

// Cross products of the edge test; computed again in the wider type when
// coordinates near the largest doubles overflow them.
template <typename T>
struct Products {
    T ux, uy, wx, wy, lu2, lw2, cC, cD, cA, cB;
    Products(const Edge &e, const Edge &f) {
        ux = T(e.bx) - e.ax, uy = T(e.by) - e.ay, wx = T(f.bx) - f.ax, wy = T(f.by) - f.ay;
        lu2 = ux * ux + uy * uy, lw2 = wx * wx + wy * wy;
        cC = ux * (T(f.ay) - e.ay) - uy * (T(f.ax) - e.ax);
        cD = ux * (T(f.by) - e.ay) - uy * (T(f.bx) - e.ax);
        cA = wx * (T(e.ay) - f.ay) - wy * (T(e.ax) - f.ax);
        cB = wx * (T(e.by) - f.ay) - wy * (T(e.bx) - f.ax);
    }
    bool finite() const {
        return std::isfinite(lu2) && std::isfinite(lw2) && std::isfinite(cC * cC) &&
               std::isfinite(cD * cD) && std::isfinite(cA * cA) && std::isfinite(cB * cB);
    }
};

// Edge test of AB (edge i) against CD (edge j).
void Sweep::test(int32_t i, int32_t j) {
    const Edge &e = edges_[static_cast<size_t>(i)], &f = edges_[static_cast<size_t>(j)];
    const double pad = vtol_;
    if (std::max(e.ax, e.bx) + pad < std::min(f.ax, f.bx) ||
        std::max(f.ax, f.bx) + pad < std::min(e.ax, e.bx) ||
        std::max(e.ay, e.by) + pad < std::min(f.ay, f.by) ||
        std::max(f.ay, f.by) + pad < std::min(e.ay, e.by))
        return;
    const Products<double> d(e, f);
    if (d.finite()) testWith(i, j, d);
    else testWith(i, j, Products<long double>(e, f));
}

template <typename T>
void Sweep::testWith(int32_t i, int32_t j, const Products<T> &g) {
    const Edge &e = edges_[static_cast<size_t>(i)], &f = edges_[static_cast<size_t>(j)];
    if (!(g.lu2 > 0) || !(g.lw2 > 0)) return;
    const int32_t va = e.n->label, vb = e.n->fs->label, vc = f.n->label, vd = f.n->fs->label;
    const int32_t ra = find(va), rb = find(vb), rc = find(vc), rd = find(vd);
    auto side = [&](T c, T l2) { return c * c > T(tol2_) * l2 ? (c > 0 ? 1 : -1) : 0; };
    const int sC = side(g.cC, g.lu2), sD = side(g.cD, g.lu2), sA = side(g.cA, g.lw2), sB = side(g.cB, g.lw2);
    if (sC * sD < 0 && sA * sB < 0) {
        // Each edge's ends lie on either side of the other's line beyond the
        // tolerance: a crossing, at whatever angle and wherever along them.
        if (ra == rc || ra == rd || rb == rc || rb == rd) return;
        const T sParam = g.cA / (g.cA - g.cB), tParam = g.cC / (g.cC - g.cD);
        const auto px = static_cast<double>(e.ax + sParam * g.ux), py = static_cast<double>(e.ay + sParam * g.uy);
        const int32_t k = newVertex(px, py, nullptr);
        if (k < 0) return;
        addSplit(i, static_cast<double>(sParam), k, px, py);
        addSplit(j, static_cast<double>(tParam), k, px, py);
        return;
    }
    auto close = [&](double x1, double y1, double x2, double y2) {
        T dx = T(x1) - x2, dy = T(y1) - y2;
        return dx * dx + dy * dy < T(vtol2_);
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
    pair(ra, va, e.ax, e.ay, jA, rc, vc, f.ax, f.ay, jC);
    pair(ra, va, e.ax, e.ay, jA, rd, vd, f.bx, f.by, jD);
    pair(rb, vb, e.bx, e.by, jB, rc, vc, f.ax, f.ay, jC);
    pair(rb, vb, e.bx, e.by, jB, rd, vd, f.bx, f.by, jD);
    // An end on the other edge's line, inside it and clear of its ends,
    // splits that edge there and joins the new vertex.
    auto onLine = [&](int32_t edge, const Edge &h, T l2, double px, double py, int32_t v) {
        T t = ((T(px) - h.ax) * (T(h.bx) - h.ax) + (T(py) - h.ay) * (T(h.by) - h.ay)) / l2;
        if (!(t > 0 && t < 1)) return;
        if (close(px, py, h.ax, h.ay) || close(px, py, h.bx, h.by)) return;
        addSplit(edge, static_cast<double>(t), v, px, py);
    };
    if (!jC && sC == 0) onLine(i, e, g.lu2, f.ax, f.ay, vc);
    if (!jD && sD == 0) onLine(i, e, g.lu2, f.bx, f.by, vd);
    if (!jA && sA == 0) onLine(j, f, g.lw2, e.ax, e.ay, va);
    if (!jB && sB == 0) onLine(j, f, g.lw2, e.bx, e.by, vb);
}

// Fresh edges against each other and against every standing edge near them.
void Sweep::findPairs() {
    const size_t E = edges_.size();
    stamp_.clear();
    if (!stamp_.reserve(E + 1)) {
        fail(VU_ERR_NOMEMORY);
        return;
    }
    stamp_.n = E;
    std::fill(stamp_.begin(), stamp_.end(), -1);
    if (fresh_ == E) return;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (size_t i = fresh_; i < E; ++i) {
        const Edge &e = edges_[i];
        double dx = e.bx - e.ax, dy = e.by - e.ay;
        if (dx * dx + dy * dy < vtol2_) unite(e.n->label, e.n->fs->label);  // too short to keep
        x0 = std::min({x0, e.ax, e.bx});
        x1 = std::max({x1, e.ax, e.bx});
        y0 = std::min({y0, e.ay, e.by});
        y1 = std::max({y1, e.ay, e.by});
    }
    x0 -= pad_, y0 -= pad_, x1 += pad_, y1 += pad_;
    for (size_t i = 0; i < E && status_ == 0; ++i) {
        const Edge &e = edges_[i];
        if (!e.n) continue;
        const bool fresh = i >= fresh_;
        if (!fresh && (std::max(e.ax, e.bx) < x0 || std::min(e.ax, e.bx) > x1 ||
                       std::max(e.ay, e.by) < y0 || std::min(e.ay, e.by) > y1))
            continue;
        const auto me = static_cast<int32_t>(i);
        forCells(e, [&](int64_t key) {
            const auto c = static_cast<size_t>(key);
            for (int32_t k = cstart_[c]; k < cstart_[c + 1]; ++k) {
                const int32_t j = items_[static_cast<size_t>(k)];
                if (j == me || (fresh && j < me) || stamp_[static_cast<size_t>(j)] == me) continue;
                stamp_[static_cast<size_t>(j)] = me;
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
        fail(VU_ERR_NOMEMORY);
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
        return lowerEnd(a.dx, a.dy) ? a.key < b.key : a.key > b.key;
    });
    for (size_t i = 0; i < k; ++i) spokes_[i].q->vs = spokes_[(i + 1) % k].q;
    for (size_t i = 0; i < k; ++i) spokes_[i].m->fs = spokes_[(i + k - 1) % k].q;
    auto kill = [&](const Spoke &sp) {
        sp.q->mask |= dead_;
        sp.m->mask |= dead_;
        ++deaths_;
    };
    for (size_t i = 0; i < k; ++i)
        if (spokes_[i].dx == 0 && spokes_[i].dy == 0) kill(spokes_[i]);
    if (!union_) {
        // Merge mode drops coincident copies in pairs, seen from one end:
        // the lower one, unless only the upper one is rebuilt now.
        size_t i = 0;
        while (i < k) {
            size_t j = i + 1;
            while (j < k && spokes_[j].far == spokes_[i].far && spokes_[j].dx == spokes_[i].dx &&
                   spokes_[j].dy == spokes_[i].dy)
                ++j;
            const Spoke &sp = spokes_[i];
            const bool zero = sp.dx == 0 && sp.dy == 0;
            const bool farJoined = (sp.m->mask & gathered_) != 0;
            if (!zero && j - i >= 2 && (lowerEnd(sp.dx, sp.dy) || !farJoined))
                for (size_t p = i; p + 1 < j; p += 2) {
                    kill(spokes_[p]);
                    kill(spokes_[p + 1]);
                }
            i = j;
        }
    }
    // Each vertex keeps a live node as its representative.
    VuP live = nullptr;
    for (size_t i = 0; i < k && !live; ++i)
        if (!(spokes_[i].q->mask & dead_)) live = spokes_[i].q;
    rep_[static_cast<size_t>(m[0].root)] = live;
    for (size_t i = 0; i < k; ++i) {
        VuP far = spokes_[i].m;
        if (!(far->mask & dead_)) continue;
        const auto r = static_cast<size_t>(find(far->label));
        if (rep_[r] != far) continue;
        VuP p = far->vs, keep = nullptr;
        for (size_t steps = 0; p != far && steps < limit_; p = p->vs, ++steps)
            if (!(p->mask & dead_)) {
                keep = p;
                break;
            }
        rep_[r] = keep;
    }
    return true;
}

void Sweep::apply() {
    // Splits in order along each edge; near ones and ones at an end join
    // vertices instead.
    std::sort(splits_.begin(), splits_.end(), [](const Split &a, const Split &b) {
        return a.edge < b.edge || (a.edge == b.edge && a.t < b.t);
    });
    const size_t more = splits_.size();
    if (!vx_.reserve(vx_.size() + more) || !vy_.reserve(vy_.size() + more) ||
        !parent_.reserve(parent_.size() + more) || !rep_.reserve(rep_.size() + more)) {
        fail(VU_ERR_NOMEMORY);
        return;
    }
    size_t i = 0;
    while (i < splits_.size() && status_ == 0) {
        size_t j = i;
        const int32_t ei = splits_[i].edge;
        while (j < splits_.size() && splits_[j].edge == ei) ++j;
        const Edge &e = edges_[static_cast<size_t>(ei)];
        const double len = std::sqrt((e.bx - e.ax) * (e.bx - e.ax) + (e.by - e.ay) * (e.by - e.ay));
        VuP cur = e.n;
        const int32_t vb = e.n->fs->label;
        double lastT = 0;
        int32_t lastVertex = e.n->label;
        for (size_t k = i; k < j && status_ == 0; ++k) {
            const Split &sp = splits_[k];
            if ((sp.t - lastT) * len < vtol_) {
                unite(sp.vertex, lastVertex);
                continue;
            }
            if ((1 - sp.t) * len < vtol_) {
                unite(sp.vertex, vb);
                continue;
            }
            VuP a = nullptr, b = nullptr;
            const DPoint2d p{sp.x, sp.y};
            vu_splitEdgeAtPoint(s_, &a, &b, cur, &p);
            if (!a) {
                fail(VU_ERR_NOMEMORY);
                return;
            }
            const int32_t v = newVertex(sp.x, sp.y, a);  // reserved
            a->label = b->label = v;
            touch(cur);
            touch(a);
            unite(v, sp.vertex);
            ++changes_;
            cur = a;
            lastT = sp.t;
            lastVertex = v;
        }
        i = j;
    }
    if (status_ != 0 || joins_.empty()) return;
    // Every vertex loop of a joined set: gathered once each.
    members_.clear();
    for (VuP start : joins_) {
        if (start->mask & gathered_) continue;
        size_t steps = 0;
        VuP p = start;
        do {
            p->mask |= gathered_;
            if (!members_.push({find(p->label), p})) {
                fail(VU_ERR_NOMEMORY);
                break;
            }
            p = p->vs;
            if (++steps > limit_) fail(VU_FAILED);
        } while (p != start && status_ == 0);
        if (status_ != 0) break;
    }
    joins_.clear();
    if (status_ == 0) {
        std::sort(members_.begin(), members_.end(), [](const Member &a, const Member &b) {
            return a.root < b.root || (a.root == b.root && a.node < b.node);
        });
        // A joined set lies at its lowest number's point: an existing vertex
        // before any new one.
        for (Member &mb : members_) {
            const auto r = static_cast<size_t>(mb.root);
            mb.node->x = vx_[r];
            mb.node->y = vy_[r];
            touch(mb.node);
        }
        size_t a = 0;
        while (a < members_.size() && status_ == 0) {
            size_t b = a + 1;
            while (b < members_.size() && members_[b].root == members_[a].root) ++b;
            if (b - a > limit_) fail(VU_FAILED);
            else relink(members_.begin() + a, b - a);
            a = b;
        }
    }
    for (Member &mb : members_) mb.node->mask &= ~gathered_;
}

int32_t Sweep::run(SweepTolerance tolerance) {
    if (!s_ || !s_->anchor) return 0;
    int32_t dm = vu_grabMask(s_), km = vu_grabMask(s_), gm = vu_grabMask(s_);
    if (!dm || !km || !gm) {
        vu_returnMask(s_, gm);
        vu_returnMask(s_, km);
        vu_returnMask(s_, dm);
        return VU_FAILED;
    }
    dirty_ = static_cast<uint32_t>(dm);
    dead_ = static_cast<uint32_t>(km);
    gathered_ = static_cast<uint32_t>(gm);
    tolerances(tolerance);
    bool settled = false;
    if (numberAll()) {
        for (int round = 0; round <= kMaxRounds && status_ == 0; ++round) {
            if (round > 0) {
                if (touched_.empty() || !s_->anchor) {
                    settled = true;
                    break;
                }
                if (round == kMaxRounds || !collectFresh()) break;  // still moving: give up
            }
            splits_.clear();
            changes_ = 0;
            if (!buildGrid()) {
                fail(VU_ERR_NOMEMORY);
                break;
            }
            findPairs();
            if (status_ != 0) break;
            if (changes_ == 0 && splits_.empty()) {
                settled = true;
                break;
            }
            deaths_ = 0;
            apply();
            if (deaths_ > 0) {
                // Dead nodes leave the list; the edges that named them retire.
                for (size_t e = 0; e < edges_.size(); ++e)
                    if (edges_[e].n && (edges_[e].n->mask & dead_)) edges_[e].n = nullptr;
                size_t keep = 0;
                for (VuP n : touched_)
                    if (!(n->mask & dead_)) touched_[keep++] = n;
                touched_.n = keep;
                vu_freeMarkedEdges(s_, km);
            }
        }
    }
    if (!settled && status_ == 0) status_ = VU_FAILED;
    vu_clearMaskInSet(s_, dm | km | gm);
    vu_returnMask(s_, gm);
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
