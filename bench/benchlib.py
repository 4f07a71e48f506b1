"""What the comparison scripts share: best-of timing, reading a Google
Benchmark program's JSON, and recording each comparison for the report.

A record is one comparison of the same work on both sides: `ours` and
`theirs` in the same unit, the ratio ours / theirs (so below 1 is better for
a cost such as time, memory or error), the peer named, and the goal ratio
when there is one. `./build.sh bench` sets QH_BENCH_RESULTS; bench/report.py
gathers every script's records into build-bench/report.md and ratios.svg.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

_script = os.path.splitext(os.path.basename(sys.argv[0]))[0]


def best_of(n, fn):
    """Shortest of n runs of fn, in milliseconds."""
    best = None
    for _ in range(n):
        t = time.perf_counter()
        fn()
        t = time.perf_counter() - t
        best = t if best is None or t < best else best
    return best * 1000.0


def run_bench(program, *args, env=None):
    """Runs a Google Benchmark program; {name: benchmark record} of the
    iteration runs (the fastest when repeated), real_time in milliseconds."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "out.json")
        subprocess.run([program, "--benchmark_out=" + path, "--benchmark_out_format=json", *args], check=True,
                       capture_output=True, text=True, env=env)
        with open(path) as f:
            results = json.load(f)["benchmarks"]
    out = {}
    for b in results:
        if b.get("run_type", "iteration") != "iteration":
            continue
        b = dict(b)
        b["real_time"] *= {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
        b["cpu_time"] *= {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
        if b["name"] not in out or b["real_time"] < out[b["name"]]["real_time"]:
            out[b["name"]] = b
    return out


def record(name, ours, theirs, peer, unit="ms", goal=None, note=""):
    """Keeps one comparison for the report (ours and theirs are costs in
    `unit`; for a rate, pass its inverse). Returns ours / theirs."""
    ratio = ours / theirs if theirs else float("inf")
    folder = os.environ.get("QH_BENCH_RESULTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, _script + ".jsonl"), "a") as f:
            f.write(json.dumps({"script": _script, "name": name, "ours": ours, "theirs": theirs,
                                "peer": peer, "unit": unit, "ratio": ratio, "goal": goal,
                                "note": note}) + "\n")
    return ratio


def record_rate(name, ours, theirs, peer, unit, goal=None, note=""):
    """The same for rates (higher is better, such as Mpixel/s): keeps the
    rates as they are and the cost ratio theirs / ours."""
    folder = os.environ.get("QH_BENCH_RESULTS")
    ratio = theirs / ours if ours else float("inf")
    if folder:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, _script + ".jsonl"), "a") as f:
            f.write(json.dumps({"script": _script, "name": name, "ours": ours, "theirs": theirs,
                                "peer": peer, "unit": unit, "ratio": ratio, "goal": goal,
                                "note": note}) + "\n")
    return ratio
