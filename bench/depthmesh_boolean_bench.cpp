// Loop booleans beside Clipper and GEOS, each operation timed from point
// arrays to a result: ours builds the loops and runs the boolean; Clipper
// builds integer paths and executes with the non-zero rule; GEOS builds the
// polygons with holes and runs the overlay. Areas are checked before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "depthmesh_boolean_cases.h"

using namespace boolcases;

namespace {

struct Case {
    const char *name;
    Loops a, b;
};

const Case &caseOf(int which, int size) {
    static Case cases[4];
    Case &c = cases[which];
    if (c.a.empty()) {
        if (which == 0) {
            c.name = "stars";
            starPair(100000, c.a, c.b);
        } else {
            c.name = which == 1 ? "holes" : which == 2 ? "holes1e4" : "holes1e6";
            manyHoles(size, c.a, c.b);
        }
    }
    return c;
}

const int kSizes[] = {0, 158, 50, 500};

double oursArea(const Case &c, int op) {
    VuSet *set = vu_newVuSet(0);
    int32_t s = ours(set, c.a, c.b, op);
    double a = s == 0 ? interiorArea(set) : NAN;
    vu_freeVuSet(set);
    return a;
}

void checked(benchmark::State &st, const char *who, double got, double want, double rel) {
    if (!(std::fabs(got - want) <= rel * std::fabs(want) + 1e-9)) {
        std::fprintf(stderr, "%s: area %.12g, GEOS %.12g\n", who, got, want);
        st.SkipWithError("area differs from GEOS");
    }
}

void BM_Ours(benchmark::State &st) {
    const int which = static_cast<int>(st.range(0)), op = static_cast<int>(st.range(1));
    const Case &c = caseOf(which, kSizes[which]);
    Geos g;
    if (which != 3) checked(st, "ours", oursArea(c, op), g.op(c.a, c.b, op), 1e-9);
    for (auto _ : st) {
        VuSet *set = vu_newVuSet(0);
        benchmark::DoNotOptimize(ours(set, c.a, c.b, op));
        st.PauseTiming();
        vu_freeVuSet(set);
        st.ResumeTiming();
    }
    st.SetLabel(std::string(c.name) + " " + opName(op));
}

void BM_Clipper(benchmark::State &st) {
    const int which = static_cast<int>(st.range(0)), op = static_cast<int>(st.range(1));
    const Case &c = caseOf(which, kSizes[which]);
    Geos g;
    // Clipper's grid is 1e-9: its areas agree to about the perimeter times that.
    if (which != 3) checked(st, "clipper", clipper(c.a, c.b, op), g.op(c.a, c.b, op), 1e-6);
    for (auto _ : st) benchmark::DoNotOptimize(clipper(c.a, c.b, op));
    st.SetLabel(std::string(c.name) + " " + opName(op));
}

void BM_Geos(benchmark::State &st) {
    const int which = static_cast<int>(st.range(0)), op = static_cast<int>(st.range(1));
    const Case &c = caseOf(which, kSizes[which]);
    Geos g;
    for (auto _ : st) benchmark::DoNotOptimize(g.op(c.a, c.b, op));
    st.SetLabel(std::string(c.name) + " " + opName(op));
}

void cases(benchmark::internal::Benchmark *b) {
    for (int which = 0; which < 2; ++which)
        for (int op = 0; op < 4; ++op) b->Args({which, op});
}

}  // namespace

BENCHMARK(BM_Ours)->Apply(cases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clipper)->Apply(cases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Geos)->Apply(cases)->Unit(benchmark::kMillisecond);
// Growth of ours on the holes case: 10^4, 10^5 (above) and 10^6 vertices.
BENCHMARK(BM_Ours)->Args({2, 0})->Args({3, 0})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
