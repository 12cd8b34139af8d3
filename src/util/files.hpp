#pragma once
// Safe file writing: atomic replacement, appended lines, exclusive lock files.
//
// Every failure throws FileError whose text names the operation, the path and
// the system's error text. The free functions are safe to call from any
// thread; a LockFile object belongs to one thread at a time.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kvaro {

class FileError : public std::runtime_error {
 public:
  FileError(const std::string& what, int error_number) : std::runtime_error(what), error_number_(error_number) {}
  // The errno of the failed call (0 when none applies).
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

// Mode of files that hold secrets (login state, tokens): owner only.
inline constexpr mode_t SECRET_FILE_MODE = 0600;

enum class Sync { none, full };

// Replaces `path` with `bytes` in one atomic step: a temporary file in the same
// folder is written, synced, renamed over `path`, and the folder is synced. A
// failure at any step leaves the old file untouched and removes the temporary
// file. `mode` is applied exactly (umask aside) from the temporary file's
// creation on; without it a replaced file keeps its mode and a new file gets
// 0666 less the umask.
void atomic_write_file(const std::filesystem::path& path, std::string_view bytes,
                       std::optional<mode_t> mode = std::nullopt);
// The same replacement without the two syncs: atomic against a crash of the
// process, not against a crash of the machine.
void atomic_write_file_nosync(const std::filesystem::path& path, std::string_view bytes,
                              std::optional<mode_t> mode = std::nullopt);

// The same replacement with `before_rename(temporary, path)` run once the
// temporary file is complete and closed, just before the rename: a seam for
// the tests of a caller that must prove what a failed rename leaves. An
// exception from it fails the replacement as a failed rename would.
void atomic_write_file_nosync(
    const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode,
    const std::function<void(const std::filesystem::path&, const std::filesystem::path&)>& before_rename);

// One version of a file, known without reading it: the inode, the size and
// both time stamps (a writer can set the modification time back, never the
// change time). `settled` tells whether the stamp can be trusted to change
// with the file: the change time lay behind the clock, by more than the time
// stamps' coarsest resolution, when the stamp was taken. A stamp taken within
// the clock tick of the file's last change is not settled, as a write in the
// same tick could leave every field as it was.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool settled = false;
  // Whether `st` shows this same version (`settled` takes no part).
  bool same_version(const struct stat& st) const;
};
// The stamp of `st`; `clock_before` is stamp_clock() read before `st` was.
FileStamp file_stamp(const struct stat& st, std::int64_t clock_before);
// The clock the kernel stamps files with (coarse real time), in nanoseconds.
std::int64_t stamp_clock();

// atomic_write_file returning the stamp of the file it put in place, taken
// from the written file itself after the rename: a stamp of `path` read later
// that matches it shows that nobody has replaced or changed the file since.
FileStamp atomic_write_file_stamped(const std::filesystem::path& path, std::string_view bytes,
                                    std::optional<mode_t> mode = std::nullopt);

// Moves `from` to `to` in one step only when nothing is at `to` (no file, no
// folder, no link): FileError "rename <to>: ..." with EEXIST otherwise.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` in one step, replacing a file (or an empty folder) at
// `to`: FileError "rename <to>: ..." otherwise.
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file `from` a second name `to` (a hard link), only when nothing is
// at `to`; counted as a rename by the fault seam below.
void link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the creations, renames and removals inside the folder `dir` durable.
void sync_directory(const std::filesystem::path& dir);

// Makes the bytes written to the open file `fd` durable; `path` only names the
// file in the error.
void sync_fd(int fd, const std::filesystem::path& path);

// Removes the temporary files that atomic_write_file and atomic_write_file_nosync
// left in `dir` (not below it) when their writer was killed mid-save: names of
// the form ".<file>.tmp.<pid>.<n>" whose process <pid> no longer runs. Files
// of a live process, and every other name, stay. Returns the names removed;
// a folder that cannot be listed gives none.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& dir);

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

// The whole content of the regular file at `path`, not followed when it is a symbolic
// link; nullopt when it is larger than `max_bytes` (nothing of it is read then). Throws
// FileError when it cannot be read (a folder or a link in its place included).
std::optional<std::string> read_file_at_most(const std::filesystem::path& path, std::size_t max_bytes);

// Creates `path` only if it does not exist yet, holding `bytes`; `mode` is
// applied exactly, without it 0666 less the umask. False when the path exists.
bool create_new_file(const std::filesystem::path& path, std::string_view bytes = {},
                     std::optional<mode_t> mode = std::nullopt);

// Appends `line` and a line break with one O_APPEND write, creating the file
// when missing; with Sync::full the file is synced before returning. A line
// that already ends with "\n" gets no second one.
void append_line(const std::filesystem::path& path, std::string_view line, Sync sync = Sync::none);

// Writes all of `bytes` to the descriptor `fd`, continuing after partial writes
// and interruptions; `path` only names the file in the error.
void write_all_fd(int fd, std::string_view bytes, const std::filesystem::path& path);

// An exclusive flock() on a lock file, created when missing and never deleted.
// Each LockFile opens its own descriptor, so two LockFile objects on one path
// exclude each other within one process as they do across processes, and the
// system frees the lock when the holder closes it or dies. A symbolic link
// planted at the path is refused (ELOOP), never followed. The lock ends with
// unlock(), the destructor, or the process.
//
// Errors are FileError ("<call> <path>: <reason>", with errno): opening the
// file, or a lock call that fails for another reason than another holder.
class LockFile {
 public:
  struct Options {
    // Permission bits of a lock file this object creates (less the umask).
    mode_t mode = 0600;
    // Create the missing folders of the path first.
    bool create_folders = false;
    // Open for appending: the locked file is one the holder writes through fd().
    bool append = false;
    // The path is an existing folder, locked itself (read only, never created). A
    // folder cannot be unlinked while it holds files, so its lock cannot vanish
    // from under the holder the way a lock file's can.
    bool folder = false;
  };

  explicit LockFile(std::filesystem::path path);
  LockFile(std::filesystem::path path, Options options);
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock if nobody holds it, without waiting. False when held
  // elsewhere; no descriptor stays open then.
  bool try_lock();
  // Retries try_lock every `retry` until it succeeds (true), `timeout` has
  // passed or `stop` is requested (false).
  bool lock(std::chrono::milliseconds timeout, std::chrono::milliseconds retry = std::chrono::milliseconds(50),
            const std::stop_token& stop = {});
  // Waits for the lock as long as another holder keeps it.
  void lock_wait();
  // Gives the lock up and closes the descriptor; nothing when not held, and
  // locked() is false afterwards in every case. Throws FileError when the
  // release or the close failed (the lock is freed all the same).
  void unlock();
  bool locked() const { return fd_ >= 0; }
  // The descriptor while locked, -1 otherwise.
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Opens the file; -1 with errno set on failure.
  int open_file();

  std::filesystem::path path_;
  Options options_;
  int fd_ = -1;
};

namespace testonly {

// Test-only crash seam. While an injector exists, the file helpers above (and
// every writer that goes through write_all_fd, sync_fd, sync_directory,
// rename_no_replace, rename_replacing or link_no_replace) count their write, fsync and rename calls; the
// `fault_at`-th one (1-based) misbehaves as a crash would: a write puts down
// only the first half of its bytes, an fsync or a rename does nothing. Then,
// with Action::fail, that call fails with EIO (the writer sees an ordinary
// error); with Action::exit, the process ends at once with
// `_exit(FAULT_EXIT_CODE)` (run that in a forked child). The program never
// creates one; one injector at a time per process.
class FileFaultInjector {
 public:
  enum class Action { fail, exit };
  static constexpr int FAULT_EXIT_CODE = 86;

  explicit FileFaultInjector(int fault_at, Action action = Action::fail);
  ~FileFaultInjector();
  FileFaultInjector(const FileFaultInjector&) = delete;
  FileFaultInjector& operator=(const FileFaultInjector&) = delete;

  // Whether the fault happened (false: the work needed fewer operations).
  bool fired() const;
  // Write, fsync and rename calls counted so far.
  int operations() const;
};

}  // namespace testonly

}  // namespace kvaro
