#include "mission/bet_roads.hpp"

#include "mission/mission_stop.hpp"
#include "mission/observation_mission.hpp"

namespace kvaro::mission {

std::optional<RoundState> BrowserRoad::bets_open(LoopClock::time_point) { return runner_.browser_bets_open(); }

BetPlacement BrowserRoad::place(const Recommendation& rec, double) {
  const bool placed = observation_ ? observation_->execute(rec) : runner_.execute_browser_bet(rec);
  if (!placed) return {};
  BetPlacement out{.outcome = PlacementOutcome::placed};
  std::optional<Recommendation> instead;
  try {
    instead = runner_.browser_placed_recommendation(rec);
  } catch (...) {
    // Without the stand-in the recommendation's own amount is shown.
    instead.reset();
  }
  if (instead && instead->strategy == rec.strategy) out.amount_instead = instead->bet_size;
  return out;
}

bool BrowserRoad::confirm(const Recommendation& rec, double) {
  return observation_ ? observation_->confirm(rec) : runner_.confirm_browser_recommendation(rec);
}

std::string BrowserRoad::refusal(const Recommendation&) { return runner_.browser_refusal_reason(); }

void BrowserRoad::while_waiting() {
  if (!observation_) runner_.watch_round();
}

std::string BrowserRoad::stop(const std::string& reason) {
  const std::optional<StopReason> ending = mission_ending_stop(reason);
  const MissionStop passed = ending ? MissionStop(*ending) : MissionStop(RefusalCode::mission_stopped);
  runner_.stop_browser_mission(passed);
  return std::string(passed.text());
}

}  // namespace kvaro::mission
