#pragma once
// A folder put on a tmpfs of its own for the test's life, with the files it held
// copied in: fill() takes every byte left with a filler file, so that the next write
// there fails with "No space left on device", and free() gives the space back. Needs a
// mount namespace of the test's own (the offline runner's, kvaro_test(... OFFLINE)).
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kvaro::test {

class TmpfsFolder {
 public:
  TmpfsFolder(std::filesystem::path at, std::size_t bytes) : at_(std::move(at)) {
    namespace fs = std::filesystem;
    const fs::path kept = at_.string() + ".antes-do-tmpfs";
    fs::remove_all(kept);
    fs::create_directories(at_);
    fs::copy(at_, kept, fs::copy_options::recursive);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::strerror(errno);
      fs::remove_all(kept);
      return;
    }
    mounted_ = true;
    fs::copy(kept, at_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(kept);
  }
  ~TmpfsFolder() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsFolder(const TmpfsFolder&) = delete;
  TmpfsFolder& operator=(const TmpfsFolder&) = delete;

  // Empty once the folder is on its tmpfs; else the system's reason.
  const std::string& error() const { return error_; }

  // Writes the filler until the tmpfs has no byte left; true when it is full.
  bool fill() {
    const std::filesystem::path filler = at_ / ".enchimento";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(1 << 16, '\0');
    bool full = false;
    for (std::size_t size = block.size(); size > 0 && !full; size /= 4) {
      for (;;) {
        const ssize_t n = ::write(fd, block.data(), size);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        full = size == 1 && n < 0 && errno == ENOSPC;
        break;
      }
    }
    ::close(fd);
    return full;
  }
  void free() { std::filesystem::remove(at_ / ".enchimento"); }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace kvaro::test
