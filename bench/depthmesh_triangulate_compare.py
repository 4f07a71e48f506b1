#!/usr/bin/python3
"""Triangulation of a random polygon and of a square with holes beside the
GLU tessellator (odd winding, the same loops, triangle counts and areas
checked equal by the program before timing) at 10^3 and 10^4 vertices.
argv[1]: the build-bench folder."""
import os
import sys

from benchlib import record, run_bench

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
o = run_bench(os.path.join(build, "bin", "depthmesh_triangulate_bench"),
              "--benchmark_filter=/(1000|10000)$", "--benchmark_min_time=0.3", "--benchmark_repetitions=3")
print(f"{'loops':16} {'vertices':>9} {'ours ms':>9} {'GLU ms':>9} {'ratio':>6}")
for kind, label in (("RandomPolygon", "random polygon"), ("Holes", "square with holes")):
    for n in (1000, 10000):
        mine, glu = o[f"Ours_{kind}/{n}"], o[f"Glu_{kind}/{n}"]
        ratio = record(f"triangulate {label}, {int(mine['vertices'])} vertices", mine["real_time"],
                       glu["real_time"], "GLU tessellator", goal=0.5 if n == 1000 else None)
        print(f"{label:16} {int(mine['vertices']):9d} {mine['real_time']:9.2f} {glu['real_time']:9.2f} {ratio:6.2f}")
