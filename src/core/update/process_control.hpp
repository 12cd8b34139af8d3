#pragma once
// Starting the installer helper and ending the program for an update, behind
// one interface so that tests observe what would be started and when the
// process would end. The real one starts programs from an argument vector
// (never a shell), with no descriptor but the standard ones inherited.
// Any thread; the test seam is set before the code under test runs.
#include <chrono>
#include <string>
#include <vector>

namespace kvaro::update {

struct RunOutcome {
  bool finished = false;  // false: still running at the limit, then killed
  int exit_code = -1;     // when finished; -1 for a signal
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Runs argv[0] with argv, its output discarded, and waits at most `limit`;
  // a process still running then is killed. Throws std::system_error when it
  // cannot be started.
  virtual RunOutcome run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) = 0;
  // Starts argv[0] with argv in a new session of its own and does not wait.
  // Throws std::system_error when it cannot be started.
  virtual void start_detached(const std::vector<std::string>& argv) = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  // The system's default action for a file (open_file of the platform helpers);
  // its result is not used.
  virtual void open_with_default(const std::string& path) = 0;
  // Flushes every log stream and ends the whole process at once with `code`:
  // no closing sequence, no destructors, no exit handlers.
  [[noreturn]] virtual void exit_process(int code) = 0;
};

// The seam's object, or the real one.
ProcessControl& process_control();
// The real one, whatever the seam holds (a test's control may delegate to it).
ProcessControl& real_process_control();
// process_control().exit_process(code), for callers that must not return.
[[noreturn]] void end_process(int code);

namespace testonly {
// `control` must outlive its use; nullptr restores the real one.
void set_process_control(ProcessControl* control);
}  // namespace testonly

}  // namespace kvaro::update
