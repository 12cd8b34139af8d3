#pragma once
// What the window and its other parts ask of the mission part (gui/mission): the mission's
// start with its checks, what a browser mission's confirmations hand over to it, the
// user's stop and the immediate one, the mission's end that the event pass hands over,
// and the observation report the closing ends. The window holds the part through this interface,
// made by make_mission_control; the part's class implements it in its own folder, which
// this folder does not include.
//
// Thread contract: the Tk thread.
#include <memory>
#include <string>
#include <string_view>

#include "mission/mission_stop.hpp"

namespace kvaro::gui::mission_texts {
struct MissionHandOver;
}  // namespace kvaro::gui::mission_texts

namespace kvaro::gui {

class KvaroApp;

class MissionPart {
 public:
  virtual ~MissionPart() = default;

  // The mission command of the controls: the start with its checks.
  virtual void start_auto() = 0;
  // A start whose books cannot be written (`book`: which, for the user; `detail`: why)
  // ends there: it is logged, the books are tried again until writing works, and the
  // answer is what the user reads (the text of a running mission's failed write).
  virtual std::string refuse_unwritten_start(std::string_view book, const std::string& detail) = 0;
  // That text when the last start_auto ended so, else empty; taken once.
  virtual std::string take_unwritten_start() = 0;
  // Why the last start_auto started no mission, in the words the user was shown (a
  // box's text, the browser status line's, the session's refusal); empty when it
  // started one or did not say; taken once.
  virtual std::string take_start_refusal() = 0;
  // What the confirmations hand over to the start: the last confirmation text's
  // settings, the bankroll's source, the one-click consent and the start approval.
  virtual mission_texts::MissionHandOver& mission_handover() = 0;
  // The one-click flow's consent, given just after its own confirmation.
  virtual void remember_start_consent() = 0;

  // The user's stop: the runner decides whether it waits for a bet in flight; the
  // one-click note tells which.
  virtual void request_stop(const mission::MissionStop& stop, bool force) = 0;
  // The immediate stop through the runner; wakes the event pass when the runner posted
  // the mission's end itself (its thread had already ended) and, with `background`, for
  // the events of a revocation handed to a worker.
  virtual void stop_auto(const mission::MissionStop& stop, bool background) = 0;
  // The mission's end, handed over by the event pass that took it.
  virtual void on_auto_stopped() = 0;
  // Ends a registered observation mission's report (the mission stays registered).
  virtual void close_observation_report(const std::string& reason) = 0;
};

// The mission part of `app` (gui/mission).
std::unique_ptr<MissionPart> make_mission_control(KvaroApp& app);

}  // namespace kvaro::gui
