#include "core/runtime/perf_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecent = 20;
constexpr std::size_t kAlertWindow = 5;

Logger* perf_logger() { return get_logger("core.perf_logger"); }

// printf's fixed notation is correctly rounded (ties to even on the exact binary
// value), as Python's format is; NaN is written without a sign, as Python does.
std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string csv_field(const std::string& f) {
  if (f.find_first_of(",\"\r\n") == std::string::npos) return f;
  std::string out = "\"";
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

template <class T>
void push_bounded(std::deque<T>& q, T value, std::size_t capacity) {
  if (capacity == 0) return;
  if (q.size() == capacity) q.pop_front();
  q.push_back(std::move(value));
}

template <class T>
double mean(const std::deque<T>& q) {
  if (q.empty()) return 0.0;
  double sum = 0.0;
  for (const T& v : q) sum += static_cast<double>(v);  // left to right, as Python's sum()
  return sum / static_cast<double>(q.size());
}

std::string local_time_text(std::chrono::system_clock::time_point t, const char* pattern) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, pattern, &tm));
}

// Creates a file that did not exist before: "perf_<stamp>.csv", else "perf_<stamp>_2.csv", ...
std::FILE* create_session_file(const fs::path& dir, const std::string& stamp, fs::path& path) {
  int err = 0;
  for (int n = 1; n <= 1000; ++n) {
    path = dir / (n == 1 ? "perf_" + stamp + ".csv" : fmt::format("perf_{}_{}.csv", stamp, n));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (std::FILE* f = ::fdopen(fd, "w")) return f;
      err = errno;
      ::close(fd);
      break;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  throw std::system_error(err, std::generic_category(), path.string());
}

}  // namespace

std::vector<std::string> BetCycleMetrics::as_row() const {
  return {timestamp,
          strategy,
          std::to_string(number),
          fixed(confidence, 3),
          fixed(detect_ms, 1),
          fixed(delay_ms, 1),
          fixed(click_ms, 1),
          fixed(total_ms, 1),
          success ? "OK" : "FAIL",
          chip_used,
          std::to_string(clicks_count),
          fixed(bet_amount, 2)};
}

PerformanceLogger::PerformanceLogger(std::size_t max_history, fs::path log_dir)
    : max_history_(max_history), log_dir_(std::move(log_dir)) {}

PerformanceLogger::~PerformanceLogger() { close(); }

void PerformanceLogger::write_row(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += csv_field(fields[i]);
  }
  line += "\r\n";
  if (std::fwrite(line.data(), 1, line.size(), csv_file_) != line.size() || std::fflush(csv_file_) != 0) {
    const int err = errno;
    std::clearerr(csv_file_);
    throw std::system_error(err, std::generic_category(), "gravação");
  }
}

void PerformanceLogger::start_session() {
  close();
  fs::path path;
  try {
    const fs::path dir = log_dir_.empty() ? paths().log_dir : log_dir_;
    csv_file_ = create_session_file(dir, local_time_text(wall_now(), "%Y%m%d_%H%M%S"), path);
    write_row(CSV_HEADERS);
    perf_logger()->info("Performance log: {}", path.string());
  } catch (const std::exception& e) {
    perf_logger()->error("Erro ao criar CSV de performance: {}", e.what());
    if (csv_file_) std::fclose(csv_file_);
    csv_file_ = nullptr;
  }
  AnnotatedLock lock(mutex_);
  csv_path_ = path;
  history_.clear();
  recent_detect_.clear();
  recent_click_.clear();
  recent_total_.clear();
  recent_success_.clear();
  slow_click_count_ = 0;
  total_bets_ = 0;
}

BetCycleMetrics PerformanceLogger::start_cycle(const std::string& strategy, int number, double confidence,
                                               double detect_ms) const {
  using namespace std::chrono;
  const auto now = wall_now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch() - floor<seconds>(now.time_since_epoch()));
  BetCycleMetrics cycle;
  cycle.timestamp = fmt::format("{}.{:03d}", local_time_text(now, "%Y-%m-%d %H:%M:%S"), ms.count());
  cycle.strategy = strategy;
  cycle.number = number;
  cycle.confidence = confidence;
  cycle.detect_ms = detect_ms;
  return cycle;
}

void PerformanceLogger::end_cycle(BetCycleMetrics& cycle, bool success) {
  cycle.success = success;
  cycle.total_ms = cycle.detect_ms + cycle.delay_ms + cycle.click_ms;
  if (csv_file_) {
    try {
      write_row(cycle.as_row());
    } catch (const std::exception& e) {
      perf_logger()->error("Erro ao escrever CSV: {}", e.what());
    }
  }
  AnnotatedLock lock(mutex_);
  push_bounded(history_, cycle, max_history_);
  push_bounded(recent_detect_, cycle.detect_ms, kRecent);
  push_bounded(recent_click_, cycle.click_ms, kRecent);
  push_bounded(recent_total_, cycle.total_ms, kRecent);
  push_bounded(recent_success_, success ? 1 : 0, kRecent);
  ++total_bets_;
  if (cycle.click_ms > 500) ++slow_click_count_;
}

PerfMetrics PerformanceLogger::get_metrics() const {
  AnnotatedLock lock(mutex_);
  PerfMetrics m;
  if (recent_total_.empty()) return m;
  const std::size_t n = std::min(kAlertWindow, recent_click_.size());
  const double alert =
      mean(std::deque<double>(recent_click_.end() - static_cast<std::ptrdiff_t>(n), recent_click_.end()));
  m.alert_level = alert > 1000 ? "critical" : alert > 500 ? "warning" : "ok";
  m.last_delay_ms = 0.0;
  m.last_success = true;
  if (!history_.empty()) {
    const BetCycleMetrics& last = history_.back();
    m.last_detect_ms = last.detect_ms;
    m.last_click_ms = last.click_ms;
    m.last_delay_ms = last.delay_ms;
    m.last_total_ms = last.total_ms;
    m.last_success = last.success;
  }
  m.avg_detect_ms = mean(recent_detect_);
  m.avg_click_ms = mean(recent_click_);
  m.avg_total_ms = mean(recent_total_);
  m.success_rate = recent_success_.empty() ? 100.0 : mean(recent_success_) * 100;
  m.total_bets = total_bets_;
  m.slow_clicks = slow_click_count_;
  return m;
}

void PerformanceLogger::close() {
  if (csv_file_) std::fclose(csv_file_);
  csv_file_ = nullptr;
}

fs::path PerformanceLogger::csv_path() const {
  AnnotatedLock lock(mutex_);
  return csv_path_;
}

}  // namespace kvaro
