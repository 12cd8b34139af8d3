// Whether a refused Original-zero preflight only means waiting for funds.
#include <exception>

#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

bool SingleTableSession::original_zero_preflight_unadmitted(const plan::StrategyExecutionPlan& plan,
                                                            const std::string& arm_id) {
  const std::optional<BoundTable> bound = bound_table();
  if (!bound || !journal_) return false;
  try {
    // The marker is taken first and always, whatever the arm shows.
    if (!bound->browser->take_original_zero_preflight_drift(bound->map, plan.signal_id)) return false;
    const JournalResult arm = journal_->arm_state(arm_id);
    return arm.ok && arm.state == "armed";
  } catch (const std::exception&) {
    // Unproven: the pipeline keeps the refusal it had.
    return false;
  }
}

}  // namespace kvaro::session
