#!/usr/bin/env bash
# quillhost movie make / show against independent decoders: FLC frames equal
# Pillow's decode, AVIs pass ffprobe, ffmpeg's AVIs open; failures leave the
# output as it was, with a message and a non-zero exit.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*"; exit 1; }
PY=/usr/bin/python3

# Six frames of a moving disc, as TIFF files numbered 000..005.
for i in 0 1 2 3 4 5; do
  convert -size 64x48 xc:navy -fill yellow -draw "circle $((10+i*8)),24 $((16+i*8)),24" \
    -fill red -draw "rectangle 0,0 $((i*10)),5" -compress none "f00$i.tif"
done

out=$("$HOST" movie make f000.tif --out a.flc --rate 10)
[ "$out" = "a.flc: 64x48, 6 frames, 10 frames/s" ] || fail "make: $out"
"$HOST" movie make f00*.tif --out b.fli >/dev/null
"$HOST" movie make f00*.tif --out c.avi >/dev/null
ls -a | grep '^\.[abc]-' >/dev/null && fail "temporary file left behind"

out=$("$HOST" movie show a.flc)
case "$out" in *"FLC, 64x48, 6 frames, speed 7 (10 frames/s)"*) ;; *) fail "show: $out" ;; esac
case "$(file -b a.flc)" in "FLC animation, 64x48x8, 6 frames, 100ms per frame") ;; *) fail "file: $(file -b a.flc)" ;; esac
ffprobe -v error -show_streams a.flc | grep '^codec_name=flic$' >/dev/null || fail "ffprobe flc"

# Frame 3 through our reader equals Pillow's frame 3, pixel for pixel.
"$HOST" movie show a.flc --frame 3 --out f3.tif >/dev/null
"$HOST" movie show b.fli --frame 3 --out g3.tif >/dev/null
$PY - <<'PY' || fail "frames differ from Pillow's"
from PIL import Image, ImageSequence
for movie, frame in (("a.flc", "f3.tif"), ("b.fli", "g3.tif")):
    im = Image.open(movie)
    assert im.n_frames == 6, im.n_frames
    im.seek(3)
    ours = Image.open(frame).convert("RGB")
    assert im.convert("RGB").tobytes() == ours.tobytes(), movie
PY

probe=$(ffprobe -v error -count_frames -show_streams c.avi)
for want in codec_name=msvideo1 codec_tag_string=MSVC width=64 height=48 r_frame_rate=14/1 nb_read_frames=6; do
  grep -qx "$want" <<<"$probe" || fail "ffprobe avi: no $want"
done
case "$("$HOST" movie show c.avi)" in *"AVI, 64x48, 6 frames, 14 frames/s, codec MSVC"*) ;; *) fail "show avi" ;; esac

# An AVI written by ffmpeg opens, and its frames come out (ffmpeg keeps the
# loop frame of the FLC: 7 frames).
ffmpeg -v error -y -i a.flc -c:v rawvideo -pix_fmt bgr24 ff.avi
case "$("$HOST" movie show ff.avi)" in *"7 frames"*"uncompressed 24-bit"*) ;; *) fail "show ffmpeg avi" ;; esac
"$HOST" movie show ff.avi --frame 2 --out ff2.tif >/dev/null
$PY - <<'PY' || fail "ffmpeg avi frame"
from PIL import Image
im = Image.open("a.flc"); im.seek(2)
assert im.convert("RGB").tobytes() == Image.open("ff2.tif").convert("RGB").tobytes()
PY

# Errors: words and exit codes; an existing output survives a failure.
set +e
"$HOST" movie show a.flc --frame 6 --out x.tif 2>err.txt; rc=$?
set -e
[ $rc -eq 1 ] && grep -q "it has 6 frames" err.txt || fail "frame out of range: $rc $(cat err.txt)"
set +e
"$HOST" movie make f000.tif --out a.gif 2>/dev/null; rc=$?
set -e
[ $rc -eq 2 ] || fail "bad extension exit $rc"
echo keep > keep.avi
set +e
QUILLHOST_VFW= "$HOST" movie make f00*.tif --out keep.avi 2>err.txt; rc=$?
set -e
[ $rc -eq 1 ] && grep -q "not available" err.txt || fail "no video services: $rc $(cat err.txt)"
[ "$(cat keep.avi)" = keep ] || fail "keep.avi was changed"
printf 'not a movie at all, just some words to fill a header of 128 bytes................................................................' > bad.flc
set +e
"$HOST" movie show bad.flc 2>err.txt; rc=$?
set -e
[ $rc -eq 1 ] && grep -q "bad.flc" err.txt || fail "damaged flc: $rc"
set +e
"$HOST" movie make nothing000.tif --out n.flc 2>err.txt; rc=$?
set -e
[ $rc -eq 1 ] && [ ! -e n.flc ] || fail "missing frames"
echo ok
