#!/bin/sh
# fsync and fdatasync calls per bet of bench_journal's whole-bet benchmark,
# counted by strace between the per-bet markers (getppid) the benchmark makes.
# Usage: bench/journal/count_fsyncs.sh build/bench/journal/bench_journal
set -e
strace -f -qq -e trace=fsync,fdatasync,getppid -o /tmp/journal_fsyncs.$$ \
  "$1" --benchmark_filter=BM_WholeBetWrites >/dev/null 2>&1
awk '/getppid/ {bets++; next} /fsync|fdatasync/ { if (bets > 0) syncs++ }
     END { printf "%d bets, %.1f fsync/fdatasync calls per bet\n", bets, syncs / bets }' /tmp/journal_fsyncs.$$
rm -f /tmp/journal_fsyncs.$$
