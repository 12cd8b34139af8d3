// The balance-proof state without a browser: the proof rules over the
// session's grant and strict flag, and the one lock over the eight fields
// while the session writes them and a late page task reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_probe.hpp"

namespace kvaro::table {
namespace {

Decimal D(const char* text) { return Decimal::from_text(text); }

struct Reader {
  Reader()
      : controller(std::make_shared<ReduvuzeVEDController>(ReduvuzeVEDConfig{})),
        probe(controller),
        reader(controller, probe) {}
  std::shared_ptr<ReduvuzeVEDController> controller;
  TableProbe probe;
  FooterReader reader;
};

const std::string MAP(64, 'a');
const PlaytechFinancialSnapshot NO_STAKE{D("99.50"), std::nullopt, "page:1", "frame:1", std::nullopt};

std::optional<Decimal> stake_after(FooterReader& r, const PlaytechFinancialSnapshot& s,
                                   const std::optional<std::string>& signal = std::nullopt) {
  return std::get<PlaytechFinancialSnapshot>(r.absent_stake_as_zero(FinancialSnapshot(s), MAP, signal)).stake;
}

TEST(BalanceProofRules, AbsentStakeCountsAsZeroOnlyUnderItsProof) {
  Reader f;
  FooterReader& r = f.reader;
  EXPECT_FALSE(stake_after(r, NO_STAKE)) << "no grant";
  r.set_playtech_absent_stake_grant(AbsentStakeGrant{MAP, "sig", std::nullopt, std::nullopt});
  EXPECT_EQ(stake_after(r, NO_STAKE), D("0"));
  EXPECT_EQ(stake_after(r, NO_STAKE, "sig"), D("0"));
  EXPECT_FALSE(stake_after(r, NO_STAKE, "other")) << "a grant for another signal";
  r.set_playtech_absent_stake_grant(AbsentStakeGrant{std::string(64, 'b'), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_FALSE(stake_after(r, NO_STAKE)) << "a grant for another map";

  // Strict with an expected balance: only that balance, or the user's proof.
  r.set_original_zero_financial_required(true);
  r.set_playtech_absent_stake_grant(AbsentStakeGrant{MAP, std::nullopt, std::nullopt, D("100.00")});
  EXPECT_FALSE(stake_after(r, NO_STAKE));
  auto exact = NO_STAKE;
  exact.balance = D("100");
  EXPECT_EQ(stake_after(r, exact), D("0"));
  r.set_playtech_user_balance_proof(UserBalanceProof{MAP, f.controller->lifecycle_generation(), NO_STAKE});
  EXPECT_EQ(stake_after(r, NO_STAKE), D("0"));
  EXPECT_EQ(stake_after(r, exact), D("0")) << "the expected balance leaves the user's proof in place";
  EXPECT_TRUE(r.playtech_user_balance_proof());
  auto moved = NO_STAKE;
  moved.frame_token = "frame:2";
  EXPECT_FALSE(stake_after(r, moved));
  EXPECT_FALSE(r.playtech_user_balance_proof()) << "the first other footer clears it";
  EXPECT_FALSE(stake_after(r, NO_STAKE)) << "and it stays cleared";

  // A win: only this session's settled payout, and only in strict mode.
  auto won = NO_STAKE;
  won.win = D("36");
  r.set_playtech_absent_stake_grant(AbsentStakeGrant{MAP, std::nullopt, D("36.00"), std::nullopt});
  EXPECT_EQ(stake_after(r, won), D("0"));
  r.set_original_zero_financial_required(false);
  EXPECT_FALSE(stake_after(r, won));
}

TEST(BalanceProofRules, StableProofHoldsForTheSameFooterAfterTheGap) {
  const PlaytechFinancialSnapshot won{D("100"), std::nullopt, "page:1", "frame:1", D("36")};
  const double now = monotonic_seconds();
  const StableProof proof{MAP, "g", won, now - 1.3};
  EXPECT_GE(stable_proof_age(proof, MAP, "g", FinancialSnapshot(won)).value_or(0), 1.3);
  EXPECT_FALSE(stable_proof_age(std::nullopt, MAP, "g", FinancialSnapshot(won)));
  EXPECT_FALSE(stable_proof_age(proof, std::string(64, 'b'), "g", FinancialSnapshot(won)));
  EXPECT_FALSE(stable_proof_age(proof, MAP, "h", FinancialSnapshot(won)));
  auto other = won;
  other.win = D("18");
  EXPECT_FALSE(stable_proof_age(proof, MAP, "g", FinancialSnapshot(other)));
  EXPECT_FALSE(stable_proof_age(StableProof{MAP, "g", won, now - 1.1}, MAP, "g", FinancialSnapshot(won)));
}

TEST(BalanceProofRules, FailureTypesHaveStablePythonNames) {
  const auto name = [](auto e) { return error_type_name(std::make_exception_ptr(e)); };
  EXPECT_EQ(name(PageTaskTimeout()), "_PageTaskTimeout");
  EXPECT_EQ(name(LifecycleStoppedError()), "RuntimeError");
  EXPECT_EQ(name(providers::FinancialSnapshotInvalid("playtech_financial_snapshot_invalid")), "RuntimeError");
  EXPECT_EQ(name(pw::TimeoutError("x", true)), "TimeoutError");
}

TEST(BalanceProofRules, NoConfirmationWithoutAConfirmableRefusal) {
  Reader f;
  EXPECT_FALSE(f.reader.balance_refusal_detail());
  const auto map = providers::SemanticCapabilityMap::create(
      "playtech", "mesa", "page:1", "frame:1", std::string(64, 'c'), providers::Viewport(1280, 720, 1.0), {}, {}, 1);
  EXPECT_FALSE(f.reader.confirm_user_balance(map, D("99.50")));
}

// The session's thread writes the grant, the user's proof and the stable proof
// while another thread, as a page task that already timed out, reads the grant
// and clears the user's proof. All eight fields sit behind the reader's one
// lock, so the threads never meet on a half-written value (the sanitizer pass
// runs this).
TEST(BalanceProofState, SessionWritesWhileALatePageTaskReads) {
  Reader f;
  FooterReader& r = f.reader;
  r.set_original_zero_financial_required(true);
  std::atomic<bool> done{false};
  std::thread session([&] {
    while (!done.load()) {
      r.set_playtech_absent_stake_grant(AbsentStakeGrant{MAP, "sig", std::nullopt, D("100.00")});
      r.set_playtech_user_balance_proof(UserBalanceProof{MAP, "", NO_STAKE});
      r.set_playtech_absent_stake_grant(std::nullopt);
      r.set_playtech_stable_proof(std::nullopt);
      r.set_original_zero_financial_required(false);
      r.set_original_zero_financial_required(true);
    }
  });
  int zeros = 0;
  auto moved = NO_STAKE;
  moved.balance = D("98");
  for (int i = 0; i < 20000; ++i) {
    if (stake_after(r, NO_STAKE)) ++zeros;
    stake_after(r, moved);  // clears the user's proof when it is held
  }
  done = true;
  session.join();
  SUCCEED() << zeros << " readings proven";
}

}  // namespace
}  // namespace kvaro::table
