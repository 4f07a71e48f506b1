// Loading a design file of a million elements, then scanning it whole:
// positions through kelScan_file and kelElmdscr_read of each element.
// The file is QH_DESIGN_BENCH_FILE, or one written by the generator script.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "quillhost/design.h"

namespace {

// The environment variable wins and is returned as it stands. Otherwise the file is generated once
// per process and its path is kept for later calls; an empty string means that the generator
// failed.
std::string designFile() {
    if (const char *f = std::getenv("QH_DESIGN_BENCH_FILE")) return f;
    static std::string made;
    if (made.empty()) {
        made = "/tmp/quillhost_design_bench.json";
        std::string cmd = std::string("/usr/bin/python3 ") + QH_BENCH_DIR + "/host_design_generate.py " + made;
        // Clearing the path marks the failure, so the next call runs the generator again instead
        // of returning a file that may not be complete.
        if (std::system(cmd.c_str()) != 0) made.clear();
    }
    return made;
}

// Counters: elements, and best_ms, the fastest iteration.
void BM_DesignLoad(benchmark::State &state) {
    std::string f = designFile();
    char err[512];
    int64_t elements = 0;
    // Larger than any real timing, so the first iteration always replaces it.
    double best = 1e300;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (qhDesign_load(f.c_str(), err, sizeof err, nullptr) != 0) {
            state.SkipWithError(err);
            return;
        }
        // The clock is read before the bookkeeping below, so best_ms covers the load alone.
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        state.PauseTiming();
        // The count has to be taken before the reset discards the design, and the reset has to
        // come before the next iteration loads it again. Both are kept out of the library's own
        // timing.
        elements = kelDesign_elementCount(0);
        qhDesign_reset();
        state.ResumeTiming();
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["best_ms"] = best;
    // Milliseconds times 1e6 are nanoseconds: 500 ms for 1 000 000 elements gives 500. The divisor
    // falls back to 1 so that an empty design does not divide by zero.
    state.counters["ns_per_element"] = best * 1e6 / static_cast<double>(elements ? elements : 1);
}

void BM_DesignScan(benchmark::State &state) {
    std::string f = designFile();
    char err[512];
    // Loaded once ahead of the loop, so the iterations time only the scan and the element reads;
    // the design is dropped after the counters are set.
    if (qhDesign_load(f.c_str(), err, sizeof err, nullptr) != 0) {
        state.SkipWithError(err);
        return;
    }
    // Counted in 16-bit words. A file position takes two of them, so one call can deliver up to
    // 200 positions.
    std::vector<uint16_t> buf(400);
    int64_t read = 0;
    double best = 1e300;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        KelScanList l;
        kelScan_initScanlist(&l);
        kelScan_noRangeCheck(&l);
        l.scanMode = KEL_SCAN_TOPLEVEL;
        kelScan_initialize(0, &l);
        // Restarted in each iteration, so the counter reports the elements of one pass and not the
        // sum of all passes.
        read = 0;
        int32_t st, words;
        // The body runs before the status is tested, so positions delivered by the final call,
        // which no longer reports more, are processed too.
        do {
            st = kelScan_file(buf.data(), 400, &words);
            // Testing i + 1 keeps a lone trailing word from being read as half a position.
            for (int32_t i = 0; i + 1 < words; i += 2) {
                ElementDescr *d = nullptr;
                // The low word comes first: 0x0010 followed by 0x0002 gives position 0x00020010.
                kelElmdscr_read(&d, buf[i] | buf[i + 1] << 16, 0, 0, nullptr);
                benchmark::DoNotOptimize(d);
                // Each descriptor is freed before the next read, so memory stays flat over the
                // scan, and the freeing counts towards the time per element.
                kelElmdscr_freeAll(&d);
                ++read;
            }
        } while (st == KEL_SCAN_MORE);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["elements"] = static_cast<double>(read);
    state.counters["best_ms"] = best;
    state.counters["ns_per_element"] = best * 1e6 / static_cast<double>(read ? read : 1);
    qhDesign_reset();
}

BENCHMARK(BM_DesignLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DesignScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
