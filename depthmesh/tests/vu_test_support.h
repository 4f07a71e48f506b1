// Shared fixture and helpers of the vertex-use graph tests.
#pragma once
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "depthmesh/vu.h"
#include "qhtest.h"
#include "vu/vu_internal.h"

namespace vutest {

// A fresh set per test; freed (and checked for pool leaks) before the host
// leak check runs.
class VuTest : public qhtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        set = vu_newVuSet(0);
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override {
        if (set) {
            EXPECT_EQ(vuint::checkGraph(set, false, true), nullptr);
            vu_freeVuSet(set);
        }
        HostTest::TearDown();
    }
    VuSet *set = nullptr;
};

inline std::vector<VuP> nodes(VuSet *s) {
    std::vector<VuP> v;
    for (VuP n = vu_firstNodeInGraph(s); n; n = vu_nextNodeInGraph(s, n)) v.push_back(n);
    return v;
}

// Connected components over fs and vs links.
inline int components(VuSet *s) {
    std::set<VuP> seen;
    int c = 0;
    for (VuP n : nodes(s)) {
        if (seen.count(n)) continue;
        ++c;
        std::vector<VuP> stack{n};
        while (!stack.empty()) {
            VuP p = stack.back();
            stack.pop_back();
            if (!seen.insert(p).second) continue;
            stack.push_back(vu_fsucc(p));
            stack.push_back(vu_vsucc(p));
        }
    }
    return c;
}

using NodeState = std::tuple<VuP, VuP, uint32_t, double, double>;
// Successors, mask and point of every node, keyed by node.
inline std::map<VuP, NodeState> snapshot(VuSet *s) {
    std::map<VuP, NodeState> m;
    for (VuP n : nodes(s))
        m[n] = {vu_fsucc(n), vu_vsucc(n), static_cast<uint32_t>(vu_getCompleteMask(n)), vu_getX(n),
                vu_getY(n)};
    return m;
}

inline VuP loop(VuSet *s, std::vector<DPoint2d> pts, int ext = 1, int orient = 0) {
    return vu_makeLoopFromArray(s, pts.data(), static_cast<int32_t>(pts.size()), ext, orient);
}

inline std::vector<DPoint2d> facePoints(VuP f) {
    std::vector<DPoint2d> v;
    VuP p = f;
    do {
        v.push_back({vu_getX(p), vu_getY(p)});
        p = vu_fsucc(p);
    } while (p != f);
    return v;
}

}  // namespace vutest
