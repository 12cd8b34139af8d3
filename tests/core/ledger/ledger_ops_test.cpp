// Reservation, settlement, orphan recovery and import, through the public
// operations and the file they leave.
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ledger/daily_risk_ledger.hpp"
#include "ledger_test_support.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using test::error_text;
using test::read_file;
using test::TempDir;

const Date kDay = Date::of(2025, 3, 10);

class LedgerOps : public ::testing::Test {
 protected:
  DailyRiskLedger open() {
    return DailyRiskLedger(path_, {.today = [] { return kDay; }, .lock_timeout = LOCK_TIMEOUT});
  }
  // Every write replaces the file by a new one, so its inode tells whether an
  // operation wrote.
  ino_t stamp() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string file() const { return read_file(path_); }
  // The marks the recovery's proof is handed for each reservation (admission, first
  // click); each is kept open.
  using Marks = std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>>;
  static Marks marks_asked(DailyRiskLedger& ledger) {
    Marks asked;
    ledger.recover_orphans({}, [&](const std::string& key, const ReservationMarks& marks) {
      asked[key] = {marks.admitted, marks.first_click};
      return ReservationFate{ReservationFate::Kind::open};
    });
    return asked;
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "daily_risk_u.json";
};

struct CapCase {
  const char* name;
  double realised;              // realised net of the day before the reservations
  std::vector<double> pending;  // stakes already reserved on the day
  double stake;
  std::optional<double> cap;
  std::optional<std::string> refusal;  // the DailyRiskCapExceeded text, or accepted
};

TEST_F(LedgerOps, CapArithmetic) {
  const std::vector<CapCase> cases = {
      {"at the cap with slack", -45.0, {}, 5.0, 50.0, std::nullopt},
      {"a cent past the cap",
       -45.0,
       {},
       5.01,
       50.0,
       "reserva de R$ 5.01 recusada: perda do dia R$ 45.00 com teto R$ 50.00"},
      {"pending counts as lost",
       -20.0,
       {15.0, 10.0},
       5.01,
       50.0,
       "reserva de R$ 5.01 recusada: perda do dia R$ 45.00 com teto R$ 50.00"},
      {"no cap", -1000.0, {}, 500.0, std::nullopt, std::nullopt},
      {"cap zero refuses above half a cent",
       0.0,
       {},
       0.01,
       0.0,
       "reserva de R$ 0.01 recusada: perda do dia R$ 0.00 com teto R$ 0.00"},
      {"cap zero takes half a cent", 0.0, {}, 0.005, 0.0, std::nullopt},
      {"stake zero passes at the cap", -50.0, {}, 0.0, 50.0, std::nullopt},
      {"stake zero refused past the cap",
       -50.01,
       {},
       0.0,
       50.0,
       "reserva de R$ 0.00 recusada: perda do dia R$ 50.01 com teto R$ 50.00"},
      {"profit is no credit",
       30.0,
       {},
       50.01,
       50.0,
       "reserva de R$ 50.01 recusada: perda do dia R$ 0.00 com teto R$ 50.00"},
      {"profit offsets pending", 30.0, {}, 50.0, 50.0, std::nullopt},
      {"profit offsets pending, then full",
       30.0,
       {50.0},
       30.01,
       50.0,
       "reserva de R$ 30.01 recusada: perda do dia R$ 20.00 com teto R$ 50.00"},
      {"two reservations",
       0.0,
       {10.0, 15.0},
       30.0,
       50.0,
       "reserva de R$ 30.00 recusada: perda do dia R$ 25.00 com teto R$ 50.00"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path_);
    auto ledger = open();
    if (c.realised != 0.0) ledger.record_settled(kDay, c.realised);
    ledger.add_pending("other-day", kDay.add_days(-1), 1000.0);  // another day never counts
    int n = 0;
    for (double stake : c.pending) ledger.add_pending("p" + std::to_string(n++), kDay, stake);
    const std::string before = file();
    if (c.refusal) {
      EXPECT_EQ(error_text<DailyRiskCapExceeded>([&] { ledger.add_pending("new", kDay, c.stake, c.cap); }), *c.refusal)
          << c.name;
      EXPECT_EQ(file(), before) << c.name;
    } else {
      EXPECT_NO_THROW(ledger.add_pending("new", kDay, c.stake, c.cap)) << c.name;
      EXPECT_NE(file().find("\"new\""), std::string::npos) << c.name;
    }
  }
}

TEST_F(LedgerOps, ReservationKeysAreIdempotentAndConflictsRefused) {
  auto ledger = open();
  ledger.add_pending("k", kDay, 10.0, 50.0, "s");
  const auto written = stamp();
  const std::string before = file();
  // Equal values: nothing written, no cap test even though the cap now refuses.
  ledger.add_pending("k", kDay, 10.0, 1.0, "s");
  EXPECT_EQ(stamp(), written);
  for (auto conflicting :
       {std::make_tuple(kDay, 11.0, std::string("s")), std::make_tuple(kDay.add_days(1), 10.0, std::string("s")),
        std::make_tuple(kDay, 10.0, std::string("t"))}) {
    const auto& [day, stake, session] = conflicting;
    EXPECT_EQ(error_text<DailyRiskLedgerError>([&, &day = day, &stake = stake, &session = session] {
                ledger.add_pending("k", day, stake, std::nullopt, session);
              }),
              "reserva existente com dados conflitantes");
  }
  EXPECT_EQ(file(), before);
  // Invalid values are refused before anything is read, also for settled keys.
  EXPECT_EQ(error_text<DailyRiskLedgerError>([&] { ledger.add_pending("k", kDay, -1.0); }),
            "valor recusado pelo registro diário: stake inválido: -1.0");
  EXPECT_EQ(error_text<DailyRiskLedgerError>([&] { ledger.add_pending("k", kDay, 1.0, -1.0); }),
            "valor recusado pelo registro diário: cap inválido: -1.0");
}

// A journaled reservation keeps, in the ledger's own file, the journal's admission of
// its bet: recorded once, never replaced by another attempt, refused for a key that
// keeps no such record; handed to the recovery's proof as the entry holds it.
TEST_F(LedgerOps, AnAdmissionIsRecordedOnceWithItsReservation) {
  auto ledger = open();
  ledger.add_pending("tela", kDay, 5.0, std::nullopt, "s");
  ledger.add_pending("navegador", kDay, 5.0, std::nullopt, "s", true);
  EXPECT_EQ(ledger.pending_entry("navegador")->admitted, "");
  EXPECT_EQ(ledger.pending_entry("tela")->admitted, std::nullopt);
  ledger.note_admission("navegador", "tentativa-1");
  const auto written = stamp();
  ledger.note_admission("navegador", "tentativa-1");
  EXPECT_EQ(stamp(), written) << "the same attempt again writes nothing";
  EXPECT_EQ(error_text<DailyRiskLedgerError>([&] { ledger.note_admission("navegador", "tentativa-2"); }),
            "reserva já admitida com outra tentativa");
  for (const char* key : {"tela", "nenhuma"})
    EXPECT_EQ(error_text<DailyRiskLedgerError>([&] { ledger.note_admission(key, "tentativa-1"); }),
              "reserva sem registro de admissão pendente");
  EXPECT_EQ(read_ledger(path_).pending.find("navegador")->admitted, "tentativa-1");
  EXPECT_EQ(marks_asked(ledger),
            (Marks{{"navegador", {"tentativa-1", std::nullopt}}, {"tela", {std::nullopt, std::nullopt}}}));
}

// The first click that can move money is recorded only for the attempt the entry holds
// admitted, once, and handed to the recovery's proof beside the admission; a reservation
// put back from the journal holds both at once, and never replaces what the ledger holds
// or has settled under its key.
TEST_F(LedgerOps, TheFirstClickFollowsItsAdmissionAndAPutBackReservationHoldsBoth) {
  auto ledger = open();
  ledger.add_pending("navegador", kDay, 5.0, std::nullopt, "s", true);
  ledger.add_pending("tela", kDay, 5.0, std::nullopt, "s");
  for (const char* key : {"navegador", "tela", "nenhuma"})
    EXPECT_EQ(error_text<DailyRiskLedgerError>([&] { ledger.note_first_click(key, "tentativa-1"); }),
              "reserva sem a admissão desta tentativa")
        << key;
  ledger.note_admission("navegador", "tentativa-1");
  EXPECT_EQ(error_text<DailyRiskLedgerError>([&] { ledger.note_first_click("navegador", "tentativa-2"); }),
            "reserva sem a admissão desta tentativa");
  EXPECT_FALSE(ledger.first_click_noted("tentativa-1"));
  ledger.note_first_click("navegador", "tentativa-1");
  const auto written = stamp();
  ledger.note_first_click("navegador", "tentativa-1");
  EXPECT_EQ(stamp(), written) << "the same click again writes nothing";
  EXPECT_TRUE(ledger.first_click_noted("tentativa-1"));
  EXPECT_EQ(read_ledger(path_).pending.find("navegador")->first_click, "tentativa-1");

  EXPECT_TRUE(ledger.restore_pending("de-volta", kDay, 5.0, "s2", "tentativa-3"));
  const std::optional<PendingEntry> back = ledger.pending_entry("de-volta");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (PendingEntry{kDay.isoformat(), 5.0, "s2", "tentativa-3", "tentativa-3"}));
  EXPECT_EQ(ledger.unknown_sessions({"s2"}), std::vector<std::string>{}) << "its mission is marked";
  ledger.settle_pending("de-volta", kDay, -5.0, "s2");
  const double net = ledger.day_net(kDay);
  EXPECT_FALSE(ledger.restore_pending("de-volta", kDay, 5.0, "s2", "tentativa-3")) << "settled once";
  EXPECT_FALSE(ledger.restore_pending("navegador", kDay, 9.0, "s", "tentativa-1")) << "pending already";
  EXPECT_DOUBLE_EQ(ledger.day_net(kDay), net);
  EXPECT_EQ(ledger.pending_entry("navegador")->stake, 5.0);
  EXPECT_EQ(marks_asked(ledger),
            (Marks{{"navegador", {"tentativa-1", "tentativa-1"}}, {"tela", {std::nullopt, std::nullopt}}}));
}

// An admitted entry's file always carries its first click member, null until the click
// is near, so that a mark taken away by hand reads as an empty one. Marks edited so that
// they disagree (ReservationMarks::disagree) answer that the admitted attempt's first
// click may have gone out; marks that agree answer as they were written.
TEST_F(LedgerOps, AnEntryWhoseMarksDisagreeHoldsItsAttemptsFirstClick) {
  {
    auto ledger = open();
    ledger.add_pending("k", kDay, 5.0, std::nullopt, "s", true);
    ledger.note_admission("k", "tentativa-1");
  }
  const std::string written = file();
  ASSERT_NE(written.find("\"admitted\": \"tentativa-1\", \"first_click\": null"), std::string::npos) << written;
  struct Case {
    const char* name;
    const char* from;  // what the written entry's marks become
    const char* to;
    std::optional<std::string> first_click;  // as read
    bool disagree;
  };
  const Case cases[] = {
      {"as written", nullptr, nullptr, std::nullopt, false},
      {"the first click member taken away", ", \"first_click\": null", "", "", true},
      {"the first click emptied", "\"first_click\": null", "\"first_click\": \"\"", "", true},
      {"the first click of another attempt", "\"first_click\": null", "\"first_click\": \"tentativa-2\"", "tentativa-2",
       true},
      {"the first click of the admitted attempt", "\"first_click\": null", "\"first_click\": \"tentativa-1\"",
       "tentativa-1", false},
      {"the admission emptied, the first click its attempt's", "\"admitted\": \"tentativa-1\", \"first_click\": null",
       "\"admitted\": \"\", \"first_click\": \"tentativa-1\"", "tentativa-1", true},
      {"the admission emptied and the first click member taken away",
       "\"admitted\": \"tentativa-1\", \"first_click\": null", "\"admitted\": \"\"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = written;
    if (c.from) {
      const std::size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, std::string_view(c.from).size(), c.to);
    }
    atomic_write_file(path_, text);
    const LedgerMaps maps = read_ledger(path_);
    const PendingEntry* entry = maps.pending.find("k");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->first_click, c.first_click);
    EXPECT_EQ((ReservationMarks{entry->admitted, entry->first_click}.disagree()), c.disagree);
    auto ledger = open();
    EXPECT_EQ(ledger.first_click_noted("tentativa-1"), c.disagree || c.first_click == "tentativa-1");
    EXPECT_FALSE(ledger.first_click_noted("tentativa-3")) << "an attempt no entry names";
  }
}

TEST_F(LedgerOps, SettlementBooksOnceOnTheSettlementDay) {
  auto ledger = open();
  ledger.add_pending("k", kDay, 10.0, std::nullopt, "s");
  ledger.settle_pending("k", kDay.add_days(1), 25.0, "s");
  EXPECT_EQ(ledger.day_net(kDay), 0.0);  // reservation left its own day
  EXPECT_EQ(ledger.day_net(kDay.add_days(1)), 25.0);
  ledger.settle_pending("k", kDay.add_days(1), 25.0, "s");  // second settlement books nothing
  EXPECT_EQ(ledger.day_net(kDay.add_days(1)), 25.0);
  ledger.add_pending("k", kDay, 10.0);  // a settled key is never reserved again
  EXPECT_EQ(ledger.day_net(kDay), 0.0);

  // Without a live reservation the profit is booked and the key is remembered.
  ledger.settle_pending("late", kDay, -4.0);
  ledger.add_pending("late", kDay, 100.0, 1.0);
  EXPECT_EQ(ledger.day_net(kDay), -4.0);

  // record_settled has no key: each call books.
  ledger.record_settled(kDay, -1.0);
  ledger.record_settled(kDay, -1.0);
  EXPECT_EQ(ledger.day_net(kDay), -6.0);
  EXPECT_EQ(ledger.day_loss(kDay), 6.0);
  EXPECT_EQ(ledger.day_loss(kDay.add_days(1)), 0.0);
}

TEST_F(LedgerOps, ReleaseKeepsTheSessionMarkAndTheKeySettleable) {
  auto ledger = open();
  ledger.clear_pending("absent");
  EXPECT_FALSE(std::filesystem::exists(path_));
  ledger.add_pending("k", kDay, 10.0, std::nullopt, "mission");
  ledger.clear_pending("k");
  EXPECT_EQ(ledger.day_net(kDay), 0.0);
  // The mission's session stays marked, so its saved result is not imported.
  EXPECT_EQ(ledger.import_sessions(kDay, {{"mission", -30.0}}), 0.0);
  ledger.settle_pending("k", kDay, -10.0, "mission");
  EXPECT_EQ(ledger.day_net(kDay), -10.0);
  // An empty session marks nothing.
  ledger.record_settled(kDay, -1.0, "");
  EXPECT_EQ(file().find("\"\": "), std::string::npos);
}

// The keys found by tag are, at every step, those that every held key read whole gives:
// while keys come in, after a write drops some, and after another writer changed the file.
TEST_F(LedgerOps, KeysFoundByTagFollowTheLedgerAsItGrowsShrinksAndIsRewritten) {
  Date today = kDay;
  DailyRiskLedger ledger(path_, {.today = [&] { return today; }, .lock_timeout = LOCK_TIMEOUT});
  const auto tags = [](const std::string& key) { return std::vector<std::string>{key.substr(0, key.find(':'))}; };
  ASSERT_TRUE(ledger.index_keys(tags));
  const auto agree = [&](const char* step) {
    SCOPED_TRACE(step);
    const std::vector<std::string> held = ledger.held_keys();
    for (const std::string tag : {"a", "b", "c"}) {
      std::vector<std::string> expected;
      for (const std::string& key : held)
        if (tags(key).front() == tag) expected.push_back(key);
      EXPECT_EQ(ledger.held_keys_tagged(tag), expected) << tag;
    }
  };
  agree("empty");
  ledger.add_pending("a:1", today, 5.0);
  agree("one pending");
  ledger.settle_pending("a:1", today, -5.0);
  ledger.settle_pending("a:2", today.add_days(-20), 5.0);
  ledger.settle_pending("b:1", today, 5.0);
  agree("settled, appended");
  ledger.add_pending("b:2", today, 5.0);
  agree("a pending beside the settled");
  // Twenty days on, the first week's keys leave at the next write.
  today = today.add_days(20);
  ledger.settle_pending("b:2", today, 1.0);
  EXPECT_EQ(ledger.held_keys_tagged("a"), std::vector<std::string>{"a:1"});
  agree("some dropped");
  {
    DailyRiskLedger other(path_, {.today = [&] { return today; }, .lock_timeout = LOCK_TIMEOUT});
    other.settle_pending("c:1", today, 2.0);
  }
  agree("written by another");
  EXPECT_EQ(ledger.held_keys_tagged("c"), std::vector<std::string>{"c:1"});
}

TEST_F(LedgerOps, DayNetCountsPendingStakesAsLost) {
  auto ledger = open();
  ledger.record_settled(kDay, -20.0);
  ledger.add_pending("a", kDay, 5.0);
  ledger.add_pending("b", kDay, 10.0);
  EXPECT_EQ(ledger.day_net(kDay), -35.0);
  EXPECT_EQ(ledger.day_loss(kDay), 35.0);
  ledger.record_settled(kDay.add_days(1), 12.0);
  EXPECT_EQ(ledger.day_loss(kDay.add_days(1)), 0.0);
}

TEST_F(LedgerOps, OrphanRecoveryIsFailClosed) {
  const Date other = kDay.add_days(-2);
  {
    auto ledger = open();
    ledger.recover_orphans();  // nothing pending: nothing written
    EXPECT_FALSE(std::filesystem::exists(path_));
    ledger.record_settled(kDay, -5.0);
    ledger.add_pending("dead", kDay, 10.0, std::nullopt, "crashed");
    ledger.add_pending("anon", other, 3.0);
    ledger.add_pending("alive", kDay, 7.0, std::nullopt, "open");
  }  // the first instance ends without settling

  auto ledger = open();
  ledger.recover_orphans({"open", ""});
  EXPECT_EQ(ledger.day_net(kDay), -22.0);  // -5 - 10 realised, 7 still pending
  EXPECT_EQ(ledger.day_net(other), -3.0);  // an empty session is never live
  const std::string text = file();
  EXPECT_NE(text.find(R"("converted": {"dead": "2025-03-10", "anon": "2025-03-08"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pending": {"alive": {"day": "2025-03-10", "stake": 7.0, "session": "open"}})"),
            std::string::npos)
      << text;

  // A result that arrives after all books nothing: no refund.
  ledger.settle_pending("dead", kDay, 20.0, "crashed");
  EXPECT_EQ(ledger.day_net(kDay), -22.0);
  ledger.add_pending("dead", kDay, 10.0);
  EXPECT_EQ(ledger.day_net(kDay), -22.0);

  const auto written = stamp();
  ledger.recover_orphans({"open"});  // nothing new to convert
  EXPECT_EQ(stamp(), written);

  // Without live sessions every reservation goes.
  ledger.recover_orphans();
  EXPECT_EQ(ledger.day_net(kDay), -22.0);
  EXPECT_NE(file().find(R"("pending": {})"), std::string::npos);
}

// A dead mission's reservation books what the bet journal proved of its bet:
// nothing for a bet without effect, its result for a settled one; a bet still
// open stays reserved (counted as lost) until it is proven, and a bet the
// journal knows nothing of is a definitive loss as before. Asking again books
// nothing twice.
TEST_F(LedgerOps, OrphanRecoveryBooksWhatTheJournalProved) {
  {
    auto ledger = open();
    ledger.record_settled(kDay, -5.0, "crashed");
    ledger.add_pending("no_effect", kDay, 25.0, std::nullopt, "crashed");
    ledger.add_pending("won", kDay, 10.0, std::nullopt, "crashed");
    ledger.add_pending("open", kDay, 5.0, std::nullopt, "crashed");
    ledger.add_pending("unknown", kDay, 2.0, std::nullopt, "crashed");
    ledger.add_pending("alive", kDay, 7.0, std::nullopt, "live");
  }
  using Kind = ReservationFate::Kind;
  std::map<std::string, ReservationFate> journal = {{"no_effect", {Kind::proven, 0.0}},
                                                    {"won", {Kind::proven, 8.0}},
                                                    {"open", {Kind::open, 0.0}},
                                                    {"alive", {Kind::proven, 100.0}}};
  std::vector<std::string> asked;
  const ReservationProof proof = [&](const std::string& key, const ReservationMarks&) {
    asked.push_back(key);
    const auto it = journal.find(key);
    return it == journal.end() ? ReservationFate{} : it->second;
  };
  auto ledger = open();
  ledger.recover_orphans({"live"}, proof);
  EXPECT_EQ(asked, (std::vector<std::string>{"no_effect", "won", "open", "unknown"}));
  // -5 realised, +8 won, -2 lost; 5 (open) and 7 (live) still pending.
  EXPECT_EQ(ledger.day_net(kDay), -5.0 + 8.0 - 2.0 - 5.0 - 7.0);
  const LedgerMaps maps = read_ledger(path_);
  EXPECT_EQ(maps.pending.size(), 2u);
  EXPECT_TRUE(maps.pending.contains("open") && maps.pending.contains("alive"));
  EXPECT_EQ(maps.converted.size(), 1u);
  EXPECT_TRUE(maps.converted.contains("unknown"));
  for (const char* key : {"no_effect", "won", "unknown"}) EXPECT_TRUE(maps.settled.contains(key)) << key;
  // A late settlement of a proven key books nothing.
  ledger.settle_pending("won", kDay, 8.0, "crashed");
  EXPECT_EQ(ledger.day_net(kDay), -11.0);

  // Later the journal proves the open bet lost: its stake is booked once.
  journal["open"] = {Kind::proven, -5.0};
  ledger.recover_orphans({"live"}, proof);
  const auto written = stamp();
  ledger.recover_orphans({"live"}, proof);
  EXPECT_EQ(stamp(), written);
  EXPECT_EQ(ledger.day_net(kDay), -11.0);
  EXPECT_FALSE(read_ledger(path_).pending.contains("open"));
  // A result that is not a number proves nothing: the stake is lost.
  ledger.add_pending("nan", kDay, 1.0, std::nullopt, "crashed");
  journal["nan"] = {Kind::proven, std::numeric_limits<double>::quiet_NaN()};
  ledger.recover_orphans({"live"}, proof);
  EXPECT_EQ(ledger.day_net(kDay), -12.0);
  EXPECT_TRUE(read_ledger(path_).converted.contains("nan"));
}

TEST_F(LedgerOps, OrphanBeforeTheRetentionWindowLeavesNothing) {
  auto ledger = open();
  ledger.add_pending("old", kDay.add_days(-40), 10.0, std::nullopt, "gone");
  ledger.recover_orphans();
  EXPECT_EQ(ledger.day_net(kDay.add_days(-40)), 0.0);
  EXPECT_EQ(file(), R"({"version": 1, "days": {}, "pending": {}, "converted": {}, "sessions": {}, "settled": {}})");
}

TEST_F(LedgerOps, ImportBooksEachSessionOnce) {
  auto ledger = open();
  EXPECT_EQ(ledger.import_sessions(kDay, {{"a", -10.0}, {"b", 4.0}}), 6.0);
  const auto written = stamp();
  EXPECT_EQ(ledger.import_sessions(kDay, {{"a", -10.0}, {"b", 4.0}}), 6.0);
  EXPECT_EQ(stamp(), written);
  // Empty ids are skipped; a repeated id counts once with its first profit;
  // a zero profit still records the id.
  EXPECT_EQ(ledger.import_sessions(kDay, {{"", -100.0}, {"c", -1.0}, {"c", -50.0}, {"z", 0.0}}), 7.0);
  EXPECT_NE(file().find(R"("z": "2025-03-10")"), std::string::npos);
  // Pending stakes count in the answer; a day in profit answers 0.
  ledger.add_pending("p", kDay, 3.0);
  EXPECT_EQ(ledger.import_sessions(kDay, {}), 10.0);
  EXPECT_EQ(ledger.import_sessions(kDay.add_days(1), {{"w", 8.0}}), 0.0);
}

TEST_F(LedgerOps, ImportRefusesAnInvalidProfitBeforeAnything) {
  auto ledger = open();
  EXPECT_EQ(error_text<DailyRiskLedgerError>([&] {
              ledger.import_sessions(kDay, {{"ok", -1.0}, {"bad", std::numeric_limits<double>::infinity()}});
            }),
            "valor recusado pelo registro diário: profit inválido: inf");
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(ledger.import_sessions(kDay, {{"ok", -1.0}}), 1.0);
}

}  // namespace
}  // namespace kvaro
