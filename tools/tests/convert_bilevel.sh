#!/usr/bin/env bash
# A bilevel drawing keeps its ink through the host program's conversions:
# TIFF (group 4) -> Tarn group 4 -> Tarn run-length -> TIFF, read back by netpbm.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pbmmake -black 16 8 | pnmpad -white -left 5 -right 3 -top 2 -bottom 4 > "$T/in.pbm"
pnmtotiff -g4 "$T/in.pbm" > "$T/in.tif" 2>/dev/null
"$HOST" convert "$T/in.tif" "$T/a.cit" >/dev/null
"$HOST" convert "$T/a.cit" "$T/b.rle" >/dev/null
"$HOST" convert "$T/b.rle" "$T/c.tif" >/dev/null
tifftopnm "$T/c.tif" 2>/dev/null | pamtopnm > "$T/out.pnm"
cmp "$T/in.pbm" "$T/out.pnm"
