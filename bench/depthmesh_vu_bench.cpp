// Graph building blocks: loop building, lexical sort and heap, copying a
// graph onto the state stack, edge removal.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "depthmesh/vu.h"

namespace {

// Times vu graph operations on a ring of points whose radius varies around the origin. circle uses
// a fixed seed, so a given size yields the same ring in each benchmark. Each function builds its
// graph with vu_makeLoopFromArray and releases it with vu_freeVuSet; what differs is whether that
// happens inside the timed loop, once around it, or with the clock paused.
std::vector<DPoint2d> circle(int n) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> r(0.5, 1.0);
    std::vector<DPoint2d> p;
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n, d = r(rng);
        p.push_back({d * std::cos(a), d * std::sin(a)});
    }
    return p;
}

void MakeLoop(benchmark::State &st) {
    auto pts = circle(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        VuSet *s = vu_newVuSet(0);
        benchmark::DoNotOptimize(vu_makeLoopFromArray(s, pts.data(), static_cast<int32_t>(pts.size()), 1, 1));
        vu_freeVuSet(s);
    }
    st.SetComplexityN(st.range(0));
}

void LexicalSortAndHeap(benchmark::State &st) {
    auto pts = circle(static_cast<int>(st.range(0)));
    VuSet *s = vu_newVuSet(0);
    vu_makeLoopFromArray(s, pts.data(), static_cast<int32_t>(pts.size()), 1, 1);
    // Both arrays are reused across passes and cleared before refilling, so the cost of creating
    // them stays out of the timing.
    VuArray *a = vu_arrayNew(), *h = vu_arrayNew();
    for (auto _ : st) {
        vu_arrayClear(a);
        for (VuP n = vu_firstNodeInGraph(s); n; n = vu_nextNodeInGraph(s, n)) vu_arrayAdd(a, n);
        vu_sortArrayToHeap(a);
        vu_arrayClear(h);
        // The test comes before the decrement, so a size of 3 visits 2, 1, 0 and an empty array
        // visits nothing.
        for (int32_t i = vu_arraySize(a); i-- > 0;) vu_heapInsert(h, vu_arrayGetVuP(a, i));
        VuP out;
        while (vu_heapRemoveMin(h, &out)) benchmark::DoNotOptimize(out);
    }
    vu_arrayFree(a);
    vu_arrayFree(h);
    vu_freeVuSet(s);
    st.SetComplexityN(st.range(0));
}

void PushCopyAndClear(benchmark::State &st) {
    auto pts = circle(static_cast<int>(st.range(0)));
    VuSet *s = vu_newVuSet(0);
    vu_makeLoopFromArray(s, pts.data(), static_cast<int32_t>(pts.size()), 1, 1);
    for (auto _ : st) {
        // The clear is timed along with the push.
        vu_stackPushCopy(s);
        vu_stackClearAll(s);
    }
    vu_freeVuSet(s);
    st.SetComplexityN(st.range(0));
}

void FreeMarkedEdges(benchmark::State &st) {
    auto pts = circle(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        // Removing edges alters the graph, so each pass needs a new one, built and marked with the
        // clock stopped.
        st.PauseTiming();
        VuSet *s = vu_newVuSet(0);
        vu_makeLoopFromArray(s, pts.data(), static_cast<int32_t>(pts.size()), 1, 1);
        // Marks the edge at every third node visited (3, 6, 9 and so on) with the same mask that
        // vu_freeMarkedEdges is given.
        int k = 0;
        for (VuP n = vu_firstNodeInGraph(s); n; n = vu_nextNodeInGraph(s, n))
            if (++k % 3 == 0) vu_setMaskAroundEdge(n, 0x1000000);
        st.ResumeTiming();
        vu_freeMarkedEdges(s, 0x1000000);
        st.PauseTiming();
        vu_freeVuSet(s);
        // Restarts the clock so that the loop leaves the body in the running state it was entered
        // with.
        st.ResumeTiming();
    }
    st.SetComplexityN(st.range(0));
}

#define SIZES RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)->Complexity()
BENCHMARK(MakeLoop)->SIZES;
BENCHMARK(LexicalSortAndHeap)->SIZES;
BENCHMARK(PushCopyAndClear)->SIZES;
BENCHMARK(FreeMarkedEdges)->SIZES;

}  // namespace

BENCHMARK_MAIN();
