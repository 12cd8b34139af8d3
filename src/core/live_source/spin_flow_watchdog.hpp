#pragma once
// Notices when the live table stops delivering results. It sees only the live
// number source's result counter and the times its caller passes in (seconds of
// one monotonic clock of the caller's choice); it reads no clock, logs nothing
// and has no effect outside its own fields.
//
// Not thread-safe: its one owner serialises every reset() and observe().
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

inline constexpr std::string_view WAITING = "waiting";
inline constexpr std::string_view LIVE = "live";
inline constexpr std::string_view STALLED_WARN = "stalled_warn";
inline constexpr std::string_view STALLED_STOP = "stalled_stop";

struct FlowState {
  std::string_view state;       // one of the four states above
  double seconds_since_result;  // since the last result, or the reset; never negative
  double typical_interval_s;    // the typical interval the verdict used
  bool operator==(const FlowState&) const = default;
};

// A count as the status reports it: a non-negative integer (not a boolean); none
// for anything else.
std::optional<std::int64_t> _valid_count(const nlohmann::json& value);

class SpinFlowWatchdog {
 public:
  static constexpr std::size_t MIN_SAMPLES = 5;
  static constexpr std::size_t MAX_SAMPLES = 10;
  static constexpr double FLOOR_S = 25.0;
  static constexpr double CEILING_S = 60.0;

  explicit SpinFlowWatchdog(double typical_interval_s = 37.0, double warn_factor = 2.5, double stop_factor = 5.0);

  // Restarts the watch at `now`; `baseline_count` (none or negative: 0) is the count
  // already seen, which is no spin.
  void reset(double now, std::optional<std::int64_t> baseline_count = std::nullopt);
  // Takes the current result count (none: no news) and classifies the flow. A count
  // below the baseline re-baselines (the source was restarted).
  FlowState observe(std::optional<std::int64_t> result_count, double now);
  // The median of the recent intervals within [25, 60] s once five are known;
  // the constructor's interval before that.
  double typical_interval_s() const;

 private:
  double default_interval_;
  double warn_factor_;
  double stop_factor_;
  std::deque<double> intervals_;
  std::int64_t last_count_ = 0;
  double clock_start_ = 0.0;
  std::optional<double> last_result_at_;
};

}  // namespace kvaro
