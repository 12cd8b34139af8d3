#pragma once
// SubmissionPipeline: the road of one recommendation into the table, a part of
// the session owner. The owner takes both leases and hands the pipeline the
// generation they were taken under; the pipeline runs the checks, compiles the
// plan once, admits, arms, authorizes and executes it, and settles whatever
// ended it into one receipt, leaving the session, the journal and the arm
// pointer consistent. It has no lease, generation or status of its own: it
// reads and writes the owner's under the owner's condition, in the owner's
// one lock order (single_table_session.hpp).
//
// Expected refusals travel as values (SubmissionRefusal) from the step that
// found them to the one settlement; exceptions are left for the unexpected,
// which the settlement meets as RefusalCode::execution_blocked.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/engine/recommendation.hpp"
#include "reduvuze_ved/plan/recommendation_input.hpp"
#include "reduvuze_ved/session/submission_receipt.hpp"

namespace kvaro::session {

class SingleTableSession;
struct SubmissionRequest;

// One refusal the pipeline expects: its code and, when the bet executor
// refused, the attempt id it named (empty: none).
struct SubmissionRefusal {
  RefusalCode code = RefusalCode::execution_blocked;
  std::string executor_attempt;
  bool from_executor = false;
  // The page controller's refusal of the click the executor did not make, when
  // that ended the plan.
  std::optional<journal::ClickRejection> click_rejection;
};

// A step's answer: a receipt, or the refusal that ends the run.
using SubmissionOutcome = std::variant<SubmissionReceipt, SubmissionRefusal>;

class SubmissionPipeline {
 public:
  explicit SubmissionPipeline(SingleTableSession& owner) : owner_(owner) {}
  SubmissionPipeline(const SubmissionPipeline&) = delete;
  SubmissionPipeline& operator=(const SubmissionPipeline&) = delete;

  // One submission, with both leases held under `generation`. Every refusal
  // is the receipt; only the unexpected escapes the settlement itself.
  SubmissionReceipt run(const plan::RecommendationInput& bet, std::int64_t generation,
                        const SubmissionRequest& request);

 private:
  struct Run;
  SubmissionOutcome checked(Run& run);
  SubmissionOutcome real(Run& run);
  // The context of the executor's journal admission: the condition and the
  // engine's admission scope, both held until the returned hold goes.
  std::shared_ptr<void> enter_admission_guard(Run& run);
  // The one settlement of a refused run into its receipt.
  SubmissionReceipt settle(Run& run, SubmissionRefusal refusal);
  // The settlement's hold of a refused run's stake, and the journal's uncertain mark of
  // its attempt (`reason` changed when that write fails); whether the journal then
  // proved that no target was clicked.
  bool hold_exposure(Run& run, const std::string& attempt_id, bool ambiguous, bool journal_lost, RefusalCode& reason);
  // The settlement's disarm of a refused run's arm (`invalidating`: disarmed with the
  // audit); the reason it records, changed when the disarm itself fails.
  RefusalCode disarm_refused(Run& run, RefusalCode reason, bool invalidating, bool admitted_arm_proven, bool ambiguous);
  void close(Run& run);

  SingleTableSession& owner_;
};

}  // namespace kvaro::session
