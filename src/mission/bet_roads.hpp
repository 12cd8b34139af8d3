#pragma once
// The mission's two roads for a bet behind the play loop's port (BetRoad): the screen's,
// whose bets are the core's clicks on the calibrated points booked as screen bets, and
// the browser's, whose bets are submitted through the single-table session and
// confirmed from the kept receipt (in an observation, only simulated by it and
// confirmed in the engine). Both hand the number, the recommendation and the release
// of an unclicked reservation to the MissionRunner's bet path.
//
// Thread contract: as BetRoad's. The roads run on the mission thread inside
// run_auto_loop; should_stop() is the runner's loop_should_stop, safe on any thread.
// The runner, the observation mission and the play loop must outlive the road.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/playloop/bet_road.hpp"
#include "core/playloop/screen_bet_road.hpp"
#include "mission/mission_runner.hpp"

namespace kvaro::mission {

class ObservationMission;

// What both roads take from the runner: the stop test, the number's settlement, the
// recommendation with its reservation, and the release of a reservation never clicked.
template <class Road>
class RunnerRoad : public Road {
 public:
  template <class... Args>
  explicit RunnerRoad(MissionRunner& runner, Args&&... args) : Road(std::forward<Args>(args)...), runner_(runner) {}

  bool should_stop() override { return runner_.loop_should_stop(); }
  void settle(int number) override { runner_.process_number_with_persistence(number); }
  Recommendation recommend() override { return runner_.recommend_with_reservation(); }
  void release(const Recommendation& rec) override { runner_.risk_release_unclicked(rec); }

 protected:
  MissionRunner& runner_;
};

// The screen mission's road: clicks, then the bet opened in the engine with its
// clicks-done mark (confirm_legacy_bet).
class ScreenRoad final : public RunnerRoad<ScreenBetRoad> {
 public:
  ScreenRoad(MissionRunner& runner, AutoPlayer& player, bool observation)
      : RunnerRoad<ScreenBetRoad>(runner, player, observation) {}

 protected:
  void book_clicked(StrategyKey strategy, double amount) override { runner_.confirm_legacy_bet(strategy, amount); }
};

// The browser mission's road: the table's round state from the session, the submission
// with its cheap refusals (execute_browser_bet) and the amount of a base bet that stood
// in for a refused recovery, the kept receipt's confirmation, the last refusal's code,
// and a STOP passed on to the session as the mission's stop.
class BrowserRoad : public RunnerRoad<BetRoad> {
 public:
  // `observation`: the registered observation mission, whose bets the session only
  // simulates; null for real bets.
  explicit BrowserRoad(MissionRunner& runner, std::shared_ptr<ObservationMission> observation = nullptr)
      : RunnerRoad<BetRoad>(runner), observation_(std::move(observation)) {}

  bool reads_round_state() const override { return true; }
  std::optional<RoundState> bets_open(LoopClock::time_point deadline) override;
  BetPlacement place(const Recommendation& rec, double bet_size) override;
  bool confirm(const Recommendation& rec, double amount) override;
  std::string refusal(const Recommendation& rec) override;
  void while_waiting() override;
  std::string stop(const std::string& reason) override;

 private:
  std::shared_ptr<ObservationMission> observation_;
};

}  // namespace kvaro::mission
