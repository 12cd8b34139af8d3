// The books after a fault, on the mission runner and the profile store without a window:
// a bet across a break of the live source, a clicked screen bet at the mission's end, a
// reservation without a journal attempt, and a settlement booked after a restart. Each
// case ends with the books reconciled: the daily ledger, the session record and the
// profile (and the journal, where the case has one) tell one story.
#include <fstream>
#include <regex>
#include <set>

#include "../reduvuze_ved/session/session_fixtures.hpp"
#include "../support/book_reconciliation.hpp"
#include "../support/crash_loop.hpp"
#include "core/history/history_store.hpp"
#include "core/live_source/live_number_source.hpp"
#include "reduvuze_ved/journal/journal_questions.hpp"
#include "reduvuze_ved/journal/journal_release.hpp"
#include "runner_fixture.hpp"

namespace kvaro::testing {
namespace {

using mission::LogLevel;

// ---- a bet across a break of the live source ----

constexpr const char* kEzugiSocket = "wss://engine.live.ezugi.com/roulette/socket";

TEST_F(BetPathTest, ABetAcrossABreakOfTheLiveSourceIsNeverSettledByTheNextNumber) {
  test::TempDir storage;
  const MissionTable table = mission_table(storage.path());
  const std::shared_ptr<session::SingleTableSession>& session = table.session;
  const std::string& mission_id = table.mission_id;
  RealBetJournal& journal = *session->journal();
  int signals = 0;
  static int rounds = 0;
  struct Case {
    const char* name;
    std::function<void(LiveNumberSource&)> fault;  // between the bet and the next number
    bool settles;
  };
  const auto round_frame = [](int number) {
    return nlohmann::json(R"({"WinningNumber":)" + std::to_string(number) + R"(,"roundId":"G85-)" +
                          std::to_string(++rounds) + R"("})");
  };
  const Case cases[] = {
      {"no break: its own round settles it", [](LiveNumberSource&) {}, true},
      {"the results socket reconnected",
       [](LiveNumberSource& s) { s._on_frame("open", std::string(kEzugiSocket) + "?sessao=novo", nlohmann::json("")); },
       false},
      {"the collector restarted",
       [](LiveNumberSource& s) {
         s.stop();
         ASSERT_TRUE(s.start());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = std::make_shared<LiveLoop>();
    LiveNumberSourceOptions options;
    options.port = 0;
    live->source = std::make_shared<LiveNumberSource>(options);
    ASSERT_TRUE(live->source->start());
    r().set_play_loop(live);
    loop = live;
    // The table's socket delivered a number before the bet.
    live->source->_on_frame("open", std::string(kEzugiSocket) + "?sessao=1", nlohmann::json(""));
    live->source->_on_frame("msg", std::string(kEzugiSocket) + "?sessao=1", round_frame(19));
    engine().start_session();
    engine().set_active_strategies({"divu"});
    numbers(kFiveReds);
    r().set_backend(mission::MissionBackend::generic);
    PLACE_DIVU_BET();
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(session);
    const std::string id = test::clicked_attempt(
        journal, test::original_context(0, session->session_id(), mission_id, "g" + std::to_string(++signals)));
    ASSERT_TRUE(journal.confirm_attempt(id, std::string("25.00"), std::string("975")).ok);
    session->reserve_attempt_exposure(id, test::dec("25.00"));
    Access::browser_unsettled(r())["divu"] = id;
    shared->is_running = true;
    r().browser_stop_calls.clear();
    ASSERT_FALSE(r().number_untied(19));  // the number before the bet
    drain();
    c.fault(*live->source);
    const double mark = Access::bet_clicks_done(r()).at("divu");
    number(kBlack, mark + 1.0);
    const auto events = drain();
    EXPECT_EQ(of_kind<mission::Settled>(events).size(), c.settles ? 1u : 0u);
    EXPECT_EQ(shared->is_running.load(), c.settles);
    EXPECT_EQ(engine().has_active_bet(), false);
    if (!c.settles) {
      // Uncertain: the session keeps the stake exposed until the user (or the footer)
      // settles it; the user and the log are told, and the history marks the gap.
      EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"settlement_uncertain"});
      EXPECT_TRUE(session->confirmed_exposure().contains(id));
      EXPECT_TRUE(session->settlement_uncertain_detail());
      bool told = false;
      for (const auto& e : of_kind<mission::ErrorText>(events)) told |= e.text.starts_with("Rodada perdida");
      EXPECT_TRUE(told);
      EXPECT_GE(logged_count(LogLevel::warning, "Rodada perdida: a fonte ao vivo foi interrompida antes do número 2"),
                1);
      const auto records = HistoryStore().read_all();
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back()["n"], kBlack);
      EXPECT_EQ(records.back()["src"], "live_after_gap");
    } else {
      EXPECT_TRUE(r().browser_stop_calls.empty());
    }
    r().set_browser_session(nullptr);
    Access::browser_unsettled(r()).clear();
    Access::bet_clicks_done(r()).clear();
    r().set_backend(mission::MissionBackend::generic);
    live->source->stop();
  }
}

// ---- the bet check of a lost round, in the same run ----

// A browser bet whose round was lost (its number came more than 50 s after the clicks)
// is settled by the bet check in the same run, after the strategy's next bet went out
// unreserved and was given back unclicked, as the mission's end does: the check books
// the attempt once in the record, the profile and the daily ledger, by the
// reservation its signal names.
TEST_F(BetPathTest, ALostRoundCheckedInTheSameRunIsBookedOnceInEveryBook) {
  test::TempDir storage;
  const MissionTable table = mission_table(storage.path());
  const std::shared_ptr<session::SingleTableSession>& session = table.session;
  const std::string& mission_id = table.mission_id;
  ledger_path = dm().ledger_file("ana");  // the profile's own, which the books' reader reads
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  const Recommendation bet = r().recommend_with_reservation();
  ASSERT_TRUE(bet.is_bet()) << bet;
  const std::optional<std::string> key = pending_key("divu");
  ASSERT_TRUE(key);
  r().confirm_legacy_bet(bet.strategy, bet.bet_size);
  const std::string id = confirmed_browser_bet(session, mission_id, bet);
  // The lost round: the next number 51 s after the clicks.
  number(kBlack, Access::bet_clicks_done(r()).at("divu") + 51.0);
  ASSERT_TRUE(session->settlement_uncertain_detail());
  EXPECT_FALSE(shared->is_running.load());
  // The strategy's next bet, as the loop meets it while the mission ends: the
  // disarmed table takes it unreserved, and the loop gives it back.
  numbers(kFiveReds);
  const Recommendation next = r().recommend_with_reservation();
  ASSERT_TRUE(next.is_bet()) << next;
  ASSERT_NE(next.signal_id, bet.signal_id);
  r().risk_release_unclicked(next);
  EXPECT_EQ(read_ledger(ledger_path).pending.size(), 1u) << "the lost round's stake stays counted";
  dm().end_session("settlement_uncertain", engine().status_snapshot()->bankroll);
  // The bet check: the round's number was a black; the attempt's bet on red lost.
  ASSERT_TRUE(session->reconcile_settlement(id, std::int64_t{kBlack}).ok);
  const std::optional<session::SettledAttempt> settled = session->settled_attempt(id);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(r().book_attempt_settlement(*settled));
  EXPECT_FALSE(r().book_attempt_settlement(*settled)) << "booked once";
  EXPECT_TRUE(read_ledger(ledger_path).settled.contains(*key));
  const Books books = read_books(data, "ana", storage.path());
  expect_books_settled(books, 1, -5.0, "rodada perdida conferida na mesma execução");
  EXPECT_EQ(books.records, 1u);
  r().set_browser_session(nullptr);
}

// A browser bet that went out unreserved (the daily ledger failed with the cap off, so
// the mission went on) and whose round was lost: the bet check books it in the session
// record and the profile, once, under the key its reservation would have had; in the
// daily ledger too once the ledger can be written, and when it still fails, the failure
// is owed to the ledger's recovery as for any unreserved bet.
class UnreservedLostRound : public BetPathTest {
 protected:
  void SetUp() override {
    BetPathTest::SetUp();
    table = mission_table(storage.path());
    id = unreserved_lost_round();
  }
  void TearDown() override {
    r().set_browser_session(nullptr);
    table = {};
    BetPathTest::TearDown();
  }
  // With the profile's ledger failing (its content kept in `saved`), a bet goes out
  // unreserved on `table` and its round is lost; its attempt's id.
  std::string unreserved_lost_round() {
    ledger_path = dm().ledger_file("ana");
    open_ledger(std::nullopt);
    numbers(kFiveReds);
    saved = break_ledger();
    const Recommendation bet = r().recommend_with_reservation();
    EXPECT_TRUE(bet.is_bet()) << bet;
    EXPECT_FALSE(pending_key("divu")) << "the bet goes out unreserved";
    r().confirm_legacy_bet(bet.strategy, bet.bet_size);
    const std::string id = confirmed_browser_bet(table.session, table.mission_id, bet);
    number(kBlack, Access::bet_clicks_done(r()).at("divu") + 51.0);  // its round lost
    EXPECT_TRUE(table.session->settlement_uncertain_detail());
    return id;
  }
  // The one lost R$ 5 bet in every book.
  static void expect_booked_once(const Books& books) {
    EXPECT_EQ(books.records, 1u);
    EXPECT_EQ(books.pending, 0u);
    EXPECT_EQ(books.record_bets, 1);
    EXPECT_DOUBLE_EQ(books.record_profit, -5.0);
    EXPECT_EQ(books.profile_bets, 1);
    EXPECT_DOUBLE_EQ(books.profile_profit, -5.0);
    EXPECT_DOUBLE_EQ(books.journal_net, -5.0);
    EXPECT_DOUBLE_EQ(books.ledger_net, -5.0);
  }

  test::TempDir storage;
  MissionTable table;
  std::string saved;  // the ledger's content before it failed
  std::string id;     // the attempt of the bet
};
class UnreservedBetCheck : public UnreservedLostRound, public ::testing::WithParamInterface<bool> {};

TEST_P(UnreservedBetCheck, ItsLostRoundIsBookedOnceInTheRecordAndTheProfile) {
  ASSERT_FALSE(HasFailure());
  const std::shared_ptr<session::SingleTableSession>& session = table.session;
  dm().end_session("settlement_uncertain", engine().status_snapshot()->bankroll);
  ASSERT_TRUE(session->reconcile_settlement(id, std::int64_t{kBlack}).ok);  // the bet lost
  const std::optional<session::SettledAttempt> settled = session->settled_attempt(id);
  ASSERT_TRUE(settled);
  (void)r().take_books_owed();
  const bool ledger_back = GetParam();
  if (ledger_back) restore_ledger(saved);
  EXPECT_EQ(r().book_attempt_settlement(*settled), ledger_back);
  EXPECT_FALSE(r().book_attempt_settlement(*settled)) << "booked once";
  if (!ledger_back) {
    EXPECT_TRUE(r().take_books_owed()) << "the ledger's recovery owes it";
    restore_ledger(saved);
  }
  Books books = read_books(data, "ana", storage.path());
  EXPECT_DOUBLE_EQ(books.ledger_net, ledger_back ? -5.0 : 0.0);
  // The ledger's recovery, as the window runs it once the ledger can be written: the
  // bet reaches it once, whichever road booked it.
  (void)dm().day_loss_today();
  expect_booked_once(read_books(data, "ana", storage.path()));
}

INSTANTIATE_TEST_SUITE_P(LedgerAtTheCheck, UnreservedBetCheck, ::testing::Values(true, false));

// The same bet checked only after the program was started again: its would-be key, kept
// with the mission's session record when its round was lost, lets the check book it
// once in the record, the profile and the daily ledger, however often it is asked and
// whatever later starts do.
TEST_F(UnreservedLostRound, CheckedAfterARestartItIsBookedOnceInEveryBook) {
  ASSERT_FALSE(HasFailure());
  const std::shared_ptr<session::SingleTableSession>& session = table.session;
  restore_ledger(saved);
  // The program killed and started again: the profile store and the runner anew, with
  // nothing of the killed run in memory; the journal as the killed run left it.
  r().set_browser_session(nullptr);
  runner.reset();
  const auto start = [&] {
    shared->data_manager->clear_active_profile();
    shared->data_manager = std::make_shared<DataManager>(data);
    shared->data_manager->set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
    ASSERT_TRUE(dm().activate_profile("ana", true).first);
    (void)dm().day_loss_today();
    runner = std::make_shared<RecordingRunner>(shared);
  };
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(session->reconcile_settlement(id, std::int64_t{kBlack}).ok);  // the bet lost
  const std::optional<session::SettledAttempt> settled = session->settled_attempt(id);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(r().book_attempt_settlement(*settled));
  EXPECT_FALSE(r().book_attempt_settlement(*settled)) << "booked once";
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_FALSE(r().book_attempt_settlement(*settled)) << "booked once, also after another start";
  expect_booked_once(read_books(data, "ana", storage.path()));
}

// A bet let out unreserved keeps its would-be key with the open record from its
// reservation attempt on, before it goes out: its own round's number then books it under
// that key, once, so no check finds it unbooked later; a bet given back unclicked leaves
// no key; and a record that cannot keep the key lets no bet out.
TEST_F(BetPathTest, AnUnreservedBetsKeyIsKeptWithTheRecordBeforeTheBetGoesOut) {
  ledger_path = dm().ledger_file("ana");
  open_ledger(std::nullopt);
  const auto unbooked = [&] {
    std::vector<std::string> out;
    for (const DataManager::UnreservedClaim& c : dm().unreserved_claims([](std::string_view) { return true; }))
      out.push_back(c.key);
    return out;
  };
  // Its round's number: a black, which wins the bet on black.
  {
    SCOPED_TRACE("settled by its round's number");
    numbers(kFiveReds);
    const std::string saved = break_ledger();
    const Recommendation bet = r().recommend_with_reservation();
    ASSERT_TRUE(bet.is_bet()) << bet;
    ASSERT_EQ(unbooked().size(), 1u) << "kept before the bet goes out";
    const std::string key = unbooked().front();
    std::stringstream file;
    file << std::ifstream(dm().sessions_file("ana")).rdbuf();
    EXPECT_NE(file.str().find(key), std::string::npos) << "saved at once";
    r().confirm_legacy_bet(bet.strategy, bet.bet_size);
    restore_ledger(saved);
    number(kBlack, Access::bet_clicks_done(r()).at("divu") + 1.0);
    EXPECT_TRUE(unbooked().empty());
    const std::vector<std::string> booked = dm().current_session()->settled_bets;
    EXPECT_EQ(std::count(booked.begin(), booked.end(), key), 1);
    EXPECT_TRUE(read_ledger(ledger_path).settled.contains(key));
    EXPECT_DOUBLE_EQ(day_net(), 5.0);
  }
  {
    SCOPED_TRACE("given back unclicked");
    numbers(kFiveReds);
    const std::string saved = break_ledger();
    const Recommendation bet = r().recommend_with_reservation();
    ASSERT_TRUE(bet.is_bet()) << bet;
    ASSERT_EQ(unbooked().size(), 1u);
    r().risk_release_unclicked(bet);
    EXPECT_TRUE(unbooked().empty());
    restore_ledger(saved);
  }
  {
    SCOPED_TRACE("the record cannot keep the key");
    numbers(kFiveReds);
    const std::string saved = break_ledger();
    drain();
    Recommendation refused;
    {
      testonly::FileFaultInjector faults(1);
      refused = r().recommend_with_reservation();
    }
    EXPECT_FALSE(refused.is_bet()) << refused;
    EXPECT_TRUE(unbooked().empty());
    bool told = false;
    for (const auto& e : of_kind<mission::ErrorText>(drain())) told |= e.text.starts_with("Falha ao gravar a sessão");
    EXPECT_TRUE(told);
    EXPECT_FALSE(shared->is_running.load());
    restore_ledger(saved);
  }
}

// The bet check takes a record's word that a key names a bet let out unreserved only
// where the daily ledger holds no reservation for the bet's signal and the record is the
// profile's own, of the key's mission. A key made up for a reserved bet's signal is
// refused and told, and the reservation books the bet; the bet's key moved into another
// profile's record, or written twice in its own, is refused and told at the start before
// the check, and the check, the operator's word, books the bet from the journal's attempt
// once in every book all the same, told.
// The last record's unreserved keys moved into a copy of it that is another profile's.
void move_unreserved_keys_to_bob(const std::filesystem::path& sessions) {
  nlohmann::ordered_json records = nlohmann::ordered_json::parse(std::ifstream(sessions));
  nlohmann::ordered_json bob = records.back();
  bob["username"] = "bob";
  bob["risk_id"] = std::string(32, 'b');
  bob["session_id"] = "20240101_000000";
  records.back()["unreserved_bets"] = nlohmann::ordered_json::array();
  records.push_back(bob);
  atomic_write_file(sessions, records.dump(2));
}

struct UnreservedKeyCase {
  const char* name;
  bool reserved;  // the bet's stake reserved (else let out unreserved, the ledger failing)
  // The files as the restart finds them: the record's unreserved keys made up or moved.
  std::function<void(const std::filesystem::path& sessions, const std::string& signal)> spoil;
  const char* told;  // a part of the refusal told at the check; empty: none
  bool kept;         // the key refused at the start before the check
};
void PrintTo(const UnreservedKeyCase& c, std::ostream* os) { *os << c.name; }
class UnreservedKeyAtTheCheck : public UnreservedLostRound, public ::testing::WithParamInterface<UnreservedKeyCase> {
 protected:
  void SetUp() override { BetPathTest::SetUp(); }  // the lost round is the case's own
};

TEST_P(UnreservedKeyAtTheCheck, AKeyNoRecordOfTheProfilesCanVouchForIsRefusedAndTold) {
  const UnreservedKeyCase& c = GetParam();
  table = mission_table(storage.path());
  ledger_path = dm().ledger_file("ana");
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  if (!c.reserved) saved = break_ledger();
  const Recommendation bet = r().recommend_with_reservation();
  ASSERT_TRUE(bet.is_bet()) << bet;
  EXPECT_EQ(pending_key("divu").has_value(), c.reserved);
  r().confirm_legacy_bet(bet.strategy, bet.bet_size);
  id = confirmed_browser_bet(table.session, table.mission_id, bet);
  number(kBlack, Access::bet_clicks_done(r()).at("divu") + 51.0);  // its round lost
  ASSERT_TRUE(table.session->settlement_uncertain_detail());
  if (!c.reserved) restore_ledger(saved);
  // The program closed, the files spoilt, and the program started again with the
  // journal's word at hand for the ledger's recovery.
  r().set_browser_session(nullptr);
  runner.reset();
  dm().clear_active_profile();
  if (c.spoil) c.spoil(dm().sessions_file("ana"), bet.signal_id.str());
  const auto start = [&] {
    shared->data_manager->clear_active_profile();
    shared->data_manager = std::make_shared<DataManager>(data);
    shared->data_manager->set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
    shared->data_manager->set_reservation_proof(mission::journal_reservation_proof(storage.path()));
    EXPECT_TRUE(dm().activate_profile("ana", true).first);
    (void)dm().day_loss_today();
    runner = std::make_shared<RecordingRunner>(shared);
    std::vector<std::string> told;
    for (std::string& text : dm().take_notices())
      if (text.starts_with("Uma aposta de uma missão anterior") || text.starts_with("A chave ")) told.push_back(text);
    return told;
  };
  // Before the check: a key no record can vouch for is told at once.
  const std::vector<std::string> first = start();
  ASSERT_EQ(first.size(), c.kept ? 1u : 0u);
  if (c.kept) EXPECT_NE(first[0].find(c.told), std::string::npos) << first[0];
  ASSERT_TRUE(table.session->reconcile_settlement(id, std::int64_t{kBlack}).ok);  // the bet lost
  const std::optional<session::SettledAttempt> settled = table.session->settled_attempt(id);
  ASSERT_TRUE(settled);
  drain();
  EXPECT_TRUE(r().book_attempt_settlement(*settled));
  EXPECT_FALSE(r().book_attempt_settlement(*settled)) << "booked once";
  bool told = false;
  bool booked_told = false;
  for (const auto& e : of_kind<mission::ErrorText>(drain())) {
    const bool refused =
        e.text.starts_with("Aposta sem reserva recusada na conferência") && e.text.find(c.told) != std::string::npos;
    told |= refused;
    booked_told |=
        refused && e.text.find("A conferência lançou a aposta pela palavra do operador") != std::string::npos;
  }
  EXPECT_EQ(told, *c.told != '\0');
  EXPECT_EQ(booked_told, c.kept) << "the refused key's bet booked by the check, told";
  expect_booked_once(read_books(data, "ana", storage.path()));
  EXPECT_TRUE(start().empty());
  expect_booked_once(read_books(data, "ana", storage.path()));
  EXPECT_TRUE(dm().kept_reservations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, UnreservedKeyAtTheCheck,
    ::testing::Values(UnreservedKeyCase{"the bet's own key in its mission's record", false, nullptr, "", false},
                      UnreservedKeyCase{"a key made up for a reserved bet's signal", true,
                                        [](const std::filesystem::path& sessions, const std::string& signal) {
                                          nlohmann::ordered_json records =
                                              nlohmann::ordered_json::parse(std::ifstream(sessions));
                                          nlohmann::ordered_json& record = records.back();
                                          record["unreserved_bets"] = nlohmann::ordered_json::array(
                                              {mission::reservation_key(record["risk_id"], signal, "divu", true)});
                                          atomic_write_file(sessions, records.dump(2));
                                        },
                                        "tem a reserva", false},
                      UnreservedKeyCase{"the bet's key moved into another profile's record", false,
                                        [](const std::filesystem::path& sessions, const std::string&) {
                                          move_unreserved_keys_to_bob(sessions);
                                        },
                                        "é do perfil \"bob\"", true},
                      UnreservedKeyCase{"the bet's key written twice in its mission's record", false,
                                        [](const std::filesystem::path& sessions, const std::string&) {
                                          nlohmann::ordered_json records =
                                              nlohmann::ordered_json::parse(std::ifstream(sessions));
                                          nlohmann::ordered_json& keys = records.back()["unreserved_bets"];
                                          keys.push_back(keys.at(0));
                                          atomic_write_file(sessions, records.dump(2));
                                        },
                                        "mais de uma vez", true}),
    [](const ::testing::TestParamInfo<UnreservedKeyCase>& info) { return std::to_string(info.index); });

// The same bet's key moved into another profile's record, and the bet check killed at
// every file operation of its booking, after the journal's settlement: whatever the kill
// left (nothing, the stake counted, the record's bet), the next start books the bet from
// the journal's attempt once in every book, and a start after it changes nothing.
TEST_F(UnreservedLostRound, ARefusedKeysCheckKilledAtAnyWriteIsBookedOnceAtTheNextStart) {
  ASSERT_FALSE(HasFailure());
  restore_ledger(saved);
  r().set_browser_session(nullptr);
  runner.reset();
  dm().clear_active_profile();
  // The killed run's record (saved open), its key moved into a record of "bob".
  move_unreserved_keys_to_bob(dm().sessions_file("ana"));
  ASSERT_TRUE(table.session->reconcile_settlement(id, std::int64_t{kBlack}).ok);  // the bet lost
  const std::optional<session::SettledAttempt> settled = table.session->settled_attempt(id);
  ASSERT_TRUE(settled);
  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      if (!entry.is_regular_file()) continue;
      std::stringstream bytes;
      bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  };
  const std::map<std::string, std::string> before = snapshot();
  const auto store = [&] {
    auto books = std::make_shared<DataManager>(data);
    books->set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
    books->set_reservation_proof(mission::journal_reservation_proof(storage.path()));
    books->set_checked_bets(mission::journal_checked_bets(storage.path()));
    EXPECT_TRUE(books->activate_profile("ana", true).first);
    return books;
  };
  int partial = 0;
  const int points = test::crash_at_every_file_operation(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(data))
          if (entry.is_regular_file() && !before.contains(entry.path().filename().string()))
            std::filesystem::remove(entry.path());
        for (const auto& [name, bytes] : before) atomic_write_file(data / name, bytes);
      },
      [&] {
        shared->data_manager = store();
        mission::MissionRunner check(shared);
        if (!check.book_attempt_settlement(*settled)) throw std::runtime_error("not booked by the operator's word");
      },
      [&](int n) {
        SCOPED_TRACE("operação " + std::to_string(n));
        const Books killed = read_books(data, "ana", storage.path());
        partial += killed.pending > 0 || (killed.record_bets == 1) != (killed.ledger_net == -5.0) ? 1 : 0;
        for (int again = 0; again < 2; ++again) {
          const std::shared_ptr<DataManager> next = store();
          (void)next->day_loss_today();
          next->clear_active_profile();
          expect_booked_once(read_books(data, "ana", storage.path()));
        }
      });
  EXPECT_GT(points, 0);
  EXPECT_GT(partial, 0) << "kills that left the check half done";
  // The fixture's tear-down closes them.
  shared->data_manager = store();
  runner = std::make_shared<RecordingRunner>(shared);
}

// ---- the bet check of a bet its footer never proved ----

// A browser bet whose clicks ran but whose footer proved nothing: the engine counts it,
// its journal attempt stays pending, and the bet check (EFEITO, then the round's number)
// settles the journal. Where the program read the bet's own round's number, which
// settled the bet in the record, the profile and the daily ledger, the journal pays as
// the table paid that number, and a number typed that is not it is refused; where the
// program read none, the journal books the stake lost, and so does every other book.
TEST_F(BetPathTest, ABetItsFooterNeverProvedIsCheckedByHandAlikeInEveryBook) {
  test::TempDir storage;
  const MissionTable table = mission_table(storage.path());
  const std::shared_ptr<session::SingleTableSession>& session = table.session;
  RealBetJournal& journal = *session->journal();
  ledger_path = dm().ledger_file("ana");  // the profile's own, which the books' reader reads
  open_ledger(std::nullopt);
  struct Case {
    const char* name;
    bool number_read;   // the bet's own round's number reached the mission
    std::int64_t bets;  // every book's, counting the cases before
    double net;
  };
  const Case cases[] = {
      {"its round's number read: paid as the table paid it", true, 1, 5.0},
      {"no number read: its stake lost", false, 2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r().set_backend(mission::MissionBackend::generic);
    numbers(kFiveReds);
    const Recommendation bet = r().recommend_with_reservation();
    ASSERT_TRUE(bet.is_bet()) << bet;
    ASSERT_TRUE(pending_key("divu"));
    r().confirm_legacy_bet(bet.strategy, bet.bet_size);
    AttemptContext context = test::divu_context("5.00", 1);
    context.target_contract = R"({"target":"black"})";
    context.lineage =
        AttemptLineage{"local:acct", session->session_id(), table.mission_id, bet.signal_id.str(), 0, {}, {}};
    const std::string id = test::clicked_attempt(journal, context);
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(session);
    // As the table session takes a receipt without the footer's proof.
    session->reserve_attempt_exposure(id, test::dec("5.00"));
    session->bind_strategy_settlement(engine(), id, StrategyKey::divu, false);
    if (c.number_read) {
      number(kBlack, Access::bet_clicks_done(r()).at("divu") + 1.0);  // black: the bet won
      ASSERT_EQ(of_kind<mission::Settled>(drain()).size(), 1u);
    }
    // The mission ends (its record reaches the profile); then the bet check: the bet
    // appeared on the table, and its round's number was a black.
    if (dm().current_session()) dm().end_session("manual", engine().status_snapshot()->bankroll);
    ASSERT_TRUE(session->reconcile_pending(id, journal::Resolution::effect).ok);
    if (c.number_read) {
      EXPECT_THROW((void)session->reconcile_settlement(id, std::int64_t{kRed}), session::SessionError);
      EXPECT_FALSE(journal.has_attempt_settlement(id)) << "a number that is not its round's settles nothing";
    }
    ASSERT_TRUE(session->reconcile_settlement(id, std::int64_t{kBlack}).ok);
    const std::optional<session::SettledAttempt> settled = session->settled_attempt(id);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->accounting.net, Decimal(c.number_read ? 5 : -5));
    // Booked against its reservation when nothing settled it yet; once in any case.
    EXPECT_EQ(r().book_attempt_settlement(*settled), !c.number_read);
    EXPECT_FALSE(r().book_attempt_settlement(*settled));
    const Books books = read_books(data, "ana", storage.path());
    expect_books_settled(books, c.bets, c.net, c.name);
    r().set_browser_session(nullptr);
  }
}

// The same bet checked after a restart, the journal holding an event planted by hand
// beside the number of its own round (a black): one under another round id is not the
// bet's, and the check goes by the black; another number for the bet's round leaves the
// bet uncertain, and the operator's number decides.
TEST_F(BetPathTest, APlantedRoundNumberInTheJournalNeverSettlesTheBetAfterARestart) {
  struct Case {
    const char* name;
    const char* round;  // the planted event's round id; empty: the bet's own
    bool disputed;
  };
  const Case cases[] = {
      {"um 17 sob outra rodada", "spin:999", false},
      {"um 17 sob a rodada da aposta", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir storage;
    const MissionTable table = mission_table(storage.path());
    const std::string id = unproven_bet_won(table);
    ASSERT_FALSE(HasFailure());
    test::RawDb db(test::db_file(storage.path()));
    const std::vector<std::string> own = db.column(
        "SELECT round_id FROM audit_events WHERE event_type = 'round_result_booked' AND attempt_id = '" + id + "'");
    ASSERT_EQ(own.size(), 1u);
    const std::string round = *c.round ? std::string(c.round) : own[0];
    ASSERT_EQ(db.exec("INSERT INTO audit_events (event_type, event_at, attempt_id, run_id, round_id, result_number) "
                      "VALUES ('round_result_booked', '2030-01-01T00:00:00+00:00', '" +
                      id + "', 'outra', '" + round + "', 17)"),
              SQLITE_OK)
        << db.message;
    // The program started again: a new table session over the same journal.
    const std::shared_ptr<session::SingleTableSession> again =
        test::ready_session(storage.path(), std::make_shared<test::ScriptedBrowser>());
    ASSERT_TRUE(again->reconcile_pending(id, journal::Resolution::effect).ok);
    if (!c.disputed) {
      EXPECT_THROW((void)again->reconcile_settlement(id, std::int64_t{17}), session::SessionError);
      EXPECT_FALSE(again->journal()->has_attempt_settlement(id));
    }
    ASSERT_TRUE(again->reconcile_settlement(id, std::int64_t{kBlack}).ok);
    EXPECT_EQ(db.column("SELECT result_number FROM attempt_settlements"), std::vector<std::string>{"2"});
  }
}

// ---- the dealer's phase between a bet and its number ----

// On a table whose dealer's phase is read, a number settles the bet in play unless the
// table closed, opened and closed its bets again after the clicks before the number
// came: that number is another round's, and the bet goes to the bet check.
TEST_F(BetPathTest, ANumberAfterAWholeRoundOfTheDealersPhasesNeverSettlesTheBet) {
  using enum RoundState;
  struct Case {
    const char* name;
    std::vector<std::optional<RoundState>> phases;  // read while the bet waits
    bool settles;
  };
  const Case cases[] = {
      {"its own round closed: the number is its round's", {open, last, closed}, true},
      {"its number late, the next round open", {closed, open}, true},
      {"no phase to read", {std::nullopt, std::nullopt, std::nullopt}, true},
      {"a whole round passed: closed, open, closed", {closed, open, closed}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir storage;
    const MissionTable table = mission_table(storage.path());
    engine().start_session();
    engine().set_active_strategies({"divu"});
    r().set_backend(mission::MissionBackend::generic);
    numbers(kFiveReds);
    const Recommendation bet = r().recommend_with_reservation();
    ASSERT_TRUE(bet.is_bet()) << bet;
    r().confirm_legacy_bet(bet.strategy, bet.bet_size);
    const std::string id = test::clicked_attempt(
        *table.session->journal(),
        test::original_context(0, table.session->session_id(), table.mission_id, bet.signal_id.str()));
    ASSERT_TRUE(table.session->journal()->confirm_attempt(id, std::string("25.00"), std::string("975")).ok);
    table.session->reserve_attempt_exposure(id, test::dec("25.00"));
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(table.session);
    Access::browser_unsettled(r())["divu"] = id;
    shared->is_running = true;
    drain();
    std::size_t next = 0;
    table.browser->round_state = [&] { return c.phases.at(next++); };
    for (std::size_t i = 0; i < c.phases.size(); ++i) {
      Access::read_round_now(r());
      r().watch_round();
    }
    EXPECT_EQ(next, c.phases.size());
    number(kBlack);
    const auto events = drain();
    EXPECT_EQ(of_kind<mission::Settled>(events).size(), c.settles ? 1u : 0u);
    EXPECT_EQ(shared->is_running.load(), c.settles);
    EXPECT_EQ(static_cast<bool>(table.session->settlement_uncertain_detail()), !c.settles);
    if (!c.settles) {
      bool told = false;
      for (const auto& e : of_kind<mission::ErrorText>(events))
        told |= e.text.starts_with("Rodada perdida: a mesa abriu e fechou outra rodada");
      EXPECT_TRUE(told);
    }
    r().set_browser_session(nullptr);
    Access::browser_unsettled(r()).clear();
    Access::bet_clicks_done(r()).clear();
    r().set_backend(mission::MissionBackend::generic);
  }
}

// ---- the stop of a mission whose bet cannot settle ----

// A browser that went away by itself ends its mission at the loop's next stop check,
// told once; and a stop that waits for a bet's result waits no longer than the
// settlement window.
TEST_F(BetPathTest, ALostBrowserOrAStopWaitedOutEndsTheMissionWithItsBetInPlay) {
  test::TempDir storage;
  const MissionTable table = mission_table(storage.path());
  numbers(kFiveReds);
  PLACE_DIVU_BET();  // a bet in play: a stop waits for its result
  r().set_browser_session(table.session);
  shared->is_armed = true;
  drain();
  for (const char* way : {"the browser went away", "a stop waited out"}) {
    SCOPED_TRACE(way);
    const bool lost = std::string_view(way) == "the browser went away";
    shared->is_running = true;
    r().clear_stop_request();
    r().set_backend(lost ? mission::MissionBackend::chromium : mission::MissionBackend::generic);
    r().begin_mission();
    if (lost) {
      EXPECT_FALSE(r().loop_should_stop());
      table.browser->gone = true;
    } else {
      ASSERT_TRUE(r().request_stop(mission::MissionStop::Window::manual, false).waits);
      EXPECT_FALSE(r().loop_should_stop()) << "the bet's result may still come";
      Access::stop_requested_at(r(), loop_seconds() - mission::MissionRunner::SETTLEMENT_WINDOW_SECONDS - 1.0);
    }
    EXPECT_TRUE(r().loop_should_stop());
    EXPECT_TRUE(r().loop_should_stop());
    EXPECT_EQ(of_kind<mission::ErrorText>(drain()).size(), 1u) << "told once";
    EXPECT_EQ(shared->is_running.load(), !lost);
    table.browser->gone = false;
  }
  r().set_browser_session(nullptr);
}

// ---- a clicked screen bet when the mission ends ----

TEST_F(BetPathTest, AClickedScreenBetWithoutItsNumberAtTheEndIsLostInEveryBook) {
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  PLACE_DIVU_BET();  // R$ 5 on black, on the table
  ASSERT_TRUE(pending_key("divu"));
  drain();
  // ABORTAR: the loop ends before the next number; the mission thread's end.
  shared->is_running = false;
  r().settle_abandoned_screen_bets();
  const auto events = drain();
  ASSERT_EQ(of_kind<mission::ErrorText>(events).size(), 1u);
  EXPECT_EQ(of_kind<mission::ErrorText>(events)[0].text,
            "Aposta DIVU de R$ 5,00 na mesa ao encerrar a missão: o resultado não foi lido; lançada como perda na "
            "sessão, no perfil e no registro diário.");
  EXPECT_FALSE(engine().has_active_bet());
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->bankroll, 995.0);
  EXPECT_FALSE(pending_key("divu"));
  EXPECT_DOUBLE_EQ(day_net(), -5.0);
  // The mission end closes the record with the engine's bankroll.
  dm().end_session("manual", engine().status_snapshot()->bankroll);
  const auto records = dm().sessions_cache();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().bets_placed, 1);
  EXPECT_EQ(records.back().losses, 1);
  EXPECT_DOUBLE_EQ(records.back().profit, -5.0);
  EXPECT_DOUBLE_EQ(dm().get_current_user()->total_profit, -5.0);
  EXPECT_EQ(dm().get_current_user()->total_bets, 1);
  // A second end finds nothing left to book.
  r().settle_abandoned_screen_bets();
  EXPECT_TRUE(of_kind<mission::ErrorText>(drain()).empty());
  EXPECT_DOUBLE_EQ(day_net(), -5.0);
}

// ---- a reservation whose signal has no journal attempt ----

TEST(ReservationProof, ABrowserReservationWithoutAJournalAttemptIsReleasedAtZero) {
  std::vector<std::string> logged;
  mission::set_log_sink([&](LogLevel, const std::string&, const std::string& m) { logged.push_back(m); });
  test::TempDir storage;
  const MissionTable table = mission_table(storage.path());
  const std::shared_ptr<session::SingleTableSession>& session = table.session;
  const std::string& mission_id = table.mission_id;
  // One clicked attempt of signal "a1"; none of signal "a2".
  const std::string clicked =
      test::clicked_attempt(*session->journal(), test::original_context(0, session->session_id(), mission_id, "a1"));
  const ReservationProof proof = mission::journal_reservation_proof(storage.path());
  const std::string uid(32, 'b');
  using Kind = ReservationFate::Kind;
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> admitted;  // the ledger entry's record of the journal's admission
    Kind kind;
    double profit;
    bool doubt = false;
  };
  const std::optional<std::string> identity = journal::journal_identity(storage.path());
  const Case cases[] = {
      {"a browser bet never admitted", mission::reservation_key(uid, "a2", "divu", true, identity), "", Kind::proven,
       0.0},
      {"a screen bet, whose clicks no journal keeps", mission::reservation_key(uid, "a2", "divu"), std::nullopt,
       Kind::unknown, 0.0},
      {"a browser bet clicked and unsettled", mission::reservation_key(uid, "a1", "divu", true), clicked, Kind::open,
       0.0},
      // The ledger holds the journal's admission of an attempt the journal lacks: it was
      // put back from a copy, whatever its write mark says.
      {"a browser bet admitted, its attempt gone from the journal",
       mission::reservation_key(uid, "a3", "divu", true, identity), std::string(32, 'e'), Kind::open, 0.0, true},
      {"a browser bet whose ledger entry keeps no admission record",
       mission::reservation_key(uid, "a4", "divu", true, identity), std::nullopt, Kind::open, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReservationFate fate = proof(c.key, {c.admitted, std::nullopt});
    EXPECT_EQ(fate.kind, c.kind);
    EXPECT_DOUBLE_EQ(fate.profit, c.profit);
    EXPECT_FALSE(fate.bet);
    EXPECT_EQ(!fate.doubt.empty(), c.doubt) << fate.doubt;
  }
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& m) {
                            return m.starts_with("Reserva sem tentativa no diário de apostas liberada sem perda");
                          }),
            1);
  // The ledger of a dead mission: the browser bet never admitted costs nothing, the
  // screen bet stays a loss, the clicked one stays reserved.
  test::TempDir folder;
  const std::filesystem::path file = folder.path() / "daily_risk_ana.json";
  const Date today = Date::today_local();
  {
    DailyRiskLedger ledger(file);
    for (const Case& c : cases) {
      ledger.add_pending(c.key, today, 5.0, std::nullopt, uid, c.admitted.has_value());
      if (c.admitted && !c.admitted->empty()) ledger.note_admission(c.key, *c.admitted);
    }
  }
  DailyRiskLedger ledger(file);
  ledger.recover_orphans({}, proof);
  // The screen loss and the three stakes kept.
  EXPECT_DOUBLE_EQ(ledger.day_net(today), -5.0 - 3 * 5.0);
  const LedgerMaps saved = read_ledger(file);
  EXPECT_EQ(saved.pending.size(), 3u);
  EXPECT_TRUE(saved.pending.contains(cases[2].key));
  EXPECT_EQ(saved.pending.find(cases[3].key)->admitted, cases[3].admitted);
  EXPECT_EQ(saved.converted.size(), 1u);
  EXPECT_TRUE(saved.converted.contains(cases[1].key));
  EXPECT_TRUE(saved.settled.contains(cases[0].key));
  mission::set_log_sink(nullptr);
}

// ---- a settlement booked after a restart ----

// A profile folder whose previous run was killed with a bet in play: the test makes the
// files that run left (its reservation, and the record it saved open when it had one)
// and starts the profile store again over them, its journal proof given by the test.
class RestartBooking : public ::testing::Test {
 protected:
  std::unique_ptr<DataManager> open_store(const std::filesystem::path& data) {
    auto dm = std::make_unique<DataManager>(data);
    dm->set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
    dm->set_reservation_proof([this](const std::string& key, const ReservationMarks&) {
      if (!mission::reservation_key_journaled(key)) return ReservationFate{};  // a screen bet: nothing proves it
      const auto it = proven.find(key);
      if (it != proven.end()) return ReservationFate{ReservationFate::Kind::proven, it->second, true, 5.0};
      // A bet whose key is made inside the cut: its journal's settlement, by signal.
      const auto by_signal = proven_signals.find(std::string(ReservationKey(key).signal_digest()));
      if (by_signal == proven_signals.end()) return ReservationFate{ReservationFate::Kind::open};
      return ReservationFate{ReservationFate::Kind::proven, by_signal->second.first, true, by_signal->second.second};
    });
    EXPECT_TRUE(dm->activate_profile("ana", true).first);
    return dm;
  }
  // The killed run: a mission whose record holds `saved_bets` settled R$ 5 losses (none:
  // never saved), booked in the ledger too, and a R$ 5 reservation in play; `booked`
  // when that run had also booked the bet in play in its record before the kill.
  std::string killed_run(const std::filesystem::path& data, int saved_bets, bool booked) {
    auto dm = open_store(data);
    dm->update_bankroll(1000.0);
    dm->start_session();
    const std::string uid = dm->current_session()->risk_id;
    const Date today = Date::today_local();
    DailyRiskLedger ledger(data / "daily_risk_ana.json");
    for (int i = 0; i < saved_bets; ++i) {
      const std::string saved = mission::reservation_key(uid, "sinal-" + std::to_string(i), "divu", true);
      ledger.add_pending(saved, today, 5.0, std::nullopt, uid);
      dm->record_bet("divu", false, -5.0, 5.0, saved);
      ledger.settle_pending(saved, today, -5.0, uid);
    }
    const std::string key = mission::reservation_key(uid, "sinal-em-jogo", "divu", true);
    ledger.add_pending(key, today, 5.0, std::nullopt, uid);
    if (booked) dm->record_bet("divu", true, 5.0, 5.0, key);
    // Killed: nothing ends the record; the instance lock goes with the process.
    dm.reset();
    return key;
  }

  // Two more starts over the folder, each with the day's loss asked (the ledger's
  // recovery): after the first, every book tells one story (`story`, when given: its
  // bets and net) and the profile's bankroll holds the records' net; the second changes
  // nothing.
  void expect_restarts_settle(const std::filesystem::path& data, const std::string& cell,
                              std::optional<std::pair<std::int64_t, double>> story = std::nullopt) {
    SCOPED_TRACE(cell);
    std::optional<Books> first;
    for (int start = 0; start < 2; ++start) {
      auto store = open_store(data);
      store->day_loss_today();
      store->clear_active_profile();
      const Books b = read_books(data, "ana");
      const auto [bets, net] = story.value_or(std::pair{b.record_bets, b.ledger_net});
      expect_books_settled(b, bets, net, start == 0 ? "a abertura seguinte" : "mais uma abertura", nullptr,
                           story ? 0 : b.converted);
      if (b.records > 0)
        EXPECT_DOUBLE_EQ(read_json_file(data / "users.json")["ana"]["bankroll"].get<double>(),
                         1000.0 + b.record_profit);
      if (first) {
        EXPECT_EQ(b.record_bets, first->record_bets);
        EXPECT_DOUBLE_EQ(b.ledger_net, first->ledger_net);
        EXPECT_EQ(b.profile_bets, first->profile_bets);
      }
      first = b;
    }
  }

  std::map<std::string, double> proven;
  // By signal digest, the (profit, stake) the journal settled a bet at.
  std::map<std::string, std::pair<double, double>> proven_signals;
};

TEST_F(RestartBooking, AScreenBetKilledAfterItsClicksIsLostInEveryBookOnce) {
  test::TempDir folder;
  const std::filesystem::path data = folder.path();
  std::string key;
  {
    // The killed run: one settled R$ 5 win, then a bet clicked whose number never came.
    auto dm = open_store(data);
    dm->update_bankroll(1000.0);
    dm->start_session();
    const std::string uid = dm->current_session()->risk_id;
    DailyRiskLedger ledger(data / "daily_risk_ana.json");
    const std::string won = mission::reservation_key(uid, "s1", "divu");
    ledger.add_pending(won, Date::today_local(), 5.0, std::nullopt, uid);
    dm->record_bet("divu", true, 5.0, 5.0, won);
    ledger.settle_pending(won, Date::today_local(), 5.0, uid);
    key = mission::reservation_key(uid, "s2", "divu");
    ledger.add_pending(key, Date::today_local(), 5.0, std::nullopt, uid);
  }
  // The start that books it tells the user; the next one has nothing to tell.
  for (int start = 0; start < 2; ++start) {
    auto store = open_store(data);
    store->day_loss_today();
    std::vector<std::string> told;
    for (std::string& text : store->take_notices())
      if (text.find(key) != std::string::npos) told.push_back(std::move(text));
    ASSERT_EQ(told.size(), start == 0 ? 1u : 0u);
    if (start == 0)
      EXPECT_EQ(told[0],
                "Uma aposta DIVU de R$ 5.00 de uma missão anterior ficou sem resultado comprovado (nada guarda o que a "
                "mesa fez com ela): foi lançada como perda na sessão, no perfil e no registro diário (reserva " +
                    key + ").");
    store->clear_active_profile();
  }
  // Nothing proves what the table did: the ledger's loss of the stake is the record's
  // and the profile's, once.
  const Books b = read_books(data, "ana");
  EXPECT_EQ(b.pending, 0u);
  EXPECT_EQ(b.converted, 1u);
  EXPECT_DOUBLE_EQ(b.ledger_net, 0.0);
  EXPECT_EQ(b.record_bets, 2);
  EXPECT_DOUBLE_EQ(b.record_profit, 0.0);
  EXPECT_EQ(b.profile_bets, 2);
  EXPECT_DOUBLE_EQ(b.profile_profit, 0.0);
}

// A screen bet settled by its number (a R$ 5 win) and killed after the open record's
// write, before the ledger's: nothing but the record knows its result, and the ledger
// books what the record holds, not a loss of the stake.
TEST_F(RestartBooking, AScreenBetKilledBetweenItsRecordAndItsLedgerIsBookedAsTheRecordHasIt) {
  test::TempDir folder;
  const std::filesystem::path data = folder.path();
  {
    auto dm = open_store(data);
    dm->update_bankroll(1000.0);
    dm->start_session();
    const std::string uid = dm->current_session()->risk_id;
    DailyRiskLedger ledger(data / "daily_risk_ana.json");
    const std::string key = mission::reservation_key(uid, "s1", "divu");
    ledger.add_pending(key, Date::today_local(), 5.0, std::nullopt, uid);
    dm->record_bet("divu", true, 5.0, 5.0, key);
  }
  for (int start = 0; start < 2; ++start) {
    auto store = open_store(data);
    store->day_loss_today();
    store->clear_active_profile();
  }
  expect_books_settled(read_books(data, "ana"), 1, 5.0, "killed between the record and the ledger");
}

// A mission of screen bets, each reserved, booked in its record and settled in the
// ledger, ended; then the daily ledger put back from a copy taken between two of its
// bets, or the session record edited: a bet the ledger lost of a mission whose bets it
// holds, that only the record vouches for, comes back as the loss the record claims, a
// gain only at 0 (no edit of the records makes the day's loss smaller), told once with
// the figure. A copy from before the mission leaves it to the day's import; a copy from
// before the operator's check of a bet gets the check's difference back, told with it.
// Killed at every file operation of the start that books it, the two starts after the
// kill find the same books, and tell nothing but that; killed before its window showed
// anything, before or after the ledger's write, the next start tells each repair once
// (its notice kept on disk) and the start after it nothing.
TEST_F(RestartBooking, ALedgerPutBackBetweenTwoBetsOfAKnownMissionGetsTheLaterOnesBack) {
  constexpr const char* kLostBet = "O registro diário não tem a aposta ";
  constexpr const char* kLostDifference = "O registro diário não tem a diferença de R$ ";
  struct Case {
    const char* name;
    std::vector<double> bets;  // their results, in order
    // The ledger's copy taken after that many bets (-1: none put back; all of them: after
    // the mission's end, before the check).
    int copied_after;
    // The session records edited after the mission's end: a gain made up for a bet no book
    // holds (its key, its result, the record's totals).
    bool made_up_gain;
    // The books' net once started again (the profile's: none where its totals are left to
    // its own checks of the records).
    double ledger, record;
    std::optional<double> profile;
    std::size_t told;  // notices of a bet or a difference the ledger lacks, at the first start
    // The last bet a browser bet the journal settled at this result (none: a screen bet),
    // and what its record was edited to claim for it instead.
    std::optional<double> journal = std::nullopt;
    std::optional<double> claimed = std::nullopt;
    // The operator's check of that bet, at this result, booked in every book after the
    // mission's end (none: the number's result stands).
    std::optional<double> checked = std::nullopt;
  };
  const Case cases[] = {
      {"quatro perdas, cópia após a segunda", {-5.0, -5.0, -5.0, -5.0}, 2, false, -20.0, -20.0, -20.0, 2},
      {"um ganho que só a sessão comprova, cópia após a primeira", {-5.0, 5.0, -5.0}, 1, false, -10.0, -5.0, -5.0, 2},
      {"cópia anterior à missão: a importação do dia", {-5.0, -5.0}, 0, false, -10.0, -10.0, -10.0, 0},
      {"sessão editada com um ganho inventado de R$ 1.000", {-5.0, -5.0}, -1, true, -10.0, 990.0, std::nullopt, 1},
      {"aposta do navegador que o diário liquidou, cópia após a primeira",
       {-5.0, -5.0},
       1,
       false,
       -10.0,
       -10.0,
       -10.0,
       1,
       -5.0},
      {"a mesma, a sessão editada para dizer +5", {-5.0, -5.0}, 1, false, -10.0, -10.0, -10.0, 1, -5.0, 5.0},
      {"a mesma conferida a +5, cópia anterior à conferência",
       {-5.0, -5.0},
       2,
       false,
       0.0,
       0.0,
       0.0,
       1,
       -5.0,
       std::nullopt,
       5.0},
      {"a mesma conferida a +5, cópia após a primeira",
       {-5.0, -5.0},
       1,
       false,
       0.0,
       0.0,
       0.0,
       1,
       -5.0,
       std::nullopt,
       5.0},
  };
  int kills = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    const std::filesystem::path data = folder.path() / "dados";
    const std::filesystem::path ledger_file = data / "daily_risk_ana.json";
    const std::filesystem::path copy = folder.path() / "copia-registro.json";
    std::string uid;
    // The journal's settlement of the last bet, when a browser bet.
    const auto settlement = [&] {
      return CheckedBet{journal::signal_digest("sinal-" + std::to_string(c.bets.size() - 1)),
                        "r-1",
                        c.checked.has_value(),
                        Decimal::from_double(c.checked.value_or(c.journal.value_or(0.0))),
                        c.checked ? std::optional(Decimal::from_double(*c.journal)) : std::nullopt,
                        "tentativa-1",
                        Decimal(5)};
    };
    {
      auto dm = open_store(data);
      dm->update_bankroll(1000.0);
      dm->start_session();
      uid = dm->current_session()->risk_id;
      const Date today = Date::today_local();
      DailyRiskLedger ledger(ledger_file);
      for (std::size_t i = 0; i < c.bets.size(); ++i) {
        if (i > 0 && static_cast<int>(i) == c.copied_after)
          std::filesystem::copy_file(ledger_file, copy, std::filesystem::copy_options::overwrite_existing);
        const bool journaled = c.journal && i + 1 == c.bets.size();
        const std::string key = mission::reservation_key(uid, "sinal-" + std::to_string(i), "divu", journaled);
        ledger.add_pending(key, today, 5.0, std::nullopt, uid);
        ASSERT_TRUE(dm->record_bet("divu", c.bets[i] > 0.0, c.bets[i], 5.0, key));
        ledger.settle_pending(key, today, c.bets[i], uid);
      }
      double net = 0.0;
      for (const double bet : c.bets) net += bet;
      dm->end_session("manual", 1000.0 + net);
      if (static_cast<std::size_t>(c.copied_after) == c.bets.size())
        std::filesystem::copy_file(ledger_file, copy, std::filesystem::copy_options::overwrite_existing);
      if (c.checked) {
        // Conferir aposta: the journal holds the operator's settlement, every book takes it.
        dm->set_checked_bets([&] { return std::vector<CheckedBet>{settlement()}; });
        const std::optional<DataManager::Rebooked> done = dm->book_result(settlement(), ledger);
        ASSERT_TRUE(done);
        EXPECT_DOUBLE_EQ(done->delta, *c.checked - *c.journal);
      }
      dm->clear_active_profile();
    }
    if (c.copied_after == 0) std::filesystem::remove(ledger_file);
    if (c.copied_after > 0)
      std::filesystem::copy_file(copy, ledger_file, std::filesystem::copy_options::overwrite_existing);
    if (c.claimed) {
      nlohmann::ordered_json records = read_json_file(data / "sessions_ana.json");
      nlohmann::ordered_json& r = records[0];
      const double was = r["settled_profits"].back().get<double>();
      r["settled_profits"].back() = *c.claimed;
      r["profit"] = r["profit"].get<double>() + *c.claimed - was;
      r["wins"] = r["wins"].get<int>() + 1;
      r["losses"] = r["losses"].get<int>() - 1;
      atomic_write_file(data / "sessions_ana.json", records.dump(2));
    }
    if (c.made_up_gain) {
      nlohmann::ordered_json records = read_json_file(data / "sessions_ana.json");
      nlohmann::ordered_json& r = records[0];
      r["settled_bets"].push_back(mission::reservation_key(uid, "inventada", "divu"));
      r["settled_profits"].push_back(1000.0);
      r["bets_placed"] = r["bets_placed"].get<int>() + 1;
      r["wins"] = r["wins"].get<int>() + 1;
      r["profit"] = r["profit"].get<double>() + 1000.0;
      r["wagered"] = r["wagered"].get<double>() + 5.0;
      atomic_write_file(data / "sessions_ana.json", records.dump(2));
    }
    const std::filesystem::path before = folder.path() / "antes";
    std::filesystem::copy(data, before, std::filesystem::copy_options::recursive);
    const auto expect_books = [&](const std::string& cell) {
      SCOPED_TRACE(cell);
      const Books b = read_books(data, "ana");
      EXPECT_EQ(b.pending, 0u);
      EXPECT_DOUBLE_EQ(b.ledger_net, c.ledger);
      EXPECT_DOUBLE_EQ(b.record_profit, c.record);
      if (c.profile) EXPECT_DOUBLE_EQ(b.profile_profit, *c.profile);
    };
    // A start up to the day's loss, its window yet to show anything.
    const auto open_started = [&] {
      auto store = open_store(data);
      if (c.journal) {
        const CheckedBet settled = settlement();
        store->set_checked_bets([settled] { return std::vector<CheckedBet>{settled}; });
      }
      store->day_loss_today();
      return store;
    };
    const auto repair_told = [&](const std::string& text) {
      return text.starts_with(kLostBet) || text.starts_with(kLostDifference);
    };
    const auto start = [&] {
      auto store = open_started();
      std::size_t told = 0;
      for (const std::string& text : store->take_notices()) {
        EXPECT_TRUE(repair_told(text) || text.starts_with("A sessão salva ")) << text;
        told += repair_told(text) ? 1 : 0;
      }
      store->clear_active_profile();
      return told;
    };
    EXPECT_EQ(start(), c.told);
    expect_books("a abertura seguinte");
    EXPECT_EQ(start(), 0u) << "told once";
    expect_books("mais uma abertura");
    // The same start killed at each of its file operations.
    kills += test::crash_at_every_file_operation(
        [&] {
          std::filesystem::remove_all(data);
          std::filesystem::copy(before, data, std::filesystem::copy_options::recursive);
        },
        [&] { (void)start(); },
        [&](int n) {
          for (int again = 0; again < 2; ++again) {
            const std::size_t told = start();
            EXPECT_LE(told, c.told);
            expect_books("morto na operação " + std::to_string(n));
          }
        });
    // Killed before its window showed a thing (the window took the notices and ended
    // before its dialog was up, or never got so far). The keys the ledger holds settled,
    // by the operation each kill cut: before, between and after its repairs.
    const auto settled_keys = [&] {
      return std::filesystem::exists(ledger_file) ? read_ledger(ledger_file).settled.size() : std::size_t{0};
    };
    const std::size_t repaired = settled_keys();
    std::map<int, std::size_t> killed_at;
    const int cut = test::crash_at_every_file_operation(
        [&] {
          std::filesystem::remove_all(data);
          std::filesystem::copy(before, data, std::filesystem::copy_options::recursive);
        },
        [&] {
          auto store = open_started();
          (void)store->take_notices_to_show();
          store->clear_active_profile();
        },
        [&](int n) {
          const std::string cell = "morto antes do aviso, na operação " + std::to_string(n);
          killed_at[n] = settled_keys();
          EXPECT_EQ(start(), c.told) << cell;
          EXPECT_EQ(start(), 0u) << cell << ": told once shown";
          expect_books(cell);
        });
    kills += cut;
    std::set<std::size_t> stages;  // the run left whole is no kill
    for (const auto& [n, settled] : killed_at)
      if (n <= cut) stages.insert(settled);
    if (c.told > 0) {
      EXPECT_TRUE(stages.contains(repaired)) << "a kill after the ledger's repairs";
      EXPECT_GE(stages.size(), c.told + 1) << "a kill before each of its repairs";
    }
  }
  EXPECT_GE(kills, 8) << "the door's writes cut";
  RecordProperty("kills", kills);
}

TEST_F(RestartBooking, ASettlementAfterARestartReachesItsMissionsRecordAndTheProfileOnce) {
  struct Case {
    const char* name;
    int saved_bets;
    bool booked;  // the killed run had booked the bet in its record
    std::int64_t bets;
    double profit;
  };
  const Case cases[] = {
      {"the mission's first bet: its record is made", 0, false, 1, 5.0},
      {"a later bet: its record is reopened", 1, false, 2, 0.0},
      {"killed after the record's write: booked once", 1, true, 2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    const std::filesystem::path data = folder.path();
    proven.clear();
    const std::string key = killed_run(data, c.saved_bets, c.booked);
    // The next start: the bet still open in the journal changes nothing.
    auto store = open_store(data);
    store->day_loss_today();
    // Uncertain in every book meanwhile: reserved in the ledger, in no record (a kill
    // between the record's write and the ledger's leaves it in the record alone).
    if (!c.booked)
      expect_books_uncertain(read_books(data, "ana"), c.saved_bets, -5.0 * c.saved_bets, 5.0,
                             std::string(c.name) + " (before)");
    // The user settles it ("Conferir aposta"): the journal proves +5.
    proven[key] = 5.0;
    store->day_loss_today();
    // Asked again, and after one more restart: nothing more.
    store->day_loss_today();
    store.reset();
    store = open_store(data);
    store->day_loss_today();
    const Books b = read_books(data, "ana");
    expect_books_settled(b, c.bets, c.profit, c.name);
    const auto records = store->sessions_cache();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stop_reason, "process_restarted");
    EXPECT_EQ(std::count(records[0].settled_bets.begin(), records[0].settled_bets.end(), key), 1);
    EXPECT_DOUBLE_EQ(store->get_current_user()->bankroll, 1000.0 + c.profit);
    store->clear_active_profile();
  }
}

// The bet check after a restart, cut at each of its file operations in turn (the
// session records, the profile, the daily ledger): the next start's recovery, the
// journal then holding the settlement, books what the cut left out, and every book
// holds the bet exactly once. A cut on the profile file's own write, after the
// record's, leaves a record the profile names with one bet fewer than it lists: the
// next opening adds that bet to the profile.
TEST_F(RestartBooking, ABetCheckedByHandIsBookedOnceWhateverWriteACrashCuts) {
  test::TempDir folder;
  const std::filesystem::path data = folder.path();
  std::string key;
  const int points = test::crash_at_every_file_operation(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(data)) std::filesystem::remove_all(entry.path());
        proven.clear();
        key = killed_run(data, 1, false);
        // The next start ends the killed run's record; the bet stays reserved.
        open_store(data)->clear_active_profile();
      },
      [&] {
        auto shared = std::make_shared<mission::AppShared>();
        shared->data_manager = open_store(data);
        shared->strategy_manager = std::make_shared<StrategyManager>();
        auto runner = std::make_shared<mission::MissionRunner>(shared);
        // The user settles it with the round's number: the journal proves +5.
        session::SettledAttempt attempt{{"divu", Decimal(5)}, Decimal(5), "sinal-em-jogo"};
        if (!runner->book_attempt_settlement(attempt)) throw std::runtime_error("not booked");
      },
      [&](int n) {
        proven[key] = 5.0;
        expect_restarts_settle(data, "conferência cortada na operação " + std::to_string(n), {{2, 0.0}});
        proven.clear();
      });
  EXPECT_GT(points, 2);
  RecordProperty("cut_points", points);
}

// A mission's writes from its start to its end (each bet's reservation, record and
// settlement, then the end's record and profile), and the start after a mission killed
// with a bet booked in its open record but not in the ledger, each cut at every file
// operation in turn: the starts that follow book what the cut left out, once, and every
// book tells the same story; a start after that changes nothing.
TEST_F(RestartBooking, AMissionsEndAndTheStartAfterAKillAreBookedOnceWhateverWriteACrashCuts) {
  test::TempDir folder;
  const std::filesystem::path data = folder.path();
  const Date today = Date::today_local();
  // A screen mission: +5, -5, +10 on stakes of 5, 5 and 10, each reserved, booked in the
  // record and settled in the ledger as the bet path does; `kill_at` ends the process
  // before the ledger settles the bet of that index; otherwise the mission ends.
  // `journaled`: the same bets of a browser mission, each settled in its journal before
  // the number books it (proven_signals).
  const std::vector<std::pair<double, double>> bets = {{5.0, 5.0}, {-5.0, 5.0}, {10.0, 10.0}};
  const auto mission = [&](int kill_at, bool journaled = false) {
    auto shared = std::make_shared<mission::AppShared>();
    shared->data_manager = open_store(data);
    shared->strategy_manager = std::make_shared<StrategyManager>();
    auto runner = std::make_shared<mission::MissionRunner>(shared);
    DataManager& dm = *shared->data_manager;
    dm.update_bankroll(1000.0);
    dm.start_session();
    const std::string uid = dm.current_session()->risk_id;
    auto ledger = std::make_shared<DailyRiskLedger>(data / "daily_risk_ana.json");
    for (std::size_t i = 0; i < bets.size(); ++i) {
      const auto [profit, stake] = bets[i];
      const std::string key = mission::reservation_key(uid, "s" + std::to_string(i), "divu", journaled);
      ledger->add_pending(key, today, stake, std::nullopt, uid);
      const BetBooking bet{.key = ReservationKey(key),
                           .strategy = "divu",
                           .won = profit > 0,
                           .profit = Decimal::from_double(profit),
                           .wagered = Decimal::from_double(stake)};
      if (static_cast<int>(i) == kill_at) {
        if (!dm.book_settled_bet(bet)) throw std::runtime_error("not booked");
        ::_exit(0);  // killed after the record's write, before the ledger's
      }
      if (!runner->book_settlement(bet, ledger)) throw std::runtime_error("not booked");
    }
    // The mission's end as the window runs it.
    dm.end_session("manual", 1010.0);
    dm.update_bankroll(1010.0);
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> cut;
    bool exact;  // every cut ends with the whole story (else: all books alike)
    std::int64_t bets;
    double net;
  };
  const auto empty = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(data)) std::filesystem::remove_all(entry.path());
    proven_signals.clear();
  };
  const Case cases[] = {
      {"a mission from its start to its end", empty, [&] { mission(-1); }, false, 3, 10.0},
      {"a browser mission whose journal settles each bet, from its start to its end",
       [&] {
         empty();
         for (std::size_t i = 0; i < bets.size(); ++i)
           proven_signals[journal::signal_digest("s" + std::to_string(i))] = bets[i];
       },
       [&] { mission(-1, true); }, false, 3, 10.0},
      {"the start after a mission killed between a bet's record and its ledger",
       [&] {
         empty();
         const pid_t pid = ::fork();
         if (pid == 0) {
           try {
             mission(2);
           } catch (...) {
           }
           ::_exit(1);
         }
         int status = 0;
         ::waitpid(pid, &status, 0);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       [&] {
         auto store = open_store(data);
         store->day_loss_today();
         store->clear_active_profile();
       },
       true, 3, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int points = test::crash_at_every_file_operation(c.prepare, c.cut, [&](int n) {
      // A cut inside the mission leaves the bet in flight reserved, or booked in its
      // record alone: the books then tell whatever the starts could prove, but all alike.
      const std::string cell = std::string(c.name) + ", cortada na operação " + std::to_string(n);
      expect_restarts_settle(data, cell, c.exact ? std::optional(std::pair{c.bets, c.net}) : std::nullopt);
    });
    EXPECT_GT(points, 10);
    RecordProperty(c.exact ? "cut_points_start_after_kill" : "cut_points_mission", points);
    // The cut that came last was none: the whole story.
    expect_books_settled(read_books(data, "ana"), c.bets, c.net, std::string(c.name) + ", sem corte");
  }
}

}  // namespace
}  // namespace kvaro::testing
