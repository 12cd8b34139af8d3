// The window's optional parts in the least form the shell needs while the browser
// session and the one-click flow are not built: the main screen's one-click panel and
// browser controls draw nothing and the browser session answers as if none is chosen.
// The standard message box lives here too. The main screen itself is built in gui/main_screen.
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

// ---- the main screen's browser blocks and the message box ----

void KvaroApp::_create_one_click_panel(tk::Widget&) {}
void KvaroApp::_create_chromium_controls(tk::Widget&) {}
std::string KvaroApp::_message_box(const std::string& icon, const std::string& title, const std::string& text,
                                   const std::string& type) {
  if (seams_.message_box) return seams_.message_box(icon, title, text, type);
  return tk::message_box(interp(), {.title = title, .message = text, .icon = icon, .type = type, .parent = &root()});
}

// ---- the browser session and the one-click flow: not built yet, so nothing to show ----

void KvaroApp::_on_chromium_status_event(const mission::BrowserCommandDone&) {}
void KvaroApp::_one_click_on_balance(const mission::OneClickBalance&) {}
void KvaroApp::_one_click_refresh() {}
void KvaroApp::_one_click_auto_open() {}
void KvaroApp::_one_click_start() {}
void KvaroApp::_one_click_stop() {}
void KvaroApp::_one_click_reconcile(bool) {}

void KvaroApp::_apply_chromium_status(const std::any& status, const std::string& error) {
  browser_.status = status;
  if (error.empty()) {
    browser_.status_text = browser_mode_offered() ? "Chromium parado." : "Chromium indisponível.";
    return;
  }
  auto it = CHROMIUM_MESSAGES().find(error);
  browser_.status_text = it != CHROMIUM_MESSAGES().end() ? it->second : error;
}

void KvaroApp::_stop_reduvuze_ved() {
  const std::shared_ptr<BrowserSessionHandle> session = runner().browser_session();
  if (!closing() || !session) return;
  ++browser_.worker_token;
  session->close();
  AnnotatedRecursiveLock lock(shared()->chromium_confirmation_lock);
}

}  // namespace kvaro::gui
