// Strategy settlement feedback: the engine's callback queues the evidence of
// a settled real attempt; a drain, run whenever no command holds the lease,
// records it in the journal and releases the exposure with the payout.
#include "core/engine/strategy_manager.hpp"
#include "core/runtime/logging.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

void SingleTableSession::bind_strategy_settlement(StrategyManager& manager, const std::string& attempt_id,
                                                  StrategyKey strategy, bool proven) {
  std::string mission;
  {
    AnnotatedRecursiveLock lock(mutex_);
    mission = mission_.id();
  }
  register_settlement(manager, attempt_id, strategy, mission, proven);
}

void SingleTableSession::register_settlement(StrategyManager& manager, const std::string& attempt_id,
                                             StrategyKey strategy, const std::string& mission, bool proven) {
  const std::weak_ptr<SingleTableSession> weak = weak_from_this();
  StrategyManager* engine = &manager;
  manager.settlements().register_callback(
      std::string(to_text(strategy)), [weak, engine, attempt_id, mission](int number) {
        const std::shared_ptr<SingleTableSession> self = weak.lock();
        if (!self) return;
        self->queue_settlement(attempt_id, {number, "spin:" + std::to_string(engine->signal_spin()), mission});
      });
  if (!proven) {
    AnnotatedRecursiveLock lock(mutex_);
    unproven_attempts_.insert(attempt_id);
  }
  if (proven && strategy == StrategyKey::original && journal_) {
    const std::shared_ptr<RealBetJournal> journal = journal_;
    manager.with_lock([&](StrategyManager& m) KVARO_NO_THREAD_SAFETY_ANALYSIS {
      m.attempt_admission().retire_original_recovery = [journal, attempt_id] {
        return journal->retire_recovery(attempt_id);
      };
    });
  }
}

void SingleTableSession::queue_settlement(const std::string& attempt_id, SettlementEvidence evidence) {
  bool busy = false;
  std::shared_ptr<RealBetJournal> journal;
  std::optional<SettlementEvidence> kept;
  {
    AnnotatedRecursiveLock lock(mutex_);
    // The bet of an attempt its footer never proved is settled by this number in every
    // book but the journal, which cannot take it automatically: the number is kept for
    // the bet check, here and in the journal, before the other books book it, so that a
    // restart in between leaves the check the same number.
    if (unproven_attempts_.erase(attempt_id) > 0) {
      round_numbers_.insert_or_assign(attempt_id, evidence);
      journal = journal_;
      kept = std::move(evidence);
    } else {
      settlements_.put(attempt_id, std::move(evidence));
      busy = busy_;
    }
  }
  if (journal && kept) {
    if (!journal->record_round_result(attempt_id, kept->result_id, static_cast<std::int64_t>(kept->number)))
      get_logger("reduvuze_ved.single_table_session")
          ->warning("Número da rodada da aposta não gravado no diário; a conferência após um reinício não o terá: {}",
                    attempt_id);
    return;
  }
  if (!busy) drain_settlements();
}

std::vector<std::pair<std::string, SettlementEvidence>> SingleTableSession::queued_settlements() const {
  return settlements_.entries();
}

void SingleTableSession::drain_settlements() {
  std::vector<SettlementQueue::Entry> batch;
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (busy_) return;
    std::optional<std::vector<SettlementQueue::Entry>> started = settlements_.begin_drain();
    if (!started) return;
    batch = std::move(*started);
  }
  try {
    for (const auto& entry : batch) {
      if (!settle_strategy_attempt(entry.first, entry.second)) continue;
      settlements_.remove(entry.first);
    }
  } catch (...) {
    settlements_.end_drain();
    throw;
  }
  settlements_.end_drain();
}

bool SingleTableSession::settle_strategy_attempt(const std::string& attempt_id, const SettlementEvidence& evidence) {
  try {
    return command({.allow_closed = true}, [&](std::int64_t) {
      {
        AnnotatedRecursiveLock lock(mutex_);
        // An attempt no longer exposed was settled, reconciled or never
        // exposed: nothing is left to do, and keeping the entry would cost
        // a lease at every later drain.
        if (!confirmed_exposure_.contains(attempt_id)) return true;
        if (settlements_.missed(attempt_id)) return true;
      }
      if (!journal_) return false;
      // A settlement the journal already holds is applied, not recorded again.
      if (journal_->has_attempt_settlement(attempt_id)) return apply_confirmed_settlement(attempt_id);
      const JournalResult result = attempts_.record_settlement(
          attempt_id, evidence.result_id, static_cast<std::int64_t>(evidence.number), evidence.mission_id);
      if (!result.ok) {
        if (result.reason_code == journal::JournalWord::attempt_already_settled ||
            result.status == journal::to_text(journal::JournalWord::attempt_already_settled))
          return apply_confirmed_settlement(attempt_id);
        try {
          disarm(RefusalCode::attempt_reconciliation_required);
        } catch (const SessionError&) {
          // The failed disarm has already left the session without consent and
          // unable to bet again; the entry stays queued either way.
        }
        return false;
      }
      return apply_confirmed_settlement(attempt_id);
    });
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kvaro::session
