#pragma once
// get_default_poc_config: the browser mode's configuration from the
// REDUVUZE_VED_ environment variables and ENABLE_REDUVUZE_VED over the
// record's defaults, the user's saved start address and the real-bet arm.
//
// Runs on the caller's thread, keeps no state, reads the environment afresh.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime/paths.hpp"
#include "reduvuze_ved/config/arm_lookup.hpp"
#include "reduvuze_ved/config/browser_config.hpp"

namespace kvaro {

// Whether a storage folder holds an active real-bet arm now.
using RealBetArmCheck = std::function<bool(const std::string& storage_dir)>;

// The table-open keywords used when REDUVUZE_VED_TABLE_OPEN_KEYWORDS is unset or blank.
const std::vector<std::string>& default_table_open_keywords();

// Builds a new record; every variable is optional and an unreadable value
// falls back silently. Real bets are allowed only when
// REDUVUZE_VED_ALLOW_REAL_BETS reads true, then `armed` confirms an active arm
// in the storage folder (asked only then), and both caps are above 0.
// Throws BetAddressError for an invalid REDUVUZE_VED_START_URL before any
// folder is created, and std::filesystem::filesystem_error when a folder cannot
// be created. The packaged program takes no channel or executable from the
// environment and consults no discovery.
ReduvuzeVEDConfig get_default_poc_config(const nlohmann::ordered_json& saved_start_url = nullptr,
                                         const Paths& where = paths(),
                                         const RealBetArmCheck& armed = real_bets_armed_by_file);

}  // namespace kvaro
