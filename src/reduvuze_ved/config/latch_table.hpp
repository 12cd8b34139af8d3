#pragma once
// The process-wide fail-closed latches of real betting, one per arm pointer
// path: while a path is latched, no arm of that storage folder is accepted in
// this process until a retirement or a new arming clears it, or the process
// ends. The value is the arm a later disarm must still disarm (empty: none
// known); the presence of the key is the latch.
//
// Changes happen only under real_bets_arm_lock(); readers (the in-page click
// executor) may test a key from any thread without that lock, so the table
// guards itself with a reader-writer lock. Kept in memory only.
#include <optional>
#include <string>

#include "reduvuze_ved/config/browser_config.hpp"

namespace kvaro {

// The key of a pointer path: made absolute against the working folder, "." and
// ".." segments and repeated or trailing "/" removed as os.path.abspath does
// (exactly two leading slashes are kept). Letter case is kept: Linux paths are
// case-sensitive.
std::string _latch_key(const std::string& path);

// Latches `path` with `arm_id`, replacing what the key held.
void _latch_real_bets(const std::string& path, const std::string& arm_id = {}) KVARO_REQUIRES(real_bets_arm_lock());
// Removes the latch of `path`; no error when there is none.
void _clear_real_bets_latch(const std::string& path) KVARO_REQUIRES(real_bets_arm_lock());
// The arm id latched for `path`; empty when not latched or latched without one.
std::string _latched_arm_id(const std::string& path);
// Whether `path` is latched (with or without an arm id).
bool real_bets_latched(const std::string& path);

}  // namespace kvaro
