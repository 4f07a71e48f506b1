/*
 * Records how many blocks of each allocator family are alive before a test and expects the same
 * numbers after it, so blocks that were alive earlier do not count as leaks of this test.
 */
#include "qhtest.h"

#include <cstring>

namespace qhtest {

void HostTest::SetUp() {
    qhMem_failAfter(0, 0);
    qhLog_clear();
    kelBlocksAtStart_ = qhMem_liveBlocks(QH_FAMILY_KEL);
    memutilBlocksAtStart_ = qhMem_liveBlocks(QH_FAMILY_MEMUTIL);
}

void HostTest::TearDown() {
    qhMem_failAfter(0, 0);
    EXPECT_EQ(qhMem_liveBlocks(QH_FAMILY_KEL), kelBlocksAtStart_) << "host blocks leaked";
    EXPECT_EQ(qhMem_liveBlocks(QH_FAMILY_MEMUTIL), memutilBlocksAtStart_)
        << "tagged host blocks leaked";
}

bool HostTest::logged(const std::string &needle) const {
    for (int32_t i = 0; i < qhLog_count(); ++i)
        if (std::strstr(qhLog_get(i, nullptr), needle.c_str())) return true;
    return false;
}

}  // namespace qhtest
