#!/usr/bin/env bash
# Formats every C++ source and header under src/, tests/ and bench/ in place
# with the repository's .clang-format. `tools/format.sh --check` changes nothing
# and fails when a file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format.sh: clang-format is not installed (scripts/setup installs it)" >&2; exit 1; }
mode=(-i)
if [[ "${1:-}" == --check ]]; then mode=(--dry-run --Werror); fi
find src tests bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 |
  xargs -0 -n 50 -P "$(nproc)" clang-format "${mode[@]}" --style=file
