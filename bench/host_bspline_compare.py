#!/usr/bin/python3
"""B-spline point evaluation side by side with SciPy: the same cubic of 200
poles at the same 100 000 parameters, plain and rational (homogeneous poles,
divided by the weight), SciPy called once on the whole parameter array.
argv[1]: the build-bench folder."""
import json, os, subprocess, sys, tempfile, time

try:
    import numpy as np
    from scipy.interpolate import BSpline
except ImportError:
    if sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise
from benchlib import record_rate

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "host_bspline_bench")
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "curve.txt")
    subprocess.run([bench, "--write-curve", path], check=True)
    with open(path) as f:
        order, poles, points = (int(x) for x in f.readline().split())
        knots = np.array([float(f.readline()) for _ in range(poles + order)])
        pw = np.array([[float(x) for x in f.readline().split()] for _ in range(poles)])
        params = np.array([float(f.readline()) for _ in range(points)])
r = subprocess.run([bench, "--benchmark_filter=BM_EvaluatePoint", "--benchmark_format=json"],
                   check=True, capture_output=True, text=True)
ours = {b["name"]: b["Mpoint/s"] for b in json.loads(r.stdout)["benchmarks"]}

def best_of(fn, n=3):
    best = None
    for _ in range(n):
        t = time.perf_counter()
        fn()
        dt = time.perf_counter() - t
        best = dt if best is None or dt < best else best
    return best

plain = BSpline(knots, pw[:, :3], order - 1)
homog = BSpline(knots, np.hstack([pw[:, :3] * pw[:, 3:], pw[:, 3:]]), order - 1)
def rational():
    h = homog(params)
    return h[:, :3] / h[:, 3:]
for name, fn in (("plain", lambda: plain(params)), ("rational", rational)):
    theirs = points / best_of(fn) / 1e6
    one = ours["BM_EvaluatePoints/rational:%d" % (name == "rational")]
    array = ours["BM_EvaluatePointArray/rational:%d" % (name == "rational")]
    record_rate(f"B-spline cubic, 200 poles, {name}, {points} points", array, theirs, "SciPy BSpline",
                "Mpoint/s")
    print(f"cubic, 200 poles, {points} points, {name}: ours {array:.1f} Mpoint/s in one call "
          f"({one:.1f} point by point), SciPy BSpline {theirs:.1f} Mpoint/s (ratio {array / theirs:.2f})")
