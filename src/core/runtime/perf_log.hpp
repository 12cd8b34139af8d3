#pragma once
// Per-bet-cycle performance log: one CSV file per play-loop session in the log folder
// ("perf_<start time>.csv") and rolling figures for the window's performance line.
// It only records; it never influences betting, and no operation throws.
//
// Thread contract: the mission thread calls start_session, start_cycle, end_cycle and
// close, and is the only user of the file and of a cycle record before it is ended;
// get_metrics may be called from any thread. All figures are guarded by one mutex.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/annotated_mutex.hpp"

namespace kvaro {

// One bet cycle, in the file's column order.
struct BetCycleMetrics {
  std::string timestamp;  // local start time to the millisecond: "2025-01-02 03:04:05.678"
  std::string strategy;
  int number = -1;
  double confidence = 0.0;
  double detect_ms = 0.0;
  double delay_ms = 0.0;
  double click_ms = 0.0;
  double total_ms = 0.0;  // set by end_cycle
  bool success = false;   // set by end_cycle
  std::string chip_used;
  int clicks_count = 0;
  double bet_amount = 0.0;

  // The twelve values of the cycle's CSV row.
  std::vector<std::string> as_row() const;
};

inline const std::vector<std::string> CSV_HEADERS = {"timestamp", "strategy",  "number",       "confidence",
                                                     "detect_ms", "delay_ms",  "click_ms",     "total_ms",
                                                     "success",   "chip_used", "clicks_count", "bet_amount"};

// The summary for the window. Before any cycle of the session has ended it holds the
// ten entries of the empty answer: last_delay_ms and last_success are then absent.
struct PerfMetrics {
  double last_detect_ms = 0;
  double last_click_ms = 0;
  std::optional<double> last_delay_ms;
  double last_total_ms = 0;
  std::optional<bool> last_success;
  double avg_detect_ms = 0;
  double avg_click_ms = 0;
  double avg_total_ms = 0;
  double success_rate = 100.0;
  std::int64_t total_bets = 0;
  std::int64_t slow_clicks = 0;
  std::string alert_level = "ok";  // "ok", "warning" or "critical"
};

class PerformanceLogger {
 public:
  // log_dir: the folder of the session files; empty: paths().log_dir.
  explicit PerformanceLogger(std::size_t max_history = 50, std::filesystem::path log_dir = {});
  ~PerformanceLogger();
  PerformanceLogger(const PerformanceLogger&) = delete;
  PerformanceLogger& operator=(const PerformanceLogger&) = delete;

  // Closes any open file, creates a new one with its header row (never replacing a file
  // of the same name: a second session in the same second gets "_2", "_3", ...) and
  // clears the figures. When the file cannot be created the session goes on without.
  void start_session() KVARO_EXCLUDES(mutex_);
  BetCycleMetrics start_cycle(const std::string& strategy, int number, double confidence, double detect_ms) const;
  // Completes the cycle (success, total_ms), writes its row and counts it.
  void end_cycle(BetCycleMetrics& cycle, bool success) KVARO_EXCLUDES(mutex_);
  PerfMetrics get_metrics() const KVARO_EXCLUDES(mutex_);
  // Closes the file; the figures stay until the next start_session.
  void close();

  // The current (or last) session's file; empty before the first session.
  std::filesystem::path csv_path() const KVARO_EXCLUDES(mutex_);

 private:
  void write_row(const std::vector<std::string>& fields);

  std::size_t max_history_;
  std::filesystem::path log_dir_;
  std::FILE* csv_file_ = nullptr;  // mission thread only

  mutable AnnotatedMutex mutex_;  // guards everything below
  std::filesystem::path csv_path_ KVARO_GUARDED_BY(mutex_);
  std::deque<BetCycleMetrics> history_ KVARO_GUARDED_BY(mutex_);
  std::deque<double> recent_detect_ KVARO_GUARDED_BY(mutex_);
  std::deque<double> recent_click_ KVARO_GUARDED_BY(mutex_);
  std::deque<double> recent_total_ KVARO_GUARDED_BY(mutex_);
  std::deque<int> recent_success_ KVARO_GUARDED_BY(mutex_);
  std::int64_t slow_click_count_ KVARO_GUARDED_BY(mutex_) = 0;
  std::int64_t total_bets_ KVARO_GUARDED_BY(mutex_) = 0;
};

}  // namespace kvaro
