#!/usr/bin/env bash
# The program's messages and exit statuses: statuses by name and text, never
# a bare number; identify exits 1 after reporting every file when one cannot
# be read; a missing module is reported once; --modules needs its folder;
# the usage line and the command list; out of memory said plainly.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*"; exit 1; }

pgmramp -lr 16 8 | pnmtotiff > good.tif 2>/dev/null
printf 'junk' > junk.tif
/usr/bin/python3 -c "
from PIL import Image
Image.new('CMYK', (8, 8), (10, 20, 30, 40)).save('cmyk.jpg')"

rc=0; "$HOST" identify junk.tif cmyk.jpg missing.tif good.tif > id.txt 2> err.txt || rc=$?
[ $rc -eq 1 ] || fail "identify of unreadable files exited $rc"
grep -q 'size:         16 x 8' id.txt || fail "the readable file after the others was not reported"
grep -q 'info:         failed (IMGERR_FAILED, 32768)' id.txt || { cat id.txt; fail "status by name"; }
grep -q 'info:         cannot open the file (IMGERR_OPEN, -113)' id.txt || { cat id.txt; fail "open status"; }
grep -Eq '(: |error )-?[0-9]+$' id.txt err.txt && { cat id.txt err.txt; fail "a bare status number"; }
"$HOST" identify good.tif > /dev/null || fail "identify of a good file failed"
rc=0; "$HOST" convert cmyk.jpg o.tif 2> err.txt > /dev/null || rc=$?
[ $rc -eq 1 ] && grep -q 'cmyk.jpg: failed (IMGERR_FAILED, 32768)' err.txt || { cat err.txt; fail "convert status"; }
grep -q 'cmyk.jpg: JPEG with 4 colour components' err.txt || { cat err.txt; fail "no reason for CMYK"; }

rc=0; "$HOST" --modules > /dev/null 2> err.txt || rc=$?
[ $rc -eq 2 ] && grep -qx 'quillhost: --modules needs a folder' err.txt || { cat err.txt; fail "--modules alone"; }
rc=0; "$HOST" --modules "$T/none" convert good.tif o.tif > /dev/null 2> err.txt || rc=$?
[ $rc -eq 1 ] || fail "missing modules: exit $rc"
[ "$(grep -c 'cannot load rasterio' err.txt)" -eq 1 ] || { cat err.txt; fail "module failure not reported once"; }

[ "$("$HOST" triangulate --help | head -1)" = \
  "usage: quillhost triangulate FILE [--flip quadratic|u|scaled:A:B] [--svg OUT]" ] ||
  fail "triangulate usage: $("$HOST" triangulate --help | head -1)"
# Every summary in the command list starts in the same column.
cols=$("$HOST" --help | sed -n '/^commands:/,/^$/p' | sed '1d;$d' |
       awk '{ match($0, /^  [^ ]+ +/); print RLENGTH }' | sort -u | wc -l)
[ "$cols" -eq 1 ] || { "$HOST" --help; fail "the command list is not aligned"; }

rc=0
ASAN_OPTIONS=allocator_may_return_null=1 "$HOST" convert good.tif big.tif --size 100000x100000 \
  > /dev/null 2> err.txt || rc=$?
[ $rc -eq 1 ] || { cat err.txt; fail "huge size: exit $rc"; }
grep -q 'out of memory (IMGERR_NOMEMORY, -116)' err.txt || { cat err.txt; fail "no out of memory"; }
grep -q Sanitizer err.txt && { cat err.txt; fail "allocator trace"; }
[ -e big.tif ] && fail "huge size: a file was written"
echo ok
