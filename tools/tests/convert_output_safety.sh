#!/usr/bin/env bash
# The program never loses a file it writes over: a conversion onto its own
# input, stopped by SIGINT, SIGTERM or SIGHUP or failing while it writes,
# leaves the input byte-identical and no temporary behind; a successful one
# replaces it. Unwritable outputs are refused with the reason.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'chmod -R u+w "$T"; rm -rf "$T"' EXIT
cd "$T"
fail() { echo "FAIL: $*"; exit 1; }
only() {  # the folder holds exactly the files given
  local have want
  have=$(ls -A | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$have" = "$want" ] || fail "folder holds '$have', expected '$want'"
}
started() {  # waits until the temporary exists: the write has begun
  for _ in $(seq 2000); do
    compgen -G '.s-*.tif' > /dev/null && return 0
    sleep 0.005
  done
  fail "no temporary file appeared"
}

pgmramp -lr 64 48 | pnmtotiff -lzw > s.tif 2>/dev/null
cp s.tif orig

# Stopped by a signal while the output is being written.
for sig in INT TERM HUP; do
  "$HOST" convert s.tif s.tif --size 5000x5000 > out.txt 2> err.txt &
  pid=$!
  started
  kill -STOP $pid; kill -$sig $pid; kill -CONT $pid
  rc=0; wait $pid || rc=$?
  want=$((128 + $(kill -l $sig)))
  [ $rc -eq $want ] || { cat err.txt; fail "$sig: exit $rc, expected $want"; }
  grep -q 'stopped; s.tif was not written' err.txt || { cat err.txt; fail "$sig: no stop message"; }
  cmp -s s.tif orig || fail "$sig: the input changed"
  only s.tif orig out.txt err.txt
done

# A second signal ends the program at once, still without leftovers.
"$HOST" convert s.tif s.tif --size 5000x5000 > out.txt 2> err.txt &
pid=$!
started
kill -STOP $pid; kill -INT $pid; kill -CONT $pid; kill -INT $pid 2>/dev/null || true
rc=0; wait $pid || rc=$?
[ $rc -eq 130 ] || fail "second SIGINT: exit $rc"
cmp -s s.tif orig || fail "second SIGINT: the input changed"
only s.tif orig out.txt err.txt

# A write that fails (the file-size limit) onto the input, for each writer
# family: the input stays as it was.
for t in 3:tif 18:jpg 17:cot 13:rle; do
  type=${t%%:*}; ext=${t#*:}
  "$HOST" convert s.tif "in.$ext" > /dev/null
  cp "in.$ext" "keep.$ext"
  rc=0
  ( ulimit -f 16; exec "$HOST" convert "in.$ext" "in.$ext" --size 3000x3000 --type "$type" ) \
      > /dev/null 2> err.txt || rc=$?
  [ $rc -eq 1 ] || { cat err.txt; fail "$ext: a failed write exited $rc"; }
  grep -q "in.$ext: .*nothing was written" err.txt || { cat err.txt; fail "$ext: no failure message"; }
  cmp -s "in.$ext" "keep.$ext" || fail "$ext: the input changed after a failed write"
  rm -f "in.$ext" "keep.$ext"
done
only s.tif orig out.txt err.txt

# A successful conversion onto the input replaces it, keeping its mode.
chmod 640 s.tif
"$HOST" convert s.tif s.tif --size 32x24 > /dev/null
cmp -s s.tif orig && fail "the input was not replaced"
[ "$(tifftopnm s.tif 2>/dev/null | pamfile)" = "stdin:	PGM raw, 32 by 24  maxval 255" ] ||
  fail "replaced input: $(tifftopnm s.tif 2>/dev/null | pamfile)"
[ "$(stat -c %a s.tif)" = 640 ] || fail "mode $(stat -c %a s.tif) after replacing"
only s.tif orig out.txt err.txt

# A failure before writing leaves an existing output as it was.
cp orig out.tif
printf 'not an image' > bad.tif
"$HOST" convert bad.tif out.tif > /dev/null 2>&1 && fail "converting junk succeeded"
cmp -s out.tif orig || fail "existing output changed by a failed conversion"
rm -f out.tif bad.tif

# A link as output: the link stays and its target is replaced.
cp orig target.tif; ln -s target.tif link.tif
"$HOST" convert s.tif link.tif > /dev/null
[ -L link.tif ] || fail "the link was replaced"
cmp -s target.tif orig && fail "the link's target was not written"
rm -f target.tif link.tif

# Unwritable outputs say why, for every writer.
for out in nowhere/o.jpg nowhere/o.tif nowhere/o.cot nowhere/o.rle; do
  rc=0; "$HOST" convert s.tif "$out" > /dev/null 2> err.txt || rc=$?
  [ $rc -eq 1 ] || fail "$out: exit $rc"
  grep -q "cannot create $out: No such file or directory" err.txt || { cat err.txt; fail "$out: no reason"; }
done
if [ "$(id -u)" != 0 ]; then
  mkdir ro; chmod 555 ro
  rc=0; "$HOST" convert s.tif ro/o.jpg > /dev/null 2> err.txt || rc=$?
  grep -q "cannot create ro/o.jpg: Permission denied" err.txt || { cat err.txt; fail "read-only folder"; }
  rmdir ro
fi
only s.tif orig out.txt err.txt
echo ok
