#!/usr/bin/env bash
# Bilevel TIFFs of both photometrics and every compression libtiff writes keep
# their pixels, as tifftopnm shows them, through the host program's bit-map
# routes: TIFF -> TIFF, -> .cit, -> .rle and back, and .cit <-> .rle. The
# Tarn files are also looked at through the colour path (--mode rgb), so
# that ink stays ink inside them too, not only after a double turn.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0

# Any netpbm image to a plain bilevel image (dark = 1).
bits() { tifftopnm "$1" 2>/dev/null | ppmtopgm | pgmtopbm -threshold -value 0.5 | pnmtoplainpnm; }

# A 19 x 7 picture with an odd width, ink on both ends of a row, and a blank row.
cat > "$T/ref.pbm" <<'EOF'
P1
19 7
1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1
1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 1
0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 0
0 0 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 0 0
1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
0 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0
EOF
pnmtoplainpnm "$T/ref.pbm" > "$T/want"

check() {  # LABEL TIFF
  bits "$2" > "$T/got"
  if ! cmp -s "$T/want" "$T/got"; then
    echo "FAIL: $1"
    fail=1
  fi
}

for photo in minisblack miniswhite; do
  pnmtotiff -"$photo" "$T/ref.pbm" > "$T/base.tif" 2>/dev/null
  for comp in none packbits g3 g4 lzw zip; do
    in="$T/in-$photo-$comp.tif"
    tiffcp -c "$comp" "$T/base.tif" "$in" 2>/dev/null || { echo "skip $comp: not in libtiff"; continue; }
    label="$photo/$comp"
    check "$label input as tifftopnm reads it" "$in"
    o="$T/o-$photo-$comp"
    "$HOST" convert "$in" "$o.tif" >/dev/null
    check "$label -> .tif" "$o.tif"
    "$HOST" convert "$in" "$o-lzw.tif" --type 3 >/dev/null
    check "$label -> .tif (group 4)" "$o-lzw.tif"
    for tarn in cit rle; do
      "$HOST" convert "$in" "$o.$tarn" >/dev/null
      "$HOST" convert "$o.$tarn" "$o.$tarn.tif" >/dev/null
      check "$label -> .$tarn -> .tif" "$o.$tarn.tif"
      "$HOST" convert "$o.$tarn" "$o.$tarn.rgb.tif" --mode rgb >/dev/null
      check "$label -> .$tarn read in colour" "$o.$tarn.rgb.tif"
    done
    "$HOST" convert "$o.cit" "$o.cit.rle" >/dev/null
    "$HOST" convert "$o.cit.rle" "$o.cit.rle.tif" >/dev/null
    check "$label -> .cit -> .rle -> .tif" "$o.cit.rle.tif"
    "$HOST" convert "$o.rle" "$o.rle.cit" >/dev/null
    "$HOST" convert "$o.rle.cit" "$o.rle.cit.tif" >/dev/null
    check "$label -> .rle -> .cit -> .tif" "$o.rle.cit.tif"
    "$HOST" convert "$o.tif" "$o.tif.tif" >/dev/null
    check "$label -> .tif -> .tif" "$o.tif.tif"
  done
done
exit $fail
