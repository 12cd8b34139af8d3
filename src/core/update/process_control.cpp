#include "core/update/process_control.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/platform/platform_utils.hpp"
#include "util/steady_clock.hpp"

extern char** environ;

namespace kvaro::update {

namespace {

// posix_spawn with the standard streams on /dev/null (or inherited) and, for
// a detached start, a new session; no descriptor of ours beyond the standard
// streams reaches the child, whether it was opened close-on-exec or not.
pid_t spawn(const std::vector<std::string>& argv, bool detached, bool quiet) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "programa vazio");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), ::environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);
  return pid;
}

class RealProcessControl final : public ProcessControl {
 public:
  RunOutcome run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
    const pid_t pid = spawn(argv, false, true);
    const auto deadline = steady_now() + limit;
    while (true) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
      if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
      if (steady_now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return {false, -1};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void start_detached(const std::vector<std::string>& argv) override {
    // A grandchild in its own session: nobody has to reap it, and it outlives us.
    const pid_t pid = spawn(argv, true, true);
    (void)pid;
  }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void open_with_default(const std::string& path) override { (void)open_file(path); }
  [[noreturn]] void exit_process(int code) override {
    // The closing sequence does not run, but what the log handlers and the
    // console wrote must reach their files: it is all that tells what happened.
    std::fflush(nullptr);
    ::_exit(code);
  }
};

std::atomic<ProcessControl*> seam{nullptr};

}  // namespace

ProcessControl& real_process_control() {
  static RealProcessControl real;
  return real;
}

ProcessControl& process_control() {
  ProcessControl* s = seam.load();
  return s ? *s : real_process_control();
}

void end_process(int code) {
  process_control().exit_process(code);
  std::abort();  // exit_process never returns; a seam that does is a broken test
}

namespace testonly {
void set_process_control(ProcessControl* control) { seam.store(control); }
}  // namespace testonly

}  // namespace kvaro::update
