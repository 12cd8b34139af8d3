#pragma once
// The screen path's runtime as the mission runs it: the screen reader and the play loop
// of the core behind the mission's ScreenReader and PlayLoop handles, and the factories
// that make them for the program.
//
// Thread contract: as AutoPlayer's (src/core/playloop/auto_player.hpp). run_auto_loop
// runs on the mission thread; stop() and live_source() on any thread.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/playloop/auto_player.hpp"
#include "core/screen/screen_capture.hpp"
#include "mission/play_loop.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::mission {

class ScreenCaptureHandle : public ScreenReader {
 public:
  explicit ScreenCaptureHandle(std::shared_ptr<ScreenCapture> capture) : capture_(std::move(capture)) {}
  ScreenCapture& capture() { return *capture_; }
  const std::shared_ptr<ScreenCapture>& shared_capture() const { return capture_; }

 private:
  std::shared_ptr<ScreenCapture> capture_;
};

class ScreenPlayLoop : public PlayLoop {
 public:
  // `capture` must outlive the loop (the runner keeps both).
  ScreenPlayLoop(std::shared_ptr<ScreenCapture> capture, const AutoPlayerOptions& options = {});

  AutoPlayer& player() { return *player_; }
  ScreenCapture& capture() { return *capture_; }

  // Hands the mission's six slots to the core loop, then runs it down `road`. Mission
  // thread.
  void run_auto_loop(BetRoad& road, LoopOptions options = {});
  // The bet stopped in the middle of its clicks that ended the last run (chips may be
  // on the table), as the loop reported it; none when the run ended otherwise.
  std::optional<PartialPlacement> last_run_partial() const KVARO_EXCLUDES(partial_mutex_);

  void stop(bool preserve_live_source = false) override { player_->stop(preserve_live_source); }
  std::shared_ptr<LiveNumberSource> live_source() const override;
  std::shared_ptr<LiveNumberFeed> live_feed() const { return player_->live_source(); }
  bool is_paused() const override { return player_->is_paused(); }
  std::shared_ptr<PerformanceLogger> perf_logger() const override;
  // Mission thread only, as the loop's own field.
  std::optional<double> last_result_received_at() const override { return player_->last_result_received_at; }
  std::optional<double> bet_result_monotonic() const override { return player_->bet_result_monotonic; }

 private:
  std::shared_ptr<ScreenCapture> capture_;
  std::shared_ptr<AutoPlayer> player_;
  mutable AnnotatedMutex partial_mutex_;
  std::optional<PartialPlacement> partial_ KVARO_GUARDED_BY(partial_mutex_);
};

// The screen reader behind a handle, or null for none.
ScreenCapture* screen_capture_of(const std::shared_ptr<ScreenReader>& reader);
// The core play loop behind a handle, or null.
ScreenPlayLoop* screen_play_loop_of(const std::shared_ptr<PlayLoop>& loop);

// The program's runtime: a screen reader over the program's calibration and templates,
// and the play loop over it.
RuntimeFactories screen_runtime_factories();

}  // namespace kvaro::mission
