#!/usr/bin/env bash
# Runs the host program on sample files it makes, writing everything into
# BUILD/demo so a person can look at it.
set -euo pipefail
BUILD=$1
OUT="$BUILD/demo"
HOST="$BUILD/bin/quillhost"
rm -rf "$OUT"
mkdir -p "$OUT/samples"
S="$OUT/samples"

# Sample files: made by netpbm where it can, by hand where no tool knows the format.
# A colour picture: a gradient with a disc, 96 x 64.
/usr/bin/python3 - "$S/orange.ppm" <<'PY'
import sys
w, h = 96, 64
px = bytearray()
for y in range(h):
    for x in range(w):
        inside = (x - 60) ** 2 + (y - 30) ** 2 < 18 ** 2
        r, g, b = (240, 200, 40) if inside else (40 + 2 * x, 60 + y, 160 - x)
        px += bytes((r, g, b))
open(sys.argv[1], 'wb').write(b'P6 %d %d 255\n' % (w, h) + bytes(px))
PY
pnmtotiff "$S/orange.ppm" > "$S/orange.tif" 2>/dev/null
pnmtojpeg "$S/orange.ppm" > "$S/orange.jpg" 2>/dev/null
pbmmake -gray 64 16 | pnmtotiff -g4 > "$S/drawing.tif" 2>/dev/null
pnmtorast -standard "$S/orange.ppm" > "$S/orange.rs" 2>/dev/null
printf '  32  24\0\0\0\0' > "$S/planes.a"
tarn() {  # FILE DATATYPE [TILETYPE]: a Tarn header with no pixel data
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
path, dt = sys.argv[1], int(sys.argv[2])
tile = int(sys.argv[3]) if len(sys.argv) > 3 else 0
h = bytearray(1024)
struct.pack_into('<HHH', h, 0, 0x0908, 510, dt)
struct.pack_into('<II', h, 184, 32, 24)
h[194] = 4
if dt == 65:
    d = bytearray(128)
    struct.pack_into('<I', d, 4, 60)
    struct.pack_into('<H', d, 18, tile)
    struct.pack_into('<I', d, 120, 256)
    h += d
open(path, 'wb').write(h)
PY
}
tarn "$S/scan.cit" 24
tarn "$S/shade.cot" 2
tarn "$S/render.rgb" 28
tarn "$S/tiles.int" 65 24
cp "$S/orange.tif" "$S/renamed.jpg"
# A scanned page as ImageMagick writes CALS, and a Targa of the picture from netpbm.
convert -size 1728x400 xc:white -fill black -draw "rectangle 100,40 1600,60" \
  -draw "circle 860,220 860,330" -draw "rectangle 300,300 700,360" "$S/page.pbm" 2>/dev/null &&
  convert "$S/page.pbm" "cals:$S/page.cal" 2>/dev/null || true
pamtotga -rgb "$S/orange.ppm" > "$S/orange.tga" 2>/dev/null || true
# A short movie: the orange picture's disc moving right, 8 numbered frames.
/usr/bin/python3 - "$S" <<'PY'
import sys
w, h = 96, 64
for k in range(8):
    px = bytearray()
    for y in range(h):
        for x in range(w):
            inside = (x - 16 - 9 * k) ** 2 + (y - 30) ** 2 < 14 ** 2
            px += bytes((240, 200, 40) if inside else (40 + 2 * x, 60 + y, 160 - x))
    open('%s/move%03d.ppm' % (sys.argv[1], k), 'wb').write(b'P6 %d %d 255\n' % (w, h) + bytes(px))
PY
for k in 0 1 2 3 4 5 6 7; do pnmtotiff "$S/move00$k.ppm" > "$S/move00$k.tif" 2>/dev/null; rm "$S/move00$k.ppm"; done
# A picture frame: an outer square, a square hole, and an island in the hole.
cat > "$S/frame.txt" <<'LOOPS'
# outer boundary
0 0
100 0
100 100
0 100

# hole
20 20
80 20
80 80
20 80

# island in the hole
40 40
60 40
50 60
LOOPS

{
  echo "\$ quillhost modules";   "$HOST" modules || true;   echo
  echo "\$ quillhost formats";   "$HOST" formats || true;   echo
  echo "\$ quillhost identify samples/*"
  (cd "$OUT" && "$HOST" identify samples/* || true)
  echo
  echo "\$ quillhost convert samples/orange.tif half.jpg --size 48x32 --quality 60"
  (cd "$OUT" && "$HOST" convert samples/orange.tif half.jpg --size 48x32 --quality 60 || true)
  echo "\$ quillhost convert samples/drawing.tif drawing.cit"
  (cd "$OUT" && "$HOST" convert samples/drawing.tif drawing.cit || true)
  echo "\$ quillhost identify half.jpg drawing.cit"
  (cd "$OUT" && "$HOST" identify half.jpg drawing.cit || true)
  echo
  echo "\$ quillhost convert samples/orange.tif orange.cot --mode 256"
  (cd "$OUT" && "$HOST" convert samples/orange.tif orange.cot --mode 256 || true)
  echo "\$ quillhost convert orange.cot orange-from-cot.tif --mode rgb"
  (cd "$OUT" && "$HOST" convert orange.cot orange-from-cot.tif --mode rgb || true)
  echo
  echo "\$ quillhost movie make samples/move000.tif --out move.flc --rate 10"
  (cd "$OUT" && "$HOST" movie make samples/move000.tif --out move.flc --rate 10 || true)
  echo "\$ quillhost movie show move.flc --frame 4 --out move4.tif"
  (cd "$OUT" && "$HOST" movie show move.flc && "$HOST" movie show move.flc --frame 4 --out move4.tif || true)
  echo "\$ quillhost movie make samples/move00*.tif --out move.avi"
  (cd "$OUT" && "$HOST" movie make samples/move00*.tif --out move.avi && "$HOST" movie show move.avi || true)
  echo
  for c in "samples/orange.tif orange.gif" "orange.gif orange-from-gif.tif" "samples/orange.tif orange.eps" \
           "samples/orange.tif orange.pct" "orange.gif orange.wpg --mode 16"; do
    echo "\$ quillhost convert $c"
    (cd "$OUT" && "$HOST" convert $c || true)
  done
  # BMP, PCX and Sun raster: out from TIFF and back.
  for f in orange.bmp "orange-16.bmp --mode 16" orange.pcx "orange-16.pcx --mode 16" orange.rs; do
    echo "\$ quillhost convert samples/orange.tif $f"
    (cd "$OUT" && "$HOST" convert samples/orange.tif $f || true)
  done
  echo "\$ quillhost convert orange-16.pcx orange-from-pcx.tif"
  (cd "$OUT" && "$HOST" convert orange-16.pcx orange-from-pcx.tif || true)
  echo "\$ quillhost convert orange.rs orange-from-rs.bmp"
  (cd "$OUT" && "$HOST" convert orange.rs orange-from-rs.bmp || true)
  echo "\$ quillhost identify orange.bmp orange-16.pcx orange.rs"
  (cd "$OUT" && "$HOST" identify orange.bmp orange-16.pcx orange.rs || true)
  # Row files: a Targa streamed to TIFF at twice the size, a TIFF to Targa; a CALS page.
  for c in "samples/orange.tga orange-big.tif --size 192x128" "samples/orange.tif orange.tga" \
           "samples/page.cal page.tif"; do
    if [[ $c == *page.cal* ]]; then
      echo "\$ quillhost convert $c"
      (cd "$OUT" && "$HOST" convert $c || true)
    else
      echo "\$ quillhost stream $c"
      (cd "$OUT" && "$HOST" stream $c || true)
    fi
  done
  echo
  echo "\$ quillhost triangulate samples/frame.txt --flip quadratic --svg frame.svg"
  (cd "$OUT" && "$HOST" triangulate samples/frame.txt --flip quadratic --svg frame.svg > frame-triangles.txt || true)
  echo "(triangles in frame-triangles.txt, picture in frame.svg)"
  echo
  DESIGNS="$(cd "$(dirname "$0")/.." && pwd)/samples/designs"
  for d in plan2d.json scene3d.json house_with_site.json box.obj; do
    echo "\$ quillhost design show samples/designs/$d --draw ${d%.*}"
    (cd "$OUT" && "$HOST" design show "$DESIGNS/$d" --draw "${d%.*}" || true)
    echo
  done
  echo "\$ quillhost raster place samples/designs/plan2d.json samples/orange.tif --out placed.json --origin 1,7 --pixel-size 0.05"
  (cd "$OUT" && "$HOST" raster place "$DESIGNS/plan2d.json" samples/orange.tif --out placed.json --origin 1,7 \
     --pixel-size 0.05 || true)
  echo "\$ quillhost raster draw placed.json --view 0 --out placed-view0.tif --size 400x326 --repeat 5"
  (cd "$OUT" && "$HOST" raster draw placed.json --view 0 --out placed-view0.tif --size 400x326 --repeat 5 || true)
  echo
  echo "\$ quillhost render samples/designs/scene3d.json --view 2 --out scene.tif"
  (cd "$OUT" && "$HOST" render "$DESIGNS/scene3d.json" --view 2 --out scene.tif || true)
  echo "\$ quillhost render samples/designs/scene3d.json --view 0 --shading flat --out scene-top.jpg"
  (cd "$OUT" && "$HOST" render "$DESIGNS/scene3d.json" --view 0 --shading flat --out scene-top.jpg || true)
} 2>&1 | tee "$OUT/report.txt"
for f in "$OUT"/*-view*.ppm; do [ -e "$f" ] && pnmtopng "$f" > "${f%.ppm}.png" 2>/dev/null || true; done

# Pictures of what was written, through independent readers (netpbm, libjpeg).
for f in half.jpg scene-top.jpg; do [ -e "$OUT/$f" ] && djpeg "$OUT/$f" | pnmtopng > "$OUT/${f%.*}.png" 2>/dev/null || true; done
for f in orange-from-cot.tif move4.tif placed-view0.tif scene.tif; do [ -e "$OUT/$f" ] && tifftopnm "$OUT/$f" 2>/dev/null | pnmtopng > "$OUT/${f%.*}.png" 2>/dev/null || true; done
# GIF through netpbm, EPS through Ghostscript, PICT and WPG through ImageMagick.
[ -e "$OUT/orange.gif" ] && giftopnm "$OUT/orange.gif" 2>/dev/null | pnmtopng > "$OUT/orange-gif.png" 2>/dev/null || true
[ -e "$OUT/orange-from-gif.tif" ] && tifftopnm "$OUT/orange-from-gif.tif" 2>/dev/null | pnmtopng > "$OUT/orange-from-gif.png" 2>/dev/null || true
[ -e "$OUT/orange.eps" ] && gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r57.6 -dEPSCrop \
  -sOutputFile="$OUT/orange-eps.png" "$OUT/orange.eps" >/dev/null 2>&1 || true
for f in orange.pct orange.wpg; do [ -e "$OUT/$f" ] && convert "$OUT/$f" "$OUT/${f%.*}-${f##*.}.png" 2>/dev/null || true; done
for f in orange.bmp orange-16.bmp orange-from-rs.bmp; do [ -e "$OUT/$f" ] && bmptopnm "$OUT/$f" 2>/dev/null | pnmtopng > "$OUT/${f%.*}-${f##*.}.png" 2>/dev/null || true; done
for f in orange.pcx orange-16.pcx; do [ -e "$OUT/$f" ] && pcxtoppm "$OUT/$f" 2>/dev/null | pnmtopng > "$OUT/${f%.*}-${f##*.}.png" 2>/dev/null || true; done
for f in orange.rs; do [ -e "$OUT/$f" ] && rasttopnm "$OUT/$f" 2>/dev/null | pnmtopng > "$OUT/${f%.*}-${f##*.}.png" 2>/dev/null || true; done
for f in orange-from-pcx.tif; do [ -e "$OUT/$f" ] && tifftopnm "$OUT/$f" 2>/dev/null | pnmtopng > "$OUT/${f%.*}-${f##*.}.png" 2>/dev/null || true; done
# Row files and the CALS page through netpbm.
[ -e "$OUT/orange.tga" ] && tgatoppm "$OUT/orange.tga" 2>/dev/null | pnmtopng > "$OUT/orange-tga.png" 2>/dev/null || true
for f in orange-big.tif page.tif; do [ -e "$OUT/$f" ] && tifftopnm "$OUT/$f" 2>/dev/null | pnmtopng > "$OUT/${f%.*}.png" 2>/dev/null || true; done
echo
echo "Demo output: $OUT/report.txt; pictures: $OUT/*.png and $OUT/frame.svg (sample files in $S)"
