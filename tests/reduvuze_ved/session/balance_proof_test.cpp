// The session's balance: a known bankroll only ever falls at a mission's
// start, only a table reading is proof, and a proof is never replaced by a
// later reading.
#include <gtest/gtest.h>

#include <optional>

#include "reduvuze_ved/session/balance_proof.hpp"

namespace kvaro::test {
namespace {

using session::BalanceProof;

TEST(BalanceProof, AKnownBankrollOnlyFallsAtAMissionStart) {
  AnnotatedRecursiveMutex owner;
  BalanceProof balance(owner);
  balance.start(std::nullopt, false);  // nothing known yet: stays unknown
  EXPECT_EQ(balance.bankroll(), std::nullopt);
  balance.debit(Decimal(5));  // an unknown bankroll is not moved
  EXPECT_EQ(balance.bankroll(), std::nullopt);
  balance.start(Decimal(100), false);
  EXPECT_EQ(balance.bankroll(), Decimal(100));
  balance.start(Decimal(150), false);  // a larger stated bankroll is not taken
  EXPECT_EQ(balance.bankroll(), Decimal(100));
  balance.debit(Decimal(30));
  balance.start(Decimal(80), false);
  EXPECT_EQ(balance.bankroll(), Decimal(70));
  balance.credit(Decimal(60));
  balance.start(std::nullopt, false);  // none stated: the known one stays
  EXPECT_EQ(balance.bankroll(), Decimal(130));
}

TEST(BalanceProof, OnlyATableReadingProvesAndAProofStays) {
  AnnotatedRecursiveMutex owner;
  BalanceProof balance(owner);
  balance.start(Decimal(100), false);
  EXPECT_FALSE(balance.evidence().proven());
  balance.start(Decimal(100), true);
  EXPECT_TRUE(balance.evidence().proven());
  EXPECT_EQ(balance.evidence().balance(), SettingValue(Decimal(100)));
  balance.record_reading(Decimal(40));  // the bankroll follows, the proof stays
  EXPECT_EQ(balance.bankroll(), Decimal(40));
  EXPECT_EQ(balance.evidence().balance(), SettingValue(Decimal(100)));

  BalanceProof stated(owner);
  stated.start(Decimal(100), false);
  stated.record_reading(Decimal(40));
  EXPECT_TRUE(stated.evidence().proven());
  EXPECT_EQ(stated.evidence().balance(), SettingValue(Decimal(40)));
}

}  // namespace
}  // namespace kvaro::test
