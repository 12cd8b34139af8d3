#pragma once
// A private X server (Xvfb) with openbox for the click tests, so that moving the real
// pointer never disturbs another test's display. DISPLAY points at it while it lives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kvaro::playtest {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& args, posix_spawn_file_actions_t* fa = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, &fa);
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (server_->started() && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~PrivateDisplay() {
    wm_.reset();
    if (old_) ::setenv("DISPLAY", old_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  bool ok() const { return !display_.empty(); }
  // Starts openbox (so the active window is published) and waits for it.
  bool start_wm(const std::function<bool()>& up) {
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, &fa);
    ::posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 250; ++i) {
      if (up()) return true;
      ::usleep(20000);
    }
    return false;
  }

 private:
  std::unique_ptr<ChildProcess> server_, wm_;
  std::string display_;
  std::optional<std::string> old_;
};

}  // namespace kvaro::playtest
