#pragma once
// Real-bet arming against a real journal in a temporary storage folder, with
// the arming clock in the test's hand and the tests' keys to the seams.
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>

#include "config_fixture.hpp"
#include "reduvuze_ved/config/arm_lookup.hpp"
#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"

namespace kvaro::testing {

struct RealBetsClockGrant {
  static void set(std::function<double()> clock) { set_real_bets_clock(RealBetsClockKey{}, std::move(clock)); }
};

struct ArmPointerSeamGrant {
  static void set(std::function<void(const std::string&, const std::string&)> hook) {
    set_arm_pointer_before_rename(ArmPointerSeamKey{}, std::move(hook));
  }
};

class ArmingTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    store = (root / "store").string();
    std::filesystem::create_directories(store);
    pointer = store + "/real_bets_armed.flag";
    RealBetsClockGrant::set([this] { return now.load(); });
  }
  void TearDown() override {
    RealBetsClockGrant::set({});
    ArmPointerSeamGrant::set({});
    ConfigTest::TearDown();
  }

  // Creates the store, as the session owner does at its start.
  std::shared_ptr<RealBetJournal> make_journal() { return _real_bet_journal(store, false, true); }
  std::shared_ptr<RealBetJournal> journal() { return _real_bet_journal(store, true); }

  JournalResult arm(const JournalValue& ttl = 30.0) {
    return create_plan_real_bet_arm(store, std::string("playtech"), std::string("single"), std::string("5.00"),
                                    std::string("25.00"), ttl);
  }

  std::string arm_state(const std::string& arm_id) {
    return std::string(journal()->arm_state(arm_id).state.stored_text());
  }

  // The reason codes of one arm's events, in order.
  std::vector<std::string> reasons(const std::string& arm_id) {
    std::vector<std::string> out;
    for (const auto& e : journal()->events(arm_id)) out.push_back(e.event_type + ":" + e.reason_code.value_or(""));
    return out;
  }

  // Runs one statement on the journal database outside the journal.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store + "/real_bet_journal.sqlite3").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }

  // The one integer a query answers.
  std::int64_t count(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open((store + "/real_bet_journal.sqlite3").c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  std::string read_pointer_file() const {
    std::ifstream in(pointer, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write_pointer_file(const std::string& bytes) const { std::ofstream(pointer, std::ios::binary) << bytes; }

  std::string store;
  std::string pointer;
  std::atomic<double> now{1'800'000'000.25};
};

}  // namespace kvaro::testing
