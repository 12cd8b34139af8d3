// The session's fixed vocabularies and the money rule of mission limits.
#include <gtest/gtest.h>

#include <algorithm>

#include "reduvuze_ved/session/mission_money.hpp"
#include "reduvuze_ved/session/session_error.hpp"
#include "reduvuze_ved/session/session_tables.hpp"

namespace kvaro::session {
namespace {

TEST(SessionTables, SetsAndLookups) {
  const auto count = [](RefusalSet set) {
    return std::count_if(all_refusal_codes().begin(), all_refusal_codes().end(),
                         [set](RefusalCode code) { return in_set(code, set); });
  };
  EXPECT_EQ(count(RefusalSet::INVALIDATIONS), 8);
  EXPECT_EQ(count(RefusalSet::OFF_REASONS), 6);
  EXPECT_EQ(count(RefusalSet::MISSION_STOP_REASONS), 11);
  EXPECT_EQ(count(RefusalSet::SUBMISSION_REASONS), 56);
  EXPECT_EQ(PUBLIC_CAPABILITIES().size(), 29u);
  EXPECT_FALSE(in_set(RefusalCode::mission_stopped, RefusalSet::SUBMISSION_REASONS));
  EXPECT_EQ(disarm_audit("insufficient_balance"), "bankroll_limit");
  EXPECT_EQ(disarm_audit("settlement_uncertain"), "attempt_reconciliation_required");
  EXPECT_EQ(disarm_audit("per_bet_cap_exceeded"), "execution_failed");
  EXPECT_EQ(disarm_audit("operator_disarmed"), "operator_disarmed");
}

TEST(SessionTables, AttemptIdIsMatchedWhole) {
  const std::string good = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_TRUE(is_attempt_id(good));
  for (const std::string bad :
       {std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), std::string("0f8fad5bd9cb469fa16570867728950e"),
        std::string("0f8fad5b-d9cb-369f-a165-70867728950e"), std::string("0f8fad5b-d9cb-469f-c165-70867728950e"),
        " " + good, good + " "})
    EXPECT_FALSE(is_attempt_id(bad)) << bad;
}

TEST(SessionTables, MissingCapabilities) {
  EXPECT_TRUE(is_transient_missing({"chip.5.00"}));
  EXPECT_TRUE(is_transient_missing({"chip.5.00", "chip.5.00"}));
  EXPECT_FALSE(is_transient_missing({}));
  EXPECT_FALSE(is_transient_missing({"chip.5.00", "chip.25"}));
  EXPECT_EQ(redact_missing({"chip.10", "chip.5", "secret.x", "chip.5", "chip.125.00", "street.4-9"}),
            (std::vector<std::string>{"capability_unavailable", "chip.5", "chip.125.00", "street.4-9"}));
}

TEST(SessionTables, MissionMoney) {
  EXPECT_EQ(mission_money(std::int64_t{5}).to_string(), "5");
  EXPECT_EQ(mission_money(std::string("12.30")).to_string(), "12.30");
  EXPECT_EQ(mission_money(0.1).to_string(), "0.1");
  EXPECT_EQ(mission_money(std::string("0")).to_string(), "0");
  EXPECT_EQ(mission_money(std::string("1.500")).to_string(), "1.500");
  for (const MissionValue bad :
       {MissionValue(true), MissionValue(std::string("abc")), MissionValue(std::string("NaN")),
        MissionValue(std::string("Infinity")), MissionValue(std::int64_t{-1}), MissionValue(std::string("0.001")),
        MissionValue(std::string("10.005")), MissionValue(-0.01), MissionValue()}) {
    try {
      mission_money(bad);
      ADD_FAILURE() << "accepted a bad amount";
    } catch (const SessionError& e) {
      EXPECT_EQ(e.reason_code(), "invalid_mission_limits");
    }
  }
}

}  // namespace
}  // namespace kvaro::session
