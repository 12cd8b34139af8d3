#pragma once
// What real-bet arming keeps per browser storage folder for the life of the
// process: one long-lived real-bet journal object (its learned marks keep the
// lookup before each real attempt short on a long journal) and the folder's
// exclusive real-betting lock (one program at a time bets for real through one
// storage folder).
//
// Thread contract: every function may be called from any thread; the table is
// guarded by a mutex of its own that is held only briefly (it may be taken
// inside real_bets_arm_lock(), never around it). Journal objects handed out
// stay valid while the caller holds the shared pointer.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reduvuze_ved/journal/real_bet_journal.hpp"

namespace kvaro {

// The lock file inside the storage folder; created when missing, never deleted.
inline constexpr std::string_view REAL_BETS_STORAGE_LOCK_FILENAME = "real_bets.lock";

// Refusal codes of the storage lock.
inline constexpr std::string_view STORAGE_IN_USE = "storage_in_use";            // another program holds it
inline constexpr std::string_view STORAGE_LOCK_FAILED = "storage_lock_failed";  // the lock cannot be taken

// Seconds since the Unix epoch as real-bet arming sees them: the wall clock,
// unless the tests' support library replaced it (see RealBetsClockKey).
double real_bets_now();

// The real-bet journal of `storage_dir` (the default storage folder when
// empty), opened with this process's run id, the clock above and the
// given options. With `session_id` empty (this process's real-bet session) the
// object is kept and handed out again for as long as the journal's database
// and marker files are the same files; a replaced or missing file makes the
// next call open the journal anew, so its refusal ("journal_missing" ...) is
// reported. Another session id always gets a new object. Throws what the
// journal's constructor throws (JournalError with its code).
std::shared_ptr<RealBetJournal> _real_bet_journal(const std::string& storage_dir, bool require_existing,
                                                  bool initialize = false, const std::string& session_id = {});

// Takes (or confirms that this process still holds) the exclusive lock of
// `storage_dir`: the folder itself (opened without following a link, so the
// lock cannot be deleted from under its holder) and the lock file in it. Once
// taken it is held until the process ends, or until the path names another
// folder. No value when held; else STORAGE_IN_USE (another process holds it) or
// STORAGE_LOCK_FAILED (the folder or the lock file cannot be opened or locked).
// Never throws.
std::optional<std::string> hold_real_bets_storage(const std::string& storage_dir);

// --- the clock, replaceable by the tests only ---
namespace testing {
struct RealBetsClockGrant;  // defined only by the tests' support library
}
class RealBetsClockKey {
  RealBetsClockKey() = default;
  friend struct testing::RealBetsClockGrant;
};
// Replaces the clock of real-bet arming and of the journals it opens; an empty
// function restores the wall clock.
void set_real_bets_clock(RealBetsClockKey key, std::function<double()> clock);

}  // namespace kvaro
