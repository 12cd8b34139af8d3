#pragma once
// Exclusive, never-waiting locks on lock files.
//
// A lock belongs to one open descriptor (flock), so it excludes every other
// descriptor of the same file, in this process or another, and the operating
// system frees it when the descriptor is closed or the process ends: a crashed
// instance never leaves a profile locked. Lock files are ordinary empty files
// that are never written, read or removed.
#include <filesystem>
#include <optional>
#include <string>

namespace kvaro {

// One attempt to take the exclusive lock through `fd`; never waits. False when
// the system refuses, whatever the reason (another holder or any other error).
bool try_lock_fd(int fd) noexcept;
// Releases the lock held through `fd`. Throws std::system_error on failure.
void unlock_fd(int fd);
// Opens (creating it with mode 0644) a lock file for reading and writing, not
// inherited by child processes; the folder must exist. Throws std::system_error.
int open_lock_file(const std::filesystem::path& path);

// The long-lived lock of one lock file: the profile's instance lock
// ("<user>.instance.lock") and the browser session's single-execution lease.
//
// Not thread-safe: one object must not be acquired or released from two
// threads at the same time. Not copyable; destroying a held lock releases it.
class InstanceLock {
 public:
  explicit InstanceLock(std::filesystem::path path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return fd_.has_value(); }

  // True when the lock is held on return (taken now, or already held: a second
  // acquire is not counted). False when another descriptor holds the file; no
  // descriptor stays open then. Creates the missing folders of the path.
  // Throws the operating-system error (std::system_error, of which
  // std::filesystem::filesystem_error is one) when a folder cannot be created
  // or the file cannot be opened; the object is then not held.
  bool acquire();

  // Gives the lock up and closes the descriptor; nothing when not held. `held`
  // is false afterwards even when the close fails, which throws
  // std::system_error; a failed unlock is ignored (the close frees it).
  void release();

 private:
  std::filesystem::path path_;
  std::optional<int> fd_;
};

}  // namespace kvaro
