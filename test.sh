#!/usr/bin/env bash
# Installs, builds and runs every test twice: the Release build, then a Debug
# build with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
# Tests that need a display get a private Xvfb. Arguments go to both ctest runs
# (e.g. ./test.sh -L util). KVARO_SKIP_ASAN=1 runs the Release build only.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
jobs=$(nproc)
run_ctest() {
  if [[ -z "${DISPLAY:-}" ]]; then
    xvfb-run -a -s "-screen 0 1920x1080x24" ctest "$@"
  else
    ctest "$@"
  fi
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
# --no-tests=error: a filter that selects nothing (a mistyped label) fails instead of passing.
# --repeat until-pass:2: a test that fails gets one more run, which ctest reports; the
# browser and window tests meet a busy machine's timing and the browser's own start-up
# failures ("Failed to open a new tab") now and then.
run_ctest --test-dir build --no-tests=error --output-on-failure --repeat until-pass:2 -j "$jobs" "$@"

if [[ "${KVARO_SKIP_ASAN:-0}" == 1 ]]; then exit 0; fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVARO_ASAN=ON >/dev/null
cmake --build build-asan
# The sanitizer build covers the labels in KVARO_ASAN_LABELS (CMakeLists.txt):
# money, records and parsers; the window, start-up and browser tests run in the
# Release pass only. A label check already happened
# above, so a filter that leaves nothing here is no error.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
run_ctest --test-dir build-asan --no-tests=ignore --output-on-failure --repeat until-pass:2 -j "$jobs" "$@"
