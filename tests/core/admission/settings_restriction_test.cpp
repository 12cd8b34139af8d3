#include <gtest/gtest.h>

#include "core/admission/admission_context.hpp"
#include "core/admission/settings_restriction.hpp"
#include "support.hpp"

namespace kvaro {
namespace {

using admission_test::D;
using admission_test::show;

// The record frozen at a mission start from this configuration.
struct Mission {
  AdmissionConfig config;
  AdmissionSettings frozen;

  explicit Mission(AdmissionConfig start = {}, BaseUnits units = {})
      : config(start), frozen(freeze_admission_settings(start, {.base_units = std::move(units)})) {}

  // The settings after the user edits the configuration during the mission.
  AdmissionSettings edited(const std::function<void(AdmissionConfig&)>& edit) const {
    AdmissionConfig now = config;
    edit(now);
    return restrict_admission_settings(frozen, now);
  }
};

std::string caps_of(const AdmissionSettings& s, const char* strategy, std::int64_t level) {
  const CapEntry* entry = s->strategy_level_caps->find(strategy, level);
  return entry ? show(*entry) : "absent";
}

std::string percent_of(const AdmissionSettings& s, const char* strategy, std::int64_t level) {
  return show(*s->percent_caps->find(strategy, level));
}

TEST(SettingsRestriction, TheStartConfigurationChangesNothing) {
  AdmissionConfig start;
  start.bankroll_reserve = D("20");
  start.real_bet_caps_override = cap_pair(D("10"), {});
  const Mission m(start);
  const AdmissionSettings same = restrict_admission_settings(m.frozen, start);
  EXPECT_EQ(show(*same->strategy_level_caps), show(*m.frozen->strategy_level_caps));
  EXPECT_EQ(show(same->cap_override), "10,none");
  EXPECT_EQ(show(same->reserve), "20");
  EXPECT_EQ(*same->percent_caps, *m.frozen->percent_caps);
  // Every other field is the frozen record's own.
  EXPECT_EQ(same->strategy_level_plans.get(), m.frozen->strategy_level_plans.get());
  EXPECT_EQ(same->original_recoveries, m.frozen->original_recoveries);
  EXPECT_EQ(same->base_units, m.frozen->base_units);
}

TEST(SettingsRestriction, CapsOnlyNarrow) {
  const Mission m;
  struct Case {
    const char* name;
    CapEntry configured;  // for ("original", 0), frozen at (5, 25)
    const char* expected;
  } const cases[] = {
      {"smaller total", cap_pair(std::int64_t{10}, std::int64_t{20}), "5,20"},
      {"smaller per target", cap_pair(std::int64_t{2}, std::int64_t{40}), "2,25"},
      {"wider is ignored", cap_pair(std::int64_t{50}, std::int64_t{500}), "5,25"},
      {"a zero element", cap_pair(std::int64_t{0}, std::int64_t{10}), "int:0,int:0"},
      {"three elements", std::vector<SettingValue>{D("1"), D("1"), D("1")}, "int:0,int:0"},
      {"a text", SettingValue{std::string("5,25")}, "int:0,int:0"},
      {"a bare number", SettingValue{D("5")}, "int:0,int:0"},
      {"no value", CapEntry{}, "int:0,int:0"},
  };
  for (const auto& c : cases) {
    const AdmissionSettings s = m.edited([&](AdmissionConfig& cfg) {
      cfg.strategy_level_caps.set({"original", 0}, c.configured);
    });
    EXPECT_EQ(caps_of(s, "original", 0), c.expected) << c.name;
    EXPECT_EQ(caps_of(s, "original", 1), "30,150") << c.name;
  }
}

TEST(SettingsRestriction, KeysComeFromTheFrozenRecordOnly) {
  const auto frozen_caps = std::make_shared<const CapsTable>(CapsTable{{{"divu", 0}, cap_pair(D("5"), D("5"))}});
  const AdmissionSettings frozen({.strategy_level_caps = frozen_caps, .percent_caps = PERCENT_CAPS()});
  const AdmissionSettings s = restrict_admission_settings(frozen, AdmissionConfig{});
  EXPECT_EQ(show(*s->strategy_level_caps), "divu/0=5,5;");

  AdmissionConfig missing;
  missing.strategy_level_caps = CapsTable{};
  EXPECT_EQ(show(*restrict_admission_settings(frozen, missing)->strategy_level_caps), "divu/0=int:0,int:0;");
}

TEST(SettingsRestriction, CapsFollowTheFrozenUnits) {
  const Mission m(AdmissionConfig{}, {{"divu", 10.0}});
  EXPECT_EQ(caps_of(m.frozen, "divu", 0), "10.0,10.0");
  // The configuration carries no units; the frozen ones still apply.
  EXPECT_EQ(caps_of(restrict_admission_settings(m.frozen, m.config), "divu", 0), "10.0,10.0");
}

TEST(SettingsRestriction, OverrideCeilingsOnlyNarrowAndStay) {
  struct Case {
    const char* name;
    CapEntry frozen;
    CapEntry configured;
    const char* expected;
  } const cases[] = {
      {"new override taken as configured", CapEntry{}, cap_pair(D("10"), {}), "10,none"},
      {"new malformed override taken unparsed", CapEntry{}, cap_pair(std::int64_t{0}, std::int64_t{10}),
       "int:0,int:10"},
      {"frozen override cannot be removed", cap_pair(D("10"), {}), CapEntry{}, "10,none"},
      {"a second ceiling is added", cap_pair(D("10"), {}), cap_pair({}, D("40")), "10,40"},
      {"a wider ceiling is ignored", cap_pair(D("10"), {}), cap_pair(D("20"), D("40")), "10,40"},
      {"a narrower ceiling applies", cap_pair(D("10"), {}), cap_pair(D("8"), {}), "8,none"},
      {"an unusable ceiling closes both", cap_pair(D("10"), {}), cap_pair(std::int64_t{0}, D("40")), "int:0,int:0"},
      {"a malformed shape closes both", cap_pair(D("10"), {}), SettingValue{D("5")}, "int:0,int:0"},
  };
  for (const auto& c : cases) {
    AdmissionConfig start;
    start.real_bet_caps_override = c.frozen;
    const Mission m(start);
    const AdmissionSettings s = m.edited([&](AdmissionConfig& cfg) { cfg.real_bet_caps_override = c.configured; });
    EXPECT_EQ(show(s->cap_override), c.expected) << c.name;
  }
  // A configuration without the field at all keeps the frozen override.
  AdmissionConfig start;
  start.real_bet_caps_override = cap_pair(D("10"), {});
  EXPECT_EQ(show(Mission(start).edited([](AdmissionConfig& cfg) { cfg.real_bet_caps_override.reset(); })->cap_override),
            "10,none");
}

TEST(SettingsRestriction, ReserveOnlyGrows) {
  struct Case {
    SettingValue frozen;
    SettingValue configured;
    const char* expected;
  } const cases[] = {
      {D("50"), D("20"), "50"},          {D("50"), D("80"), "80"},          {std::int64_t{0}, std::int64_t{0}, "0"},
      {D("50"), D("-1"), "none"},        {D("50"), SettingValue{}, "none"}, {D("50"), std::string("80"), "none"},
      {SettingValue{}, D("20"), "none"},
  };
  for (const auto& c : cases) {
    AdmissionConfig start;
    start.bankroll_reserve = c.frozen;
    const Mission m(start);
    EXPECT_EQ(show(m.edited([&](AdmissionConfig& cfg) { cfg.bankroll_reserve = c.configured; })->reserve), c.expected)
        << c.expected;
  }
  const Mission m;
  EXPECT_THROW(m.edited([](AdmissionConfig& cfg) { cfg.bankroll_reserve.reset(); }), std::invalid_argument);
}

TEST(SettingsRestriction, PercentagesOnlyNarrow) {
  const Mission m;
  auto with = [&](const char* strategy, std::int64_t level, SettingValue fraction) {
    return m.edited([&](AdmissionConfig& cfg) { cfg.strategy_percent_caps->set({strategy, level}, fraction); });
  };
  EXPECT_EQ(percent_of(with("ardelo", 0, D("0.05")), "ardelo", 0), "0.02");
  EXPECT_EQ(percent_of(with("ardelo", 0, D("0.01")), "ardelo", 0), "0.01");
  EXPECT_EQ(percent_of(with("ardelo", 0, std::int64_t{0}), "ardelo", 0), "none");
  EXPECT_EQ(percent_of(with("divu", 0, D("0.01")), "ardelo", 1), "0.05");
  EXPECT_EQ(with("divu", 0, D("0.01"))->percent_caps->find("divu", 0), nullptr);

  const AdmissionSettings lacking = m.edited([](AdmissionConfig& cfg) { cfg.strategy_percent_caps = PercentCaps{}; });
  EXPECT_EQ(percent_of(lacking, "rerive", 1), "none");
  const AdmissionSettings absent = m.edited([](AdmissionConfig& cfg) { cfg.strategy_percent_caps.reset(); });
  EXPECT_EQ(*absent->percent_caps, *PERCENT_CAPS());
}

// A whole mission: tightening applies at once, widening never goes beyond the
// start, and restoring the configuration gives back exactly the frozen record.
TEST(SettingsRestriction, MidMissionOnlyTighteningReachesAdmission) {
  AdmissionConfig start;
  start.bankroll_reserve = D("0");
  const Mission m(start);
  const AttemptPlan divu{StrategyKey::divu, 0, D("5"), D("5"), 1};
  const AttemptPlan rerive{StrategyKey::rerive, 0, D("5"), D("10"), 2};
  auto verdict = [](const AdmissionSettings& s, const AttemptPlan& p) {
    return admit_attempt(p, build_admission_context(s, D("1000"))).reason;
  };
  EXPECT_EQ(verdict(m.frozen, divu), REASON_ADMITTED);

  const AdmissionSettings tighter = m.edited([](AdmissionConfig& cfg) {
    cfg.strategy_level_caps.set({"divu", 0}, cap_pair(D("3"), D("3")));
  });
  EXPECT_EQ(verdict(tighter, divu), REASON_LEVEL_CAP_EXCEEDED);

  const AdmissionSettings wider = m.edited([](AdmissionConfig& cfg) {
    cfg.strategy_level_caps.set({"divu", 0}, cap_pair(D("50"), D("50")));
  });
  EXPECT_EQ(caps_of(wider, "divu", 0), "5,5");
  EXPECT_EQ(verdict(wider, AttemptPlan{StrategyKey::divu, 0, D("5.01"), D("5.01"), 1}), REASON_LEVEL_CAP_EXCEEDED);

  const AdmissionSettings restored = restrict_admission_settings(m.frozen, m.config);
  EXPECT_EQ(show(*restored->strategy_level_caps), show(*m.frozen->strategy_level_caps));
  EXPECT_EQ(verdict(restored, divu), REASON_ADMITTED);

  EXPECT_EQ(verdict(m.edited([](AdmissionConfig& cfg) { cfg.bankroll_reserve = D("-1"); }), divu),
            REASON_RESERVE_INVALID);
  EXPECT_EQ(verdict(m.edited([](AdmissionConfig& cfg) { cfg.bankroll_reserve = D("996"); }), divu),
            REASON_BALANCE_BELOW_PLAN);
  EXPECT_EQ(
      verdict(m.edited([](AdmissionConfig& cfg) { cfg.real_bet_caps_override = cap_pair(std::int64_t{0}, D("10")); }),
              divu),
      REASON_LEVEL_CAP_EXCEEDED);
  EXPECT_EQ(verdict(m.edited([](AdmissionConfig& cfg) {
              cfg.strategy_percent_caps->set({"rerive", 0}, std::int64_t{0});
            }),
                    rerive),
            REASON_LEVEL_CAP_EXCEEDED);
  EXPECT_EQ(verdict(m.frozen, rerive), REASON_ADMITTED);
}

}  // namespace
}  // namespace kvaro
