#pragma once
// MissionControl: the window's side of the mission. It runs the mission's start with its
// checks and the undo of a failed one, a browser mission's confirmations and what they
// hand over to the start, the user's stop and the immediate one, the mission's end on
// the window thread, the spin-flow watch's poll with its banner, and an observation
// mission's registration and end.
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
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/app/mission_part.hpp"
#include "gui/mission/mission_handover.hpp"
#include "gui/tk/interp.hpp"

namespace kvaro {
class ObservationReport;
struct UserProfile;
}  // namespace kvaro

namespace kvaro::mission {
class ScreenPlayLoop;
}  // namespace kvaro::mission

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

  // ---- the start ----
  void start_auto() override;
  std::string refuse_unwritten_start(std::string_view book, const std::string& detail) override;
  std::string take_unwritten_start() override { return std::exchange(unwritten_start_, std::string()); }
  std::string take_start_refusal() override { return std::exchange(start_refusal_, std::string()); }
  // A start refused in a box: shown, and kept as why the start under way did not start
  // (take_start_refusal), unless a reason was kept first.
  void refuse_start_with_box(const std::string& icon, const std::string& title, const std::string& text);

  // ---- a browser mission's confirmation ----
  mission_texts::MissionHandOver& mission_handover() override;
  // The confirmation text of a start (or, with `current`, of the running mission); its
  // settings become the preview. Throws MissionPolicyError outside the mission policy.
  std::string mission_confirmation(std::optional<double> balance, std::optional<std::string> source = std::nullopt,
                                   bool current = false);
  void remember_start_consent() override;
  // The browser session a mission starts in (null: none open).
  std::shared_ptr<session::SingleTableSession> mission_session();

  // ---- stops and the mission's end ----
  void request_stop(const mission::MissionStop& stop, bool force) override;
  void stop_auto(const mission::MissionStop& stop, bool background) override;
  void on_auto_stopped() override;
  void close_observation_report(const std::string& reason) override;

 private:
  // What the start's checks settled for the mission they let start.
  struct MissionStartPlan {
    bool browser = false;      // through the browser session
    bool live = false;         // numbers from a live source
    bool observation = false;  // no bets, only watching
    bool continuous = false;   // a browser mission that runs until stopped
    std::vector<std::string> active;
    std::optional<double> bankroll;  // the mission's bankroll (none: the engine keeps its own)
    double day_loss = 0.0;
    std::optional<double> cap;
    double profile_bankroll = 0.0;              // the open profile's, for the real-money confirmation
    std::shared_ptr<ObservationReport> report;  // an observation mission's
  };

  // The start dialog "Apostas reais", or the consent in its place; true when confirmed.
  bool confirm_mission_start(std::optional<double> balance);
  // The stop a mission thread asks for when the mission ends by itself: the immediate
  // stop, then the box that names the reason (none for the goal and the stop-loss).
  void handle_stop(const mission::MissionStop& stop);

  // ---- the start's checks (each tells the user why it refuses) ----
  // The browser path takes only the strategies the plan compiler knows.
  bool validate_chromium_auto_strategies(const std::vector<std::string>& active);
  // (day loss, cap) when the mission may start; none after telling the user why not.
  std::optional<std::pair<double, std::optional<double>>> prepare_daily_risk(const std::vector<std::string>& active,
                                                                             bool observation);
  // A bankroll the user typed (a number or its text) counts only when finite and positive.
  static bool positive_bankroll(const nlohmann::json& value);

  // ---- an observation mission ----
  // Builds, records and registers the observation mission of a start, after the session's
  // observation mission and the engine's session have started.
  void begin_observation(const std::shared_ptr<session::SingleTableSession>& session,
                         const std::shared_ptr<ObservationReport>& report, const UserProfile& user, double day_loss,
                         std::optional<double> cap);
  // Forgets the observation mission (a real start, a failed start, the mission end).
  void clear_observation();
  // The mission end's observation branch: the summary line, the engine's bankroll back
  // to the profile's, and the warning when the table went away.
  void finish_observation();

  // ---- the mission start, in the order it runs ----
  // The refusals before anything is checked: a mission still ending, a required update,
  // a browser transition, an observation without the browser.
  bool start_allowed();
  // The previous mission is still ending (the runner's flags and its thread).
  bool one_click_stopping();
  // The table, the strategies, the bankroll and the day's risk; none after telling the
  // user why the mission cannot start.
  std::optional<MissionStartPlan> plan_mission_start();
  bool screen_calibrated_for_start();
  // Start-time calibration when the table is not calibrated yet.
  bool try_auto_calibrate();
  bool strategies_ready_for_start(const MissionStartPlan& plan, mission::ScreenPlayLoop* loop);
  bool bankroll_for_start(MissionStartPlan& plan);
  // Opens the start record, shows the running mission and starts its thread; a failure
  // on the way is undone.
  void start_mission(const MissionStartPlan& plan);
  // The session record and the engine's session; `record_started` is set as soon as the
  // record exists, so that a later failure closes it.
  void open_start_record(const MissionStartPlan& plan, bool& record_started);
  void show_mission_running(const MissionStartPlan& plan);
  // The browser session's mission, started with the mission's explicit inputs; the
  // start approval then names that mission. Throws the session's refusal.
  void start_browser_owner_mission(const MissionStartPlan& plan);
  // The one-click panel's tick that authorises the Original's base bets without recovery.
  bool original_zero_base_ticked() const;
  // A start refused: told on the browser status line and in the LOG; the reason is
  // kept for take_start_refusal (the first one of a start).
  void refuse_start(const std::string& text);
  // Keeps `reason` as why the start under way did not start, unless one was kept first.
  void note_start_refusal(const std::string& reason);
  // `owner_started`: the session's mission is stopped again; `error`: the browser
  // status line's code of the failure; `told`: a text the LOG says first (none: empty).
  void undo_failed_start(bool record_started, bool owner_started = false, std::string error = {},
                         const std::shared_ptr<ObservationReport>& report = nullptr, const std::string& told = {});

  // The running mission's header status: (text, text colour).
  std::pair<std::string, std::string> active_status();

  // ---- books a write failure left behind ----
  // After a book failed a write (a full disk), the session record and the profile are
  // saved again and the daily ledger's recovery books what they and the journal hold,
  // tried every few seconds until writing works again; the LOG says when it did.
  void reconcile_books_later();
  void reconcile_books();

  // ---- the spin-flow watch: its poll, banner and log lines; the monitor is the runner's ----
  void start_spin_flow_watch();
  void end_spin_flow_watch();
  void poll_spin_flow();
  void show_spin_flow_banner(const std::string& text);

  KvaroApp& app_;
  // What the confirmations hand over to the start.
  mission_texts::MissionHandOver handover_;
  tk::TimerId spin_flow_poll_id_ = 0;  // the spin-flow watch's pending poll (0: none)
  tk::TimerId books_retry_id_ = 0;     // the pending retry of reconcile_books (0: none)
  std::string unwritten_start_;  // the last start's refusal in its own words: a book not written, a slow table page
  std::string start_refusal_;    // why the last start did not start, for the one-click note
};

}  // namespace kvaro::gui
