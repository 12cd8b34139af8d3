// The Original-zero balance refresh: the checks before the footer is read.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

class SessionZeroBalance : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s = ready_session(tmp.path(), browser);
  std::atomic<int> revalidations{0};
  std::atomic<int> reads{0};

  void SetUp() override {
    browser->revalidation = [this] {
      ++revalidations;
      return table::TableIdentityRevalidation(true, "ok", 0);
    };
    browser->zero_balance = [this] {
      ++reads;
      return std::optional<Decimal>(dec("80.00"));
    };
  }
  void start() {
    session::MissionRequest r;
    r.bankroll = std::int64_t{100};
    s->start_mission(r);
    revalidations = 0;  // the start revalidates the table too
    reads = 0;
  }
};

TEST_F(SessionZeroBalance, NoMissionReadsNothing) {
  EXPECT_EQ(s->refresh_original_zero_balance(), std::nullopt);
  EXPECT_EQ(revalidations, 0);
  EXPECT_EQ(reads, 0);
}

TEST_F(SessionZeroBalance, RevalidatesThenReadsTheFooter) {
  start();
  EXPECT_EQ(s->refresh_original_zero_balance(), dec("80.00"));
  EXPECT_EQ(revalidations, 1);
  EXPECT_EQ(reads, 1);
  browser->zero_balance = [] { return std::optional<Decimal>(); };
  EXPECT_EQ(s->refresh_original_zero_balance(), std::nullopt);  // no proof: wait, no refusal
}

TEST_F(SessionZeroBalance, APendingAttemptRefuses) {
  start();
  const std::string id = clicked_attempt(*s->journal(), divu_context());
  s->reserve_attempt_exposure(id, dec("10.00"));
  EXPECT_EQ(reason_of([&] { s->refresh_original_zero_balance(); }), "attempt_reconciliation_required");
  EXPECT_EQ(reads, 0);
}

TEST_F(SessionZeroBalance, ConfirmedExposureSkipsTheTable) {
  start();
  const std::string id = clicked_attempt(*s->journal(), divu_context());
  ASSERT_TRUE(s->journal()->confirm_attempt(id, std::string("10.00"), std::string("90")).ok);
  s->reserve_attempt_exposure(id, dec("10.00"));
  ASSERT_FALSE(s->confirmed_exposure().empty());
  EXPECT_EQ(s->refresh_original_zero_balance(), std::nullopt);
  EXPECT_EQ(revalidations, 0);
  EXPECT_EQ(reads, 0);
}

TEST_F(SessionZeroBalance, AFooterOnlyPreflightRefusalOnAStillArmedArmMeansWaiting) {
  start();
  RealBetJournal& j = *s->journal();
  const AttemptContext context = divu_context();
  const auto arm = [&] {
    return j.create_arm(context.provider, context.table_id, std::string("900.00"), std::string("900.00"), 300.0).arm_id;
  };
  plan::StrategyExecutionPlan plan;
  plan.signal_id = "sig-1";
  const std::string hash = table_map().map_sha256();

  const std::string armed = arm();
  struct Case {
    std::optional<std::pair<std::string, std::string>> marker;
    bool expected;
  };
  for (const Case& c : {Case{{{hash, "sig-1"}}, true}, Case{std::nullopt, false}, Case{{{hash, "sig-0"}}, false},
                        Case{{{std::string(64, 'f'), "sig-1"}}, false}}) {
    browser->preflight_drift = c.marker;
    EXPECT_EQ(s->original_zero_preflight_unadmitted(plan, armed), c.expected);
    EXPECT_FALSE(browser->preflight_drift);  // taken, whatever the answer
    EXPECT_FALSE(s->original_zero_preflight_unadmitted(plan, armed));
  }

  const std::string disarmed = arm();
  ASSERT_TRUE(j.disarm_arm(disarmed, std::string("operator_disarmed")).ok);
  const std::string admitted = arm();
  ASSERT_TRUE(j.admit_attempt(admitted, context).ok);
  for (const std::string& other : {disarmed, admitted, std::string("6c2f0b8e-1d3a-4b5c-9e7f-0a1b2c3d4e5f")}) {
    browser->preflight_drift = std::make_pair(hash, std::string("sig-1"));
    EXPECT_FALSE(s->original_zero_preflight_unadmitted(plan, other)) << other;
  }
}

}  // namespace
}  // namespace kvaro::test
