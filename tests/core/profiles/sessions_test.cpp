#include <gtest/gtest.h>

#include <regex>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro {
namespace {

using test::golden;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::write_users;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

class Sessions : public ::testing::Test {
 protected:
  void open(const std::string& name = "ana") {
    write_users(dir.path(), {name});
    dm = std::make_unique<DataManager>(dir.path());
    ASSERT_TRUE(dm->activate_profile(name, false).first);
  }
  nlohmann::ordered_json saved() { return py_json_loads(read_file(dm->sessions_file("ana"))); }

  TempDir dir;
  std::unique_ptr<DataManager> dm;
};

TEST_F(Sessions, PythonWrittenFileRoundTripsByteForByte) {
  write_users(dir.path(), {"José"});
  write_file(dir / "sessions_Jos.json", golden("sessions_roundtrip.json"));
  DataManager dm(dir.path());
  ASSERT_TRUE(dm.activate_profile("josé", false).first);
  ASSERT_EQ(dm.sessions_cache().size(), 3u);
  EXPECT_EQ(sessions_file_text(dm.sessions_cache()), golden("sessions_roundtrip.json"));
  EXPECT_EQ(sessions_file_text({}), golden("sessions_empty.json"));
  dm.start_session("divu");
  dm.end_session();
  const std::string text = read_file(dir / "sessions_Jos.json");
  for (const unsigned char c : text) ASSERT_LT(c, 0x80);  // non-ASCII escaped
  EXPECT_NE(text.find("\"Jos\\u00e9\""), std::string::npos);
  EXPECT_EQ(py_json_loads(text).size(), 4u);
}

TEST_F(Sessions, BetsMovePeakAndDrawdownAndTheStrategyCounters) {
  open();
  EXPECT_FALSE(dm->start_session("hybrid").empty());
  dm->record_bet("ardelo", true, 10.0, 5.0);
  dm->record_bet("divu", false, -25.0, 25.0);
  dm->record_bet("original", true, 5.0, 2.5);
  const SessionRecord r = *dm->current_session();
  EXPECT_EQ(r.profit, -10.0);
  EXPECT_EQ(r.peak_profit, 10.0);
  EXPECT_EQ(r.max_drawdown, 25.0);
  EXPECT_EQ(r.bets_placed, 3);
  EXPECT_EQ(r.wins, 2);
  EXPECT_EQ(r.losses, 1);
  EXPECT_EQ(r.wagered, 32.5);
  EXPECT_EQ(std::make_tuple(r.ardelo_bets, r.ardelo_wins, r.ardelo_profit), std::make_tuple(1L, 1L, 10.0));
  EXPECT_EQ(std::make_tuple(r.original_bets, r.original_wins, r.original_profit), std::make_tuple(1L, 1L, 5.0));
  dm->start_session();  // ends the open one first
  dm->record_bet("divu", false, -5.0, 5.0);
  EXPECT_EQ(dm->current_session()->peak_profit, 0.0);
  EXPECT_EQ(dm->current_session()->max_drawdown, 5.0);
  ASSERT_EQ(dm->sessions_cache().size(), 1u);
  EXPECT_EQ(dm->sessions_cache()[0].stop_reason, "replaced");
  EXPECT_EQ(dm->get_current_user()->total_bets, 3);
}

// A bet a record already lists, booked there by another result than the one the bet
// check proved, handed to the books' door: the ledger takes the difference first, once
// under the key of the bet's check, then the open record takes the proven result (the
// profile gets it at the record's end); the same result again, or a signal no book holds
// a key of, changes nothing.
TEST_F(Sessions, ACheckedBetIsBookedAgainByItsProvenResult) {
  open();
  DailyRiskLedger ledger(dir / "daily_risk_ana.json");
  const Date today = Date::today_local();
  dm->start_session("divu");
  const std::string key = dm->current_session()->risk_id + ":0123456789abcdef0123456789abcdef:divu";
  ASSERT_TRUE(dm->record_bet("divu", true, 5.0, 5.0, key));
  ledger.settle_pending(key, today, 5.0, dm->current_session()->risk_id);
  const double start = dm->current_session()->starting_bankroll;
  const CheckedBet checked{.signal_digest = std::string(ReservationKey(key).signal_digest()),
                           .settlement = "conferida",
                           .by_operator = true,
                           .net = Decimal::from_double(-5.0),
                           .read = Decimal::from_double(5.0)};

  const std::optional<DataManager::Rebooked> open_record = dm->book_result(checked, ledger);
  ASSERT_TRUE(open_record);
  EXPECT_TRUE(open_record->open_record);
  EXPECT_DOUBLE_EQ(open_record->delta, -10.0);
  EXPECT_DOUBLE_EQ(ledger.day_net(today), -5.0);
  EXPECT_EQ(std::make_tuple(dm->current_session()->profit, dm->current_session()->wins, dm->current_session()->losses),
            std::make_tuple(-5.0, 0L, 1L));
  EXPECT_EQ(dm->current_session()->rebooked_bets, std::vector<std::string>{key});
  EXPECT_EQ(dm->current_session()->rebooked_profits, std::vector<double>{5.0});
  EXPECT_EQ(dm->get_current_user()->total_bets, 0) << "the open record reaches the profile at its end";
  dm->end_session("manual", start - 5.0);
  EXPECT_DOUBLE_EQ(dm->get_current_user()->total_profit, -5.0);
  const UserProfile user = *dm->get_current_user();
  EXPECT_EQ(std::make_tuple(user.total_bets, user.total_wins, user.total_losses), std::make_tuple(1L, 0L, 1L));
  const ordered_json record = saved().at(0);
  EXPECT_EQ(record["profit"], -5.0);
  EXPECT_EQ(record["settled_profits"], ordered_json::array({-5.0}));
  EXPECT_EQ(record["rebooked_bets"], ordered_json::array({key}));
  EXPECT_EQ(record["rebooked_profits"], ordered_json::array({5.0}));

  const std::optional<DataManager::Rebooked> again = dm->book_result(checked, ledger);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->delta, 0.0);
  CheckedBet elsewhere = checked;
  elsewhere.signal_digest = "fedcba9876543210";
  EXPECT_FALSE(dm->book_result(elsewhere, ledger));
  EXPECT_DOUBLE_EQ(ledger.day_net(today), -5.0);
  EXPECT_EQ(ledger.held_keys(), (std::vector<std::string>{key, key + ":rebooked:1"}));
  EXPECT_TRUE(dm->take_notices().empty());
  // The next opening finds the profile and the record agreeing: nothing added, nothing told.
  dm.reset();
  DataManager reopened(dir.path());
  ASSERT_TRUE(reopened.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(reopened.get_current_user()->total_profit, -5.0);
  EXPECT_TRUE(reopened.take_notices().empty());
}

// A bet the number read booked into an ended record, which the check then finds had no
// effect: the door takes it out of the record (bets, its loss or win, the wager, its
// strategy's figures and session) and out of the profile's totals and bankroll, as if it
// had never been booked; again, or the bet booked by its number once more, moves nothing,
// and the next opening finds the profile and the record agreeing.
TEST_F(Sessions, ACheckWithoutEffectUnCountsTheBetOnce) {
  struct Case {
    const char* name;
    double read;  // what the number read booked for the bet
    bool before;  // an ardelo bet booked before it stays in the record
  };
  for (const Case c :
       {Case{"perdida pelo número, sozinha", -5.0, false}, Case{"ganha pelo número, após outra", 5.0, true}}) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    write_users(folder.path(), {"ana"});
    auto dm = std::make_unique<DataManager>(folder.path());
    ASSERT_TRUE(dm->activate_profile("ana", false).first);
    DailyRiskLedger ledger(folder / "daily_risk_ana.json");
    const Date today = Date::today_local();
    const UserProfile fresh = *dm->get_current_user();
    dm->start_session("hybrid");
    const std::string mission = dm->current_session()->risk_id;
    const std::string kept = mission + ":fedcba9876543210fedcba9876543210:ardelo";
    const std::string key = mission + ":0123456789abcdef0123456789abcdef:ardelo";
    if (c.before) {
      ASSERT_TRUE(dm->record_bet("ardelo", true, 10.0, 5.0, kept));
      ledger.settle_pending(kept, today, 10.0, mission);
    }
    ASSERT_TRUE(dm->record_bet("ardelo", c.read > 0.0, c.read, 5.0, key));
    ledger.settle_pending(key, today, c.read, mission);
    const double kept_profit = c.before ? 10.0 : 0.0;
    dm->end_session("manual", fresh.bankroll + kept_profit + c.read);
    ASSERT_EQ(dm->get_current_user()->total_bets, c.before ? 2 : 1);

    const CheckedBet checked{.signal_digest = "0123456789abcdef",
                             .settlement = "operator:a1",
                             .by_operator = true,
                             .net = Decimal(0),
                             .read = Decimal::from_double(c.read),
                             .attempt_id = "a1",
                             .stake = Decimal(5),
                             .no_effect = true};
    const std::optional<DataManager::Rebooked> done = dm->book_result(checked, ledger);
    ASSERT_TRUE(done);
    EXPECT_DOUBLE_EQ(done->delta, -c.read);
    EXPECT_DOUBLE_EQ(ledger.day_net(today), kept_profit);
    const auto expect_books = [&](const DataManager& books, const std::string& when) {
      SCOPED_TRACE(when);
      const SessionRecord r = books.sessions_cache().at(0);
      const std::int64_t bets = c.before ? 1 : 0;
      EXPECT_EQ(std::make_tuple(r.bets_placed, r.wins, r.losses), std::make_tuple(bets, bets, std::int64_t{0}));
      EXPECT_DOUBLE_EQ(r.profit, kept_profit);
      EXPECT_DOUBLE_EQ(r.wagered, c.before ? 5.0 : 0.0);
      EXPECT_EQ(std::make_tuple(r.ardelo_bets, r.ardelo_wins), std::make_tuple(bets, bets));
      EXPECT_DOUBLE_EQ(r.ardelo_profit, kept_profit);
      EXPECT_DOUBLE_EQ(r.ending_bankroll, fresh.bankroll + kept_profit);
      EXPECT_EQ(r.settled_bets, c.before ? std::vector<std::string>{kept} : std::vector<std::string>{});
      const UserProfile u = *books.get_current_user();
      EXPECT_EQ(std::make_tuple(u.total_bets, u.total_wins, u.total_losses),
                std::make_tuple(bets, bets, std::int64_t{0}));
      EXPECT_DOUBLE_EQ(u.total_profit, kept_profit);
      EXPECT_DOUBLE_EQ(u.total_wagered, c.before ? 5.0 : 0.0);
      EXPECT_EQ(u.ardelo_sessions, bets);
      EXPECT_DOUBLE_EQ(u.ardelo_profit, kept_profit);
      EXPECT_DOUBLE_EQ(u.bankroll, fresh.bankroll + kept_profit);
    };
    expect_books(*dm, "conferida");
    const std::optional<DataManager::Rebooked> again = dm->book_result(checked, ledger);
    EXPECT_TRUE(!again || again->delta == 0.0);
    EXPECT_TRUE(dm->book_settled_bet({.key = ReservationKey(key),
                                      .strategy = "ardelo",
                                      .won = c.read > 0.0,
                                      .profit = Decimal::from_double(c.read),
                                      .wagered = Decimal(5)}));
    EXPECT_DOUBLE_EQ(ledger.day_net(today), kept_profit);
    expect_books(*dm, "de novo");
    EXPECT_TRUE(dm->take_notices().empty());
    dm.reset();
    DataManager reopened(folder.path());
    ASSERT_TRUE(reopened.activate_profile("ana", false).first);
    expect_books(reopened, "reaberta");
    EXPECT_TRUE(reopened.take_notices().empty());
  }
}

TEST_F(Sessions, KeepsTheLast500Numbers) {
  open();
  dm->start_session();
  for (int i = 1; i <= 501; ++i) dm->record_spin(i % 37);
  const SessionRecord r = *dm->current_session();
  EXPECT_EQ(r.spins, 501);
  ASSERT_EQ(r.numbers_history.size(), 500u);
  EXPECT_EQ(r.numbers_history.front(), 2 % 37);
  EXPECT_EQ(r.numbers_history.back(), 501 % 37);
}

TEST_F(Sessions, EndingBooksTheTotalsAndSavesBothFiles) {
  open();
  dm->update_bankroll(1000.0);
  const std::string id = dm->start_session("ardelo");
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{8}_\d{6})")));
  const std::string risk = dm->current_session()->risk_id;
  EXPECT_TRUE(std::regex_match(risk, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")));
  dm->record_spin(7);
  dm->record_bet("ardelo", false, -20.0, 20.0);
  EXPECT_THROW(dm->end_session("manual", std::nan("")), std::invalid_argument);
  EXPECT_THROW(dm->end_session("manual", -1.0), std::invalid_argument);
  EXPECT_TRUE(dm->current_session());
  dm->end_session("STOP_LOSS", 980.0);
  EXPECT_FALSE(dm->current_session());
  const UserProfile u = *dm->get_current_user();
  EXPECT_EQ(u.bankroll, 980.0);
  EXPECT_EQ(u.total_sessions, 1);
  EXPECT_EQ(u.total_spins, 1);
  EXPECT_EQ(u.total_profit, -20.0);
  EXPECT_EQ(u.best_session, 0.0);
  EXPECT_EQ(u.worst_session, -20.0);
  EXPECT_EQ(u.ardelo_sessions, 1);
  EXPECT_EQ(u.original_sessions, 0);
  const auto file = saved();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["profit"], -20.0);
  EXPECT_EQ(file[0]["ending_bankroll"], 980.0);
  EXPECT_EQ(file[0]["stop_reason"], "STOP_LOSS");
  EXPECT_EQ(file[0]["risk_id"], risk);
  EXPECT_EQ(DataManager(dir.path()).users()[0].second.total_sessions, 1);
  dm->end_session();  // nothing open: nothing written, nothing added
  EXPECT_EQ(dm->get_current_user()->total_sessions, 1);
}

TEST_F(Sessions, AnEndRetriedAfterAFailedSaveBooksOnce) {
  open();
  dm->start_session();
  dm->record_bet("divu", true, 5.0, 5.0);
  {
    test::FileSizeLimit limit(16);
    EXPECT_THROW(dm->end_session("manual", 1505.0), FileError);
  }
  EXPECT_TRUE(dm->current_session());
  dm->record_bet("divu", true, 5.0, 5.0);  // the record is closed in substance
  dm->end_session("logout");
  const UserProfile u = *dm->get_current_user();
  EXPECT_EQ(u.total_sessions, 1);
  EXPECT_EQ(u.total_bets, 1);
  EXPECT_EQ(u.bankroll, 1505.0);
  EXPECT_EQ(dm->sessions_cache().size(), 1u);
  EXPECT_EQ(saved()[0]["stop_reason"], "manual");
}

TEST_F(Sessions, TheFileKeepsTheLast100WhileTheCacheKeepsAll) {
  write_users(dir.path(), {"ana"});
  std::vector<SessionRecord> many(150);
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i].session_id = std::to_string(i);
    many[i].username = "ana";
    many[i].start_time = "2024-01-01T00:00:00";
  }
  write_file(dir / "sessions_ana.json", sessions_file_text(many));
  dm = std::make_unique<DataManager>(dir.path());
  ASSERT_TRUE(dm->activate_profile("ana", false).first);
  EXPECT_EQ(dm->sessions_cache().size(), 150u);
  dm->start_session();
  dm->end_session();
  EXPECT_EQ(dm->sessions_cache().size(), 151u);
  const auto file = saved();
  ASSERT_EQ(file.size(), 100u);
  EXPECT_EQ(file[0]["session_id"], "51");
}

TEST_F(Sessions, AnUnreadableFileIsMovedAsideBeforeTheNextSave) {
  write_users(dir.path(), {"ana"});
  const std::string bad = R"([{"session_id": "1", "username": "ana", "start_time": "x", "email": "?"}])";
  write_file(dir / "sessions_ana.json", bad);
  dm = std::make_unique<DataManager>(dir.path());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(dm->activate_profile("ana", false).first);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Erro ao carregar sessões: ", 0), 0u);
  EXPECT_TRUE(dm->sessions_cache().empty());
  EXPECT_EQ(dm->take_notices().size(), 1u);
  EXPECT_EQ(read_file(dir / "sessions_ana.json"), bad);
  dm->start_session();
  dm->end_session();
  EXPECT_EQ(read_file(dir / "sessions_ana.json.corrupt"), bad);
  EXPECT_EQ(saved().size(), 1u);
}

TEST_F(Sessions, EmptyListLoadsSilently) {
  write_users(dir.path(), {"ana"});
  write_file(dir / "sessions_ana.json", "[]");
  dm = std::make_unique<DataManager>(dir.path());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(dm->activate_profile("ana", false).first);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(dm->take_notices().empty());
}

// One bad byte, or an amount that is not finite, makes the file unusable like
// any other corruption: the profile opens, the user is told in Portuguese, and
// the file moves aside as ".corrupt" before the next save.
TEST_F(Sessions, BadEncodingOrNonFiniteAmountIsSetAsideWithANotice) {
  const std::string record = R"({"session_id": "1", "username": "ana", "start_time": "2025-01-01T00:00:00", )";
  for (const std::string& bad : {std::string("[\"\xC3\x28\"]"), "[" + record + "\"profit\": NaN}]",
                                 "[" + record + "\"starting_bankroll\": Infinity}]",
                                 "[" + record + "\"wagered\": -Infinity}]", "[" + record + "\"profit\": 1e999}]"}) {
    SCOPED_TRACE(bad);
    std::filesystem::remove(dir / "sessions_ana.json.corrupt");
    write_users(dir.path(), {"ana"});
    write_file(dir / "sessions_ana.json", bad);
    dm = std::make_unique<DataManager>(dir.path());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dm->activate_profile("ana", false).first);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dm->sessions_cache().empty());
    const auto notices = dm->take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("estão ilegíveis"), std::string::npos) << notices[0];
    dm->start_session();
    dm->end_session();
    EXPECT_EQ(read_file(dir / "sessions_ana.json.corrupt"), bad);
    EXPECT_EQ(saved().size(), 1u);
    dm->clear_active_profile();
    dm.reset();
  }
}

// A folder where the session records file belongs: the profile still opens with
// a notice, and the folder, kept whole, moves aside before the next save.
TEST_F(Sessions, AFolderInPlaceOfTheFileOpensWithANoticeAndMovesAside) {
  write_users(dir.path(), {"ana"});
  std::filesystem::create_directories(dir / "sessions_ana.json" / "inner");
  dm = std::make_unique<DataManager>(dir.path());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(dm->activate_profile("ana", false).first);
  testing::internal::GetCapturedStdout();
  const auto notices = dm->take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("As sessões salvas em " + (dir / "sessions_ana.json").string() + " estão ilegíveis."),
            std::string::npos)
      << notices[0];
  dm->start_session();
  dm->end_session();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sessions_ana.json.corrupt" / "inner"));
  EXPECT_EQ(saved().size(), 1u);
}

// A record as the store saves it: `bets` settled bets of +5 each from a bankroll of 1000,
// each listed with its key and result, ended (or still open: "in_progress").
SessionRecord saved_record(const std::string& risk_id, std::int64_t bets, bool open = false) {
  SessionRecord r;
  for (std::int64_t i = 0; i < bets; ++i) {
    r.settled_bets.push_back(risk_id + ":sinal-" + std::to_string(i) + ":divu");
    r.settled_profits.push_back(5.0);
  }
  r.session_id = "20250301_1000" + std::to_string(bets);
  r.username = "ana";
  r.start_time = "2025-03-01T10:00:00";
  r.risk_id = risk_id;
  r.bets_placed = r.wins = bets;
  r.profit = 5.0 * static_cast<double>(bets);
  r.wagered = 5.0 * static_cast<double>(bets);
  r.starting_bankroll = 1000.0;
  r.ending_bankroll = 1000.0 + r.profit;
  r.end_time = open ? "" : "2025-03-01T11:00:00";
  r.stop_reason = open ? "in_progress" : "manual";
  return r;
}

// What the profile names of its records when it is opened after a kill: a record whose
// end, or a bet booked into it after its end, was saved while the profile's own write
// was lost, is added to the totals once; a profile saved before it named its records
// takes them as counted as they stand (and ends and adds a record left open, as
// always); a record it does not name, or one holding less than it counted, adds nothing.
TEST_F(Sessions, AnOpeningAddsOnceWhatTheProfileNamesAsNotYetCounted) {
  struct Case {
    const char* name;
    std::optional<CountedSessions> named;  // the profile's names (none: a file made before)
    std::int64_t counted_bets;             // of them, what its totals hold
    SessionRecord record;
    std::int64_t bets;  // the totals after the opening
    double bankroll;
    std::size_t notices;
    bool named_after;         // the profile names the record afterwards
    bool told_again = false;  // every opening tells it: nothing mends the files
  };
  const CountedRecord two = counted_of(saved_record("r", 2));
  const Case cases[] = {
      {"a file made before: an ended record counts as it stands", std::nullopt, 2, saved_record("r", 2), 2, 1010.0, 0,
       true},
      {"a file made before: a record left open is ended and added", std::nullopt, 0, saved_record("r", 2, true), 2,
       1010.0, 0, true},
      {"the record's end saved, the profile's write lost", CountedSessions{{"r", std::nullopt}}, 0,
       saved_record("r", 2), 2, 1010.0, 0, true},
      {"a record left open by a killed run", CountedSessions{{"r", std::nullopt}}, 0, saved_record("r", 2, true), 2,
       1010.0, 0, true},
      {"a bet booked after its end, the profile's write lost", CountedSessions{{"r", two}}, 2, saved_record("r", 3), 3,
       1015.0, 0, true},
      {"a record the profile does not name", CountedSessions{{"x", std::nullopt}}, 0, saved_record("r", 2), 0, 1000.0,
       0, false},
      {"an open record the profile does not name (told)", CountedSessions{{"x", std::nullopt}}, 0,
       saved_record("r", 2, true), 0, 1000.0, 1, false},
      {"a record holding less than the profile counted (told)",
       CountedSessions{{"r", counted_of(saved_record("r", 3))}}, 3, saved_record("r", 2), 3, 1015.0, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    UserProfile ana = UserProfile::make("ana", "", "2024-01-01T00:00:00", "2024-01-01T00:00:00");
    ana.counted_sessions = c.named;
    ana.total_sessions = c.counted_bets > 0 ? 1 : 0;
    ana.total_bets = ana.total_wins = c.counted_bets;
    ana.total_profit = ana.total_wagered = 5.0 * static_cast<double>(c.counted_bets);
    ana.bankroll = 1000.0 + ana.total_profit;
    write_file(dir / "users.json", users_file_text({{"ana", ana}}));
    write_file(dir / "sessions_ana.json", sessions_file_text({c.record}));
    for (int opening = 0; opening < 2; ++opening) {
      DataManager store(dir.path());
      ASSERT_TRUE(store.activate_profile("ana", false).first);
      const UserProfile u = *store.get_current_user();
      EXPECT_EQ(u.total_bets, c.bets);
      EXPECT_EQ(u.total_profit, 5.0 * static_cast<double>(c.bets));
      EXPECT_EQ(u.total_sessions, c.bets > 0 ? 1 : 0);
      EXPECT_EQ(u.bankroll, c.bankroll);
      EXPECT_EQ(store.take_notices().size(), opening == 0 || c.told_again ? c.notices : 0u);
      EXPECT_EQ(store.sessions_cache().at(0).stop_reason,
                c.record.stop_reason == "in_progress" ? "process_restarted" : c.record.stop_reason);
    }
    // The profile now names the record with what its totals hold of it, unless it is
    // none of its own.
    const auto named = py_json_loads(read_file(dir / "users.json"))["ana"];
    EXPECT_EQ(named.contains("counted_sessions") && named["counted_sessions"].contains("r"), c.named_after);
  }
}

// A "counted_sessions" the program did not write: a record named twice (the file keeps
// the last entry, which nothing vouches for) or an entry its record could not have grown
// from. Each is refused, nothing of it added to the totals, and told in the window; a
// record named twice is no longer named, an entry that disagrees stays for the user to see.
TEST_F(Sessions, HostileCountedSessionsAreRefusedAndTold) {
  CountedRecord other_profit = counted_of(saved_record("r", 2));
  other_profit.profit = 500.0;
  // Fewer bets than the record, and another profit than it held at as many: what the
  // record adds beyond it would move the bankroll by money no record holds.
  const auto claiming = [](std::int64_t bets, double profit) {
    CountedRecord c = counted_of(saved_record("r", bets));
    c.profit = profit;
    return c;
  };
  const auto entry = [](const CountedRecord& c) { return counted_sessions_to_json({{"r", c}})["r"]; };
  struct Case {
    const char* name;
    ordered_json first;
    std::optional<ordered_json> again;  // the same name once more, with this entry
    std::int64_t counted_bets;
    SessionRecord record;
    const char* told;
    bool named_after;
  };
  const Case cases[] = {
      {"the open record named twice, its counters last", nullptr, entry(counted_of(saved_record("r", 3))), 2,
       saved_record("r", 3, true), "mais de uma vez", false},
      {"an ended record named twice, nothing counted last", entry(counted_of(saved_record("r", 2))), ordered_json(), 2,
       saved_record("r", 2), "mais de uma vez", false},
      {"an entry claiming more bets than its record", entry(counted_of(saved_record("r", 3))), std::nullopt, 3,
       saved_record("r", 2), "não confere", true},
      {"an entry with its record's bets and another profit", entry(other_profit), std::nullopt, 2, saved_record("r", 2),
       "não confere", true},
      {"an entry at no bet claiming a loss", entry(claiming(0, -1000.0)), std::nullopt, 0, saved_record("r", 2),
       "não confere", true},
      {"an entry at no bet claiming a loss beyond any bankroll", entry(claiming(0, -1e9)), std::nullopt, 0,
       saved_record("r", 2), "não confere", true},
      {"an entry at one bet claiming a gain", entry(claiming(1, 1000.0)), std::nullopt, 1, saved_record("r", 3),
       "não confere", true},
      {"an entry at one bet a cent and a half off", entry(claiming(1, 5.015)), std::nullopt, 1, saved_record("r", 2),
       "não confere", true},
      // The entry holds fewer bets than its record, and the totals fewer than the entry:
      // the totals are no measure of what the record added, and nothing rewrites the entry.
      {"an entry claiming more than the totals hold, less than its record", entry(counted_of(saved_record("r", 3))),
       std::nullopt, 1, saved_record("r", 4), "não contêm o que ele diz ter contado", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    UserProfile ana = UserProfile::make("ana", "", "2024-01-01T00:00:00", "2024-01-01T00:00:00");
    ana.total_sessions = 1;
    ana.total_bets = ana.total_wins = c.counted_bets;
    ana.total_profit = ana.total_wagered = 5.0 * static_cast<double>(c.counted_bets);
    ana.bankroll = 1000.0 + ana.total_profit;
    ordered_json users = py_json_loads(users_file_text({{"ana", ana}}));
    users["ana"]["counted_sessions"] = ordered_json::object();
    users["ana"]["counted_sessions"]["r"] = c.first;
    if (c.again) users["ana"]["counted_sessions"]["r-again"] = *c.again;
    std::string text = users.dump(2);
    if (c.again) text.replace(text.find("\"r-again\""), 9, "\"r\"");
    write_file(dir / "users.json", text);
    write_file(dir / "sessions_ana.json", sessions_file_text({c.record}));
    for (int opening = 0; opening < 2; ++opening) {
      DataManager store(dir.path());
      ASSERT_TRUE(store.activate_profile("ana", false).first);
      const UserProfile u = *store.get_current_user();
      EXPECT_EQ(u.total_bets, c.counted_bets);
      EXPECT_EQ(u.total_profit, 5.0 * static_cast<double>(c.counted_bets));
      EXPECT_EQ(u.bankroll, 1000.0 + u.total_profit);
      const std::vector<std::string> notices = store.take_notices();
      if (opening == 0 || c.named_after) {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(c.told), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find(c.record.session_id), std::string::npos) << notices[0];
      } else {
        EXPECT_TRUE(notices.empty());  // refused once: no longer named
      }
    }
    const auto named = py_json_loads(read_file(dir / "users.json"))["ana"];
    EXPECT_EQ(named.contains("counted_sessions") && named["counted_sessions"].contains("r"), c.named_after);
    if (c.named_after && c.first.is_object()) EXPECT_EQ(named["counted_sessions"]["r"], c.first);
  }
}

// The records the profile names stay bounded: those its sessions file keeps, the open
// one, and the newest 100 missions named at their start whose record was never saved.
TEST_F(Sessions, TheProfileNamesNoMoreRecordsThanItsFileKeeps) {
  std::vector<SessionRecord> many;
  for (int i = 0; i < 120; ++i) many.push_back(saved_record("r" + std::to_string(i), 1));
  UserProfile ana = UserProfile::make("ana", "", "2024-01-01T00:00:00", "2024-01-01T00:00:00");
  ana.counted_sessions.emplace();
  for (const SessionRecord& r : many) ana.counted_sessions->emplace_back(r.risk_id, counted_of(r));
  for (int i = 0; i < 150; ++i) ana.counted_sessions->emplace_back("never-saved-" + std::to_string(i), std::nullopt);
  write_file(dir / "users.json", users_file_text({{"ana", ana}}));
  write_file(dir / "sessions_ana.json", sessions_file_text(many));
  dm = std::make_unique<DataManager>(dir.path());
  ASSERT_TRUE(dm->activate_profile("ana", false).first);
  dm->start_session();
  const auto named = py_json_loads(read_file(dir / "users.json"))["ana"]["counted_sessions"];
  EXPECT_EQ(named.size(), 100u + 100u + 1u);  // r20..r119, the newest 100 unsaved, the open one
  EXPECT_FALSE(named.contains("r19"));
  EXPECT_TRUE(named.contains("r20"));
  EXPECT_FALSE(named.contains("never-saved-49"));
  EXPECT_TRUE(named.contains("never-saved-50"));
  EXPECT_TRUE(named.contains(dm->current_session()->risk_id));
}

class RecordingHistory : public SpinHistorySink {
 public:
  void append(int number, const std::optional<std::string>& session, std::string_view source) override {
    if (number < 0 || number > 36) throw std::invalid_argument("número inválido");
    spins.emplace_back(number, session);
    EXPECT_EQ(source, "live");
  }
  std::vector<std::pair<int, std::optional<std::string>>> spins;
};

TEST_F(Sessions, EverySpinReachesTheHistoryWhoseErrorsAreSwallowed) {
  open();
  auto history = std::make_shared<RecordingHistory>();
  int attempts = 0;
  dm->set_history_factory([&]() -> std::shared_ptr<SpinHistorySink> {
    if (++attempts == 1) throw std::runtime_error("pasta indisponível");
    return history;
  });
  dm->record_spin(3);  // the store cannot be created: ignored, tried again next time
  dm->record_spin(4);
  const std::string id = dm->start_session();
  dm->record_spin(40);  // refused by the store, still counted
  dm->record_spin(5);
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(history->spins.size(), 2u);
  EXPECT_EQ(history->spins[0], std::make_pair(4, std::optional<std::string>()));
  EXPECT_EQ(history->spins[1], std::make_pair(5, std::optional<std::string>(id)));
  EXPECT_EQ(dm->current_session()->spins, 2);
}

}  // namespace
}  // namespace kvaro
