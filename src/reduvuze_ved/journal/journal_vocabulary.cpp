#include "reduvuze_ved/journal/journal_vocabulary.hpp"

#include <algorithm>
#include <ostream>
#include <type_traits>

#include "reduvuze_ved/journal/journal_types.hpp"

namespace kvaro::journal {

namespace {

// Each table lists every value once, in the order of its enum.
constexpr std::array<std::string_view, ALL_ARM_STATES.size()> kArmStateTexts = {"armed", "admitted", "disarmed",
                                                                                "expired"};
constexpr std::array<std::string_view, ALL_ATTEMPT_STATES.size()> kAttemptStateTexts = {
    "admitted",  "click_started", "click_completed",   "clicks_completed",     "settled",
    "confirmed", "uncertain",     "reconciled_effect", "reconciled_no_effect", "reconciled_unresolved"};
constexpr std::array<std::string_view, ALL_EVENT_KINDS.size()> kEventKindTexts = {
    "arm_created",          "arm_disarmed",           "arm_expired",
    "attempt_admitted",     "click_started",          "click_completed",
    "click_failed",         "clicks_completed",       "balance_before_observed",
    "acceptance_observed",  "result_observed",        "balance_after_observed",
    "attempt_confirmed",    "attempt_settled",        "attempt_uncertain",
    "reconciled_effect",    "reconciled_no_effect",   "reconciled_unresolved",
    "settlement_uncertain", "balance_user_confirmed", "round_result_booked"};

// A reason's text: a refusal code's (spelled by its RefusalCode), an
// uncertainty's (a disarm or a click failure of the same word, spelled by
// that UncertaintyReason) or a word of the table's own.
struct Spelling {
  std::optional<RefusalCode> code;
  std::optional<UncertaintyReason> uncertainty;
  std::string_view own;

  constexpr Spelling(RefusalCode refusal) : code(refusal) {}         // NOLINT(google-explicit-constructor)
  constexpr Spelling(UncertaintyReason same) : uncertainty(same) {}  // NOLINT(google-explicit-constructor)
  constexpr Spelling(const char* word) : own(word) {}                // NOLINT(google-explicit-constructor)
  std::string_view text() const;
};

template <class Enum>
struct Row {
  Enum value;
  Spelling spelling;
};

template <class Enum, std::size_t N>
constexpr bool in_enum_order(const std::array<Row<Enum>, N>& rows) {
  for (std::size_t k = 0; k < N; ++k)
    if (static_cast<std::size_t>(rows[k].value) != k) return false;
  return true;
}

constexpr std::array<Row<DisarmReason>, kDisarmReasonCount> kDisarmReasons = {{
    {DisarmReason::attempt_reconciliation_required, RefusalCode::attempt_reconciliation_required},
    {DisarmReason::browser_stopped, "browser_stopped"},
    {DisarmReason::execution_failed, RefusalCode::execution_failed},
    {DisarmReason::expected_invalid, RefusalCode::expected_invalid},
    {DisarmReason::fingerprint_changed, RefusalCode::fingerprint_changed},
    {DisarmReason::frame_changed, RefusalCode::frame_changed},
    {DisarmReason::frame_missing, RefusalCode::frame_missing},
    {DisarmReason::manual_reconciliation, "manual_reconciliation"},
    {DisarmReason::mission_stopped, RefusalCode::mission_stopped},
    {DisarmReason::navigation, RefusalCode::navigation},
    {DisarmReason::operator_disarmed, RefusalCode::operator_disarmed},
    {DisarmReason::operator_rearmed, "operator_rearmed"},
    {DisarmReason::page_missing, RefusalCode::page_missing},
    {DisarmReason::pointer_publication_failed, "pointer_publication_failed"},
    {DisarmReason::process_restarted, UncertaintyReason::process_restarted},
    {DisarmReason::real_enable_blocked, "real_enable_blocked"},
    {DisarmReason::revalidation_failed, RefusalCode::revalidation_failed},
    {DisarmReason::session_closed, RefusalCode::session_closed},
    {DisarmReason::startup_recovery, "startup_recovery"},
    {DisarmReason::table_detection, "table_detection"},
    {DisarmReason::viewport_changed, RefusalCode::viewport_changed},
}};
static_assert(in_enum_order(kDisarmReasons), "kDisarmReasons lists every DisarmReason once, in the order of its enum");

constexpr std::array<Row<UncertaintyReason>, kUncertaintyReasonCount> kUncertaintyReasons = {{
    {UncertaintyReason::process_restarted, "process_restarted"},
    {UncertaintyReason::settlement_timeout, "settlement_timeout"},
    {UncertaintyReason::controller_click_rejected, RefusalCode::controller_click_rejected},
    {UncertaintyReason::controller_exception, RefusalCode::controller_exception},
    {UncertaintyReason::execution_exception, RefusalCode::execution_exception},
    {UncertaintyReason::execution_failed, RefusalCode::execution_failed},
    {UncertaintyReason::execution_interrupted, RefusalCode::execution_interrupted},
    {UncertaintyReason::journal_write_ambiguous, RefusalCode::journal_write_ambiguous},
    {UncertaintyReason::click_audit_failed, RefusalCode::click_audit_failed},
    {UncertaintyReason::click_failure_unspecified, "click_failure_unspecified"},
}};
static_assert(in_enum_order(kUncertaintyReasons),
              "kUncertaintyReasons lists every UncertaintyReason once, in the order of its enum");

constexpr std::array<Row<ClickFailure>, kClickFailureCount> kClickFailures = {{
    {ClickFailure::controller_click_rejected, RefusalCode::controller_click_rejected},
    {ClickFailure::controller_exception, RefusalCode::controller_exception},
    {ClickFailure::execution_interrupted, RefusalCode::execution_interrupted},
    {ClickFailure::click_failure_unspecified, UncertaintyReason::click_failure_unspecified},
}};
static_assert(in_enum_order(kClickFailures), "kClickFailures lists every ClickFailure once, in the order of its enum");

constexpr std::array<Row<ClickRejection>, kClickRejectionCount> kClickRejections = {{
    {ClickRejection::click_rejected_audit_mismatch, "click_rejected_audit_mismatch"},
    {ClickRejection::click_rejected_chip_not_visible, "click_rejected_chip_not_visible"},
    {ClickRejection::click_rejected_claim_none, "click_rejected_claim_none"},
    {ClickRejection::click_rejected_commit_refused, "click_rejected_commit_refused"},
    {ClickRejection::click_rejected_dom_timeout, "click_rejected_dom_timeout"},
    {ClickRejection::click_rejected_element_not_found, "click_rejected_element_not_found"},
    {ClickRejection::click_rejected_financial_context, "click_rejected_financial_context"},
    {ClickRejection::click_rejected_frame_fingerprint, "click_rejected_frame_fingerprint"},
    {ClickRejection::click_rejected_frame_gone, "click_rejected_frame_gone"},
    {ClickRejection::click_rejected_frame_lifecycle, "click_rejected_frame_lifecycle"},
    {ClickRejection::click_rejected_frame_page_gone, "click_rejected_frame_page_gone"},
    {ClickRejection::click_rejected_frame_rebound, "click_rejected_frame_rebound"},
    {ClickRejection::click_rejected_frame_viewport, "click_rejected_frame_viewport"},
    {ClickRejection::click_rejected_not_executed, "click_rejected_not_executed"},
    {ClickRejection::click_rejected_plan_not_current, "click_rejected_plan_not_current"},
    {ClickRejection::click_rejected_plan_wont_fit, "click_rejected_plan_wont_fit"},
    {ClickRejection::click_rejected_round_closed, "click_rejected_round_closed"},
    {ClickRejection::click_rejected_round_closing, "click_rejected_round_closing"},
    {ClickRejection::click_rejected_snapshot_invalid, "click_rejected_snapshot_invalid"},
    {ClickRejection::click_rejected_snapshot_stale, "click_rejected_snapshot_stale"},
    {ClickRejection::click_rejected_table_changed, "click_rejected_table_changed"},
    {ClickRejection::click_rejected_table_identity_unknown, "click_rejected_table_identity_unknown"},
}};
static_assert(in_enum_order(kClickRejections),
              "kClickRejections lists every ClickRejection once, in the order of its enum");

constexpr std::array<Row<JournalWord>, kJournalWordCount> kJournalWords = {{
    {JournalWord::amount_exceeds_arm_limit, "amount_exceeds_arm_limit"},
    {JournalWord::arm_already_active, "arm_already_active"},
    {JournalWord::arm_already_consumed, "arm_already_consumed"},
    {JournalWord::arm_expired, "arm_expired"},
    {JournalWord::arm_not_armed, "arm_not_armed"},
    {JournalWord::arm_not_found, "arm_not_found"},
    {JournalWord::arm_scope_mismatch, "arm_scope_mismatch"},
    {JournalWord::attempt_already_settled, "attempt_already_settled"},
    {JournalWord::attempt_already_terminal, "attempt_already_terminal"},
    {JournalWord::attempt_not_found, "attempt_not_found"},
    {JournalWord::attempt_not_uncertain, "attempt_not_uncertain"},
    {JournalWord::attempt_terminal, "attempt_terminal"},
    {JournalWord::attempt_uncertain, "attempt_uncertain"},
    {JournalWord::auto_pre_target, "auto_pre_target"},
    {JournalWord::click_count_exceeded, "click_count_exceeded"},
    {JournalWord::click_count_incomplete, "click_count_incomplete"},
    {JournalWord::click_index_mismatch, "click_index_mismatch"},
    {JournalWord::click_index_out_of_order, "click_index_out_of_order"},
    {JournalWord::invalid_acceptance, "invalid_acceptance"},
    {JournalWord::invalid_amount, "invalid_amount"},
    {JournalWord::invalid_arm, "invalid_arm"},
    {JournalWord::invalid_arm_id, "invalid_arm_id"},
    {JournalWord::invalid_attempt_context, "invalid_attempt_context"},
    {JournalWord::invalid_attempt_id, "invalid_attempt_id"},
    {JournalWord::invalid_attempt_scope, "invalid_attempt_scope"},
    {JournalWord::invalid_attempt_transition, "invalid_attempt_transition"},
    {JournalWord::invalid_balance, "invalid_balance"},
    {JournalWord::invalid_click, "invalid_click"},
    {JournalWord::invalid_click_count, "invalid_click_count"},
    {JournalWord::invalid_click_index, "invalid_click_index"},
    {JournalWord::invalid_click_kind, "invalid_click_kind"},
    {JournalWord::invalid_clock, "invalid_clock"},
    {JournalWord::invalid_confirmation, "invalid_confirmation"},
    {JournalWord::invalid_disarm_reason, "invalid_disarm_reason"},
    {JournalWord::invalid_failure_reason, "invalid_failure_reason"},
    {JournalWord::invalid_locator_key, "invalid_locator_key"},
    {JournalWord::invalid_payout_amount, "invalid_payout_amount"},
    {JournalWord::invalid_plan_sha256, "invalid_plan_sha256"},
    {JournalWord::invalid_provider, "invalid_provider"},
    {JournalWord::invalid_result, "invalid_result"},
    {JournalWord::invalid_result_color, "invalid_result_color"},
    {JournalWord::invalid_result_id, "invalid_result_id"},
    {JournalWord::invalid_result_number, "invalid_result_number"},
    {JournalWord::invalid_round_id, "invalid_round_id"},
    {JournalWord::invalid_run_id, "invalid_run_id"},
    {JournalWord::invalid_session_id, "invalid_session_id"},
    {JournalWord::invalid_strategy, "invalid_strategy"},
    {JournalWord::invalid_table_id, "invalid_table_id"},
    {JournalWord::invalid_target_contract, "invalid_target_contract"},
    {JournalWord::invalid_timeout, "invalid_timeout"},
    {JournalWord::invalid_ttl, "invalid_ttl"},
    {JournalWord::journal_busy, "journal_busy"},
    {JournalWord::journal_marker_invalid, "journal_marker_invalid"},
    {JournalWord::journal_missing, "journal_missing"},
    {JournalWord::journal_schema_unsupported, "journal_schema_unsupported"},
    {JournalWord::observation_type_invalid, "observation_type_invalid"},
    {JournalWord::settlement_amount_incoherent, "settlement_amount_incoherent"},
    {JournalWord::settlement_balance_incoherent, "settlement_balance_incoherent"},
    {JournalWord::settlement_evidence_duplicate, "settlement_evidence_duplicate"},
    {JournalWord::settlement_evidence_incomplete, "settlement_evidence_incomplete"},
    {JournalWord::settlement_evidence_out_of_order, "settlement_evidence_out_of_order"},
    {JournalWord::settlement_result_incoherent, "settlement_result_incoherent"},
    {JournalWord::settlement_round_incoherent, "settlement_round_incoherent"},
    {JournalWord::target_click_started, "target_click_started"},
    {JournalWord::total_exceeds_arm_limit, "total_exceeds_arm_limit"},
}};
static_assert(in_enum_order(kJournalWords), "kJournalWords lists every JournalWord once, in the order of its enum");

std::string_view Spelling::text() const {
  if (code) return to_text(*code);
  if (uncertainty) return kUncertaintyReasons.at(static_cast<std::size_t>(*uncertainty)).spelling.text();
  return own;
}

template <class Enum, std::size_t N>
std::string_view text_of(const std::array<Row<Enum>, N>& rows, Enum value) {
  return rows.at(static_cast<std::size_t>(value)).spelling.text();
}

template <class Enum, std::size_t N>
const Spelling& spelling_of(const std::array<Row<Enum>, N>& rows, Enum value) {
  return rows.at(static_cast<std::size_t>(value)).spelling;
}

template <class Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<Row<Enum>, N>& rows, std::string_view text) {
  for (const Row<Enum>& row : rows)
    if (row.spelling.text() == text) return row.value;
  return std::nullopt;
}

template <class Enum, std::size_t N>
std::optional<Enum> from_text(const std::array<std::string_view, N>& texts, const std::array<Enum, N>& values,
                              std::string_view text) {
  const auto it = std::find(texts.begin(), texts.end(), text);
  if (it == texts.end()) return std::nullopt;
  return values[static_cast<std::size_t>(it - texts.begin())];
}

}  // namespace

std::string_view to_text(ArmState state) { return kArmStateTexts.at(static_cast<std::size_t>(state)); }
std::string_view to_text(AttemptState state) { return kAttemptStateTexts.at(static_cast<std::size_t>(state)); }
std::string_view to_text(EventKind kind) { return kEventKindTexts.at(static_cast<std::size_t>(kind)); }

std::optional<ArmState> arm_state_from_text(std::string_view text) {
  return from_text(kArmStateTexts, ALL_ARM_STATES, text);
}
std::optional<AttemptState> attempt_state_from_text(std::string_view text) {
  return from_text(kAttemptStateTexts, ALL_ATTEMPT_STATES, text);
}
std::optional<EventKind> event_kind_from_text(std::string_view text) {
  return from_text(kEventKindTexts, ALL_EVENT_KINDS, text);
}

std::string_view to_text(Resolution resolution) { return to_text(reconciled_state(resolution)); }

std::optional<Resolution> resolution_from_text(std::string_view text) {
  for (Resolution r : {Resolution::effect, Resolution::no_effect, Resolution::unresolved})
    if (to_text(r) == text) return r;
  return std::nullopt;
}

std::string_view to_text(DisarmReason reason) { return text_of(kDisarmReasons, reason); }
std::string_view to_text(UncertaintyReason reason) { return text_of(kUncertaintyReasons, reason); }
std::string_view to_text(ClickFailure failure) { return text_of(kClickFailures, failure); }
std::string_view to_text(ClickRejection rejection) { return text_of(kClickRejections, rejection); }
std::string_view to_text(JournalWord word) { return text_of(kJournalWords, word); }

std::optional<DisarmReason> disarm_reason_from_text(std::string_view text) { return value_of(kDisarmReasons, text); }
std::optional<UncertaintyReason> uncertainty_reason_from_text(std::string_view text) {
  return value_of(kUncertaintyReasons, text);
}
std::optional<ClickFailure> click_failure_from_text(std::string_view text) { return value_of(kClickFailures, text); }
std::optional<ClickRejection> click_rejection_from_text(std::string_view text) {
  return value_of(kClickRejections, text);
}
std::optional<JournalWord> journal_word_from_text(std::string_view text) { return value_of(kJournalWords, text); }

UncertaintyReason uncertainty_of(ClickFailure failure) {
  switch (failure) {
    case ClickFailure::controller_click_rejected:
      return UncertaintyReason::controller_click_rejected;
    case ClickFailure::controller_exception:
      return UncertaintyReason::controller_exception;
    case ClickFailure::execution_interrupted:
      return UncertaintyReason::execution_interrupted;
    case ClickFailure::click_failure_unspecified:
      break;
  }
  return UncertaintyReason::click_failure_unspecified;
}

UncertaintyReason uncertainty_of(ClickRejection /*rejection*/) { return UncertaintyReason::controller_click_rejected; }

std::string_view state_text(const std::optional<AttemptState>& state) { return state ? to_text(*state) : ""; }

std::ostream& operator<<(std::ostream& out, AttemptState state) { return out << to_text(state); }
std::ostream& operator<<(std::ostream& out, ArmState state) { return out << to_text(state); }
std::ostream& operator<<(std::ostream& out, Resolution resolution) { return out << to_text(resolution); }

AnswerState AnswerState::from_text(std::string_view text) {
  if (const auto attempt = attempt_state_from_text(text)) return *attempt;
  if (const auto arm = arm_state_from_text(text)) return *arm;
  return {};
}

std::optional<AttemptState> AnswerState::attempt() const {
  if (const auto* state = std::get_if<AttemptState>(&value_)) return *state;
  return std::nullopt;
}

std::optional<ArmState> AnswerState::arm() const {
  if (const auto* state = std::get_if<ArmState>(&value_)) return *state;
  return std::nullopt;
}

std::string_view AnswerState::stored_text() const {
  if (const auto* state = std::get_if<AttemptState>(&value_)) return to_text(*state);
  if (const auto* state = std::get_if<ArmState>(&value_)) return to_text(*state);
  return "";
}

std::ostream& operator<<(std::ostream& out, const AnswerState& state) { return out << state.stored_text(); }

std::optional<AnswerReason> AnswerReason::named(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (const std::optional<RefusalCode> code = refusal_code_from_text(text)) return AnswerReason(*code);
  if (const auto reason = uncertainty_reason_from_text(text)) return AnswerReason(*reason);
  if (const auto reason = disarm_reason_from_text(text)) return AnswerReason(*reason);
  if (const auto failure = click_failure_from_text(text)) return AnswerReason(*failure);
  if (const auto rejection = click_rejection_from_text(text)) return AnswerReason(*rejection);
  if (const auto word = journal_word_from_text(text)) return AnswerReason(*word);
  return std::nullopt;
}

namespace {

// The spelling of a reason's row (a refusal code and no reason have none).
const Spelling* spelling_of_value(DisarmReason r) { return &spelling_of(kDisarmReasons, r); }
const Spelling* spelling_of_value(UncertaintyReason r) { return &spelling_of(kUncertaintyReasons, r); }
const Spelling* spelling_of_value(ClickFailure f) { return &spelling_of(kClickFailures, f); }
const Spelling* spelling_of_value(ClickRejection r) { return &spelling_of(kClickRejections, r); }
const Spelling* spelling_of_value(JournalWord w) { return &spelling_of(kJournalWords, w); }

// The uncertainty whose row is spelled by a refusal code.
std::optional<UncertaintyReason> uncertainty_spelled_by(RefusalCode code) {
  for (const Row<UncertaintyReason>& row : kUncertaintyReasons)
    if (row.spelling.code == code) return row.value;
  return std::nullopt;
}

}  // namespace

std::optional<RefusalCode> AnswerReason::refusal() const {
  return std::visit(
      [](const auto& v) -> std::optional<RefusalCode> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<V, RefusalCode>) {
          return v;
        } else {
          return spelling_of_value(v)->code;
        }
      },
      value_);
}

std::optional<UncertaintyReason> AnswerReason::uncertainty() const {
  if (const auto* reason = std::get_if<UncertaintyReason>(&value_)) return *reason;
  if (const std::optional<RefusalCode> code = refusal()) return uncertainty_spelled_by(*code);
  return std::visit(
      [](const auto& v) -> std::optional<UncertaintyReason> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, RefusalCode>) {
          return std::nullopt;
        } else {
          return spelling_of_value(v)->uncertainty;
        }
      },
      value_);
}

std::optional<JournalWord> AnswerReason::word() const {
  if (const auto* word = std::get_if<JournalWord>(&value_)) return *word;
  return std::nullopt;
}

AnswerReason::WordKey AnswerReason::word_key() const {
  if (const std::optional<RefusalCode> code = refusal()) return *code;
  if (const std::optional<UncertaintyReason> reason = uncertainty()) return *reason;
  return std::visit(
      [](const auto& v) -> WordKey {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, UncertaintyReason> || std::is_same_v<V, RefusalCode> ||
                      std::is_same_v<V, ClickFailure>) {
          return std::monostate{};  // answered above: every one is a code or an uncertainty
        } else {
          return v;
        }
      },
      value_);
}

std::string_view AnswerReason::text() const {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "";
        } else {
          return to_text(v);
        }
      },
      value_);
}

// The texts of the tables are literals, so terminated.
const char* AnswerReason::c_str() const { return text().data(); }

std::ostream& operator<<(std::ostream& out, const AnswerReason& reason) { return out << reason.text(); }

EventKind stored_event_kind(std::string_view text) {
  const auto kind = event_kind_from_text(text);
  if (!kind) throw JournalError(RefusalCode::journal_unavailable);
  return *kind;
}

}  // namespace kvaro::journal
