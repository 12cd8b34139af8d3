#include "util/refusal_code.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace kvaro {

namespace {

// Each code with its written text, in the order of the enum; the one place any
// refusal code is spelled.
constexpr std::array<std::pair<RefusalCode, std::string_view>, kRefusalCodeCount> kRefusalTexts = {{
    {RefusalCode::admitted, "admitted"},
    {RefusalCode::arm_creation_failed, "arm_creation_failed"},
    {RefusalCode::attempt_auto_no_effect, "attempt_auto_no_effect"},
    {RefusalCode::attempt_reconciliation_required, "attempt_reconciliation_required"},
    {RefusalCode::awaiting_reconciliation, "awaiting_reconciliation"},
    {RefusalCode::balance_below_plan, "balance_below_plan"},
    {RefusalCode::balance_unknown, "balance_unknown"},
    {RefusalCode::bankroll_limit, "bankroll_limit"},
    {RefusalCode::browser_download_failed, "browser_download_failed"},
    {RefusalCode::browser_install_busy, "browser_install_busy"},
    {RefusalCode::browser_integrity_failed, "browser_integrity_failed"},
    {RefusalCode::browser_not_open, "browser_not_open"},
    {RefusalCode::browser_start_failed, "browser_start_failed"},
    {RefusalCode::browser_stop_failed, "browser_stop_failed"},
    {RefusalCode::click_audit_failed, "click_audit_failed"},
    {RefusalCode::controller_click_rejected, "controller_click_rejected"},
    {RefusalCode::controller_exception, "controller_exception"},
    {RefusalCode::daily_loss_cap, "daily_loss_cap"},
    {RefusalCode::disarm_failed, "disarm_failed"},
    {RefusalCode::dry_run, "dry_run"},
    {RefusalCode::execution_blocked, "execution_blocked"},
    {RefusalCode::execution_exception, "execution_exception"},
    {RefusalCode::execution_failed, "execution_failed"},
    {RefusalCode::execution_interrupted, "execution_interrupted"},
    {RefusalCode::expected_invalid, "expected_invalid"},
    {RefusalCode::exposure_in_progress, "exposure_in_progress"},
    {RefusalCode::fingerprint_changed, "fingerprint_changed"},
    {RefusalCode::footer_not_ready, "footer_not_ready"},
    {RefusalCode::frame_changed, "frame_changed"},
    {RefusalCode::frame_missing, "frame_missing"},
    {RefusalCode::insufficient_balance, "insufficient_balance"},
    {RefusalCode::invalid_execution_mode, "invalid_execution_mode"},
    {RefusalCode::invalid_mission_id, "invalid_mission_id"},
    {RefusalCode::invalid_mission_limits, "invalid_mission_limits"},
    {RefusalCode::invalid_reason_code, "invalid_reason_code"},
    {RefusalCode::invalid_recommendation, "invalid_recommendation"},
    {RefusalCode::invalid_reconciliation, "invalid_reconciliation"},
    {RefusalCode::journal_unavailable, "journal_unavailable"},
    {RefusalCode::journal_write_ambiguous, "journal_write_ambiguous"},
    {RefusalCode::mission_already_active, "mission_already_active"},
    {RefusalCode::mission_not_active, "mission_not_active"},
    {RefusalCode::mission_stopped, "mission_stopped"},
    {RefusalCode::navigation, "navigation"},
    {RefusalCode::observation_mission, "observation_mission"},
    {RefusalCode::ok, "ok"},
    {RefusalCode::operator_disarmed, "operator_disarmed"},
    {RefusalCode::original_zero_consent_required, "original_zero_consent_required"},
    {RefusalCode::original_zero_waiting_funds, "original_zero_waiting_funds"},
    {RefusalCode::page_missing, "page_missing"},
    {RefusalCode::pending_attempt_mismatch, "pending_attempt_mismatch"},
    {RefusalCode::per_bet_cap_exceeded, "per_bet_cap_exceeded"},
    {RefusalCode::plan_authorization_invalid, "plan_authorization_invalid"},
    {RefusalCode::plan_not_composable, "plan_not_composable"},
    {RefusalCode::profit_lock, "profit_lock"},
    {RefusalCode::provider_map_unverified, "provider_map_unverified"},
    {RefusalCode::real_not_enabled, "real_not_enabled"},
    {RefusalCode::recommendation_changed, "recommendation_changed"},
    {RefusalCode::reconciliation_failed, "reconciliation_failed"},
    {RefusalCode::repeat_target_unsupported, "repeat_target_unsupported"},
    {RefusalCode::reserve_invalid, "reserve_invalid"},
    {RefusalCode::revalidation_failed, "revalidation_failed"},
    {RefusalCode::session_base_loss_budget_exceeded, "session_base_loss_budget_exceeded"},
    {RefusalCode::session_changed, "session_changed"},
    {RefusalCode::session_closed, "session_closed"},
    {RefusalCode::session_loss_budget_exceeded, "session_loss_budget_exceeded"},
    {RefusalCode::signal_already_submitted, "signal_already_submitted"},
    {RefusalCode::spin_flow_not_live, "spin_flow_not_live"},
    {RefusalCode::stop_loss, "stop_loss"},
    {RefusalCode::stop_win, "stop_win"},
    {RefusalCode::strategy_level_cap_exceeded, "strategy_level_cap_exceeded"},
    {RefusalCode::strategy_level_not_authorized, "strategy_level_not_authorized"},
    {RefusalCode::table_detection_failed, "table_detection_failed"},
    {RefusalCode::table_not_ready, "table_not_ready"},
    {RefusalCode::viewport_changed, "viewport_changed"},
}};

constexpr bool in_enum_order() {
  for (std::size_t k = 0; k < kRefusalTexts.size(); ++k)
    if (static_cast<std::size_t>(kRefusalTexts[k].first) != k) return false;
  return true;
}
static_assert(in_enum_order(), "kRefusalTexts lists every RefusalCode once, in the order of the enum");

}  // namespace

const std::array<RefusalCode, kRefusalCodeCount>& all_refusal_codes() {
  static const std::array<RefusalCode, kRefusalCodeCount> all = [] {
    std::array<RefusalCode, kRefusalCodeCount> out{};
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = kRefusalTexts[k].first;
    return out;
  }();
  return all;
}

std::string_view to_text(RefusalCode code) { return kRefusalTexts.at(static_cast<std::size_t>(code)).second; }

std::optional<RefusalCode> refusal_code_from_text(std::string_view text) {
  const auto it =
      std::find_if(kRefusalTexts.begin(), kRefusalTexts.end(), [text](const auto& row) { return row.second == text; });
  if (it == kRefusalTexts.end()) return std::nullopt;
  return it->first;
}

std::ostream& operator<<(std::ostream& out, RefusalCode code) { return out << to_text(code); }

}  // namespace kvaro
