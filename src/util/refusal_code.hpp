#pragma once
// The refusal codes of the bet path and of the session's commands: why a bet,
// a submission or a command was not carried out. Each value's text is the code
// the program has always written to the journal, the session's status and
// receipts, the log and the window (their text is declared once, in
// refusal_code.cpp), so every file and every answer reads as before.
//
// The code is compared and branched on as a value; its text is taken only where
// it is written out (to_text) and read back only where text arrives from outside
// (refusal_code_from_text), which refuses any text that is no code: nothing is
// ever guessed from a word the program does not know. "ok" is the code of a
// submission that was not refused, "admitted" the reason of an attempt the
// admission policy let through.
//
// What the program does with a code is read from the code's one row (in
// refusal_code.cpp, beside its text): the sets it belongs to (RefusalSet) and
// the Portuguese text the window shows for a refused bet. A code added to the
// enum does not compile until it has its row, so no code ever falls through to
// a silent default. Pure and constant; safe on any thread.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kvaro {

enum class RefusalCode {
  admitted,
  arm_creation_failed,
  attempt_auto_no_effect,
  attempt_reconciliation_required,
  awaiting_reconciliation,
  balance_below_plan,
  balance_unknown,
  bankroll_limit,
  browser_download_failed,
  browser_install_busy,
  browser_integrity_failed,
  browser_not_open,
  browser_start_failed,
  browser_stop_failed,
  click_audit_failed,
  controller_click_rejected,
  controller_exception,
  daily_loss_cap,
  disarm_failed,
  dry_run,
  execution_blocked,
  execution_exception,
  execution_failed,
  execution_interrupted,
  expected_invalid,
  exposure_in_progress,
  fingerprint_changed,
  footer_not_ready,
  frame_changed,
  frame_missing,
  insufficient_balance,
  invalid_execution_mode,
  invalid_mission_id,
  invalid_mission_limits,
  invalid_reason_code,
  invalid_recommendation,
  invalid_reconciliation,
  journal_unavailable,
  journal_write_ambiguous,
  mission_already_active,
  mission_not_active,
  mission_stopped,
  navigation,
  observation_mission,
  ok,
  operator_disarmed,
  original_zero_consent_required,
  original_zero_waiting_funds,
  page_missing,
  pending_attempt_mismatch,
  per_bet_cap_exceeded,
  plan_authorization_invalid,
  plan_not_composable,
  profit_lock,
  provider_map_unverified,
  real_not_enabled,
  recommendation_changed,
  reconciliation_failed,
  repeat_target_unsupported,
  reserve_invalid,
  revalidation_failed,
  session_base_loss_budget_exceeded,
  session_changed,
  session_closed,
  session_loss_budget_exceeded,
  signal_already_submitted,
  spin_flow_not_live,
  stop_loss,
  stop_win,
  strategy_level_cap_exceeded,
  strategy_level_not_authorized,
  table_detection_failed,
  table_not_ready,
  viewport_changed,
};

inline constexpr std::size_t kRefusalCodeCount = 74;

// Every value once, in the order of the enum.
const std::array<RefusalCode, kRefusalCodeCount>& all_refusal_codes();

// The written text of a code.
std::string_view to_text(RefusalCode code);

// The code of an exact written text; none for any other text (no trimming, no
// case folding).
std::optional<RefusalCode> refusal_code_from_text(std::string_view text);

// The named sets of codes; a code's row says which it belongs to.
enum class RefusalSet : std::uint16_t {
  // The play loop's refusal and abort codes; it shows any other code as
  // execution_blocked.
  BET_REFUSAL_CODES = 1U << 0U,
  // The codes a submission's receipt may carry; any other is reported as
  // execution_blocked. Holds every invalidation and every off reason.
  SUBMISSION_REASONS = 1U << 1U,
  // The codes with which the browser session refuses a submission before any
  // click.
  CHROMIUM_REFUSED_BEFORE_CLICKS = 1U << 2U,
  // The pre-click refusals that a live continuous mission goes on after.
  CHROMIUM_CONTINUOUS_REFUSALS = 1U << 3U,
  // The session refusals that end the browser mission.
  CHROMIUM_TERMINAL_REFUSALS = 1U << 4U,
  // The refusals that invalidate the bound table; the codes invalidate_table
  // accepts.
  INVALIDATIONS = 1U << 5U,
  // The reasons the operator or a limit turns real bets off with; the codes
  // disable_real accepts.
  OFF_REASONS = 1U << 6U,
  // The reasons a mission may be stopped with; the codes stop_mission accepts.
  MISSION_STOP_REASONS = 1U << 7U,
  // A refusal that ends the mission (unless a continuous mission absorbs it).
  MISSION_ENDING_REFUSALS = 1U << 8U,
  // The refusals a continuous mission absorbs and goes on after.
  CONTINUOUS_SAFE_REFUSALS = 1U << 9U,
  // The refusals of the footer's preflight (the table's footer or balance).
  FOOTER_PREFLIGHT_REFUSALS = 1U << 10U,
  // The admission refusals that keep a strategy's signal instead of
  // discarding its cycle.
  PRESERVE_CYCLE = 1U << 11U,
  // The session's own stop codes a mission stops under as they are (the
  // others map to a stop reason's code or to mission_stopped).
  SESSION_STOP_CODES = 1U << 12U,
};

// Does the code belong to the set?
bool in_set(RefusalCode code, RefusalSet set);

// The Portuguese text the window shows for a bet refused with the code, or
// none when the code has no text of its own.
std::optional<std::string_view> bet_refusal_text(RefusalCode code);

// Test output and log streams print the written text.
std::ostream& operator<<(std::ostream& out, RefusalCode code);

}  // namespace kvaro
