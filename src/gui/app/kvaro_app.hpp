#pragma once
// KvaroApp: the program's main window. It shows the splash while it creates the profile
// store, the session service and the strategy engine, opens the single local profile
// off the window thread, builds the main screen, carries every background thread's
// results to the window thread through its two queues, turns events into what the
// window shows, and closes everything in order.
//
// Thread contract: construct, run and destroy on one thread (the Tk thread); every
// member function is for that thread unless it says otherwise. Other threads reach the
// window only through shared() (the queues, flags and engine objects it holds jointly
// with them) and _call_on_ui. Ownership: the window owns its Tk interpreter and widgets;
// everything a background thread may touch lives in the AppShared block, which the
// threads hold too (see background_thread.hpp).
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/perf_log.hpp"
#include "core/profiles/operational_session.hpp"
#include "gui/app/app_shared.hpp"
#include "gui/app/background_thread.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"

namespace kvaro {
class LiveNumberSource;
}

namespace kvaro::tk {
class Window;
class Frame;
class Label;
class Button;
class Textbox;
}  // namespace kvaro::tk

namespace kvaro::gui {

class SplashScreen;

// The screen reader as the window holds it (created once the profile is open).
class ScreenReader {
 public:
  virtual ~ScreenReader() = default;
};

// The play loop as the window drives it. The six callback slots are set on the window
// thread before the mission thread starts and called only on the mission thread.
class PlayLoop {
 public:
  virtual ~PlayLoop() = default;
  std::function<void(int number)> on_new_number;
  std::function<void(const std::string& strategy, double amount)> on_bet_placed;
  std::function<void(const std::string& strategy, double amount, const nlohmann::ordered_json& meta)> on_bet_alert;
  std::function<void(const std::string& status)> on_status_change;
  std::function<void(const std::string& error)> on_error;
  std::function<void(const std::string& reason)> on_safety_pause;

  // Ends the loop; stops the attached live source unless asked to keep it. Any thread.
  virtual void stop(bool preserve_live_source = false) = 0;
  virtual std::shared_ptr<LiveNumberSource> live_source() const = 0;
  virtual bool is_paused() const = 0;
  virtual std::shared_ptr<PerformanceLogger> perf_logger() const = 0;
};

// How the window makes its screen reader and play loop. A factory that is empty or
// answers null leaves the component absent (the screen path then has nothing to run).
struct RuntimeFactories {
  std::function<std::shared_ptr<ScreenReader>()> screen_capture;
  std::function<std::shared_ptr<PlayLoop>(std::shared_ptr<ScreenReader>)> auto_player;
};

// The browser table session as closing and the event pass use it.
class BrowserSessionHandle {
 public:
  virtual ~BrowserSessionHandle() = default;
  virtual std::any snapshot_status() = 0;
  virtual std::string session_id(const std::any& status) const = 0;
  virtual bool same_status(const std::any& a, const std::any& b) const = 0;
  // Disarms real betting and stops the browser; throws when the browser does not stop.
  virtual void close() = 0;
};

// Asks the release service for the latest release: the release record when one newer
// than this version is available, nothing when none is; throws when the service cannot
// be reached. Runs on a background thread.
using ReleaseCheck = std::function<std::optional<nlohmann::ordered_json>()>;
// The release service of this build: it cannot be reached.
ReleaseCheck unreachable_release_service();

struct KvaroAppOptions {
  OperationalMode operational_mode = OperationalMode::LOCAL;
  std::filesystem::path data_dir;  // empty: the program's data folder
  RuntimeFactories runtime;
  ReleaseCheck release_check = unreachable_release_service();
  // The longest time the main screen waits for the release check after the profile is
  // open; past it the main screen is built and a late release shows its banner after.
  std::chrono::milliseconds pre_main_check_limit{3000};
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
inline constexpr std::chrono::milliseconds CLOSE_FIRST_WAIT{1500};
inline constexpr std::chrono::milliseconds CLOSE_CHECK_WAIT{50};
inline constexpr int CLOSE_CHECK_MS = 200;
inline constexpr int CLOSE_MAX_CHECKS = 15;

class KvaroApp {
 public:
  explicit KvaroApp(KvaroAppOptions options = {});
  virtual ~KvaroApp();
  KvaroApp(const KvaroApp&) = delete;
  KvaroApp& operator=(const KvaroApp&) = delete;

  // Runs the Tk event loop until the closing sequence has destroyed the window.
  void mainloop();

  tk::Interp& interp() { return *interp_; }
  tk::Window& root() { return *root_; }
  const std::shared_ptr<AppShared>& shared() const { return shared_; }
  bool window_exists() const;

  // ---- cross-thread calls (13.102) ----
  void _call_on_ui(std::function<void()> fn);  // any thread
  void _pump_ui_calls();
  void _start_gui_timer();
  void _stop_gui_timer();
  // Arms an event pass `ms` ahead when none is pending (producers on the Tk thread).
  void _arm_gui_pass(int ms);
  // The play loop's six callbacks: mission thread; they only post events.
  void _on_auto_number(int number);
  void _on_auto_bet(const std::string& strategy, double amount);
  void _on_auto_bet_alert(const std::string& strategy, double amount, const nlohmann::ordered_json& meta);
  void _on_auto_status(const std::string& status);
  void _on_auto_error(const std::string& error);
  void _on_safety_pause(const std::string& reason);

  // ---- event dispatch (13.103) ----
  void _process_gui_queue();
  void _log_action(const std::string& text);

  // ---- closing (13.104) ----
  void _on_closing();
  void _finalizar_fechamento();

  // ---- start-up (13.101) ----
  void _ensure_runtime_components();
  void _go_to_main();
  void _start_update_checks();
  void _check_for_updates();
  void _check_update_before_main();

  // ---- state (see the members table of the start-up) ----
  std::shared_ptr<ScreenReader> screen_capture;
  std::shared_ptr<PlayLoop> auto_player;
  std::shared_ptr<BackgroundThread> auto_thread;
  std::vector<int> last_numbers;
  bool _left_visible = true;
  bool _right_visible = true;
  tk::TimerId _gui_timer_id = 0;
  std::shared_ptr<BrowserSessionHandle> _chromium_session;
  std::any _chromium_status;
  std::string _chromium_status_text;  // the browser status line's text
  bool _chromium_busy = false;
  bool _chromium_backend_selected = false;
  std::string _mission_backend = "generic";
  bool _stop_requested = false;
  bool _close_browser_after_stop = false;
  std::uint64_t _chromium_worker_token = 0;
  std::optional<std::string> _one_click_stage;
  std::uint64_t _one_click_token = 0;
  std::optional<std::uint64_t> _mission_token;
  std::any _balance_proof_prompt;
  int _perf_tick_counter = 0;
  int _close_attempts = 0;
  bool _update_checks_started = false;
  std::shared_ptr<tk::Window> _update_dialog;  // the open update dialog's window
  std::string _view_mode;
  std::unique_ptr<Motion> _motion;

  // Widgets of the main screen (absent until it is built).
  std::shared_ptr<tk::Label> main_status;
  std::shared_ptr<tk::Label> auto_status_lbl;
  std::shared_ptr<tk::Label> safety_indicator;
  std::shared_ptr<tk::Label> perf_label;
  std::shared_ptr<tk::Textbox> log_textbox;
  std::shared_ptr<tk::Label> startup_status() const { return startup_status_; }
  bool main_built() const { return main_built_; }
  bool closing() const { return shared_->closing.load(); }

 protected:
  // Parts that later pieces of the window fill in: the main screen's panels, the
  // reactions, the compact view, the browser session and the one-click flow, the
  // mission's end and the update banner. Here they do the least the shell needs.
  virtual void _apply_window_mode(const std::string& mode);
  virtual void _create_main_screen();
  virtual void _update_display();
  virtual void _update_perf_display(const PerfMetrics& metrics);
  virtual void _react_number();
  virtual void _react_bet_confirmed();
  virtual void _react_settled(const std::vector<std::any>& args);
  virtual void _on_auto_stopped();
  virtual void _on_chromium_status_event(const std::vector<std::any>& args);
  virtual void _one_click_on_balance(const std::vector<std::any>& args);
  virtual void _one_click_refresh();
  virtual void _one_click_auto_open();
  virtual void _apply_chromium_status(const std::any& status, const std::string& error);
  virtual void _stop_reduvuze_ved();
  virtual void _close_observation_report(const std::string& reason);
  virtual void _show_update_banner(const nlohmann::ordered_json& update_data);
  virtual void _handle_update_progress(const std::vector<std::any>& args);
  virtual void _handle_update_downloaded(const std::vector<std::any>& args);
  virtual void _handle_update_error(const std::vector<std::any>& args);

 private:
  void open_local_profile();
  void on_profile_opened(bool ok, const std::string& message);
  void offer_new_profile();
  void create_local_profile();
  void dispatch(GuiEvent& event, bool& needs_update, int& new_numbers, int& bets_confirmed, bool& stopped);
  bool update_dialog_open() const;
  bool has_activity() const;

  KvaroAppOptions options_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<TkScheduler> motion_scheduler_;
  std::shared_ptr<tk::Window> root_;
  std::shared_ptr<AppShared> shared_;
  std::shared_ptr<tk::Frame> startup_frame_;
  std::shared_ptr<tk::Label> startup_status_;
  std::shared_ptr<tk::Button> create_profile_btn_;
  std::shared_ptr<tk::Frame> main_frame_;
  std::shared_ptr<BackgroundThread> profile_thread_;
  std::shared_ptr<BackgroundThread> login_check_thread_;
  bool main_built_ = false;
  bool go_to_main_ran_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Creates the window with the default mode and runs it until it is closed.
void main_app();

}  // namespace kvaro::gui
