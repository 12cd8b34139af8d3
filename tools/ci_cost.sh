#!/usr/bin/env bash
# Measures what a clean CI run costs: a copy of the working tree is built and
# tested from scratch without ccache (Release pass, then the sanitizer pass),
# each step under /usr/bin/time. Prints wall, user and system seconds per step
# and the total CPU; a two-core run takes about CPU / 2 of wall time.
# Usage: tools/ci_cost.sh [work folder, default /tmp/kvaro_ci_cost]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/kvaro_ci_cost}
rm -rf "$work" && mkdir -p "$work"
tar --exclude=./build --exclude=./build-asan --exclude=./.git -cf - . | tar -xf - -C "$work"
cd "$work"
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
jobs=$(nproc)
total=0
step() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/time_$name" "$@" >"$work/log_$name" 2>&1 || echo "$name failed (see $work/log_$name)"
  # A failed step's file starts with "Command exited with non-zero status N".
  read -r wall user sys < <(tail -n 1 "$work/time_$name")
  echo "$name: wall ${wall}s user ${user}s sys ${sys}s"
  total=$(awk -v t="$total" -v u="$user" -v s="$sys" 'BEGIN { print t + u + s }')
}
display=(xvfb-run -a -s "-screen 0 1920x1080x24")
step configure_release cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
step build_release cmake --build build -j "$jobs"
step test_release "${display[@]}" ctest --test-dir build --no-tests=error -j "$jobs"
step configure_asan cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVARO_ASAN=ON
step build_asan cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  step test_asan "${display[@]}" ctest --test-dir build-asan --no-tests=ignore -j "$jobs"
awk -v t="$total" 'BEGIN { printf "total CPU: %.0fs; two-core estimate: %.0f min\n", t, t / 2 / 60 }'
