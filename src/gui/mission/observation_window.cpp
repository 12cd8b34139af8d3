// The window's side of an observation mission: the mission built, its report's first
// record written and the mission registered at the start; its report closed on a stop,
// a logout or the window's close; and at the mission end the summary shown, the
// engine's simulated bankroll given back and the table's disappearance told.
#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/user_profile.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/mission/mission_control.hpp"
#include "gui/mission/observation_texts.hpp"
#include "mission/browser_control.hpp"
#include "mission/observation_mission.hpp"

namespace kvaro::gui {

void MissionControl::begin_observation(const std::shared_ptr<session::SingleTableSession>& session,
                                       const std::shared_ptr<ObservationReport>& report, const UserProfile& user,
                                       double day_loss, std::optional<double> cap) {
  const std::shared_ptr<StrategyManager>& engine = app_.shared()->strategy_manager;
  const session::SessionStatus status = mission::status_of(session);
  // The hooks run on the mission thread: they hold what they reach, never the window.
  const std::shared_ptr<AppShared> s = app_.shared();
  const std::weak_ptr<mission::MissionRunner> weak_runner = app_.runner_;
  auto stop = [s, weak_runner](const std::string& reason) {
    s->is_running.store(false);
    s->notify_stop();
    // The observation's stop is the text its report records.
    if (const auto r = weak_runner.lock()) r->stop_browser_mission(mission::MissionStop::from_text(reason));
  };
  auto flow_is_live = [weak_runner] {
    const auto r = weak_runner.lock();
    return r && r->spin_flow() && r->spin_flow_is_live();
  };
  auto is_active = [s] { return s->is_running.load() && !s->closing.load(); };
  auto observation = std::make_shared<mission::ObservationMission>(mission::observation_dry_run(session, engine),
                                                                   engine, report, flow_is_live, stop, is_active);
  const std::shared_ptr<const EngineStatus> engine_status = engine->status_snapshot();
  std::vector<std::string> strategies;
  for (std::string_view k : engine->active_strategies().keys()) strategies.emplace_back(k);
  const nlohmann::ordered_json minutes_left =
      engine->get_status().value("session_minutes_left", nlohmann::ordered_json());
  report->mission_start(
      mission_texts::observation_start_record({.bankroll = user.bankroll,
                                               .stop_loss_pct = engine_status->stop_loss_pct,
                                               .stop_win = engine_status->stop_win_amount,
                                               .profit_lock_step = engine_status->profit_lock_step,
                                               .daily_loss_cap = cap,
                                               .day_loss = day_loss,
                                               .session_minutes_left = minutes_left,
                                               .strategies = std::move(strategies),
                                               .provider = std::string(session::provider_text(status)),
                                               .capability_map_sha256 = status.capability_map_sha256,
                                               .mission_id = status.mission_id}));
  app_.runner().set_observation(std::move(observation));
  app_.browser_block().lock_observation(true);
}

void MissionControl::clear_observation() {
  app_.runner().clear_observation();
  app_.browser_block().lock_observation(false);
}

void MissionControl::close_observation_report(const std::string& reason) {
  if (const std::shared_ptr<mission::ObservationMission>& observation = app_.runner().observation())
    (void)observation->end(reason);
}

void MissionControl::finish_observation() {
  const std::shared_ptr<mission::ObservationMission> observation = app_.runner().observation();
  if (!observation) return;
  // The mission's own stop reason, else the engine's, decides ("manual" without one).
  const nlohmann::ordered_json summary = observation->end();
  clear_observation();
  if (const std::optional<UserProfile> user = app_.shared()->data_manager->get_current_user())
    app_.shared()->strategy_manager->set_bankroll(user->bankroll);
  app_._log_action(mission_texts::observation_summary_line(summary, observation->report()->summary_path().string()));
  if (const std::optional<std::string> text = mission_texts::observation_invalidated_text(summary)) {
    app_.browser_block().set_operation_status(*text, "warning");
    app_._log_action("🛑 " + *text);
  }
}

}  // namespace kvaro::gui
