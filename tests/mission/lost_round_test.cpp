// A round lost on an open socket: the table's own rhythm, learnt from the receipt times of
// its numbers, and the settlement window after the clicks. A number that comes past the
// table's limit after the one before it (longer than one of its rounds, shorter than two),
// or more than 50 s after the clicks, is not the bet's round's: the bet goes to the bet
// check in every book, and the user is told.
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

// A browser mission's play loop whose live source stamps each number with `clock`, the
// runner's ties to any earlier table forgotten.
std::shared_ptr<LiveLoop> clocked_live_loop(RecordingRunner& runner, const double& clock) {
  LiveNumberSourceOptions options;
  options.port = 0;
  options.receipt_clock = [&clock] { return clock; };
  auto live = std::make_shared<LiveLoop>();
  live->source = std::make_shared<LiveNumberSource>(options);
  runner.set_play_loop(live);
  runner.forget_table_ties();
  return live;
}

TEST(TableRhythm, JudgesANumberByBothSidesOfItsTablesRounds) {
  using State = TableRhythm::State;
  struct Case {
    const char* name;
    std::vector<double> received;  // receipt times of consecutive numbers
    State before_last;             // the rhythm's state before the last number
    bool last_late;
    std::optional<double> limit;  // the limit before the last number, once known
  };
  const Case cases[] = {
      {"too few rounds known to judge", {0, 22, 44, 66, 110}, State::learning, false, std::nullopt},
      {"a 22 s table: the next round's number", {0, 22, 44, 66, 88, 110}, State::known, false, 33.0},
      {"a 22 s table: a round lost", {0, 22, 44, 66, 88, 132}, State::known, true, 33.0},
      {"a 45 s table: 60 s is its next round", {0, 45, 90, 135, 180, 240}, State::known, false, 67.5},
      {"a 45 s table: a round lost", {0, 45, 90, 135, 180, 270}, State::known, true, 67.5},
      // 20, 26, 20, 24: one round up to 28 s (26 s and the 2 s gap the rounds seen leave),
      // two from 44 s.
      {"a dealer's jitter: a round longer than any seen", {0, 20, 46, 66, 90, 125}, State::known, false, 36.0},
      {"a dealer's jitter: a round lost", {0, 20, 46, 66, 90, 130}, State::known, true, 36.0},
      // Rounds of 20 s and 40 s: two short rounds run no longer than one long one.
      {"a spread too wide to part", {0, 20, 40, 80, 120, 250}, State::too_wide, false, std::nullopt},
      {"a burst teaches nothing", {0, 0.1, 0.2, 0.3, 0.4, 22}, State::learning, false, std::nullopt},
      // A round lost while learning, 44 s learnt as one round: too wide until four rounds
      // beside it part and call it late, then judged by them.
      {"a round lost while learning, three rounds beside it",
       {0, 22, 66, 88, 110, 132},
       State::too_wide,
       false,
       std::nullopt},
      {"a round lost while learning, four rounds beside it", {0, 22, 66, 88, 110, 132, 154}, State::known, false, 33.0},
      {"a round lost while learning, then another one", {0, 22, 66, 88, 110, 132, 176}, State::known, true, 33.0},
      // 20, 40, 20, 20, 40: the long rounds are the table's own, none far outside the others.
      {"two long rounds are no round lost", {0, 20, 60, 80, 100, 140, 160}, State::too_wide, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableRhythm rhythm;
    for (std::size_t i = 0; i + 1 < c.received.size(); ++i) EXPECT_FALSE(rhythm.observe(c.received[i]));
    EXPECT_EQ(rhythm.state(), c.before_last);
    if (c.limit) EXPECT_DOUBLE_EQ(rhythm.sides()->limit_s, *c.limit);
    const std::optional<TableRhythm::Late> late = rhythm.observe(c.received.back());
    EXPECT_EQ(late.has_value(), c.last_late);
    if (late) EXPECT_DOUBLE_EQ(late->sides.limit_s, *c.limit);
  }
  // A late interval is not learnt as a round, and a reset forgets the table.
  TableRhythm rhythm;
  for (double t : {0.0, 22.0, 44.0, 66.0}) rhythm.observe(t);
  EXPECT_EQ(rhythm.numbers_learnt(), 4u);
  rhythm.observe(88.0);
  EXPECT_EQ(rhythm.numbers_learnt(), 5u);
  ASSERT_TRUE(rhythm.observe(200.0));
  EXPECT_DOUBLE_EQ(rhythm.sides()->limit_s, 33.0);
  EXPECT_FALSE(rhythm.observe(222.0));
  rhythm.reset();
  EXPECT_EQ(rhythm.state(), State::learning);
  EXPECT_EQ(rhythm.numbers_learnt(), 0u);
  EXPECT_FALSE(rhythm.observe(1000.0));
}

// A table that changes its pace keeps sending numbers past the limit at one length: the
// first may follow a round lost (off pace, the next number tells), the second at the same
// length is the new pace, learnt again from those two on; the old rounds no longer count.
TEST(TableRhythm, FollowsATableThatChangesItsPace) {
  using State = TableRhythm::State;
  struct Case {
    const char* name;
    std::vector<double> gaps;     // between consecutive numbers
    std::vector<char> calls;      // per gap: '.' on time, 'L' late, 'P' late, the pace changed
    std::vector<State> states;    // per gap, after it
    std::optional<double> limit;  // at the end, once known
  };
  using enum TableRhythm::State;
  const Case cases[] = {
      {"21.8 s watched, then 35 s rounds",
       {21.8, 21.8, 21.8, 21.8, 21.8, 21.8, 35, 35, 35, 35, 35, 35},
       {'.', '.', '.', '.', '.', '.', 'L', 'P', '.', '.', '.', '.'},
       {learning, learning, learning, known, known, known, off_pace, new_pace, new_pace, known, known, known},
       52.5},
      {"a round lost: the next number within the limit keeps the pace",
       {22, 22, 22, 22, 44, 22},
       {'.', '.', '.', '.', 'L', '.'},
       {learning, learning, learning, known, off_pace, known},
       33.0},
      {"a round lost beside the new pace's first round is no pace",
       {22, 22, 22, 22, 70, 40, 40},
       {'.', '.', '.', '.', 'L', 'L', 'P'},
       {learning, learning, learning, known, off_pace, off_pace, new_pace},
       std::nullopt},
      // 34 s after 22 s rounds, then 25 s: as long as one round of that pace, not two.
      // 22, 22, 22, 22, 34, 25: one round up to 36.4 s, two from 44 s.
      {"a slow round, then the pace: learnt as one round",
       {22, 22, 22, 22, 34, 25},
       {'.', '.', '.', '.', 'L', '.'},
       {learning, learning, learning, known, off_pace, known},
       40.2},
      // 20, 20, 30, 24: one round up to 33.3 s, two from 40 s; 38 s runs less than 1.22
      // times 33.3 s: as likely a long round of this table as another pace.
      {"a table as wide as its limit: its long rounds are no new pace",
       {20, 20, 30, 24, 38, 38, 20},
       {'.', '.', '.', '.', 'L', 'L', '.'},
       {learning, learning, learning, known, off_pace, off_pace, known},
       36.25},
      {"a burst while off pace tells nothing",
       {22, 22, 22, 22, 35, 0.1, 35},
       {'.', '.', '.', '.', 'L', '.', 'P'},
       {learning, learning, learning, known, off_pace, off_pace, new_pace},
       std::nullopt},
      {"a slower pace lost a round while it was learnt",
       {22, 22, 22, 22, 35, 35, 70, 35, 35, 35},
       {'.', '.', '.', '.', 'L', 'P', '.', '.', '.', '.'},
       {learning, learning, learning, known, off_pace, new_pace, new_pace, too_wide, known, known},
       52.5},
      // Faster: 21.8 s runs under 26.25 s, half the 35 s table's limit, where a round lost
      // at that pace (43.6 s) would come within it.
      {"35 s rounds, then 21.8 s: three as short are the new pace",
       {35, 35, 35, 35, 35, 35, 21.8, 21.8, 21.8, 21.8, 21.8},
       {'.', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.'},
       {learning, learning, learning, known, known, known, off_pace, off_pace, new_pace, known, known},
       32.7},
      {"35 s rounds, then 21.8 s, the round after the first lost",
       {35, 35, 35, 35, 35, 35, 21.8, 43.6, 21.8, 21.8, 21.8, 43.6},
       {'.', '.', '.', '.', '.', '.', '.', 'L', '.', '.', '.', 'L'},
       {learning, learning, learning, known, known, known, off_pace, off_pace, off_pace, new_pace, known, off_pace},
       32.7},
      // Two rounds at 20 s run as long as one of 40 s: taken for a round lost, held.
      {"40 s rounds, then 20 s, the round after the first lost",
       {40, 40, 40, 40, 40, 40, 20, 40, 20, 20, 20},
       {'.', '.', '.', '.', '.', '.', '.', 'L', '.', '.', '.'},
       {learning, learning, learning, known, known, known, off_pace, off_pace, off_pace, new_pace, known},
       30.0},
      // 24 s, then 35 s again: as long as one round of the short one's length, not two.
      {"a 35 s table's one short round: learnt as one of its rounds",
       {35, 35, 35, 35, 35, 35, 24, 35, 35},
       {'.', '.', '.', '.', '.', '.', '.', '.', '.'},
       {learning, learning, learning, known, known, known, off_pace, known, known},
       std::nullopt},
      {"a burst after a short round tells no round lost",
       {35, 35, 35, 35, 35, 35, 21.8, 0.1, 43.5},
       {'.', '.', '.', '.', '.', '.', '.', '.', '.'},
       {learning, learning, learning, known, known, known, off_pace, off_pace, known},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.gaps.size(), c.calls.size());
    ASSERT_EQ(c.gaps.size(), c.states.size());
    TableRhythm rhythm;
    double at = 100.0;
    rhythm.observe(at);
    for (std::size_t i = 0; i < c.gaps.size(); ++i) {
      SCOPED_TRACE(i);
      const std::optional<TableRhythm::Late> late = rhythm.observe(at += c.gaps[i]);
      EXPECT_EQ(late ? (late->new_pace ? 'P' : 'L') : '.', c.calls[i]);
      EXPECT_EQ(rhythm.state(), c.states[i]);
      // What holds the bets back names the number past the limit and the pace it was judged by.
      const State s = rhythm.state();
      EXPECT_EQ(rhythm.off_pace().has_value(), s == off_pace || s == new_pace);
      // A round lost at a faster pace: what holds them is the short number before it.
      if (late && !late->faster) EXPECT_NEAR(rhythm.off_pace()->interval_s, c.gaps[i], 1e-9);
      if (late && late->faster) EXPECT_TRUE(rhythm.off_pace()->faster);
    }
    if (c.limit) EXPECT_NEAR(rhythm.sides()->limit_s, *c.limit, 1e-9);
  }
  // The new pace is learnt as at the start: five numbers, the two past the limit the first.
  TableRhythm rhythm;
  double at = 0;
  for (int i = 0; i < 6; ++i) rhythm.observe(at += 22);
  ASSERT_TRUE(rhythm.observe(at += 35));
  ASSERT_TRUE(rhythm.observe(at += 35)->new_pace);
  EXPECT_EQ(rhythm.numbers_learnt(), 3u);
  EXPECT_DOUBLE_EQ(rhythm.off_pace()->sides.single_s, 22.0);
}

// The first round at a faster pace lost: the number after it comes within the old limit,
// and only the next one, the first well under the rounds, tells that it may have come
// after two rounds of the new pace. A table's next round at the old pace (35 s before
// 21.8 s ones) is no two of them, and a number the rhythm did not judge within the limit
// (late, or after a burst) settled nothing to doubt.
TEST(TableRhythm, DoubtsTheNumberBeforeAFasterPacesFirst) {
  struct Case {
    const char* name;
    std::vector<double> gaps;  // between consecutive numbers
    std::optional<std::size_t> doubt_at;
    int rounds = 0;
  };
  const Case cases[] = {
      {"35 s, then 21.8 s, the first fast round lost", {35, 35, 35, 35, 35, 35, 43.6, 21.8, 21.8, 21.8}, 7, 2},
      {"40 s, then 20 s, the first fast round lost", {40, 40, 40, 40, 40, 40, 40, 20, 20, 20}, 7, 2},
      {"40 s, then 20 s, the last old round lost", {40, 40, 40, 40, 40, 40, 60, 20, 20}, 7, 3},
      {"35 s, then 21.8 s, none lost", {35, 35, 35, 35, 35, 35, 35, 21.8, 21.8, 21.8}, std::nullopt},
      {"a late number before the faster one", {22, 22, 22, 22, 22, 22, 44, 11, 11}, std::nullopt},
      {"a burst before the faster one", {40, 40, 40, 40, 40, 40, 40, 0.1, 20, 20}, std::nullopt},
      {"still learning", {40, 40, 40, 20, 20}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableRhythm rhythm;
    double at = 100.0;
    rhythm.observe(at);
    EXPECT_FALSE(rhythm.doubt());
    for (std::size_t i = 0; i < c.gaps.size(); ++i) {
      SCOPED_TRACE(i);
      const std::optional<TableRhythm::Late> late = rhythm.observe(at += c.gaps[i]);
      const std::optional<TableRhythm::Doubt> doubt = rhythm.doubt();
      ASSERT_EQ(doubt.has_value(), c.doubt_at == i);
      if (!doubt) continue;
      EXPECT_FALSE(late);
      EXPECT_NEAR(doubt->interval_s, c.gaps[i], 1e-9);
      EXPECT_NEAR(doubt->previous_s, c.gaps[i - 1], 1e-9);
      EXPECT_EQ(doubt->rounds, c.rounds);
      EXPECT_EQ(rhythm.state(), TableRhythm::State::off_pace);  // the next bets held as before
    }
  }
  TableRhythm rhythm;
  double at = 0;
  for (double gap : {0.0, 40.0, 40.0, 40.0, 40.0, 40.0, 40.0, 20.0}) rhythm.observe(at += gap);
  ASSERT_TRUE(rhythm.doubt());
  rhythm.reset();
  EXPECT_FALSE(rhythm.doubt());
}

// A browser mission's rhythm starts with the numbers its table's tab delivered before it,
// as the live source received them: a user who watched the table four rounds may bet at
// the mission's first number. Nothing of another tab counts, nor of a run that broke
// since, nor of one that does not reach the mission's own number, nor of the rounds
// before the table changed its pace (22 s rounds, then 35 s ones).
TEST_F(RunnerTest, AMissionsRhythmStartsWithItsTabsNumbersBeforeIt) {
  using State = TableRhythm::State;
  struct Case {
    const char* name;
    const char* watched_tab;   // the tab that delivered the numbers before the mission
    std::vector<double> gaps;  // after each of them: to the next, the last to the mission's
    bool reconnected;          // the table tab's socket reopened after them
    bool own_receipt;          // the source received the mission's first number
    State state;               // after the mission's first number
    std::size_t learnt;
    const char* untied;  // the start of why the mission's first number settles no bet; empty: it may
  };
  const std::vector<double> four{22, 22, 22, 22};
  const Case cases[] = {
      {"four rounds watched on the table's tab", "1", four, false, true, State::known, 5, ""},
      {"watched on another tab", "2", four, false, true, State::learning, 1, ""},
      {"the tab's socket reconnected since", "1", four, true, true, State::learning, 1, ""},
      {"a mission's number the tab's run does not reach", "1", four, false, false, State::learning, 1, ""},
      {"the table slowed between the watching and the mission",
       "1",
       {22, 22, 22, 22, 35},
       false,
       true,
       State::off_pace,
       5,
       "Rodada perdida: o número 20 chegou 35s"},
      {"the table slowed after the watching",
       "1",
       {22, 22, 22, 22, 35, 35},
       false,
       true,
       State::new_pace,
       3,
       "Mudança de ritmo da mesa: o número 20 chegou 35s"},
      {"the next mission on the slower table", "1", {22, 22, 22, 22, 35, 35, 35, 35}, false, true, State::known, 5, ""},
  };
  const std::string socket = "wss://babylon.evo-games.com/public/roulette/player/game/socket";
  const auto win = [](int n) {
    return nlohmann::json(R"({"type":"roulette.winSpots","args":{"code":")" + std::to_string(n) +
                          R"(","result":[{"number":")" + std::to_string(n) + R"("}]}})");
  };
  r().set_backend(mission::MissionBackend::chromium);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double clock = 1000.0;
    const std::shared_ptr<LiveLoop> live = clocked_live_loop(r(), clock);
    const std::string marker = live->source->bind_table_page();
    live->source->_on_frame("bind", socket, nlohmann::json(marker), 0, "tab:1");
    int n = 0;
    for (double gap : c.gaps) {
      live->source->_on_frame("msg", socket, win(++n % 19), 0, "tab:" + std::string(c.watched_tab));
      clock += gap;
    }
    if (c.reconnected) live->source->_on_frame("open", socket, nlohmann::json(""), 0, "tab:1");
    if (c.own_receipt) live->source->_on_frame("msg", socket, win(20), 0, "tab:1");
    live->received = clock + 0.02;  // as the loop takes it from the queue
    const std::optional<mission::UntiedNumber> untied = r().number_untied(20);
    EXPECT_EQ(untied.has_value(), *c.untied != '\0');
    if (untied) EXPECT_TRUE(untied->logged.starts_with(c.untied)) << untied->logged;
    EXPECT_EQ(Access::table_rhythm(r()).state(), c.state);
    EXPECT_EQ(Access::table_rhythm(r()).numbers_learnt(), c.learnt);
  }
  r().set_play_loop(nullptr);
}

// The number before a faster pace's first may have come after a round lost: the browser
// bets it settled go to the check, told in the user's words. Where the doubt cannot be
// kept for the check (no table session holds it here), real betting stops; where no bet
// was settled by that number, nothing is told but the LOG.
TEST_F(RunnerTest, ANumberThatShowsAFasterPaceDoubtsTheBetsTheOneBeforeSettled) {
  r().set_backend(mission::MissionBackend::chromium);
  for (const bool bet : {false, true}) {
    SCOPED_TRACE(bet);
    double clock = 1000.0;
    const std::shared_ptr<LiveLoop> live = clocked_live_loop(r(), clock);
    r().stop_auto_calls.clear();
    shared->is_running = true;
    drain();
    // Six rounds of 40 s, the last number 40 s after them (the first fast round lost),
    // then one 20 s later.
    int n = 0;
    for (double gap : {40.0, 40.0, 40.0, 40.0, 40.0, 40.0, 40.0, 20.0}) {
      clock += gap;
      live->received = clock;
      if (gap == 20.0)
        Access::last_settled(r(), n,
                             bet ? std::vector<std::pair<std::string, std::string>>{{"divu", "tentativa-1"}}
                                 : std::vector<std::pair<std::string, std::string>>{});
      EXPECT_FALSE(r().number_untied(++n)) << n;
    }
    const std::vector<mission::MissionEvent> events = drain();
    const auto told = [&](const std::string& text) {
      return std::any_of(events.begin(), events.end(), [&](const mission::MissionEvent& e) {
        const auto* error = std::get_if<mission::ErrorText>(&e);
        return error && error->text.find(text) != std::string::npos;
      });
    };
    EXPECT_EQ(told("Ritmo mais rápido na mesa: o número 8 chegou 20s depois do anterior, cerca de metade do anterior; "
                   "o número anterior (7) pode ter vindo de uma rodada depois da rodada da aposta."),
              bet);
    EXPECT_EQ(told("A dúvida sobre o número 7 não pôde ser guardada para a conferência"), bet);
    EXPECT_EQ(r().stop_auto_calls.size(), bet ? 1u : 0u);
    EXPECT_EQ(Access::table_rhythm(r()).state(), TableRhythm::State::off_pace);
  }
  shared->is_running = false;
  r().set_play_loop(nullptr);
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

// A number past the table's limit with no bet in play settles nothing and names no bet's
// lost round: the log says it came out of the table's rhythm, and the history marks it.
TEST_F(BetPathTest, ANumberPastTheLimitWithNoBetInPlayNamesNoLostRound) {
  open_ledger(std::nullopt);
  r().set_backend(mission::MissionBackend::chromium);
  double at = loop_seconds();
  for (int n : {2, 4, 6, 8, 10}) number(n, at += 22.0);
  number(kBlack, at += 44.0);
  const auto events = drain();
  EXPECT_TRUE(of_kind<mission::ErrorText>(events).empty());
  EXPECT_EQ(logged_count(mission::LogLevel::warning, "Rodada perdida"), 0);
  EXPECT_EQ(logged_count(mission::LogLevel::info,
                         "Fora do ritmo da mesa: o número 2 chegou 44s depois do anterior, além do "
                         "limite desta mesa (33s); nenhuma aposta estava em jogo."),
            1);
  const auto records = HistoryStore().read_all();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["n"], kBlack);
  r().set_backend(mission::MissionBackend::generic);
}

// A browser bet whose receipt the footer never proved has no attempt the mission can mark
// uncertain (the bet check takes it as it is): a number 57 s after its clicks still
// stops the mission, and the user is told why.
TEST_F(BetPathTest, ALateNumberOfABetItsFooterNeverProvedIsTold) {
  test::TempDir storage;
  const MissionTable table = mission_table(storage.path());
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  const Recommendation bet = r().recommend_with_reservation();
  ASSERT_TRUE(bet.is_bet()) << bet;
  r().confirm_legacy_bet(bet.strategy, bet.bet_size);
  Access::screen_stakes(r()).clear();  // clicked in the browser, its receipt unproven
  r().set_backend(mission::MissionBackend::chromium);
  r().set_browser_session(table.session);
  r().browser_stop_calls.clear();
  drain();
  number(kBlack, Access::bet_clicks_done(r()).at("divu") + 57.0);
  const auto events = drain();
  EXPECT_TRUE(of_kind<mission::Settled>(events).empty());
  int told = 0;
  for (const auto& e : of_kind<mission::ErrorText>(events))
    told += e.text.starts_with("Rodada perdida: o número chegou 57s depois dos cliques") ? 1 : 0;
  EXPECT_EQ(told, 1);
  EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"settlement_uncertain"});
  EXPECT_FALSE(shared->is_running.load());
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
                                    "Rodada perdida: o número chegou 51s depois dos cliques"},
                      // The first number of a table that slows to 35 s rounds: the same as a
                      // round lost, until the next number tells.
                      LostRoundCase{"a 22 s table that slows to 35 s rounds", 22.0, 35.0, false,
                                    "Rodada perdida: o número 2 chegou 35s"}),
    [](const ::testing::TestParamInfo<LostRoundCase>& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace kvaro::testing
