#include "reduvuze_ved/journal/journal_questions.hpp"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/journal/journal_rules.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"
#include "util/digest.hpp"

namespace kvaro::journal {
namespace {

namespace fs = std::filesystem;

fs::path journal_file(const fs::path& storage_dir) { return storage_dir / std::string(JOURNAL_FILENAME); }

SqliteConnection open_read_only(const fs::path& file) {
  SqliteConnection c(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
  sqlite3_busy_timeout(c.handle(), 2000);
  return c;
}

// The last reconciliation event of `attempt_id`, if any.
std::optional<SqlRow> last_reconciliation(SqliteConnection& c, const std::string& attempt_id) {
  return c.query_one(
      "SELECT event_type, reason_code FROM audit_events WHERE attempt_id = ? AND event_type LIKE 'reconciled_%' "
      "ORDER BY event_seq DESC LIMIT 1",
      {attempt_id});
}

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

std::string signal_digest(std::string_view signal_id) { return sha256_hex(signal_id).substr(0, SIGNAL_DIGEST_DIGITS); }

std::string operator_result_id(std::string_view attempt_id) {
  return std::string(OPERATOR_RESULT_PREFIX) + std::string(attempt_id);
}

std::vector<OpenClickedAttempt> open_clicked_attempts(const fs::path& storage_dir,
                                                      const std::function<bool(double admitted_at)>& admitted_since) {
  std::vector<OpenClickedAttempt> out;
  const fs::path file = journal_file(storage_dir);
  std::error_code ec;
  if (!fs::exists(file, ec)) return out;
  SqliteConnection c = open_read_only(file);
  // The attempts whose clicks may have moved money: one started on a bet target.
  std::set<std::string> clicked;
  for (const SqlRow& row :
       c.query("SELECT attempt_id, click_kind, locator_key FROM audit_events WHERE event_type = 'click_started'")) {
    const std::optional<std::string> attempt = row.optional_text("attempt_id");
    if (!attempt) continue;
    const std::optional<std::string> kind = row.optional_text("click_kind");
    const std::optional<std::string> locator = row.optional_text("locator_key");
    if (!kind || !locator || is_target_click(*kind, *locator)) clicked.insert(*attempt);
  }
  if (clicked.empty()) return out;
  const std::string settled_as_effect(to_text(EventKind::reconciled_effect));
  for (const SqlRow& row :
       c.query("SELECT a.attempt_id, a.total_amount, a.strategy, a.admitted_at, l.signal_id FROM attempts a "
               "JOIN attempt_lineage l ON l.attempt_id = a.attempt_id "
               "WHERE a.attempt_id NOT IN (SELECT attempt_id FROM attempt_settlements)")) {
    std::string attempt = row.text("attempt_id");
    if (!clicked.contains(attempt)) continue;
    const double admitted_at = parse_rfc3339(row.text("admitted_at"));
    if (!admitted_since(admitted_at)) continue;
    // Still owed to the bet check: never reconciled, or reconciled as having had an
    // effect whose number is not settled yet. A bet settled by its number, or closed by
    // the operator otherwise, was booked when it was.
    const std::optional<SqlRow> last = last_reconciliation(c, attempt);
    if (last && last->text("event_type") != settled_as_effect) continue;
    out.push_back({std::move(attempt), signal_digest(row.text("signal_id")), row.text("strategy"),
                   Decimal::from_text(row.text("total_amount")), admitted_at});
  }
  return out;
}

std::vector<std::optional<ClickRejection>> click_refusals(const fs::path& storage_dir, std::string_view attempt_id) {
  std::vector<std::optional<ClickRejection>> out;
  const fs::path file = journal_file(storage_dir);
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return out;
  SqliteConnection c = open_read_only(file);
  for (const SqlRow& row : c.query("SELECT reason_code FROM audit_events WHERE attempt_id = ? AND event_type = ? "
                                   "ORDER BY event_seq LIMIT ?",
                                   {std::string(attempt_id), std::string(to_text(EventKind::click_failed)),
                                    static_cast<std::int64_t>(CLICK_REFUSALS_READ)})) {
    const std::string reason = row.optional_text("reason_code").value_or("");
    if (const std::optional<ClickRejection> rejection = click_rejection_from_text(reason))
      out.emplace_back(rejection);
    else if (click_failure_from_text(reason) == ClickFailure::controller_click_rejected)
      out.emplace_back(std::nullopt);
  }
  return out;
}

SignalAttempt signal_attempt(const fs::path& storage_dir, std::string_view digest) {
  SqliteConnection c = open_read_only(journal_file(storage_dir));
  SignalAttempt out;
  std::string stake;
  for (const SqlRow& row : c.query("SELECT l.signal_id, a.attempt_id, a.total_amount FROM attempt_lineage l "
                                   "JOIN attempts a ON a.attempt_id = l.attempt_id")) {
    if (signal_digest(row.text("signal_id")) != digest) continue;
    if (out.count == SignalAttempt::Count::one) {
      out = SignalAttempt{};
      out.count = SignalAttempt::Count::several;
      return out;
    }
    out.count = SignalAttempt::Count::one;
    out.attempt_id = row.text("attempt_id");
    stake = row.text("total_amount");
  }
  if (out.count == SignalAttempt::Count::none) return out;
  if (const std::optional<SqlRow> settled =
          c.query_one("SELECT payout_amount FROM attempt_settlements WHERE attempt_id = ?", {out.attempt_id})) {
    out.settlement =
        SignalAttempt::Settlement{Decimal::from_text(stake), Decimal::from_text(settled->text("payout_amount")),
                                  reconciled_without_effect(c, out.attempt_id)};
    return out;
  }
  if (const std::optional<SqlRow> last = last_reconciliation(c, out.attempt_id)) {
    out.last_reconciliation = event_kind_from_text(last->text("event_type"));
    out.reconciliation_reason = last->optional_text("reason_code");
  }
  return out;
}

std::vector<JournalSettlement> journal_settlements(const std::filesystem::path& storage_dir) {
  const fs::path file = journal_file(storage_dir);
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return {};
  SqliteConnection c = open_read_only(file);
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
    s.by_operator = s.result_id == operator_result_id(s.attempt_id);
    s.stake = Decimal::from_text(row.text("total_amount"));
    s.net = Decimal::from_text(row.text("payout_amount")) - s.stake;
    s.no_effect = reconciled_without_effect(c, s.attempt_id);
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
