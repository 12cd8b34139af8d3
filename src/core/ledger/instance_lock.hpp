#pragma once
// Exclusive locks on lock files that are taken without waiting.
//
// A lock belongs to one open descriptor (flock, not a per-process record lock),
// so it excludes every other descriptor of the file, in this process or in
// another one, and the operating system frees it when the descriptor is closed
// or the process ends: a crashed instance never leaves a file locked. Lock files
// are empty ordinary files that are never written, read or removed.
#include <filesystem>

#include "util/files.hpp"

namespace kvaro {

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

  const std::filesystem::path& path() const { return lock_.path(); }
  bool held() const { return lock_.locked(); }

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
  LockFile lock_;
};

}  // namespace kvaro
