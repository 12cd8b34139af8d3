#include "reduvuze_ved/config/arm_lookup.hpp"

#include <algorithm>
#include <filesystem>

#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"

namespace kvaro {

bool _pointer_matches_current_session(const nlohmann::ordered_json& payload) {
  try {
    const auto& session = payload.at("session_id");
    if (!session.is_string() || session.get_ref<const std::string&>() != real_bets_session_id()) return false;
    const auto& expires = payload.at("expires_at");
    if (!expires.is_number() || expires.is_boolean()) return false;
    return expires.get<double>() > real_bets_now();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string _journal_access_failure_code(const std::string& code) {
  const bool known = std::any_of(std::begin(JOURNAL_ACCESS_FAILURE_CODES), std::end(JOURNAL_ACCESS_FAILURE_CODES),
                                 [&](std::string_view c) { return c == code; });
  return known ? code : std::string("journal_unavailable");
}

JournalResult _get_active_real_bet_arm(const std::string& storage_dir, const ArmRecovery& recovery) {
  const std::string path = real_bets_arm_file(storage_dir);
  if (real_bets_latched(path)) return _blocked_real_bet_arm("arm_latched");
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (auto refusal = hold_real_bets_storage(folder)) return _blocked_real_bet_arm(*refusal);

  const auto pointer = _read_arm_pointer(path);
  if (!pointer) {
    if (!_remove_arm_pointer(path)) _latch_real_bets(path);
    return _blocked_real_bet_arm("arm_pointer_invalid");
  }
  const std::string arm_id = (*pointer)["arm_id"].get<std::string>();
  // A stale pointer goes, so that the next arming starts clean; when it cannot
  // go, the folder stays refused.
  const auto stale = [&](JournalResult answer) KVARO_REQUIRES(real_bets_arm_lock()) {
    if (!_remove_arm_pointer(path)) _latch_real_bets(path, arm_id);
    return answer;
  };
  JournalResult state;
  try {
    const auto journal = _real_bet_journal(folder, /*require_existing=*/true);
    const JournalResult recovered = recovery ? recovery(journal) : journal->recover();
    if (!recovered.ok)
      return stale(_blocked_real_bet_arm(_journal_access_failure_code(std::string(recovered.reason_code.text()))));
    if (!_pointer_matches_current_session(*pointer)) return stale(_blocked_real_bet_arm("arm_pointer_invalid"));
    state = journal->arm_state(arm_id);
  } catch (const JournalError& e) {
    return stale(_blocked_real_bet_arm(_journal_access_failure_code(e.code())));
  } catch (...) {
    return stale(_blocked_real_bet_arm("journal_unavailable"));
  }
  if (!state.ok) return stale(_blocked_real_bet_arm(state.status, state.arm_id, state.state));
  if (state.state != journal::ArmState::armed || state.arm_id != arm_id)
    return stale(_blocked_real_bet_arm("arm_not_armed", state.arm_id, state.state));
  return state;
}

JournalResult get_active_real_bet_arm(const std::string& storage_dir, const std::string& provider,
                                      const std::string& table_id, const ArmRecovery& recovery) {
  (void)provider;  // scope inputs of the executor's calls; the journal enforces the scope at admission
  (void)table_id;
  AnnotatedRecursiveLock lock(real_bets_arm_lock());
  return _get_active_real_bet_arm(storage_dir, recovery);
}

bool real_bets_armed_by_file(const std::string& storage_dir) { return get_active_real_bet_arm(storage_dir).ok; }

}  // namespace kvaro
