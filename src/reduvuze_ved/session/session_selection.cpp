// The engine binding: the session's admission settings, its exposure flag and
// the two verifiers of one selection snapshot, handed to the strategy engine
// before each selection of a browser mission.
#include "reduvuze_ved/session/session_selection.hpp"

#include "core/engine/strategy_manager.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

bool SelectionSnapshot::composable(const AttemptPlan& plan) const {
  if (!capability_map_) return false;
  try {
    (void)plan::exact_chip_sequence(plan.amount_per_target, *capability_map_);
  } catch (const plan::StrategyPlanError&) {
    return false;
  }
  return true;
}

bool SelectionSnapshot::recovery_available(const AttemptPlan& plan) const noexcept {
  if (!capability_map_ || mission_id_.empty() || !journal_) return false;
  try {
    return journal_
        ->recovery_parent(account_scope_, mission_id_, capability_map_->provider(), capability_map_->table_id(),
                          plan.level)
        .has_value();
  } catch (...) {
    // A journal that cannot answer verifies nothing: the admission then
    // refuses the recovery level instead of failing the selection.
    return false;
  }
}

void SingleTableSession::bind_attempt_admission(StrategyManager& manager) {
  std::shared_ptr<const AdmissionSettings> settings;
  bool exposure = false;
  std::shared_ptr<const SelectionSnapshot> snapshot;
  {
    AnnotatedRecursiveLock lock(mutex_);
    // The settings, the flag and the snapshot come from one hold; the
    // settings' own hold re-enters the recursive mutex.
    const auto frozen = [this]() KVARO_NO_THREAD_SAFETY_ANALYSIS { return admission_settings(); };
    settings = std::make_shared<const AdmissionSettings>(frozen());
    exposure = !confirmed_exposure_.empty();
    std::shared_ptr<const providers::SemanticCapabilityMap> map;
    if (std::optional<providers::SemanticCapabilityMap> bound = table_.map())
      map = std::make_shared<const providers::SemanticCapabilityMap>(std::move(*bound));
    snapshot = std::make_shared<const SelectionSnapshot>(std::move(map), journal_, mission_.id(), account_scope());
  }
  // The condition is released before the engine's mutex is taken: the two
  // are never held together here.
  manager.with_lock([&](StrategyManager& engine) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    AttemptAdmission& admission = engine.attempt_admission();
    admission.attempt_admission_settings = settings;
    admission.attempt_exposure = exposure;
    admission.attempt_recovery_verifier = [snapshot](const AttemptPlan& plan) {
      return snapshot->recovery_available(plan);
    };
    admission.attempt_composition_verifier = [snapshot](const AttemptPlan& plan) { return snapshot->composable(plan); };
  });
}

}  // namespace kvaro::session
