#include "core/strategies/original_strategy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/strategies/roulette_tables.hpp"
#include "util/pynum.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {

namespace {

bool has_stake(int level) { return level >= 0 && level < static_cast<int>(OriginalStrategy::LEVEL_VALUES.size()); }

int stake_of(int level) {
  if (!has_stake(level)) throw std::out_of_range("nível de aposta sem valor: " + std::to_string(level));
  return OriginalStrategy::LEVEL_VALUES[static_cast<std::size_t>(level)];
}

}  // namespace

nlohmann::ordered_json OriginalSettlement::to_json() const {
  nlohmann::ordered_json r;
  r["had_bet"] = had_bet;
  r["won"] = won;
  if (had_bet)
    r["profit"] = static_cast<long long>(profit);
  else
    r["profit"] = profit;
  r["new_level"] = new_level;
  r["catastrophe"] = catastrophe;
  r["wagered"] = wagered;
  r["circuit_breaker"] = circuit_breaker;
  r["waiting_recovery"] = waiting_recovery;
  r["wait_remaining"] = wait_remaining;
  return r;
}

void OriginalStrategy::apply_max_level(long long value) {
  const int clamped = static_cast<int>(std::clamp<long long>(value, 0, MAX_RECOVERY_LEVEL));
  max_level.store(clamped);
  level = std::clamp(level, 0, clamped);
}

void OriginalStrategy::set_max_level(const nlohmann::json& value) {
  if (value.is_boolean()) return apply_max_level(value.get<bool>() ? 1 : 0);
  if (value.is_number_unsigned())
    return apply_max_level(
        static_cast<long long>(std::min<std::uint64_t>(value.get<std::uint64_t>(), MAX_RECOVERY_LEVEL)));
  if (value.is_number_integer()) return apply_max_level(value.get<long long>());
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (!std::isfinite(v)) throw std::domain_error("cannot convert a non-finite float to an integer");
    return apply_max_level(static_cast<long long>(std::clamp(std::trunc(v), -1e12, 1e12)));
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const std::optional<std::int64_t> parsed = py_int(text);
    if (!parsed) throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
    return apply_max_level(*parsed);
  }
  throw std::invalid_argument(std::string("int() argument must be a string or a number, not ") + value.type_name());
}

int OriginalStrategy::get_per_line() const noexcept { return has_stake(level) ? stake_of(level) : 5; }

std::vector<int> OriginalStrategy::get_covered_numbers() const { return COVERED_NUMBERS.members(); }

bool OriginalStrategy::check_signal(int number) {
  if (circuit_breaker_active) return false;
  if (is_waiting_recovery) {
    if (wall_clock_seconds() < recovery_wait_until) return false;
    is_waiting_recovery = false;
  }
  const bool enabled = ENABLED_REGION.contains(number);
  if (awaiting_enabled) {
    if (enabled) {
      pending_bet = true;
      awaiting_enabled = false;
      return true;
    }
    return pending_bet;
  }
  if (!bet_active.load() && enabled) {
    pending_bet = true;
    return true;
  }
  return pending_bet;
}

void OriginalStrategy::confirm_bet() {
  stake_of(level);  // refuses a level with no stake before anything changes
  pending_bet = false;
  bet_active.store(true);
  last_bet_level = level;
  last_bet_max_level = max_level.load();
}

OriginalSettlement OriginalStrategy::process_number(int number, bool suppress_zero_catastrophe) {
  OriginalSettlement r;
  r.had_bet = bet_active.load();
  r.new_level = level;
  if (!r.had_bet) return r;

  bet_active.store(false);
  const int bet_level = last_bet_level;
  const int bet_max = last_bet_max_level;
  const int line = stake_of(bet_level);
  const int total = line * 5;
  r.wagered = total;

  if (LOSS_NUMBERS.contains(number)) {
    r.won = false;
    r.profit = -total;
    if (bet_level >= bet_max) {
      // Lost at the bet's last level: back to the base; no arrival, no wait.
      const bool catastrophe = !(bet_max == 0 && suppress_zero_catastrophe);
      if (catastrophe) ++catastrophes;
      level = 0;
      awaiting_enabled = false;
      pending_bet = false;
      is_waiting_recovery = false;
      r.catastrophe = catastrophe;
      r.new_level = 0;
      return r;
    }
    const int next_level = bet_level + 1;
    level = std::min(next_level, max_level.load());
    r.new_level = level;
    awaiting_enabled = true;
    if (level >= 1 && recovery_wait_minutes > 0) {
      is_waiting_recovery = true;
      recovery_wait_until = wall_clock_seconds() + recovery_wait_minutes * 60.0;
      r.waiting_recovery = true;
      r.wait_remaining = recovery_wait_minutes;
    }
    // The uncapped next level is compared with the bet's own last level.
    if (next_level == bet_max) {
      ++last_level_arrivals;
      if (last_level_arrivals >= circuit_breaker_limit) {
        circuit_breaker_active = true;
        r.circuit_breaker = true;
      }
    }
    return r;
  }

  r.won = true;
  r.profit = line * 6 - total;
  level = 0;
  is_waiting_recovery = false;
  r.new_level = 0;
  if (ENABLED_REGION.contains(number)) {
    pending_bet = true;  // the next base bet is armed at once
  } else {
    pending_bet = false;
    awaiting_enabled = false;
  }
  return r;
}

void OriginalStrategy::expire_signal() {
  if (pending_bet && !bet_active.load()) {
    pending_bet = false;
    if (level > 0) awaiting_enabled = true;
  }
}

int OriginalStrategy::get_recovery_wait_remaining() const {
  if (!is_waiting_recovery) return 0;
  const double minutes = std::trunc((recovery_wait_until - wall_clock_seconds()) / 60);
  return static_cast<int>(std::clamp(minutes, 0.0, 1e9));
}

void OriginalStrategy::reset() {
  level = 0;
  pending_bet = false;
  bet_active.store(false);
  awaiting_enabled = false;
  last_level_arrivals = 0;
  circuit_breaker_active = false;
  is_waiting_recovery = false;
  recovery_wait_until = 0.0;
}

double OriginalStrategy::wall_clock_seconds() { return time_now(); }

}  // namespace kvaro
