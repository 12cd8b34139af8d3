// The ledger file: its exact bytes, what reading refuses, retention, the
// merge of converted keys, failed writes and the lock-free peek.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/ledger/daily_risk_ledger.hpp"
#include "ledger_test_support.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using test::error_text;
using test::read_file;
using test::TempDir;
using test::write_file;

const Date kToday = Date::of(2025, 3, 31);

// The names in a folder: no temporary file may stay behind.
std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

DailyRiskLedger::Options fixed_clock(Date today = kToday) {
  return {.today = [today] { return today; }, .lock_timeout = LOCK_TIMEOUT};
}

TEST(LedgerFile, ScenarioMatchesPythonBytes) {
  // Keep in step with ledger_scenario() of tests/tools/gen_ledger_golden.py.
  TempDir dir;
  const auto path = dir / "daily_risk_ana.json";
  DailyRiskLedger ledger(path, fixed_clock());
  const Date d = kToday;
  ledger.record_settled(Date::of(2025, 2, 27), -3.0, "s-old");
  ledger.record_settled(Date::of(2025, 2, 28), 0.1, "s-edge");
  ledger.add_pending("k1", d, 10.0, std::nullopt, "sess\u00e3o-\u00e7");
  ledger.add_pending("k2", d, 2.5);
  ledger.add_pending("k3", Date::of(2024, 12, 1), 1e-05, std::nullopt, "gone");
  ledger.settle_pending("k1", d, 0.2, "sess\u00e3o-\u00e7");
  ledger.settle_pending("k-none", d, 1e16, "\U0001F3B2");
  ledger.record_settled(d, -123456.789);
  ledger.add_pending("k4", d, 5.0, std::nullopt, "live");
  ledger.add_pending("k5", Date::of(2024, 12, 1), 7.25, std::nullopt, "live");
  ledger.recover_orphans({"live"});
  EXPECT_DOUBLE_EQ(ledger.import_sessions(d, {{"a", -10.0}, {"b", 4.0}, {"a", 99.0}, {"", 1.0}}), 0.0);

  EXPECT_EQ(read_file(path), read_file(test::fixture("ledger_scenario.json")));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"daily_risk_ana.json", "daily_risk_ana.json.lock"}));
  EXPECT_EQ(std::filesystem::file_size(dir / "daily_risk_ana.json.lock"), 0u);
}

// A ledger kept open writes only what changed since its last save; its file must
// stay byte for byte what a ledger opened afresh for every step writes.
TEST(LedgerFile, ALedgerKeptOpenWritesWhatAFreshOneWrites) {
  TempDir dir;
  Date today = Date::of(2025, 3, 1);
  const auto clock = DailyRiskLedger::Options{.today = [&] { return today; }, .lock_timeout = LOCK_TIMEOUT};
  DailyRiskLedger kept(dir / "kept.json", clock);
  struct Step {
    int days_later;  // the clock moves before the step
    std::function<void(DailyRiskLedger&)> run;
  };
  const Step steps[] = {
      {0, [&](DailyRiskLedger& l) { l.settle_pending("a", today, 1.0, "s1"); }},
      {0, [&](DailyRiskLedger& l) { l.settle_pending("b", today, -2.0, "s2"); }},
      {0, [&](DailyRiskLedger& l) { l.add_pending("c", today, 3.0, std::nullopt, "s3"); }},
      {0, [&](DailyRiskLedger& l) { l.settle_pending("c", today, -3.0, "s3"); }},
      // A session seen again on a later day moves to that day.
      {1, [&](DailyRiskLedger& l) { l.settle_pending("d", today, 4.0, "s1"); }},
      {0, [&](DailyRiskLedger& l) { l.add_pending("e", today, 1.0, std::nullopt, "gone"); }},
      {0, [&](DailyRiskLedger& l) { l.recover_orphans({"s1"}); }},
      // An entry already outside the window never stays.
      {0, [&](DailyRiskLedger& l) { l.settle_pending("old", today.add_days(-RETENTION_DAYS - 1), 1.0, "s9"); }},
      // The figures of journaled bets, kept beside their keys.
      {0, [&](DailyRiskLedger& l) { l.add_pending("j", today, 5.0, std::nullopt, "s6", true); }},
      {0, [&](DailyRiskLedger& l) { l.settle_reserved("j", today, -5.0, "s6"); }},
      {1, [&](DailyRiskLedger& l) { l.add_pending("k", today, 2.5, std::nullopt, "s6", true); }},
      {0, [&](DailyRiskLedger& l) { l.settle_reserved("k", today, 2.5, "s6"); }},
      // The first day leaves the window.
      {RETENTION_DAYS - 1, [&](DailyRiskLedger& l) { l.settle_pending("f", today, 5.0, "s4"); }},
      {0, [&](DailyRiskLedger& l) { l.add_pending("m", today, 1.0, std::nullopt, "s7", true); }},
      {0, [&](DailyRiskLedger& l) { l.settle_reserved("m", today, 1.0, "s7"); }},
      {0, [&](DailyRiskLedger& l) { l.settle_pending("n", today, 1.0, "s7"); }},
      {0, [&](DailyRiskLedger& l) { l.settle_pending("g", today, 6.0, "s4"); }},
      {0,
       [&](DailyRiskLedger& l) {
         l.import_sessions(today, {{"s5", 1.0}});
       }},
  };
  int n = 0;
  for (const Step& step : steps) {
    today = today.add_days(step.days_later);
    if (std::filesystem::exists(dir / "kept.json")) {
      std::filesystem::copy_file(dir / "kept.json", dir / "fresh.json",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    step.run(kept);
    DailyRiskLedger fresh(dir / "fresh.json", clock);
    step.run(fresh);
    EXPECT_EQ(read_file(dir / "kept.json"), read_file(dir / "fresh.json")) << "step " << n++;
  }
  const std::string text = read_file(dir / "kept.json");
  EXPECT_EQ(text.find("\"a\""), std::string::npos);  // booked on the day that left
  EXPECT_NE(text.find("\"d\""), std::string::npos);
  EXPECT_NE(text.find("\"g\""), std::string::npos);
  EXPECT_NE(text.find(R"("results": {"j": -5.0, "k": 2.5, "m": 1.0})"), std::string::npos) << text;
}

TEST(LedgerFile, RefusesInvalidFilesWithTheReason) {
  const auto cases = nlohmann::json::parse(read_file(test::fixture("ledger_refusals.json")));
  ASSERT_GE(cases.size(), 20u);
  TempDir dir;
  const auto path = dir / "daily_risk_x.json";
  for (const auto& c : cases) {
    const std::string file = c["file"];
    write_file(path, file);
    const std::string expected = "registro diário ilegível (" + path.string() + "): " + c["reason"].get<std::string>();
    EXPECT_EQ(error_text<DailyRiskLedgerError>([&] { DailyRiskLedger ledger(path, fixed_clock()); }), expected) << file;
    // The cause travels with the error.
    try {
      read_ledger(path);
      ADD_FAILURE() << file;
    } catch (const DailyRiskLedgerError& e) {
      EXPECT_THROW(std::rethrow_if_nested(e), std::exception) << file;
    }
  }
}

TEST(LedgerFile, RefusesWhatIsNotJsonOrNotADate) {
  TempDir dir;
  const auto path = dir / "daily_risk_x.json";
  const std::string prefix = "registro diário ilegível (" + path.string() + "): ";
  for (const std::string& file : {
           std::string("{\"version\": 1, \"days\": {}, \"pending\": {}"),               // cut off
           std::string("\xEF\xBB\xBF{\"version\": 1, \"days\": {}, \"pending\": {}}"),  // byte-order mark
           std::string("{\"version\": 1, \"days\": {\"2025-02-30\": {\"net\": 1}}, \"pending\": {}}"),
           std::string("{\"version\": 1, \"days\": {}, \"pending\": {}, \"sessions\": {\"s\": 5}}"),
           std::string("{\"version\": 1, \"days\": {}, \"pending\": {\"k\": {\"day\": \"x\", \"stake\": 1}}}"),
           std::string("{\"version\": 1, \"days\": {}, \"pending\": {\"k\": [1]}}"),
           std::string("{\"version\": 1, \"days\": {\"s\": \"\xff\"}, \"pending\": {}}"),  // not UTF-8
           // Beyond the double range (Python would read inf and refuse it as such).
           std::string("{\"version\": 1, \"days\": {\"2025-03-01\": {\"net\": -1e400}}, \"pending\": {}}"),
       }) {
    write_file(path, file);
    const std::string text = error_text<DailyRiskLedgerError>([&] { DailyRiskLedger ledger(path, fixed_clock()); });
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << file;
  }
}

// A bet's first booking and a proven recovery keep the bet's figure with its key (for a
// later check of the bet to rebook over), and a reservation a start kept for a journal
// put back says so on its entry: both read back as written, leave with their key, and
// refuse what they cannot be. A plain settlement keeps no figure.
TEST(LedgerFile, AJournaledBetsFigureAndAHeldReservationReadBack) {
  TempDir dir;
  const auto path = dir / "daily_risk_x.json";
  {
    DailyRiskLedger ledger(path, fixed_clock());
    ledger.add_pending("j1", kToday, 5.0, std::nullopt, "m", true);
    ledger.note_admission("j1", "a1");
    ledger.settle_reserved("j1", kToday, -5.0, "m");
    ledger.add_pending("s1", kToday, 5.0, std::nullopt, "m");
    ledger.settle_pending("s1", kToday, 5.0, "m");
    ledger.add_pending("j2", kToday, 2.5, std::nullopt, "m", true);
    ledger.recover_orphans({}, [](const std::string&, const ReservationMarks& marks) {
      EXPECT_FALSE(marks.held);
      ReservationFate fate{ReservationFate::Kind::open};
      fate.hold = true;
      return fate;
    });
  }
  const std::string text = read_file(path);
  EXPECT_NE(text.find(R"("results": {"j1": -5.0})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("first_click": null, "held": true})"), std::string::npos) << text;
  DailyRiskLedger again(path, fixed_clock());
  EXPECT_EQ(again.held_result("j1"), -5.0);
  EXPECT_EQ(again.held_result("s1"), std::nullopt);
  EXPECT_EQ(again.held_result("j2"), std::nullopt);
  ASSERT_TRUE(again.pending_entry("j2"));
  EXPECT_TRUE(again.pending_entry("j2")->held);
  again.recover_orphans({}, [](const std::string&, const ReservationMarks& marks) {
    EXPECT_TRUE(marks.held);
    return ReservationFate{ReservationFate::Kind::proven, -2.5, true, 2.5};
  });
  EXPECT_EQ(again.held_result("j2"), -2.5);
  // Past the retention, the figure leaves with its key.
  DailyRiskLedger later(path, fixed_clock(Date::of(2025, 5, 10)));
  later.record_settled(Date::of(2025, 5, 10), 1.0);
  EXPECT_EQ(read_file(path).find("results"), std::string::npos) << read_file(path);
  const std::string prefix = "registro diário ilegível (" + path.string() + "): ";
  for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
           {R"({"version": 1, "days": {}, "pending": {}, "results": []})", "results inválido"},
           {R"({"version": 1, "days": {}, "pending": {}, "results": {"k": "x"}})", "net não numérico: 'x'"},
           {R"({"version": 1, "days": {}, "pending": {"k": {"day": "2025-03-31", "stake": 1, "held": 1}}})",
            "retenção do pendente inválida"},
       }) {
    write_file(path, file);
    EXPECT_EQ(error_text<DailyRiskLedgerError>([&] { DailyRiskLedger ledger(path, fixed_clock()); }), prefix + reason)
        << file;
  }
}

TEST(LedgerFile, MissingFileReadsEmptyAndIsNotCreated) {
  TempDir dir;
  const auto path = dir / "sub" / "daily_risk_x.json";
  DailyRiskLedger ledger(path, fixed_clock());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "daily_risk_x.json.lock"));
  EXPECT_EQ(ledger.day_net(kToday), 0.0);
  ledger.clear_pending("absent");  // changes nothing, writes nothing
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LedgerFile, OlderFileMergesConvertedIntoSettledAndDropsUnknownMembers) {
  TempDir dir;
  const auto path = dir / "daily_risk_x.json";
  write_file(
      path,
      R"({"version": 1, "extra": true, "days": {"2025-03-01": {"net": -5, "note": "x"}},)"
      R"( "pending": {"p": {"day": "2025-03-01", "stake": 2, "other": 1}},)"
      R"( "converted": {"c1": "2025-03-01", "c2": "2025-03-02"}, "settled": {"s1": "2025-03-03", "c2": "2025-03-04"}})");
  DailyRiskLedger ledger(path, fixed_clock());
  ledger.settle_pending("c1", Date::of(2025, 3, 1), 20.0);  // converted: books nothing
  EXPECT_EQ(ledger.day_net(Date::of(2025, 3, 1)), -7.0);
  ledger.record_settled(Date::of(2025, 3, 5), 1.0);
  EXPECT_EQ(read_file(path), R"({"version": 1, "days": {"2025-03-01": {"net": -5.0}, "2025-03-05": {"net": 1.0}},)"
                             R"( "pending": {"p": {"day": "2025-03-01", "stake": 2.0, "session": ""}},)"
                             R"( "converted": {"c1": "2025-03-01", "c2": "2025-03-02"}, "sessions": {},)"
                             R"( "settled": {"c1": "2025-03-01", "c2": "2025-03-04", "s1": "2025-03-03"}})");
}

TEST(LedgerFile, RepeatedMemberKeepsItsFirstPlaceAndLastValue) {
  TempDir dir;
  const auto path = dir / "daily_risk_x.json";
  write_file(
      path,
      R"({"version": 1, "days": {"2025-03-01": {"net": -1}, "2025-03-02": {"net": 0}, "2025-03-01": {"net": -5}},)"
      R"( "pending": {}})");
  DailyRiskLedger ledger(path, fixed_clock());
  ledger.record_settled(Date::of(2025, 3, 2), 1.0);
  EXPECT_EQ(read_file(path), R"({"version": 1, "days": {"2025-03-01": {"net": -5.0}, "2025-03-02": {"net": 1.0}},)"
                             R"( "pending": {}, "converted": {}, "sessions": {}, "settled": {}})");
}

TEST(LedgerFile, FailedWriteKeepsThePreviousFileAndNoTemporary) {
  TempDir dir;
  const auto path = dir / "daily_risk_x.json";
  DailyRiskLedger ledger(path, fixed_clock());
  ledger.record_settled(kToday, -1.0, "first");
  const std::string before = read_file(path);

  // A file size limit makes the write of the temporary file fail (root ignores
  // permission bits, but not this).
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::string text =
      error_text<DailyRiskLedgerError>([&] { ledger.record_settled(kToday, -2.0, "second-session-id"); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_TRUE(text.starts_with("falha ao gravar registro diário (" + path.string() + "): ")) << text;
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"daily_risk_x.json", "daily_risk_x.json.lock"}));
  // The object stays usable and starts again from the file.
  ledger.record_settled(kToday, -2.0, "second-session-id");
  EXPECT_EQ(ledger.day_net(kToday), -3.0);
}

TEST(LedgerFile, CheckedRefusesNonFiniteAndNegativeValues) {
  EXPECT_EQ(error_text<DailyRiskLedgerError>([] { DailyRiskLedger::checked(-5.0, "stake", true); }),
            "valor recusado pelo registro diário: stake inválido: -5.0");
  EXPECT_EQ(error_text<DailyRiskLedgerError>(
                [] { DailyRiskLedger::checked(std::numeric_limits<double>::quiet_NaN(), "profit"); }),
            "valor recusado pelo registro diário: profit inválido: nan");
  EXPECT_EQ(error_text<DailyRiskLedgerError>(
                [] { DailyRiskLedger::checked(-std::numeric_limits<double>::infinity(), "profit"); }),
            "valor recusado pelo registro diário: profit inválido: -inf");
  EXPECT_EQ(DailyRiskLedger::checked(-0.0, "stake", true), 0.0);
  EXPECT_EQ(DailyRiskLedger::checked(-12.5, "profit"), -12.5);
}

TEST(LedgerFile, PeekDayLossReadsWithoutLockOrWrite) {
  TempDir dir;
  const auto path = dir / "daily_risk_x.json";
  const Date day = Date::of(2025, 3, 10);
  // Missing file: only the saved sessions count, each id once, empty ids never.
  EXPECT_EQ(peek_day_loss(path, day, {{"a", -10.0}, {"a", -5.0}, {"", -3.0}}), 10.0);
  EXPECT_FALSE(std::filesystem::exists(path));

  write_file(path,
             R"({"version": 1, "days": {"2025-03-10": {"net": 5.0}, "2025-03-11": {"net": 20.0}},)"
             R"( "pending": {"p1": {"day": "2025-03-10", "stake": 8.0}, "p2": {"day": "2025-03-09", "stake": 50.0}},)"
             R"( "sessions": {"known": "2025-03-10"}})");
  EXPECT_EQ(peek_day_loss(path, day), 3.0);
  EXPECT_EQ(peek_day_loss(path, day, {{"known", -100.0}, {"new", -1.5}}), 4.5);
  EXPECT_EQ(peek_day_loss(path, Date::of(2025, 3, 11)), 0.0);
  EXPECT_EQ(error_text<std::invalid_argument>([&] {
              peek_day_loss(path, day, {{"n", std::numeric_limits<double>::quiet_NaN()}});
            }),
            "profit inválido: nan");
  EXPECT_FALSE(std::filesystem::exists(dir / "daily_risk_x.json.lock"));

  write_file(path, "{");
  EXPECT_THROW(peek_day_loss(path, day), DailyRiskLedgerError);
}

TEST(LedgerFile, RetentionFollowsTheLocalDateOfTheTimeZone) {
  // With the machine's clock, the cutoff is the local date 31 days back: a day
  // key kept under a zone far west of UTC is already gone far east of it
  // (their local dates always differ, by one or two days).
  TempDir dir;
  Date west_edge;
  {
    test::ScopedTz west("Pacific/Pago_Pago");  // UTC-11
    west_edge = Date::today_local().add_days(-RETENTION_DAYS);
    DailyRiskLedger ledger(dir / "west.json");
    ledger.record_settled(west_edge, -1.0, "edge");
    ledger.record_settled(west_edge.add_days(-1), -1.0, "before");
    EXPECT_EQ(ledger.day_net(west_edge), -1.0);
    EXPECT_EQ(ledger.day_net(west_edge.add_days(-1)), 0.0);
  }
  {
    test::ScopedTz east("Pacific/Kiritimati");  // UTC+14
    ASSERT_GT(Date::today_local(), west_edge.add_days(RETENTION_DAYS));
    DailyRiskLedger ledger(dir / "east.json");
    ledger.record_settled(west_edge, -1.0, "edge");
    EXPECT_EQ(ledger.day_net(west_edge), 0.0);
    EXPECT_EQ(read_file(dir / "east.json").find(west_edge.isoformat()), std::string::npos);
  }
}

}  // namespace
}  // namespace kvaro

namespace kvaro {
namespace {

// Every transaction trusts only the file: a change by another writer that
// keeps the size (and is made within the same clock tick) is seen at once.
TEST(LedgerFile, ChangeOfEqualSizeByAnotherWriterIsSeen) {
  TempDir dir;
  const auto path = dir / "daily_risk_x.json";
  DailyRiskLedger ledger(path, fixed_clock());
  ledger.record_settled(Date::of(2025, 3, 30), -5.0, "s1");
  EXPECT_EQ(ledger.day_net(Date::of(2025, 3, 30)), -5.0);
  std::string text = read_file(path);
  const auto at = text.find("-5.0");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 4, "-7.0");
  write_file(path, text);
  EXPECT_EQ(ledger.day_net(Date::of(2025, 3, 30)), -7.0);
  // A second object's write is seen too, and both keep booking on the same file.
  DailyRiskLedger other(path, fixed_clock());
  other.settle_pending("k", Date::of(2025, 3, 30), -1.0);
  ledger.settle_pending("k", Date::of(2025, 3, 30), -50.0);  // settled already: books nothing
  EXPECT_EQ(ledger.day_net(Date::of(2025, 3, 30)), -8.0);
  ledger.add_pending("p", Date::of(2025, 3, 30), 2.0, 100.0);
  EXPECT_EQ(other.day_loss(Date::of(2025, 3, 30)), 10.0);
}

// A writer that keeps the size and sets the modification time back is still
// seen, by the new inode of a replacement or by the change time of a rewrite
// in place: at once, and after the ledger's stamp has settled (when it no
// longer reads the file to compare it).
TEST(LedgerFile, ChangeKeepingSizeAndModificationTimeIsSeen) {
  const Date day = Date::of(2025, 3, 30);
  for (const bool in_place : {true, false}) {
    for (const bool settled : {false, true}) {
      SCOPED_TRACE(std::string(in_place ? "in place" : "replaced") + (settled ? ", settled" : ", at once"));
      TempDir dir;
      const auto path = dir / "daily_risk_x.json";
      DailyRiskLedger ledger(path, fixed_clock());
      ledger.record_settled(day, -5.0, "s1");
      struct stat before {};
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
      if (settled) {
        ASSERT_TRUE(test::wait_until([&] { return file_stamp(before, stamp_clock()).settled; }));
        EXPECT_EQ(ledger.day_net(day), -5.0);  // reads again and keeps a settled stamp
      }
      std::string text = read_file(path);
      const auto at = text.find("-5.0");
      ASSERT_NE(at, std::string::npos);
      text.replace(at, 4, "-7.0");
      if (in_place) {
        write_file(path, text);
      } else {
        const auto other = dir / "other.json";
        write_file(other, text);
        std::filesystem::rename(other, path);
      }
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      ASSERT_EQ(after.st_size, before.st_size);
      ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(ledger.day_net(day), -7.0);
    }
  }
}

}  // namespace
}  // namespace kvaro
