// Point buffers, pools and the one-dimensional subdivider.
#include "depthmesh/meshpnts.h"

#include <cmath>
#include <vector>

#include "qhtest.h"

namespace {

// Each test leaves the pools empty, so the host's leak check sees nothing.
class MeshPointsTest : public qhtest::HostTest {
protected:
    void TearDown() override {
        meshpnts_terminate();
        HostTest::TearDown();
    }
};

DPoint3d P(double i) { return {i, 2 * i, 3 * i}; }

// Every slot below count holds what was appended, and the arrays agree in size.
bool consistent(const MeshPoints *b, const std::vector<double> &want) {
    if (b->count != static_cast<int32_t>(want.size()) || b->count > b->capacity) return false;
    if (b->capacity && b->capacity % 1024) return false;
    for (int32_t i = 0; i < b->count; ++i)
        if (b->points[i].x != want[static_cast<size_t>(i)] || b->points[i].z != 3 * want[static_cast<size_t>(i)])
            return false;
    return true;
}

TEST_F(MeshPointsTest, AppendsGrowInBlocksAndReadTheirOwnBuffer) {
    MeshPoints *b = meshpnts_grabPolygon();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, 0);
    std::vector<double> want;
    for (int i = 0; i < 1023; ++i) {
        DPoint3d p = P(i);
        ASSERT_EQ(meshpnts_addPointToPolygon(b, &p), 0);
        want.push_back(i);
    }
    EXPECT_EQ(b->capacity, 1024);
    DPoint3d p = P(1023);
    ASSERT_EQ(meshpnts_addPointToPolygon(b, &p), 0);  // count + 1 >= capacity: grows
    want.push_back(1023);
    EXPECT_EQ(b->capacity, 2048);
    // From itself, with the range clamped to its points; several; indexed.
    ASSERT_EQ(meshpnts_addPointsFromPolygon(b, b, -5, 1 << 30), 0);
    want.insert(want.end(), want.begin(), want.end());
    EXPECT_TRUE(consistent(b, want));
    ASSERT_EQ(meshpnts_addPointsFromPolygon(b, b, 10, 12), 0);
    want.insert(want.end(), {10, 11, 12});
    std::vector<DPoint3d> more{P(7), P(8), P(9)};
    const int32_t idx[] = {2, 0, 1, 1};
    ASSERT_EQ(meshpnts_addPointsToPolygon(b, more.data(), 3), 0);
    ASSERT_EQ(meshpnts_addIndexedPointsToPolygon(b, more.data(), idx, 4), 0);
    want.insert(want.end(), {7, 8, 9, 9, 7, 8, 8});
    EXPECT_TRUE(consistent(b, want));
    // Its own points as a plain array, across a growth.
    const int32_t before = b->count, grow = b->capacity - b->count + 10;
    std::vector<double> own(want.begin(), want.begin() + grow);
    ASSERT_EQ(meshpnts_addPointsToPolygon(b, b->points, grow), 0);
    want.insert(want.end(), own.begin(), own.end());
    EXPECT_GT(b->count, before);
    const int32_t first[] = {0};
    ASSERT_EQ(meshpnts_addIndexedPointsToPolygon(b, b->points, first, 1), 0);
    want.push_back(want[0]);
    EXPECT_TRUE(consistent(b, want));
    EXPECT_EQ(meshpnts_expandPolygon(nullptr, 10), 3);
    EXPECT_EQ(meshpnts_expandPolygon(b, 10), 0);
    EXPECT_EQ(meshpnts_expandPolygon(b, 9000), 0);
    EXPECT_EQ(b->capacity, 9216);
    meshpnts_returnPolygon(b);
}

TEST_F(MeshPointsTest, ReverseTurnsOnlyThePoints) {
    MeshPoints *b = meshpnts_grabPolygon();
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 3; ++i) {
        DPoint3d p = P(i);
        DPoint2d uv{double(i), 0};
        ASSERT_EQ(meshpnts_addPointAndParameterToPolygon(b, &p, &uv), 0);
        b->flags[i] = i;
    }
    meshpnts_reversePointsInPolygon(b);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b->points[i].x, 2 - i);
        EXPECT_EQ(b->parameters[i].x, i);
        EXPECT_EQ(b->flags[i], i);
    }
    ZBPoint3i ip{1, 2, 3};
    b->count = 0;
    ASSERT_EQ(meshpnts_addIPointToPolygon(b, &ip), 0);
    EXPECT_EQ(b->count, 1);
    EXPECT_EQ(b->ipoints[0].z, 3);
    meshpnts_returnPolygon(b);
}

// Every growth under every allocation failure: a failed append writes
// nothing, keeps the capacity, sets overflow and returns 2; no block is lost
// (the host's leak check) and no array is overrun (the sanitizers).
TEST_F(MeshPointsTest, GrowthFailuresKeepTheBuffer) {
    qhtest::forEachAllocationFailure([] {
        MeshPoints *b = meshpnts_grabPolygon();
        if (!b) return true;
        std::vector<double> want;
        bool ok = true;
        auto step = [&](int32_t r, const std::vector<double> &added) {
            if (r == 0) {
                want.insert(want.end(), added.begin(), added.end());
            } else {
                ok = ok && r == 2 && b->overflow == 1;
            }
            ok = ok && consistent(b, want);
        };
        for (int round = 0; round < 3 && ok; ++round) {
            for (int i = 0; i < 700; ++i) {
                DPoint3d p = P(i);
                step(meshpnts_addPointToPolygon(b, &p), {double(i)});
            }
            std::vector<DPoint3d> run(600);
            std::vector<double> xs;
            for (int i = 0; i < 600; ++i) {
                run[size_t(i)] = P(i + 0.5);
                xs.push_back(i + 0.5);
            }
            step(meshpnts_addPointsToPolygon(b, run.data(), 600), xs);
            const int32_t idx[] = {3, 1};
            step(meshpnts_addIndexedPointsToPolygon(b, run.data(), idx, 2), {3.5, 1.5});
            std::vector<double> copy(want.begin(), want.begin() + std::min<size_t>(want.size(), 900));
            step(meshpnts_addPointsFromPolygon(b, b, 0, 899), copy);
            ZBPoint3i ip{1, 1, 1};
            int32_t before = b->count;
            int32_t r = meshpnts_addIPointToPolygon(b, &ip);
            if (r == 0) {
                ok = ok && b->ipoints[before].x == 1;
                b->count = before;  // keep the points' record simple
            } else {
                ok = ok && r == 2 && b->count == before;
            }
        }
        meshpnts_returnPolygon(b);
        meshpnts_terminate();
        return ok;
    });
}

TEST_F(MeshPointsTest, PoolsHandOutAndKeepTheirArrays) {
    std::vector<double *> d;
    for (int i = 0; i < 6; ++i) {
        d.push_back(meshpnts_grabDoubles(i == 0 ? -3 : 1500));
        ASSERT_NE(d.back(), nullptr);
    }
    EXPECT_EQ(meshpnts_grabDoubles(1), nullptr);  // a seventh
    double foreign[4];
    meshpnts_returnDoubles(foreign);              // ignored
    EXPECT_EQ(meshpnts_grabDoubles(1), nullptr);
    // Terminate frees only idle arrays: the ones handed out stay usable.
    meshpnts_terminate();
    for (double *a : d) a[1023] = 1;
    d[5][2047] = 2;
    meshpnts_returnDoubles(d[5]);
    EXPECT_EQ(meshpnts_grabDoubles(2000), d[5]);  // the returned slot, large enough
    std::vector<int32_t *> n;
    for (int i = 0; i < 10; ++i) n.push_back(meshpnts_grabInts(10));
    EXPECT_EQ(meshpnts_grabInts(1), nullptr);
    for (int32_t *a : n) meshpnts_returnInts(a);
    for (double *a : d) meshpnts_returnDoubles(a);
    meshpnts_terminate();
    EXPECT_EQ(qhMem_liveBlocks(QH_FAMILY_KEL), kelBlocksAtStart_);

    // Eight idle buffers are kept; a ninth is freed on return.
    std::vector<MeshPoints *> bufs;
    for (int i = 0; i < 9; ++i) bufs.push_back(meshpnts_grabPolygon());
    int64_t live = qhMem_liveBlocks(QH_FAMILY_KEL);
    for (int i = 0; i < 8; ++i) meshpnts_returnPolygon(bufs[size_t(i)]);
    EXPECT_EQ(qhMem_liveBlocks(QH_FAMILY_KEL), live);
    meshpnts_returnPolygon(bufs[8]);
    EXPECT_EQ(qhMem_liveBlocks(QH_FAMILY_KEL), live - 1);
    EXPECT_EQ(meshpnts_grabPolygon(), bufs[7]);
    meshpnts_returnPolygon(bufs[7]);
}

TEST_F(MeshPointsTest, PoolSlotsKeepTheirBlocksWhenGrowthFails) {
    double *a = meshpnts_grabDoubles(10);
    ASSERT_NE(a, nullptr);
    meshpnts_returnDoubles(a);
    qhMem_failAfter(1, 1);
    EXPECT_EQ(meshpnts_grabDoubles(5000), nullptr);
    qhMem_failAfter(0, 0);
    EXPECT_EQ(meshpnts_grabDoubles(1024), a);  // same block, same size
    meshpnts_returnDoubles(a);
}

struct Record {
    std::vector<DPoint2d> emitted;
    int evaluated = 0;
    int failOnEmit = -1;
    double radius = 0, tolerance = 0;  // chord-height test when set
};

int32_t record(MeshSample **s, int32_t count, void *ctx, int32_t code) {
    auto *r = static_cast<Record *>(ctx);
    if (code == -1) {
        for (int32_t i = 0; i < count; ++i) {
            const double t = s[i]->parameter.x;
            s[i]->point = {r->radius * std::cos(t), r->radius * std::sin(t), 0};
            ++r->evaluated;
        }
        return 0;
    }
    if (code == -2) {
        for (int32_t i = 0; i < count; ++i) {
            if (static_cast<int>(r->emitted.size()) == r->failOnEmit) return 7;
            r->emitted.push_back(s[i]->parameter);
        }
        return 0;
    }
    if (r->tolerance == 0) return 0;  // never flat
    // The middle's distance from the chord.
    const DPoint3d &a = s[0]->point, &m = s[1]->point, &b = s[2]->point;
    const double cx = b.x - a.x, cy = b.y - a.y, len = std::hypot(cx, cy);
    const double h = std::fabs(cx * (m.y - a.y) - cy * (m.x - a.x)) / len;
    return h <= r->tolerance;
}

TEST_F(MeshPointsTest, SubdivisionEmitsInOrder) {
    struct Case {
        int32_t n, expected;
    } cases[] = {{1, 65}, {3, 193}, {0, 65}, {-4, 65}};
    for (const Case &c : cases) {
        Record r;
        DPoint2d a{0, 0}, b{1, 2};
        EXPECT_EQ(meshpnts_subdivideOneD(&a, &b, c.n, 0, record, &r), 0);
        ASSERT_EQ(static_cast<int32_t>(r.emitted.size()), c.expected) << c.n;
        for (size_t i = 1; i < r.emitted.size(); ++i) EXPECT_GT(r.emitted[i].x, r.emitted[i - 1].x);
        EXPECT_EQ(r.emitted.front().x, 0);
        EXPECT_EQ(r.emitted.back().y, 2);
    }
    Record stop;
    stop.failOnEmit = 10;
    DPoint2d a{0, 0}, b{1, 0};
    EXPECT_EQ(meshpnts_subdivideOneD(&a, &b, 2, 0, record, &stop), 7);
    EXPECT_EQ(stop.emitted.size(), 10u);
}

// Arcs stroked with a chord-height test: every chord keeps within the
// tolerance (the sagitta of m equal chords is r(1 - cos(pi/m))).
TEST_F(MeshPointsTest, StrokedArcsKeepWithinTheirTolerance) {
    for (double tol : {1e-1, 1e-2, 1e-3}) {
        Record r;
        r.radius = 5;
        r.tolerance = tol;
        DPoint2d a{0, 0}, b{M_PI, 0};
        ASSERT_EQ(meshpnts_subdivideOneD(&a, &b, 2, 0, record, &r), 0);
        for (size_t i = 1; i < r.emitted.size(); ++i) {
            const double step = r.emitted[i].x - r.emitted[i - 1].x;
            ASSERT_GT(step, 0);
            // A chord over the angle step deviates by r(1 - cos(step/2)).
            const double sagitta = r.radius * (1 - std::cos(step / 2));
            EXPECT_LE(sagitta, tol + 1e-12) << "chord " << i;
        }
        // No finer than needed by more than a level: m chords of the whole.
        const double m = static_cast<double>(r.emitted.size() - 1);
        EXPECT_LE(r.radius * (1 - std::cos(M_PI / (2 * m))), tol);
    }
}

}  // namespace
