// A round lost on an open socket: the table's own rhythm, learnt from the receipt times of
// its numbers, and the settlement window after the clicks. A number that comes well over
// one round of the table after the one before it, or more than 50 s after the clicks, is
// not the bet's round's: the bet goes to the bet check in every book, and the user is told.
#include <cctype>
#include <optional>
#include <ostream>

#include "../reduvuze_ved/session/session_fixtures.hpp"
#include "../support/book_reconciliation.hpp"
#include "mission/table_rhythm.hpp"
#include "runner_fixture.hpp"

namespace kvaro::testing {
namespace {

using mission::TableRhythm;

TEST(TableRhythm, JudgesANumberByTheRoundItsTableKeeps) {
  struct Case {
    const char* name;
    std::vector<double> received;  // receipt times of consecutive numbers
    bool last_late;
    std::optional<double> round;  // the round learnt before the last number
  };
  const Case cases[] = {
      {"too few rounds known to judge", {0, 22, 44, 88}, false, std::nullopt},
      {"a short table: the next round's number", {0, 22, 44, 66, 88, 110}, false, 22.0},
      {"a short table: a round lost", {0, 22, 44, 66, 88, 132}, true, 22.0},
      {"a slow table: 60 s is its next round", {0, 45, 90, 135, 180, 240}, false, 45.0},
      {"a slow table: a round lost", {0, 45, 90, 135, 180, 270}, true, 45.0},
      {"jitter of a live dealer", {0, 20, 46, 66, 90, 120}, false, 22.0},
      // Numbers taken in one burst are no round: the rhythm stays unknown.
      {"a burst teaches nothing", {0, 0.1, 0.2, 0.3, 0.4, 22}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableRhythm rhythm;
    for (std::size_t i = 0; i + 1 < c.received.size(); ++i) EXPECT_FALSE(rhythm.observe(c.received[i]));
    EXPECT_EQ(rhythm.round_seconds(), c.round);
    const std::optional<TableRhythm::Late> late = rhythm.observe(c.received.back());
    EXPECT_EQ(late.has_value(), c.last_late);
    if (late) EXPECT_DOUBLE_EQ(late->round_s, *c.round);
  }
  // A late interval is not learnt as a round, and a reset forgets the table.
  TableRhythm rhythm;
  for (double t : {0.0, 22.0, 44.0, 66.0, 88.0}) rhythm.observe(t);
  ASSERT_TRUE(rhythm.observe(200.0));
  EXPECT_EQ(rhythm.round_seconds(), 22.0);
  EXPECT_FALSE(rhythm.observe(222.0));
  rhythm.reset();
  EXPECT_EQ(rhythm.round_seconds(), std::nullopt);
  EXPECT_FALSE(rhythm.observe(1000.0));
}

struct LostRoundCase {
  const char* name;
  std::optional<double> round;  // the rhythm of the numbers before the bet; none: no rhythm
  double next_after;            // the next number, seconds after the number before the bet
  bool settles;
  const char* told;  // the start of the text the user sees; empty when the bet settles
};

// The case's name, as the test's name shows it.
void PrintTo(const LostRoundCase& c, std::ostream* os) {
  for (const char* p = c.name; *p != '\0'; ++p) *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

class LostRound : public BetPathTest, public ::testing::WithParamInterface<LostRoundCase> {};

// A browser bet on a table without a dealer phase to read (no round watch), clicked 5 s
// after the number before it.
TEST_P(LostRound, ANumberAfterALostRoundLeavesTheBetUncertainInEveryBook) {
  const LostRoundCase& c = GetParam();
  test::TempDir storage;
  const MissionTable table = mission_table(storage.path());
  const std::shared_ptr<session::SingleTableSession>& session = table.session;
  ledger_path = dm().ledger_file("ana");  // the profile's own, which the books' reader reads
  open_ledger(std::nullopt);
  // The table's numbers before the bet, received on its rhythm by the browser mission.
  r().set_backend(mission::MissionBackend::chromium);
  double at = loop_seconds();
  for (int n : kFiveReds) number(n, at += c.round.value_or(0.0));
  r().set_backend(mission::MissionBackend::generic);
  const Recommendation bet = r().recommend_with_reservation();
  ASSERT_TRUE(bet.is_bet()) << bet;
  r().confirm_legacy_bet(bet.strategy, bet.bet_size);
  Access::bet_clicks_done(r())["divu"] = at + 5.0;
  const std::string id = confirmed_browser_bet(session, table.mission_id, bet);
  r().browser_stop_calls.clear();
  drain();

  number(kBlack, at + c.next_after);
  const auto events = drain();
  EXPECT_EQ(of_kind<mission::Settled>(events).size(), c.settles ? 1u : 0u);
  EXPECT_EQ(shared->is_running.load(), c.settles);
  int told = 0;
  for (const auto& e : of_kind<mission::ErrorText>(events)) told += e.text.starts_with("Rodada perdida") ? 1 : 0;
  if (c.settles) {
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(r().browser_stop_calls.empty());
  } else {
    EXPECT_EQ(told, 1) << "told once";
    bool as_said = false;
    for (const auto& e : of_kind<mission::ErrorText>(events)) as_said |= e.text.starts_with(c.told);
    EXPECT_TRUE(as_said) << c.told;
    EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"settlement_uncertain"});
    EXPECT_TRUE(session->settlement_uncertain_detail());
    expect_books_uncertain(read_books(data, "ana", storage.path()), 0, 0.0, 5.0, "rodada perdida");
    // The bet check: the lost round's number was a black, on which the attempt lost.
    dm().end_session("settlement_uncertain", engine().status_snapshot()->bankroll);
    ASSERT_TRUE(session->reconcile_settlement(id, std::int64_t{kBlack}).ok);
    const std::optional<session::SettledAttempt> settled = session->settled_attempt(id);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(r().book_attempt_settlement(*settled));
    expect_books_settled(read_books(data, "ana", storage.path()), 1, -5.0, "rodada perdida conferida");
  }
  r().set_browser_session(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, LostRound,
    ::testing::Values(LostRoundCase{"on a 22 s table, its own round's number", 22.0, 22.0, true, ""},
                      // 39 s after the clicks, inside the settlement window: only the rhythm tells.
                      LostRoundCase{"a 22 s table, a round lost", 22.0, 44.0, false,
                                    "Rodada perdida: o número 2 chegou 44s"},
                      LostRoundCase{"no rhythm known, 45 s after the clicks", std::nullopt, 50.0, true, ""},
                      LostRoundCase{"no rhythm known, 51 s after the clicks", std::nullopt, 56.0, false,
                                    "Rodada perdida: o número chegou 51s depois dos cliques"}),
    [](const ::testing::TestParamInfo<LostRoundCase>& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace kvaro::testing
