// The words of settling an uncertain bet by hand: the claim against the recorded
// evidence, the typed number and the question before the settlement.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gui/mission/reconciliation_texts.hpp"

namespace kvaro::gui::mission_texts {
namespace {

TEST(ReconciliationTexts, OnlyAsciiDigitsFrom0To36AreANumber) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases{
      {"7", 7},
      {"07", 7},
      {"0", 0},
      {"00", 0},
      {"36", 36},
      {"0000036", 36},
      {"37", std::nullopt},
      {"-1", std::nullopt},
      {"+7", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7.0", std::nullopt},
      {"", std::nullopt},
      {"3a", std::nullopt},
      {"\xef\xbc\x97", std::nullopt},  // full-width seven
      {"\xc2\xb2", std::nullopt},      // superscript two
      {"\xd9\xa7", std::nullopt},      // Arabic-Indic seven
      {"99999999999999999999", std::nullopt}};
  for (const auto& [answer, number] : cases) EXPECT_EQ(reconciliation_number(answer), number) << answer;
}

TEST(ReconciliationTexts, ClaimsAgainstTheEvidenceAndQuestions) {
  EXPECT_EQ(evidence_conflict(true, journal::attempt_state_from_text("reconciled_no_effect")).value_or("").substr(0, 8),
            "APARECEU");
  EXPECT_EQ(evidence_conflict(false, journal::attempt_state_from_text("confirmed")).value_or("").substr(0, 10),
            "SEM EFEITO");
  EXPECT_EQ(evidence_conflict(false, journal::attempt_state_from_text("reconciled_effect")).value_or("").substr(0, 10),
            "SEM EFEITO");
  EXPECT_FALSE(evidence_conflict(false, journal::attempt_state_from_text("reconciled_no_effect")));
  EXPECT_FALSE(evidence_conflict(true, journal::attempt_state_from_text("confirmed")));
  EXPECT_FALSE(evidence_conflict(true, journal::attempt_state_from_text("reconciled_unresolved")));

  EXPECT_FALSE(asks_number(journal::attempt_state_from_text("reconciled_no_effect")));
  EXPECT_TRUE(asks_number(journal::attempt_state_from_text("confirmed")));
  EXPECT_EQ(reconciliation_question(journal::attempt_state_from_text("reconciled_no_effect"), 0),
            "Concluir SEM EFEITO: nada foi apostado e não há resultado a informar?\nApostas reais continuam OFF.");
  EXPECT_EQ(reconciliation_question(journal::attempt_state_from_text("confirmed"), 7),
            "Confirma que a aposta teve efeito e o resultado atribuível foi 7?\nApostas reais continuam OFF.");
  for (const char* state : {"reconciled_effect", "reconciled_unresolved"}) {
    EXPECT_EQ(reconciliation_question(journal::attempt_state_from_text(state), 0),
              "Confirma o resultado atribuível 0? Efeito parcial ou incerto será liquidado conservadoramente: sem "
              "prêmio e com perda do total reservado.\nApostas reais continuam OFF.")
        << state;
  }
}

}  // namespace
}  // namespace kvaro::gui::mission_texts
