#include "util/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <utility>

#include "util/annotated_mutex.hpp"
#include "util/timefmt.hpp"

namespace kvaro {

namespace {

namespace fs = std::filesystem;

// State of the test-only FileFaultInjector; `armed` is false in the program.
struct FaultState {
  std::atomic<bool> armed{false};
  std::atomic<int> count{0};
  std::atomic<bool> fired{false};
  int fault_at = 0;
  testonly::FileFaultInjector::Action action = testonly::FileFaultInjector::Action::fail;
};
FaultState g_faults;

enum class FaultOp { write, fsync, rename };

// True when this operation is the injected fault; with Action::exit it does
// not return. A faulted write has already put down half of `partial`.
bool fault_here(FaultOp op, int fd = -1, std::string_view partial = {}) {
  if (!g_faults.armed.load(std::memory_order_acquire)) return false;
  if (g_faults.count.fetch_add(1) + 1 != g_faults.fault_at) return false;
  g_faults.fired = true;
  if (op == FaultOp::write && fd >= 0 && partial.size() > 1) {
    [[maybe_unused]] ssize_t n = ::write(fd, partial.data(), partial.size() / 2);
  }
  if (g_faults.action == testonly::FileFaultInjector::Action::exit)
    ::_exit(testonly::FileFaultInjector::FAULT_EXIT_CODE);
  errno = EIO;
  return true;
}

[[noreturn]] void fail(const std::string& op, const fs::path& path, int error_number = errno) {
  throw FileError(op + " " + path.string() + ": " + std::strerror(error_number), error_number);
}

// Closes a descriptor on scope exit unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, reporting the result (a failed close can mean lost data).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int open_retrying(const fs::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `bytes`, continuing after partial writes and interruptions.
void write_all(int fd, std::string_view bytes, const fs::path& path) {
  if (fault_here(FaultOp::write, fd, bytes)) fail("write", path);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void sync_descriptor(int fd, const fs::path& path) {
  if (fault_here(FaultOp::fsync) || ::fsync(fd) != 0) fail("fsync", path);
}

// Writes `bytes` into the new file `fd` with the requested mode, syncs, closes.
void fill_new_file(Fd& fd, const fs::path& path, std::string_view bytes, std::optional<mode_t> mode, Sync sync) {
  if (mode && ::fchmod(fd.get(), *mode) != 0) fail("fchmod", path);
  write_all(fd.get(), bytes, path);
  if (sync == Sync::full) sync_descriptor(fd.get(), path);
  if (fd.close() != 0) fail("close", path);
}

// The writer's process id in a name made by temporary_name(), or 0.
pid_t temporary_writer(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const auto counter_dot = name.rfind('.');
  if (counter_dot == std::string::npos || counter_dot + 1 == name.size()) return 0;
  const auto pid_dot = name.rfind('.', counter_dot - 1);
  if (pid_dot == std::string::npos || pid_dot + 1 == counter_dot) return 0;
  if (pid_dot < 5 || name.compare(pid_dot - 4, 4, ".tmp") != 0 || pid_dot - 4 < 2) return 0;
  const auto digits = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return to - from <= 10;
  };
  if (!digits(pid_dot + 1, counter_dot) || !digits(counter_dot + 1, name.size())) return 0;
  const long long pid = std::stoll(name.substr(pid_dot + 1, counter_dot - pid_dot - 1));
  return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

fs::path temporary_name(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter.fetch_add(1)));
}

using BeforeRename = std::function<void(const fs::path&, const fs::path&)>;

// With `stamp`, the written file's stamp is taken once it is in place.
void replace_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode, Sync sync,
                  const BeforeRename& before_rename = {}, FileStamp* stamp = nullptr) {
  fs::path target = path.has_parent_path() ? path : fs::path(".") / path;
  fs::path tmp = temporary_name(target);
  if (!mode) {
    // A replaced file keeps its permissions, so a private file never widens.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  // The temporary file carries the final mode from its creation on, so a
  // secret is never readable by others, not even for a moment.
  int raw = open_retrying(tmp, O_WRONLY | O_CREAT | O_EXCL, mode.value_or(0666));
  if (raw < 0) fail("open", tmp);
  Fd fd(raw);
  // Stamping reads the written inode itself once it is in place, through a
  // descriptor that outlives the writing one.
  std::optional<Fd> written;
  try {
    fill_new_file(fd, tmp, bytes, mode, sync);
    if (stamp) {
      written.emplace(open_retrying(tmp, O_PATH | O_NOFOLLOW, 0));
      if (written->get() < 0) fail("open", tmp);
    }
    if (before_rename) before_rename(tmp, target);
    if (fault_here(FaultOp::rename) || ::rename(tmp.c_str(), target.c_str()) != 0) fail("rename", target);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (sync == Sync::full) {
    // The rename itself is durable only once the folder is synced.
    int dir = open_retrying(target.parent_path(), O_RDONLY | O_DIRECTORY, 0);
    if (dir < 0) fail("open", target.parent_path());
    Fd dir_fd(dir);
    sync_descriptor(dir_fd.get(), target.parent_path());
  }
  if (stamp) {
    // From the inode, not the path: the rename changed its change time, and
    // the path may already name another writer's file.
    const std::int64_t clock = stamp_clock();
    struct stat st {};
    if (::fstat(written->get(), &st) != 0) fail("fstat", target);
    *stamp = file_stamp(st, clock);
  }
}

}  // namespace

void write_all_fd(int fd, std::string_view bytes, const fs::path& path) { write_all(fd, bytes, path); }

void atomic_write_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  replace_file(path, bytes, mode, Sync::full);
}

FileStamp atomic_write_file_stamped(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  FileStamp stamp;
  replace_file(path, bytes, mode, Sync::full, {}, &stamp);
  return stamp;
}

namespace {

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::int64_t stamp_clock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return ns_of(now);
}

FileStamp file_stamp(const struct stat& st, std::int64_t clock_before) {
  FileStamp stamp{.dev = st.st_dev,
                  .ino = st.st_ino,
                  .size = st.st_size,
                  .mtime_ns = ns_of(st.st_mtim),
                  .ctime_ns = ns_of(st.st_ctim)};
  // Kernel stamps are the coarse clock cut to the file system's resolution:
  // nanoseconds on ext4, xfs, btrfs and tmpfs, whole seconds on small-inode
  // ext4, 2 s on FAT. Whole milliseconds suggest a coarse one; then the clock
  // must be two seconds ahead, otherwise one millisecond covers the cut.
  const std::int64_t margin = st.st_ctim.tv_nsec % 1'000'000 == 0 ? 2'000'000'000 : 1'000'000;
  stamp.settled = stamp.ctime_ns + margin < clock_before;
  return stamp;
}

bool FileStamp::same_version(const struct stat& st) const {
  return st.st_dev == dev && st.st_ino == ino && st.st_size == size && ns_of(st.st_mtim) == mtime_ns &&
         ns_of(st.st_ctim) == ctime_ns;
}

void atomic_write_file_nosync(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  replace_file(path, bytes, mode, Sync::none);
}

void atomic_write_file_nosync(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode,
                              const BeforeRename& before_rename) {
  replace_file(path, bytes, mode, Sync::none, before_rename);
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
  if (fault_here(FaultOp::rename) || ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    fail("rename", to);
}

void rename_replacing(const fs::path& from, const fs::path& to) {
  if (fault_here(FaultOp::rename) || ::rename(from.c_str(), to.c_str()) != 0) fail("rename", to);
}

void link_no_replace(const fs::path& from, const fs::path& to) {
  if (fault_here(FaultOp::rename) || ::link(from.c_str(), to.c_str()) != 0) fail("link", to);
}

void sync_directory(const fs::path& dir) {
  const int raw = open_retrying(dir, O_RDONLY | O_DIRECTORY, 0);
  if (raw < 0) fail("open", dir);
  Fd fd(raw);
  sync_descriptor(fd.get(), dir);
}

void sync_fd(int fd, const fs::path& path) { sync_descriptor(fd, path); }

std::vector<fs::path> remove_stale_temporaries(const fs::path& dir) {
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t pid = temporary_writer(it->path().filename().string());
    if (pid == 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running (or not ours to ask)
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

namespace {

// Appends what is left to read of `fd` to `out`; false as soon as `out` holds more than
// `max_bytes`.
bool read_rest(int fd, const fs::path& path, std::string& out, std::size_t max_bytes) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path);
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return false;
  }
}

}  // namespace

std::string read_file(const fs::path& path) {
  int raw = open_retrying(path, O_RDONLY, 0);
  if (raw < 0) fail("open", path);
  Fd fd(raw);
  std::string out;
  read_rest(fd.get(), path, out, std::string::npos);
  return out;
}

std::optional<std::string> read_file_at_most(const fs::path& path, std::size_t max_bytes) {
  int raw = open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (raw < 0) fail("open", path);
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("stat", path);
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    fail("read", path);
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string out;
  // Grown since its size was taken: refused all the same.
  if (!read_rest(fd.get(), path, out, max_bytes)) return std::nullopt;
  return out;
}

bool create_new_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  int raw = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, mode.value_or(0666));
  if (raw < 0) {
    if (errno == EEXIST) return false;
    fail("open", path);
  }
  Fd fd(raw);
  try {
    fill_new_file(fd, path, bytes, mode, Sync::none);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return true;
}

void append_line(const fs::path& path, std::string_view line, Sync sync) {
  std::string record(line);
  if (record.empty() || record.back() != '\n') record.push_back('\n');
  int raw = open_retrying(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (raw < 0) fail("open", path);
  Fd fd(raw);
  // One write() puts the whole line at the end, whole, even with other writers.
  write_all(fd.get(), record, path);
  if (sync == Sync::full) sync_descriptor(fd.get(), path);
  if (fd.close() != 0) fail("close", path);
}

// ------------------------------------------------------------------ LockFile

LockFile::LockFile(fs::path path) : LockFile(std::move(path), Options{}) {}

LockFile::LockFile(fs::path path, Options options) : path_(std::move(path)), options_(options) {}

LockFile::~LockFile() {
  try {
    unlock();
  } catch (const FileError&) {
    // The descriptor is closed either way; destruction never throws.
  }
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), options_(other.options_), fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    try {
      unlock();
    } catch (const FileError&) {
      // The descriptor is closed either way, and a move never throws.
    }
    path_ = std::move(other.path_);
    options_ = other.options_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int LockFile::open_file() {
  if (options_.create_folders) {
    if (const auto folder = path_.parent_path(); !folder.empty()) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) fail("mkdir", folder, ec.value());
    }
  }
  if (options_.folder) return open_retrying(path_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | (options_.append ? O_APPEND : 0);
  return open_retrying(path_, flags, options_.mode);
}

bool LockFile::try_lock() {
  if (fd_ >= 0) return true;
  int raw = open_file();
  if (raw < 0) fail("open", path_);
  Fd fd(raw);
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return false;
    fail("flock", path_);
  }
  fd_ = fd.release();
  return true;
}

bool LockFile::lock(std::chrono::milliseconds timeout, std::chrono::milliseconds retry, const std::stop_token& stop) {
  Deadline deadline(timeout);
  // A pause between tries that a stop request cuts short; the mutex guards nothing,
  // the wait only needs one.
  AnnotatedMutex m;
  std::condition_variable_any wake;
  for (;;) {
    if (try_lock()) return true;
    if (deadline.expired() || stop.stop_requested()) return false;
    auto pause = std::min<Deadline::Clock::duration>(retry, deadline.remaining());
    AnnotatedUniqueLock lk(m);
    wake.wait_for(lk, stop, pause, [] { return false; });
  }
}

void LockFile::lock_wait() {
  if (fd_ >= 0) return;
  int raw = open_file();
  if (raw < 0) fail("open", path_);
  Fd fd(raw);
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) fail("flock", path_);
  fd_ = fd.release();
}

void LockFile::unlock() {
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  const int unlock_error = ::flock(fd, LOCK_UN) == 0 ? 0 : errno;
  // After close() fails with EINTR the descriptor is already released on Linux.
  if (::close(fd) != 0 && errno != EINTR) fail("close", path_);
  if (unlock_error != 0) fail("flock", path_, unlock_error);
}

// ------------------------------------------------------------ fault seam

namespace testonly {

FileFaultInjector::FileFaultInjector(int fault_at, Action action) {
  g_faults.fault_at = fault_at;
  g_faults.action = action;
  g_faults.count = 0;
  g_faults.fired = false;
  g_faults.armed.store(true, std::memory_order_release);
}

FileFaultInjector::~FileFaultInjector() { g_faults.armed.store(false, std::memory_order_release); }

bool FileFaultInjector::fired() const { return g_faults.fired.load(); }

int FileFaultInjector::operations() const { return g_faults.count.load(); }

}  // namespace testonly

}  // namespace kvaro
