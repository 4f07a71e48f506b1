#!/usr/bin/env bash
# Installs this build into a fresh prefix and builds an outside program
# against the package twice, by find_package and by pkg-config; each run
# loads every module the package lists and converts a TIFF to JPEG, which
# libjpeg's djpeg reads back close to the source (netpbm's pnmpsnr).
set -euo pipefail
BUILD=$1
OUTSIDE=$(cd "$(dirname "$0")/outside" && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
unset QUILLHOST_MODULE_PATH  # the package finds its modules beside libquillhost
P="$W/prefix"
cmake --install "$BUILD" --prefix "$P" > "$W/install.log"

fail() { echo "FAIL: $*"; exit 1; }
export PKG_CONFIG_PATH="$P/lib/pkgconfig"
version=$(pkg-config --modversion quillhost)
modules=$(pkg-config --variable=modules quillhost)
[ -n "$modules" ] || fail "quillhost.pc lists no modules"
got=$("$P/bin/quillhost" --version)
[ "$got" = "quillhost $version" ] || fail "installed quillhost --version says '$got', the package $version"
for m in $modules; do
  [ -f "$P/lib/lib$m.so" ] || fail "module $m listed but lib$m.so not installed"
  [ "$(pkg-config --modversion "quillhost-$m")" = "$version" ] || fail "quillhost-$m.pc missing or of another version"
done
for h in quillhost/host.h quillhost/testing.h rasterio/imagedlm.h; do
  [ -f "$P/include/$h" ] || fail "header $h not installed"
done
[ -f "$P/share/doc/quillhost/ARCHITECTURE.md" ] || fail "documentation not installed"

declare -A init
listing=$("$P/bin/quillhost" modules)
while read -r name result _; do init[$name]=$result; done <<< "$listing"
for m in $modules; do
  [ -n "${init[$m]:-}" ] || fail "the installed quillhost modules does not list $m"
  [[ ${init[$m]} != "-" ]] || fail "the installed quillhost cannot load $m"
done

# A source picture made by netpbm and written as TIFF by libtiff's pnmtotiff.
/usr/bin/python3 - "$W/src.ppm" <<'PY'
import sys
w, h = 120, 80
px = bytearray()
for y in range(h):
    for x in range(w):
        disc = (x - 70) ** 2 + (y - 40) ** 2 < 25 ** 2
        px += bytes((230, 190, 50) if disc else (2 * x, 3 * y, 200 - x))
open(sys.argv[1], 'wb').write(b'P6 %d %d 255\n' % (w, h) + bytes(px))
PY
pnmtotiff "$W/src.ppm" > "$W/src.tif" 2>/dev/null

check_run() {  # PROGRAM LABEL
  local out
  out=$("$1" "$W/src.tif" "$W/$2.jpg") || { echo "$out"; fail "$2: the outside program failed"; }
  echo "$out"
  # Each module loads from the package, and its initialize answers as it
  # does for the installed quillhost program.
  for m in $modules; do
    [[ $out == *"module $m from $P/lib/lib$m.so: initialize ${init[$m]}"* ]] ||
      fail "$2: module $m not loaded from the package with initialize ${init[$m]}"
  done
  djpeg "$W/$2.jpg" > "$W/$2.ppm" || fail "$2: djpeg cannot read the JPEG"
  local psnr
  psnr=$(pnmpsnr -machine "$W/src.ppm" "$W/$2.ppm" 2>&1) || fail "$2: pnmpsnr: $psnr"
  echo "$2: pnmpsnr $psnr"
  /usr/bin/python3 -c 'import sys; v = [float(x) for x in sys.argv[1:] if x.replace(".", "", 1).isdigit()]; sys.exit(0 if v and min(v) > 30 else 1)' \
    $psnr || fail "$2: JPEG too far from the source ($psnr)"
}

# find_package(quillhost)
cmake -S "$OUTSIDE" -B "$W/by-cmake" -DCMAKE_PREFIX_PATH="$P" > "$W/cmake.log" 2>&1 || { cat "$W/cmake.log"; fail "configure by find_package"; }
cmake --build "$W/by-cmake" > "$W/build.log" 2>&1 || { cat "$W/build.log"; fail "build by find_package"; }
check_run "$W/by-cmake/outside" find_package

# pkg-config
cc -std=c11 -Wall -Wextra -Werror -o "$W/outside-pc" "$OUTSIDE/main.c" -DQH_MODULES="\"$modules\"" \
  $(pkg-config --cflags --libs quillhost-rasterio) -Wl,-rpath,"$(realpath "$(pkg-config --variable=libdir quillhost)")" \
  || fail "build by pkg-config"
check_run "$W/outside-pc" pkg-config
