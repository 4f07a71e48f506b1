#!/usr/bin/env bash
# quillhost plot and pentable check against libxml2's xmllint and librsvg's
# rsvg-convert (pixels read back through netpbm): well-formed SVG, the
# substituted texts, pen colours, weights and dashes where the elements are,
# dropped elements absent, deferred ones painted last by priority; and the
# error exits.
set -euo pipefail
Q=$1
SAMPLES=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "pentable_plot: $*"; exit 1; }
DESIGN=$SAMPLES/designs/plot_sheet.json
TABLE=$SAMPLES/pentables/sheet.pen

# ---- pentable check
out=$("$Q" pentable check "$TABLE") || fail "check of the sample table failed: $out"
[[ $out == *'section "Construction" (line 9): level 50-64 -> drop'* ]] || fail "summary: $out"
[[ $out == *"inherit-cell-section yes"* && $out == *"valid pen table"* ]] || fail "summary end: $out"
printf 'section "a"\n  colour 300\nfrobnicate\nsection\n  entity -5\n' >"$T/bad.pen"
set +e
out=$("$Q" pentable check "$T/bad.pen"); rc=$?
set -e
[ $rc -eq 1 ] || fail "a table with errors exits $rc"
[[ $out == *"$T/bad.pen:2: error: colour: 300 outside 0-255"* ]] || fail "error line: $out"
[[ $out == *"$T/bad.pen:3: error: unknown keyword \"frobnicate\""* ]] || fail "error line: $out"
[[ $out == *"$T/bad.pen:5: warning: entity: \"-5\" never passes"* ]] || fail "warning line: $out"
set +e
"$Q" pentable check >/dev/null 2>&1; rc=$?
set -e
[ $rc -eq 2 ] || fail "usage error exits $rc"

# ---- plot
before=$(md5sum <"$DESIGN")
summary=$("$Q" plot "$DESIGN" --pen-table "$TABLE" --view 0 --out "$T/sheet.svg") || fail "plot failed: $summary"
[[ $summary == *"plotted 17 elements: 2 dropped, 2 deferred, 2 texts substituted, 0 not drawn"* ]] \
  || fail "summary: $summary"
[ "$(md5sum <"$DESIGN")" = "$before" ] || fail "the design changed"
xmllint --noout "$T/sheet.svg" || fail "xmllint refuses the plot"
text() { xmllint --xpath "string(//*[local-name()='text'][@id='$1'])" "$T/sheet.svg"; }
[[ $(text e16) =~ ^[0-9]{2}\ [A-Z][a-z]{2}\ [0-9]{2}$ ]] || fail "date text: $(text e16)"
[ "$(text e17)" = 'Sheet <1> & "A" ok' ] || fail "escaped text: $(text e17)"
[ "$(text e18)" = "..._sheet.json" ] || fail "file text: $(text e18)"
# A named style: the table's dashes times the element's scale (2).
dashes=$(xmllint --xpath "string(//*[@id='e19']/@stroke-dasharray)" "$T/sheet.svg")
[ "$dashes" = "24.00 8.00 4.00 8.00" ] || fail "named style dashes: $dashes"
count=$(xmllint --xpath "count(//*[@id='e1'] | //*[@id='e2'])" "$T/sheet.svg")
[ "$count" = 0 ] || fail "dropped elements are in the plot"
# Deferred elements come last, ascending priority: the red line e4 (10)
# after the yellow line e5 (5), though it comes first in the file.
ids=$(xmllint --xpath "//*[local-name()='path']/@id" "$T/sheet.svg" | tr -d '"' | tr '\n' ' ')
ids=$(echo ${ids//id=/})
[[ $ids == *" e19 e5 e4" ]] || fail "deferred order: $ids"

rsvg-convert -b white -w 1000 "$T/sheet.svg" >"$T/sheet.png" || fail "rsvg-convert cannot render the plot"
pngtopnm "$T/sheet.png" >"$T/sheet.ppm" || fail "pngtopnm"
/usr/bin/python3 - "$T/sheet.ppm" <<'PY' || fail "pixels"
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(maxsplit=4)
assert parts[0] == b'P6', parts[0]
W, H = int(parts[1]), int(parts[2])
assert (W, H) == (1000, 750), (W, H)
pix = parts[4]
s = 25
ox = 0
def at(x, y):  # master units of the design (origin 0, 0; 40 x 30)
    px, py = int(round(ox + x * s)), int(round(H - y * s))
    i = 3 * (py * W + px)
    return tuple(pix[i:i + 3])
def near(c, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(c, want))
white, red, teal, blue, green, yellow = (255,) * 3, (200, 0, 0), (0, 170, 170), (0, 0, 220), (0, 150, 0), (255, 200, 0)
# Dropped construction lines leave white.
assert at(30, 15) == white, ('dropped', at(30, 15))
assert at(20, 16.5) == white, ('dropped', at(20, 16.5))
# The deferred red line is painted over the teal fill and over the yellow
# line deferred with a lower priority.
assert near(at(25, 22), red), ('over the fill', at(25, 22))
assert near(at(28, 22), red), ('priority', at(28, 22))
assert near(at(28, 25), yellow), ('deferred yellow', at(28, 25))
assert near(at(25, 20), teal), ('fill', at(25, 20))
# Re-weighted: six pixels wide.
for dy in (-2, 0, 2):
    px, py = int(round(ox + 30 * s)), int(round(H - 14 * s)) + dy
    c = tuple(pix[3 * (py * W + px):3 * (py * W + px) + 3])
    assert near(c, teal), ('weight', dy, c)
# Linkage-selected line recoloured green.
assert near(at(10, 7), green), ('tagged', at(10, 7))
# The border in pen colour 3 with the named style's gaps along it.
py = int(round(H - 1 * s))
row = [tuple(pix[3 * (py * W + x):3 * (py * W + x) + 3]) for x in range(100, 400)]
assert sum(near(c, blue, 60) for c in row) > 100, 'border colour'
assert sum(c == white for c in row) > 20, 'border gaps'
# The named-style line: green dashes with white gaps.
py = int(round(H - 27.5 * s))
row = [tuple(pix[3 * (py * W + x):3 * (py * W + x) + 3]) for x in range(520, 940)]
assert sum(near(c, green, 60) for c in row) > 150, 'named style colour'
assert sum(c == white for c in row) > 60, 'named style gaps'
PY

# Invalid UTF-8 and control bytes from a table's replacement are made safe.
printf 'substitute "TITLE" "a\xc3(b\x01c\xef\xbf\xbfd"\n' >"$T/utf.pen"
"$Q" plot "$DESIGN" --pen-table "$T/utf.pen" --out "$T/utf.svg" >/dev/null || fail "plot with odd bytes"
xmllint --noout "$T/utf.svg" || fail "xmllint refuses odd bytes"
[ "$(xmllint --xpath "string(//*[local-name()='text'][@id='e16'])" "$T/utf.svg")" = $'a\xef\xbf\xbd(bcd' ] \
  || fail "odd bytes: $(xmllint --xpath "string(//*[local-name()='text'][@id='e16'])" "$T/utf.svg")"

# ---- errors: exit 1, no output left behind
set +e
err=$("$Q" plot "$DESIGN" --pen-table "$TABLE" --out "$T/sheet.png" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ $err == *".svg"* ]] || fail "a non-SVG output: $rc $err"
err=$("$Q" plot "$DESIGN" --pen-table "$T/bad.pen" --out "$T/x.svg" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ $err == *"bad.pen:2: error:"* ]] && [ ! -e "$T/x.svg" ] || fail "a bad table: $rc $err"
printf '{"format": "quillhost-design", "version": 1, "elements": [{"kind": "line"}]}' >"$T/broken.json"
err=$("$Q" plot "$T/broken.json" --pen-table "$TABLE" --out "$T/x.svg" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ $err == *"broken.json"* ]] && [ ! -e "$T/x.svg" ] || fail "a broken design: $rc $err"
"$Q" plot "$DESIGN" --out "$T/x.svg" >/dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || fail "usage exits $rc"
set -e
ls -A "$T" >"$T/list"
leftover=$(grep -c '^\.' "$T/list" || true)
[ "$leftover" = 0 ] || fail "temporary files left: $(cat "$T/list")"
echo "pentable_plot: ok"
