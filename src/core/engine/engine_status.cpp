#include "core/engine/engine_status.hpp"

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

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::vector<int> targets_of(const StreakStatus& s) {
  return std::vector<int>(s.targets.begin(), s.targets.begin() + s.target_count);
}

void put_sections(Json& d, std::string_view key, const StreakStatus& s, const char* unit, const char* targets_key,
                  const char* hot_key) {
  const std::string p = std::string(key) + "_";
  d[p + "spins"] = s.spins;
  d[p + "consecutive"] = s.consecutive;
  d[p + "consecutive_" + unit] = s.streak_section;
  d[p + "required"] = s.required;
  d[p + "signal"] = s.signal;
  d[p + "is_recovery"] = s.recovery;
  d[p + "progress"] = s.progress;
  d[p + "bets"] = s.bets;
  d[p + "profit"] = s.profit;
  d[p + targets_key] = targets_of(s);
  d[p + hot_key] = s.hot_section;
  d[p + "skipped_insufficient_bankroll"] = s.skipped_insufficient_bankroll;
}

void put_chances(Json& d, std::string_view key, const StreakStatus& s, const char* unit) {
  const std::string p = std::string(key) + "_";
  d[p + "consecutive"] = s.consecutive;
  d[p + "consecutive_" + unit] = s.streak_chance;
  d[p + "required"] = s.required;
  d[p + "signal"] = s.signal;
  d[p + "is_recovery"] = s.recovery;
  d[p + "progress"] = s.progress;
  d[p + "bets"] = s.bets;
  d[p + "profit"] = s.profit;
  d[p + "target_" + unit] = s.target_chance;
  d[p + "hot_" + unit] = s.hot_chance;
}

int wait_minutes_left(const OriginalStatus& o, double wall_now) {
  if (!o.waiting_recovery) return 0;
  const double minutes = std::trunc((o.recovery_wait_until - wall_now) / 60);
  return static_cast<int>(std::clamp(minutes, 0.0, 1e9));
}

}  // namespace

Json status_dictionary(const EngineStatus& s, double clock_now, double wall_now) {
  Json d = Json::object();
  d["mode"] = strategy_mode_value(s.mode);
  d["active_strategies"] = s.active.keys();
  d["is_active"] = s.is_active;
  d["bankroll"] = s.bankroll;
  d["bankroll_proven"] = s.bankroll_proven;
  d["original_zero_mission"] = s.original_zero_mission;
  d["session_profit"] = s.session_profit;
  d["session_wagered"] = s.session_wagered;
  d["peak_profit"] = s.peak_profit;
  d["max_drawdown"] = s.max_drawdown;
  d["per_bet_pnl"] = s.per_bet_pnl.to_vector();
  d["bets_placed"] = s.bets_placed;
  d["wins"] = s.wins;
  d["losses"] = s.losses;
  d["win_rate"] = static_cast<double>(s.wins) / static_cast<double>(std::max<std::int64_t>(1, s.bets_placed)) * 100;
  d["consecutive_losses"] = s.consecutive_losses;
  d["last_strategy"] = optional_text(s.last_strategy);
  d["stop_reason"] = optional_text(s.stop_reason);
  d["profit_lock_active"] = s.profit_lock_active;
  d["profit_lock_peak"] = s.profit_lock_peak;
  d["profit_lock_floor"] = s.profit_lock_floor;
  d["day_loss"] = s.day_loss;
  d["daily_loss_cap"] = s.daily_loss_cap ? Json(*s.daily_loss_cap) : Json(nullptr);
  const auto minutes = session_minutes_left(s.max_session_minutes, s.session_started_at, clock_now);
  d["session_minutes_left"] = minutes ? Json(*minutes) : Json(nullptr);

  const StreakStatus& ardelo = s.streak(KEY_ARDELO);
  const StreakStatus& rerive = s.streak(KEY_RERIVE);
  put_sections(d, KEY_ARDELO, ardelo, "dozen", "target_dozens", "hot_dozen");
  d["skipped_insufficient_bankroll"] = ardelo.skipped_insufficient_bankroll + rerive.skipped_insufficient_bankroll;
  put_sections(d, KEY_RERIVE, rerive, "column", "target_columns", "hot_column");
  put_chances(d, KEY_DIVU, s.streak(KEY_DIVU), "color");
  put_chances(d, KEY_RIRUDI, s.streak(KEY_RIRUDI), "block");
  put_chances(d, KEY_RERAZA, s.streak(KEY_RERAZA), "parity");

  const OriginalStatus& o = s.original;
  d["original_level"] = o.level;
  d["original_max_level"] = o.max_level;
  d["original_pending"] = o.pending;
  d["original_bet_active"] = o.bet_active;
  d["original_circuit_breaker"] = o.circuit_breaker;
  d["original_bets"] = o.bets;
  d["original_profit"] = o.profit;
  d["original_catastrophes"] = o.catastrophes;
  d["original_recovery_wait"] = o.recovery_wait;
  d["original_waiting_recovery"] = o.waiting_recovery;
  d["original_wait_remaining"] = wait_minutes_left(o, wall_now);
  return d;
}

}  // namespace kvaro
