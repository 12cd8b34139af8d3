#include "gui/mission/owner_mission_start.hpp"

#include <utility>

#include "util/decimal.hpp"

namespace kvaro::gui::mission_texts {

session::MissionRequest owner_mission_request(const MissionEngine& engine, MissionHandOver& window,
                                              const OwnerMissionArgs& args) {
  const SettingValue bankroll = args.bankroll ? SettingValue{*args.bankroll} : SettingValue{};
  mission::BrowserMissionStart start;
  start.admission_settings = window.admission_preview;
  start.active = args.active;
  start.original_recoveries = engine.original_level;
  start.bankroll = bankroll;
  start.original_zero = engine.original_zero;
  start.bankroll_source = std::exchange(window.bankroll_source, std::nullopt).value_or(UNPROVEN_SOURCE);
  start.original_zero_base_opt_in = approval_is_true(window.approval) && args.original_zero_base_ticked;
  start.original_zero_stop_pct = engine.stop_loss_fraction;
  start.stop_loss = mission_stop_loss(engine, bankroll);
  start.stop_win = engine.stop_win_amount;
  start.profit_lock_pct = args.profit_lock_pct;
  start.profit_lock_step = engine.profit_lock_step;
  start.daily_loss_cap = args.cap;
  start.day_loss = args.day_loss;
  start.observation = args.observation;
  start.continuous = args.continuous;
  return mission::browser_mission_request(start);
}

void start_owner_mission(const MissionEngine& engine, MissionHandOver& window,
                         const mission::BrowserSessionPtr& session, const OwnerMissionArgs& args) {
  const session::MissionRequest request = owner_mission_request(engine, window, args);
  // The session's status snapshot it answers is not needed here.
  (void)mission::start_browser_mission(session, request);
}

}  // namespace kvaro::gui::mission_texts
