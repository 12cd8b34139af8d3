// The bet path's refusal codes: every code to the text the journal, the
// status, the receipts, the log and the window have always carried, and back,
// and the refusal of any other text.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/refusal_code.hpp"

namespace kvaro::test {
namespace {

struct Spelling {
  RefusalCode code;
  std::string_view text;
};

// The texts of every file and answer ever written: changing one changes what
// the journal, the status files and the window read back.
const std::vector<Spelling> kSpellings = {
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
};

TEST(RefusalCode, EveryCodeHasItsWrittenTextAndBack) {
  ASSERT_EQ(kSpellings.size(), kRefusalCodeCount);
  ASSERT_EQ(all_refusal_codes().size(), kRefusalCodeCount);
  std::set<std::string_view> texts;
  for (std::size_t k = 0; k < kSpellings.size(); ++k) {
    const Spelling& s = kSpellings[k];
    EXPECT_EQ(all_refusal_codes()[k], s.code) << s.text;
    EXPECT_EQ(to_text(s.code), s.text);
    EXPECT_EQ(refusal_code_from_text(s.text), s.code) << s.text;
    std::ostringstream out;
    out << s.code;
    EXPECT_EQ(out.str(), s.text);
    texts.insert(to_text(s.code));
  }
  EXPECT_EQ(texts.size(), kRefusalCodeCount);  // no two codes share a text
}

TEST(RefusalCode, AnyOtherTextIsNoCode) {
  for (const char* text : {"", "JOURNAL_UNAVAILABLE", "Journal_unavailable", " journal_unavailable",
                           "journal_unavailable ", "journal_unavailable\n", "journal_unavailable_now", "OK", "ok ",
                           "settlement_uncertain", "STOP_WIN", "confirmed", "blocked"})
    EXPECT_EQ(refusal_code_from_text(text), std::nullopt) << text;
  const std::string with_nul("ok\0", 3);
  EXPECT_EQ(refusal_code_from_text(with_nul), std::nullopt);
}

}  // namespace
}  // namespace kvaro::test
