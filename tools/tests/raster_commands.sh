#!/bin/sh
# quillhost raster place and raster draw: an image placed into a sample
# design, the design reloaded and drawn on RGB and indexed screens; bad
# images, designs and views give clear messages and the usual exit codes.
QH=$1
DESIGNS=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
check() {  # WHAT COMMAND...
  what=$1; shift
  "$@" > "$T/out" 2> "$T/err" || { echo "FAIL: $what (exit $?)"; cat "$T/err"; fail=1; }
}
expect() {  # WHAT EXIT TEXT COMMAND...
  what=$1; code=$2; text=$3; shift 3
  "$@" > "$T/out" 2> "$T/err"
  rc=$?
  if [ $rc -ne "$code" ] || ! grep -qF -- "$text" "$T/out" "$T/err"; then
    echo "FAIL: $what (exit $rc, want $code and \"$text\")"; cat "$T/out" "$T/err"; fail=1
  fi
}
convert-im6.q16 -seed 4 -size 60x40 plasma: "$T/pic.ppm" && pnmtotiff "$T/pic.ppm" > "$T/pic.tif" 2> /dev/null
printf 'P6\n2 1\n255\n\000\000\000\377\377\377' > "$T/two.ppm" && pnmtotiff "$T/two.ppm" > "$T/two.tif" 2> /dev/null
mkdir -p "$T/sub"
check "place" "$QH" raster place "$DESIGNS/plan2d.json" "$T/pic.tif" --out "$T/sub/new.json" --origin 1,7 --pixel-size 0.1
grep -q "raster 60x40, byte data, 40 components" "$T/out" || { echo "FAIL: place summary"; cat "$T/out"; fail=1; }
grep -q '"image": "../pic.tif"' "$T/sub/new.json" || { echo "FAIL: image named relative to the new design"; fail=1; }
grep -q "changed (\"Image Palette\")" "$T/out" || { echo "FAIL: palette change not reported"; fail=1; }
check "reload" "$QH" design show "$T/sub/new.json" --elements
grep -q "raster" "$T/out" || { echo "FAIL: reloaded design has no raster element"; fail=1; }
for mode in "" --indexed; do
  check "draw $mode" "$QH" raster draw "$T/sub/new.json" --view 0 --out "$T/v.tif" --size 400x326 --repeat 3 $mode
  grep -q "raster elements drawn: 1" "$T/out" || { echo "FAIL: draw $mode drew no raster"; cat "$T/out"; fail=1; }
  grep -q "cached redraw" "$T/out" || { echo "FAIL: no timing"; fail=1; }
  tiffinfo "$T/v.tif" 2> /dev/null | grep -q "Image Width: 400 Image Length: 326" || { echo "FAIL: output size"; fail=1; }
done
# Bilevel with the design's own colours.
check "place bilevel" "$QH" raster place "$DESIGNS/plan2d.json" "$T/two.tif" --out "$T/bi.json" --design-colours
grep -q "bilevel" "$T/out" && grep -q "table unchanged" "$T/out" || { echo "FAIL: bilevel place"; cat "$T/out"; fail=1; }
# Outside the view: the image is still written, and the command says so.
check "place far" "$QH" raster place "$DESIGNS/plan2d.json" "$T/pic.tif" --out "$T/far.json" --origin 900,900
expect "raster outside the view" 0 "no raster element drawn" "$QH" raster draw "$T/far.json" --view 0 --out "$T/far.tif"
[ -s "$T/far.tif" ] || { echo "FAIL: no image for a view without rasters"; fail=1; }
printf 'not an image' > "$T/bad.tif"
expect "bad image" 1 "$T/bad.tif" "$QH" raster place "$DESIGNS/plan2d.json" "$T/bad.tif" --out "$T/x.json"
[ -e "$T/x.json" ] && { echo "FAIL: output written for a bad image"; fail=1; }
printf '{"format": "quillhost-design", "elements": [' > "$T/broken.json"
expect "bad design (place)" 1 "broken.json" "$QH" raster place "$T/broken.json" "$T/pic.tif" --out "$T/x.json"
expect "bad design (draw)" 1 "broken.json" "$QH" raster draw "$T/broken.json" --view 0 --out "$T/x.tif"
printf '{"format": "quillhost-design", "elements": [{"kind": "raster", "image": "nothere.tif", "origin": [0, 0], "pixelSize": 1}]}' > "$T/missing.json"
expect "missing image in a design" 1 "nothere.tif" "$QH" raster draw "$T/missing.json" --view 0 --out "$T/x.tif"
expect "bad view" 2 "views are 0 to 7" "$QH" raster draw "$T/sub/new.json" --view 8 --out "$T/x.tif"
expect "no view" 2 "no --view" "$QH" raster draw "$T/sub/new.json" --out "$T/x.tif"
expect "bad size" 2 "--size" "$QH" raster draw "$T/sub/new.json" --view 0 --out "$T/x.tif" --size 0x5
expect "no out" 2 "no --out" "$QH" raster place "$DESIGNS/plan2d.json" "$T/pic.tif"
expect "bad extension" 1 "unknown image type" "$QH" raster draw "$T/sub/new.json" --view 0 --out "$T/x.qqq"
[ $fail -eq 0 ] && echo "raster commands: all passed"
exit $fail
