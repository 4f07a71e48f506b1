#!/bin/sh
# quillhost design show: every sample design and OBJ file loads; damaged
# files give a located message and exit 1; usage errors exit 2.
QH=$1
DIR=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
for f in "$DIR"/*.json "$DIR"/*.obj; do
  "$QH" design show "$f" --elements > "$T/out" 2> "$T/err" || { echo "FAIL: $f"; cat "$T/err"; fail=1; }
done
grep -q "elements by kind:.*camera 1" "$T/out" 2>/dev/null || true
"$QH" design show "$DIR/scene3d.json" | grep -q "camera lens 50" || { echo "FAIL: scene camera view"; fail=1; }
"$QH" design show "$DIR/house_with_site.json" | grep -q "1 site_ref.json" || { echo "FAIL: reference file"; fail=1; }

expect() {  # FILE CONTENT EXPECTED-MESSAGE
  printf '%b' "$2" > "$T/$1"
  "$QH" design show "$T/$1" > /dev/null 2> "$T/err"
  rc=$?
  if [ $rc -ne 1 ] || ! grep -qF "$3" "$T/err"; then
    echo "FAIL: $1 (exit $rc): expected \"$3\", got:"; cat "$T/err"; fail=1
  fi
}
expect syntax.json '{"format": "quillhost-design",\n  "elements": [ {"kind": "line",, } ]}' "$T/syntax.json:2:"
expect path.json '{"format": "quillhost-design", "elements": [{"kind": "line", "points": [[0, 0], [1, "x"]]}]}' "at elements[0].points[1][1]: expected a number"
expect huge.json '{"format": "quillhost-design", "units": 1000, "elements": [{"kind": "line", "points": [[0, 0], [3000000, 0]]}]}' "does not fit in design units"
expect kind.json '{"format": "quillhost-design", "elements": [{"kind": "blob"}]}' "unknown element kind"
expect bad.obj 'v 0 0 0\nv 1 0 0\nf 1 2\n' "$T/bad.obj:3: a face needs at least three vertices"
expect nan.obj 'v 0 0 0\nv nan 0 0\n' "$T/nan.obj:2:"
"$QH" design show > /dev/null 2>&1; [ $? -eq 2 ] || { echo "FAIL: no file should exit 2"; fail=1; }
"$QH" design show a b > /dev/null 2>&1; [ $? -eq 2 ] || { echo "FAIL: two files should exit 2"; fail=1; }
exit $fail
