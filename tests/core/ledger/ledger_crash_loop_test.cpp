// A ledger save cut short at each of its file operations in turn leaves the old
// or the new "daily_risk_<user>.json".
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "../../support/crash_loop.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "ledger_test_support.hpp"

namespace kvaro {
namespace {

TEST(LedgerCrashLoop, DailyLedgerIsOldOrNewAfterEveryOperation) {
  test::TempDir dir;
  const auto path = dir / "daily_risk_perfil0.json";
  static const Date day = Date::of(2025, 3, 10);
  // The ledger's clock stands on `day`, so retention keeps it.
  const auto open = [&] {
    return std::make_unique<DailyRiskLedger>(path, DailyRiskLedger::Options{.today = [] { return day; }});
  };
  struct Case {
    const char* name;
    std::function<void()> save;
    // Whether what the ledger holds after a crash is the old or the new state.
    std::function<bool(DailyRiskLedger&, bool& is_new)> check;
    // Run on the old state before the save.
    std::function<void(DailyRiskLedger&)> prepare = {};
  };
  const Case cases[] = {
      {"a settlement", [&] { open()->settle_pending("k1", day, 5.0); },
       [&](DailyRiskLedger& l, bool& is_new) {
         // Old: -10 realised and 5 pending; new: -10 + 5 realised.
         const double net = l.day_net(day);
         is_new = net == -5.0;
         return net == -15.0 || net == -5.0;
       }},
      // The journal's admission recorded with the reservation before the first click.
      {"an admission", [&] { open()->note_admission("k1", "tentativa-1"); },
       [&](DailyRiskLedger& l, bool& is_new) {
         const std::optional<PendingEntry> entry = l.pending_entry("k1");
         is_new = entry && entry->admitted == "tentativa-1";
         // Either way the entry holds no first click mark, and none that disagrees.
         return entry && entry->stake == 5.0 && (is_new || entry->admitted == "") && !entry->first_click &&
                !l.first_click_noted("tentativa-1") && l.day_net(day) == -15.0;
       }},
      // A settled bet's later difference, under a key of its own: asked twice, booked once.
      {"a difference booked once",
       [&] {
         for (int i = 0; i < 2; ++i) open()->book_once("k0:rebooked:1", day, -10.0, "s1");
       },
       [&](DailyRiskLedger& l, bool& is_new) {
         const double net = l.day_net(day);
         is_new = net == -25.0;
         return net == -15.0 || net == -25.0;
       }},
      // The first click that can move money recorded before it is made.
      {"a first click", [&] { open()->note_first_click("k1", "tentativa-1"); },
       [&](DailyRiskLedger& l, bool& is_new) {
         const std::optional<PendingEntry> entry = l.pending_entry("k1");
         is_new = entry && entry->first_click == "tentativa-1";
         return entry && entry->admitted == "tentativa-1" && (is_new || !entry->first_click) &&
                l.first_click_noted("tentativa-1") == is_new && l.day_net(day) == -15.0;
       },
       [](DailyRiskLedger& l) { l.note_admission("k1", "tentativa-1"); }},
      // A journal's clicked bet the ledger had lost, reserved again.
      {"a reservation put back from the journal", [&] { open()->restore_pending("k2", day, 5.0, "s2", "tentativa-2"); },
       [&](DailyRiskLedger& l, bool& is_new) {
         const std::optional<PendingEntry> entry = l.pending_entry("k2");
         is_new = entry.has_value();
         const double net = l.day_net(day);
         return (!is_new && net == -15.0) ||
                (is_new && entry->stake == 5.0 && entry->admitted == "tentativa-2" &&
                 entry->first_click == "tentativa-2" && entry->session == "s2" && net == -20.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool finished_new = false;
    const int points = test::crash_at_every_file_operation(
        [&] {
          std::filesystem::remove(path);
          auto ledger = open();
          ledger->record_settled(day, -10.0, "s1");
          ledger->add_pending("k1", day, 5.0, std::nullopt, {}, true);
          if (c.prepare) c.prepare(*ledger);
        },
        c.save,
        [&](int n) {
          auto ledger = open();
          ASSERT_TRUE(c.check(*ledger, finished_new)) << "operation " << n;
        });
    EXPECT_GT(points, 0);
    EXPECT_TRUE(finished_new);
  }
}

}  // namespace
}  // namespace kvaro
