#include "journal_counters.hpp"

#include <dlfcn.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "reduvuze_ved/journal/journal_types.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::bench {
namespace {

std::atomic<std::uint64_t> commits{0}, database_syncs{0}, rollback_syncs{0}, dir_syncs{0}, fsyncs{0}, sync_ns{0};
thread_local bool inside_journal_sync = false;

bool is_journal_file(const char* name) {
  return name && std::string_view(name).find(JOURNAL_FILENAME) != std::string_view::npos;
}

// The shim's file: the default system's own file follows it in the same block.
struct CountedFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool journal;
  bool database;  // the main database file, not its rollback journal
};

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs counted_vfs;
sqlite3_io_methods counted_methods;

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->real; }

// Marks this thread as syncing the journal and adds up the time it takes.
struct SyncScope {
  explicit SyncScope(bool on) : on_(on), t0_(steady_now()) {
    if (on_) inside_journal_sync = true;
  }
  ~SyncScope() {
    if (!on_) return;
    inside_journal_sync = false;
    sync_ns +=
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(steady_now() - t0_).count());
  }
  bool on_;
  SteadyClock::time_point t0_;
};

int counted_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int counted_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
}
int counted_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
}
int counted_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int counted_sync(sqlite3_file* f, int flags) {
  const auto* file = reinterpret_cast<CountedFile*>(f);
  const bool journal = file->journal;
  if (journal) ++(file->database ? database_syncs : rollback_syncs);
  SyncScope scope(journal);
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int counted_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int counted_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int counted_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int counted_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int counted_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int counted_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int counted_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int counted_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int counted_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void counted_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int counted_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
int counted_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int counted_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, p);
}

int counted_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<CountedFile*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  std::memset(file->real, 0, static_cast<std::size_t>(real_vfs->szOsFile));
  file->journal = is_journal_file(name);
  file->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out_flags);
  file->base.pMethods = file->real->pMethods ? &counted_methods : nullptr;
  return rc;
}

int counted_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  const bool journal = is_journal_file(name) && sync_dir;
  if (journal) ++dir_syncs;
  SyncScope scope(journal);
  return real_vfs->xDelete(real_vfs, name, sync_dir);
}

int count_journal_commit(void*) {
  ++commits;
  return 0;  // never turns a commit into a rollback
}

int hook_journal_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
  if (is_journal_file(sqlite3_db_filename(db, "main"))) sqlite3_commit_hook(db, count_journal_commit, nullptr);
  return SQLITE_OK;
}

}  // namespace

void install_journal_counters() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("sqlite3_initialize");
    real_vfs = sqlite3_vfs_find(nullptr);
    if (!real_vfs || real_vfs->iVersion < 1) throw std::runtime_error("no default SQLite file system");
    counted_methods = sqlite3_io_methods{3,
                                         counted_close,
                                         counted_read,
                                         counted_write,
                                         counted_truncate,
                                         counted_sync,
                                         counted_file_size,
                                         counted_lock,
                                         counted_unlock,
                                         counted_check_reserved,
                                         counted_file_control,
                                         counted_sector_size,
                                         counted_device,
                                         counted_shm_map,
                                         counted_shm_lock,
                                         counted_shm_barrier,
                                         counted_shm_unmap,
                                         counted_fetch,
                                         counted_unfetch};
    counted_vfs = *real_vfs;
    counted_vfs.zName = "kvaro_counted";
    counted_vfs.pNext = nullptr;
    counted_vfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + real_vfs->szOsFile;
    counted_vfs.xOpen = counted_open;
    counted_vfs.xDelete = counted_delete;
    if (sqlite3_vfs_register(&counted_vfs, 1) != SQLITE_OK) throw std::runtime_error("sqlite3_vfs_register");
    if (sqlite3_auto_extension(reinterpret_cast<void (*)()>(hook_journal_connection)) != SQLITE_OK)
      throw std::runtime_error("sqlite3_auto_extension");
  });
}

JournalCounts journal_counts() {
  return {commits.load(),   database_syncs.load(), rollback_syncs.load(),
          dir_syncs.load(), fsyncs.load(),         sync_ns.load()};
}

}  // namespace kvaro::bench

// The bench program's own fsync and fdatasync: counted while a journal sync is
// under way on this thread, then passed on to the C library's.
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  if (kvaro::bench::inside_journal_sync) ++kvaro::bench::fsyncs;
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  if (kvaro::bench::inside_journal_sync) ++kvaro::bench::fsyncs;
  return real(fd);
}
