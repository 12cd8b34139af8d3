#pragma once
// The start of a browser mission in the browser session, the one owner of the table's
// lifecycle, with explicit inputs: the window gathers them (its confirmation's
// settings, the engine's figures, the caller's choices) and the mission builds the
// session's request from them and starts it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/admission/admission_settings.hpp"
#include "core/admission/setting_value.hpp"
#include "mission/browser_control.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/decimal.hpp"

namespace kvaro::mission {

// What the window gathered for the session's mission start: its confirmation's
// settings, the engine's figures and the caller's choices. Without a bankroll figure
// the bankroll stays none all the way to the session.
struct BrowserMissionStart {
  std::shared_ptr<const AdmissionSettings> admission_settings;  // null: the session's own
  std::vector<std::string> active;
  std::int64_t original_recoveries = 2;
  SettingValue bankroll;
  bool original_zero = false;
  std::string bankroll_source;
  bool original_zero_base_opt_in = false;
  double original_zero_stop_pct = 0.1;
  std::optional<Decimal> stop_loss;
  double stop_win = 0.0;
  double profit_lock_pct = 0.0;
  double profit_lock_step = 5.0;
  std::optional<double> daily_loss_cap;  // none: off
  double day_loss = 0.0;
  bool observation = false;
  bool continuous = false;
};

// The fifteen inputs of the session's mission start, in their order. A continuous
// mission (every real browser mission) runs without a profit lock or a daily budget of
// the session's own. Money is exact decimal arithmetic; a floating-point value enters
// through its shortest decimal text.
session::MissionRequest browser_mission_request(const BrowserMissionStart& start);
// Starts the session's mission with that request; the session's refusal (also
// "table_not_ready" without a session) reaches the caller as its SessionError.
session::SessionStatus start_browser_mission(const BrowserSessionPtr& session, const session::MissionRequest& request);

// The text of a start the table's page held up: since `since` (monotonic seconds) a
// check of the table got no answer from the page within its 10 s; none otherwise.
std::optional<std::string> slow_table_page_text(const BrowserSessionPtr& session, double since);

}  // namespace kvaro::mission
