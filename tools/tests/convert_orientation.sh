#!/usr/bin/env bash
# JPEG EXIF orientation: identify reports it; convert keeps the stored rows
# unless --auto-orient, which turns the picture upright: djpeg's pixels
# turned by pamflip, for all eight orientations, little- and big-endian EXIF.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*"; exit 1; }

pgmramp -lr 40 24 > r.pgm
pgmramp -tb 40 24 > g.pgm
pgmramp -diag 40 24 > b.pgm
rgb3toppm r.pgm g.pgm b.pgm > rgb.ppm
cjpeg -quality 90 rgb.ppm > plain.jpg
djpeg plain.jpg > stored.ppm

# Pillow writes the little-endian EXIF; the big-endian one is built by hand.
/usr/bin/python3 - <<'PY'
import struct
from PIL import Image
im = Image.open("plain.jpg")
for o in range(1, 9):
    ex = Image.Exif()
    ex[0x0112] = o
    im.save(f"le{o}.jpg", exif=ex.tobytes(), quality=90)
data = open("plain.jpg", "rb").read()
for o in range(1, 9):
    ifd = struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, o, 0) + struct.pack(">I", 0)
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + ifd
    body = b"Exif\x00\x00" + tiff
    app1 = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    open(f"be{o}.jpg", "wb").write(data[:2] + app1 + data[2:])
PY

flip=("" "" "-lr" "-r180" "-tb" "-xy" "-cw" "7" "-ccw")
for kind in le be; do
  for o in 1 2 3 4 5 6 7 8; do
    f=$kind$o.jpg
    "$HOST" identify "$f" > id.txt
    grep -q "orientation:  $o," id.txt || { cat id.txt; fail "$f: identify"; }
    djpeg "$f" > s.ppm
    "$HOST" convert "$f" kept.tif > /dev/null
    tifftopnm kept.tif 2>/dev/null | cmp -s - s.ppm || fail "$f: stored rows not kept"
    "$HOST" convert "$f" up.tif --auto-orient > /dev/null
    case ${flip[$o]} in
      "") cp s.ppm want.ppm ;;
      7) pamflip -xy s.ppm | pamflip -r180 > want.ppm ;;  # transverse
      *) pamflip ${flip[$o]} s.ppm > want.ppm ;;
    esac
    tifftopnm up.tif 2>/dev/null | cmp -s - want.ppm || fail "$f: --auto-orient"
  done
done
"$HOST" identify plain.jpg | grep orientation >/dev/null && fail "orientation shown for a file without EXIF"
# Turned a quarter and resampled: the size asked for is the upright one.
"$HOST" convert le6.jpg sized.tif --auto-orient --size 30x20 > /dev/null
[ "$(tifftopnm sized.tif 2>/dev/null | pamfile)" = "stdin:	PPM raw, 30 by 20  maxval 255" ] ||
  fail "--auto-orient --size: $(tifftopnm sized.tif 2>/dev/null | pamfile)"
# Grey JPEGs turn too.
ppmtopgm rgb.ppm | cjpeg -grayscale > grey.jpg
/usr/bin/python3 -c "
from PIL import Image
ex = Image.Exif(); ex[0x0112] = 6
Image.open('grey.jpg').save('grey6.jpg', exif=ex.tobytes(), quality=90)"
"$HOST" convert grey6.jpg gup.tif --auto-orient > /dev/null
djpeg grey6.jpg | pamflip -cw | cmp -s - <(tifftopnm gup.tif 2>/dev/null | pamchannel -tupletype GRAYSCALE 0 | pamtopnm) ||
  fail "grey --auto-orient"
echo ok
