#!/usr/bin/env bash
# Every module exports initialize and plain C functions only; no C++ symbol
# (which another module could interpose) leaves a module.
set -euo pipefail
LIB=$1
status=0
for m in rasterio renderer depthmesh glaccel animate automation pentable; do
  so="$LIB/lib$m.so"
  syms=$(nm -D --defined-only "$so" | awk '{print $3}')
  if ! grep -qx initialize <<<"$syms"; then echo "$m: no initialize"; status=1; fi
  cxx=$(grep '^_Z' <<<"$syms" || true)
  if [ -n "$cxx" ]; then echo "$m exports C++ symbols:"; echo "$cxx" | head; status=1; fi
done
exit $status
