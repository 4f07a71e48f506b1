#!/usr/bin/env bash
# quillhost render --gl: the view drawn through the OpenGL accelerator on
# Mesa, read back by libtiff's tifftopnm, its coverage beside the software
# renderer's picture of the same view, replays, and the error exits.
set -euo pipefail
Q=$1
SAMPLES=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "render_gl: $*"; exit 1; }

"$Q" render "$SAMPLES/scene3d.json" --gl --view 0 --size 90x70 --out "$T/top.tif" >"$T/out.txt" \
  || fail "GL render to TIFF failed"
grep -q "top.tif: view 0, 90 x 70, render mode 6, " "$T/out.txt" || fail "summary: $(cat "$T/out.txt")"
tifftopnm "$T/top.tif" >"$T/top.ppm" 2>/dev/null || fail "tifftopnm cannot read the TIFF"
/usr/bin/python3 - "$T/top.ppm" <<'PY' || fail "pixels"
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(maxsplit=4)
assert parts[0] == b'P6' and int(parts[1]) == 90 and int(parts[2]) == 70, parts[:4]
pix = parts[4]
def at(x, y):
    i = 3 * (y * 90 + x)
    return tuple(pix[i:i + 3])
# 10 pixels per unit from (-3, -3); the ground shape's outline (colour 3,
# green) runs along x = -2 (pixel 10, within the one pixel that the
# projection's corner-to-corner range stretches), the steel box is lit grey,
# the rest background.
r, g, b = max((at(x, 35) for x in (9, 10, 11)), key=lambda c: c[1])
assert g > 100 and g > 2 * r, ('ground outline', (r, g, b))
assert at(3, 35) == (0, 0, 0), ('background', at(3, 35))
r, g, b = at(30, 30)
assert abs(r - g) < 40 and r > 40, ('box', (r, g, b))
PY

# Coverage against the software renderer: the box mesh of the top view
# (parallel, the window around it) both ways. The software renderer fills
# the ground shape that the accelerator outlines, so green pixels count as
# background; pixels whose coverage differs lie within one pixel of an edge.
"$Q" render "$SAMPLES/scene3d.json" --view 0 --size 90x70 --shading flat --out "$T/sw.tif" >/dev/null \
  || fail "software render failed"
tifftopnm "$T/sw.tif" >"$T/sw.ppm" 2>/dev/null || fail "tifftopnm cannot read the software picture"
/usr/bin/python3 - "$T/sw.ppm" "$T/top.ppm" <<'PY' || fail "coverage differs away from edges"
import sys
def read(p):
    parts = open(p, 'rb').read().split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    pix = parts[4]
    def mesh(x, y):
        r, g, b = pix[3 * (y * w + x):3 * (y * w + x) + 3]
        return r + g + b > 30 and not (g > 1.5 * r and g > 1.5 * b)
    return w, h, [[mesh(x, y) and 12 <= x < 48 and 24 <= y < 46 for x in range(w)] for y in range(h)]
w, h, a = read(sys.argv[1])
_, _, b = read(sys.argv[2])
assert sum(map(sum, a)) > 60, 'software picture has no box'
assert sum(map(sum, b)) > 60, 'GL picture has no box'
def edge(m, x, y):
    v = m[y][x]
    return any(m[j][i] != v for j in range(max(0, y - 1), min(h, y + 2)) for i in range(max(0, x - 1), min(w, x + 2)))
bad = [(x, y) for y in range(h) for x in range(w) if a[y][x] != b[y][x] and not edge(a, x, y) and not edge(b, x, y)]
assert not bad, bad[:10]
PY

# A background image (the design's "background", read through rasterio at
# the window's size) fills what the elements leave, also in the replay.
command -v convert >/dev/null || fail "ImageMagick's convert is needed"
convert -size 30x20 xc:'rgb(20,40,200)' -depth 8 "$T/sky.tif"
# the design's "paint" pattern, found along QL_PATTERN (a missing one is
# retried at every update, so that no update is recorded)
convert -size 16x16 xc:'rgb(200,60,50)' -depth 8 "$T/brick.jpg"
export QL_PATTERN=$T
mkdir "$T/designs" && cp -r "$SAMPLES"/. "$T/designs/"   # the design names its meshes by relative paths
/usr/bin/python3 - "$SAMPLES/scene3d.json" "$T/designs/bg.json" "$T/sky.tif" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d['background'] = sys.argv[3]
json.dump(d, open(sys.argv[2], 'w'))
PY
# (the first update loads the pattern and is not recorded, the second records, the third replays)
"$Q" render "$T/designs/bg.json" --gl --size 90x70 --repeat 3 --out "$T/bg.tif" >"$T/bg.txt" 2>/dev/null \
  || fail "render with a background failed"
grep -q "(1 replayed)" "$T/bg.txt" || fail "background: $(cat "$T/bg.txt")"
tifftopnm "$T/bg.tif" >"$T/bg.ppm" 2>/dev/null || fail "tifftopnm cannot read the background picture"
/usr/bin/python3 - "$T/bg.ppm" <<'PY' || fail "background pixels"
import sys
parts = open(sys.argv[1], 'rb').read().split(maxsplit=4)
pix = parts[4]
at = lambda x, y: tuple(pix[3 * (y * 90 + x):3 * (y * 90 + x) + 3])
assert all(abs(a - b) <= 2 for a, b in zip(at(3, 35), (20, 40, 200))), ('background', at(3, 35))
r, g, b = at(30, 30)
assert abs(r - g) < 40 and r > 40, ('box over the background', (r, g, b))
PY

# Repeats replay the recording.
"$Q" render "$SAMPLES/scene3d.json" --gl --size 60x40 --repeat 4 --out "$T/r.tif" >"$T/rep.txt" 2>/dev/null \
  || fail "repeat failed"
grep -q "3 more .* each (2 replayed)" "$T/rep.txt" || fail "repeat summary: $(cat "$T/rep.txt")"

# Errors: a message, exit 1 (2 for bad options), and no output file.
set +e
"$Q" render "$T/none.json" --gl --out "$T/x.tif" 2>"$T/err.txt"; st=$?
set -e
[ "$st" = 1 ] || fail "missing design: exit $st"
[ -s "$T/err.txt" ] || fail "missing design: no message"
[ ! -e "$T/x.tif" ] || fail "missing design: output left behind"
# without Mesa's driver there is no OpenGL: the EGL error is named
set +e
LIBGL_DRIVERS_PATH=$T/none "$Q" render "$SAMPLES/scene3d.json" --gl --out "$T/x.tif" 2>"$T/err.txt"; st=$?
set -e
[ "$st" = 1 ] || fail "no OpenGL: exit $st"
grep -q "no OpenGL: .*EGL error 0x" "$T/err.txt" || fail "no OpenGL: $(cat "$T/err.txt")"
[ ! -e "$T/x.tif" ] || fail "no OpenGL: output left behind"
for bad in "--render-mode 9" "--view 8" "--size 0x5" "--frobnicate"; do
  set +e
  # shellcheck disable=SC2086
  "$Q" render "$SAMPLES/scene3d.json" --gl $bad --out "$T/x.tif" 2>/dev/null; st=$?
  set -e
  [ "$st" = 2 ] || fail "$bad: exit $st"
done
set +e
"$Q" render "$SAMPLES/scene3d.json" --gl --out "$T/x.unknownext" 2>/dev/null; st=$?
set -e
[ "$st" = 2 ] || fail "unknown extension: exit $st"
echo "render_gl: ok"
