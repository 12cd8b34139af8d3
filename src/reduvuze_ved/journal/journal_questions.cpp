#include "reduvuze_ved/journal/journal_questions.hpp"

#include <set>

#include "reduvuze_ved/journal/journal_rules.hpp"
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

std::vector<OperatorSettlement> operator_settlements(const fs::path& storage_dir) {
  const fs::path file = journal_file(storage_dir);
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return {};
  SqliteConnection c = open_read_only(file);
  std::vector<OperatorSettlement> out;
  for (const SqlRow& row :
       c.query("SELECT l.signal_id, a.total_amount, s.payout_amount FROM attempt_settlements s "
               "JOIN attempts a ON a.attempt_id = s.attempt_id JOIN attempt_lineage l ON l.attempt_id = s.attempt_id "
               "WHERE s.result_id = ? || s.attempt_id",
               {std::string(OPERATOR_RESULT_PREFIX)}))
    out.push_back({signal_digest(row.text("signal_id")), Decimal::from_text(row.text("total_amount")),
                   Decimal::from_text(row.text("payout_amount"))});
  return out;
}

}  // namespace kvaro::journal
