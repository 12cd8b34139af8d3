// What the user is told of a bet whose clicks were refused: every reason the page
// controller gives is the table's or the program's, in words without a code, and the
// cause told of one bet is the table's refusal before any stop the program made after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mission/click_refusal_text.hpp"

namespace kvaro::mission {
namespace {

using journal::ClickRejection;
using Found = std::vector<std::optional<ClickRejection>>;

constexpr const char* kCheckAdvice =
    ". Olhe a mesa: se alguma ficha desta aposta ficou, responda EFEITO; se nada ficou, SEM EFEITO.";

TEST(ClickRefusalText, EveryReasonIsTheTablesOrTheProgramsInWordsWithWhatToDo) {
  const std::vector<ClickRejection> table = {ClickRejection::click_rejected_round_closed,
                                             ClickRejection::click_rejected_round_closing,
                                             ClickRejection::click_rejected_plan_wont_fit};
  std::vector<std::optional<ClickRejection>> all = {std::nullopt};
  for (std::size_t k = 0; k < journal::kClickRejectionCount; ++k) all.emplace_back(static_cast<ClickRejection>(k));
  for (const std::optional<ClickRejection>& rejection : all) {
    const std::string code = rejection ? std::string(journal::to_text(*rejection)) : "<none>";
    SCOPED_TRACE(code);
    const bool by_table = rejection && std::find(table.begin(), table.end(), *rejection) != table.end();
    if (rejection) EXPECT_EQ(is_table_refusal(*rejection), by_table);
    const std::string stopped = click_refusal_text(rejection);
    const std::string placed_none = click_refusal_text(rejection, ClickRefusalEnd::nothing_placed);
    const std::string check = click_refusal_check_text(rejection);
    EXPECT_TRUE(stopped.starts_with(by_table ? "A mesa recusou a aposta: " : "O Kvaro interrompeu a aposta: "))
        << stopped;
    EXPECT_TRUE(check.starts_with(by_table ? "Conferir aposta: a mesa recusou a aposta, pois "
                                           : "Conferir aposta: o Kvaro interrompeu a aposta, pois "))
        << check;
    EXPECT_TRUE(check.ends_with(kCheckAdvice)) << check;
    EXPECT_TRUE(stopped.ends_with("antes de começar outra missão.")) << stopped;
    EXPECT_TRUE(placed_none.ends_with("a aposta ficou SEM EFEITO e a missão segue.")) << placed_none;
    for (const std::string& text : {stopped, placed_none, check}) {
      EXPECT_EQ(text.find("click_rejected"), std::string::npos) << text;
      EXPECT_EQ(text.find('_'), std::string::npos) << text;
    }
  }
  // The panel's line for the round the table closed during the clicks.
  EXPECT_EQ(click_refusal_check_text(ClickRejection::click_rejected_round_closed),
            std::string("Conferir aposta: a mesa recusou a aposta, pois a rodada já estava fechada para apostas "
                        "quando o clique ia sair") +
                kCheckAdvice);
}

TEST(ClickRefusalText, TheCauseToldIsTheTablesRefusalBeforeAnyLaterStopOfTheProgram) {
  constexpr auto closed = ClickRejection::click_rejected_round_closed;
  constexpr auto closing = ClickRejection::click_rejected_round_closing;
  constexpr auto footer = ClickRejection::click_rejected_financial_context;
  constexpr auto timeout = ClickRejection::click_rejected_dom_timeout;
  constexpr auto frame = ClickRejection::click_rejected_frame_gone;
  struct Row {
    const char* name;
    Found found;
    std::optional<ClickRejection> told;
  };
  const Row rows[] = {
      {"nothing found", {}, std::nullopt},
      {"a refusal with no reason", {std::nullopt}, std::nullopt},
      {"the round closed alone", {closed}, closed},
      {"the round closed, then the footer did not show the bet", {closed, footer}, closed},
      {"the footer's stop told before the table's refusal", {footer, closed}, closed},
      {"no reason, then the round closed", {std::nullopt, closed}, closed},
      {"two table refusals: the first", {closing, closed}, closing},
      {"program stops only: the first", {timeout, frame, footer}, timeout},
      {"no reason, then a program stop", {std::nullopt, frame}, frame},
      {"a program stop, then the round closing", {frame, closing, footer}, closing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(first_click_cause(row.found), row.told);
  }
}

}  // namespace
}  // namespace kvaro::mission
