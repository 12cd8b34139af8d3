#pragma once
// The window tests' one way into the window's private parts: KvaroApp and the classes
// of its parts name this struct as their only friend. Tests read state and set the
// test seams (a replacement for a dialog or a factory) through its static functions;
// nothing here is reachable from the program.
#include <functional>
#include <string>
#include <utility>

#include "gui/app/kvaro_app.hpp"

namespace kvaro::testing {

struct KvaroAppTestAccess {
  // Sections per part of the window follow (window and mission, main screen, compact
  // view and reactions).

  // ---- window shell and mission ----
  using MessageBoxAnswer = std::function<std::string(const std::string& icon, const std::string& title,
                                                     const std::string& text, const std::string& type)>;
  // The window's message boxes answered here instead of by a dialog.
  static void answer_message_boxes(gui::KvaroApp& app, MessageBoxAnswer answer) {
    app.seams_.message_box = std::move(answer);
  }
  // `probe` runs first each time the window handles a mission's end.
  static void on_auto_stopped(gui::KvaroApp& app, std::function<void()> probe) {
    app.seams_.auto_stopped = std::move(probe);
  }
  // Available releases go to `banner` instead of the update banner.
  static void on_update_banner(gui::KvaroApp& app, std::function<void(const nlohmann::ordered_json&)> banner) {
    app.seams_.update_banner = std::move(banner);
  }
  static tk::TimerId gui_timer_id(const gui::KvaroApp& app) { return app.event_pass_.timer_id; }
  static const std::string& browser_status_text(const gui::KvaroApp& app) { return app.browser_.status_text; }
  static const std::string& one_click_note(const gui::KvaroApp& app) { return app.one_click_.note; }
  static tk::TimerId spin_flow_poll_id(const gui::KvaroApp& app) { return app.spin_flow_.poll_id; }
};

}  // namespace kvaro::testing
