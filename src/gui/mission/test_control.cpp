#include "gui/mission/test_control.hpp"
#include "gui/main_screen/main_screen.hpp"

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
  if (!app.main_built()) return nullptr;
  if (name == "start_btn") return app.main_screen().start_button();
  if (name == "stop_btn") return app.main_screen().stop_button();
  if (name == "header_config_btn") return app.main_screen().header_config_button();
  if (name == "main_status") return app.main_screen().status_label();
  return app.chromium_control(name);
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
    app.root().lift();
    return "ok";
  }
  if (verb == "sheet") {
    if (app.main_built()) app.main_screen().toggle_config_sheet(true);
    return "ok";
  }
  if (verb == "state") {
    std::string status;
    if (const std::shared_ptr<tk::Label> label = app.main_built() ? app.main_screen().status_label() : nullptr) {
      const tk::Value v = label->cget("text");
      status = v.is_text() ? v.text() : v.repr();
    }
    return std::string("main=") + (app.main_built() ? "1" : "0") +
           " running=" + (app.shared()->is_running.load() ? "1" : "0") +
           " armed=" + (app.shared()->is_armed.load() ? "1" : "0") + " status=" + status;
  }
  if (verb == "chromium") return app.chromium_status_text();
  if (verb == "log") {
    const std::shared_ptr<tk::Textbox> log = app.main_built() ? app.main_screen().log_box() : nullptr;
    return log ? log->get() : std::string();
  }
  if (verb == "numbers") {
    std::string out;
    for (int n : app.last_numbers()) out += (out.empty() ? "" : " ") + std::to_string(n);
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
