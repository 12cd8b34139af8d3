#pragma once
// The design shared by Ardelo (dozens) and Rerive (columns): after a run in one
// of the three sections, bet the other two with equal stakes; one tripled
// recovery on the same two; stakes capped by a share of the bankroll.
#include <array>
#include <string_view>
#include <vector>

#include "core/strategies/roulette_tables.hpp"
#include "core/strategies/streak_signal_expiry.hpp"

namespace kvaro {

// What tells the dozen and the column strategy apart.
struct SectionKind {
  std::string_view key;
  std::string_view display_name;
  std::array<NumberSet, 3> sections;    // sections 1, 2 and 3
  std::string_view per_target_key;      // "bet_per_dozen"
  std::string_view targets_key;         // "dozens" (bet details)
  std::string_view hot_key;             // "hot_dozen"
  std::string_view streak_key;          // "consecutive_dozen" (status)
  std::string_view status_targets_key;  // "target_dozens" (status)

  // 1 to 3; 0 for zero and any value outside 1..36.
  constexpr int of(int number) const noexcept {
    for (int i = 0; i < 3; ++i)
      if (sections[static_cast<std::size_t>(i)].contains(number)) return i + 1;
    return 0;
  }
};

class DozenColumnStrategy : public StreakSignalExpiry {
 public:
  // Section of the current streak, 0 when none (Ardelo's `current_consecutive_dozen`).
  int current_consecutive_section = 0;
  // The two sections of the cycle, ascending; empty after a cycle ended (`target_dozens`).
  std::vector<int> target_sections;
  // Section whose streak raised the last entry signal, 0 after a cycle ended (`hot_dozen`).
  int hot_section = 0;
  // The recovery's stake per target is the last placed one times this.
  int recovery_multiplier = 3;
  // Stake on each of the two targets of the last placed bet (`last_bet_per_dozen`).
  double last_bet_per_section = 0.0;
  // Cycles the attempt builder dropped without a bet.
  int skipped_insufficient_bankroll = 0;

  std::string_view key() const noexcept final { return kind_.key; }
  std::string_view display_name() const noexcept final { return kind_.display_name; }
  const SectionKind& kind() const noexcept { return kind_; }

  int section_of(int number) const noexcept { return kind_.of(number); }

  void record_number(int number) final;
  bool should_bet() const final;
  // Keys: per-target key, "total_bet", targets key, "numbers", "coverage",
  // hot key, "consecutive_count", "is_recovery". Positive infinity: no cap.
  nlohmann::ordered_json get_bet_details(double bankroll) const;
  nlohmann::ordered_json bet_details(double bankroll) const final { return get_bet_details(bankroll); }
  StreakBetPlan bet_plan(double bankroll) const final;
  // The JSON form of a plan of this strategy.
  nlohmann::ordered_json details_json(const StreakBetPlan& plan) const;
  // The bet was placed with this stake on each of the two targets.
  void confirm_bet(double bet_per_section);
  void confirm_placed(double bet_size) final { confirm_bet(bet_size / 2); }
  void process_result(bool won, int number) final;
  BetSettlement settle(int number) final;
  // Ends the cycle without a bet; does nothing while a bet is placed.
  void cancel_cycle_insufficient_bankroll();
  nlohmann::ordered_json get_status_info() const final;
  void reset() final;

 protected:
  explicit DozenColumnStrategy(const SectionKind& kind) : StreakSignalExpiry(6), kind_(kind) {}

 private:
  void check_consecutive(int number, int current_section);
  void generate_signal(int hot);
  void reset_consecutive() noexcept;
  // Stake per target of the due bet, after the bankroll cap and the base floor.
  double stake_per_target(double bankroll) const;
  // `wanted` cut down to the bankroll's share for this level; positive infinity
  // (and NaN) leave it uncapped, a negative bankroll caps it to nothing.
  double capped_per_target(double wanted, double bankroll) const;

  const SectionKind& kind_;
};

}  // namespace kvaro
