#pragma once
// The main window as the window benchmarks start it (run under Xvfb): the staged
// program's assets, a fresh program folder, the log kept quiet, and a profile made the
// way the program makes one, active at the window's start.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/tk/interp.hpp"
#include "program_dir.hpp"

namespace kvaro::bench {

// `App` (a gui::KvaroApp) over `app_dir`, once its main screen is built; nullptr when it
// is not built within 10 s. `before_window`, when given, runs once the profile is made,
// right before the window is.
template <class App>
std::unique_ptr<App> start_window_app(const std::filesystem::path& app_dir,
                                      const std::function<void()>& before_window = {}) {
  const std::filesystem::path staged = std::filesystem::path(KVARO_BINARY_DIR) / "kvaro";
  std::filesystem::create_directories(app_dir);
  try {
    set_launch_facts({.packaged = false, .resource_dir = staged, .app_dir = app_dir});
  } catch (const std::logic_error&) {
    // A benchmark of the same binary fixed the paths first; the window keeps them.
  }
  gui::theme::set_assets_dir(staged / "assets");
  gui::set_log_sink([](gui::LogLevel, const std::string&, const std::string&) {});
  {
    DataManager dm(app_dir / "data");
    dm.activate_profile("ana", true);
    dm.clear_active_profile();
  }
  if (before_window) before_window();
  gui::KvaroAppOptions options;
  options.data_dir = app_dir / "data";
  auto app = std::make_unique<App>(options);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!app->main_built() && std::chrono::steady_clock::now() < end) app->interp().run_for(10);
  if (!app->main_built()) return nullptr;
  return app;
}

}  // namespace kvaro::bench
