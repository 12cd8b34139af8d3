// The window's standard message box and text input dialog, and the observation
// report's stand-in. The browser controls and session are in gui/browser_session, the
// one-click panel in gui/one_click and the main screen in gui/main_screen.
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

std::string KvaroApp::_message_box(const std::string& icon, const std::string& title, const std::string& text,
                                   const std::string& type) {
  if (seams_.message_box) return seams_.message_box(icon, title, text, type);
  return tk::message_box(interp(), {.title = title, .message = text, .icon = icon, .type = type, .parent = &root()});
}

std::optional<std::string> KvaroApp::_ask_input(const std::string& title, const std::string& prompt) {
  if (seams_.input_dialog) return seams_.input_dialog(title, prompt);
  return tk::ask_input(root(), {.title = title, .text = prompt});
}

}  // namespace kvaro::gui
