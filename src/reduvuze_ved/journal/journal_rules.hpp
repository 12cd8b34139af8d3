#pragma once
// Pure rules of the real-bet journal: input validators, timestamps, the states
// derived from audit events, the roulette settlement rules, the financial
// coherence of settlement evidence, and the SQL tokeniser of the structural
// schema checks. Stateless apart from constant tables; safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"

namespace kvaro::journal {

// ---------------------------------------------------------------- vocabularies

// A member of DisarmReason or the stop code of a mission limit, exactly.
bool is_disarm_reason(std::string_view code);

// ---------------------------------------------------------------- results

// `state` empty for an answer with no state of an arm or attempt (recovery,
// lookups that found nothing, refusals before any state is known).
JournalResult blocked_result(AnswerReason reason_code, AnswerState state = {}, std::string arm_id = {},
                             std::string attempt_id = {});
JournalResult ok_result(std::string status, AnswerState state, std::string arm_id, std::string attempt_id,
                        AnswerReason reason = {});
// One audit event to append.
AuditEvent event(EventKind kind, std::optional<std::string> arm, std::optional<std::string> attempt = std::nullopt,
                 std::optional<std::string> reason = std::nullopt);

// ---------------------------------------------------------------- validators
// Each refuses with JournalDomainError(code) unless noted.

// Text that is a token once Unicode white space (Python's str.strip()) is
// removed at both ends; returns the trimmed text. Refusal: std::invalid_argument
// "invalid token" (not a domain error).
std::string canonical_token(const JournalValue& value);
// canonical_token with the domain code `refusal` ("invalid_" and the field's name).
std::string token_or_empty(const JournalValue& value, JournalWord refusal);
// "" stays ""; a token otherwise (`refusal`). Non-text: std::invalid_argument.
std::string optional_token(const JournalValue& value, JournalWord refusal);
std::string provider_key(const JournalValue& value);      // lower-cased token, "invalid_provider"
std::string safe_table_id(const JournalValue& value);     // "invalid_table_id"
std::string safe_locator_key(const JournalValue& value);  // "invalid_locator_key"
// The reason an exact member names ("invalid_disarm_reason").
AnswerReason disarm_reason(const JournalValue& value);
// The exact text of an UncertaintyReason ("invalid_failure_reason").
UncertaintyReason uncertainty_reason(const JournalValue& value);
// The exact text of a reconciled state ("invalid_reconciliation").
Resolution reconciliation(const JournalValue& value);
// How a started click that failed is recorded: the given text when it is a
// ClickRejection or a ClickFailure, else CLICK_FAILURE_FALLBACK, and the
// uncertainty it leaves. Never refuses.
struct ClickFailed {
  std::string_view recorded;
  UncertaintyReason uncertainty;
};
ClickFailed click_failure(const JournalValue& value);
// Exact member of the choices (no trimming, case kept).
std::string fixed_enum(const JournalValue& value, std::initializer_list<std::string_view> choices,
                       JournalWord error_code);
// Trimmed, lower-cased member of the choices.
std::string trimmed_enum(const JournalValue& value, std::initializer_list<std::string_view> choices,
                         JournalWord error_code);
bool is_journal_uuid(std::string_view text);
std::string arm_id(const JournalValue& value);      // "invalid_arm_id"
std::string attempt_id(const JournalValue& value);  // "invalid_attempt_id"
std::string safe_attempt_id_for_result(const JournalValue& value);
std::int64_t exact_positive_int(const JournalValue& value);     // "invalid_click_count"
std::int64_t exact_nonnegative_int(const JournalValue& value);  // "invalid_click_index"
// Money exact to the cent, written "d.dd". Amounts of 10^26 or more throw
// DecimalInvalidOperation instead of the code.
std::string money(const JournalValue& value);  // > 0, "invalid_amount"
std::string nonnegative_money(const JournalValue& value, JournalWord error_code);
std::string plan_sha256(const JournalValue& value);                // "invalid_plan_sha256"
std::string canonical_target_contract(const JournalValue& value);  // "invalid_target_contract"
std::string canonical_target_contract_for_strategy(std::string_view strategy, const JournalValue& value);
// The canonical copy of a context for admission.
AttemptContext validated_attempt_context(const AttemptContext& context);
// A number > 0 and <= maximum; "invalid_ttl" when maximum is 300.0, else "invalid_timeout".
double finite_positive(const JournalValue& value, double maximum);

// ---------------------------------------------------------------- time

// Seconds since the epoch -> "YYYY-MM-DDTHH:MM:SS.ffffffZ" (microseconds
// rounded half-even, as Python's fromtimestamp does).
std::string rfc3339(double seconds);
// The inverse; throws std::invalid_argument for text that is no ISO time.
double parse_rfc3339(std::string_view text);

// ---------------------------------------------------------------- states

// The kind of an event; JournalError "journal_unavailable" for a type that is
// no kind (an event of a store this journal does not understand).
EventKind kind_of(const AuditEvent& event);
// One step of each fold: the state after one more event of `kind`.
ArmState arm_state_step(ArmState state, EventKind kind);
AttemptState attempt_state_step(AttemptState state, EventKind kind);
// The state of an arm (armed before any event) or an attempt (admitted before
// any event) after its events in order; kind_of's refusal for an unknown type.
ArmState fold_arm_state(const std::vector<AuditEvent>& events);
AttemptState fold_attempt_state(const std::vector<AuditEvent>& events);
// The stored texts of the two folds.
std::string arm_state_from_events(const std::vector<AuditEvent>& events);
std::string attempt_state_from_events(const std::vector<AuditEvent>& events);
std::string last_uncertainty_reason(const std::vector<AuditEvent>& events);
bool is_target_click_started(const AuditEvent& event);
// Whether a click of `kind` on `locator`, once started, counts as a click on a bet target
// (is_target_click_started of its "click_started" event).
bool is_target_click(std::string_view kind, std::string_view locator);
bool is_terminal_attempt_state(AttemptState state);
// ALLOWED_EVENTS_BY_STATE: may an event of `kind` be appended in `state`?
bool event_allowed_in_state(AttemptState state, EventKind kind);
inline constexpr EventKind EVIDENCE_SEQUENCE[4] = {EventKind::balance_before_observed, EventKind::acceptance_observed,
                                                   EventKind::result_observed, EventKind::balance_after_observed};

// ---------------------------------------------------------------- roulette settlement

// An integer 0..36 (a boolean or any other kind refused: "invalid_result_number").
std::int64_t roulette_number(const JournalValue& value);
std::string roulette_color_of(std::int64_t number);
// One bet target: a text ("red", "4-9") or a dozen/column number.
using SettlementTarget = std::variant<std::string, std::int64_t>;
// The targets of a parsed contract; std::invalid_argument with "invalid target
// contract", "invalid single target", "invalid multi target", "invalid double
// street" or "invalid strategy".
std::vector<SettlementTarget> settlement_targets(std::string_view strategy, const nlohmann::json& contract);
int target_wins(std::string_view strategy, const SettlementTarget& target, std::int64_t number);
int strategy_odds(std::string_view strategy);  // std::invalid_argument "invalid strategy"

// The attempt row and the single event of each evidence type (none when
// absent or repeated).
struct SettlementEvidence {
  AttemptRow attempt;
  std::optional<AuditEvent> balance_before;
  std::optional<AuditEvent> acceptance;
  std::optional<AuditEvent> result;
  std::optional<AuditEvent> balance_after;
};
SettlementEvidence strict_settlement_evidence(const AttemptRow& attempt, const std::vector<AuditEvent>& events);
// None when coherent, else the first failing settlement_* code. An amount that
// is not decimal text throws (DecimalError or std::invalid_argument).
std::optional<JournalWord> validate_financial_coherence(const SettlementEvidence& evidence);

// ---------------------------------------------------------------- SQL tokens

using SqlTokens = std::vector<std::string>;
// Tokens of an SQL text, lower-cased; white space and unknown characters dropped.
SqlTokens sql_tokens(std::string_view sql);
std::vector<SqlTokens> check_expressions(std::string_view sql);  // as a set: sorted, unique
SqlTokens without_redundant_parentheses(SqlTokens tokens);

}  // namespace kvaro::journal
