#include "gui/mission/owner_mission_start.hpp"

#include <utility>

#include "util/decimal.hpp"

namespace kvaro::gui::mission_texts {

session::MissionRequest owner_mission_request(const MissionEngine& engine, MissionHandOver& window,
                                              const OwnerMissionArgs& args) {
  const SettingValue bankroll = args.bankroll ? SettingValue{*args.bankroll} : SettingValue{};
  session::MissionRequest r;
  // In the order the session lists them; each is worked out at its turn.
  if (!args.observation && window.admission_preview) r.admission_settings = *window.admission_preview;
  r.active_strategies = args.active;
  r.original_recoveries = engine.original_level;
  r.bankroll = bankroll;
  r.original_zero = engine.original_zero;
  r.bankroll_source = std::exchange(window.bankroll_source, std::nullopt).value_or(UNPROVEN_SOURCE);
  r.original_zero_base_opt_in =
      engine.original_zero && !args.observation && approval_is_true(window.approval) && args.original_zero_base_ticked;
  if (engine.original_zero) r.original_zero_stop_pct = engine.stop_loss_fraction;
  if (const std::optional<Decimal> stop_loss = mission_stop_loss(engine, bankroll)) r.stop_loss = *stop_loss;
  r.stop_win = engine.stop_win_amount;
  if (!args.continuous) r.profit_lock_pct = args.profit_lock_pct;
  r.profit_lock_step = Decimal::from_double(engine.profit_lock_step).quantize_exponent(-2, ROUND_HALF_EVEN);
  if (args.cap && !args.continuous) {
    const Decimal budget =
        (Decimal::from_double(*args.cap) - Decimal::from_double(args.day_loss)).quantize_exponent(-2, ROUND_FLOOR);
    r.daily_loss_budget = py_max(Decimal(0), budget);
  }
  r.observation = args.observation;
  r.continuous = args.continuous;
  return r;
}

void start_owner_mission(const MissionEngine& engine, MissionHandOver& window, session::SingleTableSession& session,
                         const OwnerMissionArgs& args) {
  const session::MissionRequest request = owner_mission_request(engine, window, args);
  // The session's status snapshot it answers is not needed here.
  (void)session.start_mission(request);
}

}  // namespace kvaro::gui::mission_texts
