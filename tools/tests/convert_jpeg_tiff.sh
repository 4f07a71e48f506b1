#!/usr/bin/env bash
# JPEG <-> TIFF through the program, checked against libjpeg's and libtiff's
# own tools; the names the program takes (.tiff, .jpeg, .jpe, any case);
# contents that contradict the name; modes the type refuses; JPEG quality.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*"; exit 1; }

pgmramp -lr 96 64 > r.pgm
pgmramp -tb 96 64 > g.pgm
pgmramp -diag 96 64 > b.pgm
rgb3toppm r.pgm g.pgm b.pgm > rgb.ppm
pnmtotiff -lzw rgb.ppm > in.tif 2>/dev/null
cjpeg -quality 85 rgb.ppm > in.jpg

# JPEG -> TIFF: the pixels djpeg decodes. Exit 0 (and nothing on stderr: no
# fault at exit after libjpeg ran).
"$HOST" convert in.jpg out.tif > /dev/null 2> err.txt || { cat err.txt; fail "jpg -> tif"; }
[ -s err.txt ] && { cat err.txt; fail "jpg -> tif: stderr not empty"; }
djpeg in.jpg > ref.ppm
tifftopnm out.tif 2>/dev/null | cmp -s - ref.ppm || fail "jpg -> tif: pixels differ from djpeg's"

# TIFF -> JPEG: the same file cjpeg writes at the default quality 90.
"$HOST" convert in.tif out.jpg > /dev/null 2> err.txt || { cat err.txt; fail "tif -> jpg"; }
[ -s err.txt ] && { cat err.txt; fail "tif -> jpg: stderr not empty"; }
cjpeg -quality 90 rgb.ppm > ref.jpg
cmp -s out.jpg ref.jpg || fail "tif -> jpg differs from cjpeg -quality 90"

# And back: JPEG -> TIFF -> JPEG keeps djpeg's pixels of the first JPEG.
"$HOST" convert out.jpg back.tif > /dev/null
djpeg out.jpg | cmp -s - <(tifftopnm back.tif 2>/dev/null) || fail "round trip"

# Quality above 90 is written as 75, and the program says so.
"$HOST" convert in.tif q.jpg --quality 95 > /dev/null 2> err.txt
grep -q 'quality above 90 is written as 75' err.txt || { cat err.txt; fail "no quality note"; }
cjpeg -quality 75 rgb.ppm | cmp -s - q.jpg || fail "quality 95 not written as 75"
"$HOST" convert in.tif q.jpg --quality 90 > /dev/null 2> err.txt
[ -s err.txt ] && { cat err.txt; fail "a note at quality 90"; }

# Names the library's table lacks, in any case.
for out in a.tiff b.TIFF c.Tiff; do
  "$HOST" convert in.jpg "$out" > /dev/null || fail "writing $out"
  tifftopnm "$out" 2>/dev/null | cmp -s - ref.ppm || fail "$out pixels"
  "$HOST" convert "$out" "${out%.*}.png.jpeg" > /dev/null || fail "reading $out"
done
for out in d.jpeg e.JPE f.JPG; do
  "$HOST" convert in.tif "$out" > /dev/null || fail "writing $out"
  cmp -s "$out" ref.jpg || fail "$out differs from cjpeg's"
  "$HOST" convert "$out" "$out.tif" > /dev/null || fail "reading $out"
done
"$HOST" identify a.tiff d.jpeg > id.txt
grep -q 'by extension: TIFF (type 0)' id.txt || { cat id.txt; fail ".tiff by extension"; }
grep -q 'by extension: JPEG (JFIF) (type 18)' id.txt || { cat id.txt; fail ".jpeg by extension"; }

# Contents that contradict the name are read by contents, with a note.
cp in.tif liar.jpg
cp in.jpg liar.tif
"$HOST" convert liar.jpg l1.tif > /dev/null 2> err.txt || { cat err.txt; fail "TIFF named .jpg"; }
grep -q 'liar.jpg: note: the contents are TIFF' err.txt || { cat err.txt; fail "no note for liar.jpg"; }
tifftopnm l1.tif 2>/dev/null | cmp -s - rgb.ppm || fail "TIFF named .jpg: pixels"
"$HOST" convert liar.tif l2.tif > /dev/null 2> err.txt || { cat err.txt; fail "JPEG named .tif"; }
grep -q 'liar.tif: note: the contents are JPEG' err.txt || { cat err.txt; fail "no note for liar.tif"; }
tifftopnm l2.tif 2>/dev/null | cmp -s - ref.ppm || fail "JPEG named .tif: pixels"

# A mode the output type does not take is refused, naming those it takes.
for m in 16 256 mono; do
  rc=0; "$HOST" convert in.tif m.jpg --mode $m > /dev/null 2> err.txt || rc=$?
  [ $rc -eq 2 ] || fail "--mode $m to JPEG: exit $rc"
  grep -q "does not take mode $m; it takes rgb, grey" err.txt || { cat err.txt; fail "--mode $m message"; }
  [ -e m.jpg ] && fail "--mode $m: a file was written"
done
"$HOST" convert in.tif m.jpg --mode grey > /dev/null
[ "$(djpeg m.jpg | pamfile -machine | cut -d" " -f2)" = PGM ] || fail "--mode grey is not grey"
echo ok
