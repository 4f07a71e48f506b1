#!/usr/bin/env bash
# quillhost animate against ffprobe and ffmpeg: the movie has the frames and
# size asked for, each AVI frame equals the frame buffer drawn for it (the
# same frames written as numbered images), FLC output opens; bad input gives
# a message and a non-zero exit and leaves no output.
set -euo pipefail
HOST=$1
SAMPLES=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*"; exit 1; }
cp "$SAMPLES/walk.json" .

out=$("$HOST" animate walk.json --out walk.avi --frames 1-40)
[ "$out" = "walk.avi: 40 frames (1-40), 320x240, 14 frames/s" ] || fail "animate: $out"
probe=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height -of csv=p=0 walk.avi)
[ "$probe" = "320,240,40" ] || fail "ffprobe avi: $probe"

# The same frames as numbered TIFF images (read by ffmpeg too): frame N of
# the movie is image N. Sizes of 4 x 4 blocks are coded by the lossy video
# codec; any other size is stored uncompressed, so that one is compared
# exactly.
"$HOST" animate walk.json --out exact.avi --frames 1-40 --size 322x241 >/dev/null
"$HOST" animate walk.json --out f0001.tif --frames 1-40 --size 322x241 >/dev/null
[ -f f0040.tif ] && [ ! -f f0041.tif ] || fail "numbered frames"
for n in 1 7 25 40; do
  ffmpeg -v error -i exact.avi -vf "select=eq(n\,$((n - 1)))" -frames:v 1 -f rawvideo -pix_fmt rgb24 "m$n.rgb"
  ffmpeg -v error -i "$(printf 'f%04d.tif' "$n")" -f rawvideo -pix_fmt rgb24 "p$n.rgb"
  cmp -s "m$n.rgb" "p$n.rgb" || fail "AVI frame $n differs from the frame drawn"
done
cmp -s p1.rgb p25.rgb && fail "frames 1 and 25 are the same: nothing moved"

# FLC (ffmpeg reads but cannot write it): size, count and the same pixels,
# the frames holding fewer colours than a palette.
"$HOST" animate walk.json --out walk.flc --frames 3-12 --size 160x120 --fps 7 > flc.txt
grep -q "walk.flc: 10 frames (3-12), 160x120, 7 frames/s" flc.txt || fail "flc: $(cat flc.txt)"
# ffmpeg also counts the ring frame that closes the loop; Pillow does not.
probe=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height -of csv=p=0 walk.flc)
[ "$probe" = "160,120,11" ] || fail "ffprobe flc: $probe"
"$HOST" animate walk.json --out g0001.tif --frames 3-12 --size 160x120 --fps 7 >/dev/null
/usr/bin/python3 - <<'PY' || fail "FLC frames differ from the frames drawn"
# The movie's palette holds each drawn colour within its quantisation step:
# every drawn colour maps to one movie colour, no two to the same one.
from PIL import Image
im = Image.open("walk.flc")
assert im.n_frames == 10, im.n_frames
for n in (0, 4, 9):
    im.seek(n)
    movie = list(im.convert("RGB").getdata())
    drawn = list(Image.open("g%04d.tif" % (n + 1)).convert("RGB").getdata())
    mapping = {}
    for d, m in zip(drawn, movie):
        assert mapping.setdefault(d, m) == m, (n, d, m)
        assert max(abs(a - b) for a, b in zip(d, m)) <= 8, (n, d, m)
    assert len(set(mapping.values())) == len(mapping), n
PY

# A progress line on a terminal.
tty=$(script -qec "\"$HOST\" animate walk.json --out tty.avi --frames 1-3" /dev/null)
case "$tty" in *"frame 3 of 3"*) ;; *) fail "no progress line: $tty" ;; esac

# A stop signal ends the run after the current frame and writes nothing.
"$HOST" animate walk.json --out stopped.avi --frames 1-1000000 > stop.txt 2>&1 &
pid=$!
sleep 1
kill -TERM "$pid"
st=0
wait "$pid" || st=$?
[ "$st" = 143 ] || fail "stopped run exit $st: $(cat stop.txt)"
grep -q "stopped after frame" stop.txt || fail "stop message: $(cat stop.txt)"
[ ! -e stopped.avi ] || fail "partial movie left behind"
ls -a | grep -q '^\.stopped-' && fail "temporary movie left behind"

# Failures: message, exit status, nothing written.
check() {  # STATUS PATTERN ARGS...
  local want=$1 pattern=$2; shift 2
  set +e
  msg=$("$HOST" animate "$@" 2>&1)
  got=$?
  set -e
  [ "$got" = "$want" ] || fail "exit $got (wanted $want) for $*: $msg"
  case "$msg" in *"$pattern"*) ;; *) fail "message for $*: $msg" ;; esac
}
printf '{"design": "walk.json", "script": {"entries": [\n  {"kind": "savedview" "name": "x"}]}}\n' > broken.json
check 1 "broken.json:2:29: syntax error" broken.json --out x.avi
printf '{"design": "walk.json", "script": {"entries": [{"kind": "savedview", "name": "x", "begin": 0}]}}\n' > none.json
check 1 "reaches no frame" none.json --out x.avi
printf '{"design": "walk.json", "script": {"entries": [{"kind": "jump", "name": "x"}]}}\n' > kind.json
check 1 "kind.json: at script.entries[0].kind: unknown kind" kind.json --out x.avi
for bad in 5-2 x 3 -1-4 1-2x; do check 2 "--frames takes A-B" walk.json --out x.avi --frames "$bad"; done
check 1 "unknown movie or image type" walk.json --out x.nosuch
check 1 "cannot" walk.json --out nodir/x.avi
check 2 "--fps" walk.json --out x.avi --fps 0
[ ! -e x.avi ] || fail "output left behind"
ls -a | grep -q '^\.x-' && fail "temporary file left behind"
echo "animate: ok"
