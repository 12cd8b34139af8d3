#pragma once
// The parts the mission runs on, as plain interfaces: the screen reader, the play loop,
// the factories that make them for the program.
// None of them knows the window.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/strategies/strategy_keys.hpp"

namespace kvaro {
class LiveNumberSource;
class PerformanceLogger;
}  // namespace kvaro

namespace kvaro::mission {

// The screen reader as the mission holds it (created once the profile is open).
class ScreenReader {
 public:
  virtual ~ScreenReader() = default;
};

// The play loop as the mission drives it. The six callback slots are set on the window
// thread before the mission thread starts and called only on the mission thread.
class PlayLoop {
 public:
  virtual ~PlayLoop() = default;
  std::function<void(int number)> on_new_number;
  std::function<void(StrategyKey strategy, double amount)> on_bet_placed;
  std::function<void(StrategyKey strategy, double amount, const nlohmann::ordered_json& meta)> on_bet_alert;
  std::function<void(const std::string& status)> on_status_change;
  std::function<void(const std::string& error)> on_error;
  std::function<void(const std::string& reason)> on_safety_pause;

  // Ends the loop; stops the attached live source unless asked to keep it. Any thread.
  virtual void stop(bool preserve_live_source = false) = 0;
  virtual std::shared_ptr<LiveNumberSource> live_source() const = 0;
  virtual bool is_paused() const = 0;
  virtual std::shared_ptr<PerformanceLogger> perf_logger() const = 0;
  // Mission thread: the performance-counter time (loop_seconds()) at which the number
  // now being processed was received; none outside its settlement.
  virtual std::optional<double> last_result_received_at() const { return std::nullopt; }
  // Mission thread: the performance-counter time of the result behind the bet now being
  // placed (the loop's bet_result_monotonic); none without one.
  virtual std::optional<double> bet_result_monotonic() const { return std::nullopt; }
};

// How the program makes its screen reader and play loop. A factory that is empty or
// answers null leaves the component absent (the screen path then has nothing to run).
struct RuntimeFactories {
  std::function<std::shared_ptr<ScreenReader>()> screen_capture;
  std::function<std::shared_ptr<PlayLoop>(std::shared_ptr<ScreenReader>)> auto_player;
};

}  // namespace kvaro::mission
