#include "core/ledger/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kvaro {

bool try_lock_fd(int fd) noexcept {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void unlock_fd(int fd) {
  if (::flock(fd, LOCK_UN) != 0) throw std::system_error(errno, std::generic_category(), "flock(LOCK_UN)");
}

int open_lock_file(const std::filesystem::path& path) {
  int fd;
  do {
    // A link planted at the lock's path is refused (ELOOP), never followed.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  return fd;
}

InstanceLock::InstanceLock(std::filesystem::path path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
  try {
    release();
  } catch (...) {
    // The descriptor is closed or lost either way; destruction never throws.
  }
}

bool InstanceLock::acquire() {
  if (fd_) return true;
  if (const auto folder = path_.parent_path(); !folder.empty()) std::filesystem::create_directories(folder);
  const int fd = open_lock_file(path_);
  if (!try_lock_fd(fd)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void InstanceLock::release() {
  const std::optional<int> fd = std::exchange(fd_, std::nullopt);
  if (!fd) return;
  try {
    unlock_fd(*fd);
  } catch (const std::system_error&) {
    // Closing the descriptor below frees the lock all the same.
  }
  // After close() fails with EINTR the descriptor is already released on Linux.
  if (::close(*fd) != 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), "close " + path_.string());
}

}  // namespace kvaro
