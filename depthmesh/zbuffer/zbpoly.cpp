// Polygon scan conversion: loops become downward edge steppers; each row
// steps the active edges and fills between pairs (even-odd rule).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "depthmesh/zbpoly.h"
#include "zbarray_internal.h"

namespace {

constexpr size_t kEdgeBlock = 1024;
constexpr size_t kActiveStart = 128;

struct Edge {
    ZBEdgeStepper s;
    int32_t lastRow;  // row of the lower end
    int32_t horizontal;
};

struct Session {
    Edge *edges = nullptr;
    size_t count = 0, capacity = 0;
    Edge **active = nullptr;  // one block: the list, then as much scratch for merging
    size_t activeCapacity = 0;
    ZBPoint3i first{};
    bool haveFirst = false;
    int32_t opened = 0;
    bool addFailed = false, scanCut = false;
};

Session g;

void freeTables() {
    dlmSystem_kelFree(g.edges);
    dlmSystem_kelFree(g.active);
    g = Session{};
}

bool reserveEdges(size_t n) {
    if (n <= g.capacity) return true;
    size_t cap = (n + kEdgeBlock - 1) / kEdgeBlock * kEdgeBlock;
    if (cap > SIZE_MAX / sizeof(Edge)) return false;
    void *p = dlmSystem_kelRealloc(g.edges, cap * sizeof(Edge));
    if (!p) return false;
    g.edges = static_cast<Edge *>(p);
    g.capacity = cap;
    return true;
}

bool reserveActive(size_t n) {
    if (n <= g.activeCapacity) return true;
    size_t cap = std::max(kActiveStart, g.activeCapacity * 2);
    while (cap < n) cap *= 2;
    void *p = dlmSystem_kelRealloc(g.active, 2 * cap * sizeof(Edge *));
    if (!p) return false;
    g.active = static_cast<Edge **>(p);
    g.activeCapacity = cap;
    return true;
}

bool inStepperRange(const ZBPoint3i &p) {
    return std::abs(static_cast<int64_t>(p.x)) < ZB_STEPPER_COORD_LIMIT &&
           std::abs(static_cast<int64_t>(p.y)) < ZB_STEPPER_COORD_LIMIT;
}

// Insertion sort: safe with the x-range comparator, which is not a strict
// weak order, and fast on a list that is nearly sorted from row to row.
void sortActive(Edge **a, size_t n) {
    if (n == 2 && zbarray_compareIncrementalOutputXrange(&a[0]->s, &a[1]->s) <= 0) return;
    for (size_t i = 1; i < n; ++i)
        for (size_t j = i;
             j > 0 && zbarray_compareIncrementalOutputXrange(&a[j - 1]->s, &a[j]->s) > 0; --j)
            std::swap(a[j - 1], a[j]);
}

// Orders the active list after a row's stepping: the edges kept from the
// last row are nearly in order already, the joining ones are merged in, so a
// row costs about its edge count even when many edges join.
void orderActive(size_t kept, size_t n) {
    Edge **a = g.active;
    sortActive(a, kept);
    sortActive(a + kept, n - kept);
    if (kept == 0 || kept == n) return;
    Edge **out = g.active + g.activeCapacity;
    size_t i = 0, j = kept, k = 0;
    while (i < kept && j < n)
        out[k++] = zbarray_compareIncrementalOutputXrange(&a[j]->s, &a[i]->s) < 0 ? a[j++] : a[i++];
    while (i < kept) out[k++] = a[i++];
    while (j < n) out[k++] = a[j++];
    std::copy(out, out + n, a);
}

inline int64_t ceilDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}
inline int64_t floorDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Moves a downward stepper, without writing, to the first cell of `row`
// (or to its end when it ends above): what stepping every row above would
// leave, at the cost of one step.
void jumpToRow(ZBEdgeStepper &s, int64_t row) {
    int64_t e = s.error, dx2 = s.twoDx, dy2 = s.twoDy, k, q;
    if (s.xMajor) {
        q = static_cast<int64_t>(s.y) - row;  // minor moves wanted
        k = q <= 0 ? 0 : floorDiv(dx2 * (q - 1) - e, dy2) + 1;
        if (k > s.stepsLeft) {
            k = s.stepsLeft;
            q = std::max<int64_t>(0, ceilDiv(e + dy2 * k, dx2));
        }
        s.x = static_cast<int32_t>(s.x + s.sx * k);
        s.y = static_cast<int32_t>(s.y + s.sy * q);
        s.error = static_cast<int32_t>(e + dy2 * k - dx2 * q);
    } else {
        k = std::min<int64_t>(s.stepsLeft, static_cast<int64_t>(s.y) - row);
        q = std::max<int64_t>(0, ceilDiv(e + dx2 * k, dy2));
        s.x = static_cast<int32_t>(s.x + s.sx * q);
        s.y = static_cast<int32_t>(s.y + s.sy * k);
        s.error = static_cast<int32_t>(e + dx2 * k - dy2 * q);
    }
    s.stepsLeft = static_cast<int32_t>(s.stepsLeft - k);
    s.z += s.dz * static_cast<float>(k);
    s.rowY = s.y;
    s.rowStartX = s.rowEndX = s.x;
    s.rowStartZ = s.rowEndZ = s.z;
}

// Scans the collected polygon into a target: step(row stepper),
// span(left, right), cell(stepper at its end point), horizontal(stepper).
// Rows above `top` cannot be written, so the edges are moved past them at
// once; the scan stops below `bottom`.
template <class Target>
int32_t scan(Target &t, int64_t top, int64_t bottom) {
    g.scanCut = false;
    size_t total = g.count;
    g.count = 0;  // a finish consumes the polygon
    size_t kept = 0;
    for (size_t i = 0; i < total; ++i) {
        Edge &ed = g.edges[i];
        if (ed.s.rowY > top) {
            if (ed.horizontal || ed.lastRow > top) continue;  // wholly above
            jumpToRow(ed.s, top);
        }
        g.edges[kept++] = ed;
    }
    total = kept;
    if (total == 0) return 0;
    Edge *e = g.edges;
    // Highest start row first; left to right within a row, so that edges
    // joining together arrive nearly in order.
    std::sort(e, e + total, [](const Edge &a, const Edge &b) {
        int32_t c = zbarray_compareDownwardIncrementalOutputY(&a.s, &b.s);
        return c != 0 ? c < 0 : a.s.x < b.s.x;
    });
    size_t next = 0, na = 0;
    int64_t row = e[0].s.rowY;
    for (;;) {
        if (na == 0) {
            if (next == total) break;
            row = std::min<int64_t>(row, e[next].s.rowY);  // skip rows between loops
        }
        if (row < bottom) break;
        const size_t carried = na;
        while (next < total && e[next].s.rowY == row) {
            Edge &n = e[next++];
            if (n.horizontal) {
                t.horizontal(n.s);
                continue;
            }
            if (!reserveActive(na + 1)) {
                g.scanCut = true;
                return ZB_FAILED;
            }
            g.active[na++] = &n;
        }
        for (size_t i = 0; i < na; ++i) t.step(g.active[i]->s);
        orderActive(carried, na);
        // An edge on its final row does not pair: the next edge of its chain
        // has started on that row, or (at a bottom vertex) the row closes.
        const ZBEdgeStepper *pending = nullptr;
        for (size_t i = 0; i < na; ++i) {
            if (g.active[i]->lastRow >= row) continue;
            if (!pending) {
                pending = &g.active[i]->s;
            } else {
                t.span(*pending, g.active[i]->s);
                pending = nullptr;
            }
        }
        size_t stay = 0;
        for (size_t i = 0; i < na; ++i) {
            Edge *a = g.active[i];
            if (a->lastRow >= row) {
                if (a->s.tag) t.cell(a->s);
            } else {
                g.active[stay++] = a;
            }
        }
        na = stay;
        --row;
    }
    return 0;
}

struct ArrayTarget {
    ZBArray *a;
    void step(ZBEdgeStepper &s) { zbarray_writeAtCurrentY(a, &s); }
    void span(const ZBEdgeStepper &l, const ZBEdgeStepper &r) {
        zbarray_fillHorizontalScan(a, &l, &r);
    }
    void cell(const ZBEdgeStepper &s) {
        if (zb::writeCell(a, s.x, s.y, s.z) != ZB_CELL_OUTSIDE) zb::growChangeBox(a, s.x, s.x, s.y);
    }
    void horizontal(ZBEdgeStepper &s) {
        step(s);
        cell(s);
    }
};

struct BitmapTarget {
    ZBBitmap *b;
    void step(ZBEdgeStepper &s) { zbBitmap_writeAtCurrentY(b, &s); }
    void span(const ZBEdgeStepper &l, const ZBEdgeStepper &r) {
        zbBitmap_fillHorizontalScan(b, &l, &r);
    }
    void cell(const ZBEdgeStepper &s) { zb::putBit(b, s.x, s.y, s.z != 0.0f); }
    void horizontal(ZBEdgeStepper &s) {
        step(s);
        cell(s);
    }
};

struct StrokerTarget {
    ZBStroker st;
    void step(ZBEdgeStepper &s) { zbarray_advanceEdgeAtCurrentY(nullptr, &s); }
    void span(const ZBEdgeStepper &l, const ZBEdgeStepper &r) { zbarray_passScanLine(&st, &l, &r); }
    void cell(const ZBEdgeStepper &) {}
    void horizontal(ZBEdgeStepper &s) { step(s); }
};

}  // namespace

namespace zb {
bool polyAddFailed() { return g.addFailed; }
bool polyScanCut() { return g.scanCut; }
}  // namespace zb

extern "C" {

int32_t zbpoly_initSession(void) {
    // Every depth buffer opens a session and every free ends one: the table
    // lives while any buffer does.
    if (g.opened == 0) {
        freeTables();
    }
    g.opened++;
    return 0;
}

int32_t zbpoly_terminateSession(void) {
    if (g.opened > 0) g.opened--;
    if (g.opened == 0) freeTables();
    return 0;
}

void zbpoly_startPolygon(void) {
    g.count = 0;
    g.haveFirst = false;
    g.addFailed = false;
}

int32_t zbpoly_addLoopToPolygon(const ZBPoint3i *p, int32_t count) {
    g.addFailed = false;
    if (!p || count < 3) return static_cast<int32_t>(g.count);
    size_t n = static_cast<size_t>(count);
    for (size_t i = 0; i < n; ++i)
        if (!inStepperRange(p[i])) {
            g.addFailed = true;
            return static_cast<int32_t>(g.count);
        }
    if (g.count + n > INT32_MAX || !reserveEdges(g.count + n)) {
        g.addFailed = true;
        return static_cast<int32_t>(g.count);
    }
    if (!g.haveFirst) {
        g.first = p[0];
        g.haveFirst = true;
    }
    // Walk from the first change of y (bounded by the point count; a loop on
    // one row has none and contributes only its horizontal edges).
    size_t s = 0;
    while (s < n && p[s].y == p[(s + 1) % n].y) ++s;
    if (s == n) s = 0;
    size_t firstSloped = g.count;
    // Sloped edges first, in walk order, so that tags can look at neighbours.
    for (size_t k = 0; k < n; ++k) {
        const ZBPoint3i &a = p[(s + k) % n], &b = p[(s + k + 1) % n];
        if (a.y == b.y) continue;
        Edge &e = g.edges[g.count++];
        bool down = b.y < a.y;  // the scan runs towards smaller y
        const ZBPoint3i &upper = down ? a : b, &lower = down ? b : a;
        zbarray_setupIncrementalBreshenham(&e.s, &upper, &lower, 0);
        e.lastRow = lower.y;
        e.horizontal = down ? 1 : -1;  // walk direction, replaced below
    }
    const size_t sloped = g.count - firstSloped;
    // A lower end where the boundary goes on downwards is no bottom vertex:
    // that edge also writes its end cell.
    for (size_t i = 0; i < sloped; ++i) {
        Edge &cur = g.edges[firstSloped + i];
        Edge &nxt = g.edges[firstSloped + (i + 1) % sloped];
        if (cur.horizontal != nxt.horizontal) continue;
        if (cur.horizontal > 0)
            cur.s.tag = 1;
        else
            nxt.s.tag = 1;
    }
    for (size_t i = 0; i < sloped; ++i) g.edges[firstSloped + i].horizontal = 0;
    for (size_t k = 0; k < n; ++k) {
        const ZBPoint3i &a = p[k], &b = p[(k + 1) % n];
        if (a.y != b.y || a.x == b.x) continue;
        Edge &e = g.edges[g.count++];
        zbarray_setupIncrementalBreshenham(&e.s, &a, &b, 0);
        e.lastRow = a.y;
        e.horizontal = 1;
    }
    return static_cast<int32_t>(g.count);
}

int32_t zbpoly_finishPolygon(ZBArray *array, const ZBBox *box) {
    if (!array || !array->cells) {
        g.count = 0;
        return ZB_FAILED;
    }
    ArrayTarget t{array};
    // Rows below the array's limit are not written either.
    int64_t bottom = std::max<int64_t>(array->ymin, box ? box->ylow : INT64_MIN);
    return scan(t, array->ymax, bottom);
}

int32_t zbpoly_finishPolygonToBitmap(ZBBitmap *bitmap, const ZBBox *box, int32_t value) {
    if (!bitmap || !bitmap->bits) {
        g.count = 0;
        return ZB_FAILED;
    }
    float z = value ? 1.0f : 0.0f;
    for (size_t i = 0; i < g.count; ++i) {
        ZBEdgeStepper &s = g.edges[i].s;
        s.z = s.rowStartZ = s.rowEndZ = z;
        s.dz = 0.0f;
    }
    BitmapTarget t{bitmap};
    int64_t bottom = std::max<int64_t>(0, box ? box->ylow : INT64_MIN);
    return scan(t, static_cast<int64_t>(bitmap->height) - 1, bottom);
}

int32_t zbpoly_writePolygonToZBuffer(ZBArray *array, const ZBPoint3i *points, int32_t count,
                                     const ZBBox *box) {
    zbpoly_startPolygon();
    zbpoly_addLoopToPolygon(points, count);
    if (g.addFailed) {
        g.count = 0;
        return ZB_FAILED;
    }
    return zbpoly_finishPolygon(array, box);
}

int32_t zbpoly_scanPolygonToStroker(ZBStrokerFunction function, void *user) {
    if (!function) {
        g.count = 0;
        return ZB_FAILED;
    }
    StrokerTarget t{{function, user}};
    return scan(t, INT64_MAX, INT64_MIN);
}

}  // extern "C"
