// The receipt of a real submission proven without consuming it, and its one
// confirmation: the engine books the bet inside one critical section that is
// linearised with Stop, the settlement is bound to the engine, and the
// journal records the footer's proof of the stake afterwards.
#include "core/engine/strategy_manager.hpp"
#include "reduvuze_ved/plan/recommendation_input.hpp"
#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {
namespace {

bool provable(const SubmissionReceipt& receipt) {
  return clicks_ran(receipt.outcome) && receipt.state == journal::AttemptState::clicks_completed;
}

}  // namespace

bool SingleTableSession::receipt_proven(const SubmissionReceipt& receipt, const plan::PlanValue& input,
                                        const SessionStatus* snapshot) const {
  if (!snapshot) return false;
  if (!receipt.ok || receipt.dry_run) return false;
  if (!provable(receipt)) return false;
  if (!is_attempt_id(receipt.attempt_id)) return false;
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (receipt.session_id != session_id_ || receipt.mission_id != mission_.id()) return false;
    if (receipt.mission_id != snapshot->mission_id || receipt.mission_id.empty()) return false;
    const auto kept = completed_submissions_.find(receipt.attempt_id);
    if (kept == completed_submissions_.end()) return false;
    if (!(kept->second.receipt == receipt)) return false;
    // The kept plan is the receipt's, compiled on the table bound now from
    // this very recommendation: nothing needs compiling again.
    const plan::StrategyExecutionPlan& kept_plan = kept->second.plan;
    if (kept_plan.plan_sha256.empty() || kept_plan.plan_sha256 != receipt.plan_sha256) return false;
    if (!table_.bound() || kept_plan.capability_map_sha256 != table_.map_hash()) return false;
    if (!(kept->second.input == input)) return false;
  }
  // From here on every failure answers false: a journal that cannot be read.
  try {
    if (!journal_) return false;
    const JournalResult durable = journal_->attempt_state(receipt.attempt_id);
    return durable.ok && durable.attempt_id == receipt.attempt_id && durable.state.attempt() == receipt.state;
  } catch (const std::exception&) {
    return false;
  }
}

bool SingleTableSession::verify_submission_receipt(const SubmissionReceipt& receipt,
                                                   const plan::RecommendationInput& bet,
                                                   const SessionStatus* expected_status) {
  try {
    const plan::PlanValue& input = bet.input();
    return command({.expected_status = expected_status}, [&](std::int64_t generation) {
      const bool proven = receipt_proven(receipt, input, expected_status);
      check_generation(generation);
      return proven;
    });
  } catch (const SessionError&) {
    return false;
  }
}

bool SingleTableSession::confirm_submission_receipt(const SubmissionReceipt& receipt,
                                                    const plan::RecommendationInput& bet, StrategyManager& engine,
                                                    const SessionStatus* expected_status,
                                                    const ReceiptConfirmer& confirmer) {
  try {
    const plan::PlanValue& input = bet.input();
    const Recommendation& recommendation = bet.recommendation();
    return command({.expected_status = expected_status}, [&](std::int64_t generation) {
      if (!receipt_proven(receipt, input, expected_status)) return false;
      const std::string& attempt_id = receipt.attempt_id;
      std::optional<KeptSubmission> kept;
      bool booked = false;
      bool bound = false;
      {
        // One critical section with Stop: a revocation that took the
        // condition first fails the generation check and nothing is
        // consumed; one that comes later waits until the bet is booked.
        AnnotatedRecursiveLock lock(mutex_);
        if (generation != generation_ || revocations_ > 0) throw SessionError(RefusalCode::session_changed);
        const auto entry = completed_submissions_.find(attempt_id);
        if (entry == completed_submissions_.end()) return false;
        kept.emplace(std::move(entry->second));
        completed_submissions_.erase(entry);
        // The proof is spent from here on, whatever follows.
        try {
          booked = confirmer ? confirmer(recommendation) : engine.confirm_recommendation(recommendation);
        } catch (const std::exception&) {
          booked = false;  // an engine that fails refuses the booking
        }
        if (booked && kept->financial) {
          // Bound only once the engine booked: a refused booking leaves no
          // settlement callback behind to settle an attempt never placed.
          try {
            register_settlement(engine, attempt_id, kept->plan.strategy, mission_.id());
            bound = true;
          } catch (const std::exception&) {
            bound = false;
          }
        }
        if (booked && !kept->financial) {
          // Clicked, with nothing from the footer to prove it: the engine settles the
          // bet by its round's number, which the session keeps for the bet check.
          try {
            register_settlement(engine, attempt_id, kept->plan.strategy, mission_.id(), false);
          } catch (const std::exception&) {
            // No number held: the bet check settles the journal with the stake lost.
          }
        }
        if (!booked) {
          ++generation_;
          completed_submissions_.clear();
          mission_.end();
          consent_.withdraw();
        }
      }
      if (booked && !kept->financial) return true;
      if (booked && bound) return record_financial_confirmation(attempt_id, kept->plan, *kept->financial);
      if (booked) {
        // Booked, but nothing would settle it: the attempt stays as it is
        // in the journal for the operator.
        try {
          pending();
        } catch (const SessionError&) {
          // The refreshed view is a courtesy; the disarm below is what matters.
        }
        disarm(RefusalCode::attempt_reconciliation_required);
        return false;
      }
      (void)attempts_.mark_uncertain(attempt_id, std::string(to_text(RefusalCode::execution_interrupted)));
      pending();
      disarm(RefusalCode::execution_failed);
      return false;
    });
  } catch (const std::exception&) {
    return false;
  }
}

bool SingleTableSession::record_financial_confirmation(const std::string& attempt_id,
                                                       const plan::StrategyExecutionPlan& plan,
                                                       const table::FooterProof& financial) {
  bool confirmed = false;
  try {
    const JournalValue stake = financial.stake ? JournalValue(*financial.stake) : JournalValue(std::monostate{});
    confirmed = journal_ && attempts_.confirm(attempt_id, stake, JournalValue(financial.balance)).ok;
  } catch (const std::exception&) {
    confirmed = false;
  }
  if (confirmed) {
    AnnotatedRecursiveLock lock(mutex_);
    attempts_.show(attempt_id, journal::AttemptState::confirmed);
    confirmed_exposure_[attempt_id] = plan.total_amount;
    return true;
  }
  // The engine has booked the bet: that stands. The attempt stays
  // "clicks_completed" for the operator, and real betting stops until then.
  try {
    pending();
  } catch (const SessionError&) {
    // Ignored: the disarm that follows does not depend on the view.
  }
  disarm(RefusalCode::attempt_reconciliation_required);
  return true;
}

}  // namespace kvaro::session
