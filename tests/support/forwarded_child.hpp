// The end the test runners share: the command runs as a child that gets the
// signals meant to end the runner, and the runner answers with its status the
// way a shell would.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kvaro::test {

inline pid_t g_forwarded_child = 0;

inline void forward_signal_to_child(int sig) {
  if (g_forwarded_child > 0) kill(g_forwarded_child, sig);
}

// Forks, calls `exec(args)` in the child (it must not return), hands SIGTERM,
// SIGINT and SIGHUP on to the child and waits for it: its wait status, or -1
// when the fork failed (errno says why).
template <class Exec>
int run_forwarding_signals(const std::vector<std::string>& args, Exec exec) {
  g_forwarded_child = fork();
  if (g_forwarded_child < 0) return -1;
  if (g_forwarded_child == 0) exec(args);
  struct sigaction sa {};
  sa.sa_handler = forward_signal_to_child;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  int status = 0;
  while (waitpid(g_forwarded_child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A wait status as a shell's exit code: the child's own, or 128 + its signal.
inline int shell_exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace kvaro::test
