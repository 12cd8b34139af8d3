#include "mission/ledger_journal_crosscheck.hpp"

#include <exception>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "mission/mission_log.hpp"
#include "reduvuze_ved/journal/journal_questions.hpp"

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
    try {
      const Date first = Date::today_local().add_days(-kDaysLooked);
      const auto day_of = [](double admitted_at) { return DateTime::from_timestamp_local(admitted_at).date(); };
      // A bet that went out unreserved kept no key; the journal's question leaves out
      // the bets settled or closed otherwise, which were booked when they were.
      for (journal::OpenClickedAttempt& bet :
           journal::open_clicked_attempts(dir, [&](double admitted_at) { return !(day_of(admitted_at) < first); }))
        out.push_back({std::move(bet.attempt_id), std::move(bet.signal_digest), std::move(bet.strategy),
                       bet.stake.to_double(), day_of(bet.admitted_at)});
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
