#include "reduvuze_ved/controller/metrics.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "util/pyjson.hpp"
#include "util/steady_clock.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {
namespace {

double wall_seconds() { return time_now(); }
// "{:.0f}": round half to even on the exact binary value.
std::string no_decimals(double v) { return fmt::format("{:.0f}", v); }

}  // namespace

StageTimer::StageTimer(std::string label_, Clock clock)
    : label(std::move(label_)), _clock(clock ? std::move(clock) : Clock(monotonic_seconds)) {
  _started = _clock();
  _last = _started;
}

void StageTimer::mark(const std::string& stage) {
  const double now = _clock();
  stages.emplace_back(stage, (now - _last) * 1000.0);
  _last = now;
}

double StageTimer::total_ms() const { return (_last - _started) * 1000.0; }

std::string StageTimer::summary() const {
  std::string parts;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (i) parts += ' ';
    parts += stages[i].first + "=" + no_decimals(stages[i].second) + "ms";
  }
  return "TIMING " + label + ": " + parts + " total=" + no_decimals(total_ms()) + "ms";
}

ReduvuzeVEDMetrics::ReduvuzeVEDMetrics(WallClock wall_clock)
    : wall_(wall_clock ? std::move(wall_clock) : WallClock(wall_seconds)), started_at(wall_()) {}

void ReduvuzeVEDMetrics::record_frame(double latency_ms, bool detected, std::optional<int> number,
                                      std::optional<std::string> method) {
  AnnotatedLock lock(mutex_);
  ++frames_;
  total_latency_ms += std::max(0.0, latency_ms);
  if (detected) {
    ++detections;
    last_number = number;
    last_method = std::move(method);
  }
}

void ReduvuzeVEDMetrics::record_error() {
  AnnotatedLock lock(mutex_);
  ++errors_;
}

void ReduvuzeVEDMetrics::record_click(std::int64_t count) {
  AnnotatedLock lock(mutex_);
  clicks_total_ += std::max<std::int64_t>(0, count);
}

void ReduvuzeVEDMetrics::record_bet(double latency_ms, std::int64_t clicks) {
  const double now = wall_();
  AnnotatedLock lock(mutex_);
  ++bet_count;
  bet_latency_ms_total += std::max(0.0, latency_ms);
  clicks_total_ += std::max<std::int64_t>(0, clicks);
  last_bet_at = now;
}

std::int64_t ReduvuzeVEDMetrics::frames() const {
  AnnotatedLock lock(mutex_);
  return frames_;
}
std::int64_t ReduvuzeVEDMetrics::errors() const {
  AnnotatedLock lock(mutex_);
  return errors_;
}
std::int64_t ReduvuzeVEDMetrics::clicks_total() const {
  AnnotatedLock lock(mutex_);
  return clicks_total_;
}

nlohmann::ordered_json ReduvuzeVEDMetrics::snapshot() const {
  const double now = wall_();
  AnnotatedLock lock(mutex_);
  const double elapsed = std::max(0.001, now - started_at);
  const double f = static_cast<double>(frames_);
  nlohmann::ordered_json s;
  s["frames"] = frames_;
  s["detections"] = detections;
  s["errors"] = errors_;
  s["detection_rate"] = frames_ ? static_cast<double>(detections) / f : 0.0;
  s["avg_latency_ms"] = frames_ ? total_latency_ms / f : 0.0;
  s["fps"] = f / elapsed;
  s["uptime_seconds"] = elapsed;
  s["last_number"] = last_number ? nlohmann::ordered_json(*last_number) : nlohmann::ordered_json(nullptr);
  s["last_method"] = last_method ? nlohmann::ordered_json(*last_method) : nlohmann::ordered_json(nullptr);
  s["bet_count"] = bet_count;
  s["clicks_total"] = clicks_total_;
  s["bet_latency_avg_ms"] = bet_count ? bet_latency_ms_total / static_cast<double>(bet_count) : 0.0;
  s["clicks_per_bet"] = bet_count ? static_cast<double>(clicks_total_) / static_cast<double>(bet_count) : 0.0;
  s["last_bet_at"] = last_bet_at ? nlohmann::ordered_json(*last_bet_at) : nlohmann::ordered_json(nullptr);
  return s;
}

void ReduvuzeVEDMetrics::save(const std::string& path) const {
  const auto absolute = std::filesystem::absolute(path);
  std::filesystem::create_directories(absolute.parent_path());
  JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  const std::string text = json_dumps(snapshot(), options);
  std::ofstream out(absolute, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("nao consegui abrir " + absolute.string());
  out << text;
  out.close();
  if (!out) throw std::runtime_error("nao consegui gravar " + absolute.string());
}

}  // namespace kvaro
