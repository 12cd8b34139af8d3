#pragma once
// A private X server for one test: Xvfb on a free display, found through
// -displayfd, with an optional openbox on it. Everything it starts ends with it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace kvaro::test {

// A child process ended (TERM, then KILL after 2 s) when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits up to `limit` for the process to end by itself and reaps it: its wait
  // status, or none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; pid_ > 0;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

// Xvfb with the given screen ("1280x800x24"). With `point_display_here`, DISPLAY
// names it while the object lives and is put back afterwards.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const std::string& screen = "1280x800x24", bool point_display_here = true) {
    // A server that ends before it names its display (once in a few thousand starts
    // on a busy machine) is started again; its last words are kept for the test.
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) start_server(screen);
    if (display_.empty()) return;
    if (point_display_here) {
      if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
      ::setenv("DISPLAY", display_.c_str(), 1);
      pointed_ = true;
    }
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  ~PrivateDisplay() {
    wm_.reset();
    if (!pointed_) return;
    if (old_display_)
      ::setenv("DISPLAY", old_display_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }

  bool ok() const { return !display_.empty(); }
  // What the last server that failed to start wrote on its error output.
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }

  // Starts openbox on this display and waits (5 s at most) until it announces itself.
  bool start_wm() {
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, &quiet);
    ::posix_spawn_file_actions_destroy(&quiet);
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool up = false;
    for (int i = 0; i < 250 && !up; ++i) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                         &data);
      if (data) XFree(data);
      up = type != None;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
    return up;
  }

 private:
  void start_server(const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The server's error output goes to a file in memory, read only when it fails.
    const int errors = ::memfd_create("xvfb-errors", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The display number comes back on the server's descriptor 3, whatever number the pipe has here.
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (errors >= 0)
      ::posix_spawn_file_actions_adddup2(&actions, errors, 2);
    else
      ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
        &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Read up to the newline: one read may return only part of the number.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (server_->started() && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
    } else {
      // Ended (and reaped) first: then all it wrote is in the file.
      const bool spawned = server_->started();
      server_.reset();
      std::string written;
      char buffer[4096];
      for (ssize_t n;
           errors >= 0 && (n = ::pread(errors, buffer, sizeof buffer, static_cast<off_t>(written.size()))) > 0;)
        written.append(buffer, static_cast<std::size_t>(n));
      failure_ = spawned ? "Xvfb ended before it named its display: " + written : "Xvfb could not be run";
    }
    if (errors >= 0) ::close(errors);
  }

  std::unique_ptr<ChildProcess> server_, wm_;
  std::string display_, failure_;
  std::optional<std::string> old_display_;
  bool pointed_ = false;
};

}  // namespace kvaro::test
