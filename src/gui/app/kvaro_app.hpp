#pragma once
// KvaroApp: the program's main window. It shows the splash while it creates the profile
// store, the session service and the strategy engine, opens the single local profile
// off the window thread, builds the main screen, carries every background thread's
// results to the window thread through its two queues, turns the mission's typed events
// into what the window shows, and closes everything in order. The mission itself (the
// bet path, the mission thread, stops and tokens) is the MissionRunner's
// (mission/mission_runner.hpp); the window holds it and draws what it reports.
//
// Thread contract: construct, run and destroy on one thread (the Tk thread); every
// member function is for that thread unless it says otherwise. Other threads reach the
// window only through shared() (the queues, flags and engine objects it holds jointly
// with them, and its call_on_ui). Ownership: the window owns its Tk interpreter and widgets;
// everything a background thread may touch lives in the AppShared block or the runner,
// which the threads hold too (see mission/background_thread.hpp). Parts that are classes
// of their own in their folders and that gui/app may not include (the browser block, the
// one-click part) are held through the interfaces this folder names for them
// (browser_part.hpp, one_click_part.hpp) and made with the window. So are the main
// screen with the server-stored settings, the compact view, the reactions and the update
// part (main_screen_part.hpp, compact_part.hpp, reactions_part.hpp, update_part.hpp),
// each made when the window first needs it; part_wiring.cpp drives them.
#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/engine_status.hpp"
#include "core/engine/recommendation.hpp"
#include "core/live_source/spin_flow_watchdog.hpp"
#include "core/profiles/operational_session.hpp"
#include "core/runtime/perf_log.hpp"
#include "gui/app/browser_part.hpp"
#include "gui/app/compact_part.hpp"
#include "gui/app/main_screen_part.hpp"
#include "gui/app/mission_part.hpp"
#include "gui/app/one_click_part.hpp"
#include "gui/app/reactions_part.hpp"
#include "gui/app/update_part.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/ui_queue.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"
#include "mission/browser_snapshot.hpp"
#include "mission/mission_events.hpp"
#include "mission/mission_runner.hpp"
#include "mission/play_loop.hpp"
#include "util/timefmt.hpp"

namespace kvaro {
struct Date;
class UserSettingsFile;
}  // namespace kvaro

namespace kvaro::session {
class SingleTableSession;
}  // namespace kvaro::session

namespace kvaro::session {
struct SessionStatus;
}  // namespace kvaro::session

namespace kvaro::testing {
struct KvaroAppTestAccess;  // the window tests' access (tests/gui/app_test_access.hpp)
}  // namespace kvaro::testing

namespace kvaro::tk {
class Window;
class Frame;
class Label;
class Button;
class Textbox;
class Entry;
class CheckBox;
class ProgressBar;
class Image;
class Variable;
class Widget;
class ScrollableFrame;
class Canvas;
}  // namespace kvaro::tk

namespace kvaro::gui {

class SplashScreen;
class ButtonMotion;
class InsightsWindow;
class MainScreen;
class CompactView;
class Reactions;
struct StrategyCard;
class UpdateWindow;
struct UpdateService;
class SupportPanel;
class BrowserBlock;
class OneClick;
class MissionControl;

// The mission's parts as the window names them.
using mission::AppShared;
using mission::BackgroundThread;
using mission::MissionEvent;
using mission::MissionRunner;
using mission::PlayLoop;
using mission::RuntimeFactories;
using mission::ScreenReader;
using mission::SharedQueue;

// Asks the release service for the latest release: the release record when one newer
// than this version is available, nothing when none is; throws when the service cannot
// be reached. Runs on a background thread.
using ReleaseCheck = std::function<std::optional<nlohmann::ordered_json>()>;
// A window without a release service: every check fails as an unreachable service does.
// The program passes the server client's check (gui/update/update_service.hpp).
ReleaseCheck unreachable_release_service();

class KvaroApp;

struct KvaroAppOptions {
  OperationalMode operational_mode = OperationalMode::LOCAL;
  std::filesystem::path data_dir;  // empty: the program's data folder
  RuntimeFactories runtime;
  ReleaseCheck release_check = unreachable_release_service();
  // Downloads and installs the releases the checks found; null: no release service.
  std::shared_ptr<const UpdateService> update_service;
  // The longest time the main screen waits for the release check after the profile is
  // open; past it the main screen is built and a late release shows its banner after.
  std::chrono::milliseconds pre_main_check_limit{3000};
  // What the start-up before the window found for the user; shown among the
  // start-up notices.
  std::vector<std::string> start_notices;
  // Called once with the window just before its event loop runs (main_app only).
  std::function<void(KvaroApp&)> before_mainloop;
};

inline constexpr int UI_PUMP_MS = 50;
inline constexpr int GUI_PASS_MS = 150;
inline constexpr int GUI_BATCH = 20;
inline constexpr std::size_t LAST_NUMBERS_MAX = 100;
inline constexpr int LOG_MAX_LINES = 2000;  // the activity log keeps its newest lines
inline constexpr int PRE_MAIN_CHECK_DELAY_MS = 500;
inline constexpr int UPDATE_FIRST_CHECK_MS = 700;
inline constexpr int UPDATE_PERIOD_MS = 21'600'000;
inline constexpr int ONE_CLICK_OPEN_MS = 1200;
inline constexpr int CLOUD_SETTINGS_LOAD_MS = 800;
inline constexpr int SHARED_TEMPLATES_MS = 1200;
inline constexpr std::chrono::milliseconds CLOSE_FIRST_WAIT{1500};
inline constexpr std::chrono::milliseconds CLOSE_CHECK_WAIT{50};
inline constexpr int CLOSE_CHECK_MS = 200;
inline constexpr int CLOSE_MAX_CHECKS = 15;
inline constexpr const char* VIEW_EXPANDED = "expanded";
inline constexpr const char* VIEW_COMPACT = "compact";
inline constexpr const char* OPENING_VIEW_MODE = VIEW_EXPANDED;
inline constexpr std::size_t HISTORY_CELLS = 20;

// The compact view's named widgets; a null entry is a widget that is not built (all null
// until the compact view is built; nothing is replaced after the build).
struct CompactWidgets {
  std::shared_ptr<tk::Canvas> leds, dot;
  std::shared_ptr<tk::Label> status, last, profit, moment_title, moment_text;
  std::vector<std::shared_ptr<tk::Label>> history;  // index 0: the number before the newest
  std::shared_ptr<tk::Frame> profit_box, moment, controls_box;
  std::shared_ptr<tk::Button> moment_close;
  std::pair<int, int> moment_pady{10, 0};
  std::map<std::string, std::pair<std::shared_ptr<tk::Frame>, std::shared_ptr<tk::Label>>> chips;
  std::shared_ptr<tk::ProgressBar> goal_bar;
  std::shared_ptr<tk::Widget> scroll;
  // The money block, the controls and the guide.
  std::shared_ptr<tk::Frame> balance_box, check;
  std::shared_ptr<tk::Label> balance, goal_lbl, stop_lbl, step_no, step;
  std::shared_ptr<tk::Button> start, stop, effect, no_effect;
  bool empty() const { return !scroll; }
};

class KvaroApp {
  friend struct ::kvaro::testing::KvaroAppTestAccess;
  // The main screen calls the window's hooks that draw its optional blocks, run its
  // buttons' commands and react to its redraw.
  friend class MainScreen;
  // The compact view calls the window's refresh hook and its window placement.
  friend class CompactView;
  // The update part shows its banner above the main view and its boxes through the window.
  friend class UpdateWindow;
  // The reactions call the window's redraws, its view switch and its lifetime token.
  friend class Reactions;
  // The browser block reaches the shared objects, the runner and the one-click flow.
  friend class BrowserBlock;
  // The one-click part reaches the browser block, the mission start and the dialogs.
  friend class OneClick;
  // The mission part reaches the runner, the event pass, the redraws and the dialogs.
  friend class MissionControl;
  // The server-stored settings keep the strategies of a record for the mission's end.
  friend class CloudSettings;

 public:
  explicit KvaroApp(KvaroAppOptions options = {});
  ~KvaroApp();
  KvaroApp(const KvaroApp&) = delete;
  KvaroApp& operator=(const KvaroApp&) = delete;

  // Runs the Tk event loop until the closing sequence has destroyed the window.
  void mainloop();

  tk::Interp& interp() { return *interp_; }
  tk::Window& root() { return *root_; }
  const std::shared_ptr<AppShared>& shared() const { return shared_; }
  bool window_exists() const;
  // The spin history the profile store appends to: "history/spins.jsonl" of its data folder.
  std::filesystem::path history_path() const;

  // The mission below the window; the window holds it for its whole life.
  MissionRunner& runner() { return *runner_; }
  // Writes a time-stamped line to the activity log (nothing before the main screen).
  void _log_action(const std::string& text);

  // ---- state the window's parts share ----
  // The numbers the table showed, oldest first (at most LAST_NUMBERS_MAX; the reactions
  // keep them).
  const std::vector<int>& last_numbers() const;
  // True while the goal or stop moment is on show.
  bool moment_on_show() const;
  // The view on show ("expanded" or "compact").
  const std::string& view_mode() const { return shell_.view_mode; }
  // The animation engines; null before the main screen is built and after the closing.
  Motion* motion() const { return shell_.motion.get(); }
  ButtonMotion* button_motion() const { return shell_.button_motion.get(); }

  // ---- the one-click panel and its flow (gui/one_click) ----
  OneClickPart& one_click() { return *one_click_; }
  const OneClickPart& one_click() const { return *one_click_; }

  // ---- the reactions (gui/reactions): made with the window, never null ----
  ReactionsPart& reactions() { return *reactions_; }
  // The moments and reactions the compact view, the one-click flow and the mission's
  // start and end call.
  void _moment_clear();
  void _react_table_shown();
  // The automatic table detection hands it every live status it sees.
  bool _react_table_read(const nlohmann::ordered_json& live);
  void _moment_mission_end(const std::string& reason, double session_profit);

  // ---- the window's parts ----
  MainScreen& main_screen() { return *main_screen_; }
  // The parts once built; null before.
  MainScreen* built_screen() const { return main_screen_.get(); }
  CompactView* compact_view() const { return compact_ ? &compact_->view() : nullptr; }
  // The user's settings file in the data folder, opened at the first use.
  UserSettingsFile& user_settings();
  // The profile name the per-user settings are kept under ("default" without a profile).
  std::string _chromium_bet_username() const;

  std::shared_ptr<tk::Label> startup_status() const { return startup_status_; }
  bool main_built() const { return main_built_; }
  bool closing() const { return shared_->closing.load(); }

  // Standard message boxes ("info", "warning", "error", "question"); answers the button.
  std::string _message_box(const std::string& icon, const std::string& title, const std::string& text,
                           const std::string& type = "ok");
  // The modal text input dialog: the typed text, or none when it was cancelled.
  std::optional<std::string> _ask_input(const std::string& title, const std::string& prompt);
  // ---- the browser session and its block of the settings sheet (gui/browser_session) ----
  BrowserPart& browser_block() { return *browser_block_; }

  // ---- the mission's start, stops and end, and a browser mission's confirmation (gui/mission) ----
  MissionPart& mission_control() { return *mission_control_; }

 private:
  // ---- the main screen and the compact view (gui/main_screen, gui/compact) ----
  void _create_main_screen();
  // The built main screen put in or out of the window (its main view packed or not).
  void _show_main_screen(bool shown);
  // The main screen's redraw after an event pass.
  void _update_display();
  // The switch between the views.
  void _set_view_mode(const std::string& mode);
  // A null status: the engine's current one.
  void _compact_refresh(std::shared_ptr<const EngineStatus> status);

  // ---- cross-thread calls: the UI-call pump and the event pass ----
  void _call_on_ui(std::function<void()> fn);  // any thread
  // One drain of the UI-call queue now (its timer drains every UI_PUMP_MS on its own).
  void _pump_ui_calls();
  void _start_gui_timer();
  void _stop_gui_timer();
  // Arms an event pass `ms` ahead when none is pending (producers on the Tk thread).
  void _arm_gui_pass(int ms);
  // Arms a pass for events that arrived while none was pending (after each UI-call drain).
  void _wake_event_pass();
  // The event pass: a batch of the mission's events handled, then the redraw and reactions.
  void _process_gui_queue();

  // ---- closing: the mission thread waited for, the profile closed, the window destroyed ----
  void _on_closing();
  void _finalizar_fechamento();
  void _close_profile();

  // ---- start-up: the runtime, the main screen, the release checks ----
  void _ensure_runtime_components();
  void _go_to_main();
  // The main screen's build, run while the pause before the release check goes by: the
  // runtime, the profile's bankroll and the whole screen, kept out of sight until
  // `_go_to_main` shows it. Once per window; a failure is kept for `_go_to_main`.
  void _prepare_main_screen();
  // The notices of data files set aside or replaced at start-up: each logged, written
  // to the activity log when the main screen exists, and shown once in one dialog.
  void _show_startup_notices();
  void _start_update_checks();
  void _check_for_updates();
  void _check_update_before_main();

  // The window's lifetime token: timers of its parts check it before they run.
  std::weak_ptr<bool> _alive() const { return alive_; }
  // A browser transition or a one-click stage is under way (the demonstration waits).
  bool _transition_under_way() const;

  // The release checks (started once; the next periodic check's timer) and the update
  // part with its banner and dialog (gui/update), made at its first use.
  struct UpdateState {
    bool checks_started = false;
    tk::TimerId next_check = 0;
    std::shared_ptr<UpdatePart> part;
  };
  // The closing sequence: how often it has waited for the mission thread.
  struct ClosingState {
    int attempts = 0;
    bool finished = false;  // the profile closed and the window destroyed
  };
  // The event pass: its pending timer (0: none) and the passes since the last figures.
  struct EventPassState {
    tk::TimerId timer_id = 0;
    int perf_tick_counter = 0;
  };
  // Replacements the window tests install through their friend; all empty in the
  // program, where the window's own behaviour runs.
  struct TestSeams {
    // Answers a message box in place of the dialog.
    std::function<std::string(const std::string& icon, const std::string& title, const std::string& text,
                              const std::string& type)>
        message_box;
    // Told first whenever the mission's end is handled.
    std::function<void()> auto_stopped;
    // Takes an available release in place of the banner.
    std::function<void(const nlohmann::ordered_json&)> update_banner;
    // In place of the main screen's redraw after an event pass.
    std::function<void()> update_display;
    // In place of the compact view's refresh.
    std::function<void(std::shared_ptr<const EngineStatus>)> compact_refresh;
    // Asked first when the insights window is to be made: true when it made one itself.
    std::function<bool()> insights_window;
    // Answers a text input dialog (title, prompt) in place of the dialog; none: cancelled.
    std::function<std::optional<std::string>(const std::string& title, const std::string& prompt)> input_dialog;
    // In place of the browser session's snapshot for the one-click flow.
    std::function<std::optional<session::SessionStatus>()> one_click_status;
  };

  // ---- the server-stored settings and the shared templates (both switched off) ----
  // The load after the main screen and the push after Apply return at once while
  // ENABLE_CLOUD_SETTINGS_SYNC is false; applying a record is built in full.
  void _load_cloud_settings();
  void _apply_cloud_settings(const nlohmann::ordered_json& data);
  void _sync_settings_to_cloud();
  CloudSettingsPart& _cloud_settings();
  // With ENABLE_CLOUD_TEMPLATE_SYNC false: only the activity-log line that it is off.
  void _download_shared_templates();
  void _on_shared_templates_done(int count);
  // The help-desk panel over the process-wide server client; no control offers it.
  std::shared_ptr<SupportPanel> _open_support_panel();

  // ---- the update part (gui/update) ----
  UpdatePart& _update_window();
  void _release_update_widgets();
  bool _update_required();
  void _show_update_banner(const nlohmann::ordered_json& update_data);

  // The event pass's and the closing's writes to the main screen (gui/main_screen); each
  // does nothing before the main screen is built.
  void _update_perf_display(const PerfMetrics& metrics);
  void _show_mission_status(const std::string& status);
  void _show_main_status(const std::string& text, const std::string& color);
  void _set_ledger_unavailable(bool unavailable);
  void _release_screen_widgets();
  // True when a window test's factory made the insights window in place of the real one.
  bool _insights_window_made_by_test() { return seams_.insights_window && seams_.insights_window(); }

  void open_local_profile();
  void on_profile_opened(bool ok, const std::string& message);
  void offer_new_profile();
  void create_local_profile();
  // One event's handler; `needs_update`, `new_numbers`, `bets_confirmed` and `stopped`
  // collect what the pass does after its batch.
  void dispatch(const MissionEvent& event, bool& needs_update, int& new_numbers, int& bets_confirmed, bool& stopped);
  bool update_dialog_open() const;
  bool has_activity() const;

  // The view on show and the animation engines. Declared before the other parts so that
  // the engines are let go after the widgets and the scheduler they animate with.
  struct ShellState {
    std::string view_mode;
    std::unique_ptr<Motion> motion;
    std::unique_ptr<ButtonMotion> button_motion;
  };
  ShellState shell_;
  // The compact view records the view it has put on show.
  void _set_view_shown(const std::string& mode) { shell_.view_mode = mode; }
  KvaroAppOptions options_;
  // The window's parts, declared before the interpreter so that their widgets are let go
  // after it. The reactions are made with the window (never null after the constructor);
  // the main screen when it is built (null before).
  std::unique_ptr<ReactionsPart> reactions_;
  // The main screen is held twice over one ownership: as the window drives it, and as
  // the parts that include its folder reach it (both null before it is made).
  std::shared_ptr<MainScreenPart> screen_part_;
  std::shared_ptr<MainScreen> main_screen_;
  std::unique_ptr<CompactPart> compact_;        // made with the main screen, like it
  std::unique_ptr<BrowserPart> browser_block_;  // made with the window (never null after the constructor)
  std::unique_ptr<OneClickPart> one_click_;     // made with the window (never null after the constructor)
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<TkScheduler> motion_scheduler_;
  std::shared_ptr<tk::UiQueue> ui_queue_;  // other threads reach it through AppShared::call_on_ui
  std::shared_ptr<tk::Window> root_;
  std::shared_ptr<AppShared> shared_;
  std::shared_ptr<MissionRunner> runner_;
  std::unique_ptr<UserSettingsFile> user_settings_;
  std::shared_ptr<tk::Frame> startup_frame_;
  std::shared_ptr<tk::Label> startup_status_;
  std::shared_ptr<tk::Button> create_profile_btn_;
  std::shared_ptr<tk::Frame> main_frame_;
  std::shared_ptr<BackgroundThread> profile_thread_;
  std::shared_ptr<BackgroundThread> login_check_thread_;
  bool main_built_ = false;
  bool go_to_main_ran_ = false;
  bool main_prepared_ = false;
  std::exception_ptr main_prepare_error_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  UpdateState update_;
  // The strategies of a stored record that arrived while a mission ran, kept for its end.
  std::optional<nlohmann::ordered_json> _deferred_cloud_strategies;
  std::unique_ptr<CloudSettingsPart> cloud_settings_;  // made at its first use
  ClosingState closing_;
  EventPassState event_pass_;
  TestSeams seams_;
  std::unique_ptr<MissionPart> mission_control_;  // made with the window (never null after the constructor)
};

// Creates the window with the default mode and runs it until it is closed.
void main_app(KvaroAppOptions options = {});

}  // namespace kvaro::gui
