#!/usr/bin/python3
"""Loading a design file of 10^6 elements, side by side with Debian's
Python 3 json.load of the same file (best of 3 each, in the same run).

Usage: host_design_compare.py BUILD_BENCH_DIR [ELEMENTS]

Writes the file with host_design_generate.py, runs bin/host_design_bench on
it (load, then a whole scan: kelScan_file positions and kelElmdscr_read of
each element) and prints ns per element and the ratio ours / json.load.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from benchlib import record

HERE = os.path.dirname(os.path.abspath(__file__))

# The peer is Debian's own interpreter's json.load.
if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    bench = os.path.join(build, "bin", "host_design_bench")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "design.json")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "host_design_generate.py"), path, str(n)], check=True)
        size = os.path.getsize(path)
        env = dict(os.environ, QH_DESIGN_BENCH_FILE=path)
        out = subprocess.run([bench, "--benchmark_format=json"], env=env, check=True,
                             capture_output=True, text=True).stdout
        res = {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]}
        best = None
        for _ in range(3):
            t = time.perf_counter()
            with open(path) as f:
                json.load(f)
            t = time.perf_counter() - t
            best = t if best is None or t < best else best
    load = res["BM_DesignLoad"]
    scan = res["BM_DesignScan"]
    elements = load["elements"]
    ours_ms = load["best_ms"]
    record(f"design file load, {elements:.0f} elements", ours_ms, best * 1000, "Python json.load")
    print(f"design file: {elements:.0f} elements, {size / 1e6:.0f} MB")
    print(f"{'':24}{'ours':>12}{'json.load':>12}{'ratio':>8}")
    print(f"{'load, ms':24}{ours_ms:12.0f}{best * 1000:12.0f}{ours_ms / (best * 1000):8.2f}")
    print(f"{'load, ns per element':24}{ours_ms * 1e6 / elements:12.0f}{best * 1e9 / elements:12.0f}")
    print(f"{'scan, ns per element':24}{scan['best_ms'] * 1e6 / scan['elements']:12.0f}{'-':>12}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
