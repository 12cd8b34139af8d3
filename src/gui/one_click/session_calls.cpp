#include "gui/one_click/session_calls.hpp"

#include <exception>

#include "core/runtime/logging.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/mission/mission_handover.hpp"
#include "gui/mission/reconciliation.hpp"
#include "gui/mission/session_view.hpp"
#include "mission/browser_control.hpp"
#include "mission/mission_runner.hpp"

namespace kvaro::gui::one_click {

std::optional<session::SessionStatus> session_snapshot(KvaroApp& app) {
  return mission::status_if(app.runner().browser_session());
}

const void* session_identity(KvaroApp& app) { return app.runner().browser_session().get(); }

bool confirm_user_balance(KvaroApp& app, const Decimal& amount) {
  return mission::confirm_user_balance(app.runner().browser_session(), amount);
}

std::optional<MissedSpin> missed_spin_detail(KvaroApp& app) {
  const auto detail = mission::missed_spin_detail(app.runner().browser_session());
  if (!detail) return std::nullopt;
  return MissedSpin{detail->first, detail->second};
}

void stop_session_mission(KvaroApp& app, const mission::MissionStop& stop) {
  // The mission's own stop: the session is stopped with the stop's session code (the
  // user's "manual" is "mission_stopped"), and a disarm it cannot confirm is told.
  app.runner().stop_browser_mission_off_gui(stop);
}

void reconcile_settlement(KvaroApp& app, const session::SessionStatus& status, bool effect) {
  reconcile_from_gui(app, app.runner().browser_session(), status, effect);
}

std::vector<std::string> detection_tables(KvaroApp& app) {
  return mission::detection_tables(app.runner().browser_session());
}

std::optional<mission_texts::MissionSessionView> session_view(KvaroApp& app) {
  mission::BrowserSessionPtr owner = app.runner().browser_session();
  if (!owner) return std::nullopt;
  return mission_texts::session_view(owner);
}

void hand_over_start(KvaroApp& app, std::optional<double> bankroll, const std::string& source, std::uint64_t token) {
  // The engine already holds the confirmed bankroll (set before the confirmation); the
  // mission start takes its source, and the consent stands in for the start's question
  // while the session, the confirmed text's settings and this run's token stay as they were.
  (void)bankroll;
  (void)token;  // the consent reads the run token itself
  app.mission_control().mission_handover().bankroll_source = source;
  app.mission_control().remember_start_consent();
}

void clear_hand_over(KvaroApp& app) {
  mission_texts::MissionHandOver& handover = app.mission_control().mission_handover();
  handover.start_consent.reset();
  handover.bankroll_source.reset();
}

}  // namespace kvaro::gui::one_click
