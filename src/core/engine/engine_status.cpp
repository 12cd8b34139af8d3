#include "core/engine/engine_status.hpp"

#include "core/engine/recommendation.hpp"
#include "util/bet_path_counters.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kvaro {

std::optional<std::int64_t> session_minutes_left(int max_session_minutes, std::optional<double> started_at,
                                                 double clock_now) {
  if (max_session_minutes == 0) return std::nullopt;
  if (!started_at) return max_session_minutes;
  const double seconds_left = max_session_minutes * 60.0 - (clock_now - *started_at);
  return static_cast<std::int64_t>(std::max(0.0, std::ceil(seconds_left / 60.0)));
}

namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string_view>& text) { return text ? Json(*text) : Json(nullptr); }

std::vector<int> targets_of(const StreakStatus& s) {
  return std::vector<int>(s.targets.begin(), s.targets.begin() + s.target_count);
}

// "required" to "profit": the keys every streak strategy shows in this order.
void put_cycle(Json& d, const std::string& p, const StreakStatus& s) {
  append_key(d, p + "required", s.required);
  append_key(d, p + "signal", s.signal);
  append_key(d, p + "is_recovery", s.recovery);
  append_key(d, p + "progress", s.progress);
  append_key(d, p + "bets", s.bets);
  append_key(d, p + "profit", s.profit);
}

void put_sections(Json& d, std::string_view key, const StreakStatus& s, const char* unit, const char* targets_key,
                  const char* hot_key) {
  const std::string p = std::string(key) + "_";
  append_key(d, p + "spins", s.spins);
  append_key(d, p + "consecutive", s.consecutive);
  append_key(d, p + "consecutive_" + unit, s.streak_section);
  put_cycle(d, p, s);
  append_key(d, p + targets_key, targets_of(s));
  append_key(d, p + hot_key, s.hot_section);
  append_key(d, p + "skipped_insufficient_bankroll", s.skipped_insufficient_bankroll);
}

void put_chances(Json& d, std::string_view key, const StreakStatus& s, const char* unit) {
  const std::string p = std::string(key) + "_";
  append_key(d, p + "consecutive", s.consecutive);
  append_key(d, p + "consecutive_" + unit, s.streak_chance);
  put_cycle(d, p, s);
  append_key(d, p + "target_" + unit, s.target_chance);
  append_key(d, p + "hot_" + unit, s.hot_chance);
}

int wait_minutes_left(const OriginalStatus& o, double wall_now) {
  if (!o.waiting_recovery) return 0;
  const double minutes = std::trunc((o.recovery_wait_until - wall_now) / 60);
  return static_cast<int>(std::clamp(minutes, 0.0, 1e9));
}

}  // namespace

Json status_dictionary(const EngineStatus& s, double clock_now, double wall_now) {
  bet_path::count(bet_path::counters().status_maps);
  Json d = Json::object();
  append_key(d, "mode", strategy_mode_value(s.mode));
  append_key(d, "active_strategies", s.active.keys());
  append_key(d, "is_active", s.is_active);
  append_key(d, "bankroll", s.bankroll);
  append_key(d, "bankroll_proven", s.bankroll_proven);
  append_key(d, "original_zero_mission", s.original_zero_mission);
  append_key(d, "session_profit", s.session_profit);
  append_key(d, "session_wagered", s.session_wagered);
  append_key(d, "peak_profit", s.peak_profit);
  append_key(d, "max_drawdown", s.max_drawdown);
  append_key(d, "per_bet_pnl", s.per_bet_pnl.to_vector());
  append_key(d, "bets_placed", s.bets_placed);
  append_key(d, "wins", s.wins);
  append_key(d, "losses", s.losses);
  append_key(d, "win_rate",
             static_cast<double>(s.wins) / static_cast<double>(std::max<std::int64_t>(1, s.bets_placed)) * 100);
  append_key(d, "consecutive_losses", s.consecutive_losses);
  append_key(d, "last_strategy", optional_text(s.last_strategy));
  append_key(d, "stop_reason", optional_text(s.stop_reason));
  append_key(d, "profit_lock_active", s.profit_lock_active);
  append_key(d, "profit_lock_peak", s.profit_lock_peak);
  append_key(d, "profit_lock_floor", s.profit_lock_floor);
  append_key(d, "day_loss", s.day_loss);
  append_key(d, "daily_loss_cap", s.daily_loss_cap ? Json(*s.daily_loss_cap) : Json(nullptr));
  const auto minutes = session_minutes_left(s.max_session_minutes, s.session_started_at, clock_now);
  append_key(d, "session_minutes_left", minutes ? Json(*minutes) : Json(nullptr));

  const StreakStatus& ardelo = s.streak(KEY_ARDELO);
  const StreakStatus& rerive = s.streak(KEY_RERIVE);
  put_sections(d, KEY_ARDELO, ardelo, "dozen", "target_dozens", "hot_dozen");
  append_key(d, "skipped_insufficient_bankroll",
             ardelo.skipped_insufficient_bankroll + rerive.skipped_insufficient_bankroll);
  put_sections(d, KEY_RERIVE, rerive, "column", "target_columns", "hot_column");
  put_chances(d, KEY_DIVU, s.streak(KEY_DIVU), "color");
  put_chances(d, KEY_RIRUDI, s.streak(KEY_RIRUDI), "block");
  put_chances(d, KEY_RERAZA, s.streak(KEY_RERAZA), "parity");

  const OriginalStatus& o = s.original;
  append_key(d, "original_level", o.level);
  append_key(d, "original_max_level", o.max_level);
  append_key(d, "original_pending", o.pending);
  append_key(d, "original_bet_active", o.bet_active);
  append_key(d, "original_circuit_breaker", o.circuit_breaker);
  append_key(d, "original_bets", o.bets);
  append_key(d, "original_profit", o.profit);
  append_key(d, "original_catastrophes", o.catastrophes);
  append_key(d, "original_recovery_wait", o.recovery_wait);
  append_key(d, "original_waiting_recovery", o.waiting_recovery);
  append_key(d, "original_wait_remaining", wait_minutes_left(o, wall_now));
  return d;
}

}  // namespace kvaro
