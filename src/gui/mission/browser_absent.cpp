// What the mission lifecycle asks of the browser session, the one-click flow and the
// moments while they are not built: the browser session and the one-click panel are
// absent, so no browser mission is selected, none is ever to be revoked, and the
// one-click note is only kept and logged.
#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui {

bool KvaroApp::_one_click_stopping() {
  if (shared()->is_running.load()) return false;
  const std::shared_ptr<BackgroundThread> thread = runner().mission_thread();
  return shared()->is_armed.load() || (thread && thread->is_alive());
}

}  // namespace kvaro::gui
