#pragma once
// The fixed vocabularies of the single-table session owner: what each command
// and each step does with a refusal code, the disarm audit translation, the detection retry
// constants and the capability names the status may show. All of it is built
// once, never changed, and read from any thread without a lock.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/refusal_code.hpp"

namespace kvaro::session {

// What each command and each step of a submission does with a refusal, as
// functions of its code (util/refusal_code.hpp).

// A refusal that invalidates the bound table (and the command that invalidates it).
constexpr bool is_invalidation(RefusalCode code) noexcept {
  switch (code) {
    case RefusalCode::expected_invalid:
    case RefusalCode::fingerprint_changed:
    case RefusalCode::frame_changed:
    case RefusalCode::frame_missing:
    case RefusalCode::navigation:
    case RefusalCode::page_missing:
    case RefusalCode::revalidation_failed:
    case RefusalCode::viewport_changed:
      return true;
    default:
      return false;
  }
}

// A reason the operator or a limit turns real bets off with.
constexpr bool is_off_reason(RefusalCode code) noexcept {
  switch (code) {
    case RefusalCode::bankroll_limit:
    case RefusalCode::daily_loss_cap:
    case RefusalCode::operator_disarmed:
    case RefusalCode::profit_lock:
    case RefusalCode::stop_loss:
    case RefusalCode::stop_win:
      return true;
    default:
      return false;
  }
}

// A reason a mission may be stopped with.
constexpr bool is_mission_stop_reason(RefusalCode code) noexcept {
  switch (code) {
    case RefusalCode::bankroll_limit:
    case RefusalCode::daily_loss_cap:
    case RefusalCode::execution_failed:
    case RefusalCode::insufficient_balance:
    case RefusalCode::mission_stopped:
    case RefusalCode::per_bet_cap_exceeded:
    case RefusalCode::profit_lock:
    case RefusalCode::repeat_target_unsupported:
    case RefusalCode::stop_loss:
    case RefusalCode::stop_win:
    case RefusalCode::strategy_level_cap_exceeded:
      return true;
    default:
      return false;
  }
}

// A refusal that ends the mission (unless a continuous mission absorbs it).
constexpr bool ends_mission(RefusalCode code) noexcept {
  switch (code) {
    case RefusalCode::repeat_target_unsupported:
      return true;
    default:
      return false;
  }
}

// A refusal a continuous mission absorbs and goes on after.
constexpr bool is_continuous_safe(RefusalCode code) noexcept {
  switch (code) {
    case RefusalCode::footer_not_ready:
    case RefusalCode::insufficient_balance:
    case RefusalCode::repeat_target_unsupported:
      return true;
    default:
      return false;
  }
}

// A refusal of the footer's preflight (the table's footer or balance).
constexpr bool is_footer_preflight(RefusalCode code) noexcept {
  switch (code) {
    case RefusalCode::footer_not_ready:
    case RefusalCode::insufficient_balance:
      return true;
    default:
      return false;
  }
}

// The 56 codes a submission's receipt reports; any other is reported as execution_blocked.
constexpr bool is_submission_reason(RefusalCode code) noexcept {
  switch (code) {
    case RefusalCode::arm_creation_failed:
    case RefusalCode::attempt_auto_no_effect:
    case RefusalCode::attempt_reconciliation_required:
    case RefusalCode::balance_below_plan:
    case RefusalCode::balance_unknown:
    case RefusalCode::bankroll_limit:
    case RefusalCode::click_audit_failed:
    case RefusalCode::controller_click_rejected:
    case RefusalCode::controller_exception:
    case RefusalCode::daily_loss_cap:
    case RefusalCode::disarm_failed:
    case RefusalCode::dry_run:
    case RefusalCode::execution_blocked:
    case RefusalCode::execution_exception:
    case RefusalCode::execution_failed:
    case RefusalCode::execution_interrupted:
    case RefusalCode::expected_invalid:
    case RefusalCode::exposure_in_progress:
    case RefusalCode::fingerprint_changed:
    case RefusalCode::footer_not_ready:
    case RefusalCode::frame_changed:
    case RefusalCode::frame_missing:
    case RefusalCode::insufficient_balance:
    case RefusalCode::invalid_execution_mode:
    case RefusalCode::invalid_mission_limits:
    case RefusalCode::invalid_recommendation:
    case RefusalCode::journal_unavailable:
    case RefusalCode::journal_write_ambiguous:
    case RefusalCode::navigation:
    case RefusalCode::observation_mission:
    case RefusalCode::ok:
    case RefusalCode::operator_disarmed:
    case RefusalCode::original_zero_consent_required:
    case RefusalCode::original_zero_waiting_funds:
    case RefusalCode::page_missing:
    case RefusalCode::per_bet_cap_exceeded:
    case RefusalCode::plan_authorization_invalid:
    case RefusalCode::plan_not_composable:
    case RefusalCode::profit_lock:
    case RefusalCode::provider_map_unverified:
    case RefusalCode::real_not_enabled:
    case RefusalCode::recommendation_changed:
    case RefusalCode::repeat_target_unsupported:
    case RefusalCode::reserve_invalid:
    case RefusalCode::revalidation_failed:
    case RefusalCode::session_base_loss_budget_exceeded:
    case RefusalCode::session_changed:
    case RefusalCode::session_closed:
    case RefusalCode::session_loss_budget_exceeded:
    case RefusalCode::signal_already_submitted:
    case RefusalCode::stop_loss:
    case RefusalCode::stop_win:
    case RefusalCode::strategy_level_cap_exceeded:
    case RefusalCode::strategy_level_not_authorized:
    case RefusalCode::table_not_ready:
    case RefusalCode::viewport_changed:
      return true;
    default:
      return false;
  }
}

using ReasonSet = std::set<std::string, std::less<>>;

// The 29 capability names a detection's missing list may show.
const ReasonSet& PUBLIC_CAPABILITIES();

inline constexpr std::string_view DEFAULT_PROFIT_LOCK_STEP = "5";
inline constexpr int STARTUP_AUTO_RESOLVE_LIMIT = 32;
inline constexpr double DETECTION_RETRY_WINDOW_SECONDS = 45.0;
inline constexpr double DETECTION_RETRY_INTERVAL_SECONDS = 0.5;
inline constexpr double PLAN_RESULT_MAX_AGE_SECONDS = 120.0;
inline constexpr std::string_view AUTO_NO_EFFECT_LOG =
    "aposta não colocada (recusa antes do 1º alvo) — resolvida automaticamente como SEM EFEITO";
inline constexpr std::string_view TRANSIENT_DETECTION_MISSING = "chip.5.00";
inline constexpr std::string_view EXECUTION_LEASE_FILENAME = "single_table_execution.lock";
inline constexpr std::string_view BALANCE_SOURCE_DEFAULT = "não comprovado";

// The reason the journal records for a disarm: the five session reasons
// outside the journal's set are translated, any other passes unchanged.
std::string disarm_audit(std::string_view reason);

// A whole-text match of a lower-case, hyphenated version-4 UUID.
bool is_attempt_id(std::string_view text);

// The only retryable missing set: exactly {"chip.5.00"}, repeats allowed.
bool is_transient_missing(const std::vector<std::string>& missing);

// The missing names as the status shows them: a name outside the public set
// becomes "capability_unavailable", repeats dropped, first place kept.
std::vector<std::string> redact_missing(const std::vector<std::string>& missing);

// A whole-text match of "[A-Za-z0-9_.:-]{1,120}" (mission and signal ids).
bool is_safe_token(std::string_view text);

}  // namespace kvaro::session
