// The stop loss's references: a new mission forgets both, an Original-zero
// mission's own reference follows the admission's, and a submission that
// wrote nothing puts both back.
#include <gtest/gtest.h>

#include <optional>

#include "reduvuze_ved/session/loss_reference.hpp"

namespace kvaro::test {
namespace {

using session::LossReference;

TEST(LossReference, AMissionStartsWithoutReferencesAndARestorePutsThemBack) {
  AnnotatedRecursiveMutex owner;
  LossReference references(owner);
  references.start(Decimal::from_text("0.5"));
  references.fix(Decimal(100), false);  // not an Original-zero mission
  EXPECT_EQ(references.reference(), Decimal(100));
  EXPECT_EQ(references.zero_reference(), std::nullopt);
  references.fix(Decimal(80), true);
  EXPECT_EQ(references.zero_reference(), Decimal(80));
  references.restore(Decimal(100), std::nullopt);
  EXPECT_EQ(references.reference(), Decimal(100));
  EXPECT_EQ(references.zero_reference(), std::nullopt);

  references.set_stop_pct(Decimal::from_text("0.2"));  // the admission's fraction alone
  EXPECT_EQ(references.zero_stop_pct(), Decimal::from_text("0.5"));
  references.set_zero_reference(Decimal(30));
  references.start(std::nullopt);
  EXPECT_EQ(references.reference(), std::nullopt);
  EXPECT_EQ(references.zero_reference(), std::nullopt);
  EXPECT_EQ(references.stop_pct(), std::nullopt);
  EXPECT_EQ(references.zero_stop_pct(), std::nullopt);
}

}  // namespace
}  // namespace kvaro::test
