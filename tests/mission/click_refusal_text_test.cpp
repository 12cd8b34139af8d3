// What the user is told of a bet whose clicks were refused: every reason the page
// controller gives is the table's or the program's, in words without a code, and the
// cause told of one bet is the table's refusal before any stop the program made after it,
// also when a later run reads it back from the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../reduvuze_ved/journal/journal_fixtures.hpp"
#include "mission/click_refusal_text.hpp"
#include "reduvuze_ved/journal/journal_questions.hpp"

namespace kvaro::mission {
namespace {

using journal::ClickRejection;
using Found = std::vector<std::optional<ClickRejection>>;

constexpr const char* kCheckAdvice =
    ". Olhe a mesa: se alguma ficha desta aposta ficou, responda EFEITO; se nada ficou, SEM EFEITO.";
constexpr const char* kNothingToDo =
    ". Nenhuma ficha foi colocada e a missão segue: nada a fazer, o Kvaro aposta de novo no próximo sinal.";
constexpr const char* kLookAtTheTable =
    ". Nenhuma ficha foi colocada e a missão segue. Olhe a mesa: ela precisa estar aberta, à vista e com as fichas "
    "e os alvos visíveis para o Kvaro apostar de novo no próximo sinal.";

TEST(ClickRefusalText, EveryReasonIsTheTablesOrTheProgramsInWordsWithWhatToDo) {
  const std::vector<ClickRejection> table = {ClickRejection::click_rejected_round_closed,
                                             ClickRejection::click_rejected_round_closing,
                                             ClickRejection::click_rejected_plan_wont_fit};
  // Where the program no longer knew what the table showed: the user looks at it.
  const std::vector<ClickRejection> unseen = {
      ClickRejection::click_rejected_frame_page_gone,   ClickRejection::click_rejected_frame_gone,
      ClickRejection::click_rejected_frame_rebound,     ClickRejection::click_rejected_frame_lifecycle,
      ClickRejection::click_rejected_table_changed,     ClickRejection::click_rejected_table_identity_unknown,
      ClickRejection::click_rejected_frame_viewport,    ClickRejection::click_rejected_frame_fingerprint,
      ClickRejection::click_rejected_element_not_found, ClickRejection::click_rejected_chip_not_visible,
      ClickRejection::click_rejected_financial_context, ClickRejection::click_rejected_dom_timeout,
      ClickRejection::click_rejected_snapshot_stale,    ClickRejection::click_rejected_snapshot_invalid};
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
    const std::string first_click = click_refusal_first_click_text(rejection);
    const bool look = rejection && std::find(unseen.begin(), unseen.end(), *rejection) != unseen.end();
    EXPECT_TRUE(stopped.starts_with(by_table ? "A mesa recusou a aposta: " : "O Kvaro interrompeu a aposta: "))
        << stopped;
    EXPECT_TRUE(check.starts_with(by_table ? "Conferir aposta: a mesa recusou a aposta, pois "
                                           : "Conferir aposta: o Kvaro interrompeu a aposta, pois "))
        << check;
    EXPECT_TRUE(check.ends_with(kCheckAdvice)) << check;
    EXPECT_TRUE(stopped.ends_with("antes de começar outra missão.")) << stopped;
    EXPECT_TRUE(placed_none.ends_with("a aposta ficou SEM EFEITO e a missão segue.")) << placed_none;
    // The first click's line: the same cause in the same words, then what to do.
    const std::string cause = stopped.substr(0, stopped.find(". A missão parou."));
    EXPECT_EQ(first_click, cause + (look ? kLookAtTheTable : kNothingToDo));
    for (const std::string& text : {stopped, placed_none, check, first_click}) {
      EXPECT_EQ(text.find("click_rejected"), std::string::npos) << text;
      EXPECT_EQ(text.find('_'), std::string::npos) << text;
    }
  }
  // The panel's lines for the round the table closed during the clicks: at the first
  // click, and past it, beside the check.
  EXPECT_EQ(click_refusal_first_click_text(ClickRejection::click_rejected_round_closed),
            std::string("A mesa recusou a aposta: a rodada já estava fechada para apostas quando o clique ia sair") +
                kNothingToDo);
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

// A later run reads the refusal back from the refused attempt's own events: the failed
// click's recorded reason through the program's catalogue, the table's refusal before a
// stop of the program recorded after it; a failure that refused nothing, or a reason
// the program does not know, leaves the plain check. Each row's attempt shares the
// journal with the others' refusals, which its read never takes.
TEST(ClickRefusalText, TheCauseToldAgainIsTheOneTheAttemptsEventsRecorded) {
  constexpr auto closed = ClickRejection::click_rejected_round_closed;
  struct Row {
    const char* name;
    const char* failed;   // the reason the target click failed with
    const char* planted;  // a later failed click's reason written behind the journal's back
    Found found;
    std::optional<ClickRejection> told;
  };
  const Row rows[] = {
      {"the round closed", "click_rejected_round_closed", nullptr, {closed}, closed},
      {"the round closed, then a later stop of the program",
       "click_rejected_round_closed",
       "click_rejected_financial_context",
       {closed, ClickRejection::click_rejected_financial_context},
       closed},
      {"a refusal with no reason", "controller_click_rejected", nullptr, {std::nullopt}, std::nullopt},
      {"an exception refused nothing", "controller_exception", nullptr, {}, std::nullopt},
      {"a reason the program does not know",
       "controller_exception",
       "click_rejected_by_a_newer_build",
       {},
       std::nullopt},
  };
  test::TempDir tmp;
  test::ManualClock clock;
  std::vector<std::string> attempts;
  {
    RealBetJournal j(tmp.path(), "session-1", "run-1", test::creating(clock));
    int table = 0;
    for (const Row& row : rows) {
      auto context = test::divu_context("5.00", 2);
      context.table_id = "mesa" + std::to_string(++table);
      const JournalResult arm =
          j.create_arm(context.provider, context.table_id, std::string("5.00"), std::string("5.00"), 300.0);
      ASSERT_TRUE(arm.ok) << row.name;
      const std::string id = j.admit_attempt(arm.arm_id, context).attempt_id;
      ASSERT_TRUE(j.start_click(id, std::int64_t{0}, std::string("chip"), std::string("chipsPanel.chip5")).ok);
      ASSERT_TRUE(j.complete_click(id, std::int64_t{0}).ok);
      ASSERT_TRUE(j.start_click(id, std::int64_t{1}, std::string("target"), std::string("playtech.bet.black")).ok);
      ASSERT_TRUE(j.fail_click(id, std::int64_t{1}, std::string(row.failed)).ok) << row.name;
      ASSERT_TRUE(j.mark_uncertain(id, std::string("execution_interrupted")).ok) << row.name;
      attempts.push_back(id);
    }
  }
  // The program killed and started again: its recovery's events come after the refusal.
  clock.advance(600.0);
  ASSERT_TRUE(RealBetJournal(tmp.path(), "session-2", "run-2", test::existing(clock)).recover().ok);
  {
    test::RawDb db(test::db_file(tmp.path()));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
      if (!rows[k].planted) continue;
      ASSERT_EQ(db.exec("INSERT INTO audit_events (event_type, event_at, attempt_id, run_id, click_index, "
                        "reason_code) VALUES ('click_failed', '2030-01-01T00:00:00+00:00', '" +
                        attempts[k] + "', 'run-2', 1, '" + rows[k].planted + "')"),
                SQLITE_OK)
          << db.message;
    }
  }
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const Row& row = rows[k];
    SCOPED_TRACE(row.name);
    const Found found = journal::click_refusals(tmp.path(), attempts[k]);
    EXPECT_EQ(found, row.found);
    EXPECT_EQ(first_click_cause(found), row.told);
  }
  // The line told after the restart is the one the refusing run told.
  EXPECT_EQ(click_refusal_check_text(first_click_cause(journal::click_refusals(tmp.path(), attempts[1]))),
            click_refusal_check_text(closed));
  test::TempDir empty;
  EXPECT_TRUE(journal::click_refusals(empty.path(), attempts[0]).empty()) << "no journal, nothing to tell";
}

}  // namespace
}  // namespace kvaro::mission
