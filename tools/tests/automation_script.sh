#!/usr/bin/env bash
# quillhost automation: sample scripts against their expected output and exit
# codes, failures with line, member and status, usage errors, and the list.
set -uo pipefail
Q=$1
HERE=$(cd "$(dirname "$0")" && pwd)
SAMPLES=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
check() {  # NAME WANT GOT
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected"; echo "$2"; echo "got"; echo "$3"; fail=1
  fi
}

out=$("$Q" automation run "$SAMPLES/tour.qas" 2>"$T/err"); rc=$?
check "tour exit" 0 "$rc"
check "tour output" "$(cat "$HERE/automation/tour.out")" "$out"
check "tour log" "quillhost output: hello from the script" "$(cat "$T/err")"

# the same script from standard input, traced
out=$("$Q" automation run - --trace <"$SAMPLES/tour.qas" 2>"$T/err"); rc=$?
check "stdin exit" 0 "$rc"
check "stdin output" "$(cat "$HERE/automation/tour.out")" "$out"
trace=$(grep -c '^<stdin>:[0-9]*: trace [A-Za-z]* dispid -\?[0-9]* flags 0x[0-9a-f]* -> S_OK ([0-9.]* us)$' "$T/err")
[ "$trace" -ge 20 ] || { echo "FAIL trace lines: $trace"; cat "$T/err"; fail=1; }
grep -q '^<stdin>:3: trace Add dispid 641 flags 0x3 -> S_OK' "$T/err" || { echo "FAIL trace of Add"; fail=1; }

# the first failure stops the script
out=$("$Q" automation run "$SAMPLES/failure.qas" 2>"$T/err"); rc=$?
check "failure exit" 1 "$rc"
check "failure output" "3" "$out"
check "failure message" "$SAMPLES/failure.qas:2: Add: DISP_E_TYPEMISMATCH (argument 2)" "$(cat "$T/err")"

# --keep-going reports every failure and exits 1 at the end
cd "$HERE/automation"
out=$("$Q" automation run errors.qas --keep-going 2>"$T/err"); rc=$?
check "keep-going exit" 1 "$rc"
check "keep-going output" "end" "$out"
check "keep-going messages" "$(cat errors.err)" "$(cat "$T/err")"
out=$("$Q" automation run errors.qas 2>"$T/err"); rc=$?
check "syntax error stops" "1:" "$rc:$out"
check "syntax error first" "errors.qas:13: syntax error: ',' or ')' expected" "$(cat "$T/err")"

# usage errors
for args in "run" "run a b" "run x --fast" "frobnicate" "list extra" ""; do
  # shellcheck disable=SC2086
  "$Q" automation $args >/dev/null 2>&1; rc=$?
  check "usage '$args'" 2 "$rc"
done
"$Q" automation run "$T/missing.qas" >/dev/null 2>"$T/err"; rc=$?
check "missing script exit" 1 "$rc"
grep -q "cannot open $T/missing.qas" "$T/err" || { echo "FAIL missing script message"; fail=1; }

# Ctrl-C stops after the current call: exit 128 + SIGINT
for _ in $(seq 200000); do echo "Nop()"; done >"$T/long.qas"
"$Q" automation run "$T/long.qas" --trace 2>"$T/trace" >/dev/null &
pid=$!
for _ in $(seq 400); do
  [ "$(grep -c trace "$T/trace" 2>/dev/null)" -ge 10 ] && break
  sleep 0.05
done
kill -INT "$pid"
wait "$pid"; rc=$?
check "interrupt exit" 130 "$rc"
grep -q "^$T/long.qas:[0-9]*: stopped$" "$T/trace" || { echo "FAIL no stop message"; tail -2 "$T/trace"; fail=1; }

# the object dump
list=$("$Q" automation list); rc=$?
check "list exit" 0 "$rc"
for want in "Object Application, " "    Add, Table 10, index 1, type Function Returning Integer*4" \
            "        1: type Double Array by reference" "Object Point, 8 methods[32 allocated]" \
            "    MaxViews, Table 1004, index 1, type Property Get Returning Integer*2"; do
  grep -qF -- "$want" <<<"$list" || { echo "FAIL list lacks: $want"; fail=1; }
done
exit $fail
