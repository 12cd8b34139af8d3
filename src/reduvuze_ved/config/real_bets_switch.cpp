#include "reduvuze_ved/config/real_bets_switch.hpp"

#include <exception>
#include <filesystem>
#include <mutex>

#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"

namespace kvaro {
namespace {

// Steps 4 to 7 of turning on: a new arm and its pointer.
void arm_by_switch(const std::string& folder, const std::string& path, const JournalValue& ttl_seconds,
                   const std::string& provider, const std::string& table_id, const JournalValue& max_amount,
                   const JournalValue& max_total_amount) KVARO_REQUIRES(real_bets_arm_lock()) {
  try {
    const auto journal = _real_bet_journal(folder, /*require_existing=*/false, /*initialize=*/true);
    const JournalResult receipt = journal->create_arm(provider, table_id, max_amount, max_total_amount, ttl_seconds);
    if (!receipt.ok) return;
    try {
      _write_arm_pointer_atomically(path, {receipt.arm_id, receipt.armed_at, receipt.expires_at});
    } catch (const std::exception&) {
      JournalResult undone;
      try {
        undone = journal->disarm_arm(receipt.arm_id, journal::DisarmReason::pointer_publication_failed);
      } catch (...) {
        _latch_real_bets(path, receipt.arm_id);
        return;
      }
      if (!undone.ok || !_remove_arm_pointer(path)) _latch_real_bets(path, receipt.arm_id);
      return;
    }
    _clear_real_bets_latch(path);
  } catch (...) {
    // the path is returned with no latch set
  }
}

}  // namespace

std::string set_real_bets_arm_file(bool enabled, const std::string& storage_dir, const JournalValue& ttl_seconds,
                                   const std::string& provider, const std::string& table_id,
                                   const std::optional<JournalValue>& max_amount,
                                   const std::optional<JournalValue>& max_total_amount) {
  AnnotatedRecursiveLock lock(real_bets_arm_lock());
  return _set_real_bets_arm_file(enabled, storage_dir, ttl_seconds, provider, table_id, max_amount, max_total_amount);
}

std::string _set_real_bets_arm_file(bool enabled, const std::string& storage_dir, const JournalValue& ttl_seconds,
                                    const std::string& provider, const std::string& table_id,
                                    const std::optional<JournalValue>& max_amount,
                                    const std::optional<JournalValue>& max_total_amount) {
  std::string path = real_bets_arm_file(storage_dir);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (hold_real_bets_storage(folder)) return path;
  if (!enabled) {
    (void)_disarm_pointer_arm_if_valid(storage_dir, path, "operator_disarmed");
    return path;
  }
  if (real_bets_latched(path)) return path;
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
    const auto pointer = _read_arm_pointer(path);
    if (!pointer) {
      if (!_remove_arm_pointer(path)) {
        _latch_real_bets(path);
        return path;
      }
    } else {
      const std::string arm_id = (*pointer)["arm_id"].get<std::string>();
      JournalResult state;
      try {
        state = _real_bet_journal(folder, /*require_existing=*/true)->arm_state(arm_id);
      } catch (...) {
        _latch_real_bets(path, arm_id);
        return path;
      }
      if (state.ok && state.state == journal::ArmState::armed) return path;
      if (!state.ok || !_remove_arm_pointer(path)) {
        _latch_real_bets(path, arm_id);
        return path;
      }
    }
  }
  arm_by_switch(folder, path, ttl_seconds, provider, table_id,
                max_amount.value_or(JournalValue(DEFAULT_REAL_BET_MAX_AMOUNT)),
                max_total_amount.value_or(JournalValue(DEFAULT_REAL_BET_MAX_TOTAL_AMOUNT)));
  return path;
}

}  // namespace kvaro
