// Kvaro's launcher: fixes the packaged mode and the resource folder, then runs either the
// packaging self-test or the start-up sequence with the main window.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/self_test.hpp"
#include "app/startup.hpp"
#include "core/platform/platform_utils.hpp"
#include "core/runtime/logging_config.hpp"
#include "core/runtime/paths.hpp"
#include "core/screen/opencv_threads.hpp"
#include "mission/background_thread.hpp"

namespace {

// The longest the process waits, after the window has gone, for its background threads.
constexpr std::chrono::milliseconds kThreadsExitWait{3000};

}  // namespace

int main(int argc, char** argv) {
  // Console output to a closed pipe must be lost quietly, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread uses OpenCV: the screen reader keeps OpenCV's loops on its own
  // thread through this backend.
  kvaro::install_opencv_thread_backend();
  // The window's own OpenCV work (the splash's frames, the pictures' resizing) runs on
  // this thread too: small images, for which waking OpenCV's workers (a thread per
  // core, started by the first loop) costs more than it saves, and a window that would
  // otherwise wait for the slowest of them on a busy machine. The workers start only
  // when another thread's loop needs them.
  const kvaro::OpenCvOnThisThread window_thread_opencv;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  kvaro::set_launch_facts(
      {.packaged = true, .resource_dir = ec ? std::filesystem::path{} : exe.parent_path(), .app_dir = {}});
  std::vector<std::string> args(argv + 1, argv + argc);

  if (args.size() == 2 && args[0] == "--packaging-self-test") {
    try {
      kvaro::app::run_packaging_self_test(args[1]);
      return 0;
    } catch (...) {
      std::cerr << "Traceback:\n" << kvaro::render_exception(std::current_exception()) << std::endl;
      return 1;
    }
  }

  int status = 0;
  try {
    kvaro::setup_console_encoding();
    kvaro::app::run_main(args);
  } catch (...) {
    kvaro::report_uncaught_exception(std::current_exception());
    status = 1;
  }
  // A thread that outlived the window owns what it uses; the process still must not
  // run its static destructors under it, so it ends without them.
  if (!kvaro::mission::wait_for_background_threads(kThreadsExitWait)) {
    std::cout << std::flush;
    std::cerr << "Encerrando com tarefas de fundo ainda ativas." << std::endl;
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}
