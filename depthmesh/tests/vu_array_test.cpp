// Handle arrays, heaps, sorts, marked-edge sets, queries, collectors and
// loop builders.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "vu_test_support.h"

using namespace vutest;

namespace {

using VuArrayTest = VuTest;

// Reads by index and leaves the cursor alone, so a test can call it between two vu_arrayRead calls
// without changing what the next read gives.
std::vector<VuP> entries(VuArray *a) {
    std::vector<VuP> v;
    for (int32_t i = 0; i < vu_arraySize(a); ++i) v.push_back(vu_arrayGetVuP(a, i));
    return v;
}

// Frees the array on scope exit, which also covers a failed ASSERT that returns from the test
// early.
struct Arr {
    VuArray *a = vu_arrayNew();
    ~Arr() { vu_arrayFree(a); }
};

TEST_F(VuArrayTest, IndexingAndCursorStayInRange) {
    VuP n[6];
    for (auto &p : n) p = vu_newVuP(set);
    Arr arr;
    VuArray *a = arr.a;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vu_arrayAdd(a, n[i]), i);
    // A null node is not stored. The returned 0 is also the index of a first entry, so the size
    // check below is what shows that nothing was added.
    EXPECT_EQ(vu_arrayAdd(a, nullptr), 0);
    EXPECT_EQ(vu_arraySize(a), 5);
    // Cyclic lookup wraps in both directions, while plain lookup gives null outside 0..4.
    // INT32_MIN is widened before it is negated, since 2147483648 does not fit 32 bits; 2147483648
    // % 5 is 3, and stepping back 3 from the end gives n[2]. INT32_MAX % 5 is 2, which gives n[2]
    // as well.
    struct { int32_t i; VuP cyclic, plain; } rows[] = {
        {-1, n[4], nullptr}, {5, n[0], nullptr}, {2, n[2], n[2]},
        {INT32_MIN, n[(5 - (-(int64_t)INT32_MIN % 5)) % 5], nullptr}, {INT32_MAX, n[INT32_MAX % 5], nullptr}};
    for (auto &r : rows) {
        EXPECT_EQ(vu_arrayGetCyclicVuP(a, r.i), r.cyclic) << r.i;
        EXPECT_EQ(vu_arrayGetVuP(a, r.i), r.plain) << r.i;
    }
    vu_arrayReplaceVuP(a, -1, n[5]);  // out of range: nothing
    vu_arrayReplaceVuP(a, 5, n[5]);
    EXPECT_EQ(entries(a), (std::vector<VuP>{n[0], n[1], n[2], n[3], n[4]}));
    // Deleting before a cursor near the end moves only what follows it.
    vu_arrayOpen(a);
    VuP r;
    // Four reads leave the cursor at 4. Deleting a block of 3 takes out indices 1 to 3, the
    // entries just before the cursor, so n[4] slides to index 1 and must still be the next one
    // read.
    for (int i = 0; i < 4; ++i) vu_arrayRead(a, &r);
    vu_arrayDeleteBlock(a, 3);
    EXPECT_EQ(entries(a), (std::vector<VuP>{n[0], n[4]}));
    ASSERT_EQ(vu_arrayRead(a, &r), 1);
    EXPECT_EQ(r, n[4]);
    // After a clear the stale cursor must not reach past the count.
    vu_arrayClear(a);
    vu_arrayDeleteBlock(a, 5);
    vu_arrayRemoveCurrent(a);
    vu_arrayReplaceCurrent(a, n[5]);
    VuP blk[2] = {n[5], n[5]};
    vu_arrayReplaceBlock(a, blk, 2);
    EXPECT_EQ(vu_arraySize(a), 0);
    EXPECT_EQ(vu_arrayRead(a, &r), 0);
    // A read at the end also writes null to its output; r still held n[4] from the earlier read.
    EXPECT_EQ(r, nullptr);
    // With a count of zero there is nothing to wrap by, so even the cyclic lookup gives null.
    EXPECT_EQ(vu_arrayGetCyclicVuP(a, -1), nullptr);
    // Removing the entry read moves the last one into its place, read next.
    VuP three[3] = {n[0], nullptr, n[2]};
    // The null in the middle of the block is skipped, so three slots give two entries. The
    // negative count in the next call adds nothing.
    vu_arrayAddBlock(a, three, 3);
    vu_arrayAddBlock(a, three, -1);
    vu_arrayAdd(a, n[3]);
    EXPECT_EQ(entries(a), (std::vector<VuP>{n[0], n[2], n[3]}));
    vu_arrayOpen(a);
    vu_arrayRead(a, &r);
    // The array goes from n0, n2, n3 to n3, n2 and the cursor steps back to index 0. Removal
    // therefore does not keep the order, but a read loop that removes as it goes still sees every
    // entry.
    vu_arrayRemoveCurrent(a);
    vu_arrayRead(a, &r);
    EXPECT_EQ(r, n[3]);
    vu_arrayRead(a, &r);
    vu_arrayRemoveCurrent(a);  // the last entry: dropped
    EXPECT_EQ(entries(a), (std::vector<VuP>{n[3]}));
    EXPECT_EQ(vu_arrayRead(a, &r), 0);
    EXPECT_EQ(vu_arrayRemoveLast(a), n[3]);
    EXPECT_EQ(vu_arrayRemoveLast(a), nullptr);
}

TEST_F(VuArrayTest, FailedGrowthKeepsTheBlock) {
    VuP n = vu_newVuP(set);
    qhtest::forEachAllocationFailure([&] {
        VuArray *a = vu_arrayNew();
        // A failed creation has nothing to check and counts as a pass for this failure point.
        if (!a) return true;
        bool ok = true;
        // 2100 entries cross the growth points at 0, 1024 and 2048, so each growth gets its turn
        // to fail.
        for (int i = 0; i < 2100 && ok; ++i) {
            int32_t r = vu_arrayAdd(a, n);
            // An add either returns the new index or, when growth fails, returns -1 with the size
            // unchanged. Growth may fail only at multiples of 1024; a -1 anywhere else means that
            // a slot already held was refused.
            ok = r == i || (r == -1 && vu_arraySize(a) == i && i % 1024 == 0);
            if (r == -1) break;
        }
        // Runs after a refused add too, to show that the entries stored before the failure are all
        // still readable.
        for (int32_t i = 0; i < vu_arraySize(a); ++i) ok = ok && vu_arrayGetVuP(a, i) == n;
        vu_arrayFree(a);
        return ok;
    });
    Arr arr;
    for (int i = 0; i < 1025; ++i) vu_arrayAdd(arr.a, n);
    // The 1025th entry brings in a second step of 1024 slots, hence 2048. The figure counts a
    // nominal 4 bytes for each slot and 20 for the header, 8212 in all, whatever the pointer size
    // of the platform.
    EXPECT_EQ(vu_arrayGetHeapMemorySize(arr.a), 2048 * 4 + 20);
}

// Returns only the sign, because converting a difference such as 0.5 to int would make it a tie.
// Real ties return 0 and leave the order to the stability of the sort.
int byX(const VuP *a, const VuP *b) {
    double d = vu_getX(*a) - vu_getX(*b);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

TEST_F(VuArrayTest, SortsAreStableAndCallerComparisonGoesThroughHost) {
    Arr arr;
    std::vector<VuP> made;
    double xs[] = {3, 1, 2, 1, 3, 0, 2, 1};
    for (double x : xs) {
        VuP p = vu_newVuP(set);
        vu_setXY(p, x, -x);  // y decreasing where x increases
        made.push_back(p);
        vu_arrayAdd(arr.a, p);
    }
    // The host's counter is cumulative, so it is read before the sort and compared with its value
    // afterwards.
    int32_t calls = currKelDescP->callCount;
    vu_arraySort(arr.a, byX);
    EXPECT_GT(currKelDescP->callCount, calls);
    // Equal x keep their insertion order: x = 1 was given to nodes 1, 3 and 7, and they come out
    // in that order.
    std::vector<VuP> want = {made[5], made[1], made[3], made[7], made[2], made[6], made[0], made[4]};
    EXPECT_EQ(entries(arr.a), want);
    vu_sortArrayToHeap(arr.a);  // by y then x: reverse groups, each stable
    std::vector<VuP> lex = {made[0], made[4], made[2], made[6], made[1], made[3], made[7], made[5]};
    EXPECT_EQ(entries(arr.a), lex);
}

TEST_F(VuArrayTest, HeapYieldsLexicalOrderAndKeepsLeftChildOnTies) {
    std::mt19937 rng(7);
    Arr heap;
    std::vector<VuP> made;
    for (int i = 0; i < 300; ++i) {
        VuP p = vu_newVuP(set);
        // Only 35 different points exist for 300 nodes, so the heap has to cope with many equal
        // keys.
        vu_setXY(p, rng() % 5, rng() % 7);
        made.push_back(p);
        vu_heapInsert(heap.a, p);
    }
    VuP prev = nullptr, out;
    int got = 0;
    while (vu_heapRemoveMin(heap.a, &out)) {
        if (prev) {
            EXPECT_LE(vu_compareLexicalUV(&prev, &out), 0);
        }
        prev = out;
        ++got;
    }
    // The order check alone would pass if nodes were lost, so the count is checked as well.
    EXPECT_EQ(got, 300);
    EXPECT_EQ(vu_heapRemoveMin(nullptr, &out), 0);
    // Root [a, b, c] all equal: removal moves c to the root; with equal keys
    // the left child (b) is not swapped in.
    VuP e[3];
    for (auto &p : e) p = vu_newVuP(set);
    Arr h;
    // Plain adds are enough here: fresh nodes all sit at (0, 0), so any arrangement of them is
    // already a valid heap, and the positions of e[0] to e[2] are known.
    for (auto p : e) vu_arrayAdd(h.a, p);
    vu_heapRemoveMin(h.a, &out);
    EXPECT_EQ(out, e[0]);
    EXPECT_EQ(entries(h.a), (std::vector<VuP>{e[2], e[1]}));
}

TEST_F(VuArrayTest, BucketSortIsStableAndGuarded) {
    Arr arr;
    int labels[] = {2, -1, 0, 2, 9, 0, 1, 2};
    std::vector<VuP> made;
    for (int l : labels) {
        VuP p = vu_newVuP(set);
        vuint::setLabel(p, l);
        made.push_back(p);
        vu_arrayAdd(arr.a, p);
    }
    vu_arrayAdd(arr.a, made[0]);  // listed twice
    // Three buckets need four slots in both tables: labels 0 to 2 have their own, and the last one
    // takes every label outside that range, here -1 and 9.
    int32_t start[4], counts[4];
    vu_sortBuckets(set, arr.a, 3, start, counts);
    // Label 0 has nodes 2 and 5, label 1 node 6, label 2 nodes 0, 3, 7 and the second listing of
    // 0, and the rest are 1 and 4. The starts are running sums of the counts: 0, 0+2, 2+1, 3+4.
    EXPECT_EQ(entries(arr.a), (std::vector<VuP>{made[2], made[5], made[6], made[0], made[3],
                                                made[7], made[0], made[1], made[4]}));
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 4), (std::vector<int32_t>{2, 1, 4, 2}));
    EXPECT_EQ(std::vector<int32_t>(start, start + 4), (std::vector<int32_t>{0, 2, 3, 7}));
    int32_t guard[2] = {11, 22};
    // With -1 buckets the slot for other labels would have index -1. Passing guard + 1 puts that
    // slot on guard[0], where a stray write would show.
    vu_sortBuckets(set, arr.a, -1, guard + 1, guard + 1);  // nothing written
    EXPECT_EQ(guard[0], 11);
    EXPECT_EQ(guard[1], 22);
}

TEST_F(VuArrayTest, MarkedEdgeSetTakesEachEdgeOnceAndReportsExhaustion) {
    DPoint2d sq[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    VuP f = vu_makeLoopFromArray(set, sq, 4, 1, 0);
    VuP a, b;
    vu_makePair(set, &a, &b);
    VuMarkedEdgeSet *m = vu_markedEdgeSetNew(set, 0x1);
    ASSERT_NE(m, nullptr);
    // Both sides of each edge are offered. The square's edges carry the boundary mark 0x1 that the
    // set was told to skip, so only the a-b edge gets in, and only once although both a and b are
    // offered.
    for (VuP n : nodes(set)) vu_markedEdgeSetTestAndAdd(m, n);
    VuP first = vu_markedEdgeSetChooseAny(m);
    EXPECT_TRUE(first == a || first == b);
    EXPECT_EQ(vu_markedEdgeSetChooseAny(m), nullptr);  // boundary edges skipped
    // Choosing an edge also releases it, so the same edge can be added again.
    vu_markedEdgeSetTestAndAdd(m, a);
    vu_markedEdgeSetTestAndAdd(m, b);  // same edge
    VuP got = vu_markedEdgeSetChooseAny(m);
    EXPECT_TRUE(got == a || got == b);
    EXPECT_EQ(vu_markedEdgeSetChooseAny(m), nullptr);
    vu_markedEdgeSetFree(m);
    int32_t held[8];
    // The pool has eight scratch masks. Once they are all out, the edge set has none for its own
    // marks and creation must give null.
    for (auto &k : held) k = vu_grabMask(set);
    EXPECT_EQ(vu_markedEdgeSetNew(set, 0), nullptr);  // nothing taken
    for (auto k : held) vu_returnMask(set, k);
    (void)f;
}

TEST_F(VuArrayTest, PredicatesAndSectorTest) {
    VuP a = vu_newVuP(set), b = vu_newVuP(set);
    vu_setXY(a, 1, 2);
    vu_setXY(b, 1, 1);
    EXPECT_TRUE(vu_leftOf(a, b));  // vertical tie: the higher node is left
    EXPECT_FALSE(vu_leftOf(b, a));
    EXPECT_TRUE(vu_below(b, a));
    // Sectors of an L-shaped face: convex corner (0,0) and reflex corner (1,1).
    DPoint2d L[] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    VuP f = vu_makeLoopFromArray(set, L, 6, 1, 0);
    VuP corner = f, reflex = f;
    // The builder returns the node of the last point, so the corners are looked up by walking the
    // face. Exact comparison works because the coordinates are stored as given.
    do {
        if (vu_getX(corner) == 0 && vu_getY(corner) == 0) break;
        corner = vu_fsucc(corner);
    } while (corner != f);
    do {
        if (vu_getX(reflex) == 1 && vu_getY(reflex) == 1) break;
        reflex = vu_fsucc(reflex);
    } while (reflex != f);
    // Only the angle at the node counts, not the extent of the face. The convex corner accepts
    // just the quadrant up and right of it, while the reflex corner spans 270 degrees and rejects
    // only the quadrant beyond (1, 1). A node alone at its vertex has the whole plane as its
    // sector.
    struct { VuP s; DPoint2d p; int in; } rows[] = {
        {corner, {0.5, 0.5}, 1}, {corner, {-1, 0.5}, 0}, {corner, {0.5, -1}, 0},
        {reflex, {0.5, 0.5}, 1}, {reflex, {1.5, 1.5}, 0}, {reflex, {1.5, 0.5}, 1},
        {reflex, {0.5, 1.5}, 1}, {a, {9, 9}, 1},  // alone at its vertex
    };
    for (auto &r : rows) EXPECT_EQ(vu_pointInSector(&r.p, r.s), r.in) << r.p.x << "," << r.p.y;
}

TEST_F(VuArrayTest, LoopBuilderFlagsAndDegenerateInput) {
    // Clockwise square, closing point repeated, plus a repeated point.
    std::vector<DPoint2d> cw = {{0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    // Without orient the clockwise input keeps its area of -1; with it the loop is turned to +1.
    // The ext flag changes only the exterior mark on the mate's side.
    struct { int ext, orient; double area; bool mateExterior; } rows[] = {
        {0, 0, -1, false}, {1, 0, -1, true}, {0, 1, 1, false}, {1, 1, 1, true}};
    for (auto &r : rows) {
        // The node and Euler checks below look at the whole set, so each row must start from an
        // empty one.
        vu_reinitializeVuSet(set);
        VuP f = loop(set, cw, r.ext, r.orient);
        ASSERT_NE(f, nullptr);
        // Six points become four: the repeated (0, 1) and the closing (0, 0) are dropped.
        EXPECT_EQ(vu_faceLoopSize(f), 4);
        EXPECT_DOUBLE_EQ(vu_area(f), r.area);
        EXPECT_EQ(vu_getMask(vu_edgeMate(f), VUMASK_EXTERIOR) != 0, r.mateExterior);
        EXPECT_EQ(vu_getMask(f, VUMASK_EXTERIOR), 0);
        for (VuP n : nodes(set)) EXPECT_EQ(vu_getMask(n, VUMASK_BOUNDARY), 1);
        EXPECT_EQ(vuint::checkGraph(set, true, true), nullptr);
        // One connected loop has 4 vertices, 4 edges and 2 faces, and 4 - 4 + 2 = 2.
        EXPECT_EQ(vu_EulerCharacteristic(set), 2);
    }
    // The result is the a node of the last split (the last point).
    vu_reinitializeVuSet(set);
    VuP f = loop(set, {{0, 0}, {1, 0}, {1, 1}});
    EXPECT_EQ(vu_getX(f), 1.0);
    EXPECT_EQ(vu_getY(f), 1.0);
    vu_reinitializeVuSet(set);
    double nan = std::nan("");
    // A loop is refused when its points merge into one, as those at most about 5e-8 apart do here,
    // or when any coordinate is NaN or infinite, even if the others are usable.
    struct { std::vector<DPoint2d> pts; } nulls[] = {
        {{{5, 5}, {5 + 1e-8, 5}, {5, 5 - 5e-8}}}, {{{0, 0}}}, {{}}, {{{0, 0}, {nan, 1}, {1, 1}}},
        {{{0, 0}, {INFINITY, 1}, {1, 1}}}};
    for (auto &r : nulls) EXPECT_EQ(loop(set, r.pts), nullptr);
    // Refused loops must not leave nodes behind from the points before the bad one.
    EXPECT_TRUE(vu_emptyGraph(set));
    // 3-D variant: no closure trimming; mode -1 marks the node's own face.
    DPoint3d p3[] = {{0, 0, 9}, {1, 0, 9}, {1, 1, 9}, {0, 0, 9}};
    f = vu_makeLoopFromArray3d(set, p3, 4, -1, 0);
    EXPECT_EQ(vu_faceLoopSize(f), 3);
    EXPECT_NE(vu_getMask(f, VUMASK_EXTERIOR), 0);
}

TEST_F(VuArrayTest, CentroidAndAreaOfSmallFaces) {
    VuP f = loop(set, {{0, 0}, {4, 0}, {4, 2}, {0, 2}});
    DPoint2d c;
    double area;
    int32_t pos, other;
    EXPECT_EQ(vu_centroid(&c, &area, &pos, &other, f), 0);
    EXPECT_DOUBLE_EQ(c.x, 2);
    EXPECT_DOUBLE_EQ(c.y, 1);
    EXPECT_DOUBLE_EQ(area, vu_area(f));
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(other, 0);
    VuP a, b;
    vu_makePair(set, &a, &b);
    vu_setXY(a, 3, 4);
    // The two-node face has no area to divide by, so the status is 0x8000 and the centroid falls
    // back to the point of a itself, not to a mean with b at (0, 0).
    EXPECT_EQ(vu_centroid(&c, &area, &pos, &other, a), 0x8000);
    EXPECT_EQ(c.x, 3);
    EXPECT_EQ(c.y, 4);
    EXPECT_EQ(area, 0);
}

// Minimum, maximum, passes up and down, and horizontal steps.
TEST_F(VuArrayTest, VerticalExtremaTable) {
    // A horizontal run is reported once, at its first node in face order: the bottom run from (0,
    // 0) to (1, 0) gives (0, 0), and the top run from (2, 2) to (0, 2) gives (2, 2). In the third
    // row (1, 1) turns in x but keeps rising in y, so it is no extremum.
    struct { std::vector<DPoint2d> pts; std::vector<DPoint2d> maxima, minima; } rows[] = {
        {{{0, 0}, {2, 1}, {0, 2}, {-2, 1}}, {{0, 2}}, {{0, 0}}},
        {{{0, 0}, {1, 0}, {2, 1}, {2, 2}, {0, 2}}, {{2, 2}}, {{0, 0}}},
        {{{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}}, {{2, 2}}, {{0, 0}}},
        {{{0, 0}, {3, 0}, {3, 3}, {2, 1}, {1, 3}, {0, 3}}, {{3, 3}, {1, 3}}, {{0, 0}, {2, 1}}},
    };
    for (auto &r : rows) {
        vu_reinitializeVuSet(set);
        VuP f = loop(set, r.pts);
        Arr mx, mn;
        vu_collectVExtrema(mx.a, mn.a, set, VUMASK_EXTERIOR);
        // Both lists are sorted before comparison, since the order of collection is not part of
        // what is tested.
        auto pts = [](VuArray *a) {
            std::vector<std::pair<double, double>> v;
            for (VuP n : entries(a)) v.push_back({vu_getX(n), vu_getY(n)});
            std::sort(v.begin(), v.end());
            return v;
        };
        auto want = [](const std::vector<DPoint2d> &d) {
            std::vector<std::pair<double, double>> v;
            for (auto &p : d) v.push_back({p.x, p.y});
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(pts(mx.a), want(r.maxima)) << vu_faceLoopSize(f);
        EXPECT_EQ(pts(mn.a), want(r.minima)) << vu_faceLoopSize(f);
    }
}

TEST_F(VuArrayTest, CollectorsVisitEachLoopOnceOrReportNoMask) {
    loop(set, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    loop(set, {{5, 0}, {6, 0}, {6, 1}});
    Arr a;
    vu_collectInteriorFaceLoops(a.a, set);
    EXPECT_EQ(vu_arraySize(a.a), 2);
    // The count stays at 2 instead of growing to 4, because a collector empties the array before
    // filling it.
    vu_collectExteriorFaceLoops(a.a, set);
    EXPECT_EQ(vu_arraySize(a.a), 2);
    vu_collectVertexLoops(a.a, set);
    EXPECT_EQ(vu_arraySize(a.a), 7);
    vu_collectLocalExtrema(a.a, set);
    EXPECT_EQ(vu_arraySize(a.a), 7);  // every corner turns in x or y
    int32_t held[8];
    for (auto &k : held) k = vu_grabMask(set);
    vu_collectInteriorFaceLoops(a.a, set);
    // The array is emptied even when no mask can be had. The failure flag is then what tells this
    // result from that of an empty graph.
    EXPECT_EQ(vu_arraySize(a.a), 0);
    EXPECT_TRUE(vuint::failed(set));
    for (auto k : held) vu_returnMask(set, k);
}

TEST_F(VuArrayTest, ChainsAndSeams) {
    DPoint2d p[] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}};
    VuP f1, l1, f2, l2;
    vu_makeIndexedChain(set, &f1, &l1, p, 0, 3, 1, 0x20, 0x40);
    ASSERT_NE(f1, nullptr);
    // The last point repeats the first, so the chain closes and both end nodes share a vertex.
    EXPECT_EQ(vu_vsucc(l1) == f1 || vu_vpred(l1) == f1, true);
    EXPECT_EQ(vuint::getLabel(l1), 0);
    EXPECT_EQ(vu_getCompleteMask(f1), 0x20);
    DPoint2d q[] = {{3, 3}, {4, 3}, {4, 4}, {3, 3}};
    vu_makeIndexedChain(set, &f2, &l2, q, 0, 3, 1, 0, 0);
    // The ends are passed by address and moved on to the chain just joined, so copies keep f1 and
    // l1 intact.
    VuP pf = f1, pl = l1;
    EXPECT_EQ(vu_joinIndexedChains(set, &pf, &pl, 1, &f2, &l2, 1), f2);
    EXPECT_EQ(pf, f2);
    EXPECT_EQ(pl, l2);
    EXPECT_EQ(vuint::checkGraph(set, true, true), nullptr);
    // Two separate loops would give 4; the value 2 shows that the seam has made them one
    // component.
    EXPECT_EQ(vu_EulerCharacteristic(set), 2);
    int seams = 0;
    // One seam edge carries the mark 0x8 on both of its sides, hence two nodes.
    for (VuP n : nodes(set)) seams += vu_getMask(n, 0x8) != 0;
    EXPECT_EQ(seams, 2);
    VuP e1, e2;
    // An empty range makes no edge and sets both ends to null.
    vu_makeIndexedChain(set, &e1, &e2, p, 2, 2, 0, 0, 0);
    EXPECT_EQ(e1, nullptr);
    EXPECT_EQ(e2, nullptr);
    double values[] = {0, 1, 2, 3}, targets[] = {1.05, 2.95};
    int32_t masks[4] = {0, 0, 0, 0};
    // Each target lies 0.05 from a value, 1.05 from 1 and 2.95 from 3, so bit 4 is set at indices
    // 1 and 3. The tolerance also works when given as a negative number.
    vu_augmentMasks(values, masks, 4, targets, 2, 4, -0.1);
    EXPECT_EQ(std::vector<int32_t>(masks, masks + 4), (std::vector<int32_t>{0, 4, 0, 4}));
}

// Area, orientation and centroid of random loops against GEOS (Shapely).
TEST_F(VuArrayTest, AreaAndCentroidMatchShapely) {
    if (std::system("/usr/bin/python3 -c 'import shapely' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-shapely is not installed";
    std::mt19937 rng(11);
    std::string path = ::testing::TempDir() + "vu_loops.txt";
    std::vector<std::vector<DPoint2d>> loops;
    {
        std::ofstream out(path);
        // 17 significant digits bring a double back exactly, so both programs measure the same
        // loops.
        out.precision(17);
        for (int k = 0; k < 60; ++k) {
            int n = 3 + rng() % 12;
            std::vector<DPoint2d> pts;
            for (int i = 0; i < n; ++i) {
                // Odd loops run clockwise and even ones counterclockwise, so both signs of area
                // are compared.
                double ang = (k % 2 ? -1 : 1) * 6.283185307179586 * i / n;
                double r = 1 + (rng() % 1000) / 250.0;
                pts.push_back({10 * k + r * std::cos(ang), r * std::sin(ang) - 3});
            }
            loops.push_back(pts);
            for (auto &p : pts) out << p.x << ' ' << p.y << ' ';
            out << '\n';
        }
    }
    std::string cmd =
        "/usr/bin/python3 -c \"import sys\nfrom shapely.geometry import Polygon\nfor l in "
        "open(sys.argv[1]):\n v=list(map(float,l.split()))\n p=Polygon(list(zip(v[0::2],v[1::2])))\n "
        "print(p.is_valid, p.area, p.exterior.is_ccw, p.centroid.x, p.centroid.y)\" " + path;
    FILE *pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    int checked = 0;
    for (auto &pts : loops) {
        // The line is read before any loop is skipped, which keeps the output lines paired with
        // the loops.
        ASSERT_TRUE(std::fgets(line, sizeof line, pipe));
        std::istringstream is(line);
        std::string valid, ccw;
        double area, cx, cy;
        is >> valid >> area >> ccw >> cx >> cy;
        if (valid != "True") continue;
        vu_reinitializeVuSet(set);
        // Orientation is left as given; turning the loop would make the sign comparison below
        // meaningless.
        VuP f = loop(set, pts, 1, 0);
        ASSERT_NE(f, nullptr);
        double a = vu_area(f);
        // Shapely's area has no sign, so the size is compared here and the direction separately.
        EXPECT_NEAR(std::fabs(a), area, 1e-9 * area);
        EXPECT_EQ(a > 0, ccw == "True");
        DPoint2d c;
        ASSERT_EQ(vu_centroid(&c, nullptr, nullptr, nullptr, f), 0);
        // The tolerance grows with the coordinate, as the loops are spread out to x of about 590.
        EXPECT_NEAR(c.x, cx, 1e-9 * (1 + std::fabs(cx)));
        EXPECT_NEAR(c.y, cy, 1e-9 * (1 + std::fabs(cy)));
        ++checked;
    }
    pclose(pipe);
    std::remove(path.c_str());
    // Keeps the test from passing when most loops were skipped as invalid.
    EXPECT_GT(checked, 30);
}

}  // namespace
