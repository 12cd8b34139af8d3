// What the mission lifecycle asks of the browser session, the one-click flow and the
// moments while they are not built: the browser session and the one-click panel are
// absent, so no browser mission is selected, none is ever to be revoked, and the
// one-click note is only kept and logged.
#include "gui/app/kvaro_app.hpp"
#include "gui/mission/mission_control.hpp"

namespace kvaro::gui {

bool MissionControl::one_click_stopping() {
  if (app_.shared()->is_running.load()) return false;
  const std::shared_ptr<BackgroundThread> thread = app_.runner().mission_thread();
  return app_.shared()->is_armed.load() || (thread && thread->is_alive());
}

}  // namespace kvaro::gui
