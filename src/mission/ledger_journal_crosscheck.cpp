#include "mission/ledger_journal_crosscheck.hpp"

#include <exception>
#include <optional>
#include <set>
#include <string_view>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/reservation_key.hpp"
#include "mission/mission_log.hpp"
#include "reduvuze_ved/journal/journal_rules.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"
#include "util/decimal.hpp"

namespace kvaro::mission {

namespace {
constexpr const char* kCrosscheckLogger = "gui.main_app";
// Days before today whose admitted attempts are looked at: the ledger keeps the keys
// of the last RETENTION_DAYS days, booked on their mission's first day.
constexpr int kDaysLooked = RETENTION_DAYS - 2;
}  // namespace

JournalBets journal_clicked_bets(std::filesystem::path storage_dir) {
  return [dir = std::move(storage_dir)]() -> std::vector<JournalBet> {
    std::vector<JournalBet> out;
    const std::filesystem::path file = dir / std::string(JOURNAL_FILENAME);
    try {
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) return out;
      journal::SqliteConnection c(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
      sqlite3_busy_timeout(c.handle(), 2000);
      // The attempts whose clicks may have moved money: one started on a bet target.
      std::set<std::string> clicked;
      for (const journal::SqlRow& row :
           c.query("SELECT attempt_id, click_kind, locator_key FROM audit_events WHERE event_type = 'click_started'")) {
        const std::optional<std::string> attempt = row.optional_text("attempt_id");
        if (!attempt) continue;
        const std::optional<std::string> kind = row.optional_text("click_kind");
        const std::optional<std::string> locator = row.optional_text("locator_key");
        if (!kind || !locator || journal::is_target_click(*kind, *locator)) clicked.insert(*attempt);
      }
      if (clicked.empty()) return out;
      const Date first = Date::today_local().add_days(-kDaysLooked);
      const std::string settled_as_effect(journal::to_text(journal::EventKind::reconciled_effect));
      for (const journal::SqlRow& row :
           c.query("SELECT a.attempt_id, a.total_amount, a.strategy, a.admitted_at, l.signal_id FROM attempts a "
                   "JOIN attempt_lineage l ON l.attempt_id = a.attempt_id "
                   "WHERE a.attempt_id NOT IN (SELECT attempt_id FROM attempt_settlements)")) {
        const std::string attempt = row.text("attempt_id");
        if (!clicked.contains(attempt)) continue;
        const Date day = DateTime::from_timestamp_local(journal::parse_rfc3339(row.text("admitted_at"))).date();
        if (day < first) continue;
        // Still owed to the bet check: never reconciled, or reconciled as having had an
        // effect whose number is not settled yet. A bet settled by its number, or closed by
        // the operator otherwise, was booked when it was; one that went out unreserved
        // kept no key.
        const auto last = c.query_one(
            "SELECT event_type FROM audit_events WHERE attempt_id = ? AND event_type LIKE 'reconciled_%' "
            "ORDER BY event_seq DESC LIMIT 1",
            {attempt});
        if (last && last->text("event_type") != settled_as_effect) continue;
        out.push_back({attempt, signal_digest_of(row.text("signal_id")), row.text("strategy"),
                       Decimal::from_text(row.text("total_amount")).to_double(), day});
      }
    } catch (const std::exception& e) {
      log(LogLevel::warning, kCrosscheckLogger,
          std::string("Diário de apostas ilegível para as apostas clicadas: ") + e.what());
      out.clear();
    }
    return out;
  };
}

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
