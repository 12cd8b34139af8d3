#include "gui/mission/test_control.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/app/kvaro_app.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

namespace {

namespace fs = std::filesystem;

std::shared_ptr<tk::Widget> control_widget(KvaroApp& app, const std::string& name) {
  if (name == "start_btn") return app.start_btn;
  if (name == "stop_btn") return app.stop_btn;
  if (name == "header_config_btn") return app.header_config_btn;
  if (name == "main_status") return app.main_status;
  return nullptr;
}

std::string control_answer(KvaroApp& app, const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb >> arg;
  if (verb == "where") {
    auto w = control_widget(app, arg);
    if (!w || !w->winfo_exists()) return "absent";
    return std::to_string(w->winfo_rootx()) + " " + std::to_string(w->winfo_rooty()) + " " +
           std::to_string(w->winfo_width()) + " " + std::to_string(w->winfo_height()) + " " +
           (w->winfo_ismapped() ? "1" : "0");
  }
  if (verb == "raise") {
    app.root().deiconify();
    return "ok";
  }
  if (verb == "sheet") {
    app._toggle_config_sheet(true);
    return "ok";
  }
  if (verb == "state") {
    std::string status;
    if (app.main_status) {
      const tk::Value v = app.main_status->cget("text");
      status = v.is_text() ? v.text() : v.repr();
    }
    return std::string("main=") + (app.main_built() ? "1" : "0") +
           " running=" + (app.shared()->is_running.load() ? "1" : "0") +
           " armed=" + (app.shared()->is_armed.load() ? "1" : "0") + " status=" + status;
  }
  if (verb == "log") return app.log_textbox ? app.log_textbox->get() : std::string();
  if (verb == "numbers") {
    std::string out;
    for (int n : app.last_numbers) out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
  }
  return "unknown";
}

void control_poll(KvaroApp& app, const fs::path& dir, int next) {
  for (;;) {
    const fs::path cmd = dir / ("cmd-" + std::to_string(next));
    std::error_code ec;
    if (!fs::exists(cmd, ec)) break;
    std::ifstream f(cmd);
    std::string line;
    std::getline(f, line);
    f.close();
    std::string answer;
    try {
      answer = control_answer(app, line);
    } catch (const std::exception& e) {
      answer = std::string("error ") + e.what();
    }
    const fs::path tmp = dir / ("ans-" + std::to_string(next) + ".tmp");
    {
      std::ofstream out(tmp);
      out << answer;
    }
    fs::rename(tmp, dir / ("ans-" + std::to_string(next)), ec);
    ++next;
  }
  if (!app.window_exists() || app.closing()) return;
  app.interp().after(100, [&app, dir, next] { control_poll(app, dir, next); });
}

}  // namespace

void install_test_control(KvaroApp& app) {
  const char* dir = std::getenv("KVARO_TEST_CONTROL");
  if (!dir || !*dir) return;
  const fs::path folder(dir);
  app.interp().after(100, [&app, folder] { control_poll(app, folder, 1); });
}

}  // namespace kvaro::gui
