// The footer's money texts, signal ids, the Evolution validator and the log
// summary of a refused balance, against the values the footer shows.
#include "reduvuze_ved/providers/footer_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kvaro::providers {
namespace {

Decimal D(const char* text) { return Decimal::from_text(text); }

TEST(FooterMoney, EvolutionTextsReadExactly) {
  struct Case {
    const char* text;
    const char* amount;  // nullptr: none
  };
  const Case cases[] = {
      {"R$ 1.234,56", "1234.56"}, {"R$ 1234,56", "1234.56"}, {"1,234.56 BRL", "1234.56"},
      {"R$ 0,00", "0.00"},        {"R$ 5,00", "5.00"},       {"R$1,00", nullptr},
      {"12,00", nullptr},         {"BRL 5.00", nullptr},     {"R$ abc", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = financial_money_amount(c.text);
    if (!c.amount) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->to_string(), c.amount) << c.text;  // digits kept: "5.00", not "5"
  }
}

TEST(FooterMoney, PlaytechTextsSettleTheSeparatorByWhatFollows) {
  struct Case {
    std::string text;
    const char* amount;
  };
  std::string nbsp57;
  for (int i = 0; i < 57; ++i) nbsp57 += "\u00a0";
  const Case cases[] = {
      {"R$ 1.234,56", "1234.56"},
      {"R$1.234,56", "1234.56"},
      {"R$  1.234,56 ", "1234.56"},
      {"R$\u00a01.234,56", "1234.56"},   // no-break space
      {"\u3000R$ 1,234.56", "1234.56"},  // ideographic space counts as white space
      {"R$ 1.234", "1234"},
      {"R$ 1,234", "1234"},
      {"R$ 1,23", "1.23"},
      {"R$ 1.23", "1.23"},
      {"R$ 100", "100"},
      {"R$ 100,00", "100.00"},
      {"R$ 1.234,5", nullptr},
      {"R$ 1,5", nullptr},
      {"R$ 1,2345", nullptr},
      {"R$ 1 234,56", nullptr},
      {"R$ .50", nullptr},
      {"-R$ 5,00", nullptr},
      {"R$ -5,00", nullptr},
      {"1.234,56", nullptr},
      {"", nullptr},
      {"R$\u200b5,00", nullptr},  // a zero-width space is not white space for str.split()
      // Arabic-Indic digits: Python's \d would take them; this reader does not.
      {"R$ \u0665,\u0660\u0660", nullptr},
      // 65 code points that would collapse below 64: the raw length counts.
      {"R$ 5,00" + std::string(58, ' '), nullptr},
      // 64 code points (121 bytes): still read.
      {"R$ 5,00" + nbsp57, "5.00"},
  };
  for (const auto& c : cases) {
    const auto got = playtech_money_amount(c.text);
    if (!c.amount) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->to_string(), c.amount) << c.text;
  }
  EXPECT_EQ(*playtech_money_amount("R$ 100"), *playtech_money_amount("R$ 100,00"));
}

TEST(FooterSignals, OnlyKnownAttributeValueAndIndexZero) {
  EXPECT_TRUE(financial_signal_is_valid("data-role:balance:0", SignalKind::balance));
  EXPECT_TRUE(financial_signal_is_valid("aria-label:saldo:0", SignalKind::balance));
  EXPECT_TRUE(financial_signal_is_valid("data-testid:total-bet:0", SignalKind::stake));
  for (const char* refused : {"data-role:balance:1", "data-role:balance:00", "data-role:stake:0", "class:balance:0",
                              "data-role:Balance:0", "data-role:balance", ""}) {
    EXPECT_FALSE(financial_signal_is_valid(refused, SignalKind::balance)) << refused;
  }
  EXPECT_FALSE(financial_signal_is_valid("data-role:balance:0" + std::string(46, '0'), SignalKind::balance));
}

EvolutionFinancialSnapshot good_evolution() {
  return {"evolution",         "single", "R$ 1.234,56", "R$ 5,00", "page:1", "frame:1", "data-role:balance:0",
          "data-role:stake:0", true,     true};
}

TEST(FooterValidator, AcceptsTheFooterAndRefusesEveryBrokenRuleAlike) {
  EXPECT_EQ(validate_evolution_financial_snapshot(good_evolution()), good_evolution());
  using Edit = void (*)(EvolutionFinancialSnapshot&);
  const Edit edits[] = {
      [](auto& s) { s.provider = "ezugi"; },
      [](auto& s) { s.table_id = "table-1"; },
      [](auto& s) { s.balance_unique = false; },
      [](auto& s) { s.stake_unique = false; },
      [](auto& s) { s.balance_text = "R$ 1.234"; },
      [](auto& s) { s.stake_text = "R$  5,00"; },
      [](auto& s) { s.stake_text = " R$ 5,00"; },
      [](auto& s) { s.stake_text = "R$ 5,00 BRL"; },
      [](auto& s) { s.stake_text = "R$ -5,00"; },
      [](auto& s) { s.balance_text = "R$ " + std::string(59, '1') + ",00"; },
      [](auto& s) { s.page_token = "page:0"; },
      [](auto& s) { s.page_token = "page:01"; },
      [](auto& s) { s.page_token = "frame:1"; },
      [](auto& s) { s.frame_token = "page:1"; },
      [](auto& s) { s.balance_signal_id = "data-role:balance:1"; },
      [](auto& s) { s.stake_signal_id = "data-role:balance:0"; },
  };
  int i = 0;
  for (const Edit edit : edits) {
    auto s = good_evolution();
    edit(s);
    try {
      validate_evolution_financial_snapshot(s);
      ADD_FAILURE() << "edit " << i << " passed";
    } catch (const FinancialSnapshotInvalid& e) {
      EXPECT_STREQ(e.what(), "evolution_financial_snapshot_invalid") << i;
    }
    ++i;
  }
}

TEST(FooterSummary, WritesTheReadingByteForByte) {
  const PlaytechFinancialSnapshot after_win{D("1234.56"), std::nullopt, "page:1", "frame:1", D("10.00")};
  EXPECT_EQ(footer_summary(FinancialSnapshot(after_win), D("1244.56")),
            "rodap\u00e9: saldo R$1234.56, aposta \u2014, ganho R$10.00; esperado R$1244.56");
  EXPECT_EQ(footer_summary(FinancialSnapshot(good_evolution()), std::nullopt),
            "rodap\u00e9: saldo R$1234.56, aposta R$5.00");
  auto unreadable = good_evolution();
  unreadable.stake_text = "cinco";
  EXPECT_EQ(footer_summary(FinancialSnapshot(unreadable), std::nullopt), "rodap\u00e9: saldo R$1234.56, aposta \u2014");
  EXPECT_EQ(footer_summary(std::nullopt, D("50.00")), "rodap\u00e9: indispon\u00edvel; esperado R$50.00");
  EXPECT_EQ(footer_summary(std::nullopt, std::nullopt), "rodap\u00e9: indispon\u00edvel");
  const PlaytechFinancialSnapshot plain{D("100"), D("0.00"), "page:1", "frame:1", std::nullopt};
  EXPECT_EQ(footer_summary(FinancialSnapshot(plain), std::nullopt),
            "rodap\u00e9: saldo R$100, aposta R$0.00, ganho \u2014");
}

TEST(FooterRecords, PlaytechEqualityByValueAndAfterWin) {
  const PlaytechFinancialSnapshot a{D("100"), D("0"), "page:1", "frame:1", std::nullopt};
  const PlaytechFinancialSnapshot b{D("100.00"), D("0.00"), "page:1", "frame:1", std::nullopt};
  EXPECT_EQ(a, b);
  auto c = b;
  c.frame_token = "frame:2";
  EXPECT_NE(a, c);
  EXPECT_FALSE(a.after_win());
  const PlaytechFinancialSnapshot w{D("100"), std::nullopt, "page:1", "frame:1", D("36.00")};
  EXPECT_TRUE(w.after_win());
  EXPECT_NE(FinancialSnapshot(a), FinancialSnapshot(good_evolution()));
}

}  // namespace
}  // namespace kvaro::providers
