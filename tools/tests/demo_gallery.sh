#!/usr/bin/env bash
# The demo gallery in a real browser: runs tools/demo.sh on this build, opens
# BUILD/demo/index.html in headless Chromium, and fails when a picture does
# not load or a demo step failed (the page's own check writes both counts into
# its title). Skipped (77) when Chromium is missing or cannot start.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
TOOLS=$(cd "$(dirname "$0")/.." && pwd)
CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$CHROMIUM" ]; then
  echo "SKIPPED: chromium is not installed (apt-get install chromium)"
  exit 77
fi
PROFILE=$(mktemp -d)
trap 'rm -rf "$PROFILE"' EXIT
browse() {  # ARGS...: headless Chromium with a throwaway profile
  "$CHROMIUM" --headless --disable-gpu --no-sandbox --no-first-run --user-data-dir="$PROFILE" "$@" 2>/dev/null
}
probe=$(browse --dump-dom 'data:text/html,<title>alive</title>' || true)
if [[ $probe != *"<title>alive</title>"* ]]; then
  echo "SKIPPED: chromium cannot start here"
  exit 77
fi

demo_log=$("$TOOLS/demo.sh" "$BUILD" 2>&1) || { echo "$demo_log"; echo "FAIL: demo.sh exited non-zero"; exit 1; }
PAGE="$BUILD/demo/index.html"
[ -s "$PAGE" ] || { echo "FAIL: no $PAGE"; exit 1; }

browse --screenshot="$BUILD/demo/shot.png" --window-size=1280,2000 "file://$PAGE" > /dev/null || true
[ -s "$BUILD/demo/shot.png" ] || { echo "FAIL: Chromium made no screenshot of the page"; exit 1; }

dom=$(browse --virtual-time-budget=10000 --dump-dom "file://$PAGE")
# The page's own title comes first (inline SVG may hold titles of its own).
title=$(grep -m1 -o '<title>[^<]*</title>' <<< "$dom" || true)
title=${title#<title>}
title=${title%</title>}
echo "page title: $title"
if [[ ! $title =~ ^"quillhost demo: "([0-9]+)" pictures, "([0-9]+)" not loaded, "([0-9]+)" steps failed"$ ]]; then
  echo "FAIL: the page's check did not run (title '$title')"
  exit 1
fi
pictures=${BASH_REMATCH[1]} broken=${BASH_REMATCH[2]} failed=${BASH_REMATCH[3]}
# Every <img> in the file is one the browser counted.
in_file=$(grep -o '<img ' "$PAGE" | wc -l)
status=0
[ "$pictures" -eq "$in_file" ] || { echo "FAIL: browser saw $pictures pictures, the page has $in_file"; status=1; }
[ "$pictures" -gt 0 ] || { echo "FAIL: no pictures"; status=1; }
[ "$broken" -eq 0 ] || { echo "FAIL: $broken pictures did not load"; status=1; }
if [ "$failed" -ne 0 ]; then
  echo "FAIL: $failed demo steps failed:"
  awk -F'\t' '$1 == "T" && $3 != "0" { print "  step " $2 ": " $6 " (status " $3 ")" }' "$BUILD/demo/.steps/list"
  missing=$(grep -o '<figure class="missing"><figcaption><b>[^<]*' "$PAGE" | sed 's/.*<b>/  missing output: /' || true)
  [ -z "$missing" ] || echo "$missing"
  status=1
fi
exit $status
