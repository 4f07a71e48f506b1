#!/usr/bin/env bash
# A palette picture keeps its pixels through the host program's conversions
# to GIF, PICT, WPG and EPS and back from GIF, as netpbm, ImageMagick and
# Ghostscript read them; bad input ends with a message and a non-zero exit.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
ppmpat -gingham3 -color=rgb:c0/40/20,rgb:20/80/e0,rgb:f0/f0/30 37 24 > "$T/in.ppm" 2>/dev/null ||
  ppmpat -gingham3 37 24 > "$T/in.ppm"
pnmtotiff "$T/in.ppm" > "$T/in.tif" 2>/dev/null
raw() { convert "$1" -depth 8 rgb:-; }
"$HOST" convert "$T/in.tif" "$T/a.gif" >/dev/null
giftopnm "$T/a.gif" 2>/dev/null | cmp - "$T/in.ppm"
"$HOST" convert "$T/a.gif" "$T/b.tif" >/dev/null
tifftopnm "$T/b.tif" 2>/dev/null | cmp - "$T/in.ppm"
"$HOST" convert "$T/in.tif" "$T/c.pct" >/dev/null
"$HOST" convert "$T/in.tif" "$T/d.wpg" >/dev/null
cmp <(raw "$T/c.pct") <(raw "$T/in.ppm")
cmp <(raw "$T/d.wpg") <(raw "$T/in.ppm")
# Ghostscript renders whole pixels for sides that are multiples of 4.
pnmcut -width 36 -height 24 "$T/in.ppm" > "$T/e.ppm"
pnmtotiff "$T/e.ppm" > "$T/e.tif" 2>/dev/null
"$HOST" convert "$T/e.tif" "$T/e.eps" >/dev/null
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r57.6 -dEPSCrop -sOutputFile=- "$T/e.eps" |
  pamtopnm | cmp - "$T/e.ppm"
head -c 40 "$T/a.gif" > "$T/cut.gif"
if "$HOST" convert "$T/cut.gif" "$T/f.tif" 2> "$T/err.txt"; then exit 1; fi
grep -q "cut.gif" "$T/err.txt"
