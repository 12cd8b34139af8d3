#pragma once
// A folder made read-only for the test's life by a read-only bind mount of itself,
// which stops root as well. Needs a mount namespace of the test's own: the offline
// runner's (kvaro_test(... OFFLINE)).
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kvaro::test {

class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(std::filesystem::path at) : at_(std::move(at)) {
    if (::mount(at_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      error_ = std::strerror(errno);
  }
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  // Empty once the folder is read-only; else the system's reason.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace kvaro::test
