#!/usr/bin/env bash
# quillhost render against libtiff's and libjpeg's tools: the picture of a
# sample design read back by tifftopnm and djpeg, and the error exits.
set -euo pipefail
Q=$1
SAMPLES=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "render_cli: $*"; exit 1; }

"$Q" render "$SAMPLES/scene3d.json" --view 0 --size 90x70 --out "$T/top.tif" >"$T/out.txt" \
  || fail "render to TIFF failed"
grep -q "top.tif: 90 x 70, view 0, " "$T/out.txt" || fail "summary: $(cat "$T/out.txt")"
tifftopnm "$T/top.tif" >"$T/top.ppm" 2>/dev/null || fail "tifftopnm cannot read the TIFF"
# The top view is 9 x 7 units from (-3, -3): 10 pixels per unit. The ground
# shape (colour 3, green) covers x -2..5, y -2..4; left of it is background.
/usr/bin/python3 - "$T/top.ppm" <<'PY' || fail "pixels"
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(maxsplit=4)
assert parts[0] == b'P6' and int(parts[1]) == 90 and int(parts[2]) == 70, parts[:4]
pix = parts[4]
def at(x, y):
    i = 3 * (y * 90 + x)
    return tuple(pix[i:i + 3])
r, g, b = at(50, 12)
assert g > 100 and g > 2 * r and g > 2 * b, ('ground', (r, g, b))
assert at(3, 35) == (0, 0, 0), ('background', at(3, 35))
# The mesh box (grey, steel) seen from above is lit and not green.
r, g, b = at(30, 30)
assert abs(r - g) < 40 and r > 40, ('box', (r, g, b))
PY
"$Q" render "$SAMPLES/scene3d.json" --view 2 --size 64x48 --shading flat --out "$T/cam.jpg" >/dev/null \
  || fail "render to JPEG failed"
[ "$(djpeg "$T/cam.jpg" | pamfile -machine | cut -d" " -f2)" = PPM ] || fail "djpeg cannot read the JPEG"

# Other writers, read back by netpbm.
"$Q" render "$SAMPLES/scene3d.json" --size 48x40 --out "$T/m.bmp" >/dev/null || fail "render to BMP failed"
[ "$(bmptopnm "$T/m.bmp" 2>/dev/null | pamfile -machine | cut -d" " -f2)" = PPM ] || fail "bmptopnm cannot read the BMP"
"$Q" render "$SAMPLES/scene3d.json" --size 48x40 --out "$T/m.gif" >/dev/null || fail "render to GIF failed"
[ "$(giftopnm "$T/m.gif" 2>/dev/null | pamfile)" = "stdin:	PPM raw, 48 by 40  maxval 255" ] || fail "giftopnm cannot read the GIF"
"$Q" render "$SAMPLES/scene3d.json" --size 48x40 --out "$T/m.pcx" >/dev/null || fail "render to PCX (256 colours) failed"
[ "$(pcxtoppm "$T/m.pcx" 2>/dev/null | pamfile -machine | cut -d" " -f2)" = PPM ] || fail "pcxtoppm cannot read the PCX"

# Types without a colour mode get the type's own mode (grey, bi-level) and
# read back.
for ext in cot cit; do
  "$Q" render "$SAMPLES/scene3d.json" --size 48x40 --out "$T/m.$ext" >/dev/null || fail "render to .$ext failed"
  "$Q" identify "$T/m.$ext" >/dev/null || fail "the .$ext file does not read back"
done

# Antialiasing: 3 x 3 jittered passes averaged. Interiors keep their colour,
# edges gain the in-between shades a single pass cannot have.
"$Q" render "$SAMPLES/scene3d.json" --view 0 --size 90x70 --antialias 3 --out "$T/aa.tif" >/dev/null \
  || fail "antialiased render failed"
tifftopnm "$T/aa.tif" >"$T/aa.ppm" 2>/dev/null || fail "tifftopnm cannot read the antialiased TIFF"
/usr/bin/python3 - "$T/top.ppm" "$T/aa.ppm" <<'PY' || fail "antialiased pixels"
import sys
def load(p):
    parts = open(p, 'rb').read().split(maxsplit=4)
    return parts[4]
plain, aa = load(sys.argv[1]), load(sys.argv[2])
def at(pix, x, y):
    i = 3 * (y * 90 + x)
    return tuple(pix[i:i + 3])
for x, y in ((50, 12), (3, 35)):
    assert max(abs(a - b) for a, b in zip(at(plain, x, y), at(aa, x, y))) <= 2, ('interior', x, y)
def shades(pix):
    return len({pix[i:i + 3] for i in range(0, len(pix), 3)})
assert shades(aa) > shades(plain) + 10, ('edges not smoothed', shades(plain), shades(aa))
PY

# Per-pixel shading: a textured, bump-mapped, fogged design over a TIFF
# background; the renderer's own image file holds the same picture.
"$Q" render "$SAMPLES/textured.json" --view 0 --size 160x120 --shading phong --fog 10,30 --out "$T/p.tif" >/dev/null \
  || fail "phong render to TIFF failed"
"$Q" render "$SAMPLES/textured.json" --view 0 --size 160x120 --shading phong --fog 10,30 --out "$T/p.img" >/dev/null \
  || fail "phong render to .img failed"
tifftopnm "$T/p.tif" >"$T/p.ppm" 2>/dev/null || fail "tifftopnm cannot read the phong TIFF"
rawtoppm -headerskip 72 160 120 "$T/p.img" >"$T/pimg.ppm" 2>/dev/null || fail "rawtoppm cannot read the .img"
/usr/bin/python3 - "$T/p.ppm" "$T/pimg.ppm" <<'PY' || fail "phong pixels"
import sys
def load(p):
    parts = open(p, 'rb').read().split(maxsplit=4)
    assert int(parts[1]) == 160 and int(parts[2]) == 120, parts[:4]
    return parts[4]
a, b = load(sys.argv[1]), load(sys.argv[2])
assert a == b, 'the .img and the TIFF differ'
def at(x, y):
    i = 3 * (y * 160 + x)
    return tuple(a[i:i + 3])
r, g, b = at(5, 5)
assert b > r + 40, ('sky background', (r, g, b))
# The ground's red and cream tiles, bumped: many distinct colours, reds among them.
ground = {at(x, 110) for x in range(20, 140)}
assert len(ground) > 20 and any(p[0] > p[2] + 40 for p in ground), ('ground', sorted(ground)[:5])
PY

# Errors: one message, a non-zero exit, no file; an existing output stays.
echo keep >"$T/keep.tif"
check() {  # STATUS ARGS...
  local want=$1; shift
  set +e
  "$Q" render "$@" >/dev/null 2>"$T/err.txt"
  local got=$?
  set -e
  [ "$got" -eq "$want" ] || fail "exit $got (want $want) for: $* ($(cat "$T/err.txt"))"
  [ "$(wc -l <"$T/err.txt")" -ge 1 ] || fail "no message for: $*"
}
check 2 "$SAMPLES/scene3d.json" --view 8 --out "$T/a.tif"
check 2 "$SAMPLES/scene3d.json" --size 0x10 --out "$T/a.tif"
check 2 "$SAMPLES/scene3d.json" --size 40000x10 --out "$T/a.tif"
check 2 "$SAMPLES/scene3d.json" --shading gouraud --out "$T/a.tif"
# A texture that cannot be read names the file and the material.
check 1 "$SAMPLES/scene3d.json" --shading phong --out "$T/a.tif"
grep -q "brick.jpg" "$T/err.txt" && grep -q "'paint'" "$T/err.txt" || fail "texture message: $(cat "$T/err.txt")"
check 1 "$SAMPLES/scene3d.json" --shading phong --out "$T/a.img"
check 2 "$SAMPLES/textured.json" --fog 10,30 --out "$T/a.tif"
check 2 "$SAMPLES/textured.json" --shading phong --fog 10 --out "$T/a.tif"
check 2 "$SAMPLES/textured.json" --shading phong --fog 30,10 --out "$T/a.tif"
for n in 0 9 x -1; do check 2 "$SAMPLES/scene3d.json" --antialias "$n" --out "$T/a.tif"; done
check 2 "$SAMPLES/scene3d.json" --out "$T/a.tif" --antialias
check 2 "$SAMPLES/scene3d.json" --out "$T/a.unknownext"
check 2 "$SAMPLES/scene3d.json"
check 1 "$T/missing.json" --out "$T/keep.tif"
printf '{"format": "quillhost-design", "version": 1, "elements": [' >"$T/bad.json"
check 1 "$T/bad.json" --out "$T/keep.tif"
[ ! -e "$T/a.tif" ] && [ ! -e "$T/a.img" ] || fail "a file was written after an error"
[ "$(cat "$T/keep.tif")" = keep ] || fail "an existing output was replaced after an error"
echo "render_cli: ok"
