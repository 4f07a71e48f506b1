#!/usr/bin/env bash
# quillhost triangulate against Shapely: loops give triangles whose area is
# the odd-rule area and whose centres lie inside it. For simple loops that is
# the symmetric difference of the loops taken one by one; for loops that
# cross, overlap or touch, GEOS nodes the linework and each face counts when
# a point inside it lies inside an odd number of the loops. Loops of fewer
# than three distinct points are left out with a note.
set -euo pipefail
HOST=$1
exec /usr/bin/python3 - "$HOST" <<'EOF'
import math, random, subprocess, sys, tempfile, os
from shapely.geometry import LinearRing, LineString, Polygon, Point
from shapely.ops import polygonize, unary_union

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

def inside_count(loops, pt):
    """How many loops a point lies inside (ray crossings, exact rings)."""
    count = 0
    for l in loops:
        c = False
        for i in range(len(l)):
            (x1, y1), (x2, y2) = l[i], l[(i + 1) % len(l)]
            if (y1 > pt.y) != (y2 > pt.y) and pt.x < x1 + (pt.y - y1) * (x2 - x1) / (y2 - y1):
                c = not c
        count += c
    return count

def odd_area(loops):
    lines = unary_union([LineString(l + [l[0]]) for l in loops if len(set(l)) >= 3])
    return sum(f.area for f in polygonize(lines) if inside_count(loops, f.representative_point()) % 2)

def by_odd_rule(name, loops):
    rc, out, err = run(loops)
    if rc != 0:
        failures.append("%s: exit %d: %s" % (name, rc, err.strip()))
        return
    area = 0.0
    for line in out.splitlines():
        v = [float(t) for t in line.split()]
        a = ((v[2] - v[0]) * (v[5] - v[1]) - (v[3] - v[1]) * (v[4] - v[0])) / 2
        if a <= 0:
            failures.append("%s: triangle %s not counter-clockwise" % (name, line))
            return
        area += a
        c = Point((v[0] + v[2] + v[4]) / 3, (v[1] + v[3] + v[5]) / 3)
        if inside_count(loops, c) % 2 == 0:
            failures.append("%s: triangle %s outside the odd-rule region" % (name, line))
            return
    want = odd_area(loops)
    if not math.isclose(area, want, rel_tol=1e-9, abs_tol=1e-9):
        failures.append("%s: triangle area %r, odd-rule area %r" % (name, area, want))

# Uneven stars, some crossing themselves: all by the odd rule.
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
        by_odd_rule("uneven star %d" % k, [ring])
if not simple_seen or not crossing_seen:
    failures.append("uneven stars: %d simple, %d crossing" % (simple_seen, crossing_seen))

# Loops that meet: crossing, overlapping, and touching only at a point.
for name, loops in [
        ("overlapping squares", [sq(0, 0, 2), sq(1, 1, 2)]),
        ("bow-tie", [[(0, 0), (2, 2), (2, 0), (0, 2)]]),
        ("the same square twice", [sq(0, 0, 10), sq(0, 0, 10)]),
        ("self-crossing hole", [sq(0, 0, 10), [(2, 2), (8, 8), (8, 2), (2, 8)]]),
        ("collinear overlapping edges", [sq(0, 0, 10), [(0, 0), (4, 0), (2, 0), (2, 3)]]),
        ("a loop left out before crossing ones", [[(9, 9)], sq(0, 0, 2), sq(1, 1, 2)]),
        ("corners touching", [sq(0, 0, 1), sq(1, 1, 1)]),
        ("corner on an edge", [sq(0, 0, 2), [(2, 1), (3, 0), (4, 1), (3, 2)]]),
        ("hole touching its loop at a vertex", [sq(0, 0, 4), [(0, 0), (2, 1), (1, 2)]]),
        ("four squares around a gap", [sq(0, 0, 1), sq(1, 1, 1), sq(2, 0, 1), sq(1, -1, 1)]),
        ("crossing edges far from their ends",
         [[(0, 0), (1000, 0), (1000, 1), (0, 1)], [(999.5, -5), (999.6, -5), (999.6, 5), (999.5, 5)]]),
        ("edges crossing at a small angle",
         [[(0, 0), (10, 0), (10, 1), (0, 1)], [(0, -0.05), (10, 0.05), (10, 3), (0, 3)]])]:
    by_odd_rule(name, loops)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
EOF
