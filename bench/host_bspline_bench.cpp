// B-spline evaluation: 100 000 points of one cubic of 200 poles (plain and
// rational), and the 100-steps-a-span polyline. --write-curve FILE writes the
// curve and parameters for host_bspline_compare.py, which times SciPy on them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quillhost/bspline.h"

namespace {

// The order is one more than the degree, so 4 goes with a cubic, and the knot vector needs kPoles
// + kOrder = 204 entries.
constexpr int32_t kPoles = 200, kOrder = 4, kPoints = 100000;

// Owns every array the benchmarks read. The curves it hands out only point into these vectors, so
// the fixture must outlive them and the vectors must not be resized afterwards.
struct Fixture {
    std::vector<DPoint3d> poles;
    std::vector<double> weights, knots, params;
    Fixture() {
        for (int32_t i = 0; i < kPoles; ++i) {
            double t = 0.1 * i;
            poles.push_back({std::cos(t) * (1 + 0.01 * i), std::sin(t), 0.05 * i});
            // The squared sine keeps each weight between 1.0 and 1.5, so the weights are always
            // positive and vary enough that the rational curve differs from the plain one.
            weights.push_back(1.0 + 0.5 * std::sin(0.7 * i) * std::sin(0.7 * i));
        }
        knots.resize(kPoles + kOrder);
        kelBspline_uniformKnots(knots.data(), kPoles, kOrder);
        // Midpoints of 100 000 equal cells, rising from 0.000005 to 0.999995, so neither 0 nor 1
        // itself is evaluated.
        for (int32_t i = 0; i < kPoints; ++i) params.push_back((i + 0.5) / kPoints);
    }
    // Builds a descriptor that borrows the fixture's arrays. A null weight pointer selects the
    // plain form; poles and knots are the same in both forms, so the two timings differ only by
    // the rational work.
    KelBsplineCurve curve(bool rational) {
        return {kOrder, kPoles, 0, 0, poles.data(), rational ? weights.data() : nullptr, knots.data()};
    }
};

// Built on the first call and shared from then on. Callers fetch it before their timed loop, which
// keeps the setup out of the results.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_EvaluatePoints(benchmark::State &state) {
    Fixture &f = fixture();
    KelBsplineCurve c = f.curve(state.range(0) != 0);
    std::vector<DPoint3d> out(kPoints);
    for (auto _ : state) {
        for (int32_t i = 0; i < kPoints; ++i) kelBspline_evaluateCurvePoint(&out[i], nullptr, &c, f.params[i]);
        benchmark::DoNotOptimize(out.data());
    }
    // The total over all iterations, which kIsRate divides by the elapsed time: 10 iterations make
    // 1.0 million points, and over 0.5 s that reads as 2.
    state.counters["Mpoint/s"] = benchmark::Counter(double(kPoints) * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluatePoints)->ArgName("rational")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same points in one call, like SciPy's call on the parameter array.
void BM_EvaluatePointArray(benchmark::State &state) {
    Fixture &f = fixture();
    KelBsplineCurve c = f.curve(state.range(0) != 0);
    std::vector<DPoint3d> out(kPoints);
    for (auto _ : state) {
        kelBspline_evaluateCurvePoints(out.data(), f.params.data(), kPoints, &c);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mpoint/s"] = benchmark::Counter(double(kPoints) * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluatePointArray)->ArgName("rational")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Polyline(benchmark::State &state) {
    Fixture &f = fixture();
    KelBsplineCurve c = f.curve(false);
    // Declared outside the loop because the counter needs it afterwards. The same curve and step
    // count are used in each iteration, so the last count stands for all of them.
    int32_t n = 0;
    for (auto _ : state) {
        DPoint3d *pts = nullptr;
        kelBspline_evaluateCurve(&c, 100.0, &pts, &n);
        benchmark::DoNotOptimize(pts);
        // The point array belongs to the caller and is released in each iteration, so the cost of
        // freeing it is part of the measured time.
        dlmSystem_kelFree(pts);
    }
    state.counters["Mpoint/s"] = benchmark::Counter(double(n) * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Polyline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-curve") == 0) {
        // Knots, then poles and weights, then the parameters, one number a line.
        Fixture &f = fixture();
        FILE *out = std::fopen(argv[2], "w");
        if (!out) return 1;
        std::fprintf(out, "%d %d %d\n", kOrder, kPoles, kPoints);
        // Seventeen significant digits are enough for a double to survive the trip through text
        // unchanged, so the reader works on exactly the same curve.
        for (double k : f.knots) std::fprintf(out, "%.17g\n", k);
        for (int32_t i = 0; i < kPoles; ++i)
            std::fprintf(out, "%.17g %.17g %.17g %.17g\n", f.poles[i].x, f.poles[i].y, f.poles[i].z, f.weights[i]);
        for (double u : f.params) std::fprintf(out, "%.17g\n", u);
        // Buffered output may fail only when it is flushed, so the result of the close decides the
        // exit code.
        return std::fclose(out) == 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
