#pragma once
// The operator's on/off switch of real-bet arming with its defaults (provider
// "playtech", table "single", 300 s, caps of 5.0). It arms without any plan's
// admission, so no part of the program calls it: the session owner arms each
// admitted plan through create_plan_real_bet_arm (real_bets_arm.hpp).
//
// Thread contract: callable from any thread; set_real_bets_arm_file holds
// real_bets_arm_lock() for its whole run, _set_real_bets_arm_file expects the
// caller to hold it.
#include <optional>
#include <string>

#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"

namespace kvaro {

// Turning on keeps an armed pointer as it is, does nothing on a latched path,
// else arms anew (creating the journal when the folder has none); turning off
// retires the pointer and its arm ("operator_disarmed"). Returns the pointer
// path in every outcome; only a later lookup tells whether it worked. Throws
// std::filesystem::filesystem_error when the folder cannot be made.
std::string set_real_bets_arm_file(bool enabled, const std::string& storage_dir = {},
                                   const JournalValue& ttl_seconds = DEFAULT_REAL_BETS_ARM_TTL_SECONDS,
                                   const std::string& provider = "playtech", const std::string& table_id = "single",
                                   const std::optional<JournalValue>& max_amount = std::nullopt,
                                   const std::optional<JournalValue>& max_total_amount = std::nullopt);

// The same switch for a caller that already holds real_bets_arm_lock().
std::string _set_real_bets_arm_file(bool enabled, const std::string& storage_dir = {},
                                    const JournalValue& ttl_seconds = DEFAULT_REAL_BETS_ARM_TTL_SECONDS,
                                    const std::string& provider = "playtech", const std::string& table_id = "single",
                                    const std::optional<JournalValue>& max_amount = std::nullopt,
                                    const std::optional<JournalValue>& max_total_amount = std::nullopt)
    KVARO_REQUIRES(real_bets_arm_lock());

}  // namespace kvaro
