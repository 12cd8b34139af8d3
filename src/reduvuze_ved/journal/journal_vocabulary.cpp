#include "reduvuze_ved/journal/journal_vocabulary.hpp"

#include <algorithm>
#include <ostream>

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
    "arm_created",          "arm_disarmed",          "arm_expired",
    "attempt_admitted",     "click_started",         "click_completed",
    "click_failed",         "clicks_completed",      "balance_before_observed",
    "acceptance_observed",  "result_observed",       "balance_after_observed",
    "attempt_confirmed",    "attempt_settled",       "attempt_uncertain",
    "reconciled_effect",    "reconciled_no_effect",  "reconciled_unresolved",
    "settlement_uncertain", "balance_user_confirmed"};

// A reason's text: a refusal code's (spelled by its RefusalCode) or a word of
// the journal's own.
struct Spelling {
  std::optional<RefusalCode> code;
  std::string_view own;

  constexpr Spelling(RefusalCode refusal) : code(refusal) {}  // NOLINT(google-explicit-constructor)
  constexpr Spelling(const char* word) : own(word) {}         // NOLINT(google-explicit-constructor)
  std::string_view text() const { return code ? to_text(*code) : own; }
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
    {DisarmReason::process_restarted, "process_restarted"},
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
    {ClickFailure::click_failure_unspecified, "click_failure_unspecified"},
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

std::optional<DisarmReason> disarm_reason_from_text(std::string_view text) { return value_of(kDisarmReasons, text); }
std::optional<UncertaintyReason> uncertainty_reason_from_text(std::string_view text) {
  return value_of(kUncertaintyReasons, text);
}
std::optional<ClickFailure> click_failure_from_text(std::string_view text) { return value_of(kClickFailures, text); }
std::optional<ClickRejection> click_rejection_from_text(std::string_view text) {
  return value_of(kClickRejections, text);
}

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

AnswerReason AnswerReason::from_text(std::string_view text) {
  if (text.empty()) return {};
  if (const std::optional<RefusalCode> code = refusal_code_from_text(text)) return *code;
  if (const auto reason = uncertainty_reason_from_text(text)) return *reason;
  if (const auto reason = disarm_reason_from_text(text)) return *reason;
  if (const auto failure = click_failure_from_text(text)) return *failure;
  if (const auto rejection = click_rejection_from_text(text)) return *rejection;
  return AnswerReason(std::string(text));
}

std::optional<RefusalCode> AnswerReason::refusal() const {
  struct Code {
    std::optional<RefusalCode> operator()(std::monostate) const { return std::nullopt; }
    std::optional<RefusalCode> operator()(RefusalCode code) const { return code; }
    std::optional<RefusalCode> operator()(DisarmReason r) const { return spelling_of(kDisarmReasons, r).code; }
    std::optional<RefusalCode> operator()(UncertaintyReason r) const {
      return spelling_of(kUncertaintyReasons, r).code;
    }
    std::optional<RefusalCode> operator()(ClickFailure f) const { return spelling_of(kClickFailures, f).code; }
    std::optional<RefusalCode> operator()(ClickRejection r) const { return spelling_of(kClickRejections, r).code; }
    std::optional<RefusalCode> operator()(const std::string&) const { return std::nullopt; }
  };
  return std::visit(Code{}, value_);
}

std::optional<UncertaintyReason> AnswerReason::uncertainty() const {
  if (const auto* reason = std::get_if<UncertaintyReason>(&value_)) return *reason;
  return value_of(kUncertaintyReasons, text());
}

std::string_view AnswerReason::text() const {
  struct Text {
    std::string_view operator()(std::monostate) const { return ""; }
    std::string_view operator()(const std::string& own) const { return own; }
    std::string_view operator()(RefusalCode code) const { return to_text(code); }
    std::string_view operator()(DisarmReason reason) const { return to_text(reason); }
    std::string_view operator()(UncertaintyReason reason) const { return to_text(reason); }
    std::string_view operator()(ClickFailure failure) const { return to_text(failure); }
    std::string_view operator()(ClickRejection rejection) const { return to_text(rejection); }
  };
  return std::visit(Text{}, value_);
}

// The texts of the tables are literals, so terminated.
const char* AnswerReason::c_str() const {
  if (const auto* own = std::get_if<std::string>(&value_)) return own->c_str();
  return text().data();
}

std::ostream& operator<<(std::ostream& out, const AnswerReason& reason) { return out << reason.text(); }

EventKind stored_event_kind(std::string_view text) {
  const auto kind = event_kind_from_text(text);
  if (!kind) throw JournalError(RefusalCode::journal_unavailable);
  return *kind;
}

}  // namespace kvaro::journal
