#include "reduvuze_ved/session/submission_receipt.hpp"

#include <cmath>

#include "reduvuze_ved/session/session_tables.hpp"

namespace kvaro::session {

namespace {

// The states a receipt reports: the clicks done, left uncertain, or confirmed.
bool is_receipt_state(std::optional<journal::AttemptState> state) {
  return state == journal::AttemptState::clicks_completed || state == journal::AttemptState::uncertain ||
         state == journal::AttemptState::confirmed;
}

}  // namespace

SubmissionReceipt submission_receipt(ReceiptOutcome outcome, RefusalCode reason, const ReceiptFields& fields) {
  const RefusalCode reported = in_set(reason, RefusalSet::SUBMISSION_REASONS) ? reason : RefusalCode::execution_blocked;
  const plan::StrategyExecutionPlan* plan = fields.plan;
  const bool plan_public = plan != nullptr && outcome == ReceiptOutcome::dry_run;
  return SubmissionReceipt{
      .ok = is_ok(outcome),
      .outcome = outcome,
      .reason = reported,
      .reason_code = std::string(to_text(reported)),
      .dry_run = fields.dry_run,
      .attempt_id = is_attempt_id(fields.attempt_id) ? std::string(fields.attempt_id) : std::string(),
      .state = is_receipt_state(fields.state) ? fields.state : std::nullopt,
      .plan_sha256 = plan != nullptr ? plan->plan_sha256 : std::string(),
      .total_amount = plan != nullptr ? plan->total_amount : Decimal(),
      .session_id = std::string(fields.session_id),
      .mission_id = std::string(fields.mission_id),
      .signal_id = plan != nullptr ? plan->signal_id : std::string(),
      .semantic_targets = plan_public ? plan->semantic_targets : std::vector<std::string>{},
      .amount_per_target = plan_public ? plan->amount_per_target : Decimal(),
      .chip_sequence = plan_public ? plan->chip_sequence : std::vector<plan::ChipCount>{},
      .first_target_click_at = fields.first_target_click_at && std::isfinite(*fields.first_target_click_at)
                                   ? fields.first_target_click_at
                                   : std::nullopt,
      .reserve = fields.reserve,
      .strategy = plan != nullptr ? std::string(to_text(plan->strategy)) : std::string(),
      .level = plan != nullptr ? plan->level.value_or(0) : 0,
      .click_rejection = fields.click_rejection,
  };
}

SubmissionReceipt submission_receipt(ReceiptOutcome outcome, std::string_view reason, const ReceiptFields& fields) {
  return submission_receipt(outcome, refusal_code_from_text(reason).value_or(RefusalCode::execution_blocked), fields);
}

std::optional<double> plan_result_instant(std::optional<double> value, double now) {
  if (!value || !std::isfinite(*value) || !std::isfinite(now)) return std::nullopt;
  const double age = now - *value;
  if (age < 0.0 || age > PLAN_RESULT_MAX_AGE_SECONDS) return std::nullopt;
  return value;
}

}  // namespace kvaro::session
