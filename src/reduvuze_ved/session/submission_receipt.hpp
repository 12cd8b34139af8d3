#pragma once
// The one public result of a browser submission, for real bets and dry runs
// alike: placed, refused or left uncertain. A receipt is a value: its fields
// are fixed at construction, it carries no locator, exception or live object,
// and two receipts are equal when every field is (money compared by value).
// Built only by submission_receipt(), which normalises every field. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "reduvuze_ved/session/receipt_outcome.hpp"
#include "util/decimal.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::session {

struct SubmissionReceipt final {
  const bool ok;
  const ReceiptOutcome outcome;
  // The refusal (RefusalCode::ok when none) and its written text.
  const RefusalCode reason;
  const std::string reason_code;
  const bool dry_run;
  const std::string attempt_id;
  const std::optional<journal::AttemptState> state;
  const std::string plan_sha256;
  const Decimal total_amount;
  const std::string session_id;
  const std::string mission_id;
  const std::string signal_id;
  // The plan's semantic content, kept only on a dry-run receipt.
  const std::vector<std::string> semantic_targets;
  const Decimal amount_per_target;
  const std::vector<plan::ChipCount> chip_sequence;
  // Seconds on the steady clock of the attempt's first click on a target.
  const std::optional<double> first_target_click_at;
  const Decimal reserve;
  const std::string strategy;
  const std::int64_t level;
  // Why the page controller did not make the click that ended the plan; none
  // for every other outcome. For the words the user is told, never a decision.
  const std::optional<journal::ClickRejection> click_rejection;

  // The same question an execution result answers.
  const std::optional<journal::AttemptState>& execution_state() const { return state; }

  bool operator==(const SubmissionReceipt&) const = default;
};

// What a receipt may carry besides its outcome and reason (all optional).
struct ReceiptFields {
  bool dry_run = false;
  // The compiled plan, when there is one; read only during the call.
  const plan::StrategyExecutionPlan* plan = nullptr;
  std::string_view attempt_id;
  std::optional<journal::AttemptState> state;
  std::string_view session_id;
  std::string_view mission_id;
  std::optional<double> first_target_click_at;
  Decimal reserve;
  std::optional<journal::ClickRejection> click_rejection;
};

// The receipt of `outcome` (kept as given; ok for a dry run, a confirmed and
// a pending one). A reason outside the
// 56 submission codes (RefusalSet::SUBMISSION_REASONS) becomes execution_blocked; an attempt id that is not
// a whole lower-case version-4 UUID, a state other than clicks completed,
// uncertain or confirmed, and a click instant that is not finite are
// dropped. The plan's hash, total, signal, strategy and level are always
// carried; its targets, amount per target and chips only when the outcome is
// a dry run.
SubmissionReceipt submission_receipt(ReceiptOutcome outcome, RefusalCode reason, const ReceiptFields& fields = {});
// The same from a reason's text (the test harness's door): a text that is no
// code is reported as execution_blocked.
SubmissionReceipt submission_receipt(ReceiptOutcome outcome, std::string_view reason, const ReceiptFields& fields = {});

// `value` when it is a usable instant of the result behind a signal: finite,
// not after `now` and at most PLAN_RESULT_MAX_AGE_SECONDS before it (both
// bounds included), both on the steady clock of monotonic_seconds().
std::optional<double> plan_result_instant(std::optional<double> value, double now);

}  // namespace kvaro::session
