// Depth-tested span fills into a 4096 x 4096 array beside a plain
// compare-and-store loop over the same array, and scan conversion of
// polygons with 10 to 10^5 edges and many holes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "depthmesh/zbarray.h"
#include "depthmesh/zbpoly.h"
#include "zbuffer/zbarray_internal.h"

namespace {

// Measures depth-tested writing in two ways: filling whole rows of a square array, and scan
// converting polygons with holes. BM_SpanFill and BM_PlainCompareAndStore share the array from
// bigArray, so the second to run starts from the depths the first left there. BM_PolygonWithHoles
// has an array of its own and brackets its work with zbpoly_initSession and
// zbpoly_terminateSession. Within that session each pass goes through start, one call per loop,
// and finish.
constexpr int32_t kSide = 4096;

// Created on the first call and kept for the whole process. The bounds are inclusive, hence kSide
// - 1 for 4096 cells per side.
ZBArray *bigArray() {
    static ZBArray *a = [] {
        ZBArray *n = zbarray_new(0, 0, kSide - 1, kSide - 1);
        zbarray_reset(n, ZBARRAY_EMPTY_BITS);
        return n;
    }();
    return a;
}

// Each pass ramps the depth along the row the other way, so about half the
// cells are replaced.
void BM_SpanFill(benchmark::State &state) {
    ZBArray *a = bigArray();
    ZBEdgeStepper l{}, r{};
    // The span's ends lie one cell outside the array on either side, so columns 0 to 4095 fall
    // strictly between them.
    l.rowEndX = -1;
    r.rowStartX = kSide;
    int64_t pass = 0;
    for (auto _ : state) {
        bool up = pass++ & 1;
        l.rowEndZ = up ? 0.0f : 5000.0f;
        r.rowStartZ = up ? 5000.0f : 0.0f;
        for (int32_t y = 0; y < kSide; ++y) {
            l.rowY = y;
            zbarray_fillHorizontalScan(a, &l, &r);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_SpanFill)->Unit(benchmark::kMillisecond);

void BM_PlainCompareAndStore(benchmark::State &state) {
    ZBArray *a = bigArray();
    int64_t pass = 0;
    for (auto _ : state) {
        bool up = pass++ & 1;
        float zl = up ? 0.0f : 5000.0f, zr = up ? 5000.0f : 0.0f;
        // From column -1 to column 4096 is 4097 steps, which matches the span set up in
        // BM_SpanFill. With a ramp from 0 to 5000, cell 0 gets about 1.22 and cell 4095 about
        // 4998.78.
        float dz = (zr - zl) / float(kSide + 1);
        for (int32_t y = 0; y < kSide; ++y) {
            float *row = a->cells + size_t(y) * kSide;
            for (int32_t i = 0; i < kSide; ++i) {
                float z = zl + dz * float(i + 1);
                if (z > row[i]) row[i] = z;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_PlainCompareAndStore)->Unit(benchmark::kMillisecond);

// An outer ring (at most 2000 vertices, so that they stay distinct cells) and
// holes of 8 edges making up the rest, inside a 2048 x 2048 array.
std::vector<std::vector<ZBPoint3i>> polygonWithHoles(int64_t edges) {
    std::vector<std::vector<ZBPoint3i>> loops;
    const double c = 1024, R = 1000;
    // Small inputs become a ring without holes. For 100 edges the ring takes 50 and 6 holes take
    // 48, so 98 are made; for 10^5 the ring is capped at 2000 and 12250 holes supply the rest.
    int64_t outer = edges < 24 ? edges : std::clamp<int64_t>(edges / 2, 3, 2000);
    std::vector<ZBPoint3i> ring;
    for (int64_t i = 0; i < outer; ++i) {
        double t = 2 * M_PI * double(i) / double(outer);
        ring.push_back({int32_t(std::lround(c + R * std::cos(t))),
                        int32_t(std::lround(c + R * std::sin(t))), int32_t(1000 + i % 97)});
    }
    loops.push_back(ring);
    int64_t holes = (edges - outer) / 8;
    // At least one hole is assumed here so that cellSize never divides by zero.
    int64_t side = int64_t(std::ceil(std::sqrt(double(std::max<int64_t>(holes, 1)))));
    // The hole grid spans 1200 cells around the centre; its corners are about 849 from the centre,
    // inside the ring's radius of 1000. A radius of 0.35 of a grid cell leaves a gap between
    // neighbours.
    double cellSize = 1200.0 / double(side), hr = cellSize * 0.35;
    for (int64_t h = 0; h < holes; ++h) {
        double hx = c - 600 + cellSize * (double(h % side) + 0.5),
               hy = c - 600 + cellSize * (double(h / side) + 0.5);
        std::vector<ZBPoint3i> hole;
        for (int k = 0; k < 8; ++k) {
            double t = 2 * M_PI * k / 8;
            hole.push_back({int32_t(std::lround(hx + hr * std::cos(t))),
                            int32_t(std::lround(hy + hr * std::sin(t))), 1000});
        }
        loops.push_back(hole);
    }
    return loops;
}

void BM_PolygonWithHoles(benchmark::State &state) {
    auto loops = polygonWithHoles(state.range(0));
    ZBArray *a = zbarray_new(0, 0, 2047, 2047);
    zbarray_reset(a, ZBARRAY_EMPTY_BITS);
    zbpoly_initSession();
    ZBBox box{0, 0, 2047, 2047};
    int64_t edges = 0;
    for (auto _ : state) {
        zbpoly_startPolygon();
        // Each call overwrites edges, so the counters report what the last loop's call returned.
        for (auto &l : loops) edges = zbpoly_addLoopToPolygon(l.data(), int32_t(l.size()));
        zbpoly_finishPolygon(a, &box);
    }
    state.counters["edges"] = double(edges);
    state.counters["edges/s"] =
        benchmark::Counter(double(edges) * double(state.iterations()), benchmark::Counter::kIsRate);
    zbpoly_terminateSession();
    zbarray_free(a);
}
BENCHMARK(BM_PolygonWithHoles)
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
