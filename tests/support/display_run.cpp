// The display runner: runs one command on an X server of its own, so that tests
// which open windows, take focus, move the pointer or press keys through XTest
// can run beside each other.
//
//   kvaro_display_run [--] <command> [args...]
//
// Xvfb starts on a free display (the server picks it and reports it through
// -displayfd, so two runners never race for one number) with one 1920x1080x24
// screen, and DISPLAY names it for the command. The server ends with the
// command, and with this runner should the runner itself be killed. Exits with
// the command's status (128 + the signal when a signal ended it); 125 when no
// server could be started.
//
// Built a second time as kvaro_display_offline_run, which runs the command
// through the offline runner (KVARO_THEN_RUN) on that display.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "forwarded_child.hpp"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "kvaro_display_run: %s: %s\n", what.c_str(), strerror(errno));
  std::exit(125);
}

[[noreturn]] void exec(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  std::fprintf(stderr, "kvaro_display_run: exec %s: %s\n", args[0].c_str(), strerror(errno));
  _exit(127);
}

// Starts Xvfb and returns its display number once it accepts clients; the
// server's pid goes to `server`.
std::string start_server(pid_t& server) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  const pid_t parent = getpid();
  server = fork();
  if (server < 0) die("fork");
  if (server == 0) {
    // Ends with the runner, whatever ends the runner.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(125);
    // dup2 clears close-on-exec on descriptor 3; the server writes the number there.
    if (dup2(fds[1], 3) < 0) _exit(125);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    exec({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
  }
  close(fds[1]);
  // Read up to the newline: one read may return only part of the number.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number;
}

void stop_server(pid_t server) {
  kill(server, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(server, nullptr, WNOHANG) == server) return;
    usleep(10000);
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--") args.erase(args.begin());
  if (args.empty()) {
    std::fprintf(stderr, "usage: kvaro_display_run [--] <command> [args...]\n");
    return 125;
  }
#ifdef KVARO_THEN_RUN
  args.insert(args.begin(), KVARO_THEN_RUN);
#endif

  pid_t server = 0;
  const std::string number = start_server(server);
  if (number.empty()) {
    std::fprintf(stderr, "kvaro_display_run: Xvfb did not start\n");
    stop_server(server);
    return 125;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);

  const int status = kvaro::test::run_forwarding_signals(args, exec);
  if (status < 0) {
    stop_server(server);
    die("fork");
  }
  stop_server(server);
  return kvaro::test::shell_exit_code(status);
}
