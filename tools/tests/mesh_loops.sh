#!/usr/bin/env bash
# quillhost mesh on loop files: the OBJ written opens in assimp with our face
# count, bounding box, corners, normals and parameters (its PLY export), and
# the triangles cover the region by the odd rule exactly, without overlaps,
# keeping every loop vertex (Shapely). Usage errors exit 2, bad input 1.
set -euo pipefail
HOST=$1
exec /usr/bin/python3 - "$HOST" <<'PY'
import math, os, subprocess, sys, tempfile, warnings
warnings.simplefilter("ignore")
from shapely.geometry import Point, Polygon
from shapely.ops import unary_union

host = sys.argv[1]
tmp = tempfile.mkdtemp()
failures = []

def check(cond, what):
    if not cond:
        failures.append(what)

def write(name, text):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    return path

def loops_text(loops):
    return "\n\n".join("\n".join("%r %r" % p for p in l) for l in loops) + "\n"

def read_obj(path):
    v, vt, vn, f = [], [], [], []
    for line in open(path):
        w = line.split()
        if not w: continue
        if w[0] == "v": v.append(tuple(map(float, w[1:4])))
        elif w[0] == "vt": vt.append(tuple(map(float, w[1:3])))
        elif w[0] == "vn": vn.append(tuple(map(float, w[1:4])))
        elif w[0] == "f":
            idx = [tuple(int(x) for x in c.split("/")) for c in w[1:]]
            check(all(a == b == c for a, b, c in idx), "f %s: unequal numbers" % line)
            f.append([i[0] - 1 for i in idx])
    return v, vt, vn, f

def star(n, cx, cy, r0, scale=1.0):
    return [(scale * (cx + (r0 + 0.05 * math.sin(17 * a)) * math.cos(a)),
             scale * (cy + (r0 + 0.05 * math.sin(17 * a)) * math.sin(a)))
            for a in (2 * math.pi * i / n for i in range(n))]

def square(x, y, s, scale=1.0):
    return [(scale * x, scale * y), (scale * (x + s), scale * y),
            (scale * (x + s), scale * (y + s)), (scale * x, scale * (y + s))]

def odd_region(loops):
    region = Polygon()
    for l in loops:
        region = region.symmetric_difference(Polygon(l).buffer(0))
    return region

cases = {
    "star with holes": [star(200, 0.5, 0.5, 0.4)] + [square(0.3 + 0.25 * (k % 2), 0.3 + 0.25 * (k // 2), 0.12) for k in range(4)],
    "scaled and offset": [[(x + 1000, y - 50) for x, y in star(120, 0.5, 0.5, 0.4, 80)]] + [[(x + 1000, y - 50) for x, y in square(0.4, 0.4, 0.2, 80)]],
    "crossing loops": [square(0, 0, 1), square(0.5, 0.5, 1), [(0.2, 1.2), (1.3, -0.2), (1.4, 1.3)]],
}
for name, loops in cases.items():
    src = write("in.txt", loops_text(loops))
    obj = os.path.join(tmp, "out.obj")
    for args in (["--grid", "16"], ["--grid", "5", "--rule", "leg"], ["--rule", "fixed", "--grid", "33"]):
        r = subprocess.run([host, "mesh", src, "--obj", obj] + args, capture_output=True, text=True)
        tag = "%s %s" % (name, " ".join(args))
        if r.returncode != 0:
            failures.append("%s: exit %d: %s" % (tag, r.returncode, r.stderr))
            continue
        v, vt, vn, f = read_obj(obj)
        check(len(v) == len(vt) == len(vn), tag + ": v, vt, vn counts differ")
        check("%d triangles, %d vertices" % (len(f), len(v)) in r.stderr, tag + ": summary " + r.stderr)
        # assimp's reading of the file
        info = subprocess.run(["assimp", "info", obj, "-r", "-s"], capture_output=True, text=True)
        lines = [l for l in info.stdout.splitlines() if "%" not in l]
        def field(key):
            return next(l.strip()[len(key):].lstrip(": ").strip() for l in lines if l.strip().startswith(key))
        check(int(field("Faces")) == len(f), tag + ": assimp faces")
        check(int(field("Vertices")) == 3 * len(f), tag + ": assimp vertices")
        lo = [float(x) for x in field("Minimum point").strip("()").split()]
        hi = [float(x) for x in field("Maximum point").strip("()").split()]
        for k in range(3):
            used = [v[i][k] for t in f for i in t]
            check(abs(lo[k] - min(used)) <= 1e-5 * (1 + abs(min(used))), tag + ": minimum")
            check(abs(hi[k] - max(used)) <= 1e-5 * (1 + abs(max(used))), tag + ": maximum")
        ply = os.path.join(tmp, "out.ply")
        subprocess.run(["assimp", "export", obj, ply, "-fply"], capture_output=True, check=True)
        rows = open(ply).read().split("end_header\n", 1)[1].splitlines()[:3 * len(f)]
        corners = [i for t in f for i in t]
        check(len(rows) == len(corners), tag + ": ply rows")
        worst = 0.0
        for row, i in zip(rows, corners):
            x = list(map(float, row.split()))
            want = list(v[i]) + list(vn[i]) + list(vt[i])
            worst = max(worst, max(abs(a - b) / max(1.0, abs(b)) for a, b in zip(x, want)))
        check(worst <= 1e-6, "%s: ply differs by %g" % (tag, worst))
        # the region, by the odd rule
        region = odd_region(loops)
        tris = [Polygon([v[i][:2] for i in t]) for t in f]
        u = unary_union(tris)
        area = region.area
        check(u.symmetric_difference(region).area <= 1e-9 * area, tag + ": coverage")
        check(sum(t.area for t in tris) - u.area <= 1e-9 * area, tag + ": overlaps")
        verts = set((round(p[0], 9), round(p[1], 9)) for p in v)
        if name != "crossing loops":
            missing = [p for l in loops for p in l if (round(p[0], 9), round(p[1], 9)) not in verts]
            check(not missing, tag + ": loop vertices missing %s" % missing[:3])
        # the boundary kept: edges of one triangle lie on the loops and add up to them
        # (slivers of the grid cuts make GEOS's union boundary unreliable here)
        uses = {}
        for t in f:
            for j in range(3):
                e = (min(t[j], t[(j + 1) % 3]), max(t[j], t[(j + 1) % 3]))
                uses[e] = uses.get(e, 0) + 1
        once = [e for e, c in uses.items() if c == 1]
        scale = max(1.0, math.sqrt(area))
        border = region.boundary
        off = max(border.distance(Point((v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2)) for a, b in once)
        check(off <= 1e-9 * scale, "%s: a border edge lies %g off the loops" % (tag, off))
        length = sum(math.dist(v[a][:2], v[b][:2]) for a, b in once)
        check(abs(length - border.length) <= 1e-9 * border.length,
              "%s: border length %r, loops %r" % (tag, length, border.length))

# errors
good = write("good.txt", loops_text([square(0, 0, 1)]))
bad = write("bad.txt", "0 0\n1 x\n1 1\n")
design = write("design.json", '{"elements": []}\n')
out = os.path.join(tmp, "e.obj")
for args, code in ((["mesh"], 2), (["mesh", good], 2), (["mesh", good, "--obj", out, "--rule", "odd"], 2),
                   (["mesh", good, "--obj", out, "--grid", "0"], 2),
                   (["mesh", good, "--obj", out, "--tolerance", "-1"], 2),
                   (["mesh", os.path.join(tmp, "missing.txt"), "--obj", out], 1),
                   (["mesh", bad, "--obj", out], 1), (["mesh", design, "--obj", out], 1)):
    r = subprocess.run([host] + args, capture_output=True, text=True)
    check(r.returncode == code, "%s: exit %d, want %d" % (args, r.returncode, code))
    check(not os.path.exists(out), "%s: output written" % args)
    if code == 1:
        check(args[1] in r.stderr, "%s: message names no file: %s" % (args, r.stderr))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
PY
