// Sweep triangulation of monotone faces, fallbacks, edge flips, cutting at
// horizontal lines, grid slicing, edge-limit regrouping and subdivision.
#include <cmath>

#include "depthmesh/vutri.h"
#include "vu/vu_internal.h"

using namespace vuint;

namespace {

const uint32_t kNoFlip = 0xCEF;
// Relative gain a flip must bring. Without it, rounding could make both diagonals of a nearly
// symmetric quadrilateral look better in turn, and the edge would flip back and forth.
const double kFlipMargin = 1e-12;

// Tells the two reasons for a null node apart: a set already flagged as failed means memory ran
// out, otherwise the operation itself was refused.
int32_t memoryOrFailed(VuSet *s) { return failed(s) ? VU_ERR_NOMEMORY : VU_FAILED; }

// Cuts the triangle first -> fs(first) -> last off its face. Returns the node
// of first's vertex in the remaining face (last stays valid), or null.
VuP cutEar(VuSet *s, VuP first, VuP last) {
    VuP a, b;
    vu_join(s, first, last, &a, &b);
    return a;
}

// Walks the whole loop once. Among equal points the first one met from f wins, because the
// comparison is strict.
VuP lowestOf(VuP f) {
    VuP low = f;
    for (VuP p = f->fs; p != f; p = p->fs)
        if (cmpLex(p, low) < 0) low = p;
    return low;
}

// Points on the border count as inside, since all three sides are tested with >= 0. The exception
// is a point at the position of a corner, which may be the same vertex met again and must not
// block an ear.
bool strictlyInside(VuP p, VuP a, VuP b, VuP c) {
    if ((p->x == a->x && p->y == a->y) || (p->x == b->x && p->y == b->y) ||
        (p->x == c->x && p->y == c->y))
        return false;
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

// Ear clipping of what remains of a face; 0, or VU_FAILED when the face had
// no convex corner left (zero area) or memory ran out.
int32_t earClip(VuSet *s, VuP f) {
    int32_t size = vu_faceLoopSize(f);
    VuP cur = f;
    // Each pass cuts one triangle, so the loop ends after size - 3 cuts: a hexagon takes three and
    // leaves a triangle as the face itself.
    while (size > 3) {
        VuP ear = nullptr, convex = nullptr, w = cur;
        for (int32_t i = 0; i < size && !ear; ++i, w = w->fs) {
            VuP p = fpred(w), n = w->fs;
            if (cross(p, w, n) <= 0) continue;
            if (!convex) convex = w;
            bool clear = true;
            for (VuP q = n->fs; q != p && clear; q = q->fs) clear = !strictlyInside(q, p, w, n);
            if (clear) ear = w;
        }
        // When each convex corner has a vertex in its way, the first convex one is cut regardless,
        // so that the face still shrinks. The result may then contain overlapping triangles.
        if (!ear) ear = convex;
        if (!ear) return VU_FAILED;
        VuP keep = cutEar(s, fpred(ear), ear->fs);
        if (!keep) return memoryOrFailed(s);
        // The search resumes at the node before the cut corner. The ear's own node now belongs to
        // the finished triangle and must not be followed.
        cur = keep;
        --size;
    }
    return 0;
}

// Star around the centroid when every star triangle is counter-clockwise.
bool starTriangulate(VuSet *s, VuP start, int32_t *status) {
    // False means the star does not fit and nothing has been changed, so the caller can still clip
    // ears. True means the face was handled here and *status holds the outcome, which may be an
    // error.
    DPoint2d c;
    int32_t pos, other;
    if (vu_centroid(&c, nullptr, &pos, &other, start) != 0 || pos + other <= 3) return false;
    VuP p = start;
    do {
        double ax = p->x - c.x, ay = p->y - c.y, bx = p->fs->x - c.x, by = p->fs->y - c.y;
        // Written as a negated > so that a NaN coordinate also rejects the star.
        if (!(ax * by - ay * bx > 0)) return false;
        p = p->fs;
    } while (p != start);
    VuP a, b;
    vu_makePair(s, &a, &b);
    if (!a) {
        *status = memoryOrFailed(s);
        return true;
    }
    // Hooks the new edge into the face at start, leaving it dangling towards the centroid. Walking
    // along both of its sides makes the loop of n vertices n + 2 nodes long.
    vu_vtwist(a, start);
    a->x = start->x;
    a->y = start->y;
    b->x = c.x;
    b->y = c.y;
    // Each cut takes the triangle of the centroid and the next side. A square begins with a loop
    // of 6, gets 3 cuts, and the loop that remains is the fourth triangle.
    while (vu_faceLoopSize(b) > 3) {
        b = cutEar(s, b, b->fs->fs);
        if (!b) {
            *status = memoryOrFailed(s);
            return true;
        }
    }
    *status = 0;
    return true;
}

// Takes faces that are not monotone. The star comes first because it needs no search, and ear
// clipping takes over when the star declines the face.
int32_t fallback(VuSet *s, VuP start) {
    vu_panic(s);
    int32_t status = 0;
    if (starTriangulate(s, start, &status)) return status;
    return earClip(s, start);
}

struct ChainNode {
    VuP node;
    bool right;
};

// Buffers of the sweep, kept across the faces of one call.
struct SweepScratch {
    HostBuf<ChainNode> order, stack;
};

// Requires both chains from bottom to rise strictly to top, which triangulateFace checks. Vertices
// are visited upwards, and those that cannot be cut off yet wait on the stack. After each cut the
// node passed first to cutEar lies in the finished triangle, so its entry must be replaced by the
// returned node before it is used again.
int32_t sweepMonotone(VuSet *s, VuP bottom, VuP top, SweepScratch &w) {
    HostBuf<ChainNode> &order = w.order, &stack = w.stack;
    order.clear();
    stack.clear();
    VuP r = bottom->fs, l = fpred(bottom);
    // The bottom belongs to both chains. Its flag is never consulted, because the stack always has
    // a later vertex at its end when a side is read.
    if (!order.push({bottom, false})) return VU_ERR_NOMEMORY;
    while (r != top || l != top) {
        // Merges the two chains: the right one follows fs, the left one fpred, and the lower
        // candidate goes first. Once a chain has reached the top, only the other advances.
        bool takeRight = l == top || (r != top && cmpLex(r, l) < 0);
        if (!order.push(takeRight ? ChainNode{r, true} : ChainNode{l, false}))
            return VU_ERR_NOMEMORY;
        if (takeRight) r = r->fs;
        else l = fpred(l);
    }
    size_t n = order.size() + 1;  // with the top
    if (n <= 3) return 0;
    if (!stack.push(order[0]) || !stack.push(order[1])) return VU_ERR_NOMEMORY;
    for (size_t j = 2; j + 1 < n; ++j) {
        ChainNode u = order[j];
        // On a change of side, u sees all pending vertices. The fan skips entry 0, which is
        // already joined to u by an edge of the face.
        if (u.right != stack.back().right) {
            // Fan from u to every pending vertex, bottom up.
            for (size_t i = 1; i < stack.size(); ++i) {
                if (u.right) {
                    VuP k = cutEar(s, stack[i].node, u.node);
                    if (!k) return memoryOrFailed(s);
                    stack[i].node = k;
                } else {
                    VuP k = cutEar(s, u.node, stack[i].node);
                    if (!k) return memoryOrFailed(s);
                    u.node = k;
                }
            }
            // The cuts used up everything below the last pending vertex. That vertex and u now
            // form the lower border of what remains.
            ChainNode last = stack.back();
            stack.clear();
            stack.push(last);
            stack.push(u);
        } else {
            ChainNode p = stack.back();
            stack.pop();
            while (!stack.empty()) {
                ChainNode q = stack.back();
                // The argument order follows the face's direction, upwards on the right chain and
                // downwards on the left, so a positive cross product means a convex corner at p on
                // either side. A straight corner gives 0 and stays pending, which avoids a
                // zero-area triangle.
                bool convex = u.right ? cross(q.node, p.node, u.node) > 0
                                      : cross(u.node, p.node, q.node) > 0;
                if (!convex) break;
                stack.pop();
                if (u.right) {
                    VuP k = cutEar(s, q.node, u.node);
                    if (!k) return memoryOrFailed(s);
                    q.node = k;
                } else {
                    VuP k = cutEar(s, u.node, q.node);
                    if (!k) return memoryOrFailed(s);
                    u.node = k;
                }
                p = q;
            }
            stack.push(p);
            stack.push(u);
        }
    }
    // The top fans to all but the first and last pending vertices.
    VuP t = top;
    size_t k = stack.size();
    bool right = stack.back().right;
    // Entry 0 and the last entry already have edges to the top. With four pending vertices, two
    // cuts are made and the last triangle is what remains.
    for (size_t i = 1; i + 1 < k; ++i) {
        if (right) {
            t = cutEar(s, t, stack[i].node);
            if (!t) return memoryOrFailed(s);
        } else {
            VuP c = cutEar(s, stack[i].node, t);
            if (!c) return memoryOrFailed(s);
        }
    }
    return 0;
}

// Twice the signed area over the sum of the squared sides, so size does not matter. An equilateral
// triangle gives about 0.289, a right isosceles one 1 / 4 = 0.25, a clockwise one a negative
// value, and one shrunk to a point 0.
double quality(double ax, double ay, double bx, double by, double cx, double cy) {
    double cr = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
    double d = (bx - ax) * (bx - ax) + (by - ay) * (by - ay) + (cx - bx) * (cx - bx) +
               (cy - by) * (cy - by) + (ax - cx) * (ax - cx) + (ay - cy) * (ay - cy);
    return d > 0 ? cr / d : 0.0;
}

enum class Measure { Quadratic, Scaled, UAspect };

struct Quad {
    VuP A, B, C, M, Mn, D;
};

// The two triangles beside edge A, or false.
bool quadOf(VuP A, Quad *q) {
    // A, B and C are the corners on one side of the edge. M lies at B's position, Mn at A's, and D
    // is the far corner on the other side.
    VuP B = A->fs, C = B->fs;
    if (C->fs != A || C == A) return false;
    VuP M = mate(A), Mn = M->fs, D = Mn->fs;
    if (D->fs != M || D == M || M == A) return false;
    if (M == B || M == C || Mn == A || D == A || D == C) return false;  // one face, not two
    // With both far corners at one position, the flipped edge would have zero length.
    if (C->x == D->x && C->y == D->y) return false;
    *q = {A, B, C, M, Mn, D};
    return true;
}

// For A (0,0), B (4,0), C (2,1), D (2,-1), the present triangles each score 4 / 26 = 0.154 and the
// flipped ones 4 / 14 = 0.286, so the quadratic measure flips. UAspect does not, since the new
// edge spans 0 in x against 4 now.
bool wantFlip(const Quad &q, Measure m, double scale) {
    double sx = m == Measure::Scaled ? scale : 1.0;
    double ax = q.A->x * sx, bx = q.B->x * sx, cx = q.C->x * sx, dx_ = q.D->x * sx;
    double ay = q.A->y, by = q.B->y, cy = q.C->y, dy_ = q.D->y;
    // The new triangles (C, A, D) and (C, D, B) must both turn left.
    double c1 = (ax - cx) * (dy_ - ay) - (ay - cy) * (dx_ - ax);
    double c2 = (dx_ - cx) * (by - dy_) - (dy_ - cy) * (bx - dx_);
    // Fails for a quadrilateral that is not strictly convex, where the other diagonal would lie
    // outside or fold a triangle over. NaN fails too.
    if (!(c1 > 0 && c2 > 0)) return false;
    if (m == Measure::UAspect) return std::fabs(q.C->x - q.D->x) > std::fabs(q.A->x - q.B->x);
    // A pair of triangles is judged by its worse member, so a flip cannot buy one good triangle
    // with a bad one.
    double now = std::fmin(quality(ax, ay, bx, by, cx, cy), quality(bx, by, ax, ay, dx_, dy_));
    double then = std::fmin(quality(cx, cy, ax, ay, dx_, dy_), quality(cx, cy, dx_, dy_, bx, by));
    return then > now + kFlipMargin * std::fmax(std::fabs(now), std::fabs(then));
}

// The first two twists release the edge from its old ends and the next two attach it at C and D. A
// and M remain the edge's nodes but stand at new vertices, hence the copied coordinates. The other
// four nodes keep their places.
void flipQuad(const Quad &q) {
    vu_vtwist(q.A, q.Mn);
    vu_vtwist(q.B, q.M);
    vu_vtwist(q.A, q.C);
    vu_vtwist(q.M, q.D);
    q.A->x = q.C->x;
    q.A->y = q.C->y;
    q.M->x = q.D->x;
    q.M->y = q.D->y;
}

int32_t flipDriver(VuSet *s, Measure m, double scale) {
    if (!s) return VU_FAILED;
    // An unusable scale, such as the result of a division by zero, leaves the mesh as it is and
    // counts as success.
    if (m == Measure::Scaled && !(std::isfinite(scale) && scale > 0)) return 0;
    VuMarkedEdgeSet *set = vu_markedEdgeSetNew(s, kNoFlip);
    if (!set) return VU_FAILED;
    int64_t edges = 0;
    forEachNode(s, [&](Vu *n) {
        ++edges;
        vu_markedEdgeSetTestAndAdd(set, n);
    });
    // The count is of nodes, two per edge. The cap guarantees an end should rounding make flips
    // cycle. When it is hit, the flips already made stay and the call reports failure.
    int64_t cap = 10 * edges + 100, flips = 0;
    int32_t status = 0;
    while (VuP A = vu_markedEdgeSetChooseAny(set)) {
        Quad q;
        if (!quadOf(A, &q) || !wantFlip(q, m, scale)) continue;
        if (++flips > cap) {
            vu_panic(s);
            status = VU_FAILED;
            break;
        }
        flipQuad(q);
        // The four outer edges now border different triangles, so an earlier decision about them
        // may no longer hold.
        vu_markedEdgeSetTestAndAdd(set, q.B);
        vu_markedEdgeSetTestAndAdd(set, q.C);
        vu_markedEdgeSetTestAndAdd(set, q.Mn);
        vu_markedEdgeSetTestAndAdd(set, q.D);
    }
    vu_markedEdgeSetFree(set);
    return status;
}

// A horizontal edge has no single crossing and would divide by zero, so a's end is taken.
double interpolateX(VuP a, VuP b, double y) {
    if (b->y == a->y) return a->x;
    return a->x + (y - a->y) * (b->x - a->x) / (b->y - a->y);
}

int32_t triangulateFace(VuSet *s, VuP start, SweepScratch &w) {
    if (!s || !start || vu_faceLoopSize(start) <= 3) return 0;
    VuP bottom = lowestOf(start);
    VuP up = bottom, down = bottom;
    while (cmpLex(up->fs, up) > 0) up = up->fs;
    while (cmpLex(fpred(down), down) > 0) down = fpred(down);
    // The climbs from the bottom along both sides stop at the first local maximum, and the face is
    // monotone only if they meet there. With heights 0, 3, 1, 4 in loop order, one stops at 3 and
    // the other at 4. Coincident neighbours also stop a climb.
    if (up != down) return fallback(s, bottom);
    int32_t status = sweepMonotone(s, bottom, up, w);
    if (status == VU_ERR_NOMEMORY) setFailed(s);
    return status;
}

}  // namespace

extern "C" {

int32_t vu_triangulateByVerticalSweep(VuSet *s, VuP start) {
    SweepScratch w;
    return triangulateFace(s, start, w);
}

int32_t vu_triangulateMonotoneInteriorFaces(VuSet *s, int32_t rotate) {
    if (!s) return VU_FAILED;
    VuArray *faces = vu_grabArray(s);
    if (!faces) return VU_FAILED;
    if (rotate) vu_rotate90CCW(s);
    vu_collectInteriorFaceLoops(faces, s);
    int32_t status = failed(s) ? VU_FAILED : 0;
    SweepScratch w;
    for (uint32_t i = 0; i < faces->count; ++i) {
        VuP f = faces->slots[i];
        // Skips loops that do not run counter-clockwise, such as the outside of the graph, as well
        // as faces without area.
        if (vu_area(f) <= 0) continue;
        int32_t r = triangulateFace(s, f, w);
        // A failing face does not stop the others. The first error is the one reported.
        if (r != 0 && status == 0) status = r;
    }
    // Must run after errors too, or the caller would get its coordinates back turned.
    if (rotate) vu_rotate90CW(s);
    vu_returnArray(s, faces);
    return status;
}

int32_t vu_flipTrianglesToImproveQuadraticAspectRatio(VuSet *s) {
    return flipDriver(s, Measure::Quadratic, 1.0);
}
int32_t vu_flipTrianglesToImproveScaledQuadraticAspectRatio(VuSet *s, double a, double b) {
    return flipDriver(s, Measure::Scaled, a / b);
}
int32_t vu_flipTrianglesToImproveUAspectRatio(VuSet *s) {
    return flipDriver(s, Measure::UAspect, 1.0);
}

// Flips whenever two distinct triangles meet at the edge, without asking whether their
// quadrilateral is convex. The caller has to know that.
void vu_flipOneEdge(VuP node) {
    Quad q;
    if (node && quadOf(node, &q)) flipQuad(q);
}

int32_t vu_splitMonotoneFaceOnSortedHorizontalLines(VuSet *s, VuArray *out, VuP face,
                                                    const double *y, const int32_t *masks,
                                                    int32_t count, int32_t mask) {
    if (!s || !face) return VU_FAILED;
    if (vu_area(face) <= 0) return 0;  // would cut across the outside
    VuP low = lowestOf(face), top = low;
    for (VuP p = low->fs; p != low; p = p->fs)
        if (cmpLex(p, top) > 0) top = p;
    if (vu_arrayAdd(out, low) < 0) return VU_ERR_NOMEMORY;
    if (!y || count <= 0) return 0;
    // L climbs the left side and R the right, and neither is reset between lines. This is why the
    // lines must ascend.
    VuP L = low, R = low;
    double prev = -INFINITY;
    for (int32_t i = 0; i < count; ++i) {
        double line = y[i];
        if (!(line > prev)) continue;  // not ascending: skipped
        if (!(line > low->y && line < top->y)) continue;
        prev = line;
        while (L != top && fpred(L)->y <= line) L = fpred(L);
        while (R != top && R->fs->y <= line) R = R->fs;
        // A vertex exactly on the line is used as it is. This also covers a point that cutting a
        // neighbouring face has already put on the shared edge.
        if (L->y < line) {
            VuP from = fpred(L);
            DPoint2d p{interpolateX(L, from, line), line};
            VuP a, b;
            vu_splitEdgeAtPoint(s, &a, &b, from, &p);
            if (!a) return VU_ERR_NOMEMORY;
            L = a;
        }
        if (R->y < line) {
            VuP to = R->fs;
            DPoint2d p{interpolateX(R, to, line), line};
            VuP a, b;
            vu_splitEdgeAtPoint(s, &a, &b, R, &p);
            if (!a) return VU_ERR_NOMEMORY;
            R = a;
        }
        // Exact comparison works because split points are given the line's own value as y. If
        // either end is not on the line, the remaining cuts are abandoned, while the earlier ones
        // stay.
        if (L == R || L->y != line || R->y != line) break;
        if (L->fs == R || R->fs == L) {
            // Already an edge along the line: the face above starts there.
        } else {
            VuP a, b;
            vu_join(s, L, R, &a, &b);
            if (!a) return VU_ERR_NOMEMORY;
            uint32_t bits = static_cast<uint32_t>(mask) | (masks ? static_cast<uint32_t>(masks[i]) : 0);
            a->mask |= bits;
            b->mask |= bits;
            L = a;  // in the face above
        }
        if (vu_arrayAdd(out, L) < 0) return VU_ERR_NOMEMORY;
    }
    return 0;
}

// Cuts faces at x = u into strips (a2), then the strips at y = v into cells (a3). A rectangle with
// two inner lines each way gives 3 strips and 9 cells. Faces must be monotone in x, and the strips
// in y.
int32_t vu_sliceAndTriangulate(VuSet *s, const double *u, const int32_t *uMasks, int32_t uCount,
                               const double *v, const int32_t *vMasks, int32_t vCount, VuArray *a1,
                               VuArray *a2, VuArray *a3, int32_t triangulate) {
    if (!s || !a1 || !a2 || !a3) return VU_FAILED;
    if (uCount < 0) uCount = 0;
    if (vCount < 0) vCount = 0;
    int32_t status = 0;
    // Keeps the latest error, except that running out of memory is never overwritten by a lesser
    // one.
    auto note = [&](int32_t r) {
        if (r != 0 && status != VU_ERR_NOMEMORY) status = r;
    };
    // The turn makes the old x the new y, so the horizontal cutter can serve the vertical lines.
    // The nodes in a2 remain usable after turning back, since only coordinates change.
    vu_rotate90CCW(s);
    vu_collectInteriorFaceLoops(a1, s);
    if (failed(s)) note(VU_FAILED);
    vu_arrayClear(a2);
    for (uint32_t i = 0; i < a1->count; ++i) {
        if (vu_area(a1->slots[i]) <= 0) continue;
        note(vu_splitMonotoneFaceOnSortedHorizontalLines(s, a2, a1->slots[i], u, uMasks, uCount,
                                                         0x100));
    }
    vu_rotate90CW(s);
    vu_arrayClear(a3);
    for (uint32_t i = 0; i < a2->count; ++i)
        note(vu_splitMonotoneFaceOnSortedHorizontalLines(s, a3, a2->slots[i], v, vMasks, vCount,
                                                         0x200));
    SweepScratch w;
    if (triangulate)
        for (uint32_t i = 0; i < a3->count; ++i)
            if (vu_area(a3->slots[i]) > 0) note(triangulateFace(s, a3->slots[i], w));
    return status;
}

// Triangulates each face with more than limit edges, then walks from triangle to triangle
// gathering groups whose outline stays within limit, and finally frees the edges inside the
// groups.
int32_t vu_splitMonotoneFacesToEdgeLimit(VuSet *s, int32_t limit) {
    if (!s) return VU_FAILED;
    int32_t k = vu_grabMask(s);
    VuArray *faces = vu_grabArray(s);
    if (!k || !faces) {
        vu_returnMask(s, k);
        vu_returnArray(s, faces);
        return VU_FAILED;
    }
    uint32_t kk = static_cast<uint32_t>(k);
    int32_t status = 0;
    // Marks the edges present before triangulation. Those added later lack the mark, which is how
    // the walk knows where a face ends and which edges may go.
    vu_setMaskInSet(s, k);
    vu_collectInteriorFaceLoops(faces, s);
    uint32_t kept = 0;
    SweepScratch w;
    for (uint32_t i = 0; i < faces->count; ++i) {
        VuP f = faces->slots[i];
        if (vu_faceLoopSize(f) <= limit) continue;
        int32_t r = triangulateFace(s, f, w);
        if (r != 0 && status == 0) status = r;
        faces->slots[kept++] = f;
    }
    faces->count = kept;
    if (kept > 0) {
        forEachNode(s, [](Vu *n) { n->label = -1; });
        struct Frame {
            VuP tri;
            int32_t edge;
            bool started;
        };
        HostBuf<Frame> stack;
        int32_t group = 0, visits = 0;
        // S is the outline length of the current group. Starting above limit forces the first
        // triangle to open a group.
        int64_t S = static_cast<int64_t>(limit) + 1;
        const int32_t kMaxVisits = 100000;
        bool limitHit = false;
        // Enters a triangle; false when it is skipped.
        auto enter = [&](VuP t, bool *started) {
            if (t->label != -1) return false;
            if (visits >= kMaxVisits) {
                limitHit = true;
                return false;
            }
            ++visits;
            int32_t edges = vu_faceLoopSize(t);
            *started = S + edges - 2 > limit;
            // Joining over one edge adds the triangle's sides and removes two. With limit 5 the
            // outline grows 3, 4, 5, and the next triangle would make 6, so it opens a new group.
            if (*started) {
                ++group;
                S = edges;
            } else {
                S += edges;
            }
            VuP p = t;
            do {
                p->label = group;
                p = p->fs;
            } while (p != t);
            p = t;
            do {
                // Counts each side shared with the group, so a triangle that touches it along two
                // sides takes off 4.
                if (mate(p)->label == group) S -= 2;
                p = p->fs;
            } while (p != t);
            return true;
        };
        for (uint32_t i = 0; i < faces->count && status != VU_ERR_NOMEMORY; ++i) {
            bool started;
            if (!enter(faces->slots[i], &started)) continue;
            if (!stack.push({faces->slots[i], 0, started})) {
                status = VU_ERR_NOMEMORY;
                break;
            }
            while (!stack.empty()) {
                Frame &f = stack.back();
                int32_t size = vu_faceLoopSize(f.tri);
                if (f.edge >= size) {
                    bool childStarted = f.started;
                    stack.pop();
                    // S and group now describe the child's group, not the parent's. Setting S to
                    // limit makes the parent's next neighbour open a new group instead of joining
                    // one it may not touch.
                    if (!stack.empty() && childStarted) S = limit;
                    continue;
                }
                VuP e = f.tri;
                for (int32_t j = 0; j < f.edge; ++j) e = e->fs;
                // Advance before the push below: the push may move the stack's storage and leave f
                // dangling.
                ++f.edge;
                if (e->mask & kk) continue;
                bool st;
                if (enter(mate(e), &st) && !stack.push({mate(e), 0, st})) {
                    status = VU_ERR_NOMEMORY;
                    break;
                }
            }
        }
        stack.clear();
        if (status != VU_ERR_NOMEMORY) {
            forEachNode(s, [&](Vu *n) {
                Vu *m = mate(n);
                // The test reads the same from both nodes of an edge, so marking one of them first
                // cannot change the verdict for the other.
                bool inner = n->label == m->label && n->label != -1 && !(n->mask & kk) &&
                             !(m->mask & kk);
                if (inner) {
                    n->mask &= ~kk;
                } else {
                    n->mask |= kk;
                }
            });
            // After too many visits the grouping is incomplete, so no edge is freed and the faces
            // stay triangulated.
            if (!limitHit) vu_freeNonMarkedEdges(s, k);
        }
    }
    vu_clearMaskInSet(s, k);
    vu_returnArray(s, faces);
    vu_returnMask(s, k);
    if (status == VU_ERR_NOMEMORY) setFailed(s);
    return status;
}

// First offers the edges to split with code -1, then retriangulates triangles that gained one to
// three vertices. Bit e marks edges already handled, n the new nodes, and f the faces already
// visited.
int32_t vu_subdivideAndRetriangulate(VuSet *s, VuSplitFunction split, void *userData) {
    if (!s || !split) return VU_FAILED;
    int32_t nm = vu_grabMask(s), em = vu_grabMask(s), fm = vu_grabMask(s);
    if (!nm || !em || !fm) {
        vu_returnMask(s, fm);
        vu_returnMask(s, em);
        vu_returnMask(s, nm);
        return VU_FAILED;
    }
    uint32_t n = static_cast<uint32_t>(nm), e = static_cast<uint32_t>(em),
             f = static_cast<uint32_t>(fm);
    vu_clearMaskInSet(s, nm | em | fm);
    auto call = [&](int code, VuP *a, VuP *b, VuP node) {
        return static_cast<int>(throughHost(
            [&] { return static_cast<intptr_t>(split(code, a, b, s, node, userData)); }));
    };
    int32_t status = 0;
    forEachNode(s, [&](Vu *node) {
        if (node->mask & (e | 0x806u)) return;
        // Bit 0x002 blocks an edge only from the node that carries it, so the edge can still be
        // offered from its other side.
        if (mate(node)->mask & (e | 0x804u)) return;
        VuP a = nullptr, b = nullptr;
        call(-1, &a, &b, node);
        if (a && b) {
            a->mask |= e | n;
            b->mask |= e | n;
        }
        node->mask |= e;
        mate(node)->mask |= e;
    });
    auto joinMarked = [&](VuP x, VuP y, bool markBoth, int code, VuP *out) {
        VuP a, b;
        vu_join(s, x, y, &a, &b);
        if (!a) {
            status = VU_ERR_NOMEMORY;
            return false;
        }
        a->mask |= e | n;
        if (markBoth) b->mask |= e | n;
        // Without f on both new nodes, the running node loop could take the pieces just made for
        // faces still to be divided.
        a->mask |= f;
        b->mask |= f;
        call(code, nullptr, nullptr, a);
        if (out) *out = a;
        return true;
    };
    forEachNode(s, [&](Vu *start) {
        if (status == VU_ERR_NOMEMORY || (start->mask & (f | 0x806u))) return;
        VuP news[4];
        int32_t nNew = 0, nOld = 0;
        bool blocked = false;
        VuP p = start;
        do {
            if (p->mask & (f | 0x806u)) blocked = true;
            if (p->mask & n) {
                if (nNew < 4) news[nNew] = p;
                ++nNew;
            } else {
                ++nOld;
            }
            p = p->fs;
        } while (p != start);
        vu_setMaskAroundFace(start, fm);
        // Only a former triangle qualifies: three old corners plus the new points. Others keep
        // their shape, but are marked as visited.
        if (blocked || nOld != 3 || nNew < 1 || nNew > 3) return;
        if (nNew == 1) {
            // The node after the new point is the end of its side, and the one after that is the
            // opposite corner, so the join gives two triangles.
            joinMarked(news[0], news[0]->fs->fs, true, -2, nullptr);
        } else if (nNew == 2) {
            if (!joinMarked(news[0], news[1], true, -3, nullptr)) return;
            for (VuP x : {news[0], news[1]}) {
                // x's vertex in the quadrilateral: x itself or the new node.
                VuP q = vu_faceLoopSize(x) >= 4 ? x : nullptr;
                if (!q) {
                    VuP y = x->vs;
                    for (; y != x; y = y->vs)
                        if (vu_faceLoopSize(y) >= 4 && (y->mask & n)) break;
                    if (y != x) q = y;
                }
                if (!q || vu_faceLoopSize(q) != 4) continue;
                VuP q1 = q->fs, q2 = q1->fs, q3 = q2->fs;
                // The quadrilateral left beside the corner triangle is divided along its shorter
                // diagonal. On a tie the one from q is used.
                double d02 = vu_distanceSquared(q, q2), d13 = vu_distanceSquared(q1, q3);
                VuP a, b;
                if (d02 <= d13) vu_join(s, q, q2, &a, &b);
                else vu_join(s, q1, q3, &a, &b);
                if (!a) {
                    status = VU_ERR_NOMEMORY;
                    return;
                }
                a->mask |= e | n | f;
                b->mask |= f;
                call(-2, nullptr, nullptr, a);
            }
        } else {
            // With one new point per side, each join cuts off a corner and shortens the loop, 6 to
            // 5 to 4 to 3, leaving the middle triangle. c[i] must be replaced because the old node
            // stays in the corner that was cut off, and the last join returns to c[0].
            VuP c[3] = {news[0], news[1], news[2]};
            for (int i = 0; i < 3; ++i) {
                VuP a;
                if (!joinMarked(c[i], c[(i + 1) % 3], true, -3, &a)) return;
                c[i] = a;
            }
        }
    });
    vu_clearMaskInSet(s, fm);
    vu_returnMask(s, fm);
    vu_returnMask(s, em);
    vu_returnMask(s, nm);
    if (status == VU_ERR_NOMEMORY) setFailed(s);
    return status;
}

}  // extern "C"
