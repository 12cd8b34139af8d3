// Stop calls of the mission lifecycle in their least form, used by the bet path until
// the mission lifecycle defines them (that change removes this file).
#include "core/profiles/data_manager.hpp"
#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui {

void KvaroApp::_stop_auto(const std::string& /*reason*/, bool /*background*/) {
  shared_->is_running = false;
  if (auto_player) auto_player->stop();
  shared_->notify_stop();
}

void KvaroApp::_stop_chromium_mission(const std::string& /*reason*/) {
  // No browser table session in this build: nothing to revoke.
}

}  // namespace kvaro::gui
