// A ledger save cut short at each of its file operations in turn leaves the old
// or the new "daily_risk_<user>.json".
#include <gtest/gtest.h>

#include <memory>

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
  const int points = test::crash_at_every_file_operation(
      [&] {
        std::filesystem::remove(path);
        auto ledger = open();
        ledger->record_settled(day, -10.0, "s1");
        ledger->add_pending("k1", day, 5.0);
      },
      [&] { open()->settle_pending("k1", day, 5.0); },
      [&](int n) {
        std::optional<double> net;
        ASSERT_NO_THROW(net = open()->day_net(day)) << "operation " << n;
        // Old: -10 realised and 5 pending; new: -10 + 5 realised.
        EXPECT_TRUE(*net == -15.0 || *net == -5.0) << "operation " << n << ": " << *net;
      });
  EXPECT_GT(points, 0);
}

}  // namespace
}  // namespace kvaro
