#include "reduvuze_ved/config/real_bets_storage.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>
#include <variant>

#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "util/annotated_mutex.hpp"
#include "util/files.hpp"
#include "util/timefmt.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;

// Which file a path names now: absent, or its device and inode. For a file
// that is never written after it was made (the marker, the lock) the change
// time and size also tell apart a replacement that reuses the inode number.
struct StorageFileId {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t ctime_ns = 0;
  off_t size = 0;
  friend bool operator==(const StorageFileId&, const StorageFileId&) = default;
};

StorageFileId storage_file_id(const std::string& path, bool with_content = false) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  StorageFileId id{true, st.st_dev, st.st_ino, 0, 0};
  if (with_content) {
    id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    id.size = st.st_size;
  }
  return id;
}

// The storage folder itself, opened without following a link and locked for
// this process, with the folder's identity to tell when its path names another.
// Unlike the lock file, a folder cannot be unlinked while it holds the program's
// files, so a second program never finds it free while the first one runs.
struct FolderLock {
  LockFile lock;
  StorageFileId id;

  // Whether `folder` still names the folder this lock holds.
  bool still_at(const std::string& folder) const { return storage_file_id(folder) == id; }
};

// The folder's lock, or the refusal when it cannot be taken.
std::variant<std::unique_ptr<FolderLock>, std::string> take_folder_lock(const std::string& folder) {
  try {
    LockFile file(folder, LockFile::Options{.folder = true});
    if (!file.try_lock()) return std::string(STORAGE_IN_USE);
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return std::string(STORAGE_LOCK_FAILED);
    return std::make_unique<FolderLock>(FolderLock{std::move(file), StorageFileId{true, st.st_dev, st.st_ino, 0, 0}});
  } catch (const std::exception&) {
    return std::string(STORAGE_LOCK_FAILED);
  }
}

struct FolderState {
  std::shared_ptr<RealBetJournal> journal;
  StorageFileId database;
  StorageFileId marker;
  std::unique_ptr<FolderLock> folder_lock;  // held while present, before `lock`
  std::optional<LockFile> lock;             // held while present
  StorageFileId lock_file;
};

struct StorageRegistry {
  AnnotatedMutex mutex KVARO_ACQUIRED_AFTER(real_bets_arm_lock());
  std::map<std::string, FolderState, std::less<>> folders KVARO_GUARDED_BY(mutex);
};

StorageRegistry& storage_registry() {
  static StorageRegistry r;
  return r;
}

struct ClockSlot {
  AnnotatedMutex mutex;
  std::function<double()> clock KVARO_GUARDED_BY(mutex);  // empty: the wall clock
};

ClockSlot& clock_slot() {
  static ClockSlot s;
  return s;
}

}  // namespace

double real_bets_now() {
  std::function<double()> clock;
  {
    AnnotatedLock lock(clock_slot().mutex);
    clock = clock_slot().clock;
  }
  return clock ? clock() : time_now();
}

void set_real_bets_clock(RealBetsClockKey, std::function<double()> clock) {
  AnnotatedLock lock(clock_slot().mutex);
  clock_slot().clock = std::move(clock);
}

std::shared_ptr<RealBetJournal> _real_bet_journal(const std::string& storage_dir_arg, bool require_existing,
                                                  bool initialize, const std::string& session_id) {
  const std::string storage_dir = storage_dir_arg.empty() ? _default_storage_dir() : storage_dir_arg;
  JournalOpenOptions options;
  options.clock = [] { return real_bets_now(); };
  options.require_existing = require_existing;
  options.initialize = initialize;
  if (!session_id.empty() && session_id != real_bets_session_id()) {
    return std::make_shared<RealBetJournal>(storage_dir, session_id, real_bets_run_id(), std::move(options));
  }
  const fs::path folder(storage_dir);
  const std::string database = (folder / std::string(JOURNAL_FILENAME)).string();
  const std::string marker = (folder / std::string(JOURNAL_MARKER_FILENAME)).string();
  StorageRegistry& registry = storage_registry();
  AnnotatedLock lock(registry.mutex);
  FolderState& state = registry.folders[_latch_key(storage_dir)];
  if (state.journal) {
    const StorageFileId db_now = storage_file_id(database);
    const StorageFileId marker_now = storage_file_id(marker, true);
    if (db_now.present && marker_now.present && db_now == state.database && marker_now == state.marker)
      return state.journal;
    state.journal.reset();  // a replaced or vanished file: open it again and let the journal judge
  }
  auto journal =
      std::make_shared<RealBetJournal>(storage_dir, real_bets_session_id(), real_bets_run_id(), std::move(options));
  state.database = storage_file_id(database);
  state.marker = storage_file_id(marker, true);
  if (state.database.present && state.marker.present) state.journal = journal;
  return journal;
}

std::optional<std::string> hold_real_bets_storage(const std::string& storage_dir) {
  const std::string folder = storage_dir.empty() ? std::string(".") : storage_dir;
  const std::string path = (fs::path(storage_dir) / std::string(REAL_BETS_STORAGE_LOCK_FILENAME)).string();
  StorageRegistry& registry = storage_registry();
  AnnotatedLock lock(registry.mutex);
  FolderState& state = registry.folders[_latch_key(storage_dir)];
  // The folder lock decides: the lock file can be deleted behind our back, and a
  // second program would then lock a new file of the same name.
  if (state.folder_lock && !state.folder_lock->still_at(folder)) {
    state.lock.reset();
    state.folder_lock.reset();
  }
  if (!state.folder_lock) {
    auto taken = take_folder_lock(folder);
    if (auto* refusal = std::get_if<std::string>(&taken)) {
      state.lock.reset();
      return *refusal;
    }
    state.folder_lock = std::move(std::get<std::unique_ptr<FolderLock>>(taken));
  }
  // The lock file is kept for programs that know only it; one removed or
  // replaced while we hold the folder is taken again as it is now.
  if (state.lock && storage_file_id(path, true) == state.lock_file) return std::nullopt;
  state.lock.reset();
  try {
    LockFile file(path);
    if (!file.try_lock()) {
      state.folder_lock.reset();
      return std::string(STORAGE_IN_USE);
    }
    state.lock_file = storage_file_id(path, true);
    state.lock.emplace(std::move(file));
    return std::nullopt;
  } catch (const std::exception&) {
    state.folder_lock.reset();
    return std::string(STORAGE_LOCK_FAILED);
  }
}

}  // namespace kvaro
