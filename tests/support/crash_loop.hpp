#pragma once
// Deterministic crash proofs: a save is run in a forked child that ends at its
// first, second, third... write, fsync or rename (util/files' fault seam), and
// the files are checked after every such crash, until the save completes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "util/files.hpp"

namespace kvaro::test {

// For N = 1, 2, ...: `prepare()` puts the old state on disk (in this process);
// a child runs `save()` with the N-th file operation ending the process;
// `check(n)` then asserts old-or-new content. Stops after the first N at which
// the save completes, and checks that state too. Returns the number of crash
// points that were tried (0 when the save never reached a file operation).
inline int crash_at_every_file_operation(const std::function<void()>& prepare, const std::function<void()>& save,
                                         const std::function<void(int)>& check, int limit = 500) {
  for (int n = 1; n <= limit; ++n) {
    prepare();
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return n - 1;
    }
    if (pid == 0) {
      int code = 0;
      try {
        testonly::FileFaultInjector faults(n, testonly::FileFaultInjector::Action::exit);
        save();
      } catch (...) {
        code = 99;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
      ADD_FAILURE() << "child ended abnormally at operation " << n;
      return n - 1;
    }
    const int code = WEXITSTATUS(status);
    check(n);
    if (::testing::Test::HasFatalFailure()) return n;
    if (code == 0) return n - 1;
    if (code != testonly::FileFaultInjector::FAULT_EXIT_CODE) {
      ADD_FAILURE() << "save failed with code " << code << " at operation " << n;
      return n;
    }
  }
  ADD_FAILURE() << "save did not complete within " << limit << " file operations";
  return limit;
}

// Runs the program `args[0]` with `args` and waits for it: its exit code, or
// -1 when it did not exit by itself (a signal ended it).
inline int run_program(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvaro::test
