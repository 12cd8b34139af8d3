// The bet check that books a bet again: a bet its footer never proved was booked +5 in
// the session record, the profile and the daily ledger by the number the program read
// for its round; at the check the operator's number stands over it, and the journal
// settles the bet with its stake lost (-5). Every book must follow the journal, whatever
// cuts the check: a kill at each of its file writes in turn and at moments spread over
// the whole check (the journal's own writes included), or a write that fails. After
// each, the program started again (twice) finds the journal, the ledger, the session
// record, the profile and its bankroll (what the window shows) at -5, and tells nothing.
// The same loop runs over a bet the number read settled (+5, or -5 with a red) that the
// operator then checks SEM EFEITO: the table took nothing, so every book ends with no
// bet, no loss, nothing wagered and R$ 0, the bankroll back where it was before the bet.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "../reduvuze_ved/session/session_fixtures.hpp"
#include "../support/book_reconciliation.hpp"
#include "runner_fixture.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using FileFaults = kvaro::testonly::FileFaultInjector;

// How the mission of the bet ended before the check: closed by the window, or killed
// with its record saved open (the next start ends it "process_restarted").
enum class MissionEnd { closed, killed };

// A row of the check's crash loop: how the mission ended, what the number read booked
// (+5 by a black, -5 by a red), and the operator's word at the check: EFEITO with a red
// chosen over the black (the journal settles -5), or SEM EFEITO (R$ 0, no bet).
struct CheckCase {
  MissionEnd end = MissionEnd::closed;
  bool read_won = true;
  bool no_effect = false;
};

class CheckRebookingBooks : public BetPathTest {
 protected:
  virtual CheckCase row() const = 0;
  // What every book holds once the check is through.
  std::int64_t checked_bets() const { return row().no_effect ? 0 : 1; }
  double checked_net() const { return row().no_effect ? 0.0 : -5.0; }
  double checked_bankroll() const { return 1000.0 + checked_net(); }

  // The program as one start makes it over the folder: the profile open with the day's
  // loss read (the main screen's first read), and the table session over the journal.
  struct Program {
    std::shared_ptr<mission::AppShared> shared;
    std::shared_ptr<mission::MissionRunner> runner;
    std::shared_ptr<session::SingleTableSession> session;
    ~Program() {
      runner.reset();
      session.reset();
      if (shared) shared->data_manager->clear_active_profile();
    }
  };

  void SetUp() override {
    BetPathTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(unproven_bet_booked());
    snapshot = folder.path() / "antes";
    fs::create_directories(snapshot);
    fs::copy(data, snapshot / "dados", fs::copy_options::recursive);
    fs::copy(storage.path(), snapshot / "navegador", fs::copy_options::recursive);
  }

  // The mission's R$ 5 on black, its clicks journaled and its footer proving nothing,
  // settled +5 in every book but the journal by the black its round gave; the mission
  // then ends (or is killed), and this run's objects let go of the folder.
  void unproven_bet_booked() {
    const MissionTable table = mission_table(storage.path());
    ledger_path = dm().ledger_file("ana");
    open_ledger(std::nullopt);
    attempt = unproven_bet_won(
        table, [&] { reserved_ledger = read_text(ledger_path); }, row().read_won ? kBlack : kRed);
    ASSERT_FALSE(HasFailure());
    shared->is_running = false;
    if (row().end == MissionEnd::closed) dm().end_session("manual", engine().status_snapshot()->bankroll);
    // Gone as a killed run goes: nothing more saved, the instance lock released.
    runner.reset();
    shared->data_manager = std::make_shared<DataManager>(data);
    runner = std::make_shared<RecordingRunner>(shared);
    const Books books = read_books(data, "ana", storage.path());
    ASSERT_EQ(books.journal_unsettled, 1);
    const double read = row().read_won ? 5.0 : -5.0;
    ASSERT_DOUBLE_EQ(books.ledger_net, read);
    ASSERT_DOUBLE_EQ(books.record_profit, read);
  }

  // The folder as the run of the bet left it.
  void put_back() const {
    for (const auto& [to, from] :
         {std::pair{data, snapshot / "dados"}, std::pair{storage.path(), snapshot / "navegador"}}) {
      fs::remove_all(to);
      fs::copy(from, to, fs::copy_options::recursive);
    }
  }

  std::unique_ptr<Program> start() const {
    auto p = std::make_unique<Program>();
    p->shared = std::make_shared<mission::AppShared>();
    p->shared->data_manager = std::make_shared<DataManager>(data);
    DataManager& dm = *p->shared->data_manager;
    dm.set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
    dm.set_reservation_proof(mission::journal_reservation_proof(storage.path()));
    dm.set_checked_bets(mission::journal_checked_bets(storage.path()));
    p->shared->strategy_manager = std::make_shared<StrategyManager>();
    EXPECT_TRUE(dm.activate_profile("ana", false).first);
    (void)dm.day_loss_today();
    p->runner = std::make_shared<mission::MissionRunner>(p->shared);
    p->session = test::ready_session(storage.path(), std::make_shared<test::ScriptedBrowser>());
    return p;
  }

  // The check as the operator answers it: EFEITO, then a red typed and chosen over the
  // black the program read (or SEM EFEITO, no number); the journal settles the bet, then
  // the other books follow.
  void check(Program& p) const {
    const journal::AttemptState answered =
        row().no_effect ? journal::AttemptState::reconciled_no_effect : journal::AttemptState::reconciled_effect;
    if (p.session->journal()->attempt_state(attempt).state != answered &&
        !p.session
             ->reconcile_pending(attempt,
                                 row().no_effect ? journal::Resolution::no_effect : journal::Resolution::effect)
             .ok)
      throw std::runtime_error("reconcile_pending");
    const std::optional<std::int64_t> number = row().no_effect ? std::nullopt : std::optional<std::int64_t>(kRed);
    if (!p.session->reconcile_settlement(attempt, number, nullptr, !row().no_effect).ok)
      throw std::runtime_error("reconcile_settlement");
    const std::optional<session::SettledAttempt> settled = p.session->settled_attempt(attempt);
    if (!settled) throw std::runtime_error("settled_attempt");
    (void)p.runner->book_attempt_settlement(*settled);
  }

  // Two more starts over the folder. The first checks the bet again when the cut came
  // before the journal's settlement (the panel asks for it again); after each, every book
  // holds the lost bet, the profile's bankroll is 995 and nothing is told (no bet, nothing
  // wagered and 1000 for a bet without effect).
  void expect_books_follow_the_journal(const std::string& cell) const {
    SCOPED_TRACE(cell);
    for (int again = 0; again < 2; ++again) {
      std::vector<std::string> told;
      {
        const std::unique_ptr<Program> p = start();
        if (!p->session->journal()->has_attempt_settlement(attempt)) {
          ASSERT_EQ(again, 0);
          ASSERT_NO_THROW(check(*p));
        }
        told = p->shared->data_manager->take_notices();
      }
      const Books b = read_books(data, "ana", storage.path());
      expect_books_settled(b, checked_bets(), checked_net(), again == 0 ? "a abertura seguinte" : "mais uma abertura");
      EXPECT_EQ(b.records, 1u);
      EXPECT_DOUBLE_EQ(read_json_file(data / "users.json")["ana"]["bankroll"].get<double>(), checked_bankroll());
      if (row().no_effect) {
        EXPECT_DOUBLE_EQ(b.record_wagered, 0.0);
        EXPECT_DOUBLE_EQ(b.profile_wagered, 0.0);
      }
      EXPECT_TRUE(told.empty()) << told.front();
    }
  }

  static std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The check in a child killed by the seam at the `n`-th file operation after the
  // journal's settlement (0: none); or, without `checked`, the start alone killed at its
  // `n`-th file operation. Its exit code.
  int check_killed_at(int n, bool checked = true) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      try {
        std::optional<FileFaults> faults;
        if (!checked && n > 0) faults.emplace(n, FileFaults::Action::exit);
        const std::unique_ptr<Program> p = start();
        if (checked && n > 0) faults.emplace(n, FileFaults::Action::exit);
        if (checked) check(*p);
      } catch (...) {
        code = 99;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The check in a child sent SIGKILL `after` its start (a moment anywhere in it); the
  // seconds the check took when it ended first.
  std::optional<double> check_killed_after(std::chrono::microseconds after) const {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(done[0]);
      try {
        const std::unique_ptr<Program> p = start();
        const auto began = std::chrono::steady_clock::now();
        (void)!::write(ready[1], "r", 1);
        check(*p);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        (void)!::write(done[1], &took, sizeof took);
      } catch (...) {
        ::_exit(99);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    if (started && after.count() > 0) {
      ::usleep(static_cast<useconds_t>(after.count()));
      ::kill(pid, SIGKILL);
    }
    double took = -1.0;
    const bool finished = ::read(done[0], &took, sizeof took) == static_cast<ssize_t>(sizeof took);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(done[0]);
    EXPECT_TRUE(started);
    return finished ? std::optional<double>(took) : std::nullopt;
  }

  test::TempDir storage, folder;
  fs::path snapshot;
  std::string attempt;
  // The ledger as it stood with the bet's stake reserved, before its round's number.
  std::string reserved_ledger;

  // Killed before the check, at every file operation after the journal's settlement, at
  // moments over the whole check, and with each write failing in turn.
  void check_crash_loop();
};

class CheckRebooking : public CheckRebookingBooks, public ::testing::WithParamInterface<MissionEnd> {
 protected:
  CheckCase row() const override { return {.end = GetParam()}; }
};

class CheckRebookingWithoutEffect : public CheckRebookingBooks, public ::testing::WithParamInterface<CheckCase> {
 protected:
  CheckCase row() const override { return GetParam(); }
};

void CheckRebookingBooks::check_crash_loop() {
  // Killed before the check (the next start asks for it again), and at every file
  // operation after the journal's settlement, until the check completes.
  int kills = 0;
  for (int n = 0; n <= 100; ++n) {
    put_back();
    const int code = check_killed_at(n);
    ASSERT_TRUE(code == 0 || code == FileFaults::FAULT_EXIT_CODE) << "operation " << n << ": " << code;
    if (n == 0) {
      // Nothing cut: the whole check, then a start that finds it done.
      ASSERT_EQ(code, 0);
      ASSERT_NO_FATAL_FAILURE(expect_books_follow_the_journal("sem corte"));
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(expect_books_follow_the_journal("morto na operação " + std::to_string(n)));
    if (code == 0) break;
    ++kills;
  }
  EXPECT_GE(kills, 9) << "the ledger, the record and the profile each cut";
  // Killed at moments spread over the whole check, the journal's writes included.
  put_back();
  const std::optional<double> took = check_killed_after(std::chrono::microseconds(0));
  ASSERT_TRUE(took);
  constexpr int kMoments = 24;
  for (int i = 1; i <= kMoments; ++i) {
    put_back();
    const auto after = std::chrono::microseconds(static_cast<long>(*took * 1e6 * i / (kMoments + 1)));
    (void)check_killed_after(after);
    ASSERT_NO_FATAL_FAILURE(expect_books_follow_the_journal("morto após " + std::to_string(after.count()) + " µs"));
    ++kills;
  }
  // A write that fails (a full disk) at each operation in turn: the check books what it
  // can, tells what it owes, and the next read of the day's loss (the check's own
  // refresh) books the rest.
  for (int n = 1; n <= 100; ++n) {
    put_back();
    bool fired = false;
    std::vector<std::string> told;
    {
      const std::unique_ptr<Program> p = start();
      {
        FileFaults faults(n, FileFaults::Action::fail);
        ASSERT_NO_THROW(check(*p)) << "operation " << n;
        fired = faults.fired();
      }
      // What the failed write left out is told at the check.
      const Books cut = read_books(data, "ana", storage.path());
      told = p->shared->data_manager->take_notices();
      if (cut.ledger_net != checked_net() || cut.record_profit != checked_net()) {
        EXPECT_EQ(told.size(), 1u) << "operation " << n;
      }
      for (const std::string& text : told)
        EXPECT_TRUE(text.starts_with("A aposta conferida ") &&
                    text.find("a diferença fica devida") != std::string::npos)
            << text;
      ASSERT_NO_THROW((void)p->shared->data_manager->day_loss_today()) << "operation " << n;
    }
    if (!fired) break;
    SCOPED_TRACE("falha na operação " + std::to_string(n));
    const Books b = read_books(data, "ana", storage.path());
    expect_books_settled(b, checked_bets(), checked_net(), "depois da nova leitura");
    EXPECT_DOUBLE_EQ(read_json_file(data / "users.json")["ana"]["bankroll"].get<double>(), checked_bankroll());
    ASSERT_NO_FATAL_FAILURE(expect_books_follow_the_journal("falha na operação " + std::to_string(n)));
  }
  RecordProperty("kills", kills);
}

TEST_P(CheckRebooking, NoKillOrFailedWriteOfTheCheckLeavesTheBooksApart) { check_crash_loop(); }

// The bet the number read settled, checked SEM EFEITO: un-counted from every book.
TEST_P(CheckRebookingWithoutEffect, NoKillOrFailedWriteOfTheCheckLeavesTheBooksApart) { check_crash_loop(); }

// The daily ledger put back, after the whole check, from a copy the user took before it:
// with the bet settled by the number read (the copy holds +5 and lacks the check's -10
// under its own key), or with the bet's stake still reserved; and, beside the copy, the
// session record's marks of the check edited (made up, repeated, removed, or moved into
// another profile's record). The next start books what the ledger lost, once, from the
// journal's settlement (never from the marks, which move nothing), and tells the lost
// difference and each mark the journal does not hold (dropped from the record) once; a
// reservation is settled at the
// journal's result, its check's key taken with it, so no later start books the difference
// again. The same copies over a round the journal holds two numbers for (so it keeps no
// figure of the number read): the difference is the operator's result less what the
// ledger itself booked under the key, whatever the record's marks say. Killed at every
// file operation of that start in turn, the two starts after the kill find every book at
// -5, and tell at most those same things.
TEST_P(CheckRebooking, ALedgerPutBackFromACopyBeforeTheCheckTakesItsDifferenceOnce) {
  const std::string settled_ledger = read_text(snapshot / "dados" / ledger_path.filename());
  using Records = nlohmann::ordered_json;
  const auto marks = [](Records& records, Records keys, Records profits) {
    Records& r = records[0];
    for (Records& key : keys) key = r["settled_bets"][0];
    r["rebooked_bets"] = std::move(keys);
    r["rebooked_profits"] = std::move(profits);
  };
  // The marks moved into a record of another profile's (bob's), with no bet of its own.
  const auto moved_to_bob = [](Records& r) {
    Records bob = r[0];
    bob["username"] = "bob";
    bob["risk_id"] = std::string(32, 'b');
    bob["session_id"] = "20240101_000000";
    bob["settled_bets"] = Records::array();
    bob["settled_profits"] = Records::array();
    for (const char* figure : {"bets_placed", "wins", "losses", "profit", "wagered"}) bob[figure] = 0;
    bob["ending_bankroll"] = bob["starting_bankroll"];
    r[0].erase("rebooked_bets");
    r[0].erase("rebooked_profits");
    r.push_back(std::move(bob));
  };
  constexpr const char* kLost = "O registro diário não tem a diferença de R$ -10.00 que a conferência da aposta ";
  constexpr const char* kMark = "A sessão salva ";
  struct Copy {
    const char* name;
    const std::string* ledger;
    std::function<void(Records&)> edit;  // the session records edited beside it
    std::vector<const char*> told;       // told at the start that books it, each once
    bool mark = false;                   // a mark the journal does not hold, told and dropped
    // Another number planted under the bet's round before the check: the journal keeps
    // no figure of the number read, and only the ledger's own booking of the key says
    // what the check's difference is.
    bool two_numbers = false;
  };
  const fs::path checked = folder.path() / "conferida";
  const Copy copies[] = {
      {"liquidada pelo número lido", &settled_ledger, nullptr, {kLost}},
      {"reserva pendente", &reserved_ledger, nullptr, {}},
      {"marcas inventadas (duas conferências, +5 e -1000)",
       &settled_ledger,
       [&](Records& r) {
         marks(r, Records::array({"", ""}), Records::array({5.0, -1000.0}));
       },
       {kLost},
       true},
      {"marcas repetidas (+5 duas vezes)",
       &settled_ledger,
       [&](Records& r) {
         marks(r, Records::array({"", ""}), Records::array({5.0, 5.0}));
       },
       {kLost},
       true},
      {"marca com outro resultado anterior (-1000)",
       &settled_ledger,
       [&](Records& r) { marks(r, Records::array({""}), Records::array({-1000.0})); },
       {kLost},
       true},
      {"marcas removidas",
       &settled_ledger,
       [&](Records& r) {
         r[0].erase("rebooked_bets");
         r[0].erase("rebooked_profits");
       },
       {kLost}},
      {"marcas movidas para uma sessão de outro perfil", &settled_ledger, moved_to_bob, {kLost}},
      {"rodada com dois números, marcas removidas",
       &settled_ledger,
       [&](Records& r) {
         r[0].erase("rebooked_bets");
         r[0].erase("rebooked_profits");
       },
       {kLost},
       false,
       true},
      {"rodada com dois números, marca com outro resultado anterior (-5)",
       &settled_ledger,
       [&](Records& r) { marks(r, Records::array({""}), Records::array({-5.0})); },
       {kLost},
       false,
       true},
      {"rodada com dois números, marcas movidas para uma sessão de outro perfil",
       &settled_ledger,
       moved_to_bob,
       {kLost},
       false,
       true},
  };
  const auto expected = [&](const Copy& copy, const std::string& text, bool first) {
    return first &&
           ((copy.mark && text.starts_with(kMark)) ||
            std::any_of(copy.told.begin(), copy.told.end(), [&](const char* told) { return text.starts_with(told); }));
  };
  int all_kills = 0;
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.name);
    ASSERT_FALSE(copy.ledger->empty());
    put_back();
    if (copy.two_numbers) {
      test::RawDb db(test::db_file(storage.path()));
      ASSERT_EQ(db.exec("INSERT INTO audit_events (event_type, event_at, attempt_id, run_id, round_id, result_number) "
                        "SELECT event_type, event_at, attempt_id, 'outra', round_id, 17 FROM audit_events WHERE "
                        "event_type = 'round_result_booked'"),
                SQLITE_OK)
          << db.message;
    }
    ASSERT_NO_THROW(check(*start()));
    if (copy.two_numbers) {
      const std::vector<CheckedBet> settled = mission::journal_checked_bets(storage.path())(true).bets;
      ASSERT_EQ(settled.size(), 1u);
      ASSERT_TRUE(settled[0].by_operator);
      ASSERT_FALSE(settled[0].read) << "the journal keeps no figure of the number read";
    }
    if (copy.edit) {
      const fs::path sessions = data / "sessions_ana.json";
      Records records = Records::parse(read_text(sessions));
      ASSERT_TRUE(records[0].contains("rebooked_bets"));
      copy.edit(records);
      std::ofstream(sessions, std::ios::binary | std::ios::trunc) << records.dump(2);
    }
    fs::remove_all(checked);
    fs::copy(data, checked, fs::copy_options::recursive);
    int kills = 0;
    for (int n = 0; n <= 100; ++n) {
      SCOPED_TRACE("morto na operação " + std::to_string(n));
      fs::remove_all(data);
      fs::copy(checked, data, fs::copy_options::recursive);
      std::ofstream(ledger_path, std::ios::binary | std::ios::trunc) << *copy.ledger;
      const int code = n == 0 ? 0 : check_killed_at(n, false);
      ASSERT_TRUE(code == 0 || code == FileFaults::FAULT_EXIT_CODE) << code;
      for (int again = 0; again < 2; ++again) {
        std::vector<std::string> told;
        {
          const std::unique_ptr<Program> p = start();
          told = p->shared->data_manager->take_notices();
        }
        const Books b = read_books(data, "ana", storage.path());
        expect_books_settled(b, 1, -5.0, again == 0 ? "a abertura seguinte" : "mais uma abertura");
        EXPECT_DOUBLE_EQ(read_json_file(data / "users.json")["ana"]["bankroll"].get<double>(), 995.0);
        // Told where the start that books it shows it; a kill before the window showed it
        // loses the word, never the booking.
        for (const std::string& text : told) EXPECT_TRUE(expected(copy, text, again == 0)) << text;
        const auto marks_told =
            std::count_if(told.begin(), told.end(), [&](const std::string& t) { return t.starts_with(kMark); });
        EXPECT_LE(marks_told, 1);
        if (n == 0 && again == 0) {
          EXPECT_EQ(told.size(), copy.told.size() + (copy.mark ? 1u : 0u));
          EXPECT_EQ(marks_told, copy.mark ? 1 : 0);
          for (const char* want : copy.told)
            EXPECT_EQ(
                std::count_if(told.begin(), told.end(), [&](const std::string& t) { return t.starts_with(want); }), 1)
                << want;
        }
      }
      if (n > 0 && code == 0) break;
      if (n > 0) ++kills;
    }
    EXPECT_GE(kills, 1) << "the start's writes cut";
    all_kills += kills;
  }
  // The door's writes at the start (the ledger's, the record's, the profile's) cut over
  // every row.
  EXPECT_GE(all_kills, 60);
  RecordProperty("kills", all_kills);
}

INSTANTIATE_TEST_SUITE_P(Missions, CheckRebooking, ::testing::Values(MissionEnd::closed, MissionEnd::killed),
                         [](const ::testing::TestParamInfo<MissionEnd>& info) {
                           return info.param == MissionEnd::closed ? std::string("MissionClosed")
                                                                   : std::string("MissionKilled");
                         });

INSTANTIATE_TEST_SUITE_P(
    Missions, CheckRebookingWithoutEffect,
    ::testing::Values(CheckCase{MissionEnd::closed, true, true}, CheckCase{MissionEnd::killed, true, true},
                      CheckCase{MissionEnd::closed, false, true}, CheckCase{MissionEnd::killed, false, true}),
    [](const ::testing::TestParamInfo<CheckCase>& info) {
      return std::string(info.param.end == MissionEnd::closed ? "MissionClosed" : "MissionKilled") +
             (info.param.read_won ? "WonByTheNumber" : "LostByTheNumber");
    });

}  // namespace
}  // namespace kvaro::testing
