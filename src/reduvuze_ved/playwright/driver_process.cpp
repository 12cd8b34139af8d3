#include "reduvuze_ved/playwright/driver_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "reduvuze_ved/playwright/errors.hpp"
#include "util/steady_clock.hpp"

extern char** environ;

namespace kvaro::pw {

namespace {

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "código de saída " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "sinal " + std::to_string(WTERMSIG(status));
  return "estado " + std::to_string(status);
}

}  // namespace

DriverProcess::DriverProcess(const std::string& node, const std::filesystem::path& cli_js) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw DriverClosedError(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw DriverClosedError(std::string("pipe: ") + std::strerror(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], STDOUT_FILENO);
  // Nothing of ours beyond the standard streams: a descriptor opened without
  // close-on-exec (a library's socket) would otherwise live on in the driver and
  // in the browser it starts, long after we closed it.
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group; default signal dispositions and an empty mask in the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string cli = cli_js.string();
  std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(cli.c_str()),
                          const_cast<char*>("run-driver"), nullptr};
  const int rc = posix_spawnp(&pid_, node.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    pid_ = -1;
    throw DriverClosedError("não consegui iniciar o driver do Playwright (" + node + "): " + std::strerror(rc));
  }
  to_driver_ = in_pipe[1];
  from_driver_ = out_pipe[0];
}

DriverProcess::~DriverProcess() { wait_or_kill(std::chrono::milliseconds(0)); }

std::string DriverProcess::wait_or_kill(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || reaped_) return status_;
  const auto until = steady_now() + grace;
  // Wait for the end without reaping: while the driver stays a zombie its pid,
  // and so its process group, cannot be reused by another process.
  for (;;) {
    siginfo_t info{};
    const int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) break;  // ended
    if (r < 0 && errno != EINTR) break;
    if (steady_now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid_, SIGKILL);  // the whole group: node and anything it left in it
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = describe_status(status);
  return status_;
}

}  // namespace kvaro::pw
