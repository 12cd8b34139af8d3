// The journal's settlements read for the other books.
#include "reduvuze_ved/journal/journal_results.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/journal/journal_rules.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"

namespace kvaro::journal {
namespace {

// The payout less the stake of an attempt's targets at `number`, as the journal pays it.
Decimal net_at(const SqlRow& attempt, std::int64_t number) {
  const std::string strategy = attempt.text("strategy");
  std::int64_t hits = 0;
  for (const SettlementTarget& t : settlement_targets(strategy, nlohmann::json::parse(attempt.text("target_contract"))))
    hits += target_wins(strategy, t, number);
  const Decimal payout = Decimal::from_text(attempt.text("amount_per_target")) *
                         Decimal(static_cast<std::int64_t>(strategy_odds(strategy) + 1)) * Decimal(hits);
  return payout - Decimal::from_text(attempt.text("total_amount"));
}

}  // namespace

std::vector<JournalSettlement> journal_settlements(const std::filesystem::path& storage_dir) {
  const std::filesystem::path file = storage_dir / std::string(JOURNAL_FILENAME);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return {};
  SqliteConnection c(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
  sqlite3_busy_timeout(c.handle(), 2000);
  // The number kept for each attempt's own round: the first event's round; another
  // number under that round, or one off the wheel, leaves it unknown.
  struct Round {
    std::string round;
    std::int64_t number = 0;
    bool disputed = false;
  };
  std::map<std::string, Round> rounds;
  for (const SqlRow& row : c.query(
           "SELECT attempt_id, round_id, result_number FROM audit_events WHERE event_type = ? AND attempt_id IS NOT "
           "NULL AND round_id IS NOT NULL AND result_number IS NOT NULL ORDER BY event_seq",
           {std::string(to_text(EventKind::round_result_booked))})) {
    const std::int64_t number = row.integer("result_number");
    const auto [at, first] = rounds.try_emplace(row.text("attempt_id"), Round{row.text("round_id"), number});
    if (first)
      at->second.disputed = number < 0 || number > 36;
    else if (at->second.round == row.text("round_id") && at->second.number != number)
      at->second.disputed = true;
  }
  std::vector<JournalSettlement> out;
  for (const SqlRow& row :
       c.query("SELECT s.attempt_id, s.result_id, s.payout_amount, l.signal_id, a.strategy, a.target_contract, "
               "a.amount_per_target, a.total_amount FROM attempt_settlements s JOIN attempts a ON a.attempt_id = "
               "s.attempt_id JOIN attempt_lineage l ON l.attempt_id = s.attempt_id ORDER BY s.rowid")) {
    JournalSettlement s;
    s.attempt_id = row.text("attempt_id");
    s.signal_id = row.text("signal_id");
    s.result_id = row.text("result_id");
    s.by_operator = s.result_id == "operator:" + s.attempt_id;
    s.stake = Decimal::from_text(row.text("total_amount"));
    s.net = Decimal::from_text(row.text("payout_amount")) - s.stake;
    if (const auto round = rounds.find(s.attempt_id); round != rounds.end() && !round->second.disputed) {
      try {
        s.read_net = net_at(row, round->second.number);
      } catch (const std::exception&) {
        // A plan the rules no longer read: the read number's figure stays unknown.
        s.read_net.reset();
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kvaro::journal
