#!/usr/bin/env bash
# Damaged JPEG and TIFF files: convert and identify print the decoder's
# message and exit 1, convert without writing; --keep-damaged writes what was decoded (for JPEG, the
# pixels djpeg gives for the same file) and exits 0 with the message shown.
# libtiff's warnings about unknown tags are shown once per file.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*"; exit 1; }

pgmramp -lr 192 128 > g.pgm
pgmramp -tb 192 128 > h.pgm
pgmramp -diag 192 128 > d.pgm
rgb3toppm g.pgm h.pgm d.pgm > rgb.ppm
cjpeg -quality 85 rgb.ppm > good.jpg
size=$(stat -c %s good.jpg)
head -c $((size / 2)) good.jpg > trunc.jpg
cp good.jpg corrupt.jpg
printf '\xff\x00\x13\x37\xff\xd0\x55\x66' | dd of=corrupt.jpg bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
pnmtotiff -lzw -rowsperstrip 8 rgb.ppm > good.tif 2>/dev/null
cp good.tif strip.tif
printf '\xff%.0s' $(seq 64) | dd of=strip.tif bs=1 seek=20000 conv=notrunc 2>/dev/null

# The independent decoders agree that these files are damaged.
djpeg trunc.jpg > /dev/null 2>&1 && fail "djpeg reads trunc.jpg cleanly"
djpeg corrupt.jpg > /dev/null 2>&1 && fail "djpeg reads corrupt.jpg cleanly"
tifftopnm strip.tif 2>&1 >/dev/null | grep . >/dev/null || fail "tifftopnm reads strip.tif silently"

for f in trunc.jpg corrupt.jpg strip.tif; do
  for out in out.tif out.jpg; do
    rc=0; "$HOST" convert "$f" "$out" > /dev/null 2> err.txt || rc=$?
    [ $rc -eq 1 ] || { cat err.txt; fail "$f -> $out: exit $rc"; }
    [ -e "$out" ] && fail "$f -> $out: written although damaged"
    grep -q "quillhost convert: $f: the file is damaged; nothing was written" err.txt ||
      { cat err.txt; fail "$f: no refusal"; }
    # The decoder's own words, naming the file.
    case $f in
      trunc.jpg) grep -q "quillhost convert: trunc.jpg: Premature end of JPEG file" err.txt ;;
      corrupt.jpg) grep -q "quillhost convert: corrupt.jpg: Corrupt JPEG data" err.txt ;;
      strip.tif) grep -v 'the file is damaged' err.txt | grep "quillhost convert: strip.tif: ." >/dev/null ;;
    esac || { cat err.txt; fail "$f: no decoder message"; }
  done
  # identify decodes the pixels too, and says so.
  rc=0; "$HOST" identify "$f" > id.txt 2> err.txt || rc=$?
  [ $rc -eq 1 ] || { cat id.txt err.txt; fail "identify $f: exit $rc"; }
  grep -q 'pixels:       damaged' id.txt || { cat id.txt; fail "identify $f: not damaged"; }
  grep -q "quillhost identify: $f: ." err.txt || { cat err.txt; fail "identify $f: no decoder message"; }
  # Onto itself: refused, the file stays as it was.
  cp "$f" self.copy
  "$HOST" convert "$f" "$f" > /dev/null 2>&1 && fail "$f onto itself succeeded"
  cmp -s "$f" self.copy || fail "$f changed by converting it onto itself"
  rm -f self.copy
  rc=0; "$HOST" convert "$f" kept.tif --keep-damaged > /dev/null 2> err.txt || rc=$?
  [ $rc -eq 0 ] || { cat err.txt; fail "$f --keep-damaged: exit $rc"; }
  grep -q "$f: the file is damaged; writing what could be decoded" err.txt || { cat err.txt; fail "$f: no warning"; }
  [ "$(tifftopnm kept.tif 2>/dev/null | pamfile)" = "stdin:	PPM raw, 192 by 128  maxval 255" ] ||
    fail "$f --keep-damaged: wrong output"
  case $f in *.jpg)
    djpeg "$f" > ref.ppm 2>/dev/null || true
    tifftopnm kept.tif 2>/dev/null > kept.ppm
    cmp -s ref.ppm kept.ppm || fail "$f --keep-damaged: pixels differ from djpeg's"
  esac
  rm -f kept.tif
done

# Clean files pass without a word from the decoders.
for f in good.jpg good.tif; do
  "$HOST" convert "$f" clean.tif > /dev/null 2> err.txt || { cat err.txt; fail "$f failed"; }
  [ -s err.txt ] && { cat err.txt; fail "$f: messages for a clean file"; }
  "$HOST" identify "$f" > id.txt 2> err.txt || { cat id.txt err.txt; fail "identify $f failed"; }
  grep -q 'pixels:       read cleanly' id.txt || { cat id.txt; fail "identify $f"; }
done

# A tag libtiff does not know: one warning per file, not one per opening.
/usr/bin/python3 - <<'PY'
from PIL import Image, TiffImagePlugin
d = TiffImagePlugin.ImageFileDirectory_v2()
d[65000] = "private"
d.tagtype[65000] = 2
Image.new("RGB", (8, 4), (10, 20, 30)).save("tag.tif", tiffinfo=d)
PY
"$HOST" convert tag.tif tag2.tif > /dev/null 2> err.txt
[ "$(grep -c 'tag.tif: Unknown field with tag 65000' err.txt)" -eq 1 ] || { cat err.txt; fail "tag warning count"; }
"$HOST" identify tag.tif > /dev/null 2> err.txt
[ "$(grep -c 'tag.tif: Unknown field with tag 65000' err.txt)" -eq 1 ] || { cat err.txt; fail "identify tag warning count"; }
echo ok
