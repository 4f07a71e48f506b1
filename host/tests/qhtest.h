// Test helpers over the host stand-in.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "quillhost/testing.h"

namespace qhtest {

// Fixture that starts each test with a clear message log and no armed
// allocation failure, and fails the test if it leaves host blocks alive.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // True when some logged message contains `needle`.
    bool logged(const std::string &needle) const;
    int64_t kelBlocksAtStart_ = 0, memutilBlocksAtStart_ = 0;
};

// Runs `body` with the n-th allocation failing, for n = 1, 2, ... until a
// run makes no allocation fail (the body then completed normally). `body`
// returns true when it handled the failure soundly. Returns the number of
// failure points exercised.
inline int64_t gArmedAllocation = 0;  // the failing allocation of the current run

// Inside a sweep's body: true when the allocation armed for this run has
// been attempted (and so failed) so far. A body uses it to demand that a
// failure which happened is reported, and that a run without one succeeds:
//   return allocationFailed() ? st == IMGERR_NOMEMORY && !out : st == 0;
inline bool allocationFailed() { return qhMem_allocCount() >= gArmedAllocation; }

template <typename F>
int forEachAllocationFailure(F body, int limit = 10000) {
    int n = 1;
    for (; n <= limit; ++n) {
        qhMem_resetCounts();
        gArmedAllocation = n;
        qhMem_failAfter(n, 0);
        bool ok = body();
        int64_t attempts = qhMem_allocCount();
        qhMem_failAfter(0, 0);
        EXPECT_TRUE(ok) << "unsound handling when allocation " << n << " fails";
        if (attempts < n) break;
    }
    return n - 1;
}

}  // namespace qhtest
