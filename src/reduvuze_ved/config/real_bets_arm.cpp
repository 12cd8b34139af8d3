#include "reduvuze_ved/config/real_bets_arm.hpp"

#include <exception>
#include <filesystem>
#include <optional>

#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"

namespace kvaro {
namespace {

std::string pointer_folder(const std::string& pointer_path) {
  return std::filesystem::path(pointer_path).parent_path().string();
}

// Whether the journal holds `arm_id` as one that can never be used again
// without an attempt: expired or disarmed. An admitted arm is not: its attempt
// may still be running.
bool arm_already_retired(RealBetJournal& journal, const std::string& arm_id) {
  const JournalResult state = journal.arm_state(arm_id);
  return state.ok && state.arm_id == arm_id &&
         (state.state == journal::ArmState::expired || state.state == journal::ArmState::disarmed);
}

}  // namespace

JournalResult _blocked_real_bet_arm(const std::string& status, const std::string& arm_id, journal::AnswerState state) {
  JournalResult r;
  r.ok = false;
  r.status = status;
  r.arm_id = arm_id;
  r.state = state;
  return r;
}

bool _disarm_pointer_arm_if_valid(const std::string& storage_dir, const std::string& path,
                                  const std::string& reason_code) {
  (void)storage_dir;  // the folder is the pointer's own
  const auto pointer = _read_arm_pointer(path);
  const std::string arm_id = pointer ? (*pointer)["arm_id"].get<std::string>() : _latched_arm_id(path);
  if (arm_id.empty()) {
    if (_remove_arm_pointer(path)) return true;
    _latch_real_bets(path);
    return false;
  }
  try {
    const auto journal = _real_bet_journal(pointer_folder(path), /*require_existing=*/true);
    const JournalResult answer = journal->disarm_arm(arm_id, reason_code);
    if (!answer.ok && !(answer.status == "arm_not_armed" && arm_already_retired(*journal, arm_id))) {
      _latch_real_bets(path, arm_id);
      return false;
    }
  } catch (...) {
    _latch_real_bets(path, arm_id);
    return false;
  }
  if (!_remove_arm_pointer(path)) {
    _latch_real_bets(path, arm_id);
    return false;
  }
  _clear_real_bets_latch(path);
  return true;
}

bool disarm_real_bets_arm_file(const std::string& storage_dir, const std::string& reason_code) {
  const std::string path = real_bets_arm_file(storage_dir);
  AnnotatedRecursiveLock lock(real_bets_arm_lock());
  if (hold_real_bets_storage(pointer_folder(path))) return false;  // another program's folder: touch nothing
  return _disarm_pointer_arm_if_valid(storage_dir, path, reason_code);
}

JournalResult create_plan_real_bet_arm(const std::string& storage_dir, const JournalValue& provider,
                                       const JournalValue& table_id, const JournalValue& max_amount,
                                       const JournalValue& max_total_amount, const JournalValue& ttl_seconds) {
  AnnotatedRecursiveLock lock(real_bets_arm_lock());
  std::string path;
  std::optional<JournalResult> receipt;
  try {
    path = real_bets_arm_file(storage_dir);
    if (auto refusal = hold_real_bets_storage(pointer_folder(path))) return _blocked_real_bet_arm(*refusal);
    if (!_disarm_pointer_arm_if_valid(storage_dir, path, "operator_rearmed"))
      return _blocked_real_bet_arm("arm_latched");
    const auto journal = _real_bet_journal(pointer_folder(path), /*require_existing=*/true);
    JournalResult created = journal->create_arm(provider, table_id, max_amount, max_total_amount, ttl_seconds);
    if (!created.ok) return created;
    receipt = created;
    try {
      _write_arm_pointer_atomically(path, {created.arm_id, created.armed_at, created.expires_at});
    } catch (const std::exception&) {
      const JournalResult undone =
          journal->disarm_arm(created.arm_id, journal::DisarmReason::pointer_publication_failed);
      if (!undone.ok || !_remove_arm_pointer(path)) _latch_real_bets(path, created.arm_id);
      return _blocked_real_bet_arm("pointer_publication_failed");
    }
    _clear_real_bets_latch(path);
    return created;
  } catch (...) {
    if (receipt && !path.empty()) _latch_real_bets(path, receipt->arm_id);
    return _blocked_real_bet_arm();
  }
}

}  // namespace kvaro
