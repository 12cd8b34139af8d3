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

}  // namespace
}  // namespace kvaro::test
