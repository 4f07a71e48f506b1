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
ppmmake rgb:c0/60/20 32 24 > "$S/orange.ppm"
pnmtotiff "$S/orange.ppm" > "$S/orange.tif" 2>/dev/null
pnmtojpeg "$S/orange.ppm" > "$S/orange.jpg" 2>/dev/null
pbmmake -gray 64 16 | pnmtotiff -g4 > "$S/drawing.tif" 2>/dev/null
pnmtorast -standard "$S/orange.ppm" > "$S/orange.rs" 2>/dev/null
printf '  32  24\0\0\0\0' > "$S/planes.a"
tarn() {  # FILE DATATYPE [TILETYPE]: a Tarn header with no pixel data
  python3 - "$@" <<'PY'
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

{
  echo "\$ quillhost modules";   "$HOST" modules || true;   echo
  echo "\$ quillhost formats";   "$HOST" formats || true;   echo
  echo "\$ quillhost identify samples/*"
  (cd "$OUT" && "$HOST" identify samples/* || true)
  echo
  echo "\$ quillhost convert samples/orange.tif half.jpg --size 16x12 --quality 60"
  (cd "$OUT" && "$HOST" convert samples/orange.tif half.jpg --size 16x12 --quality 60 || true)
  echo "\$ quillhost convert samples/drawing.tif drawing.cit"
  (cd "$OUT" && "$HOST" convert samples/drawing.tif drawing.cit || true)
  echo "\$ quillhost identify half.jpg drawing.cit"
  (cd "$OUT" && "$HOST" identify half.jpg drawing.cit || true)
} 2>&1 | tee "$OUT/report.txt"
echo
echo "Demo output: $OUT/report.txt (sample files in $S)"
