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

EventKind stored_event_kind(std::string_view text) {
  const auto kind = event_kind_from_text(text);
  if (!kind) throw JournalError("journal_unavailable");
  return *kind;
}

}  // namespace kvaro::journal
