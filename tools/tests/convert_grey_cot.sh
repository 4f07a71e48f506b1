#!/usr/bin/env bash
# Grey images written to the Tarn continuous-tone type without --mode keep
# every level (stored as 256 colours with the grey palette), also when a
# file is converted onto itself again and again; --mode grey stores them
# through the format's tone table, which merges levels near black and white.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*"; exit 1; }
levels() { pgmhist | awk 'NR > 2 && $2 > 0' | wc -l; }
grey() { tifftopnm "$1" 2>/dev/null | pamchannel -tupletype GRAYSCALE 0 | pamtopnm; }

pgmramp -lr 256 8 > ramp.pgm
pnmtotiff ramp.pgm > ramp.tif 2>/dev/null
[ "$(levels < ramp.pgm)" -eq 256 ] || fail "the ramp lacks levels"

"$HOST" convert ramp.tif a.cot > /dev/null
for _ in 1 2 3; do "$HOST" convert a.cot a.cot > /dev/null; done
"$HOST" convert a.cot back.tif > /dev/null
grey back.tif | cmp -s - ramp.pgm || fail "grey levels changed through .cot (now $(grey back.tif | levels))"

"$HOST" convert ramp.tif tone.cot --mode grey > /dev/null
"$HOST" convert tone.cot tone.tif > /dev/null
n=$(grey tone.tif | levels)
[ "$n" -lt 256 ] && [ "$n" -gt 64 ] || fail "--mode grey kept $n levels"

"$HOST" convert --help | grep 'Grey images written to .cot' >/dev/null || fail "convert --help says nothing about grey .cot"
echo ok
