#include "mission/screen_runtime.hpp"

#include "core/live_source/live_number_source.hpp"

namespace kvaro::mission {

ScreenPlayLoop::ScreenPlayLoop(std::shared_ptr<ScreenCapture> capture, const AutoPlayerOptions& options)
    : capture_(std::move(capture)), player_(std::make_shared<AutoPlayer>(*capture_, options)) {}

void ScreenPlayLoop::run_auto_loop(BetRoad& road, LoopOptions options) {
  AutoPlayer& p = *player_;
  {
    AnnotatedLock lock(partial_mutex_);
    partial_.reset();
  }
  p.on_new_number = [this](int number) {
    if (on_new_number) on_new_number(number);
  };
  p.on_bet_placed = [this](StrategyKey strategy, double amount) {
    if (on_bet_placed) on_bet_placed(strategy, amount);
  };
  p.on_bet_alert = [this](StrategyKey strategy, double amount, const BetAlertMeta& meta) {
    if (!on_bet_alert) return;
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["detected_at"] = meta.detected_at;
    m["detect_ms"] = meta.detect_ms;
    m["delay_cfg"] = meta.delay_cfg;
    m["total_ms"] = meta.total_ms;
    m["rec"] = meta.rec.to_json();
    on_bet_alert(strategy, amount, m);
  };
  p.on_status_change = [this](const std::string& status) {
    if (on_status_change) on_status_change(status);
  };
  p.on_error = [this](const std::string& error) {
    if (on_error) on_error(error);
  };
  p.on_partial_placement = [this](const PartialPlacement& placement) {
    AnnotatedLock lock(partial_mutex_);
    partial_ = placement;
  };
  p.on_safety_pause = [this](const std::string& reason) {
    if (on_safety_pause) on_safety_pause(reason);
  };
  p.run_auto_loop(road, options);
}

std::shared_ptr<LiveNumberSource> ScreenPlayLoop::live_source() const {
  return std::dynamic_pointer_cast<LiveNumberSource>(player_->live_source());
}

std::shared_ptr<PerformanceLogger> ScreenPlayLoop::perf_logger() const {
  return std::shared_ptr<PerformanceLogger>(player_, &player_->perf_logger());
}

std::optional<PartialPlacement> ScreenPlayLoop::last_run_partial() const {
  AnnotatedLock lock(partial_mutex_);
  return partial_;
}

ScreenCapture* screen_capture_of(const std::shared_ptr<ScreenReader>& reader) {
  auto* handle = dynamic_cast<ScreenCaptureHandle*>(reader.get());
  return handle ? &handle->capture() : nullptr;
}

ScreenPlayLoop* screen_play_loop_of(const std::shared_ptr<PlayLoop>& loop) {
  return dynamic_cast<ScreenPlayLoop*>(loop.get());
}

RuntimeFactories screen_runtime_factories() {
  RuntimeFactories f;
  f.screen_capture = []() -> std::shared_ptr<ScreenReader> {
    return std::make_shared<ScreenCaptureHandle>(std::make_shared<ScreenCapture>());
  };
  f.auto_player = [](const std::shared_ptr<ScreenReader>& reader) -> std::shared_ptr<PlayLoop> {
    auto* handle = dynamic_cast<ScreenCaptureHandle*>(reader.get());
    if (!handle) return nullptr;
    return std::make_shared<ScreenPlayLoop>(handle->shared_capture());
  };
  return f;
}

}  // namespace kvaro::mission
