#pragma once
// The rules of the server-stored settings (switched off: ENABLE_CLOUD_SETTINGS_SYNC):
// numbers from the server, the three risk keys judged before anything is touched, and
// the merge of a stored calibration with the local one. Pure functions, any thread.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/screen/calibration.hpp"

namespace kvaro::gui {

// A number sent by the server: a boolean fails ("booleano não é número: True"); any
// other value is read by _parse_br_number from its text form. Throws
// std::invalid_argument.
double _cloud_number(const nlohmann::ordered_json& raw);
// The risk keys of a strategies record, in the order "daily_loss_cap",
// "max_session_minutes", "profit_lock_step": (the engine settings of the valid ones, the
// names of the invalid ones). "daily_loss_cap" null means the cap is off.
std::pair<nlohmann::ordered_json, std::vector<std::string>> _cloud_risk_kwargs(const nlohmann::ordered_json& strat);
// The server's calibration (class defaults for what it lacks), except that a positive
// local delay after a result is never lengthened. Throws when from_dict cannot read it.
CalibrationConfig _merge_cloud_calibration(const CalibrationConfig& local_config,
                                           const nlohmann::ordered_json& cloud_calibration);

}  // namespace kvaro::gui
