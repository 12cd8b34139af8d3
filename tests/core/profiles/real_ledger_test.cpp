#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/reservation_key.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using test::TempDir;
using test::write_file;
using test::write_users;

// The store's day's loss goes through the real ledger file by default: saved
// sessions are imported once, and a second program sees the same figure.
TEST(RealLedger, DayLossImportsSavedSessionsOnceIntoTheLedgerFile) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  // The ledger keeps the last 31 days only, so the sessions are today's.
  const Date day = Date::today_local();
  const std::string d = day.isoformat();
  write_file(dir / "sessions_ana.json", R"([{"session_id": "a", "username": "ana", "start_time": ")" + d +
                                            R"(T10:00:00", "profit": -30.0, "risk_id": "s1"},)"
                                            R"( {"session_id": "b", "username": "ana", "start_time": ")" +
                                            d + R"(T11:00:00", "profit": 12.5, "risk_id": "s2"}])");
  {
    DataManager dm(dir.path());
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 17.5);
    EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 17.5);  // imported once, not twice
    ASSERT_TRUE(std::filesystem::exists(dm.ledger_file("ana")));
    auto ledger = std::dynamic_pointer_cast<DailyRiskLedger>(dm.daily_ledger());
    ASSERT_NE(ledger, nullptr);
    EXPECT_DOUBLE_EQ(ledger->day_loss(day), 17.5);
    dm.clear_active_profile();
  }
  DataManager again(dir.path());
  ASSERT_TRUE(again.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(again.peek_day_loss_today(day), 17.5);
}

// A dead mission's reservations at the opening of the ledger: proven ones book the
// proof, open ones stay reserved, unknown ones are lost. Later day's-loss reads book
// what was proven since and leave a reservation the journal does not know alone
// (a mission of this run may still settle it).
TEST(RealLedger, TheDayLossBooksWhatTheJournalProvesOfADeadMissionsReservations) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  const Date day = Date::today_local();
  {
    DailyRiskLedger seed(DataManager(dir.path()).ledger_file("ana"));
    seed.add_pending("no_effect", day, 25.0, std::nullopt, "dead");
    seed.add_pending("open", day, 10.0, std::nullopt, "dead");
    seed.add_pending("unknown", day, 5.0, std::nullopt, "dead");
  }
  using Kind = ReservationFate::Kind;
  std::map<std::string, ReservationFate> journal = {{"no_effect", {Kind::proven, 0.0}}, {"open", {Kind::open, 0.0}}};
  DataManager dm(dir.path());
  dm.set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
  dm.set_reservation_proof([&](const std::string& key, const ReservationMarks&) {
    const auto it = journal.find(key);
    return it == journal.end() ? ReservationFate{} : it->second;
  });
  ASSERT_TRUE(dm.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 15.0);  // 10 reserved, 5 lost
  // A reservation of this run's mission that ended before its bet was settled.
  auto ledger = std::dynamic_pointer_cast<DailyRiskLedger>(dm.daily_ledger());
  ASSERT_NE(ledger, nullptr);
  ledger->add_pending("ended", day, 7.0, std::nullopt, "ended");
  journal["open"] = {Kind::proven, 20.0};
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 0.0);  // -5 + 20 - 7 reserved
  const LedgerMaps maps = read_ledger(dm.ledger_file("ana"));
  EXPECT_EQ(maps.pending.size(), 1u);
  EXPECT_TRUE(maps.pending.contains("ended"));
  ledger->settle_pending("ended", day, -7.0, "ended");
  EXPECT_DOUBLE_EQ(ledger->day_net(day), 8.0);
}

// Reservations of a dead mission the journal's word keeps (a doubt told) wait for the
// operator's: until it comes they stay counted at every opening; a reservation the
// journal keeps open for a bet still in play is not the operator's to close. The word
// books the lost stake in a record made for the mission, the profile and the ledger, or
// releases the stake at 0, once: a second word for the same key books nothing.
TEST(RealLedger, AReservationTheJournalLostIsClosedByTheOperatorsWordOnce) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  const Date day = Date::today_local();
  const auto key = [](const char* mission) {
    return ReservationKey::of(mission, "0123456789abcdef0123456789abcdef", "divu", ReservationKey::Kind::journaled)
        .text();
  };
  const std::string lost = key("morta1"), released = key("morta2"), in_play = key("morta3");
  {
    DailyRiskLedger seed(DataManager(dir.path()).ledger_file("ana"));
    for (const std::string& k : {lost, released, in_play})
      seed.add_pending(k, day, 5.0, std::nullopt, ReservationKey(k).mission());
  }
  using Kind = ReservationFate::Kind;
  const auto open_dm = [&](DataManager& dm) {
    dm.set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
    dm.set_reservation_proof([&](const std::string& k, const ReservationMarks&) {
      ReservationFate fate{Kind::open};
      if (k != in_play) fate.doubt = "o diário de apostas não tem a tentativa";
      return fate;
    });
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
  };
  {
    DataManager dm(dir.path());
    ASSERT_NO_FATAL_FAILURE(open_dm(dm));
    EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 15.0);
    dm.clear_active_profile();
  }
  DataManager dm(dir.path());
  ASSERT_NO_FATAL_FAILURE(open_dm(dm));
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 15.0);  // still counted without the word
  std::vector<std::string> kept;
  for (const DataManager::KeptReservation& k : dm.kept_reservations()) {
    kept.push_back(k.key);
    EXPECT_DOUBLE_EQ(k.stake, 5.0);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{lost, released}));
  EXPECT_FALSE(dm.close_kept_reservation(in_play, true));
  ASSERT_TRUE(dm.close_kept_reservation(lost, true));
  ASSERT_TRUE(dm.close_kept_reservation(released, false));
  EXPECT_FALSE(dm.close_kept_reservation(lost, true));
  EXPECT_TRUE(dm.kept_reservations().empty());
  const LedgerMaps maps = read_ledger(dm.ledger_file("ana"));
  EXPECT_EQ(maps.pending.size(), 1u);
  EXPECT_TRUE(maps.pending.contains(in_play));
  EXPECT_TRUE(maps.converted.empty());
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 10.0);  // 5 lost, 5 still in play
  const std::vector<SessionRecord> records = dm.sessions_cache();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].risk_id, "morta1");
  EXPECT_EQ(records[0].bets_placed, 1);
  EXPECT_DOUBLE_EQ(records[0].profit, -5.0);
  EXPECT_DOUBLE_EQ(dm.get_current_user()->total_profit, -5.0);
}

// A saved session older than the risk mark is known to the ledger by a key
// built from its content, end time included. Saving the sessions file again
// keeps its null members, so that key does not change and the session's
// result is not imported a second time.
TEST(RealLedger, ASavedLegacySessionKeepsItsKeyWhenTheFileIsSavedAgain) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  const Date day = Date::today_local();
  write_file(dir / "sessions_ana.json",
             R"([{"session_id": "a", "username": "ana", "start_time": ")" + day.isoformat() +
                 R"(T10:00:00", "end_time": null, "profit": -30.0, "stop_reason": null, "risk_id": null}])");
  DataManager dm(dir.path());
  ASSERT_TRUE(dm.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 30.0);
  ASSERT_FALSE(dm.start_session("hybrid").empty());
  dm.end_session("manual");
  const auto saved = nlohmann::ordered_json::parse(test::read_file(dir / "sessions_ana.json"));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[0]["end_time"].is_null());
  EXPECT_TRUE(saved[0]["stop_reason"].is_null());
  EXPECT_TRUE(saved[0]["risk_id"].is_null());
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 30.0);
  dm.clear_active_profile();
}

// The day's loss from a saved record the ledger does not know: a record that is not the
// profile's own as it stands (another profile's, one whose keys its totals do not hold,
// one the profile's totals do not count as it is: a mission it never ran, or no mission
// at all) counts its loss, never its gain, and the user is told once; the profile's own
// records count as saved, those of files made before the profile named its records
// included. On a day whose realised loss is 50: a gain of 20 counted brings it to 30.
TEST(RealLedger, ASavedRecordThatIsNotTheProfilesOwnOnlyAddsToTheDaysLoss) {
  const Date day = Date::today_local();
  // A record of today, +20 in one bet (its key and result listed unless `keyless`).
  const auto record = [&](const std::string& user, const std::string& risk_id, double listed, bool keyless = false) {
    SessionRecord r;
    r.session_id = "20250301_100000";
    r.username = user;
    r.start_time = day.isoformat() + "T10:00:00";
    r.end_time = day.isoformat() + "T11:00:00";
    r.stop_reason = "manual";
    r.risk_id = risk_id;
    r.bets_placed = r.wins = 1;
    r.profit = 20.0;
    r.wagered = 20.0;
    r.starting_bankroll = 1000.0;
    r.ending_bankroll = 1020.0;
    if (!keyless) {
      r.settled_bets = {risk_id + ":s1:divu"};
      r.settled_profits = {listed};
    }
    return r;
  };
  struct Case {
    const char* name;
    SessionRecord saved;
    bool named;                // the profile names the record as counted, +20 (else: it names another mission)
    bool made_before = false;  // "users.json" predates the names
    bool ledger_knows = false;
    double day_loss;
    bool told;
  };
  const Case cases[] = {
      {"the profile's own record", record("ana", "m1", 20.0), true, false, false, 30.0, false},
      {"another profile's record", record("bob", "m1", 20.0), true, false, false, 50.0, true},
      {"a record whose totals do not hold its keys", record("ana", "m1", 1.0), true, false, false, 50.0, true},
      {"a gain planted under a mission the profile never ran", record("ana", "m9", 20.0), false, false, false, 50.0,
       true},
      {"an older record without keys, the profile's own", record("ana", "m1", 0.0, true), true, false, false, 30.0,
       false},
      {"an older record without keys, beside a file made before the names", record("ana", "m1", 0.0, true), false, true,
       false, 30.0, false},
      {"a record without keys the profile never ran", record("ana", "m9", 0.0, true), false, false, false, 50.0, true},
      {"a record without a risk mark", record("ana", "", 0.0, true), false, false, false, 50.0, true},
      {"another profile's loss",
       [&] {
         SessionRecord r = record("bob", "m1", -20.0);
         r.profit = -20.0;
         r.wins = 0;
         r.losses = 1;
         return r;
       }(),
       true, false, false, 70.0, false},
      {"another profile's gain the ledger holds already", record("bob", "m1", 20.0), true, false, true, 50.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UserProfile ana = UserProfile::make("ana", "", "2024-01-01T00:00:00", "2024-01-01T00:00:00");
    // The totals hold one +20 mission, the one the profile names as counted.
    const CountedRecord counted = counted_of(record("ana", "m1", 20.0));
    if (!c.made_before) ana.counted_sessions = CountedSessions{{c.named ? "m1" : "m2", counted}};
    ana.total_sessions = 1;
    ana.total_bets = counted.bets_placed;
    ana.total_wins = counted.wins;
    ana.total_profit = counted.profit;
    ana.total_wagered = counted.wagered;
    write_file(dir / "users.json", users_file_text({{"ana", ana}}));
    write_file(dir / "sessions_ana.json", sessions_file_text({c.saved}));
    {
      DailyRiskLedger seed(dir / "daily_risk_ana.json");
      seed.record_settled(day, -50.0, "another mission");
      if (c.ledger_knows) seed.record_settled(day, 0.0, c.saved.risk_id);
    }
    DataManager dm(dir.path());
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    EXPECT_DOUBLE_EQ(dm.peek_day_loss_today(day), c.day_loss);
    EXPECT_DOUBLE_EQ(dm.day_loss_today(day), c.day_loss);
    EXPECT_DOUBLE_EQ(dm.day_loss_today(day), c.day_loss);
    const auto notices = dm.take_notices();
    ASSERT_EQ(notices.size(), c.told ? 1u : 0u);
    if (c.told)
      EXPECT_TRUE(
          notices[0].starts_with("A sessão salva 20250301_100000 de hoje não entra como está na perda do dia: "))
          << notices[0];
    dm.clear_active_profile();
    // Imported once: the next start's figure is the same, and nothing more is told.
    DataManager again(dir.path());
    ASSERT_TRUE(again.activate_profile("ana", false).first);
    EXPECT_DOUBLE_EQ(again.day_loss_today(day), c.day_loss);
    EXPECT_TRUE(again.take_notices().empty());
  }
}

// A session's profit is what its settled bets made, whatever bankroll the record opened
// at and whatever balance the table shows at its end (the mission hands the table's to
// the record, in the program's order: the bets through the ledger's reservations, then
// the end and the bankroll): the record, the profile's totals and the day's loss hold
// the bets' sum, and the profile's bankroll becomes the table's. A mission with no bet
// moves no day's loss: on a fresh profile (R$ 1.500,00) at a table of R$ 1.000,00, it
// books nothing; below the table, it cancels no real loss of the day.
TEST(RealLedger, ASessionsProfitIsItsBetsWhateverTheBankrollItEndsAt) {
  struct Bet {
    double profit, stake;
  };
  struct Case {
    const char* name;
    std::optional<double> profile;  // the profile's bankroll at the start; none: a fresh profile's
    double earlier;                 // the day's earlier mission, one bet (0: none)
    std::vector<Bet> bets;
    double table;  // the table's balance at the end
  };
  const Case cases[] = {
      {"a fresh profile, no bet", std::nullopt, 0.0, {}, 1000.0},
      {"a fresh profile, a loss and a win", std::nullopt, 0.0, {{-25.0, 25.0}, {5.0, 5.0}}, 980.0},
      {"the profile above the table, no bet", 1200.0, 0.0, {}, 1000.0},
      {"the profile above the table, a win", 1200.0, 0.0, {{10.0, 10.0}}, 1010.0},
      {"the profile below the table, no bet after a real loss", 800.0, -250.0, {}, 1000.0},
      {"the profile below the table, a loss", 800.0, 0.0, {{-5.0, 5.0}}, 995.0},
  };
  const Date day = Date::today_local();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_users(dir.path(), {"ana"});
    DataManager dm(dir.path());
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    if (c.profile) dm.update_bankroll(*c.profile);
    int signal = 0;
    // One mission: each bet reserved, booked in the record, then settled in the ledger.
    const auto mission = [&](const std::vector<Bet>& bets, double table) {
      dm.start_session("divu");
      const std::string risk_id = dm.current_session()->risk_id;
      const std::shared_ptr<ProfileLedger> opened = dm.daily_ledger();
      auto* ledger = dynamic_cast<DailyRiskLedger*>(opened.get());
      ASSERT_NE(ledger, nullptr);
      for (const Bet& b : bets) {
        const std::string key = fmt::format("{}:{:032x}:divu", risk_id, ++signal);
        ledger->add_pending(key, day, b.stake, std::nullopt, risk_id);
        ASSERT_TRUE(dm.record_bet("divu", b.profit > 0.0, b.profit, b.stake, key));
        ledger->settle_pending(key, day, b.profit, risk_id);
      }
      dm.end_session("manual", table);
      dm.update_bankroll(table);
    };
    if (c.earlier != 0.0)
      ASSERT_NO_FATAL_FAILURE(mission({{c.earlier, -c.earlier}}, dm.get_current_user()->bankroll + c.earlier));
    ASSERT_NO_FATAL_FAILURE(mission(c.bets, c.table));
    double sum = 0.0;
    for (const Bet& b : c.bets) sum += b.profit;
    const SessionRecord r = dm.sessions_cache().back();
    EXPECT_DOUBLE_EQ(r.profit, sum);
    EXPECT_EQ(r.bets_placed, static_cast<std::int64_t>(c.bets.size()));
    EXPECT_DOUBLE_EQ(r.ending_bankroll, c.table);
    const UserProfile user = *dm.get_current_user();
    EXPECT_DOUBLE_EQ(user.bankroll, c.table);
    EXPECT_DOUBLE_EQ(user.total_profit, c.earlier + sum);
    EXPECT_DOUBLE_EQ(user.worst_session, std::min({0.0, c.earlier, sum}));
    EXPECT_DOUBLE_EQ(user.best_session, std::max(0.0, sum));
    const double loss = std::max(0.0, -(c.earlier + sum));
    EXPECT_DOUBLE_EQ(dm.day_loss_today(day), loss);
    EXPECT_TRUE(dm.take_notices().empty());
    dm.clear_active_profile();
    // The files say the same at the next start.
    DataManager again(dir.path());
    ASSERT_TRUE(again.activate_profile("ana", false).first);
    EXPECT_DOUBLE_EQ(again.day_loss_today(day), loss);
    EXPECT_DOUBLE_EQ(again.sessions_cache().back().profit, sum);
    EXPECT_DOUBLE_EQ(again.get_current_user()->total_profit, c.earlier + sum);
    EXPECT_TRUE(again.take_notices().empty());
  }
}

}  // namespace
}  // namespace kvaro
