#pragma once
// Counts what the real-bet journal costs on disk, without touching the
// journal: a commit hook installed on every connection that opens the
// journal's database (through SQLite's automatic extensions), and a shim over
// the default file system of SQLite that counts the journal's file syncs,
// the directory syncs of its rollback-journal deletions and the fsync and
// fdatasync calls made inside them.
#include <atomic>
#include <cstdint>

namespace kvaro::bench {

struct JournalCounts {
  std::uint64_t commits = 0;         // write transactions committed on the journal, empty ones included
  std::uint64_t database_syncs = 0;  // syncs of the database file: the commits that wrote
  std::uint64_t rollback_syncs = 0;  // syncs of its rollback journal
  std::uint64_t dir_syncs = 0;       // rollback journals deleted with a directory sync
  std::uint64_t fsyncs = 0;          // fsync/fdatasync calls made inside those syncs and deletions
  std::uint64_t sync_ns = 0;         // time spent in them
};

// Installs the hook and the shim (once; before the journal is opened).
void install_journal_counters();
JournalCounts journal_counts();

inline JournalCounts operator-(const JournalCounts& a, const JournalCounts& b) {
  return {a.commits - b.commits,
          a.database_syncs - b.database_syncs,
          a.rollback_syncs - b.rollback_syncs,
          a.dir_syncs - b.dir_syncs,
          a.fsyncs - b.fsyncs,
          a.sync_ns - b.sync_ns};
}

inline JournalCounts operator+(const JournalCounts& a, const JournalCounts& b) {
  return {a.commits + b.commits,
          a.database_syncs + b.database_syncs,
          a.rollback_syncs + b.rollback_syncs,
          a.dir_syncs + b.dir_syncs,
          a.fsyncs + b.fsyncs,
          a.sync_ns + b.sync_ns};
}

}  // namespace kvaro::bench
