#pragma once
// The journal's typed vocabulary: the states of an arm and of an attempt, and
// the kinds of audit events. Each value's text is the one the journal stores in
// audit_events.event_type and answers in JournalResult::state, unchanged since
// the first journal was written, so old stores read back as they were written.
//
// A text read back from a store that is none of these is refused (fail
// closed): the journal never guesses a state from an event it does not know.
// Pure and constant; safe on any thread.
#include <array>
#include <optional>
#include <string_view>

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
};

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
inline constexpr std::array<EventKind, 20> ALL_EVENT_KINDS = {
    EventKind::arm_created,          EventKind::arm_disarmed,          EventKind::arm_expired,
    EventKind::attempt_admitted,     EventKind::click_started,         EventKind::click_completed,
    EventKind::click_failed,         EventKind::clicks_completed,      EventKind::balance_before_observed,
    EventKind::acceptance_observed,  EventKind::result_observed,       EventKind::balance_after_observed,
    EventKind::attempt_confirmed,    EventKind::attempt_settled,       EventKind::attempt_uncertain,
    EventKind::reconciled_effect,    EventKind::reconciled_no_effect,  EventKind::reconciled_unresolved,
    EventKind::settlement_uncertain, EventKind::balance_user_confirmed};

// The stored text of each value.
std::string_view to_text(ArmState state);
std::string_view to_text(AttemptState state);
std::string_view to_text(EventKind kind);

// The value of an exact stored text; none for any other text (no trimming, no
// case folding).
std::optional<ArmState> arm_state_from_text(std::string_view text);
std::optional<AttemptState> attempt_state_from_text(std::string_view text);
std::optional<EventKind> event_kind_from_text(std::string_view text);

// The kind of an event type read back from a store; JournalError
// "journal_unavailable" for a text that is no kind, so that no state is ever
// folded past an event the journal does not know.
EventKind stored_event_kind(std::string_view text);

}  // namespace kvaro::journal
