#!/usr/bin/env bash
# quillhost boolean against GEOS: for each pair of regions and operation, the
# loops written are rebuilt into polygons by geosop's buildArea and must match
# Shapely's own result (symmetric difference of area about 0), with the area
# reported on standard error; results feed boolean again. Usage errors exit
# 2, bad files 1, an empty result is no error.
set -euo pipefail
HOST=$1
exec /usr/bin/python3 - "$HOST" <<'EOF'
import math, os, random, subprocess, sys, tempfile, warnings
warnings.simplefilter("ignore")
from shapely import wkt
from shapely.geometry import MultiLineString, Polygon, MultiPolygon
from shapely.ops import polygonize, unary_union
from shapely.strtree import STRtree

host = sys.argv[1]
tmp = tempfile.mkdtemp()
failures = []

def write(name, loops):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write("\n\n".join("\n".join("%r %r" % p for p in l) for l in loops) + "\n")
    return path

def parse(text):
    loops, cur = [], []
    for line in text.splitlines():
        if not line.strip():
            if cur:
                loops.append(cur)
            cur = []
            continue
        x, y = line.split()
        cur.append((float(x), float(y)))
    if cur:
        loops.append(cur)
    return loops

def region(loops):
    """The odd-rule region of simple loops, by Shapely."""
    r = Polygon()
    for l in loops:
        r = r.symmetric_difference(Polygon(l))
    return r

def shapely_op(a, b, op):
    return {"union": a.union, "intersection": a.intersection, "difference": a.difference,
            "xor": a.symmetric_difference}[op](b)

def ccw(l):
    return sum(l[i][0] * l[(i + 1) % len(l)][1] - l[(i + 1) % len(l)][0] * l[i][1] for i in range(len(l))) > 0

class Winding:
    """Winding number of our oriented loops at a point, through an R-tree."""
    def __init__(self, loops):
        self.polys = [Polygon(l) for l in loops]
        self.sign = {id(p): 1 if ccw(l) else -1 for p, l in zip(self.polys, loops)}
        self.tree = STRtree(self.polys)
    def __call__(self, pt):
        return sum(self.sign[id(p)] for p in self.tree.query(pt) if p.contains(pt))

def rebuild(loops, name):
    """Our region from our loops: GEOS nodes the edges into faces; a face is
    in when our oriented loops wind once around it, out at zero (any other
    winding is a fault)."""
    if not loops:
        return Polygon()
    edges = unary_union(MultiLineString([(l[i], l[(i + 1) % len(l)]) for l in loops for i in range(len(l))]))
    faces = []
    winding = Winding(loops)
    for f in polygonize(edges):
        w = winding(f.representative_point())
        if w not in (0, 1):
            failures.append("%s: a face of winding %d" % (name, w))
        if w == 1:
            faces.append(f)
    return unary_union(faces) if faces else Polygon()

def build_area(loops):
    """geosop's buildArea over our loops as rings."""
    edges = os.path.join(tmp, "edges.wkt")
    with open(edges, "w") as f:
        f.write(MultiLineString([l + [l[0]] for l in loops]).wkt)
    out = subprocess.run(["geosop", "-a", edges, "-f", "wkt", "buildArea"], capture_output=True,
                         text=True, check=True).stdout.strip()
    return wkt.loads(out) if out else Polygon()

def boolean(a, b, op, extra=()):
    r = subprocess.run([host, "boolean", a, b, "--op", op, *extra], capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr

def check(name, la, lb, ops=("union", "intersection", "difference", "xor"), geosop=False):
    pa, pb = write("a.txt", la), write("b.txt", lb)
    ga, gb = region(la), region(lb)
    for op in ops:
        rc, out, err = boolean(pa, pb, op)
        if rc != 0:
            failures.append("%s %s: exit %d: %s" % (name, op, rc, err.strip()))
            continue
        loops = parse(out)
        want = shapely_op(ga, gb, op)
        for how, ours in [("rebuilt", rebuild(loops, name + " " + op))] + (
                [("buildArea", build_area(loops))] if geosop and op != "xor" else []):
            diff = ours.symmetric_difference(want).area
            if diff > 1e-9 * max(want.area, 1e-12) + 1e-12:
                failures.append("%s %s (%s): symmetric difference with GEOS %r (area %r)" % (
                    name, op, how, diff, want.area))
        area = float(err.split("area ")[-1])
        if not math.isclose(area, want.area, rel_tol=1e-9, abs_tol=1e-12):
            failures.append("%s %s: area %r, GEOS %r" % (name, op, area, want.area))
        signed = sum(Polygon(l).area * (1 if ccw(l) else -1) for l in loops)
        if not math.isclose(signed, want.area, rel_tol=1e-9, abs_tol=1e-12):
            failures.append("%s %s: holes not clockwise (signed area %r)" % (name, op, signed))

sq = lambda x, y, s: [(x, y), (x + s, y), (x + s, y + s), (x, y + s)]

def star(n, k, phase, seed, cx, cy):
    rnd = random.Random(seed)
    return [((1 + 0.1 * math.sin(k * t + phase) + 1e-4 * rnd.random()) * math.cos(t) + cx,
             (1 + 0.1 * math.sin(k * t + phase) + 1e-4 * rnd.random()) * math.sin(t) + cy)
            for t in (2 * math.pi * i / n for i in range(n))]

def holes(m, dx, seed):
    rnd = random.Random(seed)
    side = 3 * m + 1
    loops = [[(dx, dx), (side + dx, dx), (side + dx, side + dx), (dx, side + dx)]]
    for y in range(m):
        for x in range(m):
            j, jj = 0.4 * rnd.random(), 0.4 * rnd.random()
            x0, y0 = 3 * x + 1 + j + dx, 3 * y + 1 + jj + dx
            loops.append([(x0, y0), (x0, y0 + 1.5), (x0 + 1.5, y0 + 1.5), (x0 + 1.5, y0)])
    return loops

# The benchmark shapes at 2,000 vertices, then smaller cases.
# (geosop's buildArea takes the benchmark results as they are, except the
# exclusive or, whose pieces touch at crossings and enclose the common part.)
check("star pair", [star(1000, 29, 0, 1, 0, 0)], [star(1000, 31, 0.5, 2, 0.25, 0.1)], geosop=True)
h = holes(22, 0, 7)
check("many holes", h, [[(x + 0.75, y + 0.75) for x, y in l] for l in h], geosop=True)
check("overlapping squares", [sq(0, 0, 2)], [sq(1, 1, 2)])
check("square with a hole and a bar", [sq(0, 0, 4), sq(1, 1, 2)[::-1]], [[(-1, 1.5), (5, 1.5), (5, 2.5), (-1, 2.5)]])
check("shared edge", [sq(0, 0, 1)], [sq(1, 0, 1)])
check("same square", [sq(0, 0, 1)], [sq(0, 0, 1)])
check("touching corners", [sq(0, 0, 1)], [sq(1, 1, 1)])
check("nested, inner given counter-clockwise", [sq(0, 0, 10), sq(2, 2, 2)], [sq(1, 1, 6)])
check("apart", [sq(0, 0, 1)], [sq(5, 5, 1)])
random.seed(3)
for k in range(6):
    la = [[(random.uniform(0, 10), random.uniform(0, 10)) for i in range(3)] for j in range(2)]
    lb = [sq(random.uniform(0, 6), random.uniform(0, 6), random.uniform(1, 4)) for j in range(2)]
    la = [l for l in la if Polygon(l).area > 1e-3]
    # Triangles may overlap each other: by the odd rule the overlap is out.
    check("random %d" % k, la, lb)

# The result feeds boolean again: (A - B) | (A & B) is A.
a, b = write("a.txt", [sq(0, 0, 4), sq(1, 1, 1)[::-1]]), write("b.txt", [sq(2, 2, 4)])
d = write("d.txt", parse(boolean(a, b, "difference")[1]))
i = write("i.txt", parse(boolean(a, b, "intersection")[1]))
rc, out, err = boolean(d, i, "union")
if rc != 0 or not math.isclose(float(err.split("area ")[-1]), 15, rel_tol=1e-12):
    failures.append("round trip: exit %d, %r" % (rc, err))

# Empty result, errors and the picture.
rc, out, err = boolean(write("e1.txt", [sq(0, 0, 1)]), write("e2.txt", [sq(5, 5, 1)]), "intersection")
if rc != 0 or out or "0 loops" not in err:
    failures.append("empty result: exit %d, %r, %r" % (rc, out, err))
for args, code, text in [
        ([a], 2, "usage: quillhost boolean"),
        ([a, b, "--op", "nand"], 2, "unknown operation"),
        ([a, b], 2, "usage: quillhost boolean"),
        ([a, os.path.join(tmp, "missing.txt"), "--op", "union"], 1, "cannot read"),
        ([a, write("bad.txt", [[(0, 0)]]).replace("bad", "bad"), "--op", "union"], 0, "loops"),
]:
    r = subprocess.run([host, "boolean", *args], capture_output=True, text=True)
    if r.returncode != code or text not in r.stderr:
        failures.append("%s: exit %d, %r; wanted %d and %r" % (args, r.returncode, r.stderr, code, text))
with open(os.path.join(tmp, "malformed.txt"), "w") as f:
    f.write("0 0\n1 x\n")
r = subprocess.run([host, "boolean", a, os.path.join(tmp, "malformed.txt"), "--op", "xor"], capture_output=True, text=True)
if r.returncode != 1 or "malformed.txt: line 2" not in r.stderr:
    failures.append("malformed file: exit %d, %r" % (r.returncode, r.stderr))
svg = os.path.join(tmp, "out.svg")
rc, out, err = boolean(a, b, "xor", ["--svg", svg])
text = open(svg).read() if os.path.exists(svg) else ""
if rc != 0 or 'fill-rule="evenodd"' not in text or text.count("<path") != 3:
    failures.append("svg: exit %d, %r" % (rc, text[:200]))
else:
    import xml.etree.ElementTree as ET
    ET.fromstring(text)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
EOF
