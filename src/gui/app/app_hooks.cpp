// The window's parts that later pieces fill in, in the least form the shell needs: the
// main screen's one-click panel, browser controls, sound option, compact view, reactions
// and manual mission commands, the browser session, the one-click flow and the update
// banner. The main screen itself is built in gui/main_screen.
#include <exception>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/logging.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/brand.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

// ---- the main screen's parts that later pieces fill in ----

void KvaroApp::_create_one_click_panel(tk::Widget&) {}
void KvaroApp::_create_chromium_controls(tk::Widget&) {}
std::string KvaroApp::_message_box(const std::string& icon, const std::string& title, const std::string& text,
                                   const std::string& type) {
  return tk::message_box(interp(), {.title = title, .message = text, .icon = icon, .type = type, .parent = &root()});
}

void KvaroApp::_on_chromium_status_event(const std::vector<std::any>&) {}
void KvaroApp::_one_click_on_balance(const std::vector<std::any>&) {}
void KvaroApp::_one_click_refresh() {}
void KvaroApp::_one_click_auto_open() {}
void KvaroApp::_one_click_start() {}
void KvaroApp::_one_click_stop() {}
void KvaroApp::_one_click_reconcile(bool) {}

void KvaroApp::_apply_chromium_status(const std::any& status, const std::string& error) {
  _chromium_status = status;
  if (error.empty()) {
    _chromium_status_text = browser_mode_offered() ? "Chromium parado." : "Chromium indisponível.";
    return;
  }
  auto it = CHROMIUM_MESSAGES().find(error);
  _chromium_status_text = it != CHROMIUM_MESSAGES().end() ? it->second : error;
}

void KvaroApp::_stop_reduvuze_ved() {
  if (!closing() || !_chromium_session) return;
  ++_chromium_worker_token;
  _chromium_session->close();
  std::lock_guard lock(shared()->chromium_confirmation_lock);
}

void KvaroApp::_close_observation_report(const std::string&) {}
void KvaroApp::_show_update_banner(const nlohmann::ordered_json&) {}
void KvaroApp::_handle_update_progress(const std::vector<std::any>&) {}
void KvaroApp::_handle_update_downloaded(const std::vector<std::any>&) {}
void KvaroApp::_handle_update_error(const std::vector<std::any>&) {}

}  // namespace kvaro::gui
