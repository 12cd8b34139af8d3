#pragma once
// Shared pieces of the play-loop tests: a screen reader in a temporary folder, a
// platform that records clicks (for the tests about the placement logic; the real
// XTest clicks have their own test), a small live feed, recommendation builders and a
// bet road that answers every call neutrally.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../screen/screen_test_support.hpp"
#include "core/engine/recommendation.hpp"
#include "core/playloop/auto_player.hpp"
#include "core/playloop/bet_road.hpp"
#include "core/runtime/round_state.hpp"
#include "core/screen/screen_capture.hpp"

namespace kvaro::playtest {

using screentest::LogCapture;
using screentest::ScopedLogCapture;

struct RecordedClick {
  int x = 0, y = 0;
  double at = 0.0;  // loop_seconds()
};

// A desktop whose front window, pointer and mouse the test controls.
class RecordingPlatform : public Platform {
 public:
  std::optional<ScreenSize> screen_size() override { return ScreenSize{1920, 1080}; }
  std::string foreground_window_title() override { return title_for_query(); }
  ForegroundWindow foreground_window() override { return {.readable = true, .title = title_for_query(), .reason = ""}; }
  void open_path(const std::filesystem::path&) override {}
  std::optional<PointerPoint> pointer_position() override {
    std::lock_guard l(m);
    return pointer;
  }
  void click_at(int x, int y) override {
    std::lock_guard l(m);
    if (++attempts == fail_on_click) throw PlatformError("clique recusado");
    clicks.push_back({x, y, loop_seconds()});
  }
  std::vector<RecordedClick> taken() {
    std::lock_guard l(m);
    return clicks;
  }

  std::mutex m;
  std::vector<RecordedClick> clicks;
  PointerPoint pointer{500, 500};
  int fail_on_click = 0;  // 1-based click attempt that throws; 0: none
  int attempts = 0;
  std::string title = "Mesa Cassino";
  // After this many clicks the casino window is no longer in front (-1: never).
  int focus_lost_after = -1;

 private:
  std::string title_for_query() {
    std::lock_guard l(m);
    if (focus_lost_after >= 0 && static_cast<int>(clicks.size()) >= focus_lost_after) return "Outro programa";
    return title;
  }
};

// A calibration with every point, chip and region set.
inline CalibrationConfig full_calibration() {
  CalibrationConfig c;
  int i = 0;
  for (const std::string& d : {"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"})
    c.chips.set(d, {100 + 10 * i++, 900, "ficha_" + d});
  c.red_position = {200, 300, "vermelho"};
  c.black_position = {210, 300, "preto"};
  c.low_position = {220, 300, "baixo_1_18"};
  c.high_position = {230, 300, "alto_19_36"};
  c.even_position = {240, 300, "par"};
  c.odd_position = {250, 300, "impar"};
  i = 0;
  for (const char* k : {"4-9", "10-15", "16-21", "22-27", "28-33"}) c.double_streets.set(k, {300 + 10 * i++, 400, k});
  i = 0;
  for (const char* k : {"1-12", "13-24", "25-36"}) c.dozens.set(k, {300 + 10 * i++, 500, k});
  i = 0;
  for (const char* k : {"col_1", "col_2", "col_3"}) c.columns.set(k, {300 + 10 * i++, 600, k});
  c.clear_bet = {700, 100, "limpar"};
  c.confirm_bet = {800, 100, "confirmar"};
  c.roi_result = {10, 10, 48, 48, "resultado"};
  c.target_window_title = "Cassino";
  c.delay_after_result = 0.0;
  return c;
}

// A screen reader over `platform`, in its own temporary folder; the screen shows a
// constant picture unless the test gives `grab`.
struct ScreenRig {
  // With `real_readers` the screen is read by the template store in its folder (no text
  // recognition, no model), else no reading finds a number.
  explicit ScreenRig(Platform& platform, std::function<cv::Mat(const Region&)> grab = {}, bool real_readers = false) {
    screentest::frame_for_tests();
    dir = screentest::temp_dir("playloop");
    ScreenCaptureSetup s;
    s.config_dir = dir / "config";
    s.templates_dir = dir / "templates";
    s.model_path = dir / "none.onnx";
    s.ocr_available = false;
    s.platform = &platform;
    s.grab = grab ? std::move(grab)
                  : [](const Region& r) { return cv::Mat(r.height, r.width, CV_8UC3, cv::Scalar(30, 60, 30)); };
    if (!real_readers) s.hybrid = [](const cv::Mat&) { return HybridReading{}; };
    capture = std::make_unique<ScreenCapture>(s);
    capture->set_config(full_calibration());
  }
  ~ScreenRig() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::unique_ptr<ScreenCapture> capture;
};

inline AutoPlayerOptions player_options(Platform& platform, const std::filesystem::path& dir) {
  AutoPlayerOptions o;
  o.platform = &platform;
  o.perf_log_dir = dir / "logs";
  std::filesystem::create_directories(o.perf_log_dir);
  o.mouse_available = true;
  return o;
}

// A live feed the test fills; counts its calls. Honours the feed contract: a stopped
// feed answers empty at once.
class FakeFeed : public LiveNumberFeed {
 public:
  bool start() override {
    ++starts;
    if (!start_ok) return false;
    running = true;
    return true;
  }
  void stop() override { running = false; }
  bool is_running() const override { return running; }
  Result wait_for_new_result(double timeout) override {
    ++waits;
    if (!running) return {std::nullopt, 0.0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeout));
    while (std::chrono::steady_clock::now() < end && running) {
      {
        std::lock_guard l(m);
        if (!queue.empty()) {
          const int n = queue.front();
          queue.pop_front();
          return {n, 7.0};
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {std::nullopt, 0.0};
  }
  void drain() override {
    ++drains;
    std::lock_guard l(m);
    queue.clear();
  }
  nlohmann::ordered_json status() const override { return {{"running", running.load()}, {"port", 8780}}; }
  std::string status_text() const override { return "fake"; }
  void push(int n) {
    std::lock_guard l(m);
    queue.push_back(n);
  }

  std::atomic<bool> running{false};
  std::atomic<bool> start_ok{true};
  std::atomic<int> starts{0}, waits{0}, drains{0};
  std::mutex m;
  std::deque<int> queue;
};

inline Recommendation skip(const std::string& reason = "Aguardando sinal") {
  Recommendation r;
  r.action = RecommendationAction::SKIP;
  r.reason = reason;
  return r;
}

inline Recommendation stop_rec(const std::string& reason) {
  Recommendation r;
  r.action = RecommendationAction::STOP;
  r.reason = reason;
  return r;
}

inline Recommendation divu_bet(double amount, std::string_view colour = "red") {
  Recommendation r;
  r.action = RecommendationAction::BET;
  r.strategy = StrategyKey::divu;
  r.bet_size = amount;
  r.per_target = amount;
  r.target_chance = colour;
  return r;
}

inline Recommendation original_bet(int level, double stake) {
  Recommendation r;
  r.action = RecommendationAction::BET;
  r.strategy = StrategyKey::original;
  r.level = level;
  r.bet_size = stake;
  return r;
}

// A road that stops never, records nothing, recommends SKIP, places and confirms
// nothing; a test overrides the calls it is about.
struct QuietRoad : BetRoad {
  bool should_stop() override { return false; }
  void settle(int) override {}
  Recommendation recommend() override { return skip(); }
  BetPlacement place(const Recommendation&, double) override { return {}; }
  bool confirm(const Recommendation&, double) override { return false; }
  void release(const Recommendation&) override {}
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The round state a scripted text names; none for no text or any other text
// (a road's unknown answer is no signal).
inline std::optional<RoundState> named(const std::optional<std::string>& text) {
  return text ? round_state_named(*text) : std::nullopt;
}

}  // namespace kvaro::playtest
