#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/strategies/ardelo_strategy.hpp"
#include "core/strategies/rerive_strategy.hpp"
#include "core/strategies/stake_caps.hpp"
#include "spin_driver.hpp"

namespace kvaro {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

using DozenFactory = std::function<std::unique_ptr<DozenColumnStrategy>()>;

const std::vector<DozenFactory>& both() {
  static const std::vector<DozenFactory> f{
      [] { return std::make_unique<ArdeloStrategy>(); },
      [] { return std::make_unique<ReriveStrategy>(); },
  };
  return f;
}

// Scripts: 1, 2, 3 a number of that dozen (column), Z zero; '+' places the due
// bet with the stake its details give at the bankroll.
test::Tally run(DozenColumnStrategy& s, const std::string& script, double bankroll) {
  std::array<std::size_t, 3> next{};
  return test::run_script(
      s, script,
      [&](char c) {
        if (c == 'Z') return 0;
        const std::size_t k = static_cast<std::size_t>(c - '1');
        const std::vector<int> m = s.kind().sections[k].members();
        return m[next[k]++ % m.size()];
      },
      [&] { return s.get_bet_details(bankroll)["total_bet"].get<double>(); });
}

struct DozenCase {
  const char* script;
  double bankroll;
  bool due;
  int count, section;
  std::vector<int> targets;
  int hot;
  bool recovery;
  double per_target;
  int signals, bets, wins, losses;
  const char* settlements;
  double profit;
};

TEST(DozenColumnStrategies, NumberSequences) {
  const DozenCase cases[] = {
      {"111111", 1500, true, 6, 1, {2, 3}, 1, false, 5.0, 1, 0, 0, 0, "", 0.0},
      {"11111", 1500, false, 5, 1, {}, 0, false, 5.0, 0, 0, 0, 0, "", 0.0},
      // Zero breaks the streak.
      {"22222Z2", 1500, false, 1, 2, {}, 0, false, 5.0, 0, 0, 0, 0, "", 0.0},
      {"222221", 1500, false, 1, 1, {}, 0, false, 5.0, 0, 0, 0, 0, "", 0.0},
      // An unplaced signal expires and is raised again by a seventh in a row.
      {"1111111", 1500, true, 7, 1, {2, 3}, 1, false, 5.0, 2, 0, 0, 0, "", 0.0},
      {"1111112", 1500, false, 1, 2, {2, 3}, 1, false, 5.0, 1, 0, 0, 0, "", 0.0},
      {"333333", 1500, true, 6, 3, {1, 2}, 3, false, 5.0, 1, 0, 0, 0, "", 0.0},
      // A lost entry: the tripled recovery is due at once, capped at 5 % of the bankroll.
      {"111111+1", 1500, true, 6, 1, {2, 3}, 1, true, 15.0, 1, 1, 0, 1, "L", -10.0},
      {"111111+1", 500, true, 6, 1, {2, 3}, 1, true, 12.5, 1, 1, 0, 1, "L", -10.0},
      {"111111+1", INF, true, 6, 1, {2, 3}, 1, true, 15.0, 1, 1, 0, 1, "L", -10.0},
      {"111111+Z", 1500, true, 6, 1, {2, 3}, 1, true, 15.0, 1, 1, 0, 1, "L", -10.0},
      // A due recovery never expires; the numbers meanwhile count in no streak.
      {"111111+1Z2222222", 1500, true, 6, 1, {2, 3}, 1, true, 15.0, 1, 1, 0, 1, "L", -10.0},
      // The recovery settled either way ends the cycle; the settling number starts a streak.
      {"111111+1+1", 1500, false, 1, 1, {}, 0, false, 5.0, 1, 2, 0, 2, "LL", -40.0},
      {"111111+1+Z", 1500, false, 0, 0, {}, 0, false, 5.0, 1, 2, 0, 2, "LL", -40.0},
      {"111111+1+2", 1500, false, 1, 2, {}, 0, false, 5.0, 1, 2, 1, 1, "LW", 5.0},
      {"111111+3", 1500, false, 1, 3, {}, 0, false, 5.0, 1, 1, 1, 0, "W", 5.0},
      // A capped recovery is settled on the stake that was placed.
      {"111111+1+3", 500, false, 1, 3, {}, 0, false, 5.0, 1, 2, 1, 1, "LW", 2.5},
      // At 200 the 2 % cap asks for 2.00 per target; the stake stays at the base unit.
      {"111111", 200, true, 6, 1, {2, 3}, 1, false, 5.0, 1, 0, 0, 0, "", 0.0},
  };
  for (const DozenFactory& make : both()) {
    for (const DozenCase& c : cases) {
      auto s = make();
      const test::Tally t = run(*s, c.script, c.bankroll);
      SCOPED_TRACE(std::string(s->key()) + " " + c.script + " @" + std::to_string(c.bankroll));
      EXPECT_EQ(s->should_bet(), c.due);
      EXPECT_EQ(s->current_consecutive_count, c.count);
      EXPECT_EQ(s->current_consecutive_section, c.section);
      EXPECT_EQ(s->target_sections, c.targets);
      EXPECT_EQ(s->hot_section, c.hot);
      EXPECT_EQ(s->is_recovery_bet, c.recovery);
      const auto d = s->get_bet_details(c.bankroll);
      EXPECT_EQ(d[s->kind().per_target_key].get<double>(), c.per_target);
      EXPECT_EQ(d["total_bet"].get<double>(), c.per_target * 2);
      EXPECT_EQ(d["is_recovery"].get<bool>(), c.recovery);
      EXPECT_EQ(s->signals_generated, c.signals);
      EXPECT_EQ(s->total_bets, c.bets);
      EXPECT_EQ(s->total_wins, c.wins);
      EXPECT_EQ(s->total_losses, c.losses);
      EXPECT_EQ(t.settlements, c.settlements);
      EXPECT_EQ(t.profit, c.profit);
    }
  }
}

TEST(DozenColumnStrategies, SectionsOfTheEdgeNumbers) {
  const std::pair<int, int> dozens[] = {{0, 0}, {1, 1}, {12, 1}, {13, 2}, {24, 2}, {25, 3}, {36, 3}, {37, 0}, {-4, 0}};
  for (auto [n, d] : dozens) EXPECT_EQ(ArdeloStrategy::get_dozen(n), d) << n;
  const std::pair<int, int> columns[] = {{0, 0}, {1, 1}, {34, 1}, {2, 2}, {35, 2}, {3, 3}, {36, 3}, {37, 0}};
  for (auto [n, c] : columns) EXPECT_EQ(ReriveStrategy::get_column(n), c) << n;
}

TEST(DozenColumnStrategies, BetDetailsOfTheWorkedSignals) {
  ArdeloStrategy a;
  for (int n : {3, 7, 11, 2, 9, 12}) test::feed(a, n);
  EXPECT_TRUE(a.should_bet());
  std::vector<int> upper;
  for (int n = 13; n <= 36; ++n) upper.push_back(n);
  nlohmann::ordered_json expected;
  expected["bet_per_dozen"] = 5.0;
  expected["total_bet"] = 10.0;
  expected["dozens"] = {2, 3};
  expected["numbers"] = upper;
  expected["coverage"] = 24;
  expected["hot_dozen"] = 1;
  expected["consecutive_count"] = 6;
  expected["is_recovery"] = false;
  EXPECT_EQ(a.get_bet_details(1500.0).dump(), expected.dump());

  ReriveStrategy r;
  for (int n : {1, 4, 7, 10, 13, 16}) test::feed(r, n);
  const auto d = r.get_bet_details(1500.0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"bet_per_column", "total_bet", "columns", "numbers", "coverage",
                                            "hot_column", "consecutive_count", "is_recovery"}));
  EXPECT_EQ(d["columns"], (std::vector<int>{2, 3}));
  std::vector<int> two_three;
  for (int n = 1; n <= 36; ++n)
    if (n % 3 != 1) two_three.push_back(n);
  EXPECT_EQ(d["numbers"], two_three);
  EXPECT_EQ(d["hot_column"], 1);
}

TEST(DozenColumnStrategies, NonPositiveBankrollProposesTheBaseUnit) {
  for (double bankroll : {0.0, -50.0, -INF}) {
    ArdeloStrategy a;
    for (int n : {3, 7, 11, 2, 9, 12}) test::feed(a, n);
    a.confirm_placed(10.0);
    test::feed(a, 1);  // lost: recovery due
    EXPECT_EQ(a.get_bet_details(bankroll)["bet_per_dozen"].get<double>(), 5.0) << bankroll;
  }
}

TEST(DozenColumnStrategies, CancelCycleEndsOnlyAnUnplacedCycle) {
  ArdeloStrategy a;
  for (int n : {3, 7, 11, 2, 9, 12}) test::feed(a, n);
  a.confirm_placed(10.0);
  a.cancel_cycle_insufficient_bankroll();  // a placed bet is untouched
  EXPECT_TRUE(a.bet_active);
  EXPECT_EQ(a.skipped_insufficient_bankroll, 0);
  test::feed(a, 5);  // lost: recovery due
  ASSERT_TRUE(a.is_recovery_bet);
  a.cancel_cycle_insufficient_bankroll();
  EXPECT_FALSE(a.is_recovery_bet);
  EXPECT_FALSE(a.should_bet());
  EXPECT_EQ(a.current_consecutive_count, 0);
  EXPECT_TRUE(a.target_sections.empty());
  EXPECT_EQ(a.hot_section, 0);
  EXPECT_EQ(a.skipped_insufficient_bankroll, 1);
  EXPECT_EQ(a.total_bets, 1);
  EXPECT_EQ(a.total_losses, 1);
  EXPECT_EQ(a.total_wins, 0);

  // A recovery turned into a base bet bets the same dozens at the base unit.
  ArdeloStrategy b;
  for (int n : {30, 31, 32, 33, 34, 35}) test::feed(b, n);
  b.confirm_placed(10.0);
  test::feed(b, 36);
  b.is_recovery_bet = false;
  EXPECT_TRUE(b.should_bet());
  const auto d = b.get_bet_details(1500.0);
  EXPECT_EQ(d["bet_per_dozen"].get<double>(), 5.0);
  EXPECT_EQ(d["dozens"], (std::vector<int>{1, 2}));
}

TEST(DozenColumnStrategies, StatusRecordProgressAndReset) {
  ReriveStrategy r;
  EXPECT_EQ(r.get_status_info().dump(),
            R"({"spins":0,"skipped_insufficient_bankroll":0,"consecutive_count":0,"consecutive_column":0,)"
            R"("required":6,"signal_active":false,"bet_active":false,"target_columns":[],"hot_column":0,)"
            R"("is_recovery":false,"signals_generated":0,"total_bets":0,"total_wins":0,"total_losses":0,)"
            R"("win_rate":0.0,"progress":0.0})");
  for (int n : {1, 4, 7}) test::feed(r, n);
  EXPECT_EQ(r.get_status_info()["progress"].get<double>(), 0.5);
  for (int n : {10, 13, 16, 19}) test::feed(r, n);
  EXPECT_DOUBLE_EQ(r.get_status_info()["progress"].get<double>(), 7.0 / 6.0);
  EXPECT_EQ(r.get_status_info()["target_columns"], (std::vector<int>{2, 3}));

  ArdeloStrategy a;
  a.required_consecutive = 1;
  EXPECT_TRUE(test::feed(a, 14).signal);
  EXPECT_EQ(a.target_sections, (std::vector<int>{1, 3}));
  EXPECT_FALSE(test::feed(a, 0).signal);
  a.base_unit = 2.5;
  a.recovery_multiplier = 4;
  a.skipped_insufficient_bankroll = 3;
  a.reset();
  EXPECT_EQ(a.base_unit.load(), 2.5);
  EXPECT_EQ(a.required_consecutive, 1);
  EXPECT_EQ(a.recovery_multiplier, 4);
  EXPECT_EQ(a.skipped_insufficient_bankroll, 0);
  EXPECT_EQ(a.spins, 0);
  EXPECT_EQ(a.signals_generated, 0);
  EXPECT_TRUE(a.target_sections.empty());
}

// The stake once proposed by cutting the bet to the cap in floating point.
double float_capped_per_target(double wanted, double bankroll, double fraction) {
  double s = wanted;
  const double m = bankroll * fraction;
  if (s * 2 > m) s = m / 2;
  return std::max(5.0, s);
}

TEST(DozenColumnStrategies, CappedStakeIsComposableAndAdmissibleForEveryCentBankroll) {
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    const Decimal fraction = percentage_cap("ardelo", level);
    int refused = 0, refused_float = 0;
    for (int cents = 20000; cents <= 60000; ++cents) {
      const double bankroll = cents / 100.0;
      ArdeloStrategy a;
      for (int n : {3, 7, 11, 2, 9, 12}) test::feed(a, n);
      if (level == 1) {
        a.confirm_placed(10.0);
        test::feed(a, 1);  // the entry lost: the 15.00 per dozen recovery is due
      }
      const auto d = a.get_bet_details(bankroll);
      const double s = d["bet_per_dozen"].get<double>();
      const double t = d["total_bet"].get<double>();
      // Composable from chips, consistent, and never above the uncapped stake.
      ASSERT_EQ(std::fmod(s, 0.5), 0.0) << bankroll;
      const Decimal amount = Decimal::from_double(s), total = Decimal::from_double(t);
      ASSERT_EQ(amount * Decimal(2), total) << bankroll;
      ASSERT_LE(s, level == 1 ? 15.0 : 5.0) << bankroll;
      ASSERT_GE(s, 5.0) << bankroll;
      // The admission's percentage check: total <= balance x fraction, in exact decimals.
      const Decimal cap = Decimal::from_double(bankroll) * fraction;
      if (total > cap) {
        ++refused;
        // Only the base-unit floor may stand above the cap.
        ASSERT_EQ(s, 5.0) << bankroll;
        ASSERT_LT(cap, Decimal(10)) << bankroll;
      } else {
        // The largest chip-step stake within the cap.
        ASSERT_TRUE(s == (level == 1 ? 15.0 : 5.0) || total + Decimal(1) > cap) << bankroll;
      }
      const double old = float_capped_per_target(level == 1 ? 15.0 : 5.0, bankroll, level == 1 ? 0.05 : 0.02);
      const Decimal old_total = Decimal::from_double(old * 2);
      if (old_total > cap || Decimal::from_double(old) * Decimal(2) != old_total) ++refused_float;
    }
    // Below R$ 500.00 the 2 % cap is under the 10.00 base bet; the recovery always fits.
    EXPECT_EQ(refused, level == 0 ? 30000 : 0);
    // The floating-point cut left 15828 of these recoveries (four in ten) above
    // the cap or with a per-target amount that does not make up the total.
    EXPECT_EQ(refused_float, level == 0 ? 30000 : 15828);
  }
}

TEST(DozenColumnStrategies, CappedRecoveryWorkedFigures) {
  struct Case {
    double bankroll;
    double per_target;
  };
  // 5 % of 200.02 is 10.001: the whole bet 10.00, not 10.001000000000001.
  const Case cases[] = {{200.02, 5.0}, {250.0, 6.0},   {259.99, 6.0}, {260.0, 6.5}, {333.33, 8.0},
                        {500.0, 12.5}, {599.99, 14.5}, {600.0, 15.0}, {1e12, 15.0}};
  for (const Case& c : cases) {
    ReriveStrategy r;
    for (int n : {1, 4, 7, 10, 13, 16}) test::feed(r, n);
    r.confirm_placed(10.0);
    test::feed(r, 19);
    EXPECT_EQ(r.get_bet_details(c.bankroll)["bet_per_column"].get<double>(), c.per_target) << c.bankroll;
  }
  EXPECT_EQ(percentage_cap("rerive", 1), Decimal::from_text("0.05"));
  EXPECT_EQ(percentage_cap("ardelo", 0), Decimal::from_text("0.02"));
  EXPECT_THROW(percentage_cap("divu", 0), std::out_of_range);
  EXPECT_THROW(percentage_cap("ardelo", 2), std::out_of_range);
}

}  // namespace
}  // namespace kvaro
