#include "gui/one_click/session_calls.hpp"

#include <exception>

#include "core/runtime/logging.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/mission/mission_handover.hpp"
#include "gui/mission/reconciliation.hpp"
#include "gui/mission/session_view.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::gui::one_click {

std::optional<session::SessionStatus> session_snapshot(KvaroApp& app) {
  const std::shared_ptr<session::SingleTableSession> owner = app.runner().browser_session();
  if (!owner) return std::nullopt;
  return owner->snapshot_status();
}

const void* session_identity(KvaroApp& app) { return app.runner().browser_session().get(); }

bool confirm_user_balance(KvaroApp& app, const Decimal& amount) {
  const std::shared_ptr<session::SingleTableSession> owner = app.runner().browser_session();
  return owner && owner->confirm_user_balance(amount);
}

std::optional<MissedSpin> missed_spin_detail(KvaroApp& app) {
  const std::shared_ptr<session::SingleTableSession> owner = app.runner().browser_session();
  if (!owner) return std::nullopt;
  const auto detail = owner->settlement_uncertain_detail();
  if (!detail) return std::nullopt;
  return MissedSpin{detail->first, detail->second};
}

void stop_session_mission(KvaroApp& app, const std::string& reason) {
  const std::shared_ptr<session::SingleTableSession> owner = app.runner().browser_session();
  if (!owner) return;
  const session::SessionStatus status = owner->snapshot_status();
  if (status.mission_id.empty() && !status.real_enabled) return;
  // Revoking waits for the session's command lease: off the window thread, its result
  // comes back as the session's status.
  const std::shared_ptr<mission::AppShared> shared = app.shared();
  mission::BackgroundThread::start("ChromiumMissionStop", [owner, shared, reason] {
    mission::BrowserMissionStatus done;
    try {
      done.status = owner->stop_mission(reason);
    } catch (const std::exception& e) {
      get_logger("Kvaro")->warning("Missão do Chromium não encerrada: {}", e.what());
      done.error = "mission_stop_failed";
      try {
        done.status = owner->snapshot_status();
      } catch (const std::exception&) {
        done.status.reset();  // the window then keeps its last status
      }
    }
    shared->post(std::move(done));
  });
}

void reconcile_settlement(KvaroApp& app, const session::SessionStatus& status, bool effect) {
  reconcile_from_gui(app, app.runner().browser_session(), status, effect);
}

std::optional<mission_texts::MissionSessionView> session_view(KvaroApp& app) {
  std::shared_ptr<session::SingleTableSession> owner = app.runner().browser_session();
  if (!owner) return std::nullopt;
  return mission_texts::session_view(owner);
}

std::optional<Decimal> read_table_balance(const std::shared_ptr<session::SingleTableSession>& owner) {
  if (!owner) return std::nullopt;
  return owner->table_balance();
}

void hand_over_start(KvaroApp& app, std::optional<double> bankroll, const std::string& source, std::uint64_t token) {
  // The engine already holds the confirmed bankroll (set before the confirmation); the
  // mission start takes its source, and the consent stands in for the start's question
  // while the session, the confirmed text's settings and this run's token stay as they were.
  (void)bankroll;
  (void)token;  // the consent reads the run token itself
  app.mission_handover().bankroll_source = source;
  app.remember_start_consent();
}

void clear_hand_over(KvaroApp& app) {
  mission_texts::MissionHandOver& handover = app.mission_handover();
  handover.start_consent.reset();
  handover.bankroll_source.reset();
}

}  // namespace kvaro::gui::one_click
