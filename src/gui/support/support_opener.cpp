// The main window's opener of the help-desk panel. No control of the window offers it.
#include "gui/app/kvaro_app.hpp"
#include "gui/support/support_panel.hpp"

namespace kvaro::gui {

std::shared_ptr<SupportPanel> KvaroApp::_open_support_panel() {
  auto shared = shared_;
  return SupportPanel::open(root(), update::get_server_client(),
                            [shared](std::function<void()> fn) { shared->call_on_ui(std::move(fn)); });
}

}  // namespace kvaro::gui
