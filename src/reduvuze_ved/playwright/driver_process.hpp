#pragma once
// The driver child process: `node <cli.js> run-driver`, started with
// posix_spawn (no shell), its standard input and output on pipes, in a process
// group of its own so that stopping it also reaches what it started. It gets no
// other descriptor of ours.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kvaro::pw {

class DriverProcess {
 public:
  // Starts `node cli_js run-driver`; `node` is looked up in PATH when it has no
  // slash. Throws DriverClosedError when the process cannot be started.
  DriverProcess(const std::string& node, const std::filesystem::path& cli_js);
  ~DriverProcess();  // kills and reaps the process if it is still there
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Our ends of the pipes; the connection owns them from here on (it closes them).
  int to_driver_fd() const { return to_driver_; }
  int from_driver_fd() const { return from_driver_; }

  // Waits up to `grace` for the process to end by itself, then kills its
  // process group (also when it ended: what it started may still run there) and
  // reaps it. Idempotent. Returns the wait status text.
  std::string wait_or_kill(std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
  int to_driver_ = -1;
  int from_driver_ = -1;
  bool reaped_ = false;
  std::string status_;
};

}  // namespace kvaro::pw
