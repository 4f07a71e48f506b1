#!/usr/bin/env bash
# `formats` marks what this build reads (r) and writes (w): known types carry
# the marks they should, and every export type marked w takes a conversion.
set -euo pipefail
HOST=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
list=$("$HOST" formats)
expect() {  # LIST-HEADER TYPE MARKS
  local section line
  section=$(printf '%s\n' "$list" | sed -n "/^$1/,/^\$/p")
  line=$(printf '%s\n' "$section" | awk -v t="$2" '$2 == "type" && $3 == t')
  case "$line" in
    *" $3  "*) ;;
    *) echo "type $2 under '$1': want '$3' in: $line"; exit 1 ;;
  esac
}
expect "Import formats" 3 rw
expect "Import formats" 22 r-
expect "Import formats" 24 r-
expect "Export formats" 6 -w
expect "Export formats" 18 rw
pnmpad -white -left 3 -top 2 < <(ppmmake rgb:20/80/c0 12 9) > "$T/in.ppm"
pnmtotiff "$T/in.ppm" > "$T/in.tif" 2>/dev/null
printf '%s\n' "$list" | sed -n '/^Export formats/,$p' | awk '$2 == "type" {print $3, $4, $5}' > "$T/exports"
while read -r type ext marks; do
  [ "$type" = 26 ] && continue  # AVI: written by `movie make`
  case "$marks" in
    ?w) "$HOST" convert "$T/in.tif" "$T/out$ext" --type "$type" > /dev/null 2> "$T/err" ||
          { echo "type $type is marked w but: $(cat "$T/err")"; exit 1; } ;;
  esac
done < "$T/exports"
echo ok
