#include "gui/mission/test_control.hpp"
#include "gui/main_screen/main_screen.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gui/app/kvaro_app.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/browser_control.hpp"
#include "mission/mission_runner.hpp"

namespace kvaro::gui {

namespace {

namespace fs = std::filesystem;

std::shared_ptr<tk::Widget> control_widget(KvaroApp& app, const std::string& name) {
  if (name == "startup_status") return app.startup_status();
  if (!app.main_built()) return nullptr;
  if (name == "start_btn") return app.main_screen().start_button();
  if (name == "stop_btn") return app.main_screen().stop_button();
  if (name == "close_sheet_btn") return app.main_screen().close_sheet_button();
  if (name == "header_config_btn") return app.main_screen().header_config_button();
  if (name == "main_status") return app.main_screen().status_label();
  if (name == "day_loss_lbl") return app.main_screen().day_loss_label();
  if (name == "bankroll_lbl") return app.main_screen().bankroll_label();
  if (name == "profit_lbl") return app.main_screen().profit_label();
  const OneClickPart::Panel& p = app.one_click().panel();
  if (name == "one_click_start_btn") return p.start_btn;
  if (name == "one_click_stop_btn") return p.stop_btn;
  if (name == "one_click_effect_btn") return p.effect_btn;
  if (name == "one_click_no_effect_btn") return p.no_effect_btn;
  if (name == "one_click_balance_btn") return p.balance_btn;
  if (name == "one_click_msg") return p.msg_lbl;
  if (name == "one_click_check") return p.check_frame;
  if (name.rfind("one_click_guide_", 0) == 0) {
    const std::size_t i = std::strtoul(name.c_str() + 16, nullptr, 10);
    return i < p.guide_lbls.size() ? p.guide_lbls[i] : nullptr;
  }
  if (name.rfind("limits_", 0) == 0) return app.one_click().limits_control(name);
  if (name.rfind("compact_", 0) == 0) {
    const CompactView* compact = app.compact_view();
    if (!compact) return nullptr;
    const CompactWidgets& c = compact->widgets();
    if (name == "compact_start_btn") return c.start;
    if (name == "compact_stop_btn") return c.stop;
    if (name == "compact_effect_btn") return c.effect;
    if (name == "compact_no_effect_btn") return c.no_effect;
    if (name == "compact_step") return c.step;
    if (name == "compact_balance") return c.balance;
    if (name == "compact_profit") return c.profit;
    return nullptr;
  }
  return app.browser_block().control(name);
}

std::string text_of(const tk::Widget& w) {
  if (const auto* entry = dynamic_cast<const tk::Entry*>(&w)) return entry->get();
  const tk::Value v = w.cget("text");
  return v.is_text() ? v.text() : v.repr();
}

nlohmann::json place_of(const tk::Widget& w) {
  return nlohmann::json::array(
      {w.winfo_rootx(), w.winfo_rooty(), w.winfo_width(), w.winfo_height(), w.winfo_ismapped() ? 1 : 0});
}

nlohmann::json tcl_place(tk::Interp& interp, const std::string& path) {
  nlohmann::json out = nlohmann::json::array();
  for (const char* what : {"rootx", "rooty", "width", "height", "ismapped"})
    out.push_back(interp.call({"winfo", what, path}).to_int());
  return out;
}

// Tk's message box while one is open (it is a Tcl dialog, not one of the window's
// widgets): its title, text and buttons by their answer.
std::optional<nlohmann::json> open_message_box(tk::Interp& interp) {
  const std::string w = ".__tk__messagebox";
  if (interp.call({"winfo", "exists", w}).to_int() == 0) return std::nullopt;
  nlohmann::json buttons = nlohmann::json::object();
  for (const char* name : {"ok", "yes", "no", "cancel", "retry", "abort", "ignore"}) {
    const std::string b = w + "." + name;
    if (interp.call({"winfo", "exists", b}).to_int() != 0) buttons[name] = tcl_place(interp, b);
  }
  return nlohmann::json{{"kind", "message"},
                        {"title", interp.call({"wm", "title", w}).str()},
                        {"text", interp.call({w + ".msg", "cget", "-text"}).str()},
                        {"buttons", buttons}};
}

// Every label, entry and button under `w`, in the order they were made.
void collect_widgets(const tk::Widget& w, nlohmann::json& out) {
  for (const auto& child : w.children()) {
    if (!child || child->destroyed() || dynamic_cast<const tk::Window*>(child.get())) continue;
    const char* kind = dynamic_cast<const tk::Entry*>(child.get())    ? "entries"
                       : dynamic_cast<const tk::Button*>(child.get()) ? "buttons"
                       : dynamic_cast<const tk::Label*>(child.get())  ? "labels"
                                                                      : nullptr;
    if (kind) out[kind].push_back({{"text", text_of(*child)}, {"at", place_of(*child)}});
    collect_widgets(*child, out);
  }
}

// The window's own top-level windows now open (the input dialog, the limits window,
// ...), outermost first.
void collect_windows(const tk::Widget& w, std::vector<const tk::Window*>& out) {
  for (const auto& child : w.children()) {
    if (!child || child->destroyed()) continue;
    if (const auto* win = dynamic_cast<const tk::Window*>(child.get()); win && win->winfo_exists()) out.push_back(win);
    collect_windows(*child, out);
  }
}

nlohmann::json window_answer(const tk::Window& win) {
  nlohmann::json out = {{"kind", &win == tk::open_input_dialog() ? "input" : "window"},
                        {"title", win.title()},
                        {"labels", nlohmann::json::array()},
                        {"entries", nlohmann::json::array()},
                        {"buttons", nlohmann::json::array()}};
  collect_widgets(win, out);
  return out;
}

// The dialog the user would answer now: the message box, else the newest window.
nlohmann::json dialog_answer(KvaroApp& app) {
  if (std::optional<nlohmann::json> box = open_message_box(app.interp())) return *box;
  std::vector<const tk::Window*> windows;
  collect_windows(app.root(), windows);
  if (windows.empty()) return {{"kind", "none"}};
  return window_answer(*windows.back());
}

nlohmann::json windows_answer(KvaroApp& app) {
  std::vector<const tk::Window*> windows;
  collect_windows(app.root(), windows);
  nlohmann::json out = nlohmann::json::array();
  for (const tk::Window* w : windows) out.push_back(window_answer(*w));
  return out;
}

// The browser session's status and the mission thread, as the one-click flow reads them.
nlohmann::json session_answer(KvaroApp& app) {
  const std::shared_ptr<BackgroundThread> thread = app.runner().mission_thread();
  nlohmann::json out = {{"thread_alive", thread && thread->is_alive()}};
  const std::shared_ptr<session::SingleTableSession> session = app.runner().browser_session();
  if (!session) return out;
  const session::SessionStatus s = mission::status_of(session);
  out.update({{"state", std::string(session::to_text(s.state))},
              {"mission_id", s.mission_id},
              {"real_enabled", s.real_enabled},
              {"closed", s.closed},
              {"reason_code", std::string(s.reason_code.text())},
              {"attempt_id", s.attempt_id},
              {"attempt_state", std::string(journal::state_text(s.attempt_state))},
              {"settlement_uncertain", s.settlement_uncertain}});
  return out;
}

nlohmann::json panel_answer(KvaroApp& app) {
  const OneClickPart::Panel& p = app.one_click().panel();
  auto shown = [](const std::shared_ptr<tk::Widget>& w) { return w && w->winfo_exists() && w->winfo_ismapped(); };
  auto state = [](const std::shared_ptr<tk::Button>& b) {
    if (!b || !b->winfo_exists()) return std::string();
    const tk::Value v = b->cget("state");
    return v.is_text() ? v.text() : v.repr();
  };
  nlohmann::json guide = nlohmann::json::array();
  for (const auto& label : p.guide_lbls) guide.push_back(label ? text_of(*label) : "");
  return {{"msg", p.msg_lbl ? text_of(*p.msg_lbl) : ""},
          {"guide", guide},
          {"start", state(p.start_btn)},
          {"stop", state(p.stop_btn)},
          {"check", shown(p.check_frame)},
          {"effect", state(p.effect_btn)},
          {"no_effect", state(p.no_effect_btn)},
          {"balance", shown(p.balance_btn)},
          {"token", app.one_click().run_token()}};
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
           (w->winfo_ismapped() ? "1" : "0") + " " + app.interp().call({"winfo", "id", w->path()}).str();
  }
  if (verb == "checked") {
    const auto box = std::dynamic_pointer_cast<tk::CheckBox>(control_widget(app, arg));
    if (!box || !box->winfo_exists()) return "absent";
    return box->get() ? "1" : "0";
  }
  if (verb == "text") {
    auto w = control_widget(app, arg);
    return w && w->winfo_exists() ? text_of(*w) : std::string("absent");
  }
  if (verb == "panel") return panel_answer(app).dump();
  if (verb == "view") return app.view_mode();
  if (verb == "session") return session_answer(app).dump();
  if (verb == "dialog") return dialog_answer(app).dump();
  if (verb == "windows") return windows_answer(app).dump();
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
  if (verb == "chromium") return app.browser_block().view().status_text;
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
