#!/usr/bin/env bash
# Runs the repository's .clang-tidy over every source file of src/, one clang-tidy
# per core (KVARO_TIDY_JOBS of them when set: the machine may be shared), and prints
# each finding once with a count per check. Exits non-zero when there is any
# finding. The compile commands come from build-tidy/, configured here file by file
# and without the precompiled header (clang cannot read gcc's), so no build is
# needed. `tools/tidy.sh src/core/engine` limits it to one folder.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v run-clang-tidy >/dev/null || { echo "tidy.sh: clang-tidy is not installed (scripts/setup installs it)" >&2; exit 1; }
scope="${1:-src}"
# Without -Werror: clang's -Wconversion and -Wshadow reach further than gcc's, and
# its compiler warnings are not what this check is about.
cmake -S . -B build-tidy -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVARO_UNITY=OFF -DKVARO_WERROR=OFF \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy -quiet -p build-tidy -j "${KVARO_TIDY_JOBS:-$(nproc)}" -header-filter="^$PWD/src/.*" "^$PWD/$scope/" >"$log" 2>&1 || true
# Headers are checked with every file that includes them: each finding is kept once.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -oE "^$PWD/src/[^ ]*: (warning|error): .*\[[a-z.-]+\]$" | sort -u || true)
if [[ -z "$findings" ]]; then
  echo "tidy.sh: no findings"
  exit 0
fi
echo "$findings" | sed "s#^$PWD/##"
echo
echo "$findings" | sed 's/.*\[\(.*\)\]$/\1/' | sort | uniq -c | sort -rn
echo "tidy.sh: $(echo "$findings" | wc -l) findings"
exit 1
