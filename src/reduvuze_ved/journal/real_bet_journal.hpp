#pragma once
// RealBetJournal: the append-only SQLite journal that makes every real bet
// happen at most once and never be forgotten.
//
// One database "real_bet_journal.sqlite3" and its marker file live in the
// browser storage folder. Rows are only inserted; every state of an arm or an
// attempt is derived from its ordered audit events. Before any real click the
// bet path creates an arm (create_arm), admits exactly one attempt under it
// (admit_attempt), journals every click as started before it happens and as
// completed or failed after it, and ends the attempt by confirmation,
// settlement or reconciliation. A restart closes what an earlier run left open
// (recover).
//
// Thread and lifetime contract:
// - Any thread may call any operation on one shared object. Each operation
//   opens its own SQLite connection on the calling thread and closes it before
//   it returns; every write, and every lookup that may record an expiry, runs
//   in one "BEGIN IMMEDIATE" transaction, so SQLite's write lock (waited for up
//   to the busy time-out) serialises the check and the append against every
//   other thread and process. The journal takes no lock of its own around
//   operations: in the browser betting lock order it is the innermost lock.
// - The object must outlive every call made on it. It holds no open
//   connection between calls and may be destroyed once no call is running.
// - The public operations never throw for expected failures: they answer with
//   a JournalResult (ok false; arm operations put the code in `status`, the
//   others answer status "blocked" with the code in `reason_code`). Only the
//   constructor throws (JournalError with a stable code). A failure raised by
//   the caller's own clock passes through unchanged.
// - The page click must run between two journal calls, never inside one.
// - The states and event kinds are typed (journal_vocabulary.hpp); an event
//   type in the store that the journal does not know is never folded past:
//   every operation that reads it answers "journal_unavailable".
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reduvuze_ved/journal/journal_rules.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

// How a journal is opened (see RealBetJournal's constructor).
struct JournalOpenOptions {
  std::function<double()> clock;  // the system wall clock when empty
  // Busy time-out in seconds, above 0 and at most 5.0.
  JournalValue sqlite_timeout_seconds = DEFAULT_SQLITE_TIMEOUT_SECONDS;
  // The store must already exist (every user but the two creators).
  bool require_existing = false;
  // Create a new store in a folder that holds neither file.
  bool initialize = false;
};

class RealBetJournal {
 public:
  // Seconds since the Unix epoch.
  using Clock = std::function<double()>;

  using Options = JournalOpenOptions;

  // Opens the journal in `storage_dir`: checks the identities, creates or
  // verifies the schema, makes sure the lineage tables exist and match, and
  // writes the marker last when it is missing. Throws JournalError with
  // "invalid_session_id", "invalid_run_id", "invalid_timeout",
  // "journal_unavailable", "journal_marker_invalid", "journal_missing",
  // "journal_schema_unsupported" or "journal_busy".
  RealBetJournal(const std::filesystem::path& storage_dir, const JournalValue& session_id, const JournalValue& run_id,
                 Options options = {});
  ~RealBetJournal();
  RealBetJournal(const RealBetJournal&) = delete;
  RealBetJournal& operator=(const RealBetJournal&) = delete;

  const std::string& storage_dir() const { return storage_dir_; }
  // The browser session that journal records carry; the session owner sets a
  // new one at every browser open while other threads read it.
  std::string session_id() const KVARO_EXCLUDES(session_mutex_);
  // JournalError "invalid_session_id" for an id that is no token.
  void set_session_id(const JournalValue& session_id) KVARO_EXCLUDES(session_mutex_);
  const std::string& run_id() const { return run_id_; }
  const std::string& path() const { return path_; }
  const std::string& marker_path() const { return marker_path_; }
  double sqlite_timeout_seconds() const { return timeout_seconds_; }

  // ------------------------------------------------------------ arms
  // Creates one arm for (provider, table) unless the scope has an armed arm
  // ("blocked"/"arm_already_active") or a pending attempt
  // ("blocked"/"attempt_reconciliation_required"). Lifetime at most 300 s.
  JournalResult create_arm(const JournalValue& provider, const JournalValue& table_id, const JournalValue& max_amount,
                           const JournalValue& max_total_amount, const JournalValue& ttl_seconds);
  JournalResult arm_state(const JournalValue& arm_id);
  JournalResult disarm_arm(const JournalValue& arm_id, const JournalValue& reason_code);
  // The same with a reason of the journal's own vocabulary (never refused as a reason).
  JournalResult disarm_arm(const JournalValue& arm_id, journal::DisarmReason reason) {
    return disarm_arm(arm_id, std::string(journal::to_text(reason)));
  }

  // ------------------------------------------------------------ attempts
  // Admits the one attempt of an armed arm (consuming it); the attempt must be
  // settled within `settlement_timeout_seconds` (at most 600 s).
  JournalResult admit_attempt(const JournalValue& arm_id, const AttemptContext& context,
                              const JournalValue& settlement_timeout_seconds = DEFAULT_SETTLEMENT_TIMEOUT_SECONDS);
  JournalResult start_click(const JournalValue& attempt_id, const JournalValue& click_index,
                            const JournalValue& click_kind, const JournalValue& locator_key);
  JournalResult complete_click(const JournalValue& attempt_id, const JournalValue& click_index);
  JournalResult fail_click(const JournalValue& attempt_id, const JournalValue& click_index,
                           const JournalValue& failure_reason);
  JournalResult complete_clicks(const JournalValue& attempt_id);
  JournalResult mark_uncertain(const JournalValue& attempt_id, const JournalValue& reason_code);
  JournalResult mark_uncertain(const JournalValue& attempt_id, journal::UncertaintyReason reason) {
    return mark_uncertain(attempt_id, std::string(journal::to_text(reason)));
  }
  // Restart recovery: expires due arms, disarms other runs' armed arms and
  // makes other runs' open attempts uncertain, all in one transaction.
  JournalResult recover();
  JournalResult attempt_state(const JournalValue& attempt_id);
  // The attempt that keeps a table (both given) or any table (neither given)
  // from betting: status "pending" or "none".
  JournalResult pending_attempt(const std::optional<JournalValue>& provider = std::nullopt,
                                const std::optional<JournalValue>& table_id = std::nullopt);
  // The events of one arm and/or attempt in order; empty on any failure.
  std::vector<AuditEvent> events(const JournalValue& arm_id = std::string(),
                                 const JournalValue& attempt_id = std::string());

  // ------------------------------------------------------------ settlement
  JournalResult record_balance_before(const JournalValue& attempt_id, const JournalValue& balance);
  JournalResult record_acceptance(const JournalValue& attempt_id, const JournalValue& round_id,
                                  const JournalValue& accepted_amount);
  JournalResult record_result(const JournalValue& attempt_id, const JournalValue& round_id,
                              const JournalValue& result_number, const JournalValue& result_color,
                              const JournalValue& payout_amount);
  JournalResult record_balance_after(const JournalValue& attempt_id, const JournalValue& balance);
  JournalResult confirm_attempt(const JournalValue& attempt_id, const JournalValue& accepted_amount,
                                const JournalValue& balance_after);
  JournalResult settle_attempt(const JournalValue& attempt_id);
  JournalResult reconcile_attempt(const JournalValue& attempt_id, const JournalValue& resolution);
  JournalResult reconcile_pre_target_attempt(const JournalValue& attempt_id);

  // ------------------------------------------------------------ recovery lineage
  // Settles a confirmed or settled lineage attempt of this run by its winning
  // number. Answers "attempt_already_settled" when the attempt has a
  // settlement row with another result (ok when the same result id and number
  // are given again) and "invalid_result_id" for a result id that is no token.
  JournalResult record_attempt_settlement(const JournalValue& attempt_id, const JournalValue& result_id,
                                          const JournalValue& number,
                                          const std::optional<std::string>& mission_id = std::nullopt);
  // The operator's settlement, also of reconciled attempts and of other runs.
  JournalResult reconcile_confirmed_settlement(const JournalValue& attempt_id, const JournalValue& result_id,
                                               const JournalValue& number = std::monostate{});
  // The operator's settlement of an attempt reconciled with effect whose own round's
  // number the strategy engine settled its bet with (its footer proved nothing): paid as
  // the table pays that number, as every other book booked it. Any other state is
  // refused with "strategy_level_not_authorized".
  JournalResult reconcile_round_settlement(const JournalValue& attempt_id, const JournalValue& result_id,
                                           const JournalValue& number);
  // Audit of a missed spin, or, after record_round_result, of a number kept that may be
  // a round's after the bet's (round_result is then doubted); true once committed.
  bool record_settlement_uncertain(const JournalValue& attempt_id,
                                   const std::optional<double>& waited_seconds = std::nullopt);
  // The number of its own round by which the other books settled the bet of an
  // attempt whose footer proved nothing, kept for the bet check across a restart;
  // true once committed. A number outside 0 to 36 or a result id that is no token
  // writes nothing.
  bool record_round_result(const JournalValue& attempt_id, const JournalValue& result_id, const JournalValue& number);
  // The number kept for the attempt's own round: the round of the first such event
  // (the one the program writes when the bet's number comes); a later event under
  // another round id is not the bet's and is ignored, and another number under the
  // same round leaves it disputed. None in a journal that never kept one.
  struct RoundResult {
    std::string result_id;
    std::int64_t number = 0;
    // Two numbers for the bet's round (or a number out of range): the journal cannot
    // say which the table paid.
    bool disputed = false;
    // Every number kept under the bet's round, each once, the first one first.
    std::vector<std::int64_t> numbers;
    // A settlement uncertain (record_settlement_uncertain) after the first: the program
    // itself doubted the number it read, which may be a round's after the bet's.
    bool doubted = false;
  };
  std::optional<RoundResult> round_result(const std::string& attempt_id);
  // Audit of a balance the user confirmed; true once committed.
  bool record_user_balance_proof(const JournalValue& attempt_id, const JournalValue& balance,
                                 const JournalValue& expected);
  // Chain queries. Storage failures throw (journal::SqliteError and the like).
  bool signal_consumed(const std::string& account_scope, const std::string& signal_id);
  bool retire_recovery(const std::string& attempt_id);
  bool has_attempt_settlement(const std::string& attempt_id);
  std::optional<Decimal> attempt_settlement_payout(const std::string& attempt_id);
  std::optional<Decimal> attempt_confirmed_balance(const std::string& attempt_id);
  std::optional<LatestTableAttempt> latest_table_attempt(const std::string& provider, const std::string& table_id);
  // The plan columns of one attempt row, read on one connection outside any
  // transaction (the page's click audit reads it just before each click); none
  // when there is no such row. Storage failures throw (journal::SqliteError).
  std::optional<AttemptPlanColumns> attempt_plan_columns(const std::string& attempt_id) const;
  // How many attempts the journal holds; none when the count cannot be read as one.
  // Storage failures throw.
  std::optional<std::int64_t> attempt_count() const;
  // A settled attempt's strategy (empty when it is not text), stake and payout, and the
  // signal its lineage names (empty without one); none while it has no settlement.
  // Storage failures throw; a stored amount that is not text throws a DecimalError.
  struct SettledAttemptRow {
    std::string strategy;
    Decimal stake;
    Decimal payout;
    std::string signal_id;
    bool no_effect = false;  // settled as having had no effect (reconciled_without_effect)
  };
  std::optional<SettledAttemptRow> settled_attempt_row(const std::string& attempt_id) const;
  // The open loss that a recovery of `level` continues.
  std::optional<LineageRow> recovery_parent(const std::string& account_scope, const std::string& mission_id,
                                            const std::string& provider, const std::string& table_id,
                                            std::int64_t level);
  // The settlement's payout; throws a DecimalError when the stored text is unreadable.
  std::optional<Decimal> settlement_credit(const std::string& attempt_id);

  // ------------------------------------------------------------ building blocks
  // Used by the operations above, by neighbours' read-only queries and by tests.
  using FloorKey = std::pair<std::string, std::string>;  // ("arm_id" | "attempt_id", id)
  using FloorMap = std::map<FloorKey, std::int64_t>;

  // A new configured connection (foreign keys on, synchronous FULL, busy time-out).
  journal::SqliteConnection connect() const;
  // Runs `body(connection)` in one immediate transaction: commit when it
  // returns, roll back and rethrow when it throws. Floors seen inside are
  // published only at commit.
  template <class F>
  decltype(auto) transaction(F&& body) const;
  // The journal clock; JournalDomainError "invalid_clock" when not finite.
  double now() const;
  void append_event(journal::SqliteConnection& connection, const AuditEvent& event) const;
  std::vector<AuditEvent> events_for(journal::SqliteConnection& connection, const std::string& arm_id,
                                     const std::string& attempt_id) const;
  using GroupedEvents = std::map<std::string, std::vector<AuditEvent>, std::less<>>;
  GroupedEvents events_grouped_by(journal::SqliteConnection& connection, const std::string& column,
                                  const std::vector<std::string>& keys) const;
  void remember_event_seq_floor(const FloorKey& key, std::int64_t seq) const KVARO_EXCLUDES(floors_mutex_);
  std::optional<std::int64_t> published_floor(const FloorKey& key) const KVARO_EXCLUDES(floors_mutex_);
  // Statements executed by events_grouped_by since the object was made (tests).
  std::uint64_t grouped_statements() const { return grouped_statements_.load(); }

  struct Pending {
    std::string attempt_id, arm_id;
    journal::AttemptState state = journal::AttemptState::admitted;
  };
  // What the journal object learns from committed rows and events and keeps:
  // arms that can never be armed again, attempts that are terminal, and per
  // table the row positions (rowid) up to which every arm is finished, every
  // attempt is terminal, and every attempt has been classified for the
  // outstanding-settlement test. Rows are never changed or deleted, so what
  // is learned stays true. Collected during a transaction, kept after commit.
  struct ScopeMarks {
    std::int64_t arms = 0;
    std::int64_t attempts = 0;
    std::int64_t outstanding = 0;
    std::vector<std::pair<std::string, std::string>> candidates;  // (attempt, arm) with lineage, unsettled
  };
  using Scope = std::pair<std::string, std::string>;  // (provider, table); ("*", "*") for the whole journal
  struct ScanNotes {
    std::vector<std::string> final_arms;
    std::vector<std::string> terminal_attempts;
    std::map<Scope, ScopeMarks> marks;
  };
  void remember(const ScanNotes& notes) const KVARO_EXCLUDES(sets_mutex_);
  // The folded state of each arm or attempt; many ids are folded in one pass
  // over the event types of the whole log. JournalError "journal_unavailable"
  // when an event type read is no kind the journal knows.
  std::unordered_map<std::string, journal::ArmState> arm_states_of(journal::SqliteConnection& c,
                                                                   const std::vector<std::string>& ids) const;
  std::unordered_map<std::string, journal::AttemptState> attempt_states_of(journal::SqliteConnection& c,
                                                                           const std::vector<std::string>& ids) const;
  // Inside a transaction: the pending attempt of one table (JournalError
  // "journal_unavailable" for two), and the armed arm of one table (expiring
  // the arms found past their lifetime).
  std::optional<Pending> pending_attempt_in_scope(journal::SqliteConnection& c, const std::string& provider,
                                                  const std::string& table_id, ScanNotes& notes) const;
  std::optional<std::string> active_arm_in_scope(journal::SqliteConnection& c, const std::string& provider,
                                                 const std::string& table_id, double now, ScanNotes& notes) const;

 private:
  struct ActiveAttempt {
    AttemptRow row;
    std::vector<AuditEvent> events;
    journal::AttemptState state = journal::AttemptState::admitted;
  };

  FloorMap* staged() const;
  void set_staged(FloorMap* map) const;
  void publish(const FloorMap& floors) const;

  // The floor of `key` staged by this thread's open transaction, else the
  // published one: a lower bound for reads that this transaction makes.
  std::optional<std::int64_t> seen_floor(const FloorKey& key) const KVARO_EXCLUDES(floors_mutex_);

  void ensure_schema() const;
  void ensure_lineage() const;

  ActiveAttempt active_attempt(journal::SqliteConnection& c, const std::string& attempt_id) const;
  journal::AttemptState expire_incomplete_attempt_if_due(journal::SqliteConnection& c, const AttemptRow& row,
                                                         const std::vector<AuditEvent>* events) const;
  void expire_due_arms(journal::SqliteConnection& c, ScanNotes& notes) const;
  // The attempt of a scope that is finished by its events but never settled in
  // the lineage, admitted by another run or session; records what it learned.
  std::optional<Pending> outstanding_attempt_in_scope(journal::SqliteConnection& c, const Scope& scope,
                                                      const ScopeMarks& known, ScopeMarks& learned) const;
  ScopeMarks marks_of(const Scope& scope) const KVARO_EXCLUDES(sets_mutex_);
  // None while the arm may admit the context; arm_expired (recorded) once it
  // has run past its lifetime; JournalDomainError for any other refusal.
  std::optional<journal::JournalWord> require_active_arm(journal::SqliteConnection& c, const std::string& arm_id,
                                                         const AttemptContext& context, double now) const;
  // Raises JournalError "journal_unavailable" unless the attempt row and exactly
  // one "attempt_admitted" event of (arm, attempt) read back.
  void assert_attempt_inserted(journal::SqliteConnection& c, const std::string& arm_id,
                               const std::string& attempt_id) const;
  void validate_lineage(journal::SqliteConnection& c, const AttemptContext& context) const;
  void insert_lineage(journal::SqliteConnection& c, const std::string& attempt_id, const AttemptContext& context) const;
  JournalResult record_evidence(const std::string& attempt_id, journal::EventKind kind, const AuditEvent& fields);
  JournalResult record_settlement(const JournalValue& attempt_id, const JournalValue& result_id,
                                  const JournalValue& number, bool reconciliation,
                                  const std::optional<std::string>& mission_id, bool by_round = false);
  JournalResult click_operation(const JournalValue& attempt_id, std::string_view kind,
                                const std::function<JournalResult(journal::SqliteConnection&, ActiveAttempt&,
                                                                  const std::string&, const std::string&)>& checks);
  bool arm_known_final(const std::string& arm_id) const KVARO_EXCLUDES(sets_mutex_);
  bool attempt_known_terminal(const std::string& attempt_id) const KVARO_EXCLUDES(sets_mutex_);
  void add_terminal_attempt(const std::string& attempt_id) const KVARO_EXCLUDES(sets_mutex_);
  void add_owned_attempt(const std::string& attempt_id) const KVARO_EXCLUDES(sets_mutex_);
  bool owns_attempt(const std::string& attempt_id) const KVARO_EXCLUDES(sets_mutex_);

  std::string storage_dir_;
  mutable AnnotatedMutex session_mutex_;  // a leaf lock, held for one read or write
  std::string session_id_ KVARO_GUARDED_BY(session_mutex_);
  std::string run_id_;
  Clock clock_;
  double timeout_seconds_ = DEFAULT_SQLITE_TIMEOUT_SECONDS;
  std::string path_;
  std::string marker_path_;
  bool allow_schema_creation_ = false;
  bool database_must_exist_ = true;
  std::uint64_t object_id_ = 0;

  // The two mutexes below guard the learned sets only, each held for one lookup or
  // insert and never around SQLite or one another.
  mutable AnnotatedMutex sets_mutex_;
  mutable std::unordered_set<std::string> terminal_attempts_ KVARO_GUARDED_BY(sets_mutex_);
  mutable std::unordered_set<std::string> owned_attempts_ KVARO_GUARDED_BY(sets_mutex_);
  // Arms whose state can never be "armed" again (admitted, expired, disarmed).
  mutable std::unordered_set<std::string> final_arms_ KVARO_GUARDED_BY(sets_mutex_);
  mutable std::map<Scope, ScopeMarks> scope_marks_ KVARO_GUARDED_BY(sets_mutex_);
  // The (provider, table) pairs of the attempts table up to row `attempt_scopes_rowid_`,
  // so that the whole-journal pending look reads only the rows added since.
  mutable std::set<Scope> attempt_scopes_ KVARO_GUARDED_BY(sets_mutex_);
  mutable std::int64_t attempt_scopes_rowid_ KVARO_GUARDED_BY(sets_mutex_) = 0;
  mutable AnnotatedMutex floors_mutex_;
  mutable FloorMap event_seq_floors_ KVARO_GUARDED_BY(floors_mutex_);
  mutable std::atomic<std::uint64_t> grouped_statements_{0};
};

template <class F>
decltype(auto) RealBetJournal::transaction(F&& body) const {
  journal::SqliteConnection connection = connect();
  FloorMap* outer = staged();
  FloorMap mine;
  set_staged(&mine);
  try {
    connection.exec("BEGIN IMMEDIATE");
    if constexpr (std::is_void_v<std::invoke_result_t<F, journal::SqliteConnection&>>) {
      body(connection);
      connection.exec("COMMIT");
      set_staged(outer);
      publish(mine);
    } else {
      auto result = body(connection);
      connection.exec("COMMIT");
      set_staged(outer);
      publish(mine);
      return result;
    }
  } catch (...) {
    connection.rollback_quietly();
    set_staged(outer);
    throw;
  }
}

namespace journal {

// True when `storage_dir` holds neither store file (a missing folder is pristine).
bool journal_storage_is_pristine(const std::filesystem::path& storage_dir);
// Throws JournalError "journal_marker_invalid" unless `path` is a regular file of
// exactly the marker's bytes.
void validate_journal_marker(const std::string& path);
// "journal_busy", "journal_schema_unsupported" or "journal_unavailable".
journal::AnswerReason sqlite_error_code(const std::exception& failure);
// The one-attempt-per-arm conflict of the attempts table.
bool is_attempt_arm_unique_conflict(const std::exception& failure);
// Whether the operator's last verdict on the attempt is that the table took nothing:
// its settlement hands the whole stake back, and it is no bet in any book. Storage
// failures throw (journal::SqliteError).
bool reconciled_without_effect(SqliteConnection& connection, const std::string& attempt_id);
// Whether an event type is a reconciliation's, as reconciled_without_effect's query reads
// one.
bool is_reconciliation_type(std::string_view type);
// The condition on audit_events' event_type that takes a reconciliation's events: what
// LIKE 'reconciled_%' takes ("reconciled" in any letter case, then one character or
// more), as two comparisons under SQLite's NOCASE, those after "reconciled" itself and
// before "reconcilee" being the ones it prefixes. A scan of every event costs far less
// by comparisons than by the pattern's function.
inline constexpr std::string_view RECONCILIATION_TYPE_SQL =
    "(event_type > 'reconciled' COLLATE NOCASE AND event_type < 'reconcilee' COLLATE NOCASE)";
// The exact journal schema script and the lineage script.
extern const std::string SCHEMA_SQL;
extern const std::string LINEAGE_SQL;
// Complete statements of a script, each as its own text (sqlite3_complete).
std::vector<std::string> statements(const std::string& script);
// Structural comparison of the three journal tables and six triggers.
bool schema_structure_is_compatible(SqliteConnection& connection);
// Creates the lineage tables where missing and verifies them; throws
// SqliteError "lineage_schema_invalid" on a difference (rolled back).
void ensure_lineage_schema(SqliteConnection& connection);
// A new random version-4 UUID, canonical lower-case text.
std::string random_uuid4();
// A new random mark of a store (PRAGMA application_id), never 0.
std::int32_t new_application_id();

}  // namespace journal
}  // namespace kvaro
