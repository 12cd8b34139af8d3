#pragma once
// What the window and its other parts ask of the mission part (gui/mission): the user's
// stop and the immediate one, the mission's end that the event pass hands over, and the
// observation report the closing ends. The window holds the part through this interface,
// made by make_mission_control; the part's class implements it in its own folder, which
// this folder does not include.
//
// Thread contract: the Tk thread.
#include <memory>
#include <string>

namespace kvaro::gui {

class KvaroApp;

class MissionPart {
 public:
  virtual ~MissionPart() = default;

  // The user's stop: the runner decides whether it waits for a bet in flight; the
  // one-click note tells which.
  virtual void request_stop(const std::string& reason, bool force) = 0;
  // The immediate stop through the runner; wakes the event pass when the runner posted
  // the mission's end itself (its thread had already ended) and, with `background`, for
  // the events of a revocation handed to a worker.
  virtual void stop_auto(const std::string& reason, bool background) = 0;
  // The mission's end, handed over by the event pass that took it.
  virtual void on_auto_stopped() = 0;
  // Ends a registered observation mission's report (the mission stays registered).
  virtual void close_observation_report(const std::string& reason) = 0;
};

// The mission part of `app` (gui/mission).
std::unique_ptr<MissionPart> make_mission_control(KvaroApp& app);

}  // namespace kvaro::gui
