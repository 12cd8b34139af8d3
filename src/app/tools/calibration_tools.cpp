// Maintainer tool: opens one of the calibration tools on a program folder, the windows
// the program itself has no control for:
//
//   kvaro_calibration_tools calibration|templates|checkup [--folder <program folder>]
//
//   calibration  the calibration window: mark the table by hand, save
//   templates    the template collector: one template per number, from the result region
//   checkup      the checkup window: the system checkup and its report
//
// The program folder defaults to "kvaro" beside this tool (build/kvaro, where ./run.sh
// stages the program); everything is read and written there, where the program reads
// it (config/calibration.json, config/templates, ...). The tool ends when the window
// is closed.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/runtime/paths.hpp"
#include "core/screen/opencv_threads.hpp"
#include "core/screen/screen_capture.hpp"
#include "gui/app/theme.hpp"
#include "gui/calibration_tools/maintainer_windows.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "uso: kvaro_calibration_tools calibration|templates|checkup [--folder <pasta do programa>]\n"
    "  calibration  janela de calibração (marcar a mesa à mão)\n"
    "  templates    coletor de templates\n"
    "  checkup      checkup do sistema\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!(args.size() == 1 || (args.size() == 3 && args[1] == "--folder"))) {
    std::cerr << kUsage;
    return 2;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path folder = fs::absolute(args.size() == 3 ? fs::path(args[2]) : exe.parent_path() / "kvaro", ec);
  if (ec || !fs::is_regular_file(folder / "kvaro")) {
    std::cerr << "kvaro_calibration_tools: " << folder.string()
              << " não é a pasta do programa (rode ./run.sh uma vez, ou indique --folder)\n";
    return 1;
  }
  kvaro::install_opencv_thread_backend();
  const kvaro::OpenCvOnThisThread window_thread_opencv;
  try {
    // The same folders as the program started from that folder.
    kvaro::set_launch_facts({.packaged = true, .resource_dir = folder, .app_dir = folder});
    (void)kvaro::paths();
    kvaro::gui::theme::set_assets_dir(kvaro::paths().assets_dir);
    kvaro::gui::theme::init_theme();
    kvaro::tk::Interp interp;
    kvaro::tk::set_appearance_mode("dark");
    const auto root = kvaro::tk::Window::root(interp);
    root->title("Kvaro");
    root->withdraw();
    kvaro::ScreenCapture screen_capture;
    const auto opened = kvaro::gui::open_maintainer_window(args[0], *root, screen_capture);
    if (!opened) {
      std::cerr << kUsage;
      return 2;
    }
    std::cout << "Pasta do programa: " << folder.string() << "\n" << std::flush;
    opened->window->wait_window();
    root->destroy();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kvaro_calibration_tools: " << e.what() << "\n";
    return 1;
  }
}
