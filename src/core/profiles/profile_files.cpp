#include "core/profiles/profile_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kvaro::profile_files {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(path.string());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(path.string());
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    fail(path.string());
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path.string());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void replace_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) fail(tmpl);
  const std::filesystem::path tmp = tmpl;
  try {
    if (::fchmod(fd.get(), 0644) != 0) fail(tmpl);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(tmpl);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) fail(tmpl);
    if (::close(fd.release()) != 0) fail(tmpl);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail(path.string());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::filesystem::path corrupt_name(const std::filesystem::path& path, const std::optional<std::string>& bytes) {
  for (int n = 1;; ++n) {
    std::filesystem::path candidate = path;
    candidate += n == 1 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    std::optional<std::string> existing;
    try {
      existing = read_bytes(candidate);
    } catch (const std::system_error&) {
      continue;  // something unreadable stands there: take the next name
    }
    if (!existing || (bytes && *existing == *bytes)) return candidate;
  }
}

}  // namespace kvaro::profile_files
