#pragma once
// The reasons the engine ends a mission on, one value each, and their two
// texts. The engine, its status and the screen mission spell a reason in
// capitals (to_upper_text: "STOP_LOSS"); the browser session, its journal and
// the window's messages by the session's stop code (to_text: "stop_loss"),
// which four reasons lack: the session stops a mission on them as
// "mission_stopped". Both texts are stored and shown as they were first
// written, so old records read back unchanged.
//
// A text that is neither spelling of a reason is refused (fail closed): no
// trimming, no case folding. Every user of a stop reason includes this header
// (it sits low enough for the engine, the journal, the session, the mission
// and the window). Pure and constant; safe on any thread.
#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace kvaro {

enum class StopReason {
  stop_loss,
  stop_win,
  profit_lock,
  daily_loss_cap,
  consecutive_losses,
  session_time_limit,
  bankrupt,
  insufficient_balance,
  catastrophe,
  circuit_breaker,
};

// Every reason, in the order of the enum.
inline constexpr std::array<StopReason, 10> TERMINAL_STOP_REASONS = {
    StopReason::stop_loss,          StopReason::stop_win,
    StopReason::profit_lock,        StopReason::daily_loss_cap,
    StopReason::consecutive_losses, StopReason::session_time_limit,
    StopReason::bankrupt,           StopReason::insufficient_balance,
    StopReason::catastrophe,        StopReason::circuit_breaker};

namespace stop_reason_texts {

struct Texts {
  std::string_view upper;  // the engine's text
  std::string_view code;   // the session's stop code; empty when it has none
};

// The one table of the texts, in the order of the enum.
inline constexpr std::array<Texts, TERMINAL_STOP_REASONS.size()> TABLE = {{
    {"STOP_LOSS", "stop_loss"},
    {"STOP_WIN", "stop_win"},
    {"PROFIT_LOCK", "profit_lock"},
    {"DAILY_LOSS_CAP", "daily_loss_cap"},
    {"CONSECUTIVE_LOSSES", ""},
    {"SESSION_TIME_LIMIT", ""},
    {"BANKRUPT", "bankroll_limit"},
    {"INSUFFICIENT_BALANCE", "insufficient_balance"},
    {"CATASTROPHE", ""},
    {"CIRCUIT_BREAKER", ""},
}};

}  // namespace stop_reason_texts

// The engine's text of a reason ("STOP_LOSS", ..., "BANKRUPT").
constexpr std::string_view to_upper_text(StopReason reason) noexcept {
  return stop_reason_texts::TABLE[static_cast<std::size_t>(reason)].upper;
}

// The session's stop code of a reason ("stop_loss", ..., "bankroll_limit");
// empty for consecutive losses, the session's time limit, a catastrophe and
// the circuit breaker, which the session knows no limit for.
constexpr std::string_view to_text(StopReason reason) noexcept {
  return stop_reason_texts::TABLE[static_cast<std::size_t>(reason)].code;
}

// The reason the engine's exact text names; none for any other text.
constexpr std::optional<StopReason> stop_reason_from_upper_text(std::string_view text) noexcept {
  for (StopReason r : TERMINAL_STOP_REASONS)
    if (to_upper_text(r) == text) return r;
  return std::nullopt;
}

// The reason an exact session stop code names; none for any other text (the
// empty one included).
constexpr std::optional<StopReason> stop_reason_from_text(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  for (StopReason r : TERMINAL_STOP_REASONS)
    if (to_text(r) == text) return r;
  return std::nullopt;
}

// The reason either spelling names (the window and its reactions are told
// the engine's and the session's alike); none for any other text.
constexpr std::optional<StopReason> stop_reason_from_any_text(std::string_view text) noexcept {
  if (const std::optional<StopReason> upper = stop_reason_from_upper_text(text)) return upper;
  return stop_reason_from_text(text);
}

// True when `text` is the engine's text of `reason` (a recommendation's reason).
constexpr bool is_engine_text_of(StopReason reason, std::string_view text) noexcept {
  return to_upper_text(reason) == text;
}

// True for the engine's text of a reason (the engine latches only these).
constexpr bool is_terminal_stop_reason(std::string_view text) noexcept {
  return stop_reason_from_upper_text(text).has_value();
}

// The limits of a mission the browser session enforces itself: the stop
// loss, the stop win, the profit lock, the daily loss cap and the bankroll.
constexpr bool is_mission_limit(StopReason reason) noexcept {
  switch (reason) {
    case StopReason::stop_loss:
    case StopReason::stop_win:
    case StopReason::profit_lock:
    case StopReason::daily_loss_cap:
    case StopReason::bankrupt:
      return true;
    default:
      return false;
  }
}

// A screen mission ends under the engine's reason on every reason but an
// insufficient balance, which its bet road answers by itself.
constexpr bool ends_screen_mission(StopReason reason) noexcept { return reason != StopReason::insufficient_balance; }

// Test output and log streams print the engine's text.
std::ostream& operator<<(std::ostream& out, StopReason reason);

}  // namespace kvaro
