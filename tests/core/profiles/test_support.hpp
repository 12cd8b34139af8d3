#pragma once
// Shared fixtures of the profile store tests: temporary data folders, golden
// files, a fixed wall clock, a time zone and a file-size limit that makes
// writes fail (the tests run as root, so permissions cannot).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../runtime/test_support.hpp"
#include "core/profiles/data_manager.hpp"

namespace kvaro::test {

namespace fs = std::filesystem;

inline std::string golden(const std::string& name) {
  return read_file(fs::path(KVARO_SOURCE_DIR) / "tests/fixtures/profiles" / name);
}

// The files of a folder, sorted (temporary files of a failed write show here).
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// An instant given as a UTC wall clock.
inline std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, int us = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// While alive, writing past `bytes` in any file fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

// A users file with one profile per name, written by the store's own writer.
inline void write_users(const fs::path& dir, const std::vector<std::string>& names) {
  ProfileMap users;
  for (const auto& n : names)
    users.emplace_back(n, UserProfile::make(n, "", "2024-01-01T00:00:00", "2024-01-01T00:00:00"));
  write_file(dir / "users.json", users_file_text(users));
}

// Runs `body` in a forked child that reports through a pipe; the parent reads
// one byte when the child is ready. Returns the child's pid.
template <class F>
pid_t fork_child(F body, int* ready_fd) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int code = 0;
    try {
      code = body(fds[1]);
    } catch (...) {
      code = 99;
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  *ready_fd = fds[0];
  return pid;
}

inline void signal_ready(int fd) {
  const char c = 'r';
  (void)!::write(fd, &c, 1);
}

inline bool wait_ready(int fd) {
  char c;
  return ::read(fd, &c, 1) == 1;
}

inline int reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace kvaro::test
