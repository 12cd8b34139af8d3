#include "core/strategies/dozen_column_strategy.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "core/strategies/stake_caps.hpp"

namespace kvaro {

void DozenColumnStrategy::record_number(int number) {
  ++spins;
  const int section = section_of(number);
  if (counts_streak()) check_consecutive(number, section);
}

void DozenColumnStrategy::check_consecutive(int /*number*/, int current_section) {
  // Unlike the even-money strategies, zero breaks the streak.
  if (current_section == 0) {
    current_consecutive_count = 0;
    current_consecutive_section = 0;
    return;
  }
  if (current_section == current_consecutive_section) {
    ++current_consecutive_count;
  } else {
    current_consecutive_section = current_section;
    current_consecutive_count = 1;
  }
  assert(required_consecutive >= 1 && "required_consecutive must be at least 1");
  if (current_consecutive_count >= required_consecutive) generate_signal(current_section);
}

void DozenColumnStrategy::generate_signal(int hot) {
  signal_active = true;
  hot_section = hot;
  ++signals_generated;
  target_sections.clear();
  for (int s = 1; s <= 3; ++s)
    if (s != hot) target_sections.push_back(s);
}

bool DozenColumnStrategy::should_bet() const {
  return (signal_active && target_sections.size() == 2) || recovery_due_now();
}

double DozenColumnStrategy::stake_per_target(double bankroll) const {
  const double base = checked_base_unit();
  const double wanted = is_recovery_bet ? last_bet_per_section * recovery_multiplier : base;
  // The cap lowers a stake at most down to the base unit; a bankroll too small
  // for that is left to the bet admission to refuse.
  return std::max(base, capped_per_target(wanted, bankroll));
}

double DozenColumnStrategy::capped_per_target(double wanted, double bankroll) const {
  if (std::isnan(bankroll) || bankroll == std::numeric_limits<double>::infinity()) return wanted;
  if (bankroll < 0) return 0.0;
  // In exact decimals, as the admission checks it, from the bankroll's shortest text.
  const Decimal cap = Decimal::from_double(bankroll) * percentage_cap(key(), is_recovery_bet ? 1 : 0);
  if (Decimal::from_double(wanted * 2) <= cap) return wanted;
  // The largest stake per target on the smallest chip's step whose whole bet stays within the cap.
  static const Decimal chip_step = Decimal::from_text("0.50");
  const Decimal steps = (cap / (chip_step * Decimal(2))).quantize_exponent(0, ROUND_FLOOR);
  return (steps * chip_step).to_double();
}

StreakBetPlan DozenColumnStrategy::bet_plan(double bankroll) const {
  StreakBetPlan p;
  p.per_target = stake_per_target(bankroll);
  p.total = p.per_target * 2;
  for (int target : target_sections) {
    if (p.section_count < static_cast<int>(p.sections.size()))
      p.sections[static_cast<std::size_t>(p.section_count++)] = target;
    const std::size_t index = target == 1 ? 0 : target == 2 ? 1 : 2;
    p.numbers = p.numbers | kind_.sections[index];
  }
  p.coverage = 24;
  p.hot_section = hot_section;
  p.consecutive_count = current_consecutive_count;
  p.is_recovery = is_recovery_bet;
  return p;
}

nlohmann::ordered_json DozenColumnStrategy::details_json(const StreakBetPlan& p) const {
  nlohmann::ordered_json d;
  d[kind_.per_target_key] = p.per_target;
  d["total_bet"] = p.total;
  d[kind_.targets_key] = std::vector<int>(p.sections.begin(), p.sections.begin() + p.section_count);
  d["numbers"] = p.numbers.members();
  d["coverage"] = p.coverage;
  d[kind_.hot_key] = p.hot_section;
  d["consecutive_count"] = p.consecutive_count;
  d["is_recovery"] = p.is_recovery;
  return d;
}

nlohmann::ordered_json DozenColumnStrategy::get_bet_details(double bankroll) const {
  return details_json(bet_plan(bankroll));
}

void DozenColumnStrategy::confirm_bet(double bet_per_section) {
  open_bet();
  last_bet_per_section = bet_per_section;
}

void DozenColumnStrategy::process_result(bool won, int /*number*/) {
  if (close_bet(won)) reset_consecutive();
}

BetSettlement DozenColumnStrategy::settle(int number) {
  assert(bet_active.load() && "settle needs a placed bet");
  const int section = section_of(number);
  BetSettlement s;
  s.won = std::find(target_sections.begin(), target_sections.end(), section) != target_sections.end();
  s.wagered = last_bet_per_section * 2;
  s.profit = s.won ? last_bet_per_section : -s.wagered;
  s.was_recovery = is_recovery_bet;
  process_result(s.won, number);
  return s;
}

void DozenColumnStrategy::cancel_cycle_insufficient_bankroll() {
  if (bet_active.load()) return;
  is_recovery_bet = false;
  reset_consecutive();
  ++skipped_insufficient_bankroll;
}

void DozenColumnStrategy::reset_consecutive() noexcept {
  current_consecutive_count = 0;
  current_consecutive_section = 0;
  target_sections.clear();
  hot_section = 0;
  signal_active = false;
}

nlohmann::ordered_json DozenColumnStrategy::get_status_info() const {
  nlohmann::ordered_json s;
  s["spins"] = spins;
  s["skipped_insufficient_bankroll"] = skipped_insufficient_bankroll;
  s["consecutive_count"] = current_consecutive_count;
  s[kind_.streak_key] = current_consecutive_section;
  s["required"] = required_consecutive;
  s["signal_active"] = signal_active;
  s["bet_active"] = bet_active.load();
  s[kind_.status_targets_key] = target_sections;
  s[kind_.hot_key] = hot_section;
  put_cycle_status(s);
  return s;
}

void DozenColumnStrategy::reset() {
  reset_common();
  current_consecutive_section = 0;
  target_sections.clear();
  hot_section = 0;
  last_bet_per_section = 0.0;
  skipped_insufficient_bankroll = 0;
}

}  // namespace kvaro
