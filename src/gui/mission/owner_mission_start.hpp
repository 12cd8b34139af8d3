#pragma once
// What the window gathers for the start of a browser mission: the mission's limits and
// settings from the window, the engine and the caller, handed to the mission
// (mission/browser_start.hpp), which builds the session's request and starts it.
// Window thread.
#include <optional>
#include <string>
#include <vector>

#include "core/admission/admission_settings.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "gui/mission/confirmation_texts.hpp"
#include "gui/mission/mission_handover.hpp"
#include "mission/browser_start.hpp"

namespace kvaro::gui::mission_texts {

// What the window's mission start passes.
struct OwnerMissionArgs {
  std::optional<double> bankroll;
  std::vector<std::string> active;
  bool observation = false;
  std::optional<double> cap;  // the daily loss cap; none: off
  double day_loss = 0.0;
  double profit_lock_pct = PROFIT_LOCK_PCT;
  bool continuous = false;
  // The one-click panel's tick that authorises the Original's base bets without
  // recovery; the opt-in needs it as well as the approval.
  bool original_zero_base_ticked = false;
};

inline constexpr const char* UNPROVEN_SOURCE = "não comprovado";

// The session's mission request for those inputs; the bankroll source is taken from
// the window.
session::MissionRequest owner_mission_request(const MissionEngine& engine, MissionHandOver& window,
                                              const OwnerMissionArgs& args);

// Starts the session's mission with those inputs; the session's refusal (SessionError)
// reaches the caller unchanged, the bankroll source already gone.
void start_owner_mission(const MissionEngine& engine, MissionHandOver& window,
                         const mission::BrowserSessionPtr& session, const OwnerMissionArgs& args);

}  // namespace kvaro::gui::mission_texts
