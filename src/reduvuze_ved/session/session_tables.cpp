#include "reduvuze_ved/session/session_tables.hpp"

#include <algorithm>

namespace kvaro::session {
namespace {

ReasonSet join(std::initializer_list<const ReasonSet*> sets, std::initializer_list<const char*> more) {
  ReasonSet out;
  for (const ReasonSet* s : sets) out.insert(s->begin(), s->end());
  for (const char* m : more) out.emplace(m);
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

const ReasonSet& INVALIDATIONS() {
  static const ReasonSet s{"expected_invalid", "fingerprint_changed", "frame_changed",       "frame_missing",
                           "navigation",       "page_missing",        "revalidation_failed", "viewport_changed"};
  return s;
}
const ReasonSet& OFF_REASONS() {
  static const ReasonSet s{"bankroll_limit", "daily_loss_cap", "operator_disarmed",
                           "profit_lock",    "stop_loss",      "stop_win"};
  return s;
}
const ReasonSet& MISSION_STOP_REASONS() {
  static const ReasonSet s{"bankroll_limit",
                           "daily_loss_cap",
                           "execution_failed",
                           "insufficient_balance",
                           "mission_stopped",
                           "per_bet_cap_exceeded",
                           "profit_lock",
                           "repeat_target_unsupported",
                           "stop_loss",
                           "stop_win",
                           "strategy_level_cap_exceeded"};
  return s;
}
const ReasonSet& MISSION_ENDING_REFUSALS() {
  static const ReasonSet s{"repeat_target_unsupported"};
  return s;
}
const ReasonSet& CONTINUOUS_SAFE_REFUSALS() {
  static const ReasonSet s{"footer_not_ready", "insufficient_balance", "repeat_target_unsupported"};
  return s;
}
const ReasonSet& FOOTER_PREFLIGHT_REFUSALS() {
  static const ReasonSet s{"footer_not_ready", "insufficient_balance"};
  return s;
}
const ReasonSet& SUBMISSION_REASONS() {
  static const ReasonSet s = join({&INVALIDATIONS(), &OFF_REASONS()}, {"arm_creation_failed",
                                                                       "attempt_auto_no_effect",
                                                                       "attempt_reconciliation_required",
                                                                       "balance_below_plan",
                                                                       "balance_unknown",
                                                                       "click_audit_failed",
                                                                       "controller_click_rejected",
                                                                       "controller_exception",
                                                                       "disarm_failed",
                                                                       "dry_run",
                                                                       "execution_blocked",
                                                                       "execution_exception",
                                                                       "execution_failed",
                                                                       "execution_interrupted",
                                                                       "exposure_in_progress",
                                                                       "footer_not_ready",
                                                                       "insufficient_balance",
                                                                       "invalid_execution_mode",
                                                                       "invalid_mission_limits",
                                                                       "invalid_recommendation",
                                                                       "journal_unavailable",
                                                                       "journal_write_ambiguous",
                                                                       "observation_mission",
                                                                       "ok",
                                                                       "original_zero_consent_required",
                                                                       "original_zero_waiting_funds",
                                                                       "per_bet_cap_exceeded",
                                                                       "plan_authorization_invalid",
                                                                       "plan_not_composable",
                                                                       "provider_map_unverified",
                                                                       "real_not_enabled",
                                                                       "recommendation_changed",
                                                                       "repeat_target_unsupported",
                                                                       "reserve_invalid",
                                                                       "session_base_loss_budget_exceeded",
                                                                       "session_changed",
                                                                       "session_closed",
                                                                       "session_loss_budget_exceeded",
                                                                       "signal_already_submitted",
                                                                       "strategy_level_cap_exceeded",
                                                                       "strategy_level_not_authorized",
                                                                       "table_not_ready"});
  return s;
}
const ReasonSet& PUBLIC_CAPABILITIES() {
  static const ReasonSet s{"color.red",    "color.black",      "parity.even",      "parity.odd",      "range.low",
                           "range.high",   "dozen.1",          "dozen.2",          "dozen.3",         "column.1",
                           "column.2",     "column.3",         "street.4-9",       "street.10-15",    "street.16-21",
                           "street.22-27", "street.28-33",     "amount.5.00",      "amount.30.00",    "amount.180.00",
                           "chip.5",       "chip.5.00",        "chip.25",          "chip.25.00",      "chip.125",
                           "chip.125.00",  "original.level.0", "original.level.1", "original.level.2"};
  return s;
}

std::string disarm_audit(std::string_view reason) {
  if (reason == "per_bet_cap_exceeded" || reason == "repeat_target_unsupported" ||
      reason == "strategy_level_cap_exceeded")
    return "execution_failed";
  if (reason == "settlement_uncertain") return "attempt_reconciliation_required";
  if (reason == "insufficient_balance") return "bankroll_limit";
  return std::string(reason);
}

bool is_attempt_id(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

bool is_transient_missing(const std::vector<std::string>& missing) {
  return !missing.empty() && std::all_of(missing.begin(), missing.end(),
                                         [](const std::string& m) { return m == TRANSIENT_DETECTION_MISSING; });
}

std::vector<std::string> redact_missing(const std::vector<std::string>& missing) {
  std::vector<std::string> out;
  for (const std::string& name : missing) {
    std::string shown = PUBLIC_CAPABILITIES().contains(name) ? name : std::string("capability_unavailable");
    if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(std::move(shown));
  }
  return out;
}

bool is_safe_token(std::string_view t) {
  if (t.empty() || t.size() > 120) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
  });
}

}  // namespace kvaro::session
