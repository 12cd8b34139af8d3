#!/usr/bin/env bash
# Runs the repository's .clang-tidy over every source file of src/, one clang-tidy
# per core (KVARO_TIDY_JOBS of them when set: the machine may be shared), and prints
# each finding once with a count per check. Exits non-zero when there is any
# finding. The same parse also runs clang's thread-safety analysis
# (-Wthread-safety): a field marked KVARO_GUARDED_BY touched without its mutex, or a
# KVARO_REQUIRES function called without it, is a finding like any other.
#
#   tools/tidy.sh [folder]                 the compile commands come from build-tidy/,
#                                          configured here file by file and without the
#                                          precompiled header (clang cannot read gcc's),
#                                          so no build is needed; a folder limits it
#   tools/tidy.sh --db <compile_commands.json> [--shard k/n]
#                                          a build's own translation units, unity
#                                          batches whole (the heavy headers are read
#                                          once per batch; every source of a batch is
#                                          checked as the file it is), made fit for
#                                          clang by tests/layers/compile_db.py: where
#                                          the build reads gcc's precompiled header, a
#                                          clang one of the same headers, made first
#                                          with the unit's own options; with --shard
#                                          k/n, the k-th of n runs of the units (those
#                                          of one set of options side by side), one
#                                          clang-tidy unless KVARO_TIDY_JOBS says more
#                                          (the layers label runs it so, in shards);
#                                          --root <folder> checks the units of that
#                                          folder in place of src/ (the layers label's
#                                          planted lock fault)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v run-clang-tidy >/dev/null || { echo "tidy.sh: clang-tidy is not installed (scripts/setup installs it)" >&2; exit 1; }
scope=src
db=""
shard=0/1
root="$PWD/src"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --db) db="$2"; shift 2 ;;
    --shard) shard="$2"; shift 2 ;;
    --root) root="$(cd "$2" && pwd)"; shift 2 ;;
    *) scope="$1"; shift ;;
  esac
done
log=$(mktemp)
work=""
trap 'rm -f "$log" "$log.failed" "$log.kept"; [[ -n "$work" ]] && rm -rf "$work"' EXIT
# Neighbouring batches of one library are read together, up to this many sources in a
# unit (compile_db.py's --merge); 0 reads each batch alone.
merge="${KVARO_TIDY_MERGE:-96}"
split_db() {
  rm -rf "$work" && mkdir -p "$work"
  python3 tests/layers/compile_db.py split "$db" "$work" --clang --batches --clang-pch --merge "$merge" "$@" \
    --shard "$shard" --root "$root"
}
if [[ -n "$db" ]]; then
  work=$(mktemp -d)
  split_db
  commands="$work"
  jobs="${KVARO_TIDY_JOBS:-1}"
  files="."
else
  # Without -Werror: clang's -Wconversion and -Wshadow reach further than gcc's, and
  # its compiler warnings are not what this check is about.
  cmake -S . -B build-tidy -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVARO_UNITY=OFF -DKVARO_WERROR=OFF \
    -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  commands=build-tidy
  jobs="${KVARO_TIDY_JOBS:-$(nproc)}"
  files="^$PWD/$scope/"
fi
tidy() {
  run-clang-tidy -quiet -p "$commands" -j "$jobs" -header-filter="^$root/.*" \
    -extra-arg=-Wthread-safety -checks='clang-diagnostic-thread-safety*' "$files" >"$log" 2>&1 || true
  # Headers are checked with every file that includes them: each finding is kept once.
  findings=$(findings_in "$log")
}
findings_in() {
  sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -oE "^$root/[^ ]*: (warning|error): .*\[[a-z.-]+\]$" | sort -u || true
}
tidy
units=$(grep -c '"file"' "$commands/compile_commands.json" || true)
# Sources of different folders meet in a merged unit, where two file-local names may
# clash: a merged unit that did not compile is read again batch by batch, as the build
# has them; what the units that compiled found stands.
if [[ -n "$db" && "$merge" != 0 ]] && grep -q '\[clang-diagnostic-error\]$' <<<"$findings"; then
  echo "tidy.sh: a merged unit did not compile; reading its batches one by one"
  python3 tests/layers/compile_db.py tidy-log "$log" "$log.failed" "$log.kept"
  kept=$(findings_in "$log.kept")
  kept_units=$(( units - $(grep -c . "$log.failed") ))
  split_db --apart "$log.failed"
  tidy
  findings=$(printf '%s\n%s\n' "$kept" "$findings" | grep . | sort -u || true)
  units=$(( kept_units + $(grep -c '"file"' "$commands/compile_commands.json" || true) ))
fi
if [[ -z "$findings" ]]; then
  echo "tidy.sh: no findings ($units translation units, shard $shard)"
  exit 0
fi
echo "$findings" | sed "s#^$PWD/##"
echo
echo "$findings" | sed 's/.*\[\(.*\)\]$/\1/' | sort | uniq -c | sort -rn
echo "tidy.sh: $(echo "$findings" | wc -l) findings"
exit 1
