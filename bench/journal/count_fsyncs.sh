#!/bin/sh
# System calls per bet of one of bench_journal's whole-bet benchmarks (default
# BM_WholeBetWrites; BM_FloorKeptConnection and BM_FloorConnectionPerOperation
# are the floors), counted by strace between the per-bet markers (getppid):
# fsync/fdatasync, and the file reads, writes and opens beside them.
# Usage: bench/journal/count_fsyncs.sh build/bench/journal/bench_journal [benchmark]
set -e
trace=$(mktemp "${TMPDIR:-/tmp}/journal_fsyncs.XXXXXX")
trap 'rm -f "$trace"' EXIT
strace -f -qq -e trace=fsync,fdatasync,pread64,pwrite64,openat,getppid -o "$trace" \
  "$1" --benchmark_filter="^${2:-BM_WholeBetWrites}/" >/dev/null 2>&1
awk '/getppid/ {bets++; next}
     bets > 0 && /fsync|fdatasync/ { syncs++ }
     bets > 0 && /pread64/ { reads++ }
     bets > 0 && /pwrite64/ { writes++ }
     bets > 0 && /openat/ { opens++ }
     END { printf "%d bets, %.1f fsync/fdatasync calls per bet; %.1f pread64, %.1f pwrite64, %.1f openat\n",
           bets, syncs / bets, reads / bets, writes / bets, opens / bets }' "$trace"
