#include "reduvuze_ved/journal/journal_questions.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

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
  return c.query_one("SELECT event_type, reason_code FROM audit_events WHERE attempt_id = ? AND " +
                         std::string(RECONCILIATION_TYPE_SQL) +
                         " "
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
  // The recent attempts without a settlement, few beside the settled ones: a journal
  // whose every recent attempt is settled owes the check nothing, and its events are not
  // read.
  struct Unsettled {
    std::string attempt_id, total_amount, strategy, admitted_at, signal_id;
  };
  std::vector<Unsettled> unsettled;
  std::unordered_map<std::string, std::size_t> place;
  for (const SqlRow& row :
       c.query("SELECT a.attempt_id, a.total_amount, a.strategy, a.admitted_at, l.signal_id FROM attempts a "
               "JOIN attempt_lineage l ON l.attempt_id = a.attempt_id "
               "WHERE a.attempt_id NOT IN (SELECT attempt_id FROM attempt_settlements)")) {
    // One admitted before the days asked for owes nothing here (one whose time cannot be
    // read is kept, and refused below if it was clicked).
    const std::string admitted_at = row.text("admitted_at");
    std::optional<double> at;
    try {
      at = parse_rfc3339(admitted_at);
    } catch (const std::exception&) {
      // Not dropped unread: the time is read again below, where a clicked one refuses it.
    }
    if (at && !admitted_since(*at)) continue;
    place.emplace(row.text("attempt_id"), unsettled.size());
    unsettled.push_back(
        {row.text("attempt_id"), row.text("total_amount"), row.text("strategy"), admitted_at, row.text("signal_id")});
  }
  if (unsettled.empty()) return out;
  // Of those, the ones whose clicks may have moved money (one started on a bet target),
  // and each one's last reconciliation, in one scan of the events.
  std::vector<bool> clicked(unsettled.size(), false);
  std::vector<std::optional<std::string>> last_reconciliation(unsettled.size());
  const auto text = [](sqlite3_stmt* st, int column) -> std::optional<std::string> {
    const unsigned char* v = sqlite3_column_text(st, column);
    if (!v) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(v));
  };
  c.for_each_row(
      "SELECT attempt_id, event_type, click_kind, locator_key FROM audit_events WHERE attempt_id IS NOT NULL AND "
      "(event_type = 'click_started' OR " +
          std::string(RECONCILIATION_TYPE_SQL) + ") ORDER BY event_seq",
      {}, [&](sqlite3_stmt* st) {
        const auto at = place.find(text(st, 0).value_or(""));
        if (at == place.end()) return;
        std::string type = text(st, 1).value_or("");
        if (type != "click_started") {
          last_reconciliation[at->second] = std::move(type);
          return;
        }
        const std::optional<std::string> kind = text(st, 2);
        const std::optional<std::string> locator = text(st, 3);
        if (!kind || !locator || is_target_click(*kind, *locator)) clicked[at->second] = true;
      });
  const std::string settled_as_effect(to_text(EventKind::reconciled_effect));
  for (std::size_t i = 0; i < unsettled.size(); ++i) {
    if (!clicked[i]) continue;
    Unsettled& u = unsettled[i];
    const double admitted_at = parse_rfc3339(u.admitted_at);
    if (!admitted_since(admitted_at)) continue;
    // Still owed to the bet check: never reconciled, or reconciled as having had an
    // effect whose number is not settled yet. A bet settled by its number, or closed by
    // the operator otherwise, was booked when it was.
    if (last_reconciliation[i] && *last_reconciliation[i] != settled_as_effect) continue;
    out.push_back({std::move(u.attempt_id), signal_digest(u.signal_id), std::move(u.strategy),
                   Decimal::from_text(u.total_amount), admitted_at});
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
  return SettlementReader(storage_dir).read(true).settlements;
}

SettlementReader::SettlementReader(std::filesystem::path storage_dir) : dir_(std::move(storage_dir)) {}

void SettlementReader::forget() {
  started_ = false;
  settlement_row_ = 0;
  settlement_attempt_.clear();
  event_seq_ = 0;
  event_identity_.clear();
  facts_.clear();
}

SettlementReader::Pass SettlementReader::read(bool from_start) {
  AnnotatedLock lock(mutex_);
  try {
    return read_locked(from_start);
  } catch (...) {
    // Half of a pass taken in: the next one starts over.
    forget();
    throw;
  }
}

SettlementReader::Pass SettlementReader::read_locked(bool from_start) {
  const fs::path file = journal_file(dir_);
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) {
    forget();
    return {};
  }
  SqliteConnection c = open_read_only(file);
  // What names an event: its type, time and attempt.
  const auto identity_sql = [](const char* seq) {
    return std::string(
               "SELECT event_type || char(10) || event_at || char(10) || ifnull(attempt_id, '') FROM audit_events "
               "WHERE event_seq = ") +
           seq;
  };
  // In one statement: the rows the last pass ended on, and the journal's last event and
  // settlement. A settlement comes after its attempt's events, so one read up to that
  // last settlement finds its facts among the events up to that last event, whatever
  // the journal takes in between.
  const std::optional<SqlRow> ends = c.query_one(
      "SELECT (SELECT attempt_id FROM attempt_settlements WHERE rowid = ?1) AS settlement_attempt, (" +
          identity_sql("?2") +
          ") AS event_identity, (SELECT MAX(event_seq) FROM audit_events) AS last_event, (SELECT MAX(rowid) FROM "
          "attempt_settlements) AS last_settlement",
      {settlement_row_, event_seq_});
  if (!ends) throw std::runtime_error("journal ends not read");
  // The rows the last pass ended on are still there, as they were: the journal only
  // grew since. A journal put back from a copy, or altered, is read again whole.
  if (started_ && !from_start)
    from_start = (settlement_row_ > 0 && ends->optional_text("settlement_attempt") != settlement_attempt_) ||
                 (event_seq_ > 0 && ends->optional_text("event_identity") != event_identity_);
  if (from_start) forget();
  Pass pass;
  pass.whole = !started_;

  // The events since the last pass, in one scan from there: each attempt's last
  // reconciliation, and the number kept for its own round (the first event's round;
  // another number under that round, or one off the wheel, leaves it unknown).
  const std::int64_t last_event = ends->optional_integer("last_event").value_or(0);
  std::unordered_set<std::string> changed;
  if (last_event > event_seq_) {
    const std::string booked(to_text(EventKind::round_result_booked));
    c.for_each_row(
        "SELECT event_type, attempt_id, round_id, result_number FROM audit_events WHERE event_seq > ? AND "
        "event_seq <= ? AND attempt_id IS NOT NULL AND (event_type = ? OR " +
            std::string(RECONCILIATION_TYPE_SQL) + ") ORDER BY event_seq",
        {event_seq_, last_event, booked}, [&](sqlite3_stmt* st) KVARO_NO_THREAD_SAFETY_ANALYSIS {
          const auto text = [&](int column) {
            const unsigned char* v = sqlite3_column_text(st, column);
            return v ? std::string(reinterpret_cast<const char*>(v)) : std::string();
          };
          const std::string type = text(0);
          std::string attempt = text(1);
          if (type == booked) {
            if (sqlite3_column_type(st, 2) == SQLITE_NULL || sqlite3_column_type(st, 3) == SQLITE_NULL) return;
            if (sqlite3_column_type(st, 3) != SQLITE_INTEGER)
              throw std::invalid_argument("result_number is not an integer");
            const std::string round = text(2);
            const std::int64_t number = sqlite3_column_int64(st, 3);
            AttemptFacts& f = facts_[attempt];
            if (!f.round) {
              f.round = round;
              f.number = number;
              f.disputed = number < 0 || number > 36;
            } else if (*f.round == round && f.number != number) {
              f.disputed = true;
            }
          } else {
            facts_[attempt].no_effect = event_kind_from_text(type) == EventKind::reconciled_no_effect;
          }
          // A settlement read before whose attempt this event changes is read again.
          if (!pass.whole) changed.insert(std::move(attempt));
        });
    const std::optional<SqlRow> identity = c.query_one(identity_sql("?"), {last_event});
    const std::string* text = identity ? std::get_if<std::string>(&identity->at(0)) : nullptr;
    event_identity_ = text ? *text : std::string();
    event_seq_ = last_event;
  }

  const std::string settlement_columns =
      "SELECT s.rowid AS settlement_row, s.attempt_id, s.result_id, s.payout_amount, l.signal_id, a.strategy, "
      "a.target_contract, a.amount_per_target, a.total_amount FROM attempt_settlements s JOIN attempts a ON "
      "a.attempt_id = s.attempt_id JOIN attempt_lineage l ON l.attempt_id = s.attempt_id ";
  const auto column = [](sqlite3_stmt* st, int i) {
    const unsigned char* v = sqlite3_column_text(st, i);
    if (!v) throw std::invalid_argument("settlement column is null");
    return std::string(reinterpret_cast<const char*>(v));
  };
  std::shared_ptr<std::vector<std::string>> names;
  const auto settlement_of = [&](sqlite3_stmt* st) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    JournalSettlement s;
    s.attempt_id = column(st, 1);
    s.result_id = column(st, 2);
    s.signal_id = column(st, 4);
    s.by_operator = s.result_id == operator_result_id(s.attempt_id);
    s.stake = Decimal::from_text(column(st, 8));
    s.net = Decimal::from_text(column(st, 3)) - s.stake;
    if (const auto f = facts_.find(s.attempt_id); f != facts_.end()) {
      s.no_effect = f->second.no_effect;
      if (f->second.round && !f->second.disputed) {
        try {
          s.read_net = net_at(SqliteConnection::row_of(st, names), f->second.number);
        } catch (const std::exception&) {
          // A plan the rules no longer read: the read number's figure stays unknown.
          s.read_net.reset();
        }
      }
    }
    return s;
  };
  // Settlements read before whose attempt an event since changed, by their own key,
  // oldest first; then the new ones.
  std::vector<std::pair<std::int64_t, JournalSettlement>> again;
  for (const std::string& attempt : changed)
    c.for_each_row(settlement_columns + "WHERE s.attempt_id = ? AND s.rowid <= ?", {attempt, settlement_row_},
                   [&](sqlite3_stmt* st) { again.emplace_back(sqlite3_column_int64(st, 0), settlement_of(st)); });
  std::sort(again.begin(), again.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& [row, s] : again) pass.settlements.push_back(std::move(s));
  pass.again = again.size();
  const std::int64_t last_settlement = ends->optional_integer("last_settlement").value_or(0);
  c.for_each_row(settlement_columns + "WHERE s.rowid > ? AND s.rowid <= ? ORDER BY s.rowid",
                 {settlement_row_, last_settlement}, [&](sqlite3_stmt* st) KVARO_NO_THREAD_SAFETY_ANALYSIS {
                   JournalSettlement s = settlement_of(st);
                   settlement_row_ = sqlite3_column_int64(st, 0);
                   settlement_attempt_ = s.attempt_id;
                   pass.settlements.push_back(std::move(s));
                 });
  started_ = true;
  return pass;
}

}  // namespace kvaro::journal
