#pragma once
// Diagnostics of browser mode:
// - StageTimer: how long each stage of one operation took, as one log line
//   ("TIMING <label>: a=3ms b=12ms total=16ms"). Used by one operation at a time.
// - ReduvuzeVEDMetrics: the per-controller counters of captured frames,
//   detections, errors, clicks and bets, and their "metrics.json" file. Its
//   operations take the record's own mutex, so the page thread and the threads
//   that ask for clicks may report at the same time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

class StageTimer {
 public:
  using Clock = std::function<double()>;  // seconds
  explicit StageTimer(std::string label, Clock clock = {});

  void mark(const std::string& stage);
  double total_ms() const;
  std::string summary() const;

  std::string label;
  std::vector<std::pair<std::string, double>> stages;

 private:
  Clock _clock;
  double _started;
  double _last;
};

class ReduvuzeVEDMetrics {
 public:
  using WallClock = std::function<double()>;  // seconds since the epoch
  explicit ReduvuzeVEDMetrics(WallClock wall_clock = {});

  void record_frame(double latency_ms, bool detected, std::optional<int> number = std::nullopt,
                    std::optional<std::string> method = std::nullopt);
  void record_error();
  void record_click(std::int64_t count = 1);
  void record_bet(double latency_ms, std::int64_t clicks = 0);

  // The 14 keys in their fixed order.
  nlohmann::ordered_json snapshot() const;
  // Writes the snapshot as JSON indented by 2 (non-ASCII kept, no final line
  // end) into `path`, truncating it in place; creates the missing folders.
  // Throws on any failure.
  void save(const std::string& path) const;

  std::int64_t frames() const;
  std::int64_t errors() const;
  std::int64_t clicks_total() const;

 private:
  WallClock wall_;
  mutable std::mutex mutex_;
  double started_at;
  std::int64_t frames_ = 0;
  std::int64_t detections = 0;
  std::int64_t errors_ = 0;
  double total_latency_ms = 0.0;
  std::optional<int> last_number;
  std::optional<std::string> last_method;
  std::int64_t bet_count = 0;
  std::int64_t clicks_total_ = 0;
  double bet_latency_ms_total = 0.0;
  std::optional<double> last_bet_at;
};

}  // namespace kvaro
