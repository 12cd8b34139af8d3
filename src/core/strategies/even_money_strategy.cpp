#include "core/strategies/even_money_strategy.hpp"

#include <cassert>

namespace kvaro {

namespace {

// Chances are views of the strategy's own texts, so one view is one chance;
// other views are compared by their texts.
bool same_view(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

bool same_chance(std::string_view a, std::string_view b) { return same_view(a, b) || a == b; }

}  // namespace

void EvenMoneyStrategy::record_number(int number) {
  ++spins;
  const std::string_view cat = category(number);
  if (counts_streak()) check_consecutive(cat);
}

void EvenMoneyStrategy::check_consecutive(std::string_view cat) {
  // Zero neither extends nor breaks the streak. `cat` is a category, one of
  // the strategy's own three views, whose texts differ: the view decides.
  if (same_view(cat, chances_.zero)) return;
  if (same_chance(cat, current_consecutive_chance)) {
    ++current_consecutive_count;
  } else {
    current_consecutive_chance = cat;
    current_consecutive_count = 1;
  }
  assert(required_consecutive >= 1 && "required_consecutive must be at least 1");
  // At or above the threshold: a streak that goes on raises the signal again.
  if (current_consecutive_count >= required_consecutive) generate_signal(cat);
}

void EvenMoneyStrategy::generate_signal(std::string_view hot) {
  signal_active = true;
  hot_chance = hot;
  ++signals_generated;
  target_chance = hot == chances_.first ? chances_.second : chances_.first;
}

bool EvenMoneyStrategy::should_bet() const { return (signal_active && !target_chance.empty()) || recovery_due_now(); }

StreakBetPlan EvenMoneyStrategy::bet_plan(double /*bankroll*/) const {
  StreakBetPlan p;
  p.per_target = is_recovery_bet ? last_bet_value * 2 : checked_base_unit();
  p.total = p.per_target;
  p.target_chance = target_chance;
  p.hot_chance = hot_chance;
  p.numbers = target_chance == chances_.first ? chances_.first_numbers : chances_.second_numbers;
  p.coverage = 18;
  p.consecutive_count = current_consecutive_count;
  p.is_recovery = is_recovery_bet;
  return p;
}

nlohmann::ordered_json EvenMoneyStrategy::details_json(const StreakBetPlan& p) const {
  nlohmann::ordered_json d;
  d["bet_value"] = p.per_target;
  d["total_bet"] = p.total;
  d[chances_.target_key] = p.target_chance;
  d[chances_.hot_key] = p.hot_chance;
  d["numbers"] = p.numbers.members();
  d["coverage"] = p.coverage;
  d["consecutive_count"] = p.consecutive_count;
  d["is_recovery"] = p.is_recovery;
  return d;
}

nlohmann::ordered_json EvenMoneyStrategy::get_bet_details() const { return details_json(bet_plan(0.0)); }

void EvenMoneyStrategy::confirm_bet(double bet_value) {
  open_bet();
  last_bet_value = bet_value;
}

void EvenMoneyStrategy::process_result(bool won, int /*number*/) {
  if (close_bet(won)) reset_consecutive();
}

BetSettlement EvenMoneyStrategy::settle(int number) {
  assert(bet_active.load() && "settle needs a placed bet");
  BetSettlement s;
  s.won = category(number) == target_chance;  // the zero category is never a target
  s.wagered = last_bet_value;
  s.profit = s.won ? last_bet_value : -last_bet_value;
  s.was_recovery = is_recovery_bet;
  process_result(s.won, number);
  return s;
}

void EvenMoneyStrategy::reset_consecutive() noexcept {
  current_consecutive_count = 0;
  current_consecutive_chance = {};
  target_chance = {};
  hot_chance = {};
  signal_active = false;
}

nlohmann::ordered_json EvenMoneyStrategy::get_status_info() const {
  nlohmann::ordered_json s;
  s["spins"] = spins;
  s["consecutive_count"] = current_consecutive_count;
  s[chances_.streak_key] = current_consecutive_chance;
  s["required"] = required_consecutive;
  s["signal_active"] = signal_active;
  s["bet_active"] = bet_active.load();
  s[chances_.target_key] = target_chance;
  s[chances_.hot_key] = hot_chance;
  put_cycle_status(s);
  return s;
}

void EvenMoneyStrategy::reset() {
  reset_common();
  current_consecutive_chance = {};
  target_chance = {};
  hot_chance = {};
  last_bet_value = 0.0;
}

}  // namespace kvaro
