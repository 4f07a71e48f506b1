// Geometric queries, collectors, coordinate transforms and loop builders.
#include <cmath>

#include "vu/vu_internal.h"

using namespace vuint;

namespace {

// Absolute tolerance, applied to x and y separately and inclusive, so two points up to about
// 1.4e-7 apart on a diagonal still count as the same.
const double kSameTol = 1e-7;

bool samePoint(double x0, double y0, double x1, double y1) {
    return std::fabs(x1 - x0) <= kSameTol && std::fabs(y1 - y0) <= kSameTol;
}

// Reads the successor before calling f, so f may relink p itself. The walk ends only on meeting n
// again, so n must be non-null and stay on the loop.
template <typename F>
void forFace(VuP n, F f) {
    VuP p = n;
    do {
        VuP nx = p->fs;
        f(p);
        p = nx;
    } while (p != n);
}

// Removes the component of a partly built loop or chain after a failure.
void discardComponent(VuSet *s, VuP n) {
    // Null means the very first edge could not be made, so there is nothing to remove.
    if (!n) return;
    int32_t k = vu_grabMask(s);
    if (!k) return;  // the partial loop stays, closed and consistent
    vu_clearMaskInSet(s, k);
    // Both sides are marked because a closed loop has two faces. On an open chain the two calls
    // walk the same face.
    vu_setMaskAroundFace(n, k);
    vu_setMaskAroundFace(mate(n), k);
    vu_freeMarkedEdges(s, k);
    vu_returnMask(s, k);
}

double pointCross(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
}

// Tells whether a point lies in the angle at s between its incoming and outgoing edges, on the
// left of the path p, s, n. A node alone in its vertex loop has the full turn as its sector.
int32_t inSector(double tx, double ty, VuP s) {
    if (s->vs == s) return 1;
    VuP p = fpred(s), n = s->fs;
    double c1 = pointCross(p->x, p->y, s->x, s->y, tx, ty);
    double c2 = pointCross(s->x, s->y, n->x, n->y, tx, ty);
    if (c1 > 0 && c2 > 0) return 1;
    if (c1 <= 0 && c2 <= 0) return 0;
    // The point is left of just one edge line, which is enough only at a reflex corner. With p
    // (0,0), s (1,0), n (1,1), the point (2,1) gives c1 = 1 and c2 = -1; the corner turns left
    // with cross 1, so the result is 0.
    return cross(p, s, n) < 0 ? 1 : 0;
}

// Visits one node per face in list order (the face's first node met).
template <typename F>
bool eachFace(VuSet *s, F f) {
    // The grabbed mask records which faces were met, so f must leave that bit alone. With no mask
    // free, f is not called and the set is flagged as failed.
    int32_t k = vu_grabMask(s);
    if (!k) {
        setFailed(s);
        return false;
    }
    uint32_t kk = static_cast<uint32_t>(k);
    vu_clearMaskInSet(s, k);
    forEachNode(s, [&](Vu *n) {
        if (n->mask & kk) return;
        vu_setMaskAroundFace(n, k);
        f(n);
    });
    vu_clearMaskInSet(s, k);
    vu_returnMask(s, k);
    return true;
}

// Builds a closed loop from points having x and y, and returns the node of the last point kept.
// Input with a non-finite coordinate is refused before a node is made. Null also comes back when
// all points coincide, without the failed flag being set.
template <typename P>
VuP makeLoop(VuSet *s, const P *pts, int32_t n, bool trim) {
    if (!s || !pts || n <= 0) return nullptr;
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(pts[i].x) || !std::isfinite(pts[i].y)) return nullptr;
    if (trim)
        while (n > 1 && samePoint(pts[n - 1].x, pts[n - 1].y, pts[0].x, pts[0].y)) --n;
    // Starting the comparison at the last point drops a first point that repeats it. Untrimmed A,
    // B, C, A therefore yields B, C, A and returns the node at A, while trimmed input yields A, B,
    // C and returns the node at C.
    double px = pts[n - 1].x, py = pts[n - 1].y;
    VuP last = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        // The comparison is with the last point kept, not the previous input point, so a run of
        // tiny steps adds a node once its total drift exceeds the tolerance.
        if (samePoint(pts[i].x, pts[i].y, px, py)) continue;
        VuP a, b;
        vu_splitEdge(s, last, &a, &b);
        if (!a) {
            discardComponent(s, last);
            return nullptr;
        }
        // Both nodes of the new vertex need the same coordinates, since a vertex loop must carry
        // one point.
        a->x = b->x = pts[i].x;
        a->y = b->y = pts[i].y;
        last = a;
        px = pts[i].x;
        py = pts[i].y;
    }
    return last;
}

// A failed append only sets the set's failed flag and the collection goes on, so callers must
// check the flag to know that an array is complete.
void add(VuSet *s, VuArray *a, VuP n) {
    if (vu_arrayAdd(a, n) < 0) setFailed(s);
}

}  // namespace

extern "C" {

int32_t vu_below(VuP a, VuP b) { return below(a, b); }
// Ties in x go to the larger y, which makes this the order of below() after a quarter turn
// counterclockwise.
int32_t vu_leftOf(VuP a, VuP b) { return a->x < b->x || (a->x == b->x && a->y > b->y); }
// Exact comparison, unlike the tolerance that samePoint uses while loops are built.
int32_t vu_sameUV(VuP a, VuP b) { return a->x == b->x && a->y == b->y; }
double vu_cross(VuP a, VuP b, VuP c) { return cross(a, b, c); }
double vu_crossPoint(VuP a, VuP b, const DPoint2d *p) {
    return pointCross(a->x, a->y, b->x, b->y, p->x, p->y);
}
double vu_distanceSquared(VuP a, VuP b) {
    double dx = b->x - a->x, dy = b->y - a->y;
    return dx * dx + dy * dy;
}
void vu_vector(DPoint2d *out, VuP a, VuP b) {
    out->x = b->x - a->x;
    out->y = b->y - a->y;
}

// Signed area from trapezoids under each edge, positive for a counterclockwise face. For the unit
// square only the top edge contributes, (1 + 1) * (0 - 1) = -2, and -0.5 * -2 gives 1.
double vu_area(VuP face) {
    if (!face) return 0.0;
    double sum = 0.0;
    forFace(face, [&](VuP p) { sum += (p->fs->y + p->y) * (p->fs->x - p->x); });
    return -0.5 * sum;
}

double vu_markFaceAndComputeArea(VuP face, int32_t bits) {
    vu_setMaskAroundFace(face, bits);
    return vu_area(face);
}

void vu_markFace(VuP face, int32_t bits) { vu_setMaskAroundFace(face, bits); }

void vu_markMarkedFaces(VuSet *s, int32_t testBits, int32_t setBits) {
    if (!s) return;
    uint32_t t = static_cast<uint32_t>(testBits), m = static_cast<uint32_t>(setBits);
    forEachNode(s, [&](Vu *n) {
        // One matching node marks its whole face, and the second test then skips the rest of that
        // face. With several set bits, a node already carrying one of them is skipped too.
        if ((n->mask & t) && !(n->mask & m)) vu_setMaskAroundFace(n, setBits);
    });
}

int32_t vu_nodeInSector(VuP test, VuP sector) { return inSector(test->x, test->y, sector); }
int32_t vu_pointInSector(const DPoint2d *p, VuP sector) { return inSector(p->x, p->y, sector); }

// Counts vertices plus faces minus edges. A lone triangle has 3 vertices, 2 faces and 6 nodes, so
// 3 + 2 - 3 = 2. A result of 0 can also mean a null set or no free mask; the latter sets the
// failed flag.
int32_t vu_EulerCharacteristic(VuSet *s) {
    if (!s) return 0;
    int32_t k = vu_grabMask(s);
    if (!k) {
        s->failed = true;
        return 0;
    }
    uint32_t kk = static_cast<uint32_t>(k);
    int32_t vertices = 0, faces = 0, nodes = 0;
    vu_clearMaskInSet(s, k);
    forEachNode(s, [&](Vu *n) {
        ++nodes;
        if (n->mask & kk) return;
        ++vertices;
        vu_setMaskAroundVertex(n, k);
    });
    // The same mask now tracks faces, so the vertex marks have to go first.
    vu_clearMaskInSet(s, k);
    forEachNode(s, [&](Vu *n) {
        if (n->mask & kk) return;
        ++faces;
        vu_setMaskAroundFace(n, k);
    });
    vu_clearMaskInSet(s, k);
    vu_returnMask(s, k);
    return vertices + faces - nodes / 2;
}

// Both limits are inclusive and both ends must be inside, which puts the whole straight edge in
// the band. Equal limits select edges lying exactly on one coordinate line.
int32_t vu_isEdgeInBand(VuP n, int32_t useY, double lo, double hi) {
    double a = useY ? n->y : n->x, b = useY ? n->fs->y : n->fs->x;
    return a >= lo && a <= hi && b >= lo && b <= hi;
}

void vu_setIsoCoordinateMask(VuSet *s, int32_t useY, double lo, double hi, int32_t bits) {
    if (!s) return;
    forEachNode(s, [&](Vu *n) {
        if (vu_isEdgeInBand(n, useY, lo, hi)) n->mask |= static_cast<uint32_t>(bits);
    });
}

// Starts at the mate and, while it carries a stop bit, crosses that face through the first node
// from m->fs on that has neither bit of 0x5. Up to six nodes are tested before giving up with
// null.
VuP vu_edgeMateInNonNullFace(VuP node, int32_t bits) {
    if (!node) return nullptr;
    uint32_t stop = static_cast<uint32_t>(bits) | VUMASK_NULL_FACE;
    VuP m = mate(node);
    for (int step = 0; step < 6; ++step) {
        if (!(m->mask & stop)) return m;
        VuP p = m->fs, found = nullptr;
        do {
            if (!(p->mask & 0x5u)) {
                found = p;
                break;
            }
            p = p->fs;
        } while (p != m->fs);
        if (found) m = mate(found);
    }
    return nullptr;
}

// Ties are broken so that an axis-aligned rectangle gives four different corners: bottom is lower
// left, right is lower right, top is upper right and left is upper left. A null face stores null
// in the requested outputs.
void vu_findExtrema(VuP face, VuP *left, VuP *right, VuP *bottom, VuP *top) {
    VuP l = face, r = face, b = face, t = face;
    if (face) {
        forFace(face, [&](VuP p) {
            if (p->y < b->y || (p->y == b->y && p->x < b->x)) b = p;
            else if (p->y > t->y || (p->y == t->y && p->x > t->x)) t = p;
            if (p->x < l->x || (p->x == l->x && p->y > l->y)) l = p;
            else if (p->x > r->x || (p->x == r->x && p->y < r->y)) r = p;
        });
    }
    if (left) *left = l;
    if (right) *right = r;
    if (bottom) *bottom = b;
    if (top) *top = t;
}

void vu_findExtremaInGraph(VuSet *s, VuP *left, VuP *right, VuP *bottom, VuP *top) {
    VuP f = vu_firstNodeInGraph(s);
    VuP l = f, r = f, b = f, t = f;
    if (f) {
        forEachNode(s, [&](VuP p) {
            if (p->y < b->y || (p->y == b->y && p->x < b->x)) b = p;
            else if (p->y > t->y || (p->y == t->y && p->x > t->x)) t = p;
            if (p->x < l->x || (p->x == l->x && p->y > l->y)) l = p;
            else if (p->x > r->x || (p->x == r->x && p->y < r->y)) r = p;
        });
    }
    if (left) *left = l;
    if (right) *right = r;
    if (bottom) *bottom = b;
    if (top) *top = t;
}

// Splits the face into a fan of size - 2 signed triangles from the given node and weights their
// centroids by area. A clockwise face gives a negative area but the same centroid, as the signs
// cancel in the division. Zero-area triangles count in nOther.
int32_t vu_centroid(DPoint2d *c, double *area, int32_t *nPositive, int32_t *nOther, VuP face) {
    int32_t pos = 0, other = 0;
    double sum = 0.0, sx = 0.0, sy = 0.0;
    int32_t size = vu_faceLoopSize(face);
    if (size >= 3) {
        for (VuP p = face->fs; p->fs != face; p = p->fs) {
            double a = 0.5 * cross(face, p, p->fs);
            if (a > 0) ++pos;
            else ++other;
            sum += a;
            sx += a * (face->x + p->x + p->fs->x) / 3.0;
            sy += a * (face->y + p->y + p->fs->y) / 3.0;
        }
    }
    if (nPositive) *nPositive = pos;
    if (nOther) *nOther = other;
    // Without area there is nothing to divide by, so the centroid falls back to the start node's
    // point and the area to 0.
    if (size < 3 || sum == 0.0) {
        if (c && face) {
            c->x = face->x;
            c->y = face->y;
        }
        if (area) *area = 0.0;
        return VU_FAILED;
    }
    if (c) {
        c->x = sx / sum;
        c->y = sy / sum;
    }
    if (area) *area = sum;
    return 0;
}

void vu_collectExteriorFaceLoops(VuArray *a, VuSet *s) {
    vu_arrayClear(a);
    if (!a || !s) return;
    eachFace(s, [&](VuP n) {
        if (n->mask & VUMASK_EXTERIOR) add(s, a, n);
    });
}

void vu_collectInteriorFaceLoops(VuArray *a, VuSet *s) {
    vu_arrayClear(a);
    if (!a || !s) return;
    eachFace(s, [&](VuP n) {
        if (!(n->mask & VUMASK_EXTERIOR)) add(s, a, n);
    });
}

void vu_collectVertexLoops(VuArray *a, VuSet *s) {
    vu_arrayClear(a);
    if (!a || !s) return;
    int32_t k = vu_grabMask(s);
    if (!k) {
        s->failed = true;
        return;
    }
    uint32_t kk = static_cast<uint32_t>(k);
    vu_clearMaskInSet(s, k);
    forEachNode(s, [&](Vu *n) {
        // Exterior nodes are passed over without marking the vertex, so a later interior node can
        // still represent it. A vertex with exterior nodes only is left out.
        if ((n->mask & kk) || (n->mask & VUMASK_EXTERIOR)) return;
        vu_setMaskAroundVertex(n, k);
        add(s, a, n);
    });
    vu_clearMaskInSet(s, k);
    vu_returnMask(s, k);
}

// Collects nodes of non-exterior faces where the direction in x or y reverses or where a run
// parallel to an axis begins or ends. All four corners of an axis-aligned square qualify.
void vu_collectLocalExtrema(VuArray *a, VuSet *s) {
    vu_arrayClear(a);
    if (!a || !s) return;
    auto turns = [](double in, double out) {
        double p = in * out;
        return p < 0 || (p == 0 && !(in == 0 && out == 0));
    };
    eachFace(s, [&](VuP f) {
        if (f->mask & VUMASK_EXTERIOR) return;
        forFace(f, [&](VuP n) {
            VuP p = fpred(n);
            double dxi = n->x - p->x, dyi = n->y - p->y, dxo = dx(n), dyo = dy(n);
            if (turns(dxi, dxo) || turns(dyi, dyo)) add(s, a, n);
        });
    });
}

// Finds turning points in the order by y, then x. The x tie-break lets a horizontal edge yield one
// extremum instead of two: a counterclockwise unit square gives minimum (0,0) and maximum (1,1).
// skipBits is tested only on the first node met of each face.
void vu_collectVExtrema(VuArray *maxima, VuArray *minima, VuSet *s, int32_t skipBits) {
    vu_arrayClear(maxima);
    vu_arrayClear(minima);
    if (!s) return;
    uint32_t skip = static_cast<uint32_t>(skipBits);
    eachFace(s, [&](VuP f) {
        if (f->mask & skip) return;
        forFace(f, [&](VuP n) {
            int32_t sIn = cmpLex(fpred(n), n), sOut = cmpLex(n, n->fs);
            if (sIn == sOut) return;
            if (sIn > 0) add(s, minima, n);
            else if (sOut > 0) add(s, maxima, n);
        });
    });
}

void vu_rotate180(VuSet *s) {
    if (s) forEachNode(s, [](Vu *n) {
        n->x = -n->x;
        n->y = -n->y;
    });
}
void vu_rotate90CCW(VuSet *s) {
    if (s) forEachNode(s, [](Vu *n) {
        // The old x is kept because the next line overwrites it before y is computed.
        double x = n->x;
        n->x = -n->y;
        n->y = x;
    });
}
void vu_rotate90CW(VuSet *s) {
    if (s) forEachNode(s, [](Vu *n) {
        double x = n->x;
        n->x = n->y;
        n->y = -x;
    });
}

void vu_mapCoordinates(VuSet *s, double x0, double x1, double X0, double X1, double y0, double y1,
                       double Y0, double Y1) {
    if (!s) return;
    // An axis whose source or target interval has zero length stays unchanged, which also avoids
    // dividing by zero. Otherwise the map is linear and not clamped: 0..2 onto 10..20 has factor 5
    // and sends 1 to 15.
    bool mx = x1 != x0 && X1 != X0, my = y1 != y0 && Y1 != Y0;
    double fx = mx ? (X1 - X0) / (x1 - x0) : 0, fy = my ? (Y1 - Y0) / (y1 - y0) : 0;
    forEachNode(s, [&](Vu *n) {
        if (mx) n->x = X0 + (n->x - x0) * fx;
        if (my) n->y = Y0 + (n->y - y0) * fy;
    });
}

VuP vu_makeLoopFromArray(VuSet *s, const DPoint2d *pts, int32_t n, int32_t markExterior,
                         int32_t orient) {
    VuP r = makeLoop(s, pts, n, true);
    if (!r) return nullptr;
    // The mate's face runs the same loop the other way, so switching to it makes the area
    // positive. This comes before the exterior marking, which depends on the side chosen.
    if (orient && vu_area(r) < 0) r = mate(r);
    if (markExterior) vu_setMaskAroundFace(mate(r), VUMASK_EXTERIOR);
    return r;
}

// Uses only x and y; z is not read. Mode -1 marks the returned face itself as exterior, any other
// nonzero mode marks the face across the edge.
VuP vu_makeLoopFromArray3d(VuSet *s, const DPoint3d *pts, int32_t n, int32_t exteriorMode,
                           int32_t orient) {
    VuP r = makeLoop(s, pts, n, false);
    if (!r) return nullptr;
    if (orient && vu_area(r) < 0) r = mate(r);
    if (exteriorMode == -1) vu_setMaskAroundFace(r, VUMASK_EXTERIOR);
    else if (exteriorMode != 0) vu_setMaskAroundFace(mate(r), VUMASK_EXTERIOR);
    return r;
}

// Makes one edge per step from i0 to i1 inclusive, labelling nodes with their point index: 2 to 5
// gives three edges with labels 2-3, 3-4 and 4-5. Repeated points are kept. Bad input or a failed
// allocation stores null in both outputs.
void vu_makeIndexedChain(VuSet *s, VuP *first, VuP *last, const DPoint2d *pts, int32_t i0,
                         int32_t i1, int32_t closed, int32_t maskA, int32_t maskB) {
    VuP f = nullptr, b = nullptr;
    bool ok = s && pts && i0 < i1;
    for (int32_t i = i0; ok && i <= i1; ++i)
        ok = std::isfinite(pts[i].x) && std::isfinite(pts[i].y);
    for (int32_t i = i0; ok && i < i1; ++i) {
        VuP na, nb;
        vu_makePair(s, &na, &nb);
        if (!na) {
            discardComponent(s, f);
            f = b = nullptr;
            ok = false;
            break;
        }
        na->x = pts[i].x;
        na->y = pts[i].y;
        nb->x = pts[i + 1].x;
        nb->y = pts[i + 1].y;
        na->label = i;
        nb->label = i + 1;
        na->mask |= static_cast<uint32_t>(maskA);
        nb->mask |= static_cast<uint32_t>(maskB);
        // Joins the start of this edge to the end of the previous one, making them one vertex.
        if (!f) f = na;
        else vu_vtwist(na, b);
        b = nb;
    }
    if (ok && closed && f) {
        // Closing merges the end vertices and copies the label but not the coordinates, so pts[i1]
        // has to repeat pts[i0].
        vu_vtwist(f, b);
        b->label = f->label;
    }
    if (!ok) f = b = nullptr;
    if (first) *first = f;
    if (last) *last = b;
}

// Links successive closed chains with a bridge edge, then makes the current chain the previous one
// for the next call. That step happens even when no bridge is made, so a first call with null
// previous ends just stores the chain. prevClosed is passed by value and stays the caller's to
// update.
VuP vu_joinIndexedChains(VuSet *s, VuP *prevFirst, VuP *prevLast, int32_t prevClosed, VuP *first,
                         VuP *last, int32_t closed) {
    if (!prevFirst || !prevLast || !first || !last) return nullptr;
    if (s && *prevFirst && *prevLast && *first && *last && prevClosed && closed) {
        VuP n1, n2;
        vu_makePair(s, &n1, &n2);
        if (n1) {
            vu_vtwist(n1, *prevFirst);
            // The label and point come from the chain's last node, which on a closed chain shares
            // the vertex of *prevFirst.
            n1->label = (*prevLast)->label;
            n1->x = (*prevLast)->x;
            n1->y = (*prevLast)->y;
            vu_vtwist(n2, *last);
            n2->label = (*first)->label;
            n2->x = (*first)->x;
            n2->y = (*first)->y;
            n1->mask |= 0x8;
            n2->mask |= 0x8;
        }
    }
    *prevFirst = *first;
    *prevLast = *last;
    return *first;
}

// Sets bits in the masks of values within tol of a target, in a single merging pass, so both lists
// must be ascending. Values 0, 1, 1.05, 3 against targets 1, 3 with tol 0.1 mark the last three.
void vu_augmentMasks(const double *values, int32_t *masks, int32_t nValues, const double *targets,
                     int32_t nTargets, int32_t bits, double tol) {
    if (!values || !masks || !targets) return;
    double t = std::fabs(tol);
    int32_t i = 0, j = 0;
    while (j < nValues && i < nTargets) {
        // A match advances only the value index, so several values can match the same target.
        double d = values[j] - targets[i];
        if (d < -t) ++j;
        else if (d > t) ++i;
        else masks[j++] |= bits;
    }
}

}  // extern "C"
