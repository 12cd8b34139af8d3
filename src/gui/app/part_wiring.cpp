// The window's wiring of its parts that are classes of their own in their folders: it
// makes them, hands them what the event pass and the start-up give, and answers the
// window's own questions from them. The parts' folders are not included here; each part
// is reached through the interface this folder names for it.
#include <functional>
#include <memory>
#include <utility>

#include "gui/app/kvaro_app.hpp"
#include "gui/app/support_part.hpp"

namespace kvaro::gui {

// ---------------------------------------------------------------- the help desk

std::shared_ptr<SupportPanel> KvaroApp::_open_support_panel() {
  auto shared = shared_;
  return open_support_panel(root(), [shared](std::function<void()> fn) { shared->call_on_ui(std::move(fn)); });
}

}  // namespace kvaro::gui
