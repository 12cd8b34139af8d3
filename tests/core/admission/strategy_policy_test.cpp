#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/admission/admission_context.hpp"
#include "core/admission/strategy_policy.hpp"
#include "support.hpp"

namespace kvaro {
namespace {

using admission_test::D;
using admission_test::FakeEngine;
using admission_test::show;

AdmissionConfig config_with(StrategyLevel key, CapEntry value) {
  AdmissionConfig config;
  config.strategy_level_caps.set(std::move(key), std::move(value));
  return config;
}

// The policy error's message, or "" when the mission passes.
std::string validation(const AdmissionSettings& settings, const std::set<std::string>& active) {
  try {
    validate_mission_policy(settings, active);
    return "";
  } catch (const MissionPolicyError& e) {
    return e.what();
  }
}

TEST(MissionPolicy, ConfiguredUnitsFollowTheStrategies) {
  FakeEngine engine;
  engine.units["rerive"] = 2.5;
  const BaseUnits units = configured_units(engine);
  ASSERT_EQ(units.size(), 5u);
  const char* keys[] = {"divu", "rirudi", "reraza", "ardelo", "rerive"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(units[i].first, keys[i]);
  EXPECT_EQ(std::get<double>(units[0].second), 5.0);
  EXPECT_EQ(std::get<double>(units[4].second), 2.5);
}

TEST(MissionPolicy, DefaultsPassForEveryActiveSet) {
  const ConfiguredPolicy policy = configured_policy(AdmissionConfig{}, {});
  EXPECT_EQ(show(policy.caps), show(policy.plans));
  const std::string keys[] = {"divu", "rirudi", "reraza", "ardelo", "rerive", "original"};
  for (bool continuous : {false, true}) {
    for (std::int64_t recoveries : {0, 1}) {
      const AdmissionSettings settings =
          freeze_admission_settings(AdmissionConfig{}, {.original_recoveries = recoveries, .continuous = continuous});
      for (unsigned mask = 1; mask < 64; ++mask) {
        std::set<std::string> active;
        for (unsigned i = 0; i < 6; ++i)
          if (mask & (1u << i)) active.insert(keys[i]);
        EXPECT_EQ(validation(settings, active), "") << mask;
      }
    }
  }
}

TEST(MissionPolicy, UnitsLeftAtDefaultsFollowTheUnitsAndPass) {
  const BaseUnits units{{"divu", 10.0}};
  const ConfiguredPolicy policy = configured_policy(AdmissionConfig{}, units);
  EXPECT_EQ(show(*policy.caps.find("divu", 1)), "20.0,20.0");
  EXPECT_EQ(show(policy.caps), show(policy.plans));
  EXPECT_EQ(validation(freeze_admission_settings(AdmissionConfig{}, {.base_units = units}), {"divu"}), "");
}

TEST(MissionPolicy, ExplicitEntriesNarrowButNeverWiden) {
  struct Case {
    const char* name;
    CapEntry configured;
    const char* cap;        // the configured cap of ("divu", 0)
    const char* effective;  // effective_caps of ("divu", 0)
    bool divu_fails;
  };
  const Case cases[] = {
      {"explicit restriction", cap_pair(std::int64_t{3}, std::int64_t{3}), "3,3", "3,3", true},
      {"explicit pair above the plan", cap_pair(std::int64_t{50}, std::int64_t{50}), "5,5", "5,5", false},
      {"float default values are the default", cap_pair(5.0, 5.0), "5,5", "5,5", false},
      {"a bare number", SettingValue{std::int64_t{7}}, "int:0,int:0", "none", true},
      {"not two positive amounts", cap_pair(std::int64_t{0}, std::int64_t{5}), "int:0,int:5", "none", true},
      {"no value", CapEntry{}, "none", "none", true},
  };
  for (const auto& c : cases) {
    const AdmissionConfig config = config_with({"divu", 0}, c.configured);
    EXPECT_EQ(show(*configured_policy(config, {}).caps.find("divu", 0)), c.cap) << c.name;
    const AdmissionSettings settings = freeze_admission_settings(config);
    EXPECT_EQ(show(effective_caps(settings, "divu", 0)), c.effective) << c.name;
    EXPECT_EQ(validation(settings, {"divu", "rirudi"}),
              c.divu_fails ? "Divu: configuração fora da política; missão não iniciada." : "")
        << c.name;
    EXPECT_EQ(validation(settings, {"rirudi", "original"}), "") << c.name;
  }
}

TEST(MissionPolicy, RestrictionSurvivesAChangeOfUnits) {
  const AdmissionConfig config = config_with({"divu", 0}, cap_pair(std::int64_t{3}, std::int64_t{3}));
  EXPECT_EQ(show(*configured_policy(config, {{"divu", 10.0}}).caps.find("divu", 0)), "3,3");
  EXPECT_EQ(show(*configured_policy(config, {{"divu", 2.0}}).caps.find("divu", 0)), "2.0,2.0");
  // A nominal plan of zero or below cannot be compared with the restriction: a
  // wrong-kind error, while the same units with the entry at its default pass.
  for (const double unit : {0.0, -5.0}) {
    EXPECT_THROW(configured_policy(config, {{"divu", unit}}), PolicyTypeError) << unit;
    EXPECT_NO_THROW(configured_policy(AdmissionConfig{}, {{"divu", unit}})) << unit;
  }
}

TEST(MissionPolicy, MissingLevelsAndUnknownKeysFail) {
  AdmissionConfig without;
  CapsTable caps;
  for (const auto& [key, entry] : without.strategy_level_caps)
    if (!(key.strategy == "reraza" && key.level == 1)) caps.set(key, entry);
  without.strategy_level_caps = caps;
  const AdmissionSettings missing = freeze_admission_settings(without);
  EXPECT_EQ(show(effective_caps(missing, "reraza", 1)), "none");
  EXPECT_EQ(validation(missing, {"reraza"}), "Reraza: configuração fora da política; missão não iniciada.");

  const AdmissionSettings defaults = freeze_admission_settings(AdmissionConfig{});
  EXPECT_EQ(validation(defaults, {"divu", "roleta"}), "Roleta: configuração fora da política; missão não iniciada.");
  // No level-2 plan exists: a mission with two Original recoveries fails.
  const AdmissionSettings two =
      freeze_admission_settings(AdmissionConfig{}, {.original_recoveries = 2, .continuous = true});
  EXPECT_EQ(validation(two, {"original"}), "Original: configuração fora da política; missão não iniciada.");
  const AdmissionSettings none = defaults.replace([](auto& f) { f.strategy_level_plans = nullptr; });
  EXPECT_NE(validation(none, {"divu"}), "");
}

TEST(MissionPolicy, FirstFailingStrategyInPriorityOrder) {
  AdmissionConfig config;
  config.strategy_level_caps.set({"rerive", 0}, cap_pair(std::int64_t{1}, std::int64_t{1}));
  config.strategy_level_caps.set({"divu", 1}, cap_pair(std::int64_t{1}, std::int64_t{1}));
  config.strategy_level_caps.set({"original", 0}, cap_pair(std::int64_t{1}, std::int64_t{1}));
  const AdmissionSettings settings = freeze_admission_settings(config);
  EXPECT_EQ(validation(settings, {"rerive", "original", "divu"}),
            "Divu: configuração fora da política; missão não iniciada.");
  EXPECT_EQ(validation(settings, {"original", "rerive"}),
            "Rerive: configuração fora da política; missão não iniciada.");
}

TEST(MissionPolicy, EffectiveCapsWithOverrideAndBalance) {
  const AdmissionSettings defaults = freeze_admission_settings(AdmissionConfig{});
  EXPECT_EQ(show(effective_caps(defaults, "rerive", 0, D("300"))), "3.00,6.00");
  EXPECT_EQ(show(effective_caps(defaults, "rerive", 0, D("1000"))), "5,10");
  EXPECT_EQ(show(effective_caps(defaults, "rerive", 0)), "5,10");
  EXPECT_EQ(show(effective_caps(defaults, "rerive", 0, D("-1"))), "5,10");
  EXPECT_EQ(show(effective_caps(defaults, "ardelo", 0, D("0"))), "0.00,0.00");
  EXPECT_EQ(show(effective_caps(defaults, "divu", 0, D("10"))), "5,5");
  EXPECT_EQ(show(effective_caps(defaults, "original", 1, D("10"))), "30,150");
  EXPECT_EQ(show(effective_caps(defaults, "original", 2)), "none");

  auto with_override = [&](CapEntry override) { return defaults.replace([&](auto& f) { f.cap_override = override; }); };
  EXPECT_EQ(show(effective_caps(with_override(cap_pair({}, std::int64_t{4})), "rerive", 0)), "5,4");
  EXPECT_EQ(show(effective_caps(with_override(cap_pair(std::int64_t{0}, {})), "rerive", 0)), "0,10");
  EXPECT_EQ(show(effective_caps(with_override(cap_pair(std::string("x"), {})), "rerive", 0)), "0,10");
  EXPECT_EQ(show(effective_caps(with_override(std::vector<SettingValue>{D("1"), D("1"), D("1")}), "rerive", 0)),
            "none");
  EXPECT_EQ(show(effective_caps(with_override(SettingValue{D("1")}), "rerive", 0)), "none");
}

TEST(MissionPolicy, TargetCounts) {
  EXPECT_EQ(target_count("original"), 5);
  EXPECT_EQ(target_count("ardelo"), 2);
  EXPECT_EQ(target_count("rerive"), 2);
  EXPECT_EQ(target_count("rirudi"), 1);
  EXPECT_EQ(target_count("roleta"), 1);
}

}  // namespace
}  // namespace kvaro
