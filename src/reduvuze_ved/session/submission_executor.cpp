#include "reduvuze_ved/session/submission_executor.hpp"

#include <stdexcept>

#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::session {

execution::BetExecutorOptions executor_options(const plan::StrategyExecutionPlan& plan, bool real,
                                               const ExecutorBinding& binding,
                                               execution::AdmissionGuard admission_guard,
                                               const std::optional<BetCaps>& caps) {
  if (!binding.map) throw std::invalid_argument("executor without the bound table's map");
  const auto& [amount, total] = caps ? *caps : BetCaps{plan.amount_per_target, plan.total_amount};
  execution::BetExecutorOptions options;
  options.allow_real = real;
  options.max_real_amount = amount;
  options.max_real_total_amount = total;
  options.real_bet_arm_storage_dir = binding.storage_dir;
  options.provider = std::optional<std::string>(binding.map->provider());
  options.table_id = binding.map->table_id();
  options.session_id = binding.session_id;
  options.current_capability_map = binding.map;
  options.journal = binding.journal;
  options.attempt_writer = binding.attempt_writer;
  options.admission_guard = std::move(admission_guard);
  return options;
}

bool discard_own_arm_pointer(const std::string& storage_dir, std::string_view arm_id) {
  AnnotatedRecursiveLock lock(real_bets_arm_lock());
  const std::string path = real_bets_arm_file(storage_dir);
  const std::optional<nlohmann::ordered_json> pointer = _read_arm_pointer(path);
  if (!pointer) return true;
  const auto own = pointer->find("arm_id");
  if (own == pointer->end() || !own->is_string() || own->get_ref<const std::string&>() != arm_id) return true;
  return _remove_arm_pointer(path);
}

bool retire_admitted_arm_pointer(const std::string& storage_dir, RealBetJournal& journal) {
  AnnotatedRecursiveLock lock(real_bets_arm_lock());
  const std::string path = real_bets_arm_file(storage_dir);
  const std::optional<nlohmann::ordered_json> pointer = _read_arm_pointer(path);
  std::string arm_id;
  if (pointer) {
    const auto named = pointer->find("arm_id");
    if (named != pointer->end() && named->is_string()) arm_id = named->get<std::string>();
  } else {
    arm_id = _latched_arm_id(path);
  }
  if (arm_id.empty()) return false;
  const JournalResult state = journal.arm_state(arm_id);
  if (!state.ok || state.arm_id != arm_id || state.state != journal::ArmState::admitted) return false;
  if (!_remove_arm_pointer(path)) return false;
  _clear_real_bets_latch(path);
  return true;
}

}  // namespace kvaro::session
