#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "core/admission/admission_context.hpp"
#include "core/admission/strategy_policy.hpp"
#include "support.hpp"

namespace kvaro {
namespace {

using admission_test::D;
using admission_test::FakeEngine;
using admission_test::show;

std::string text(const std::optional<Decimal>& d) { return d ? d->to_string() : "none"; }

TEST(BalanceEvidence, OnlyATableReadingOfAValidAmountIsProof) {
  EXPECT_FALSE(BalanceEvidence().proven());
  EXPECT_EQ(BalanceEvidence().source(), "não comprovado");
  EXPECT_TRUE(TableBalanceReading::evidence(D("100")).proven());
  EXPECT_TRUE(TableBalanceReading::evidence(D("0")).proven());
  EXPECT_EQ(TableBalanceReading::evidence(D("100")).source(), "lida da mesa");
  EXPECT_FALSE(BalanceEvidence::stated(D("100")).proven());
  EXPECT_FALSE(BalanceEvidence::stated(100.0).proven());
  EXPECT_FALSE(TableBalanceReading::evidence(D("-0.01")).proven());
  EXPECT_FALSE(TableBalanceReading::evidence(Decimal::nan()).proven());
  EXPECT_FALSE(TableBalanceReading::evidence(Decimal::infinity()).proven());
  EXPECT_EQ(TableBalanceReading::evidence(D("100")), TableBalanceReading::evidence(D("100.00")));
  static_assert(!std::is_constructible_v<BalanceEvidence, SettingValue, std::string>,
                "only TableBalanceReading may mint table evidence");
}

TEST(AdmissionSettings, DefaultsAndReplaceKeepTheVeryObjects) {
  const auto caps = std::make_shared<const CapsTable>(default_strategy_level_caps());
  const AdmissionSettings s({.strategy_level_caps = caps, .percent_caps = PERCENT_CAPS()});
  EXPECT_TRUE(is_none(s->cap_override));
  EXPECT_TRUE(numeric_equal(s->reserve, std::int64_t{0}));
  EXPECT_EQ(s->original_recoveries, 0);
  EXPECT_FALSE(s->stop_loss || s->stop_loss_pct || s->daily_loss_budget || s->profit_lock_floor);
  EXPECT_EQ(s->strategy_level_plans, nullptr);
  EXPECT_TRUE(s->base_units.empty());
  EXPECT_FALSE(s->balance_evidence.proven());
  EXPECT_FALSE(s->continuous);

  const AdmissionSettings t = s.replace([](auto& f) { f.continuous = true; });
  EXPECT_TRUE(t->continuous);
  EXPECT_FALSE(s->continuous);
  EXPECT_EQ(t->strategy_level_caps.get(), caps.get());
  EXPECT_EQ(t->percent_caps.get(), PERCENT_CAPS().get());
  static_assert(std::is_const_v<std::remove_reference_t<decltype(*s->strategy_level_caps)>>);
  static_assert(std::is_const_v<std::remove_reference_t<decltype(*s->percent_caps)>>);
  static_assert(std::is_const_v<std::remove_reference_t<decltype((s->continuous))>>);
}

TEST(AdmissionSettings, EffectiveOriginalRecoveries) {
  struct Case {
    std::int64_t requested;
    bool continuous;
    std::int64_t expected;
  } const cases[] = {{2, false, 1}, {2, true, 2}, {5, true, 2}, {0, false, 0}, {1, false, 1}, {-1, true, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(effective_original_recoveries(c.requested, c.continuous), c.expected) << c.requested;
}

TEST(AdmissionSettings, FreezeCopiesTheConfigurationPrivately) {
  AdmissionConfig config;
  config.bankroll_reserve = D("25");
  config.real_bet_caps_override = cap_pair(D("10"), {});
  const AdmissionSettings frozen = freeze_admission_settings(
      config, {.original_recoveries = 2, .stop_loss = D("50"), .stop_loss_pct = D("0.1"), .continuous = true});
  EXPECT_EQ(frozen->original_recoveries, 2);
  EXPECT_EQ(text(frozen->stop_loss), "50");
  EXPECT_FALSE(frozen->daily_loss_budget || frozen->profit_lock_floor);
  EXPECT_FALSE(frozen->balance_evidence.proven());
  EXPECT_EQ(show(*frozen->strategy_level_plans), show(*frozen->strategy_level_caps));

  config.strategy_percent_caps->set({"ardelo", 0}, D("0.5"));
  config.strategy_level_caps.set({"divu", 0}, cap_pair(D("1"), D("1")));
  config.real_bet_caps_override = CapEntry{};
  config.bankroll_reserve = D("0");
  EXPECT_EQ(show(*frozen->percent_caps->find("ardelo", 0)), "0.02");
  EXPECT_EQ(show(*frozen->strategy_level_caps->find("divu", 0)), "5,5");
  EXPECT_EQ(show(frozen->cap_override), "10,none");
  EXPECT_EQ(show(frozen->reserve), "25");
}

TEST(AdmissionSettings, FreezeFallsBackOnlyWhenAFieldIsMissing) {
  AdmissionConfig bare;
  bare.strategy_percent_caps.reset();
  bare.real_bet_caps_override.reset();
  bare.bankroll_reserve.reset();
  const AdmissionSettings s = freeze_admission_settings(bare);
  EXPECT_EQ(s->percent_caps.get(), PERCENT_CAPS().get());
  EXPECT_TRUE(is_none(s->cap_override));
  EXPECT_EQ(show(s->reserve), "int:0");
  EXPECT_EQ(s->original_recoveries, 0);

  AdmissionConfig present;
  present.bankroll_reserve = SettingValue{};  // present with no value stays no value
  EXPECT_EQ(show(freeze_admission_settings(present)->reserve), "none");
}

TEST(AdmissionSettings, StandaloneFromTheEngine) {
  FakeEngine engine;
  const AdmissionSettings s = standalone_settings(engine);
  EXPECT_FALSE(s->continuous);
  EXPECT_EQ(s->original_recoveries, 1);
  EXPECT_TRUE(s->stop_loss_pct->same_representation(D("0.1")));
  EXPECT_EQ(s->strategy_level_plans.get(), s->strategy_level_caps.get());
  EXPECT_EQ(s->strategy_level_caps.get(), standalone_settings(engine)->strategy_level_caps.get());
  EXPECT_EQ(s->percent_caps.get(), PERCENT_CAPS().get());
  EXPECT_TRUE(is_none(s->cap_override));
  EXPECT_EQ(show(s->reserve), "int:0");
  EXPECT_FALSE(s->stop_loss || s->daily_loss_budget || s->profit_lock_floor);
  EXPECT_FALSE(s->balance_evidence.proven());

  engine.continuous = true;
  engine.units["divu"] = 2.5;
  const AdmissionSettings c = standalone_settings(engine);
  EXPECT_TRUE(c->continuous);
  EXPECT_EQ(c->original_recoveries, 2);
  EXPECT_EQ(show(*c->strategy_level_caps->find("divu", 1)), "5.0,5.0");
  engine.max_level = 0;
  EXPECT_EQ(standalone_settings(engine)->original_recoveries, 0);
}

TEST(AdmissionContext, StopLossFromReferenceAndAbsoluteStop) {
  const AdmissionSettings base = freeze_admission_settings(AdmissionConfig{});
  struct Case {
    SettingValue reference;
    std::optional<Decimal> stop;
    std::optional<Decimal> pct;
    const char* expected;
  };
  const Case cases[] = {
      {D("1000"), std::nullopt, D("0.1"), "100.00"},    {D("333.33"), std::nullopt, D("0.1"), "33.34"},
      {333.33, std::nullopt, D("0.1"), "33.34"},        {D("333.33"), D("20"), D("0.1"), "20"},
      {D("333.33"), D("50"), D("0.1"), "33.34"},        {SettingValue{}, D("50"), D("0.1"), "50"},
      {SettingValue{}, std::nullopt, D("0.1"), "none"}, {D("333.33"), D("50"), std::nullopt, "50"},
  };
  for (const auto& c : cases) {
    const AdmissionSettings s = base.replace([&](auto& f) {
      f.stop_loss = c.stop;
      f.stop_loss_pct = c.pct;
    });
    EXPECT_EQ(text(build_admission_context(s, D("100"), {.reference = c.reference}).stop_loss), c.expected)
        << c.expected;
  }
}

TEST(AdmissionContext, LossAndBudgetsFromTheProfit) {
  const AdmissionSettings base = freeze_admission_settings(AdmissionConfig{});
  const AdmissionSettings budgets = base.replace([](auto& f) {
    f.daily_loss_budget = D("50");
    f.profit_lock_floor = D("40");
  });
  struct Case {
    SettingValue profit;
    const char* settled;
    const char* daily;
    const char* lock;
  } const cases[] = {
      {-12.5, "12.5", "37.5", "-52.5"}, {std::int64_t{7}, "0", "57", "-33"}, {std::int64_t{0}, "0", "50", "-40"},
      {D("-20"), "20", "30", "-60"},    {D("15"), "0", "65", "-25"},         {D("55"), "0", "105", "15"},
      {D("30"), "0", "80", "-10"},      {0.1, "0", "50.1", "-39.9"},
  };
  for (const auto& c : cases) {
    const AdmissionContext ctx = build_admission_context(budgets, D("100"), {.profit = c.profit});
    EXPECT_EQ(ctx.settled_loss.to_string(), c.settled) << c.settled;
    EXPECT_EQ(text(ctx.daily_remaining), c.daily) << c.daily;
    EXPECT_EQ(text(ctx.lock_remaining), c.lock) << c.lock;
  }
  const AdmissionContext none = build_admission_context(base, D("100"), {.profit = D("-5")});
  EXPECT_FALSE(none.daily_remaining || none.lock_remaining);
}

TEST(AdmissionContext, CarriesTheSettingsAndThePassedFlags) {
  const AdmissionSettings s =
      freeze_admission_settings(AdmissionConfig{}, {.original_recoveries = 1}).replace([](auto& f) {
        f.reserve = D("7");
        f.cap_override = cap_pair({}, D("9"));
      });
  const AdmissionContext ctx = build_admission_context(
      s, D("100"), {.exposure_in_progress = true, .recovery_verified = false, .balance_current = false});
  EXPECT_EQ(ctx.policy.get(), s->strategy_level_caps.get());
  EXPECT_EQ(ctx.percent_caps.get(), s->percent_caps.get());
  EXPECT_EQ(show(ctx.reserve), "7");
  EXPECT_EQ(show(ctx.cap_override), "none,9");
  EXPECT_EQ(ctx.original_recoveries, 1);
  EXPECT_TRUE(ctx.exposure_in_progress);
  EXPECT_FALSE(ctx.recovery_verified);
  EXPECT_FALSE(ctx.balance_current);
  EXPECT_TRUE(ctx.consent);
  EXPECT_FALSE(ctx.continuous);
  EXPECT_TRUE(build_admission_context(s.replace([](auto& f) { f.continuous = true; }), D("1")).continuous);
}

TEST(AdmissionContext, UnreadableReferenceOrProfitGivesNoContext) {
  const AdmissionSettings s = freeze_admission_settings(AdmissionConfig{}, {.stop_loss_pct = D("0.1")});
  EXPECT_THROW(build_admission_context(s, D("1"), {.reference = true}), DecimalInvalidOperation);
  EXPECT_THROW(build_admission_context(s, D("1"), {.reference = std::string("mil")}), DecimalInvalidOperation);
  EXPECT_THROW(build_admission_context(s, D("1"), {.profit = std::string("x")}), DecimalInvalidOperation);
  EXPECT_THROW(build_admission_context(s, D("1"), {.profit = std::nan("")}), DecimalError);
  EXPECT_THROW(build_admission_context(s, D("1"), {.reference = HUGE_VAL}), DecimalError);
}

// From the engine's figures to a verdict, as the engine-side builder will call it.
TEST(AdmissionContext, EngineSettingsJudgeAnAttemptEndToEnd) {
  FakeEngine engine;
  const AdmissionSettings s = standalone_settings(engine);
  const AttemptPlan divu{StrategyKey::divu, 0, D("5"), D("5"), 1};
  auto verdict = [&](SettingValue profit) {
    return admit_attempt(
               divu, build_admission_context(s, Decimal::from_double(200.0), {.reference = 200.0, .profit = profit}))
        .reason;
  };
  EXPECT_EQ(verdict(-15.0), REASON_ADMITTED);  // stop 20.00, loss 15 + 5
  EXPECT_EQ(verdict(-15.01), REASON_SESSION_LOSS_BUDGET);
  EXPECT_EQ(admit_attempt(divu, build_admission_context(s, std::nullopt)).reason, REASON_BALANCE_UNKNOWN);
}

}  // namespace
}  // namespace kvaro

namespace kvaro {
namespace {

// A daily budget plus the profit, or the stop-loss reference times its
// fraction, that the 28-digit context would round gives a budget no attempt
// passes, never a rounded one that lets an attempt over the exact budget through.
TEST(AdmissionContext, BudgetsTheContextWouldRoundRefuseEveryAttempt) {
  const SettingValue cap = D("1E+30");
  const AdmissionSettings s = freeze_admission_settings(AdmissionConfig{}).replace([&](auto& f) {
    f.strategy_level_caps = std::make_shared<const CapsTable>(CapsTable{{{"divu", 0}, cap_pair(cap, cap)}});
    f.daily_loss_budget = D("99999999999999999999999999.99");
  });
  const AttemptPlan plan{StrategyKey::divu, 0, D("1E+26"), D("1E+26"), 1};
  // 99999999999999999999999999.99 + 0.006 rounds up to 10^26: exactly the total.
  const AdmissionContext daily = build_admission_context(s, D("1E+27"), {.profit = D("0.006")});
  EXPECT_TRUE(daily.daily_remaining && daily.daily_remaining->is_nan());
  EXPECT_EQ(admit_attempt(plan, daily).reason, REASON_DAILY_LOSS_CAP);
  // The same budget with a profit the context adds exactly keeps its value.
  EXPECT_EQ(text(build_admission_context(s, D("1E+27"), {.profit = D("0.01")}).daily_remaining),
            "100000000000000000000000000.0");

  const AdmissionSettings stop = freeze_admission_settings(AdmissionConfig{}, {.stop_loss_pct = D("0.1")});
  const AdmissionContext far =
      build_admission_context(stop, D("1E+27"), {.reference = D("1234567890123456789012345678.9")});
  EXPECT_TRUE(far.stop_loss && far.stop_loss->is_nan());
  EXPECT_EQ(text(build_admission_context(stop, D("1"), {.reference = 200.0}).stop_loss), "20.00");
}

}  // namespace
}  // namespace kvaro
