#!/usr/bin/env bash
# Installs, builds and starts Kvaro.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target kvaro_stage kvaro_autocal_author kvaro_calibration_tools
exec build/kvaro/kvaro "$@"
