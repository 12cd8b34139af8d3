// What the mission lifecycle asks of the browser group, the one-click flow, the release
// service and the moments, as this build has them: the browser group and the one-click
// panel are absent, so no browser mission is selected, none is ever to be revoked, and
// the one-click note is only kept and logged.
#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui {

bool KvaroApp::_uses_chromium_backend() { return _chromium_backend_selected; }
bool KvaroApp::_chromium_observation_selected() { return false; }
void KvaroApp::_clear_observation() { _observation_mission.reset(); }
void KvaroApp::_stop_chromium_mission(const std::string& reason) {
  if (!_mission_stop_reason && !reason.empty() && shared()->is_armed.load()) _mission_stop_reason = reason;
}
void KvaroApp::_stop_chromium_mission_off_gui(const std::string& reason) { _stop_chromium_mission(reason); }

bool KvaroApp::_one_click_stopping() {
  if (shared()->is_running.load()) return false;
  return shared()->is_armed.load() || (auto_thread && auto_thread->is_alive());
}

void KvaroApp::_one_click_say(const std::string& text) {
  _one_click_note = text;
  _one_click_refresh();
  _log_action(text);
}

bool KvaroApp::_update_required() { return false; }

}  // namespace kvaro::gui
