// The mission's terminal limits: which one a stake reaches when several are
// set, the boundaries of each, and the profit lock's floor in whole steps.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reduvuze_ved/session/mission_limits.hpp"

namespace kvaro::test {
namespace {

using session::MissionLimits;

std::optional<Decimal> d(const char* text) {
  if (text == nullptr) return std::nullopt;
  return Decimal::from_text(text);
}

// The session's stop code of the limit reached; "" for none.
std::string code_of(const std::optional<StopReason>& reason) { return reason ? std::string(to_text(*reason)) : ""; }

struct LimitsRow {
  const char* name;
  const char* stop_loss;
  const char* stop_win;
  const char* lock_pct;
  const char* lock_step;
  const char* daily;
  const char* profit;
  const char* total;
  bool continuous;
  std::string reason;
};

TEST(MissionLimits, TheFirstLimitReachedNamesTheStop) {
  const LimitsRow rows[] = {
      {"no limits", nullptr, nullptr, nullptr, nullptr, nullptr, "-1000", "5", false, ""},
      {"daily budget exactly spent by the stake", nullptr, nullptr, nullptr, nullptr, "20", "-10", "10", false, ""},
      {"daily budget passed by the stake", nullptr, nullptr, nullptr, nullptr, "20", "-10", "10.01", false,
       "daily_loss_cap"},
      {"daily budget before the stop loss", "10", nullptr, nullptr, nullptr, "5", "-10", "0", false, "daily_loss_cap"},
      {"a continuous mission has no daily budget", "10", nullptr, nullptr, nullptr, "5", "-10", "0", true, "stop_loss"},
      {"stop loss not yet reached", "10", nullptr, nullptr, nullptr, nullptr, "-9.99", "100", false, ""},
      {"stop loss before the stop win", "0", "0", nullptr, nullptr, nullptr, "0", "0", false, "stop_loss"},
      {"stop win without a lock", nullptr, "100", nullptr, nullptr, nullptr, "100", "0", false, "stop_win"},
      {"a lock replaces the stop win", nullptr, "100", "50", "10", nullptr, "100", "0", false, ""},
      {"a continuous mission keeps the stop win", nullptr, "100", "50", "10", nullptr, "100", "0", true, "stop_win"},
  };
  for (const LimitsRow& row : rows) {
    SCOPED_TRACE(row.name);
    AnnotatedRecursiveMutex owner;
    MissionLimits limits(owner);
    limits.start(d(row.stop_loss), d(row.stop_win), d(row.lock_pct), d(row.lock_step), d(row.daily));
    limits.set_profit(*d(row.profit));
    EXPECT_EQ(code_of(limits.terminal_reason(*d(row.total), row.continuous)), row.reason);
  }
}

TEST(MissionLimits, TheLockFloorRisesInWholeStepsAndNeverFalls) {
  AnnotatedRecursiveMutex owner;
  MissionLimits limits(owner);
  limits.start(std::nullopt, d("100"), d("50"), d("10"), std::nullopt);
  limits.set_profit(*d("99.99"));
  limits.update_lock(false);
  EXPECT_EQ(limits.active_lock_floor(), std::nullopt);  // off below the stop win
  limits.set_profit(*d("139"));
  limits.update_lock(false);
  EXPECT_EQ(limits.lock_peak_and_floor(), std::make_pair(*d("139"), *d("60")));  // 69.5 down to 60
  limits.set_profit(*d("70"));
  limits.update_lock(false);
  EXPECT_EQ(limits.lock_peak_and_floor(), std::make_pair(*d("139"), *d("60")));
  EXPECT_EQ(code_of(limits.terminal_reason(*d("10"), false)), "");
  EXPECT_EQ(code_of(limits.terminal_reason(*d("10.01"), false)), "profit_lock");
  // A new mission starts with no profit and the lock off.
  limits.start(std::nullopt, d("100"), d("50"), d("10"), std::nullopt);
  EXPECT_EQ(limits.profit(), Decimal());
  EXPECT_EQ(limits.active_lock_floor(), std::nullopt);
}

}  // namespace
}  // namespace kvaro::test
