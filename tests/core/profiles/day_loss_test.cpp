#include <gtest/gtest.h>

#include "core/ledger/ledger_errors.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/logging.hpp"
#include "test_support.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro {
namespace {

using test::golden;
using test::TempDir;
using test::write_file;
using test::write_users;

// Records what the store hands to the ledger.
struct LedgerCalls {
  int opened = 0;
  std::vector<std::filesystem::path> paths;
  std::vector<std::vector<std::string>> live;
  std::vector<std::pair<Date, std::vector<SavedSessionItem>>> imports;
  std::vector<std::pair<Date, std::vector<SavedSessionItem>>> peeks;
};

class RecordingLedger : public ProfileLedger {
 public:
  explicit RecordingLedger(LedgerCalls& calls) : calls_(calls) {}
  void recover_orphans(const std::vector<std::string>& live, const ReservationProof&) override {
    calls_.live.push_back(live);
  }
  double import_sessions(const Date& day, const std::vector<SavedSessionItem>& items) override {
    calls_.imports.emplace_back(day, items);
    return 12.5;
  }
  void book_once(const std::string&, const Date&, double, const std::string&) override {}

 private:
  LedgerCalls& calls_;
};

class RecordingProvider : public ProfileLedgerProvider {
 public:
  explicit RecordingProvider(LedgerCalls& calls) : calls_(calls) {}
  std::shared_ptr<ProfileLedger> open(const std::filesystem::path& path) override {
    ++calls_.opened;
    calls_.paths.push_back(path);
    return std::make_shared<RecordingLedger>(calls_);
  }
  double peek_day_loss(const std::filesystem::path& path, const Date& day,
                       const std::vector<SavedSessionItem>& items) override {
    calls_.paths.push_back(path);
    calls_.peeks.emplace_back(day, items);
    return 7.0;
  }

 private:
  LedgerCalls& calls_;
};

class CapturingHandler : public LogHandler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(const std::string& text) override { lines.push_back(text); }
};

std::vector<SavedSessionItem> expected_items(const std::string& name) {
  std::vector<SavedSessionItem> out;
  for (const auto& pair : py_json_loads(golden(name)))
    out.push_back({pair[0].get<std::string>(), pair[1].get<double>()});
  return out;
}

class DayLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    write_users(dir.path(), {"ana"});
    dm = std::make_unique<DataManager>(dir.path());
    dm->set_ledger_provider(std::make_shared<RecordingProvider>(calls));
  }
  void open() { ASSERT_TRUE(dm->activate_profile("ana", false).first); }

  TempDir dir;
  LedgerCalls calls;
  std::unique_ptr<DataManager> dm;
};

TEST_F(DayLoss, SavedSessionsMatchPythonForLegacyFormsAndOffsets) {
  test::ScopedTz tz("America/Sao_Paulo");
  write_file(dir / "sessions_ana.json", golden("sessions_legacy.json"));
  open();
  EXPECT_EQ(dm->saved_sessions(Date::of(2024, 5, 1)), expected_items("saved_sessions_2024-05-01.json"));
  EXPECT_EQ(dm->saved_sessions(Date::of(2024, 5, 2)), expected_items("saved_sessions_2024-05-02.json"));
  // The same ids again in another call.
  EXPECT_EQ(dm->saved_sessions(Date::of(2024, 5, 1)), expected_items("saved_sessions_2024-05-01.json"));
}

TEST_F(DayLoss, AnOffsetCountsOnTheLocalDateOfItsInstant) {
  write_file(dir / "sessions_ana.json",
             R"([{"start_time": "2024-05-01T23:30:00-03:00", "profit": -1.0, "risk_id": "r"}])");
  open();
  test::ScopedTz utc("UTC");
  EXPECT_TRUE(dm->saved_sessions(Date::of(2024, 5, 1)).empty());
  EXPECT_EQ(dm->saved_sessions(Date::of(2024, 5, 2)).size(), 1u);
}

TEST_F(DayLoss, UnreadableOrMisshapenFilesWarnAndYieldNothing) {
  auto handler = std::make_shared<CapturingHandler>();
  get_logger("core.data_manager")->add_handler(handler);
  open();
  EXPECT_TRUE(dm->saved_sessions(Date::of(2024, 5, 1)).empty());  // no file: no warning
  EXPECT_TRUE(handler->lines.empty());
  write_file(dir / "sessions_ana.json", "{}");
  EXPECT_TRUE(dm->saved_sessions(Date::of(2024, 5, 1)).empty());
  write_file(dir / "sessions_ana.json", "[{");
  EXPECT_TRUE(dm->saved_sessions(Date::of(2024, 5, 1)).empty());
  ASSERT_EQ(handler->lines.size(), 2u);
  const std::string path = dm->sessions_file("ana").string();
  EXPECT_EQ(handler->lines[0],
            "Formato de sessões salvas inválido; reconstrução da perda diária indisponível (" + path + ")");
  EXPECT_EQ(handler->lines[1].rfind(
                "Sessões salvas ilegíveis; reconstrução da perda diária indisponível (" + path + "): ", 0),
            0u);
  handler->set_level(Level::Critical);  // the logger lives on; silence this handler
}

TEST_F(DayLoss, TheLedgerOpensOncePerOpeningWithTheOpenRecordAsLive) {
  EXPECT_THROW(
      {
        try {
          dm->daily_ledger();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Nenhum usuário logado");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(dm->peek_day_loss_today(), std::runtime_error);
  open();
  const auto first = dm->daily_ledger();
  EXPECT_EQ(dm->daily_ledger(), first);
  ASSERT_EQ(calls.opened, 1);
  EXPECT_EQ(calls.paths[0], dir / "daily_risk_ana.json");
  EXPECT_EQ(calls.live[0], std::vector<std::string>{});
  dm->clear_active_profile();
  open();
  dm->start_session();
  const std::string risk = dm->current_session()->risk_id;
  EXPECT_NE(dm->daily_ledger(), first);
  EXPECT_EQ(calls.opened, 2);
  EXPECT_EQ(calls.live[1], std::vector<std::string>{risk});
}

// The journal's settlements are read whole at each opening of the ledger (a book put back
// gets back what it lacks), and each later read of the day's loss in the same opening
// asks only for what the journal gained since.
TEST_F(DayLoss, EachOpeningReadsTheJournalWholeAndEachLaterReadWhatIsNew) {
  std::vector<bool> asked;
  dm->set_checked_bets(CheckedBetReader([&](bool from_start) {
    asked.push_back(from_start);
    return CheckedBetPass{.bets = {}, .whole = from_start};
  }));
  open();
  (void)dm->day_loss_today();
  (void)dm->day_loss_today();
  (void)dm->day_loss_today();
  EXPECT_EQ(asked, (std::vector<bool>{true, false, false}));
  dm->clear_active_profile();
  open();
  (void)dm->day_loss_today();
  (void)dm->day_loss_today();
  EXPECT_EQ(asked, (std::vector<bool>{true, false, false, true, false}));
}

TEST_F(DayLoss, TheDayLossImportsTheDaysSavedSessions) {
  write_file(dir / "sessions_ana.json",
             R"([{"start_time": "2024-05-01T10:00:00", "profit": -3.5, "risk_id": "a"},
                 {"start_time": "2024-05-02T10:00:00", "profit": -1.0, "risk_id": "b"}])");
  open();
  EXPECT_EQ(dm->day_loss_today(Date::of(2024, 5, 1)), 12.5);
  ASSERT_EQ(calls.imports.size(), 1u);
  EXPECT_EQ(calls.imports[0].first, Date::of(2024, 5, 1));
  EXPECT_EQ(calls.imports[0].second, (std::vector<SavedSessionItem>{{"a", -3.5}}));
  EXPECT_EQ(dm->peek_day_loss_today(Date::of(2024, 5, 2)), 7.0);
  EXPECT_EQ(calls.peeks[0].second, (std::vector<SavedSessionItem>{{"b", -1.0}}));
  EXPECT_EQ(calls.opened, 1);  // the peek opens no ledger
}

TEST_F(DayLoss, WithoutTodayTheLocalDateIsUsed) {
  test::ScopedTz tz("America/Sao_Paulo");
  dm->set_clock([] { return test::utc(2024, 5, 2, 2, 0, 0); });  // 23:00 on May 1st locally
  open();
  dm->day_loss_today();
  EXPECT_EQ(calls.imports[0].first, Date::of(2024, 5, 1));
}

TEST_F(DayLoss, NoLedgerPluggedIsAClearError) {
  DataManager bare(dir.path());
  bare.set_ledger_provider(nullptr);
  ASSERT_TRUE(bare.activate_profile("ana", false).first);
  EXPECT_THROW(bare.day_loss_today(), DailyRiskLedgerError);
  EXPECT_THROW(bare.peek_day_loss_today(), DailyRiskLedgerError);
}

}  // namespace
}  // namespace kvaro
