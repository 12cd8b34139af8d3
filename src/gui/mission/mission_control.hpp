#pragma once
// MissionControl: the window's side of the mission. It runs the user's stop and the
// immediate one, handles the mission's end on the window thread, keeps the spin-flow
// watch's poll with its banner, and builds, registers and ends an observation mission.
// The mission itself (the bet path, the mission thread, stops and tokens) is the
// MissionRunner's; the window makes this part with itself and holds it as its
// MissionPart (gui/app/mission_part.hpp); the part reaches the runner, the shared
// objects, the browser block, the one-click flow and the window's dialogs through the
// window.
//
// Thread contract: the Tk thread.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gui/app/mission_part.hpp"
#include "gui/tk/interp.hpp"

namespace kvaro {
class ObservationReport;
struct UserProfile;
}  // namespace kvaro

namespace kvaro::session {
class SingleTableSession;
}  // namespace kvaro::session

namespace kvaro::testing {
struct KvaroAppTestAccess;
}  // namespace kvaro::testing

namespace kvaro::gui {

class MissionControl final : public MissionPart {
  friend struct ::kvaro::testing::KvaroAppTestAccess;

 public:
  explicit MissionControl(KvaroApp& app) : app_(app) {}
  MissionControl(const MissionControl&) = delete;
  MissionControl& operator=(const MissionControl&) = delete;

  // ---- stops and the mission's end ----
  void request_stop(const std::string& reason, bool force) override;
  void stop_auto(const std::string& reason, bool background) override;
  void on_auto_stopped() override;
  // The stop a mission thread asks for when the mission ends by itself: the immediate
  // stop, then the box that names the reason (none for the goal and the stop-loss).
  void handle_stop(const std::string& reason);
  // The running mission's header status: (text, text colour).
  std::pair<std::string, std::string> active_status();
  // The previous mission is still ending (the runner's flags and its thread).
  bool one_click_stopping();

  // ---- an observation mission ----
  // Builds, records and registers the observation mission of a start, after the session's
  // observation mission and the engine's session have started.
  void begin_observation(const std::shared_ptr<session::SingleTableSession>& session,
                         const std::shared_ptr<ObservationReport>& report, const UserProfile& user, double day_loss,
                         std::optional<double> cap);
  // Forgets the observation mission (a real start, a failed start, the mission end).
  void clear_observation();
  void close_observation_report(const std::string& reason) override;
  // The mission end's observation branch: the summary line, the engine's bankroll back
  // to the profile's, and the warning when the table went away.
  void finish_observation();

  // ---- the spin-flow watch: its poll, banner and log lines; the monitor is the runner's ----
  void start_spin_flow_watch();
  void end_spin_flow_watch();

 private:
  void poll_spin_flow();
  void show_spin_flow_banner(const std::string& text);

  KvaroApp& app_;
  tk::TimerId spin_flow_poll_id_ = 0;  // the spin-flow watch's pending poll (0: none)
};

}  // namespace kvaro::gui
