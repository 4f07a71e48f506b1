// Vertex-use graph core: primitives, pools, edge removal, state stack, cache.
#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "vu_test_support.h"

using namespace vutest;

namespace {

bool sameFace(VuP a, VuP b) {
    VuP p = a;
    do {
        if (p == b) return true;
        p = vu_fsucc(p);
    } while (p != a);
    return false;
}

bool sameComponent(VuSet *s, VuP a, VuP b) {
    std::set<VuP> seen;
    std::vector<VuP> stack{a};
    while (!stack.empty()) {
        VuP p = stack.back();
        stack.pop_back();
        if (!seen.insert(p).second) continue;
        if (p == b) return true;
        stack.push_back(vu_fsucc(p));
        stack.push_back(vu_vsucc(p));
    }
    (void)s;
    return false;
}

using VuGraph = VuTest;

TEST_F(VuGraph, PrimitivesFollowTheSuccessorDefinitions) {
    VuP a, b, c, d;
    vu_makePair(set, &a, &b);
    vu_makeSling(set, &c, &d);
    struct Row { VuP n, fs, vs, mate, fpred, vpred; } rows[] = {
        {a, b, a, b, b, a}, {b, a, b, a, a, b},  // pair: face a -> b -> a
        {c, c, d, d, c, d}, {d, d, c, c, d, c},  // sling: vertex loop c, d
    };
    for (const Row &r : rows) {
        EXPECT_EQ(vu_fsucc(r.n), r.fs);
        EXPECT_EQ(vu_vsucc(r.n), r.vs);
        EXPECT_EQ(vu_edgeMate(r.n), r.mate);
        EXPECT_EQ(vu_fpred(r.n), r.fpred);
        EXPECT_EQ(vu_vpred(r.n), r.vpred);
    }
    EXPECT_EQ(vu_EulerCharacteristic(set), 4);
    EXPECT_EQ(vuint::checkGraph(set, false, true), nullptr);
}

TEST_F(VuGraph, SplitMasksAndSlingMarks) {
    VuP a, b;
    vu_splitEdge(set, nullptr, &a, &b);
    EXPECT_EQ(vu_getCompleteMask(a), 1);
    EXPECT_EQ(vu_getCompleteMask(b), 1);
    vu_setMask(a, 0xFFFF);
    vu_setMask(b, 0x0300);
    VuP c, d;
    vu_splitEdge(set, a, &c, &d);
    EXPECT_EQ(vu_fsucc(a), c);
    EXPECT_EQ(vu_edgeMate(a), d);
    EXPECT_EQ(vu_getCompleteMask(c), 0x54EF);
    EXPECT_EQ(vu_getCompleteMask(d), 0x1);  // b's 0x300 is not passed on
    EXPECT_EQ(vu_getX(c), 0.0);             // fresh records are zeroed
    EXPECT_EQ(vuint::checkGraph(set, false, true), nullptr);
}

TEST_F(VuGraph, NewestNodeIsVisitedFirstAndFirstNodeIsAnchor) {
    VuP n0 = vu_newVuP(set), n1 = vu_newVuP(set), n2 = vu_newVuP(set);
    EXPECT_EQ(nodes(set), (std::vector<VuP>{n2, n1, n0}));
    EXPECT_EQ(vu_getIndex(n2), 2);
    int64_t panics = vuint::panicCount();
    vu_checkNextInSet(set);  // in creation order: no alarm, no pool leak
    EXPECT_EQ(vuint::panicCount(), panics);
    vu_setMaskAroundEdge(n1, 0x1000000);
    vu_freeMarkedEdges(set, 0x1000000);
    vu_checkNextInSet(set);  // no longer in creation order: a harmless alarm
    EXPECT_EQ(vuint::panicCount(), panics + 1);
}

TEST_F(VuGraph, ChecksCatchBrokenLinksAndPoolLeaks) {
    VuP a, b, c, d;
    vu_makePair(set, &a, &b);
    vu_makePair(set, &c, &d);
    int64_t panics = vuint::panicCount();
    VuP keep = a->fs;
    a->fs = c;  // c is now the face successor of two nodes
    EXPECT_NE(vuint::checkGraph(set, false, false), nullptr);
    vu_checkPredecessors(set);
    EXPECT_GT(vuint::panicCount(), panics);
    a->fs = keep;
    EXPECT_EQ(vuint::checkGraph(set, false, false), nullptr);
    // A debug run checks after each edit.
    vuint::setCheckLevel(1);
    panics = vuint::panicCount();
    b->vs = d;
    vu_join(set, a, c, nullptr, nullptr);
    EXPECT_GT(vuint::panicCount(), panics);
    vuint::setCheckLevel(0);
    vu_reinitializeVuSet(set);
    // Freeing with a mask out of the pool raises the alarm and still frees.
    VuSet *other = vu_newVuSet(0);
    vu_grabMask(other);
    panics = vuint::panicCount();
    vu_freeVuSet(other);
    EXPECT_EQ(vuint::panicCount(), panics + 1);
}

TEST_F(VuGraph, MaskPoolIsLifoAndRefusesBadReturns) {
    std::vector<int32_t> got;
    for (int i = 0; i < 9; ++i) got.push_back(vu_grabMask(set));
    EXPECT_EQ(got, (std::vector<int32_t>{0x800000, 0x400000, 0x200000, 0x100000, 0x80000,
                                         0x40000, 0x20000, 0x10000, 0}));
    vu_returnMask(set, 0x1);       // a fixed mark, never scratch
    vu_returnMask(set, 0x30000);   // two bits at once
    vu_returnMask(set, 0x20000);
    vu_returnMask(set, 0x20000);   // twice: would go to two users
    EXPECT_EQ(vu_grabMask(set), 0x20000);
    EXPECT_EQ(vu_grabMask(set), 0);
    // Reinitialisation gives every bit back in the first order.
    vu_reinitializeVuSet(set);
    EXPECT_EQ(vu_grabMask(set), 0x800000);
    vu_returnMask(set, 0x800000);
}

TEST_F(VuGraph, ArrayPoolTakesBackOnlyItsOwnArrays) {
    VuArray *mine[6];
    for (auto &a : mine) ASSERT_NE(a = vu_grabArray(set), nullptr);
    EXPECT_EQ(vu_grabArray(set), nullptr);
    VuArray *foreign = vu_arrayNew();
    vu_returnArray(set, foreign);
    vu_returnArray(set, mine[2]);
    vu_returnArray(set, mine[2]);
    EXPECT_EQ(vu_grabArray(set), mine[2]);
    EXPECT_EQ(vu_grabArray(set), nullptr);
    vu_arrayFree(foreign);  // still ours to free
    // Freeing with arrays out frees them all the same (leak check).
    VuSet *other = vu_newVuSet(0);
    ASSERT_TRUE(vu_grabArray(other));
    vu_freeVuSet(other);
    for (auto &a : mine) vu_returnArray(set, a);
}

TEST_F(VuGraph, HeapFigureKeepsNominalSizes) {
    EXPECT_EQ(vu_getHeapMemorySize(set), 112 + 6 * 20);
    VuP a, b;
    vu_makePair(set, &a, &b);
    EXPECT_EQ(vu_getHeapMemorySize(set), 2 * 48 + 112 + 6 * 20);
}

TEST_F(VuGraph, TwistTwiceRestoresAndSplitsFaces) {
    DPoint2d sq[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    VuP f = vu_makeLoopFromArray(set, sq, 4, 1, 0);
    auto before = snapshot(set);
    VuP far = vu_fsucc(vu_fsucc(f));
    VuP na, nb;
    vu_makePair(set, &na, &nb);
    auto withPair = snapshot(set);
    vu_vtwist(na, f);
    vu_vtwist(nb, far);
    EXPECT_EQ(vu_faceLoopSize(f), 3);
    EXPECT_EQ(vuint::checkGraph(set, false, true), nullptr);
    vu_vtwist(nb, far);
    vu_vtwist(na, f);
    EXPECT_EQ(snapshot(set), withPair);
    vu_setMaskAroundEdge(na, 0x1000000);
    vu_freeMarkedEdges(set, 0x1000000);
    EXPECT_EQ(snapshot(set), before);
}

TEST_F(VuGraph, JoinConnectsVerticesAndCopiesMarks) {
    DPoint2d sq[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    VuP f = vu_makeLoopFromArray(set, sq, 4, 1, 0);
    VuP far = vu_fsucc(vu_fsucc(f));
    vuint::setVertexCopyMask(set, 0x1);
    static int hookCalls;
    hookCalls = 0;
    vuint::setJoinHook(set, [](VuSet *, VuP) { ++hookCalls; });
    VuP a, b;
    vu_join(set, f, far, &a, &b);
    EXPECT_EQ(hookCalls, 2);
    EXPECT_EQ(vu_vsucc(a) == f || vu_vpred(a) == f, true);
    EXPECT_EQ(vu_getCompleteMask(a), 0x1);
    EXPECT_EQ(vu_getX(b), 2.0);
    EXPECT_EQ(vu_faceLoopSize(a), 3);
    EXPECT_EQ(vu_faceLoopSize(b), 3);
    EXPECT_EQ(vu_EulerCharacteristic(set), 2);
    EXPECT_EQ(vuint::checkGraph(set, true, true), nullptr);
}

// Thousands of planar edits with fixed seeds: the checker stays green, every
// vertex keeps one point, the Euler characteristic is 2 per component, and
// a twist pair or an edge removal undoes a join exactly.
TEST_F(VuGraph, RandomEditsKeepInvariants) {
    for (unsigned seed : {1u, 2u, 3u}) {
        vu_reinitializeVuSet(set);
        std::mt19937 rng(seed);
        auto pick = [&](const std::vector<VuP> &v) {
            return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
        };
        auto coord = [&] { return std::uniform_real_distribution<double>(-10, 10)(rng); };
        for (int step = 0; step < 1500; ++step) {
            auto all = nodes(set);
            int op = all.size() < 4 ? 0 : std::uniform_int_distribution<int>(0, 6)(rng);
            if (all.size() > 120) op = 6;  // keep the graph small
            if (op == 0) {
                VuP a, b;
                vu_makePair(set, &a, &b);
                vu_setXY(a, coord(), coord());
                vu_setXY(b, coord(), coord());
            } else if (op == 1 || op == 2) {
                DPoint2d p{coord(), coord()};
                vu_splitEdgeAtPoint(set, nullptr, nullptr, pick(all), &p);
            } else if (op == 3 || op == 4) {
                VuP a = pick(all), b = pick(all);
                if (!sameFace(a, b) && sameComponent(set, a, b)) continue;
                auto before = snapshot(set);
                VuP na, nb;
                vu_join(set, a, b, &na, &nb);
                if (op == 4) {  // undo it
                    vu_setMaskAroundEdge(na, 0x2000000);
                    vu_freeMarkedEdges(set, 0x2000000);
                    ASSERT_EQ(snapshot(set), before) << "seed " << seed << " step " << step;
                }
            } else {
                vu_setMaskAroundEdge(pick(all), 0x4000000);
                vu_freeMarkedEdges(set, 0x4000000);
            }
            ASSERT_EQ(vuint::checkGraph(set, true, true), nullptr) << "seed " << seed << " step "
                                                                  << step;
            ASSERT_EQ(vu_EulerCharacteristic(set), 2 * components(set)) << "step " << step;
        }
    }
}

TEST_F(VuGraph, FreeNonMarkedEdgesKeepsOnlyEdgesMarkedOnBothSides) {
    VuP a, b, c, d, e, f;
    vu_makePair(set, &a, &b);
    vu_makePair(set, &c, &d);
    vu_makePair(set, &e, &f);
    vu_setMask(a, 0x8);
    vu_setMask(b, 0x8);
    vu_setMask(c, 0x8);  // one side only: removed
    vu_freeNonMarkedEdges(set, 0x8);
    EXPECT_EQ(nodes(set), (std::vector<VuP>{b, a}));
    // With no scratch mask left nothing is removed, and the set says so.
    int32_t held[8];
    for (auto &m : held) m = vu_grabMask(set);
    vu_freeNonMarkedEdges(set, 0x10);
    EXPECT_EQ(nodes(set).size(), 2u);
    EXPECT_TRUE(vuint::failed(set));
    for (auto m : held) vu_returnMask(set, m);
}

TEST_F(VuGraph, AssignIndicesNumbersEdgeSidesAndRefusesForeignLinks) {
    VuP a, b, c = vu_newVuP(set);
    vu_makePair(set, &a, &b);
    EXPECT_EQ(vu_assignIndices(set), 3);
    // List order b, a, c: b and its mate a get 0 and 1, lone c is its own
    // mate and keeps the odd number.
    EXPECT_EQ(vu_getIndex(b), 0);
    EXPECT_EQ(vu_getIndex(a), 1);
    EXPECT_EQ(vu_getIndex(c), 3);
    VuSet *other = vu_newVuSet(0);
    VuP x, y;
    vu_makePair(other, &x, &y);
    vu_vtwist(c, x);  // c now links into the other set
    EXPECT_EQ(vu_assignIndices(set), -1);
    vu_vtwist(c, x);
    vu_freeVuSet(other);
}

TEST_F(VuGraph, StackPushCopyPopAndExchange) {
    EXPECT_EQ(vu_stackPush(set), 0);  // empty graph pushes nothing
    vu_stackExchange(set);            // empty stack: nothing
    EXPECT_EQ(vu_stackSize(set), 0);
    DPoint2d tri[] = {{0, 0}, {1, 0}, {0, 1}};
    VuP f = vu_makeLoopFromArray(set, tri, 3, 1, 0);
    vu_setUserDataPAsInt(f, 77);
    auto saved = nodes(set);
    int32_t nextIndex = set->nextIndex;
    EXPECT_EQ(vu_stackPushCopy(set), 1);
    auto copies = nodes(set);
    ASSERT_EQ(copies.size(), saved.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        EXPECT_NE(copies[i], saved[i]);
        EXPECT_EQ(vu_getIndex(copies[i]), vu_getIndex(saved[i]));
        EXPECT_EQ(vu_getCompleteMask(copies[i]), vu_getCompleteMask(saved[i]));
        EXPECT_EQ(vu_getUserDataPAsInt(copies[i]), vu_getUserDataPAsInt(saved[i]));
        EXPECT_EQ(vu_getX(copies[i]), vu_getX(saved[i]));
        // successors map position to position
        size_t fs = std::find(saved.begin(), saved.end(), vu_fsucc(saved[i])) - saved.begin();
        EXPECT_EQ(vu_fsucc(copies[i]), copies[fs]);
    }
    EXPECT_EQ(set->nextIndex, nextIndex);
    EXPECT_EQ(vu_stackPop(set), 0);
    auto merged = nodes(set);
    ASSERT_EQ(merged.size(), 2 * saved.size());
    // Saved nodes come first after the current anchor.
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), merged.begin()));
    EXPECT_EQ(vuint::checkGraph(set, true, true), nullptr);
    EXPECT_EQ(vu_stackPush(set), 1);
    VuP g = vu_newVuP(set);
    vu_stackExchange(set);
    EXPECT_EQ(nodes(set).size(), 12u);
    vu_stackPop(set);
    EXPECT_EQ(nodes(set).front(), g);
    vu_stackPush(set);
    vu_stackClearAll(set);
    EXPECT_EQ(vu_stackSize(set), 0);
    EXPECT_EQ(vuint::freeCount(set), 13);
}

TEST_F(VuGraph, PushCopyCarriesExtraData) {
    VuSet *s = vu_newVuSet(0);
    ASSERT_TRUE(vuint::setExtraDataSize(s, 12));
    EXPECT_EQ(vu_getExtraDataSize(s), 12);
    VuP a, b;
    vu_makePair(s, &a, &b);
    EXPECT_FALSE(vuint::setExtraDataSize(s, 4));  // records exist already
    static_cast<char *>(vu_getExtraDataPointer(a))[11] = 'q';
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vu_getExtraDataPointer(a)) % 8, 0u);
    vu_stackPushCopy(s);
    int found = 0;
    for (VuP n : nodes(s)) found += static_cast<char *>(vu_getExtraDataPointer(n))[11] == 'q';
    EXPECT_EQ(found, 1);
    vu_stackClearAll(s);
    vu_freeVuSet(s);
}

// Every failure point of every edit leaves the graph as it was and flags it.
TEST_F(VuGraph, AllocationFailuresLeaveGraphUnchanged) {
    DPoint2d sq[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    VuP f = vu_makeLoopFromArray(set, sq, 4, 1, 0);
    VuP far = vu_fsucc(vu_fsucc(f));
    using Edit = std::function<void(VuSet *)>;
    std::vector<std::pair<const char *, Edit>> edits = {
        {"pair", [](VuSet *s) { vu_makePair(s, nullptr, nullptr); }},
        {"sling", [](VuSet *s) { vu_makeSling(s, nullptr, nullptr); }},
        {"split", [&](VuSet *s) { vu_splitEdge(s, f, nullptr, nullptr); }},
        {"join", [&](VuSet *s) { vu_join(s, f, far, nullptr, nullptr); }},
        {"pushCopy", [](VuSet *s) { vu_stackPushCopy(s); }},
        {"loop", [](VuSet *s) {
             DPoint2d p[] = {{5, 5}, {6, 5}, {6, 6}, {5, 7}, {4, 6}};
             vu_makeLoopFromArray(s, p, 5, 1, 1);
         }},
        {"chain", [](VuSet *s) {
             DPoint2d p[] = {{5, 5}, {6, 5}, {6, 6}, {5, 7}};
             VuP a, b;
             vu_makeIndexedChain(s, &a, &b, p, 0, 3, 1, 0, 0);
         }},
    };
    for (auto &[name, edit] : edits) {
        int failedRuns = 0;
        qhtest::forEachAllocationFailure([&] {
            VuSet *s = vu_newVuSet(0);
            if (!s) return true;
            vuint::setNodeBlocks(s, 1, 1);  // each node its own allocation
            // The same square in a fresh set, so each failure point starts alike.
            f = vu_makeLoopFromArray(s, sq, 4, 1, 0);
            if (!f) {
                vu_freeVuSet(s);
                return true;
            }
            far = vu_fsucc(vu_fsucc(f));
            auto before = snapshot(s);
            vuint::clearFailed(s);
            edit(s);
            bool ok = vuint::checkGraph(s, false, true) == nullptr &&
                      (!vuint::failed(s) ? true : snapshot(s) == before);
            failedRuns += vuint::failed(s);
            vu_stackClearAll(s);
            vu_freeVuSet(s);
            if (!ok) ADD_FAILURE() << name;
            return ok;
        });
        EXPECT_GT(failedRuns, 0) << name << ": no failure reached the edit";
    }
    (void)f;
}

TEST_F(VuGraph, CacheHandsOutCleanSetsAndFreesDisplacedOnes) {
    VuSet *a = vumesh_grabGraphP();
    VuP x, y;
    vu_makePair(a, &x, &y);
    vu_setErrorBit(a, 0x4);
    vu_stackPush(a);
    vu_makePair(a, &x, &y);
    vu_grabMask(a);  // leaked by a careless user
    vu_grabArray(a);
    vumesh_dropGraphP(a);
    vumesh_dropGraphP(a);  // the same set: kept
    VuSet *b = vumesh_grabGraphP();
    ASSERT_EQ(b, a);
    EXPECT_EQ(vu_getErrorMask(b), 0);
    EXPECT_EQ(vu_stackSize(b), 0);
    EXPECT_TRUE(vu_emptyGraph(b));
    EXPECT_EQ(vu_grabMask(b), 0x800000);
    vu_returnMask(b, 0x800000);
    vumesh_dropGraphP(b);
    vumesh_dropGraphP(vu_newVuSet(0));  // displaces b, which is freed
    vumesh_freeSavedGraph();
    EXPECT_GE(vuint::heapPeak(), 232);
    VuSet *c = vumesh_grabGraphP();  // slot empty: a new set
    EXPECT_NE(c, nullptr);
    vu_freeVuSet(c);
}

TEST_F(VuGraph, DebugSlotKeepsTheLastFreedSet) {
    EXPECT_EQ(vu_getDebugGraph(), nullptr);  // keeping is on from here
    VuSet *a = vu_newVuSet(0), *b = vu_newVuSet(0);
    vu_freeVuSet(a);  // kept
    vu_freeVuSet(a);  // already in the slot: nothing
    vu_freeVuSet(b);  // kept, a freed
    EXPECT_EQ(vu_getDebugGraph(), b);
    vu_freeVuSet(b);  // kept again
    vuint::stopKeepingDebugGraph();
    EXPECT_EQ(vu_getDebugGraph(), nullptr);
    vuint::stopKeepingDebugGraph();
}

}  // namespace
