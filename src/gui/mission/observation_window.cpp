// The window's side of an observation mission's end: its report closed on a stop, a
// logout or the window's close, and at the mission end the summary shown, the engine's
// simulated bankroll given back, and the table's disappearance told.
#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/mission/observation_texts.hpp"
#include "mission/observation_mission.hpp"

namespace kvaro::gui {

void KvaroApp::_close_observation_report(const std::string& reason) {
  if (const std::shared_ptr<mission::ObservationMission>& observation = runner().observation())
    (void)observation->end(reason);
}

void KvaroApp::_finish_observation() {
  const std::shared_ptr<mission::ObservationMission> observation = runner().observation();
  if (!observation) return;
  // The mission's own stop reason, else the engine's, decides ("manual" without one).
  const nlohmann::ordered_json summary = observation->end();
  runner().clear_observation();
  if (const std::optional<UserProfile> user = shared()->data_manager->get_current_user())
    shared()->strategy_manager->set_bankroll(user->bankroll);
  _log_action(mission_texts::observation_summary_line(summary, observation->report()->summary_path().string()));
  if (const std::optional<std::string> text = mission_texts::observation_invalidated_text(summary)) {
    browser_.status_text = *text;
    _log_action("🛑 " + *text);
  }
}

}  // namespace kvaro::gui
