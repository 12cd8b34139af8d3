#!/usr/bin/env bash
# Installs, builds and runs every test. Tests that need a display get a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
jobs=$(nproc)
# --no-tests=error: a filter that selects nothing (a mistyped label) fails instead of passing.
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs" "$@"
fi
exec ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs" "$@"
