#pragma once
// Exclusive locks on lock files that are taken without waiting.
//
// A lock belongs to one open descriptor (flock, not a per-process record lock),
// so it excludes every other descriptor of the file, in this process or in
// another one, and the operating system frees it when the descriptor is closed
// or the process ends: a crashed instance never leaves a file locked. Lock files
// are empty ordinary files that are never written, read or removed.
#include <filesystem>
#include <optional>

namespace kvaro {

// One attempt to take the exclusive lock through `fd`; never waits. False when
// the system refuses it, whatever the reason (another holder or any error).
bool try_lock_fd(int fd) noexcept;
// Releases the lock held through `fd`. Throws std::system_error on failure.
void unlock_fd(int fd);
// Opens a lock file for reading and writing, creating it with mode 0644, as a
// descriptor that child processes do not inherit. The folder must exist.
// Throws std::system_error.
int open_lock_file(const std::filesystem::path& path);

// A long-lived exclusive lock: the profile's instance lock ("<user>.instance.lock")
// and the browser session's single-execution lease.
//
// Not thread-safe: one object must not be acquired or released from two
// threads at once. Not copyable; destroying a held lock releases it.
class InstanceLock {
 public:
  explicit InstanceLock(std::filesystem::path path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return fd_.has_value(); }

  // True when the lock is held on return (taken now, or held already: a second
  // acquire is not counted and one release frees it). False at once when
  // another descriptor holds the file; no descriptor stays open then. Creates
  // the missing folders of the path. Throws the operating-system error
  // (std::system_error, std::filesystem::filesystem_error being one) when a
  // folder cannot be created or the file cannot be opened; not held then.
  bool acquire();

  // Gives the lock up and closes the descriptor; nothing when not held. `held`
  // is false afterwards in every case. A failed unlock is ignored (the close
  // frees the lock); a failed close throws std::system_error.
  void release();

 private:
  std::filesystem::path path_;
  std::optional<int> fd_;
};

}  // namespace kvaro
