// The providers' names and what each table offers, the footer format chosen
// for each provider, the neutral proof of a Playtech reading, and the plan
// click snapshot's footer branches built from the formats.
#include "reduvuze_ved/table/footer_format.hpp"

#include <gtest/gtest.h>

#include <string>

#include "reduvuze_ved/execution/plan_click_snapshot.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"

namespace kvaro::table {
namespace {

using providers::FooterFamily;
using providers::Provider;

TEST(ProviderKind, NamesReadBackAndAnyOtherTextIsNoProvider) {
  for (const Provider p :
       {Provider::playtech, Provider::evolution, Provider::pragmatic, Provider::ezugi, Provider::skywind})
    EXPECT_EQ(providers::provider_from_text(providers::provider_text(p)), p) << providers::provider_text(p);
  for (const char* other : {"", "Playtech", " playtech", "playtech ", "playtechone", "evo", "EZUGI"}) {
    EXPECT_EQ(providers::provider_from_text(other), std::nullopt) << other;
    EXPECT_EQ(footer_format_for(other), nullptr) << other;
    EXPECT_FALSE(providers::has_footer_reader(other)) << other;
    EXPECT_FALSE(providers::is_watch_only_provider(other)) << other;
    EXPECT_FALSE(providers::has_dealer_round_state(other)) << other;
  }
}

TEST(ProviderKind, EachProviderGetsItsFooterAndItsFormat) {
  struct Case {
    const char* provider;
    std::optional<FooterFamily> family;
    const char* kind;  // the format's footer kind; nullptr: no format
    bool watch_only;
    bool round_state;
  };
  const Case cases[] = {
      {"playtech", FooterFamily::playtech, "playtech", false, true},
      {"evolution", FooterFamily::evolution, "evolution", false, false},
      {"ezugi", FooterFamily::evolution, "evolution", false, false},
      {"pragmatic", std::nullopt, nullptr, true, false},
      {"skywind", std::nullopt, nullptr, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(providers::footer_family(c.provider), c.family) << c.provider;
    EXPECT_EQ(providers::has_footer_reader(c.provider), c.family.has_value()) << c.provider;
    EXPECT_EQ(providers::is_watch_only_provider(c.provider), c.watch_only) << c.provider;
    EXPECT_EQ(providers::has_dealer_round_state(c.provider), c.round_state) << c.provider;
    const FooterFormat* format = footer_format_for(c.provider);
    if (!c.kind) {
      EXPECT_EQ(format, nullptr) << c.provider;
      continue;
    }
    ASSERT_NE(format, nullptr) << c.provider;
    EXPECT_EQ(format->footer_kind(), c.kind) << c.provider;
    EXPECT_EQ(format->rereads_unreadable(), c.family == FooterFamily::playtech) << c.provider;
  }
  EXPECT_EQ(footer_format_for("evolution"), footer_format_for("ezugi"));
}

TEST(FooterProofs, APlaytechReadingKeepsItsMoneyAndTokens) {
  const providers::PlaytechFinancialSnapshot shown{Decimal::from_text("95.00"), Decimal::from_text("5"), "page:2",
                                                   "frame:7", Decimal::from_text("10")};
  const FooterProof proof = footer_proof_of(shown);
  EXPECT_EQ(proof, (FooterProof{Provider::playtech, Decimal::from_text("95.00"), Decimal::from_text("5"), "page:2",
                                "frame:7"}));
  EXPECT_EQ(proof.balance.to_string(), "95.00");  // the digits the footer shows, for the journal
  providers::PlaytechFinancialSnapshot after_win = shown;
  after_win.stake.reset();
  EXPECT_EQ(footer_proof_of(after_win).stake, std::nullopt);  // an absent stake field is not 0
}

TEST(FooterProofs, TheClickSnapshotAsksEachFormatsScriptByItsKind) {
  const std::string branches =
      std::string("    if (request.financial === 'playtech') financial = ") + PLAYTECH_FINANCIAL_SNAPSHOT_JS +
      ";\n    else if (request.financial === 'evolution') financial = " + EVOLUTION_FINANCIAL_SNAPSHOT_JS +
      ";\n  } catch (e) {\n";
  EXPECT_NE(execution::plan_click_snapshot_js().find("  try {\n" + branches), std::string::npos);
}

}  // namespace
}  // namespace kvaro::table
