#pragma once
// The start of a browser mission in the browser session, the one owner of the table's
// lifecycle, with explicit inputs: the mission's limits and settings gathered from the
// window, the engine and the caller, handed over in one call. Without a bankroll figure
// the bankroll stays none all the way to the session. A continuous mission (every real
// browser mission) runs without a profit lock or a daily budget of the session's own.
//
// Money is exact decimal arithmetic; a floating-point value enters through its shortest
// decimal text. Window thread.
#include <optional>
#include <string>
#include <vector>

#include "core/admission/admission_settings.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "gui/mission/confirmation_texts.hpp"
#include "gui/mission/mission_handover.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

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

// The fifteen inputs of the session's mission start, in their order; the bankroll
// source is taken from the window at its turn.
session::MissionRequest owner_mission_request(const MissionEngine& engine, MissionHandOver& window,
                                              const OwnerMissionArgs& args);

// Starts the session's mission with those inputs; the session's refusal (SessionError)
// reaches the caller unchanged, the bankroll source already gone.
void start_owner_mission(const MissionEngine& engine, MissionHandOver& window, session::SingleTableSession& session,
                         const OwnerMissionArgs& args);

}  // namespace kvaro::gui::mission_texts
