// A second process of the canary tests: executes the ticket in argv[2] for
// real with the data folder of argv[1], and answers the result's status on
// stdout. Each click is appended to the file argv[3] with a plain write;
// argv[4] "kill-at-first-click" ends the process by SIGKILL instead of the
// first click, as a crash between the nonce's record and the click would.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/runtime/paths.hpp"
#include "reduvuze_ved/canary/pragmatic_canary_execution.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/timefmt.hpp"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  kvaro::set_launch_facts({.packaged = false, .resource_dir = {}, .app_dir = argv[1]});
  const std::string clicks = argv[3];
  const bool kill_at_first = argc > 4 && std::string(argv[4]) == "kill-at-first-click";
  const auto click = [&](double x, double y) {
    if (kill_at_first) ::kill(::getpid(), SIGKILL);
    const std::string line = std::to_string(x) + " " + std::to_string(y) + "\n";
    const int fd = ::open(clicks.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
    ::close(fd);
  };
  const auto ticket = kvaro::py_json_loads(kvaro::read_file(argv[2]));
  const auto result = kvaro::canary::execute_pragmatic_execution_ticket(
      click, ticket,
      {.execute_real = true,
       .real_canary_confirmation = std::string(kvaro::canary::REAL_CANARY_CONFIRMATION),
       .now = kvaro::DateTime::of(2030, 1, 1, 12, 0, 0, 0, 0)});
  std::printf("%s\n", result["status"].get<std::string>().c_str());
  return 0;
}
