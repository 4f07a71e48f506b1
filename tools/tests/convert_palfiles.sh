#!/usr/bin/env bash
# A palette picture through the host program to BMP, PCX and Sun raster and
# back to TIFF keeps its pixels, as netpbm reads each file; a colour picture
# to a 24-bit BMP likewise. Odd width, so rows are padded.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
ppmpat -g2 -color=rgb:20/80/c0,rgb:f0/c8/28 -randomseed=1 37 23 > "$T/rgb.ppm" 2>/dev/null
pnmquant 40 "$T/rgb.ppm" > "$T/pal.ppm" 2>/dev/null
pnmtotiff "$T/rgb.ppm" > "$T/rgb.tif" 2>/dev/null
pnmtotiff "$T/pal.ppm" > "$T/pal.tif" 2>/dev/null
same() {  # PNM PNM: same pixels, whatever the header
  cmp <(ppmtoppm < "$1" 2>/dev/null) <(ppmtoppm < "$2" 2>/dev/null)
}
"$HOST" convert "$T/rgb.tif" "$T/rgb.bmp" >/dev/null
bmptopnm "$T/rgb.bmp" > "$T/out.ppm" 2>/dev/null
same "$T/rgb.ppm" "$T/out.ppm"
for ext in bmp pcx rs; do
  "$HOST" convert "$T/pal.tif" "$T/pal.$ext" >/dev/null
  case $ext in
    bmp) bmptopnm "$T/pal.$ext" ;;
    pcx) pcxtoppm "$T/pal.$ext" ;;
    rs) rasttopnm "$T/pal.$ext" ;;
  esac > "$T/out.ppm" 2>/dev/null
  same "$T/pal.ppm" "$T/out.ppm"
  "$HOST" convert "$T/pal.$ext" "$T/back-$ext.tif" >/dev/null
  tifftopnm "$T/back-$ext.tif" > "$T/out.ppm" 2>/dev/null
  same "$T/pal.ppm" "$T/out.ppm"
done
# A bilevel PCX (0 = black, as netpbm writes it) keeps its ink in a TIFF.
pbmmake -black 16 8 | pnmpad -white -left 5 -right 3 -top 2 -bottom 4 > "$T/in.pbm"
ppmtopcx "$T/in.pbm" > "$T/mono.pcx" 2>/dev/null
"$HOST" convert "$T/mono.pcx" "$T/mono.tif" >/dev/null
tifftopnm "$T/mono.tif" > "$T/out.ppm" 2>/dev/null
same "$T/in.pbm" "$T/out.ppm"
# Damaged input: a clear message naming the file, and a failing exit.
head -c 100 "$T/pal.pcx" > "$T/cut.pcx"
if "$HOST" convert "$T/cut.pcx" "$T/cut.tif" 2> "$T/err.txt"; then exit 1; fi
grep -q "cut.pcx" "$T/err.txt"
