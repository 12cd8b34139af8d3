#pragma once
// The server-stored settings (switched off: ENABLE_CLOUD_SETTINGS_SYNC): the window's
// CloudSettings, and their rules: numbers from the server, the three risk keys judged
// before anything is touched, and the merge of a stored calibration with the local one.
//
// Thread contract: the rules are pure functions, any thread. CloudSettings runs on the
// Tk thread; its load and push workers own copies of what they send and reach the
// window only through its UI-call queue, checking the window's lifetime token there.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/screen/calibration.hpp"
#include "gui/app/main_screen_part.hpp"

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

// The window's server-stored settings: the record loaded and applied (the screen
// reader's calibration, the main screen's strategies), and the current ones pushed.
// Lifetime: made with the window's first use of them, let go with the window.
class CloudSettings : public CloudSettingsPart {
 public:
  explicit CloudSettings(KvaroApp& app) : app_(app) {}
  CloudSettings(const CloudSettings&) = delete;
  CloudSettings& operator=(const CloudSettings&) = delete;

  void load() override;
  void apply(const nlohmann::ordered_json& data) override;
  void push() override;

 private:
  KvaroApp& app_;
};

}  // namespace kvaro::gui
