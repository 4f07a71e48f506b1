#!/usr/bin/env bash
# The GL calls of quillhost render --gl as apitrace records them: a pattern
# texture uploaded once inside its own list, the update recorded with
# GL_COMPILE_AND_EXECUTE and replayed with one glCallList, and no state call
# between glBegin and glEnd.
set -euo pipefail
Q=$1
SAMPLES=$2
command -v apitrace >/dev/null || { echo "render_gl_trace: apitrace is not installed"; exit 77; }
command -v convert >/dev/null || { echo "render_gl_trace: ImageMagick is not installed"; exit 77; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "render_gl_trace: $*"; exit 1; }

# the design's "paint" material names brick.jpg, found along QL_PATTERN
convert -size 100x60 xc:red -depth 8 "$T/brick.jpg"
# the tracer is preloaded, which the sanitizer's start-up check would refuse
QL_PATTERN=$T ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
  apitrace trace --api egl -o "$T/t.trace" "$Q" render "$SAMPLES/scene3d.json" --gl --view 2 --size 80x60 \
  --repeat 3 --out "$T/v.tif" >"$T/out.txt" 2>&1 || fail "traced render failed: $(cat "$T/out.txt")"
apitrace dump "$T/t.trace" >"$T/dump.txt" 2>/dev/null || fail "apitrace dump failed"
/usr/bin/python3 - "$T/dump.txt" <<'PY' || fail "call order"
import re, sys
calls = []
for line in open(sys.argv[1], errors='replace'):
    m = re.match(r'\d+ (\w+)\((.*)\)', line)
    if m:
        calls.append((m.group(1), m.group(2)))
names = [c[0] for c in calls]
# the texture: uploaded once, inside a list being compiled
uploads = [i for i, n in enumerate(names) if n == 'glTexImage2D']
assert len(uploads) == 1, ('uploads', len(uploads))
opened = [i for i in range(uploads[0]) if names[i] == 'glNewList']
assert opened and 'glEndList' not in names[opened[-1]:uploads[0]], 'glTexImage2D outside a list'
# the update: the first recording is ended before the texture's list opens
# (that update is not cached); the second is replayed by the third update
# with a single glCallList of its list
recs = [(i, a) for i, (n, a) in enumerate(calls) if n == 'glNewList' and 'GL_COMPILE_AND_EXECUTE' in a
        and i != opened[-1]]
assert len(recs) == 2, ('recordings', recs)
assert recs[0][0] < opened[-1] and 'glEndList' in names[recs[0][0]:opened[-1]], 'texture list inside the recording'
cache = re.search(r'list = (\d+)', recs[1][1]).group(1)
end = names.index('glEndList', recs[1][0])
replays = [i for i, (n, a) in enumerate(calls) if n == 'glCallList' and a == 'list = ' + cache and i > end]
assert len(replays) == 1, ('replays', replays)
# nothing but vertex data between glBegin and glEnd
allowed = re.compile(r'gl(Vertex|Normal|TexCoord|Color|Material|EdgeFlag)\w*$')
inside = False
for n, a in calls:
    if n == 'glBegin':
        assert not inside, 'glBegin inside glBegin'
        inside = True
    elif n == 'glEnd':
        inside = False
    elif inside:
        assert allowed.match(n), ('state call inside glBegin/glEnd', n)
PY
echo "render_gl_trace: ok"
