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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/annotated_mutex.hpp"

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
                    std::optional<std::string> method = std::nullopt) KVARO_EXCLUDES(mutex_);
  void record_error() KVARO_EXCLUDES(mutex_);
  void record_click(std::int64_t count = 1) KVARO_EXCLUDES(mutex_);
  void record_bet(double latency_ms, std::int64_t clicks = 0) KVARO_EXCLUDES(mutex_);

  // The 14 keys in their fixed order.
  nlohmann::ordered_json snapshot() const KVARO_EXCLUDES(mutex_);
  // Writes the snapshot as JSON indented by 2 (non-ASCII kept, no final line
  // end) into `path`, truncating it in place; creates the missing folders.
  // Throws on any failure.
  void save(const std::string& path) const KVARO_EXCLUDES(mutex_);

  std::int64_t frames() const KVARO_EXCLUDES(mutex_);
  std::int64_t errors() const KVARO_EXCLUDES(mutex_);
  std::int64_t clicks_total() const KVARO_EXCLUDES(mutex_);

 private:
  WallClock wall_;
  mutable AnnotatedMutex mutex_;
  double started_at KVARO_GUARDED_BY(mutex_);
  std::int64_t frames_ KVARO_GUARDED_BY(mutex_) = 0;
  std::int64_t detections KVARO_GUARDED_BY(mutex_) = 0;
  std::int64_t errors_ KVARO_GUARDED_BY(mutex_) = 0;
  double total_latency_ms KVARO_GUARDED_BY(mutex_) = 0.0;
  std::optional<int> last_number KVARO_GUARDED_BY(mutex_);
  std::optional<std::string> last_method KVARO_GUARDED_BY(mutex_);
  std::int64_t bet_count KVARO_GUARDED_BY(mutex_) = 0;
  std::int64_t clicks_total_ KVARO_GUARDED_BY(mutex_) = 0;
  double bet_latency_ms_total KVARO_GUARDED_BY(mutex_) = 0.0;
  std::optional<double> last_bet_at KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro
