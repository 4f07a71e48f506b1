#!/usr/bin/env bash
# quillhost stream: a TIFF copied row by row to Targa, BMP, PICT and back,
# resampled the way convert --size resamples; the peers (tgatoppm, bmptopnm,
# ImageMagick) read the same pixels; bad input and usage give words and
# exit statuses; a stop leaves no partial OUT.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
ppmpat -g2 -color=rgb:20/80/c0,rgb:f0/c8/28 -randomseed=1 61 23 > "$T/in.ppm" 2>/dev/null
pnmtotiff "$T/in.ppm" > "$T/in.tif" 2>/dev/null
same() { cmp <(ppmtoppm < "$1" 2>/dev/null) <(ppmtoppm < "$2" 2>/dev/null); }

out=$("$HOST" stream "$T/in.tif" "$T/a.tga")
[ "$out" = "$T/a.tga: 61x23, type 2" ]
tgatoppm "$T/a.tga" 2>/dev/null > "$T/o.ppm"; same "$T/in.ppm" "$T/o.ppm"
"$HOST" stream "$T/a.tga" "$T/b.bmp" >/dev/null
bmptopnm "$T/b.bmp" 2>/dev/null > "$T/o.ppm"; same "$T/in.ppm" "$T/o.ppm"
"$HOST" stream "$T/b.bmp" "$T/c.tif" >/dev/null 2>&1 && exit 1   # BMP is not read by row files
"$HOST" stream "$T/a.tga" "$T/c.pct" >/dev/null
convert "$T/c.pct" -depth 8 ppm:- 2>/dev/null > "$T/o.ppm"; same "$T/in.ppm" "$T/o.ppm"

# Resampled: the same pixels as convert's whole-image resampling.
"$HOST" stream "$T/in.tif" "$T/s.rgb" --size 30x50 >/dev/null
"$HOST" convert "$T/in.tif" "$T/r.tif" --size 30x50 --mode rgb >/dev/null
"$HOST" convert "$T/s.rgb" "$T/s.tif" --mode rgb >/dev/null
cmp <(tifftopnm "$T/s.tif" 2>/dev/null) <(tifftopnm "$T/r.tif" 2>/dev/null)

# Errors in words.
set +e
msg=$("$HOST" stream "$T/in.ppm" "$T/x.tga" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ $msg == *"cannot be opened as a Tarn RGB, Targa or TIFF file"* ]] || exit 1
msg=$("$HOST" stream "$T/missing.tif" "$T/x.tga" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ $msg == *"No such file"* ]] || exit 1
"$HOST" stream "$T/in.tif" "$T/x.gif" --type 7 >/dev/null 2>&1; [ $? -eq 2 ] || exit 1
"$HOST" stream "$T/in.tif" >/dev/null 2>&1; [ $? -eq 2 ] || exit 1
"$HOST" stream "$T/in.tif" "$T/big.tga" --size 70000x2 >/dev/null 2>&1; [ $? -eq 1 ] || exit 1
[ ! -e "$T/big.tga" ] || exit 1
[ -z "$(ls -A "$T" | grep '^\.')" ] || exit 1   # no temporaries left

# A stop: SIGINT during a long copy leaves no OUT.
"$HOST" stream "$T/in.tif" "$T/huge.tif" --size 6000x6000 >/dev/null 2>&1 &
pid=$!
sleep 0.5
kill -INT $pid 2>/dev/null
wait $pid; rc=$?
if [ $rc -ne 0 ]; then
  [ $rc -eq 130 ] || exit 1
  [ ! -e "$T/huge.tif" ] || exit 1
fi
exit 0
