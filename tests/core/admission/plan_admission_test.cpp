#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "core/admission/admission_context.hpp"
#include "core/admission/attempt_policy.hpp"
#include "core/admission/exact_amounts.hpp"
#include "core/admission/plan_admission.hpp"
#include "support.hpp"

namespace kvaro {
namespace {

using admission_test::D;
using admission_test::show;

// A healthy context to start each case from: known current balance 1000, the
// default caps, no reserve, no budgets, nothing in progress.
struct ContextFields {
  std::optional<Decimal> balance = D("1000");
  CapsTablePtr policy = std::make_shared<const CapsTable>(default_strategy_level_caps());
  SettingValue reserve = std::int64_t{0};
  Decimal settled_loss{};
  std::optional<Decimal> stop_loss{};
  bool exposure_in_progress = false;
  std::int64_t original_recoveries = 1;
  bool recovery_verified = true;
  bool consent = true;
  CapEntry cap_override{};
  bool balance_current = true;
  PercentCapsPtr percent_caps = PERCENT_CAPS();
  std::optional<Decimal> daily_remaining{};
  std::optional<Decimal> lock_remaining{};
  bool continuous = false;

  AdmissionContext make() const {
    return {balance,
            policy,
            reserve,
            settled_loss,
            stop_loss,
            exposure_in_progress,
            original_recoveries,
            recovery_verified,
            consent,
            cap_override,
            balance_current,
            percent_caps,
            daily_remaining,
            lock_remaining,
            continuous};
  }
};

AttemptPlan plan(StrategyKey strategy, std::int64_t level, const char* per_target, std::int64_t count,
                 const char* total = nullptr, bool composable = true) {
  const Decimal amount = D(per_target);
  return {strategy, level, amount, total ? D(total) : amount * Decimal(count), count, composable};
}

CapsTablePtr table(std::initializer_list<CapsTable::Entry> entries) {
  return std::make_shared<const CapsTable>(entries);
}

struct Case {
  const char* name;
  AttemptPlan plan;
  std::function<void(ContextFields&)> change;
  RefusalCode reason;
  const char* caps = "none";  // granted caps of an admitted attempt
};

const double kInf = std::numeric_limits<double>::infinity();

// Every case passes through admit_attempt; the decision must carry the context's
// reserve, caps only when admitted, and the expected reason.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    ContextFields fields;
    if (c.change) c.change(fields);
    const AdmissionContext context = fields.make();
    const AdmissionDecision d = admit_attempt(c.plan, context);
    EXPECT_EQ(d.reason, c.reason) << c.name;
    EXPECT_EQ(d.admitted, c.reason == REASON_ADMITTED) << c.name;
    if (d.admitted) EXPECT_EQ(to_text(d.reason), "admitted") << c.name;  // the reason as it is written out
    EXPECT_EQ(show(d.caps), c.caps) << c.name;
    EXPECT_EQ(d.reserve.index(), context.reserve.index()) << c.name;
    EXPECT_TRUE(numeric_equal(d.reserve, context.reserve)) << c.name;
  }
}

TEST(AdmitAttempt, ExposureAndBalanceComeFirst) {
  run({
      {"exposure before an unknown balance", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.exposure_in_progress = true;
         s.balance.reset();
       },
       REASON_EXPOSURE_IN_PROGRESS},
      {"no balance", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.balance.reset(); },
       REASON_BALANCE_UNKNOWN},
      {"negative balance", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.balance = D("-0.01"); },
       REASON_BALANCE_UNKNOWN},
      {"balance not a number", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.balance = Decimal::nan(); },
       REASON_BALANCE_UNKNOWN},
      {"infinite balance", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.balance = Decimal::infinity(); }, REASON_BALANCE_UNKNOWN},
      // Known but stale: refused before the authority would refuse the level.
      {"balance not current", plan(StrategyKey::divu, -1, "5", 1), [](ContextFields& s) { s.balance_current = false; },
       REASON_BALANCE_UNKNOWN},
      {"zero balance is known, then too small", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.balance = D("0"); }, REASON_BALANCE_BELOW_PLAN},
  });
}

TEST(AdmitAttempt, OrdinaryAuthorityLevelsAndEnvelope) {
  run({
      {"exactly at the level cap", plan(StrategyKey::divu, 0, "5", 1), nullptr, REASON_ADMITTED, "5,5"},
      {"one cent over the level cap", plan(StrategyKey::divu, 0, "5.01", 1), nullptr, REASON_LEVEL_CAP_EXCEEDED},
      {"recovery level at its cap", plan(StrategyKey::divu, 1, "10", 1), nullptr, REASON_ADMITTED, "10,10"},
      {"negative level", plan(StrategyKey::divu, -1, "5", 1), nullptr, REASON_LEVEL_NOT_AUTHORIZED},
      {"no consent, before amounts are read", plan(StrategyKey::divu, 0, "-5", 1),
       [](ContextFields& s) { s.consent = false; }, REASON_LEVEL_NOT_AUTHORIZED},
      {"no policy entry for the level", plan(StrategyKey::divu, 2, "5", 1), nullptr, REASON_LEVEL_NOT_AUTHORIZED},
      {"no policy at all", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.policy = nullptr; },
       REASON_LEVEL_NOT_AUTHORIZED},
      {"policy entry of three values", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.policy = table({{{"divu", 0}, std::vector<SettingValue>{D("5"), D("5"), D("5")}}});
       },
       REASON_LEVEL_CAP_EXCEEDED},
      {"policy cap of zero", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.policy = table({{{"divu", 0}, cap_pair(D("0"), D("5"))}});
       },
       REASON_LEVEL_CAP_EXCEEDED},
      {"policy cap not finite", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.policy = table({{{"divu", 0}, cap_pair(kInf, D("5"))}});
       },
       REASON_LEVEL_CAP_EXCEEDED},
      {"policy entry a bare number", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.policy = table({{{"divu", 0}, SettingValue{std::int64_t{5}}}});
       },
       REASON_LEVEL_NOT_AUTHORIZED},
      {"policy entry a text", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.policy = table({{{"divu", 0}, SettingValue{std::string("55")}}});
       },
       REASON_LEVEL_CAP_EXCEEDED},
      {"policy entry with float caps", plan(StrategyKey::divu, 0, "2.5", 1),
       [](ContextFields& s) {
         s.policy = table({{{"divu", 0}, cap_pair(2.5, 2.5)}});
       },
       REASON_ADMITTED, "2.5,2.5"},
  });
}

TEST(AdmitAttempt, OriginalCeilingAndRecoveryVerification) {
  run({
      {"base level", plan(StrategyKey::original, 0, "5", 5), nullptr, REASON_ADMITTED, "5,25"},
      {"first recovery", plan(StrategyKey::original, 1, "30", 5), nullptr, REASON_ADMITTED, "30,150"},
      {"level 2 closed outside continuous mode", plan(StrategyKey::original, 2, "180", 5),
       [](ContextFields& s) { s.original_recoveries = 2; }, REASON_LEVEL_NOT_AUTHORIZED},
      {"recovery beyond the mission's count", plan(StrategyKey::original, 1, "30", 5),
       [](ContextFields& s) { s.original_recoveries = 0; }, REASON_LEVEL_NOT_AUTHORIZED},
      {"recoveries out of range refuse level 0", plan(StrategyKey::original, 0, "5", 5),
       [](ContextFields& s) { s.original_recoveries = 3; }, REASON_LEVEL_NOT_AUTHORIZED},
      {"negative recoveries", plan(StrategyKey::original, 0, "5", 5),
       [](ContextFields& s) { s.original_recoveries = -1; }, REASON_LEVEL_NOT_AUTHORIZED},
      {"recoveries out of range leave other strategies", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.original_recoveries = 3; }, REASON_ADMITTED, "5,5"},
      {"unverified recovery", plan(StrategyKey::original, 1, "30", 5),
       [](ContextFields& s) { s.recovery_verified = false; }, REASON_LEVEL_NOT_AUTHORIZED},
      {"unverified recovery over its caps: caps first", plan(StrategyKey::original, 1, "31", 5),
       [](ContextFields& s) { s.recovery_verified = false; }, REASON_LEVEL_CAP_EXCEEDED},
      {"unverified base level is fine", plan(StrategyKey::original, 0, "5", 5),
       [](ContextFields& s) { s.recovery_verified = false; }, REASON_ADMITTED, "5,25"},
  });
}

TEST(AdmitAttempt, OverrideNarrowsTheEnvelope) {
  auto override = [](SettingValue per, SettingValue total) {
    return [=](ContextFields& s) { s.cap_override = cap_pair(per, total); };
  };
  run({
      {"override inside the envelope", plan(StrategyKey::original, 0, "4", 5), override({}, D("20")), REASON_ADMITTED,
       "5,20"},
      {"override refuses above it", plan(StrategyKey::original, 0, "5", 5), override({}, D("20")),
       REASON_LEVEL_CAP_EXCEEDED},
      {"override above the policy never widens", plan(StrategyKey::divu, 0, "5", 1), override(D("50"), D("50")),
       REASON_ADMITTED, "5,5"},
      {"override entry of zero", plan(StrategyKey::divu, 0, "5", 1), override(std::int64_t{0}, {}),
       REASON_LEVEL_CAP_EXCEEDED},
      {"negative override entry", plan(StrategyKey::divu, 0, "5", 1), override(D("-1"), {}), REASON_LEVEL_CAP_EXCEEDED},
      {"override entry a text", plan(StrategyKey::divu, 0, "5", 1), override(std::string("10"), {}),
       REASON_LEVEL_CAP_EXCEEDED},
      {"override entry not finite", plan(StrategyKey::divu, 0, "5", 1), override(kInf, {}), REASON_LEVEL_CAP_EXCEEDED},
      {"override of one entry", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.cap_override = std::vector<SettingValue>{D("10")}; }, REASON_LEVEL_CAP_EXCEEDED},
      {"override a single number", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.cap_override = SettingValue{D("10")}; }, REASON_LEVEL_NOT_AUTHORIZED},
  });
}

TEST(AdmitAttempt, PlanAmountsMustBePositiveFiniteAndConsistent) {
  auto wide = [](ContextFields& s) { s.policy = table({{{"divu", 1}, cap_pair(D("10"), D("10"))}}); };
  run({
      {"2.50 on 4 targets makes 10.00", plan(StrategyKey::divu, 1, "2.50", 4, "10.00"), wide, REASON_ADMITTED, "10,10"},
      {"2.50 on 4 targets is not 10.01", plan(StrategyKey::divu, 1, "2.50", 4, "10.01"), wide,
       REASON_LEVEL_CAP_EXCEEDED},
      {"no targets", plan(StrategyKey::divu, 1, "2.50", 0, "0"), wide, REASON_LEVEL_CAP_EXCEEDED},
      {"negative target count", plan(StrategyKey::divu, 1, "-2.50", -4, "10"), wide, REASON_LEVEL_CAP_EXCEEDED},
      {"zero amount", plan(StrategyKey::divu, 1, "0", 1), wide, REASON_LEVEL_CAP_EXCEEDED},
      {"negative amount", plan(StrategyKey::divu, 1, "-5", 1), wide, REASON_LEVEL_CAP_EXCEEDED},
      {"amount not a number", AttemptPlan{StrategyKey::divu, 1, Decimal::nan(), D("5"), 1}, wide,
       REASON_LEVEL_CAP_EXCEEDED},
      {"total infinite", AttemptPlan{StrategyKey::divu, 1, D("5"), Decimal::infinity(), 1}, wide,
       REASON_LEVEL_CAP_EXCEEDED},
      {"total not a number", AttemptPlan{StrategyKey::divu, 1, D("5"), Decimal::nan(), 1}, wide,
       REASON_LEVEL_CAP_EXCEEDED},
  });
}

TEST(AdmitAttempt, PercentageOfTheBalanceForDozensAndColumns) {
  // An envelope wide enough that only the percentage decides.
  auto wide = [](ContextFields& s) {
    s.policy = table({{{"rerive", 0}, cap_pair(D("100"), D("200"))}, {{"ardelo", 1}, cap_pair(D("100"), D("200"))}});
    s.balance = D("500");
  };
  run({
      {"exactly 2 % of the balance", plan(StrategyKey::rerive, 0, "5", 2), wide, REASON_ADMITTED, "100,200"},
      {"one cent over 2 %", plan(StrategyKey::rerive, 0, "5.005", 2, "10.010"), wide, REASON_LEVEL_CAP_EXCEEDED},
      {"recovery at 5 %", plan(StrategyKey::ardelo, 1, "12.5", 2), wide, REASON_ADMITTED, "100,200"},
      {"zero balance refuses every attempt", plan(StrategyKey::rerive, 0, "0.01", 2),
       [&](ContextFields& s) {
         wide(s);
         s.balance = D("0");
       },
       REASON_LEVEL_CAP_EXCEEDED},
      {"level without a percentage", plan(StrategyKey::rerive, 0, "1", 2),
       [&](ContextFields& s) {
         wide(s);
         s.percent_caps = std::make_shared<const PercentCaps>();
       },
       REASON_LEVEL_CAP_EXCEEDED},
      {"unusable percentage", plan(StrategyKey::rerive, 0, "1", 2),
       [&](ContextFields& s) {
         wide(s);
         s.percent_caps = std::make_shared<const PercentCaps>(PercentCaps{{{"rerive", 0}, std::int64_t{0}}});
       },
       REASON_LEVEL_CAP_EXCEEDED},
      {"no percentage table", plan(StrategyKey::rerive, 0, "1", 2),
       [&](ContextFields& s) {
         wide(s);
         s.percent_caps = nullptr;
       },
       REASON_LEVEL_CAP_EXCEEDED},
      {"even-money strategies have none", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.balance = D("5"); }, REASON_ADMITTED, "5,5"},
  });
}

TEST(AuthorizeAttempt, PercentageSkipsTheComparisonWithoutAKnownBalance) {
  for (const auto& balance :
       {std::optional<Decimal>{}, std::optional<Decimal>{D("-1")}, std::optional<Decimal>{Decimal::infinity()}}) {
    ContextFields s;
    s.policy = table({{{"rerive", 0}, cap_pair(D("100"), D("200"))}});
    s.balance = balance;
    const AdmissionDecision admitted = authorize_attempt(plan(StrategyKey::rerive, 0, "5.005", 2, "10.010"), s.make());
    EXPECT_TRUE(admitted.admitted);
    EXPECT_EQ(to_text(admitted.reason), "admitted");
    s.percent_caps = std::make_shared<const PercentCaps>();
    EXPECT_EQ(authorize_attempt(plan(StrategyKey::rerive, 0, "5", 2), s.make()).reason, REASON_LEVEL_CAP_EXCEEDED);
  }
}

TEST(AdmitAttempt, DailyAndProfitLockBudgets) {
  run({
      {"total equal to the daily budget", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.daily_remaining = D("5.00"); }, REASON_ADMITTED, "5,5"},
      {"one cent over the daily budget", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.daily_remaining = D("4.99"); }, REASON_DAILY_LOSS_CAP},
      {"both budgets broken: daily first", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.daily_remaining = D("1");
         s.lock_remaining = D("1");
       },
       REASON_DAILY_LOSS_CAP},
      {"negative daily budget", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.daily_remaining = D("-3"); }, REASON_DAILY_LOSS_CAP},
      {"daily budget not a number", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.daily_remaining = Decimal::nan(); }, REASON_DAILY_LOSS_CAP},
      {"total equal to the lock budget", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.lock_remaining = D("5"); }, REASON_ADMITTED, "5,5"},
      {"one cent over the lock budget", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.lock_remaining = D("4.99"); }, REASON_PROFIT_LOCK},
      {"profit below its floor", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.lock_remaining = D("-10"); }, REASON_PROFIT_LOCK},
      {"lock budget not a number", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.lock_remaining = Decimal::nan(); }, REASON_PROFIT_LOCK},
  });
}

TEST(AdmitAttempt, ComposabilityThenLiquidity) {
  run({
      {"not composable", plan(StrategyKey::divu, 0, "5", 1, nullptr, false), nullptr, REASON_PLAN_NOT_COMPOSABLE},
      {"not composable and over the daily budget", plan(StrategyKey::divu, 0, "5", 1, nullptr, false),
       [](ContextFields& s) { s.daily_remaining = D("1"); }, REASON_DAILY_LOSS_CAP},
      {"not composable and over the balance", plan(StrategyKey::divu, 0, "5", 1, nullptr, false),
       [](ContextFields& s) { s.balance = D("1"); }, REASON_PLAN_NOT_COMPOSABLE},
      {"no reserve value", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.reserve = SettingValue{}; },
       REASON_RESERVE_INVALID},
      {"negative reserve", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.reserve = D("-1"); },
       REASON_RESERVE_INVALID},
      {"reserve not finite", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.reserve = kInf; },
       REASON_RESERVE_INVALID},
      {"reserve a text", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.reserve = std::string("10"); },
       REASON_RESERVE_INVALID},
      {"total plus reserve equal to the balance", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.reserve = 95.0;
         s.balance = D("100.00");
       },
       REASON_ADMITTED, "5,5"},
      {"one cent more than the balance", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.reserve = D("95.01");
         s.balance = D("100");
       },
       REASON_BALANCE_BELOW_PLAN},
  });
}

TEST(AdmitAttempt, SessionLossBudget) {
  run({
      {"settled loss plus total equal to the stop", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.settled_loss = D("45");
         s.stop_loss = D("50.00");
       },
       REASON_ADMITTED, "5,5"},
      {"one cent over the stop", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) {
         s.settled_loss = D("45.01");
         s.stop_loss = D("50");
       },
       REASON_SESSION_LOSS_BUDGET},
      {"negative settled loss without a stop", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.settled_loss = D("-1"); }, REASON_SESSION_LOSS_BUDGET},
      {"settled loss not a number", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.settled_loss = Decimal::nan(); }, REASON_SESSION_LOSS_BUDGET},
      {"negative stop loss", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.stop_loss = D("-1"); },
       REASON_SESSION_LOSS_BUDGET},
      {"stop loss not a number", plan(StrategyKey::divu, 0, "5", 1),
       [](ContextFields& s) { s.stop_loss = Decimal::nan(); }, REASON_SESSION_LOSS_BUDGET},
      {"zero stop loss", plan(StrategyKey::divu, 0, "5", 1), [](ContextFields& s) { s.stop_loss = D("0"); },
       REASON_SESSION_LOSS_BUDGET},
  });
}

TEST(AdmitAttempt, ContinuousMode) {
  auto continuous = [](ContextFields& s) { s.continuous = true; };
  auto with = [&](std::function<void(ContextFields&)> more) {
    return [=](ContextFields& s) {
      continuous(s);
      more(s);
    };
  };
  run({
      // No envelope: the caps granted are the plan's own amounts.
      {"above the level caps", plan(StrategyKey::divu, 1, "40", 1), continuous, REASON_ADMITTED, "40,40"},
      {"budgets are not checked", plan(StrategyKey::divu, 0, "5", 1), with([](ContextFields& s) {
         s.daily_remaining = D("1");
         s.lock_remaining = D("-1");
         s.settled_loss = D("100");
         s.stop_loss = D("10");
       }),
       REASON_ADMITTED, "5,5"},
      {"no percentage of the balance", plan(StrategyKey::rerive, 1, "100", 2),
       with([](ContextFields& s) { s.balance = D("300"); }), REASON_ADMITTED, "100,200"},
      {"other strategies stop at level 1", plan(StrategyKey::divu, 2, "5", 1), continuous, REASON_LEVEL_NOT_AUTHORIZED},
      {"Original level 2 opens", plan(StrategyKey::original, 2, "180", 5),
       with([](ContextFields& s) { s.original_recoveries = 2; }), REASON_ADMITTED, "180,900"},
      {"Original above its count", plan(StrategyKey::original, 2, "180", 5), continuous, REASON_LEVEL_NOT_AUTHORIZED},
      {"Original count above the continuous limit", plan(StrategyKey::original, 0, "5", 5),
       with([](ContextFields& s) { s.original_recoveries = 3; }), REASON_LEVEL_NOT_AUTHORIZED},
      {"unverified recovery", plan(StrategyKey::original, 1, "30", 5),
       with([](ContextFields& s) { s.recovery_verified = false; }), REASON_LEVEL_NOT_AUTHORIZED},
      {"no consent", plan(StrategyKey::divu, 0, "5", 1), with([](ContextFields& s) { s.consent = false; }),
       REASON_LEVEL_NOT_AUTHORIZED},
      {"negative level", plan(StrategyKey::divu, -1, "5", 1), continuous, REASON_LEVEL_NOT_AUTHORIZED},
      {"inconsistent amounts", plan(StrategyKey::divu, 0, "5", 1, "6"), continuous, REASON_LEVEL_CAP_EXCEEDED},
      {"override refuses above it", plan(StrategyKey::divu, 0, "12", 1),
       with([](ContextFields& s) { s.cap_override = cap_pair(D("10"), {}); }), REASON_LEVEL_CAP_EXCEEDED},
      {"override never shrinks the caps", plan(StrategyKey::divu, 0, "10", 1),
       with([](ContextFields& s) { s.cap_override = cap_pair(D("10"), D("50")); }), REASON_ADMITTED, "10,10"},
      {"override a single number", plan(StrategyKey::divu, 0, "5", 1),
       with([](ContextFields& s) { s.cap_override = SettingValue{D("10")}; }), REASON_LEVEL_CAP_EXCEEDED},
      {"override entry of zero", plan(StrategyKey::divu, 0, "5", 1),
       with([](ContextFields& s) { s.cap_override = cap_pair(std::int64_t{0}, {}); }), REASON_LEVEL_CAP_EXCEEDED},
      {"still composable only", plan(StrategyKey::divu, 0, "5", 1, nullptr, false), continuous,
       REASON_PLAN_NOT_COMPOSABLE},
      {"still within the balance", plan(StrategyKey::divu, 1, "40", 1),
       with([](ContextFields& s) { s.balance = D("39.99"); }), REASON_BALANCE_BELOW_PLAN},
      {"still with a valid reserve", plan(StrategyKey::divu, 0, "5", 1),
       with([](ContextFields& s) { s.reserve = D("-1"); }), REASON_RESERVE_INVALID},
      {"still one attempt at a time", plan(StrategyKey::divu, 0, "5", 1),
       with([](ContextFields& s) { s.exposure_in_progress = true; }), REASON_EXPOSURE_IN_PROGRESS},
  });
}

TEST(AssessLiquidity, NeverCarriesCapsAndRefusesAnUnknownBalance) {
  ContextFields s;
  s.reserve = D("10");
  EXPECT_EQ(assess_liquidity(plan(StrategyKey::divu, 0, "5", 1), s.make()),
            (AdmissionDecision{true, REASON_ADMITTED, D("10"), std::nullopt}));
  EXPECT_EQ(to_text(assess_liquidity(plan(StrategyKey::divu, 0, "5", 1), s.make()).reason), "admitted");
  s.balance.reset();
  EXPECT_EQ(assess_liquidity(plan(StrategyKey::divu, 0, "5", 1), s.make()).reason, REASON_BALANCE_UNKNOWN);
  s.balance = D("100");
  EXPECT_EQ(assess_liquidity(AttemptPlan{StrategyKey::divu, 0, D("5"), Decimal::nan(), 1}, s.make()).reason,
            REASON_BALANCE_BELOW_PLAN);
}

TEST(AdmitAttempt, RefusalCarriesAnInvalidReserveUnchanged) {
  ContextFields s;
  s.reserve = D("-2.50");
  const AdmissionDecision d = admit_attempt(plan(StrategyKey::divu, 0, "5", 1), s.make());
  EXPECT_EQ(d.reason, REASON_RESERVE_INVALID);
  EXPECT_TRUE(std::get<Decimal>(d.reserve).same_representation(D("-2.50")));
}

// The browser side's compiled plan: targets instead of a count, an optional
// level, no composable flag.
struct CompiledPlan {
  StrategyKey strategy;
  std::optional<std::int64_t> level;
  Decimal amount_per_target;
  Decimal total_amount;
  std::vector<std::string> semantic_targets;
};

TEST(AdmitAttempt, CompiledPlansCountTheirTargetsAndAreComposable) {
  const AdmissionContext context = ContextFields{}.make();
  const CompiledPlan dozens{StrategyKey::ardelo, std::nullopt, D("5"), D("10"), {"dozen_1", "dozen_2"}};
  const AdmissionDecision d = admit_attempt(dozens, context);
  EXPECT_TRUE(d.admitted);
  EXPECT_EQ(show(d.caps), "5,10");  // judged at level 0
  const CompiledPlan no_targets{StrategyKey::divu, 0, D("5"), D("5"), {}};
  EXPECT_EQ(admit_attempt(no_targets, context).reason, REASON_LEVEL_CAP_EXCEEDED);
}

TEST(AttemptPlan, DerivesACopyWithComposableReplaced) {
  const AttemptPlan p = plan(StrategyKey::divu, 0, "5", 1);
  const AttemptPlan q = p.with_composable(false);
  EXPECT_TRUE(p.composable);
  EXPECT_FALSE(q.composable);
  EXPECT_EQ(q.with_composable(true), p);
}

}  // namespace
}  // namespace kvaro

namespace kvaro {
namespace {

// Amounts near 10^26 with cents use all 28 digits of the decimal context: each
// sum or product below, computed in that context, rounds onto the limit and
// would admit an attempt that is over it. Exact arithmetic refuses each with
// the reason of an amount it cannot use; the same figures exactly at the limit
// still pass.
TEST(AdmitAttempt, AmountsAtTheContextsDigitsAreNeverRoundedIntoAdmission) {
  const char* big = "99999999999999999999999999.99";  // 28 digits
  const char* limit = "100000000000000000000000000";  // 10^26
  auto huge_caps = [](ContextFields& s) {
    const SettingValue cap = D("1E+30");
    s.policy = table({{{"divu", 0}, cap_pair(cap, cap)}, {{"ardelo", 0}, cap_pair(cap, cap)}});
  };
  auto with = [&](std::function<void(ContextFields&)> more) {
    return [=](ContextFields& s) {
      huge_caps(s);
      more(s);
    };
  };
  run({
      {"total plus reserve one cent over the balance", plan(StrategyKey::divu, 0, big, 1, big),
       with([&](ContextFields& s) {
         s.reserve = D("0.02");
         s.balance = D(limit);
       }),
       REASON_BALANCE_BELOW_PLAN},
      {"total plus reserve exactly the balance", plan(StrategyKey::divu, 0, big, 1, big), with([&](ContextFields& s) {
         s.reserve = D("0.01");
         s.balance = D(limit);
       }),
       REASON_ADMITTED, "1E+30,1E+30"},
      {"settled loss plus total one cent over the stop", plan(StrategyKey::divu, 0, big, 1, big),
       with([&](ContextFields& s) {
         s.balance = D("1E+27");
         s.settled_loss = D("0.02");
         s.stop_loss = D(limit);
       }),
       REASON_SESSION_LOSS_BUDGET},
      {"amount times count two cents off the total",
       plan(StrategyKey::divu, 0, "33333333333333333333333333.34", 3, limit),
       with([](ContextFields& s) { s.balance = D("1E+27"); }), REASON_LEVEL_CAP_EXCEEDED},
      {"total above the balance's percentage", plan(StrategyKey::ardelo, 0, "50000000000000000000000000", 2, limit),
       with([](ContextFields& s) { s.balance = D("4999999999999999999999999999.99"); }), REASON_LEVEL_CAP_EXCEEDED},
  });
}

TEST(WholeCents, ExactCentsOnlyWithinTheLimit) {
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"2.5", 250},
      {"5.000", 500},
      {"0.01", 1},
      {"-3.25", -325},
      {"-0", 0},
      {"0E-50", 0},
      {"0E+50", 0},
      {"1E+2", 10000},
      {"1E+13", 1'000'000'000'000'000},
      {"-1E+13", -1'000'000'000'000'000},
      {"10000000000000.01", std::nullopt},
      {"0.001", std::nullopt},
      {"2.505", std::nullopt},
      {"1.0000000000000000000", 100},
      {"1.00000000000000000000", std::nullopt},  // a coefficient beyond 64 bits
      {"1E+14", std::nullopt},
      {"NaN", std::nullopt},
      {"-Infinity", std::nullopt},
  };
  for (const auto& [text, cents] : cases) EXPECT_EQ(whole_cents(D(text)), cents) << text;
}

// The cent path against the decimals it stands in for: on random settings,
// balances, profits and stop-losses mixing whole cents, fractions of a cent,
// trailing zeros, signs, non-numbers and amounts at the cent limit,
// cent_context either declines or cent_refusal gives the very code
// admit_authorized gives on the context build_admission_context builds.
TEST(CentRefusal, DecidesAsTheDecimalsDo) {
  std::mt19937_64 rng(41);
  auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
  const char* const odd[] = {
      "NaN",   "Infinity",          "-Infinity",        "0.001", "2.505", "-0",  "-0.01", "1E+30",
      "1E+13", "10000000000000.01", "9999999999999.99", "5.000", "0E-7",  "0E+4"};
  auto amount = [&]() -> Decimal {
    if (pick(12) == 0) return D(odd[pick(std::size(odd))]);
    const std::uint64_t scale[] = {10, 1'000, 100'000, 10'000'000, 1'000'000'000'000'000'000u};
    std::uint64_t coefficient = pick(scale[pick(std::size(scale))]);
    int exponent = static_cast<int>(pick(4)) - 2;  // 10^-2 .. 10^1
    if (pick(8) == 0) {
      // Digits below the cent, zeros or not.
      exponent -= 2;
      if (pick(2) == 0 && coefficient < 1'000'000'000'000'000u) coefficient *= 100;
    }
    return Decimal::from_parts(pick(20) == 0, coefficient, exponent);
  };
  auto maybe = [&]() -> std::optional<Decimal> {
    if (pick(3) == 0) return std::nullopt;
    return amount();
  };
  auto reserve = [&]() -> SettingValue {
    switch (pick(5)) {
      case 0:
        return static_cast<std::int64_t>(pick(50));
      case 1:
        return static_cast<double>(pick(1000)) / 100.0;
      case 2:
        return true;
      default:
        return amount();
    }
  };
  auto profit = [&]() -> SettingValue {
    switch (pick(6)) {
      case 0:
        return static_cast<std::int64_t>(pick(2000)) - 1000;
      case 1:
        return amount();
      case 2:
        return amount().to_double();
      default:
        return (static_cast<double>(pick(200'000)) - 100'000) / (pick(2) == 0 ? 100.0 : 8.0);
    }
  };
  int by_cents = 0;
  std::set<RefusalCode> reasons;
  const int rounds = 50000;
  for (int i = 0; i < rounds; ++i) {
    const AdmissionSettings settings(
        {.reserve = reserve(), .daily_loss_budget = maybe(), .profit_lock_floor = maybe(), .continuous = pick(4) == 0});
    const Decimal balance = amount();
    ContextInputs inputs;
    inputs.profit = profit();
    const std::optional<Decimal> stop_loss = maybe();
    Decimal total = amount();
    if (total.is_signed() || total.is_zero() || !total.is_finite()) total = D("2.5");
    const AttemptPlan p{StrategyKey::divu, 0, total, total, 1, pick(8) != 0};
    const std::optional<CentContext> cents = cent_context(settings, balance, inputs, stop_loss);
    const std::optional<std::int64_t> total_cents = whole_cents(total);
    std::optional<AdmissionContext> context;
    try {
      context.emplace(build_admission_context(settings, balance, inputs, stop_loss));
    } catch (const DecimalError&) {
      EXPECT_FALSE(cents.has_value()) << "round " << i << ": no context, yet cents";
      continue;
    }
    if (!cents || !total_cents) continue;
    ++by_cents;
    const AdmissionDecision authority{true, REASON_ADMITTED, context->reserve, std::nullopt};
    const AdmissionDecision expected = admit_authorized(p, *context, authority);
    const std::optional<RefusalCode> refusal = cent_refusal(*total_cents, p.composable, *cents);
    const std::string where = "round " + std::to_string(i) + ", total " + total.to_string();
    EXPECT_EQ(refusal.value_or(REASON_ADMITTED), expected.reason) << where;
    reasons.insert(expected.reason);
  }
  // Many rounds reach the cent path, and they reach its every verdict.
  EXPECT_GT(by_cents, rounds / 20);
  EXPECT_EQ(reasons.size(), 6U);
}

}  // namespace
}  // namespace kvaro
