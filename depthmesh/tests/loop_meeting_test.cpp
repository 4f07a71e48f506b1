// Loops that cross, overlap or touch are found before triangulation; loops
// of fewer than three distinct points are left out.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../../tools/loop_mesh.h"

using loopmesh::Loop;
using loopmesh::Meeting;

namespace {

// A parse error is recorded but does not stop the test. The loops come back prepared, so indices
// in the table refer to the list after prepareLoops.
std::vector<Loop> parse(const char *text) {
    std::vector<Loop> loops;
    std::string err;
    EXPECT_TRUE(loopmesh::parseLoops(text, std::strlen(text), loops, err)) << err;
    return loopmesh::prepareLoops(loops).loops;
}

TEST(LoopMeeting, TableOfShapes) {
    struct Case {
        const char *what, *text;
        bool meets;
        // These and the fields below count only when meets is true; rows without a meeting carry
        // fillers. Equal indices mean a loop that meets itself, as in the self-crossing hole with
        // 1 and 1.
        size_t a, b;  // 0-based loops
        Meeting::Kind kind;
        // The point the sweep must report where several exist. The overlapping squares cross at
        // (1, 2) and (2, 1), and the row expects the one further left; the vertical edge crossing
        // has (2, 0) and (2, 4) on its left side and expects the lower.
        double x, y;
    } cases[] = {
        {"square", "0 0\n4 0\n4 4\n0 4\n", false, 0, 0, Meeting::Cross, 0, 0},
        {"square with a hole", "0 0\n4 0\n4 4\n0 4\n\n1 1\n1 3\n3 3\n3 1\n", false, 0, 0, Meeting::Cross, 0, 0},
        {"closed loop (last point repeats the first)", "0 0\n4 0\n4 4\n0 0\n", false, 0, 0, Meeting::Cross, 0, 0},
        {"collinear points along an edge", "0 0\n2 0\n4 0\n4 4\n0 4\n", false, 0, 0, Meeting::Cross, 0, 0},
        {"two squares overlapping", "0 0\n2 0\n2 2\n0 2\n\n1 1\n3 1\n3 3\n1 3\n", true, 0, 1, Meeting::Cross, 1, 2},
        {"bow-tie", "0 0\n2 2\n2 0\n0 2\n", true, 0, 0, Meeting::Cross, 1, 1},
        {"the same square twice", "0 0\n4 0\n4 4\n0 4\n\n0 0\n4 0\n4 4\n0 4\n", true, 0, 1, Meeting::Overlap, 0, 0},
        {"squares sharing part of an edge (the corner on the edge comes first)", "0 0\n2 0\n2 2\n0 2\n\n2 1\n3 1\n3 3\n2 3\n", true, 0, 1, Meeting::Touch, 2, 1},
        {"squares sharing a whole edge", "0 0\n2 0\n2 2\n0 2\n\n2 0\n4 0\n4 2\n2 2\n", true, 0, 1, Meeting::Touch, 2, 0},
        {"squares meeting at a corner", "0 0\n1 0\n1 1\n0 1\n\n1 1\n2 1\n2 2\n1 2\n", true, 0, 1, Meeting::Touch, 1, 1},
        {"hole touching the outer edge", "0 0\n4 0\n4 4\n0 4\n\n2 0\n3 1\n1 1\n", true, 0, 1, Meeting::Touch, 2, 0},
        {"loop pinched at a repeated point", "0 0\n2 0\n1 1\n2 2\n0 2\n1 1\n", true, 0, 0, Meeting::Touch, 1, 1},
        {"spike folding back on its edge", "0 0\n4 0\n4 4\n4 2\n0 4\n", true, 0, 0, Meeting::Touch, 4, 2},
        {"edge doubling back", "0 0\n4 0\n2 0\n2 3\n", true, 0, 0, Meeting::Touch, 2, 0},
        {"flat loop", "0 0\n1 0\n2 0\n", true, 0, 0, Meeting::Overlap, 1, 0},
        {"self-crossing hole", "0 0\n10 0\n10 10\n0 10\n\n2 2\n8 8\n8 2\n2 8\n", true, 1, 1, Meeting::Cross, 5, 5},
        {"vertical edge crossing", "0 0\n4 0\n4 4\n0 4\n\n2 -1\n3 -1\n3 5\n2 5\n", true, 0, 1, Meeting::Cross, 2, 0},
        {"hole far right of a vertical edge", "0 0\n1 0\n1 9\n0 9\n\n5 1\n6 1\n6 2\n", false, 0, 0, Meeting::Cross, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto loops = parse(c.text);
        Meeting sweep, pairs;
        bool s = loopmesh::findMeeting(loops, sweep), p = loopmesh::findMeetingByPairs(loops, pairs);
        EXPECT_EQ(s, c.meets);
        EXPECT_EQ(p, c.meets);
        // Without a meeting there is nothing to compare, and a wrong yes or no has already been
        // recorded above.
        if (!s || !c.meets) continue;
        // The sweep may name the two loops in either order, so they are sorted first. Only its
        // details are checked; the pairwise search is held to the yes or no.
        EXPECT_EQ(std::min(sweep.a, sweep.b), c.a);
        EXPECT_EQ(std::max(sweep.a, sweep.b), c.b);
        EXPECT_EQ(sweep.kind, c.kind);
        EXPECT_DOUBLE_EQ(sweep.at.x, c.x);
        EXPECT_DOUBLE_EQ(sweep.at.y, c.y);
    }
}

TEST(LoopMeeting, ShortLoopsAreLeftOutAndNumbered) {
    std::vector<Loop> loops = {{{0, 0}, {4, 0}, {4, 4}},
                               {{5, 5}, {6, 6}},
                               {{1, 1}, {1, 1 + 1e-9}, {1, 1}},
                               {{7, 7}, {8, 7}, {8, 8}, {7, 7}}};
    auto p = loopmesh::prepareLoops(loops);
    // Dropped loops are numbered from 1, unlike the indices in a Meeting. The third loop has three
    // entries but only two distinct points.
    EXPECT_EQ(p.dropped, (std::vector<size_t>{2, 3}));
    // Gives each kept loop its number in the input, so the second kept loop is still known as 4.
    EXPECT_EQ(p.number, (std::vector<size_t>{1, 4}));
    // Has to stop the test on failure, because the next check reads loops[1].
    ASSERT_EQ(p.loops.size(), 2u);
    EXPECT_EQ(p.loops[1].size(), 3u) << "the closing point is not a point of its own";
}

// The sweep answers as the all-pairs comparison does on random loops over a
// small grid, where shared points, collinear edges and vertical edges are
// the rule rather than the exception.
TEST(LoopMeeting, SweepAgreesWithAllPairsOnDegenerateGrids) {
    // A fixed seed makes a failing trial repeatable with the same standard library. The generator
    // runs on across trials, so a trial can't be replayed alone.
    std::mt19937 rng(2027);
    int meets = 0, apart = 0;
    for (int trial = 0; trial < 40000; ++trial) {
        // Cycles through 2 to 5. Coordinates include both ends, so the smallest grid has 3 by 3
        // points and the largest 6 by 6.
        const int grid = 2 + trial % 4;
        std::uniform_int_distribution<int> coord(0, grid), count(3, 6), loopsN(1, 3);
        std::vector<Loop> raw(static_cast<size_t>(loopsN(rng)));
        for (Loop &l : raw) {
            int n = count(rng);
            for (int i = 0; i < n; ++i) l.push_back({double(coord(rng)), double(coord(rng))});
        }
        // Random points can coincide, so a loop may fall below three distinct points and be left
        // out here.
        auto loops = loopmesh::prepareLoops(raw).loops;
        Meeting a, b;
        bool s = loopmesh::findMeeting(loops, a), p = loopmesh::findMeetingByPairs(loops, b);
        ASSERT_EQ(s, p) << "trial " << trial;
        (s ? meets : apart) += 1;
    }
    // Agreement alone would also hold if both searches gave one constant answer. Asking for more
    // than 1000 of each outcome among the 40000 trials rules that out.
    EXPECT_GT(apart, 1000) << "the cases must include loops that are apart";
    EXPECT_GT(meets, 1000);
}

}  // namespace
