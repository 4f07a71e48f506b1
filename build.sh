#!/usr/bin/env bash
# Builds the modules and the host program, and runs them.
#   ./build.sh demo            optimised build in build/, then the demo gallery (build/demo/)
#   ./build.sh test            sanitizer build in build-asan/, then the whole suite
#   ./build.sh bench           optimised build in build-bench/, then the benchmarks
#   ./build.sh fuzz [SECONDS]  clang build in build-fuzz/, each fuzz target (default 60 s)
#   ./build.sh tsan            ThreadSanitizer build in build-tsan/, the threaded tests (label threads)
# Each installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

PACKAGES=(cmake g++ make pkg-config file libtiff-dev libjpeg-dev libgtest-dev libgmock-dev
          libbenchmark-dev clang libclang-rt-14-dev netpbm libtiff-tools imagemagick libjpeg-turbo-progs
          libosmesa6-dev libglu1-mesa-dev geos-bin python3-shapely python3-pil
          libgif-dev giflib-tools ghostscript libwpg-tools
          nlohmann-json3-dev assimp-utils python3-scipy ffmpeg libavcodec-dev libavutil-dev
          chromium librsvg2-bin libxml2-utils libegl-dev libgl-dev libglu1-mesa-dev libegl-mesa0
          libgl1-mesa-dri apitrace libpolyclipping-dev libgeos-dev)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_build() {  # DIR CMAKE-ARGS...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# The user's build: optimised, no sanitizers, no tests; build/bin/quillhost is the fast one.
release_build() {
  configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=Release -DQH_SANITIZE=OFF -DQH_TESTS=OFF
}

# The checking build: AddressSanitizer + UBSan and the whole suite.
asan_build() {
  configure_build "$ROOT/build-asan" -DQH_SANITIZE=ON -DQH_TESTS=ON
}

# The threaded tests under ThreadSanitizer (not combinable with ASan): only
# what they need is built. Kernels with many mmap random bits make TSan
# refuse to start; it then runs without address randomisation.
tsan_tests() {
  cmake -S "$ROOT" -B "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_TSAN=ON -DQH_TESTS=ON >/dev/null
  cmake --build "$ROOT/build-tsan" -j "$JOBS" --target win32_test automation_test
  local run=()
  local bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
  if [ "$bits" -gt 28 ] && command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi
  (cd "$ROOT/build-tsan" && TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
     "${run[@]}" ctest --output-on-failure -j "$JOBS" -L threads)
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmd=${1:-}
case "$cmd" in
  demo)
    ensure_packages
    release_build
    exec "$ROOT/tools/demo.sh" "$ROOT/build"
    ;;
  test)
    ensure_packages
    asan_build
    (cd "$ROOT/build-asan" && ctest --output-on-failure -j "$JOBS")
    tsan_tests
    ;;
  tsan)
    ensure_packages
    tsan_tests
    ;;
  bench)
    ensure_packages python3-pil libvips-tools libglu1-mesa-dev
    configure_build "$ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release -DQH_TESTS=OFF -DQH_BENCH=ON
    for b in "$ROOT"/build-bench/bin/*_bench; do
      echo "== $(basename "$b")"
      "$b" --benchmark_min_time=0.2 "${@:2}"
    done
    # Side-by-side comparisons with independent programs.
    for s in "$ROOT"/bench/*_compare.py; do
      [ -e "$s" ] || continue
      echo "== $(basename "$s")"
      /usr/bin/python3 "$s" "$ROOT/build-bench"
    done
    ;;
  fuzz)
    ensure_packages
    secs=${2:-60}
    CC=clang CXX=clang++ configure_build "$ROOT/build-fuzz" -DQH_FUZZ=ON -DQH_TESTS=OFF
    for f in "$ROOT"/build-fuzz/bin/*_fuzz; do
      name=$(basename "$f")
      mkdir -p "$ROOT/fuzz/corpus/$name" "$ROOT/build-fuzz/found/$name"
      echo "== $name for ${secs}s"
      "$f" -max_total_time="$secs" -artifact_prefix="$ROOT/build-fuzz/found/$name/" \
        "$ROOT/build-fuzz/found/$name" "$ROOT/fuzz/corpus/$name"
    done
    ;;
  *)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
