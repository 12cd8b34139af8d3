#include "mission/ledger_journal_crosscheck.hpp"

#include <exception>
#include <optional>
#include <set>
#include <string_view>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "mission/mission_log.hpp"
#include "reduvuze_ved/journal/journal_rules.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"
#include "util/decimal.hpp"
#include "util/digest.hpp"

namespace kvaro::mission {

namespace {
constexpr const char* kCrosscheckLogger = "gui.main_app";
// Days before today whose admitted attempts are looked at: the ledger keeps the keys
// of the last RETENTION_DAYS days, booked on their mission's first day.
constexpr int kDaysLooked = RETENTION_DAYS - 2;
}  // namespace

std::function<bool(const std::string& attempt_id)> ledger_money_click_noted(std::weak_ptr<DataManager> books) {
  return [books = std::move(books)](const std::string& attempt_id) {
    try {
      const std::shared_ptr<DataManager> store = books.lock();
      if (!store) return true;
      const std::shared_ptr<DailyRiskLedger> ledger = std::dynamic_pointer_cast<DailyRiskLedger>(store->daily_ledger());
      return !ledger || ledger->first_click_noted(attempt_id);
    } catch (const std::exception& e) {
      log(LogLevel::warning, kCrosscheckLogger,
          "Registro diário ilegível para o primeiro clique da tentativa " + attempt_id + ": " + e.what());
      return true;
    }
  };
}

}  // namespace kvaro::mission
