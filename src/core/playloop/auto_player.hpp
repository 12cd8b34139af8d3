#pragma once
// The play loop object: the run and pause flags the window shares with the loop, the
// live number source that replaces screen reading in browser mode, the performance log,
// the callbacks through which the loop reports, the loop itself (run_auto_loop,
// which reaches a bet's road only through its BetRoad), its stop-aware waits, and
// screen-mode bet placement by mouse clicks on the calibrated points.
//
// Thread contract:
// - run_auto_loop and everything it calls (waits, placement, the road, the callbacks)
//   run on the mission thread. The callback fields are set by the window before the
//   first run and not changed while a loop runs.
// - stop(), pause(), resume(), the flags, pause_reason(), set_live_source() and
//   live_source() may be called from any thread (atomics and one mutex).
// - last_result_received_at and bet_result_monotonic are written and read on the
//   mission thread only (the window reads them from inside its callbacks).
// - Every wait of the loop ends within 0.5 s of stop() or of the road's should_stop
//   turning true, the screen wait for a number included (should_stop is then also
//   asked from a short-lived watcher thread, so it must be safe to call from any
//   thread). The pacing inside one bet's click sequence is not interrupted: a bet goes
//   out whole or stops only on a lost casino window or a mouse error.
// - The ScreenCapture, the platform and the live source must outlive the object.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/recommendation.hpp"
#include "core/live_source/live_number_feed.hpp"
#include "core/platform/platform.hpp"
#include "core/playloop/bet_refusal.hpp"
#include "core/playloop/bet_road.hpp"
#include "core/runtime/perf_log.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/strategies/chips/chip_composition.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

// The chips the screen path composes bets from: the calibrated chips at a valid
// point, in the calibration's order, with its base chip and click limit.
ChipSet calibrated_chips(const CalibrationConfig& config);

// The record handed with a bet alert.
struct BetAlertMeta {
  double detected_at = 0.0;  // wall-clock seconds of the number
  double detect_ms = 0.0;
  double delay_cfg = 0.0;
  double total_ms = 0.0;  // from the number to the alert
  Recommendation rec;
};

// A bet stopped in the middle of its clicks: chips may be on the table, nothing of it
// was confirmed or released.
struct PartialPlacement {
  StrategyKey strategy = StrategyKey::divu;
  double amount = 0.0;  // the whole stake the bet was to place
  friend bool operator==(const PartialPlacement&, const PartialPlacement&) = default;
};

// The round-state probe the wait for bets to open asks (see BetRoad::bets_open).
using BetsOpenFn = std::function<std::optional<RoundState>(LoopClock::time_point deadline)>;

// How one run of the loop goes besides its road.
struct LoopOptions {
  // A continuous session (a browser mission that is not an observation): an error in a
  // cycle backs off and the loop goes on, an empty wait never ends it, and a round in
  // its last seconds drops only its signal.
  bool continuous = false;
};

struct AutoPlayerOptions {
  Platform* platform = nullptr;         // null: platform()
  std::filesystem::path perf_log_dir;   // empty: the program's log folder
  std::optional<bool> mouse_available;  // null: the screen frame's XTest flag
};

class AutoPlayer {
 public:
  explicit AutoPlayer(ScreenCapture& screen_capture, const AutoPlayerOptions& options = {});
  AutoPlayer(const AutoPlayer&) = delete;
  AutoPlayer& operator=(const AutoPlayer&) = delete;

  // ---- control (any thread) ---------------------------------------------------------
  // Ends the loop at its next test; stops the live source unless it is preserved.
  void stop(bool preserve_live_source = false);
  void pause(const std::string& reason = "Pausa manual") KVARO_EXCLUDES(pause_mutex_);
  void resume() KVARO_EXCLUDES(pause_mutex_);
  bool is_running() const { return is_running_.load(); }
  bool is_paused() const { return is_paused_.load(); }
  std::string pause_reason() const KVARO_EXCLUDES(pause_mutex_);
  void set_live_source(std::shared_ptr<LiveNumberFeed> source) { live_source_.store(std::move(source)); }
  std::shared_ptr<LiveNumberFeed> live_source() const { return live_source_.load(); }

  ScreenCapture& capture() { return capture_; }
  PerformanceLogger& perf_logger() { return *perf_logger_; }

  // For tests of the waits outside a loop: the flag the loop sets when it starts.
  void TEST_set_running(bool on) { is_running_ = on; }

  // ---- callbacks (set by the window before the first run) ---------------------------
  std::function<void(int)> on_new_number;
  std::function<void(StrategyKey, double)> on_bet_placed;
  std::function<void(StrategyKey, double, const BetAlertMeta&)> on_bet_alert;
  std::function<void(const std::string&)> on_status_change;
  std::function<void(const std::string&)> on_error;
  std::function<void(const std::string&)> on_safety_pause;
  // Before the error text of a bet stopped in the middle of its clicks (the loop then
  // ends): what the caller acts on; the text is for the user.
  std::function<void(const PartialPlacement&)> on_partial_placement;

  // Mission thread only (see the thread contract).
  std::optional<double> last_result_received_at;  // LoopClock seconds
  std::optional<double> bet_result_monotonic;     // LoopClock seconds

  // ---- the loop ------------------------------------------------------------------------
  // Runs until stopped; every bet takes `road` (which must outlive the call).
  void run_auto_loop(BetRoad& road, LoopOptions options = {});

  // ---- notifications and safety --------------------------------------------------------
  void notify_status(const std::string& status, bool log = true);
  void notify_error(const std::string& error);
  void notify_safety_pause(const std::string& reason);
  bool check_safety();

  // ---- waits ---------------------------------------------------------------------------
  // True when the whole time passed; false when stopped (tests every 20 ms).
  bool precise_wait(double seconds, const std::function<bool()>& should_stop);
  void sleep_interruptible(double seconds, const std::function<bool()>& should_stop, double slice_s = 0.25);
  // Browser mode: the next number of the live source, in slices that notice a stop.
  // `between`: run after every slice that brought no number.
  LiveNumberFeed::Result wait_result_interruptible(const std::function<bool()>& should_stop, double timeout = 120.0,
                                                   double slice_s = 0.5, const std::function<void()>& between = {});
  // Restarts a source proven stopped, at most every 10 s; returns the last attempt time.
  std::optional<double> revive_live_source(double now, std::optional<double> last_attempt);
  bool live_source_stopped();
  // (proceed, mode): "dom", "fallback", "closing", "expired" or "stopped".
  std::pair<bool, std::string> wait_for_bets_open(double t_detected, const BetsOpenFn& bets_open,
                                                  const std::function<bool()>& should_stop);
  // Screen mode: the next number read from the screen (up to `timeout` s), ending
  // within about 0.1 s of a stop.
  std::pair<std::optional<int>, double> wait_screen_result(const std::function<bool()>& should_stop,
                                                           double timeout = 120.0);

  // ---- screen placement ------------------------------------------------------------------
  // The placement method of `rec`'s strategy for `bet_size` (an unknown strategy is
  // logged and refused); errors of the placement pass through.
  PlacementOutcome place_screen_bet(const Recommendation& rec, double bet_size);
  PlacementOutcome place_divu_bet(const std::string& target_color, double bet_amount);
  PlacementOutcome place_rirudi_bet(const std::string& target_block, double bet_amount);
  PlacementOutcome place_reraza_bet(const std::string& target_parity, double bet_amount);
  // `expected_stake`: the stake the recommendation reserved; when given it must equal
  // the five streets at the level's amount, or nothing is clicked.
  PlacementOutcome place_original_bet(int level, std::optional<double> expected_stake = std::nullopt);
  PlacementOutcome place_ardelo_bet(const std::vector<int>& dozens, double bet_per_dozen,
                                    std::optional<double> expected_total = std::nullopt);
  PlacementOutcome place_rerive_bet(const std::vector<int>& columns, double bet_per_column,
                                    std::optional<double> expected_total = std::nullopt);

  // Click execution. Both refuse (false, no click) when a chip or target is not
  // calibrated; they re-check the casino window before each chip selection and before
  // each burst of target clicks and throw WindowNotActiveError when it is lost; mouse
  // errors (the fail-safe included) pass through.
  bool execute_chip_clicks(const ChipSequence& sequence, const ClickPosition& position);
  bool place_on_positions(const ChipSequence& sequence, const std::vector<std::optional<ClickPosition>>& positions);

  // Runs a placement up to `max_retries` + 1 times, 0.2 s apart, until it answers
  // placed; errors it throws count as failed attempts. A placement that made target
  // clicks (partial, or an error after a target click) is never tried again and
  // answers partial at once: chips may be on the table.
  PlacementOutcome safe_bet_execute(const std::function<PlacementOutcome()>& placement, int max_retries = 1);
  static constexpr double kRetryWaitS = 0.2;

  // One click through the mouse automation: fail-safe corner test, then the click.
  // `target`: the click puts a chip on a bet spot (counted for partial placements).
  void mouse_click(int x, int y, bool target = false);
  bool mouse_available() const { return mouse_available_; }

  // Target clicks made by the placement under way (a partial placement has some).
  int target_clicks_made() const { return target_clicks_made_; }

  // The calibration problems of the active strategies, in their fixed order.
  std::vector<std::string> validate_calibration_for_strategies(const std::vector<std::string>& active) const;

  // Constants.
  static constexpr double kClearPauseS = 0.12;
  static constexpr double kChipWaitSingleS = 0.08;
  static constexpr double kChipWaitMultiS = 0.1;
  static constexpr double kTargetWaitS = 0.03;
  static constexpr double kBetsOpenPollS = 0.05;
  static constexpr double kBetsOpenCallLimitS = 0.5;
  static constexpr double kStartupUncoverS = 5.0;
  // How long the start's first look goes on reading the table when it reads no number.
  static constexpr double kStartupLookS = 1.0;
  static constexpr std::array<int, 3> kOriginalLevelValues{5, 30, 180};

 private:
  struct LoopState;
  // One run: its road, its options and the road's stop test as the waits take it.
  struct LoopRun {
    BetRoad& road;
    bool continuous;
    std::function<bool()> should_stop;
  };
  enum class CycleEnd { next, leave };
  CycleEnd run_cycle(const LoopRun& p, LoopState& st);
  CycleEnd bet_step(const LoopRun& p, LoopState& st, const Recommendation& rec, int number, double detect_ms,
                    double t_detected, double t_detected_wall, bool live);
  // The steps of one cycle, in the order run_cycle and bet_step take them.
  // False when a stop came during the pause.
  bool wait_out_pause(const LoopRun& p);
  CycleEnd after_empty_wait(const LoopRun& p, LoopState& st, bool live, double t_wait);
  void announce_number(int number, double detect_ms);
  void settle_number(const LoopRun& p, int number, double received_at);
  // False when a stop came while waiting for the table to open.
  bool reread_balance_when_open(const LoopRun& p, double t_detected, Recommendation& rec);
  CycleEnd stop_on_recommendation(const LoopRun& p, const Recommendation& rec);
  // How the cycle ends when the wait before the bet ends it; nothing when the bet goes on.
  std::optional<CycleEnd> wait_to_bet(const LoopRun& p, const Recommendation& rec, const std::string& shown,
                                      double remaining, double t_detected, BetCycleMetrics& perf);
  // The road's placement; a failure is logged and counts as refused.
  BetPlacement place_recommendation(const LoopRun& p, const Recommendation& rec, double bet_size);
  double amount_placed(const BetPlacement& placement, const std::string& shown, double bet_size);
  bool confirm_placement(const LoopRun& p, const Recommendation& rec, double bet_size, bool bet_success);
  void report_bet_outcome(const LoopRun& p, const Recommendation& rec, double bet_size, bool bet_success,
                          double detect_ms, const BetCycleMetrics& perf, double total_final_ms);
  // Seeds the detection state from one read of the table (see kStartupLookS).
  void prime_screen_detector(const std::function<bool()>& should_stop);
  // Whether a window of this process, its window manager's frame and title bar
  // included, is on the screen over the calibrated result region or the previous-result
  // region.
  bool own_window_over_result();
  // The start's first look waits (at most kStartupUncoverS) until none does.
  void wait_for_table_uncovered(const std::function<bool()>& should_stop);
  // After a partial placement: one clear click, only when the clear point is
  // calibrated and the casino window is in front. Never throws.
  void clear_after_partial();

  struct SingleTarget;
  PlacementOutcome place_single(const SingleTarget& t, const std::string& target, double bet_amount);
  PlacementOutcome place_sections(StrategyKey strategy, const PositionMap& map, const std::vector<int>& sections,
                                  const std::array<const char*, 3>& keys, double per_target,
                                  std::optional<double> expected_total);
  PlacementOutcome failed_placement(const std::string& prefix, const std::string& what);
  void click_clear_if_calibrated(const CalibrationConfig& config);
  void ensure_window_for_clicks();
  void pace(double seconds);
  void report_placed(StrategyKey strategy, double amount, const std::string& line);

  ScreenCapture& capture_;
  Platform& platform_;
  std::unique_ptr<PerformanceLogger> perf_logger_;
  bool mouse_available_;
  std::atomic<bool> is_running_{false};
  std::atomic<bool> is_paused_{false};
  mutable AnnotatedMutex pause_mutex_;  // is_paused_ is written under it too
  std::string pause_reason_ KVARO_GUARDED_BY(pause_mutex_);
  std::atomic<std::shared_ptr<LiveNumberFeed>> live_source_;
  int target_clicks_made_ = 0;
};

}  // namespace kvaro
