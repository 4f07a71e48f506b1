#!/usr/bin/env bash
# quillhost triangulate against Shapely: accepted loops give triangles whose
# area is the odd-rule area (the symmetric difference of the loops taken one
# by one) and whose centres lie inside it; loops that cross, overlap or touch
# are refused naming the two loops and the point; loops of fewer than three
# distinct points are left out with a note.
set -euo pipefail
HOST=$1
exec /usr/bin/python3 - "$HOST" <<'EOF'
import math, random, subprocess, sys, tempfile, os
from shapely.geometry import LinearRing, Polygon, Point

host = sys.argv[1]
tmp = tempfile.mkdtemp()
failures = []

def run(loops):
    path = os.path.join(tmp, "loops.txt")
    with open(path, "w") as f:
        f.write("\n\n".join("\n".join("%r %r" % p for p in l) for l in loops) + "\n")
    r = subprocess.run([host, "triangulate", path], capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr

def odd_region(loops):
    region = None
    for l in loops:
        if len(set(l)) < 3:
            continue
        p = Polygon(l)
        region = p if region is None else region.symmetric_difference(p)
    return region

def accepted(name, loops):
    rc, out, err = run(loops)
    if rc != 0:
        failures.append("%s: exit %d: %s" % (name, rc, err.strip()))
        return
    region = odd_region(loops)
    area = 0.0
    for line in out.splitlines():
        v = [float(t) for t in line.split()]
        a = ((v[2] - v[0]) * (v[5] - v[1]) - (v[3] - v[1]) * (v[4] - v[0])) / 2
        area += abs(a)
        c = Point((v[0] + v[2] + v[4]) / 3, (v[1] + v[3] + v[5]) / 3)
        if not region.buffer(1e-9).contains(c):
            failures.append("%s: triangle %s outside the odd-rule region" % (name, line))
            break
    if not math.isclose(area, region.area, rel_tol=1e-9, abs_tol=1e-9):
        failures.append("%s: triangle area %r, odd-rule area %r" % (name, area, region.area))
    return err

def refused(name, loops, a, b, verb, at):
    rc, out, err = run(loops)
    want = "loops %d and %d %s at (%s)" % (a, b, verb, at)
    if rc != 1 or want not in err or out:
        failures.append("%s: exit %d, stderr %r; wanted exit 1 and %r" % (name, rc, err.strip(), want))

sq = lambda x, y, s: [(x, y), (x + s, y), (x + s, y + s), (x, y + s)]

accepted("square", [sq(0, 0, 10)])
accepted("square with holes", [sq(0, 0, 10), sq(1, 1, 2), sq(5, 5, 3), sq(1, 6, 1)])
accepted("nested three deep", [sq(0, 0, 10), sq(2, 2, 6), sq(4, 4, 2)])
accepted("two apart", [sq(0, 0, 1), sq(3, 0, 1)])
accepted("closed loop, repeated points", [[(0, 0), (4, 0), (4, 0), (4, 4), (0, 4), (0, 0)]])
random.seed(5)
for k in range(5):
    n = 20 + 30 * k
    radii = [0.5 + 0.5 * random.random() for i in range(n)]
    star = [(r * math.cos(2 * math.pi * i / n), r * math.sin(2 * math.pi * i / n)) for i, r in enumerate(radii)]
    holes = [[(x * 0.05 + cx, y * 0.05 + cy) for x, y in star[::3]] for cx, cy in ((0, 0), (0.2, 0.1))]
    accepted("random star %d with holes" % n, [star] + holes)
err = accepted("a 2-point and a 1-point loop left out", [sq(0, 0, 10), [(5, 5), (6, 6)], [(1, 1)], sq(2, 2, 1)])
for n in (2, 3):
    if err is not None and "loop %d has fewer than three distinct points; left out" % n not in err:
        failures.append("no note for loop %d: %r" % (n, err))

# Uneven stars, some crossing themselves: refused exactly when Shapely finds
# the ring not simple; the others are accepted with the odd-rule area.
simple_seen = crossing_seen = 0
for k in range(40):
    n = 6 + k
    ring = [((0.3 + 0.7 * random.random()) * math.cos(2 * math.pi * i / n),
             (0.3 + 0.7 * random.random()) * math.sin(2 * math.pi * i / n)) for i in range(n)]
    if LinearRing(ring).is_simple:
        simple_seen += 1
        accepted("uneven star %d" % k, [ring])
    else:
        crossing_seen += 1
        rc, out, err = run([ring])
        if rc != 1 or "loops 1 and 1 " not in err:
            failures.append("uneven star %d crosses itself (Shapely) but exit %d, %r" % (k, rc, err.strip()))
if not simple_seen or not crossing_seen:
    failures.append("uneven stars: %d simple, %d crossing" % (simple_seen, crossing_seen))

refused("overlapping squares", [sq(0, 0, 2), sq(1, 1, 2)], 1, 2, "cross", "1, 2")
refused("bow-tie", [[(0, 0), (2, 2), (2, 0), (0, 2)]], 1, 1, "cross", "1, 1")
refused("the same square twice", [sq(0, 0, 10), sq(0, 0, 10)], 1, 2, "overlap", "0, 0")
refused("self-crossing hole", [sq(0, 0, 10), [(2, 2), (8, 8), (8, 2), (2, 8)]], 2, 2, "cross", "5, 5")
refused("collinear overlapping edges", [sq(0, 0, 10), [(0, 0), (4, 0), (2, 0), (2, 3)]], 1, 2, "overlap", "0, 0")
refused("numbers count the loops left out", [[(9, 9)], sq(0, 0, 2), sq(1, 1, 2)], 2, 3, "cross", "1, 2")
refused("corners touching", [sq(0, 0, 1), sq(1, 1, 1)], 1, 2, "touch", "1, 1")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
EOF
