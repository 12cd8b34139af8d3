#pragma once
// The journal's typed vocabulary: the states of an arm and of an attempt, the
// kinds of audit events, and the reasons it records for a disarm, an
// uncertainty and a failed click. Each value's text is the one the journal
// stores in audit_events (event_type, reason_code) and answers in
// JournalResult, unchanged since the first journal was written, so old stores
// read back as they were written. A reason that is also a refusal code is
// spelled by its RefusalCode (util/refusal_code.hpp), so one text has one home.
//
// A text read back from a store that is none of these is refused (fail
// closed): the journal never guesses a state from an event it does not know.
// Pure and constant; safe on any thread.
#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/refusal_code.hpp"

namespace kvaro::journal {

// Where an arm stands: armed until an attempt is admitted under it (admitted)
// or it is disarmed or runs past its lifetime.
enum class ArmState { armed, admitted, disarmed, expired };

// Where an attempt stands, folded from its events; the last six are terminal
// apart from uncertain, which only a reconciliation ends.
enum class AttemptState {
  admitted,
  click_started,
  click_completed,
  clicks_completed,
  settled,
  confirmed,
  uncertain,
  reconciled_effect,
  reconciled_no_effect,
  reconciled_unresolved,
};

// An attempt in one of these keeps its table from betting: it was admitted and
// is neither finished nor reconciled (uncertain waits for the operator).
constexpr bool is_pending(AttemptState state) noexcept {
  switch (state) {
    case AttemptState::admitted:
    case AttemptState::click_started:
    case AttemptState::click_completed:
    case AttemptState::clicks_completed:
    case AttemptState::uncertain:
      return true;
    default:
      return false;
  }
}

// An attempt in one of these never moves again: settled, confirmed or
// reconciled. Uncertain is neither pending's end nor terminal until reconciled.
constexpr bool is_terminal(AttemptState state) noexcept {
  switch (state) {
    case AttemptState::settled:
    case AttemptState::confirmed:
    case AttemptState::reconciled_effect:
    case AttemptState::reconciled_no_effect:
    case AttemptState::reconciled_unresolved:
      return true;
    default:
      return false;
  }
}

// Ended by the operator's reconciliation (with, without or of unknown effect).
constexpr bool is_reconciled(AttemptState state) noexcept {
  return state == AttemptState::reconciled_effect || state == AttemptState::reconciled_no_effect ||
         state == AttemptState::reconciled_unresolved;
}

// The same questions of a state a record may lack (none is neither).
constexpr bool is_pending(const std::optional<AttemptState>& state) noexcept { return state && is_pending(*state); }
constexpr bool is_terminal(const std::optional<AttemptState>& state) noexcept { return state && is_terminal(*state); }
constexpr bool is_reconciled(const std::optional<AttemptState>& state) noexcept {
  return state && is_reconciled(*state);
}

// The operator's resolution of an uncertain attempt: the bet took effect on
// the table, took none, or cannot be told. Its text is the text of the state
// (and of the event) it ends the attempt in.
enum class Resolution { effect, no_effect, unresolved };

// The reconciled state a resolution ends an attempt in.
constexpr AttemptState reconciled_state(Resolution resolution) noexcept {
  switch (resolution) {
    case Resolution::effect:
      return AttemptState::reconciled_effect;
    case Resolution::no_effect:
      return AttemptState::reconciled_no_effect;
    case Resolution::unresolved:
      break;
  }
  return AttemptState::reconciled_unresolved;
}

// The type of one audit event row.
enum class EventKind {
  arm_created,
  arm_disarmed,
  arm_expired,
  attempt_admitted,
  click_started,
  click_completed,
  click_failed,
  clicks_completed,
  balance_before_observed,
  acceptance_observed,
  result_observed,
  balance_after_observed,
  attempt_confirmed,
  attempt_settled,
  attempt_uncertain,
  reconciled_effect,
  reconciled_no_effect,
  reconciled_unresolved,
  settlement_uncertain,
  balance_user_confirmed,
  round_result_booked,
};

// Why an arm is disarmed (_DISARM_REASONS), besides the limits of a mission,
// which disarm under their stop code (is_mission_limit).
enum class DisarmReason {
  attempt_reconciliation_required,
  browser_stopped,
  execution_failed,
  expected_invalid,
  fingerprint_changed,
  frame_changed,
  frame_missing,
  manual_reconciliation,
  mission_stopped,
  navigation,
  operator_disarmed,
  operator_rearmed,
  page_missing,
  pointer_publication_failed,
  process_restarted,
  real_enable_blocked,
  revalidation_failed,
  session_closed,
  startup_recovery,
  table_detection,
  viewport_changed,
};
inline constexpr std::size_t kDisarmReasonCount = 21;

// Why an attempt is marked uncertain (_UNCERTAINTY_REASONS): the reasons
// mark_uncertain accepts.
enum class UncertaintyReason {
  process_restarted,
  settlement_timeout,
  controller_click_rejected,
  controller_exception,
  execution_exception,
  execution_failed,
  execution_interrupted,
  journal_write_ambiguous,
  click_audit_failed,
  click_failure_unspecified,
};
inline constexpr std::size_t kUncertaintyReasonCount = 10;

// The general reasons a started click is recorded as failed
// (_CLICK_FAILURE_REASONS); each is also the uncertainty it leaves.
enum class ClickFailure {
  controller_click_rejected,
  controller_exception,
  execution_interrupted,
  click_failure_unspecified,
};
inline constexpr std::size_t kClickFailureCount = 4;
// The failure of a click the controller gave no known reason for.
inline constexpr ClickFailure CLICK_FAILURE_FALLBACK = ClickFailure::click_failure_unspecified;

// The page controller's detailed refusals of a click (_CLICK_REJECTION_DETAILS);
// each leaves the attempt uncertain as controller_click_rejected.
enum class ClickRejection {
  click_rejected_audit_mismatch,
  click_rejected_chip_not_visible,
  click_rejected_claim_none,
  click_rejected_commit_refused,
  click_rejected_dom_timeout,
  click_rejected_element_not_found,
  click_rejected_financial_context,
  click_rejected_frame_fingerprint,
  click_rejected_frame_gone,
  click_rejected_frame_lifecycle,
  click_rejected_frame_page_gone,
  click_rejected_frame_rebound,
  click_rejected_frame_viewport,
  click_rejected_not_executed,
  click_rejected_plan_not_current,
  click_rejected_plan_wont_fit,
  click_rejected_round_closed,
  click_rejected_round_closing,
  click_rejected_snapshot_invalid,
  click_rejected_snapshot_stale,
  click_rejected_table_changed,
  click_rejected_table_identity_unknown,
};
inline constexpr std::size_t kClickRejectionCount = 22;

// The journal's own words that are neither a refusal code nor one of the
// reasons above: its validators' refusals ("invalid_attempt_id"), the
// refusals of its arms and attempts ("arm_scope_mismatch",
// "attempt_not_uncertain"), the incoherences of settlement evidence, its
// storage's failures ("journal_busy"), and the two reasons it records that
// refuse nothing (an arm run past its lifetime, "arm_expired", and the
// automatic reconciliation before any target click, "auto_pre_target"). The
// strategy bridge answers an observation of no known type in the journal's
// form, "observation_type_invalid".
enum class JournalWord {
  amount_exceeds_arm_limit,
  arm_already_active,
  arm_already_consumed,
  arm_expired,
  arm_not_armed,
  arm_not_found,
  arm_scope_mismatch,
  attempt_already_settled,
  attempt_already_terminal,
  attempt_not_found,
  attempt_not_uncertain,
  attempt_terminal,
  attempt_uncertain,
  auto_pre_target,
  click_count_exceeded,
  click_count_incomplete,
  click_index_mismatch,
  click_index_out_of_order,
  invalid_acceptance,
  invalid_amount,
  invalid_arm,
  invalid_arm_id,
  invalid_attempt_context,
  invalid_attempt_id,
  invalid_attempt_scope,
  invalid_attempt_transition,
  invalid_balance,
  invalid_click,
  invalid_click_count,
  invalid_click_index,
  invalid_click_kind,
  invalid_clock,
  invalid_confirmation,
  invalid_disarm_reason,
  invalid_failure_reason,
  invalid_locator_key,
  invalid_payout_amount,
  invalid_plan_sha256,
  invalid_provider,
  invalid_result,
  invalid_result_color,
  invalid_result_id,
  invalid_result_number,
  invalid_round_id,
  invalid_run_id,
  invalid_session_id,
  invalid_strategy,
  invalid_table_id,
  invalid_target_contract,
  invalid_timeout,
  invalid_ttl,
  journal_busy,
  journal_marker_invalid,
  journal_missing,
  journal_schema_unsupported,
  observation_type_invalid,
  settlement_amount_incoherent,
  settlement_balance_incoherent,
  settlement_evidence_duplicate,
  settlement_evidence_incomplete,
  settlement_evidence_out_of_order,
  settlement_result_incoherent,
  settlement_round_incoherent,
  target_click_started,
  total_exceeds_arm_limit,
};
inline constexpr std::size_t kJournalWordCount = 65;

// The uncertainty a failed click leaves: a general failure its own reason, a
// detailed rejection controller_click_rejected.
UncertaintyReason uncertainty_of(ClickFailure failure);
UncertaintyReason uncertainty_of(ClickRejection rejection);

inline constexpr std::array<ArmState, 4> ALL_ARM_STATES = {ArmState::armed, ArmState::admitted, ArmState::disarmed,
                                                           ArmState::expired};
inline constexpr std::array<AttemptState, 10> ALL_ATTEMPT_STATES = {AttemptState::admitted,
                                                                    AttemptState::click_started,
                                                                    AttemptState::click_completed,
                                                                    AttemptState::clicks_completed,
                                                                    AttemptState::settled,
                                                                    AttemptState::confirmed,
                                                                    AttemptState::uncertain,
                                                                    AttemptState::reconciled_effect,
                                                                    AttemptState::reconciled_no_effect,
                                                                    AttemptState::reconciled_unresolved};
inline constexpr std::array<EventKind, 21> ALL_EVENT_KINDS = {
    EventKind::arm_created,          EventKind::arm_disarmed,           EventKind::arm_expired,
    EventKind::attempt_admitted,     EventKind::click_started,          EventKind::click_completed,
    EventKind::click_failed,         EventKind::clicks_completed,       EventKind::balance_before_observed,
    EventKind::acceptance_observed,  EventKind::result_observed,        EventKind::balance_after_observed,
    EventKind::attempt_confirmed,    EventKind::attempt_settled,        EventKind::attempt_uncertain,
    EventKind::reconciled_effect,    EventKind::reconciled_no_effect,   EventKind::reconciled_unresolved,
    EventKind::settlement_uncertain, EventKind::balance_user_confirmed, EventKind::round_result_booked};

// The stored text of each value.
std::string_view to_text(ArmState state);
std::string_view to_text(AttemptState state);
std::string_view to_text(EventKind kind);
// A resolution's text: its reconciled state's ("reconciled_effect", ...).
std::string_view to_text(Resolution resolution);
std::string_view to_text(DisarmReason reason);
std::string_view to_text(UncertaintyReason reason);
std::string_view to_text(ClickFailure failure);
std::string_view to_text(ClickRejection rejection);
std::string_view to_text(JournalWord word);

// The value of an exact stored text; none for any other text (no trimming, no
// case folding).
std::optional<ArmState> arm_state_from_text(std::string_view text);
std::optional<AttemptState> attempt_state_from_text(std::string_view text);
std::optional<EventKind> event_kind_from_text(std::string_view text);
// The resolution of a reconciled state's exact text (_RECONCILIATIONS); none
// for any other text (another state's included).
std::optional<Resolution> resolution_from_text(std::string_view text);
std::optional<DisarmReason> disarm_reason_from_text(std::string_view text);
std::optional<UncertaintyReason> uncertainty_reason_from_text(std::string_view text);
std::optional<ClickFailure> click_failure_from_text(std::string_view text);
std::optional<ClickRejection> click_rejection_from_text(std::string_view text);
std::optional<JournalWord> journal_word_from_text(std::string_view text);

// The stored text of an attempt state a record may lack: "" for none (the
// text files, logs and the page carry).
std::string_view state_text(const std::optional<AttemptState>& state);
// Test output and log streams print the stored text.
std::ostream& operator<<(std::ostream& out, AttemptState state);
std::ostream& operator<<(std::ostream& out, ArmState state);
std::ostream& operator<<(std::ostream& out, Resolution resolution);

// The state a journal answer names: an arm's, an attempt's, or none. Compared
// as a value; read as the stored text only where text is needed (a log line,
// an error's codes, a store's rows read back by tests).
class AnswerState {
 public:
  AnswerState() = default;
  AnswerState(ArmState state) : value_(state) {}           // NOLINT(google-explicit-constructor)
  AnswerState(AttemptState state) : value_(state) {}       // NOLINT(google-explicit-constructor)
  AnswerState(const std::optional<AttemptState>& state) {  // NOLINT(google-explicit-constructor)
    if (state) value_ = *state;
  }

  // The state a stored text names (an attempt's before an arm's: they share
  // "admitted", and answers compare by their text); none for any other text.
  static AnswerState from_text(std::string_view text);

  bool empty() const { return std::holds_alternative<std::monostate>(value_); }
  std::optional<AttemptState> attempt() const;
  std::optional<ArmState> arm() const;
  // The stored text: "" for none.
  std::string_view stored_text() const;

  // Two answers name the same state when their stored texts are equal, as
  // the journal's answers always compared.
  friend bool operator==(const AnswerState& a, const AnswerState& b) { return a.stored_text() == b.stored_text(); }
  friend bool operator==(const AnswerState& a, AttemptState state) { return a.attempt() == state; }
  friend bool operator==(const AnswerState& a, ArmState state) { return a.arm() == state; }
  // Against a stored text (rows and files read back).
  friend bool operator==(const AnswerState& a, std::string_view text) { return a.stored_text() == text; }
  friend bool operator==(const AnswerState& a, const char* text) { return a.stored_text() == std::string_view(text); }

 private:
  std::variant<std::monostate, ArmState, AttemptState> value_;
};
std::ostream& operator<<(std::ostream& out, const AnswerState& state);

// The reason a journal answer names (JournalResult::reason_code): a refusal
// code, one of the journal's reasons (a disarm, an uncertainty, a click's
// failure or rejection), one of its own words (JournalWord), or none.
//
// Callers ask it for the code or the uncertainty it is; its text is read only
// where text is written (a row, an error's codes, a log line). Two reasons are
// the same when they name the same word, as the journal's answers always
// compared: a reason spelled by a refusal code is that code, and one spelled
// by an uncertainty's word that uncertainty, whichever of the journal's enums
// it came as.
class AnswerReason {
 public:
  AnswerReason() = default;
  AnswerReason(RefusalCode code) : value_(code) {}               // NOLINT(google-explicit-constructor)
  AnswerReason(DisarmReason reason) : value_(reason) {}          // NOLINT(google-explicit-constructor)
  AnswerReason(UncertaintyReason reason) : value_(reason) {}     // NOLINT(google-explicit-constructor)
  AnswerReason(ClickFailure failure) : value_(failure) {}        // NOLINT(google-explicit-constructor)
  AnswerReason(ClickRejection rejection) : value_(rejection) {}  // NOLINT(google-explicit-constructor)
  AnswerReason(JournalWord word) : value_(word) {}               // NOLINT(google-explicit-constructor)

  // The reason a written word names (a row, a caller's reason or a fixture
  // read back): a refusal code first, then the journal's uncertainty, disarm,
  // click failure and click rejection reasons, then its own words; none for
  // the empty text and for a word that is none of these.
  static std::optional<AnswerReason> named(std::string_view text);
  // The same, with none for a word that names no reason.
  static AnswerReason from_text(std::string_view text) { return named(text).value_or(AnswerReason()); }

  bool empty() const { return std::holds_alternative<std::monostate>(value_); }
  // The refusal code the reason is or is spelled by; none for the journal's
  // own words and for a click's detailed rejection.
  std::optional<RefusalCode> refusal() const;
  // The uncertainty reason of the same word; none for any other reason.
  std::optional<UncertaintyReason> uncertainty() const;
  // The journal's own word the reason is; none for any other reason.
  std::optional<JournalWord> word() const;
  // The written text: "" for none.
  std::string_view text() const;
  // The same text, terminated, for C-style output.
  const char* c_str() const;
  // The written text wherever a text is taken (a message, a row, a code of
  // an error that carries text).
  operator std::string() const { return std::string(text()); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const AnswerReason& a, const AnswerReason& b) { return a.word_key() == b.word_key(); }
  friend bool operator==(const AnswerReason& a, RefusalCode code) { return a.refusal() == code; }
  friend bool operator==(const AnswerReason& a, UncertaintyReason reason) { return a.uncertainty() == reason; }
  friend bool operator==(const AnswerReason& a, JournalWord word) { return a.word() == word; }
  // Against a written word (rows and fixtures read back): the reason it names;
  // a word that names no reason matches none.
  friend bool operator==(const AnswerReason& a, std::string_view text) {
    const std::optional<AnswerReason> other = named(text);
    return other ? a == *other : a.empty() && text.empty();
  }
  friend bool operator==(const AnswerReason& a, const char* text) { return a == std::string_view(text); }
  // Messages built around the written text.
  friend std::string operator+(std::string before, const AnswerReason& a) { return before.append(a.text()); }
  friend std::string operator+(const char* before, const AnswerReason& a) { return std::string(before) + a; }

 private:
  // One value for each word: the refusal code a reason is spelled by, else
  // the uncertainty of its word, else the reason itself.
  using WordKey =
      std::variant<std::monostate, RefusalCode, UncertaintyReason, DisarmReason, ClickRejection, JournalWord>;
  WordKey word_key() const;

  std::variant<std::monostate, RefusalCode, DisarmReason, UncertaintyReason, ClickFailure, ClickRejection, JournalWord>
      value_;
};
std::ostream& operator<<(std::ostream& out, const AnswerReason& reason);

// The kind of an event type read back from a store; JournalError
// "journal_unavailable" for a text that is no kind, so that no state is ever
// folded past an event the journal does not know.
EventKind stored_event_kind(std::string_view text);

}  // namespace kvaro::journal
