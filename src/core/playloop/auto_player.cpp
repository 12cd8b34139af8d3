#include "core/playloop/auto_player.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "core/runtime/logging.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/annotated_mutex.hpp"
#include "util/steady_clock.hpp"

namespace kvaro {

namespace {

void sleep_seconds(double s) {
  if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

}  // namespace

double loop_seconds() { return monotonic_seconds(); }

AutoPlayer::AutoPlayer(ScreenCapture& screen_capture, const AutoPlayerOptions& options)
    : capture_(screen_capture),
      platform_(options.platform ? *options.platform : platform()),
      perf_logger_(std::make_unique<PerformanceLogger>(50, options.perf_log_dir)),
      mouse_available_(options.mouse_available.value_or(screen_frame().PYAUTOGUI_OK)) {}

// ---- control ------------------------------------------------------------------------------

void AutoPlayer::stop(bool preserve_live_source) {
  is_running_ = false;
  if (auto source = live_source_.load(); source && !preserve_live_source) {
    try {
      source->stop();
    } catch (...) {
      screen_log()->log(Level::Warning, "Fonte ao vivo: falha ao parar", std::current_exception());
    }
  }
}

void AutoPlayer::pause(const std::string& reason) {
  AnnotatedLock lock(pause_mutex_);
  is_paused_ = true;
  pause_reason_ = reason;
}

void AutoPlayer::resume() {
  AnnotatedLock lock(pause_mutex_);
  is_paused_ = false;
  pause_reason_.clear();
}

std::string AutoPlayer::pause_reason() const {
  AnnotatedLock lock(pause_mutex_);
  return pause_reason_;
}

// ---- notifications and safety ------------------------------------------------------------

void AutoPlayer::notify_status(const std::string& status, bool log) {
  if (log) screen_log()->info("Status: {}", status);
  if (on_status_change) on_status_change(status);
}

void AutoPlayer::notify_error(const std::string& error) {
  screen_log()->error("Erro: {}", error);
  if (on_error) on_error(error);
}

void AutoPlayer::notify_safety_pause(const std::string& reason) {
  screen_log()->warning("Pausa de segurança: {}", reason);
  if (on_safety_pause) on_safety_pause(reason);
}

bool AutoPlayer::check_safety() {
  if (!capture_.check_window_active()) {
    const std::string reason = capture_.safety_mode_reason();
    {
      AnnotatedLock lock(pause_mutex_);
      is_paused_ = true;
      pause_reason_ = reason;
    }
    notify_safety_pause(reason);
    return false;
  }
  if (is_paused_ && !capture_.safety_mode_active()) {
    {
      AnnotatedLock lock(pause_mutex_);
      is_paused_ = false;
      pause_reason_.clear();
    }
    notify_status("Retomando operação...");
  }
  return !is_paused_;
}

// ---- waits ----------------------------------------------------------------------------------

bool AutoPlayer::precise_wait(double seconds, const std::function<bool()>& should_stop) {
  if (!(seconds > 0)) return true;
  const double deadline = loop_seconds() + seconds;
  for (double now = loop_seconds(); now < deadline; now = loop_seconds()) {
    if (!is_running_) return false;
    if (should_stop && should_stop()) return false;
    sleep_seconds(std::min(0.02, std::max(0.001, deadline - now)));
  }
  return true;
}

void AutoPlayer::sleep_interruptible(double seconds, const std::function<bool()>& should_stop, double slice_s) {
  double remaining = std::max(0.0, seconds);
  while (remaining > 0 && is_running_ && !(should_stop && should_stop())) {
    const double step = std::min(slice_s, remaining);
    sleep_seconds(step);
    remaining -= step;
  }
}

LiveNumberFeed::Result AutoPlayer::wait_result_interruptible(const std::function<bool()>& should_stop, double timeout,
                                                             double slice_s, const std::function<void()>& between) {
  const double deadline = loop_seconds() + std::max(0.0, timeout);
  while (is_running_ && !(should_stop && should_stop())) {
    const double remaining = deadline - loop_seconds();
    if (remaining <= 0) return {std::nullopt, 0.0};
    const double step = std::min(slice_s, remaining);
    const std::shared_ptr<LiveNumberFeed> source = live_source_.load();
    if (!source) return {std::nullopt, 0.0};
    const double started = loop_seconds();
    LiveNumberFeed::Result got = source->wait_for_new_result(step);
    if (got.first) return got;
    // A stopped source answers empty at once: end the wait instead of spinning.
    if (step >= slice_s && loop_seconds() - started < step / 2) return {std::nullopt, 0.0};
    if (between) between();
  }
  return {std::nullopt, 0.0};
}

bool AutoPlayer::live_source_stopped() {
  try {
    const std::shared_ptr<LiveNumberFeed> source = live_source_.load();
    if (!source) return false;
    return !source->is_running();
  } catch (...) {
    return false;
  }
}

std::optional<double> AutoPlayer::revive_live_source(double now, std::optional<double> last_attempt) {
  if (!live_source_stopped()) return last_attempt;
  if (last_attempt && now - *last_attempt < kLiveSourceRestartIntervalS) return last_attempt;
  const std::shared_ptr<LiveNumberFeed> source = live_source_.load();
  bool started = false;
  try {
    started = source && source->start();
  } catch (const std::exception& e) {
    screen_log()->warning("Fonte ao vivo parada; religar falhou: {}", e.what());
  }
  if (started) {
    try {
      source->drain();
    } catch (...) {
      screen_log()->log(Level::Warning, "Fonte ao vivo religada; descartar a fila antiga falhou",
                        std::current_exception());
    }
    notify_status("Fonte ao vivo religada; aguardando giros da mesa...");
    return now;
  }
  screen_log()->warning("Fonte ao vivo parada; nova tentativa de religar em ~{:.0f} s", kLiveSourceRestartIntervalS);
  return now;
}

std::pair<bool, std::string> AutoPlayer::wait_for_bets_open(double t_detected, const BetsOpenFn& bets_open,
                                                            const std::function<bool()>& should_stop) {
  const auto config = capture_.config();
  const double min_delay = std::max(0.0, config->bets_open_min_delay);
  const double fallback = std::max(min_delay, config->bets_open_fallback_delay);
  const double timeout = std::max(fallback, config->bets_open_timeout);
  const double expires_at = t_detected + timeout;

  if (!precise_wait(t_detected + min_delay - loop_seconds(), should_stop)) return {false, "stopped"};
  while (true) {
    if (!is_running_ || (should_stop && should_stop())) return {false, "stopped"};
    // The callback is bounded so that a stop and the time-out are seen in time; an
    // answer given after its bound is stale and is not acted on.
    const double before = loop_seconds();
    const double left = expires_at - before;
    const double bound = left > 0 ? std::min(kBetsOpenCallLimitS, left) : kBetsOpenCallLimitS;
    const auto deadline =
        steady_now() + std::chrono::duration_cast<LoopClock::duration>(std::chrono::duration<double>(bound));
    std::optional<RoundState> state;
    try {
      if (bets_open) state = bets_open(deadline);
    } catch (...) {
      state.reset();
    }
    if (!is_running_ || (should_stop && should_stop())) return {false, "stopped"};
    if (steady_now() > deadline) {
      if (loop_seconds() >= expires_at) return {false, "expired"};
      continue;
    }
    if (state == RoundState::open) return {true, "dom"};
    if (state == RoundState::last) return {false, "closing"};
    if (state != RoundState::closed)
      return {precise_wait(t_detected + fallback - loop_seconds(), should_stop), "fallback"};
    if (loop_seconds() >= expires_at) return {false, "expired"};
    if (!precise_wait(kBetsOpenPollS, should_stop)) return {false, "stopped"};
  }
}

std::pair<std::optional<int>, double> AutoPlayer::wait_screen_result(const std::function<bool()>& should_stop,
                                                                     double timeout) {
  std::stop_source stop;
  // The screen wait takes a stop token; this watcher turns the flags into it.
  std::jthread watcher([this, &stop, &should_stop](const std::stop_token& own) {
    AnnotatedMutex m;
    std::condition_variable_any cv;
    while (!own.stop_requested()) {
      bool end = !is_running_;
      if (!end && should_stop) {
        try {
          end = should_stop();
        } catch (...) {
          end = false;  // the mission thread asks again and handles the failure
        }
      }
      if (end) {
        stop.request_stop();
        return;
      }
      AnnotatedUniqueLock lock(m);
      cv.wait_for(lock, own, std::chrono::milliseconds(100), [] { return false; });
    }
  });
  return capture_.wait_for_new_result_v2(timeout, stop.get_token());
}

// ---- calibration readiness ---------------------------------------------------------------------

std::vector<std::string> AutoPlayer::validate_calibration_for_strategies(const std::vector<std::string>& active) const {
  const auto config = capture_.config();
  const auto has = [&](StrategyKey key) {
    return std::find(active.begin(), active.end(), to_text(key)) != active.end();
  };
  std::vector<std::string> problems;
  if (has(StrategyKey::divu)) {
    if (!config->red_position.is_valid()) problems.emplace_back("⚡ Divu: posição VERMELHO não calibrada");
    if (!config->black_position.is_valid()) problems.emplace_back("⚡ Divu: posição PRETO não calibrada");
  }
  if (has(StrategyKey::rirudi)) {
    if (!config->low_position.is_valid()) problems.emplace_back("🐍 Rirudi: posição BAIXO (1-18) não calibrada");
    if (!config->high_position.is_valid()) problems.emplace_back("🐍 Rirudi: posição ALTO (19-36) não calibrada");
  }
  if (has(StrategyKey::reraza)) {
    if (!config->even_position.is_valid()) problems.emplace_back("🪽 Reraza: posição PAR não calibrada");
    if (!config->odd_position.is_valid()) problems.emplace_back("🪽 Reraza: posição ÍMPAR não calibrada");
  }
  if (has(StrategyKey::ardelo) && config->dozens.count_valid() < 3)
    problems.push_back("🔥 Ardelo: apenas " + std::to_string(config->dozens.count_valid()) + "/3 dúzias calibradas");
  if (has(StrategyKey::rerive) && config->columns.count_valid() < 3)
    problems.push_back("💜 Rerive: apenas " + std::to_string(config->columns.count_valid()) + "/3 colunas calibradas");
  if (has(StrategyKey::original) && config->double_streets.count_valid() < 5)
    problems.push_back("⚡ Original: apenas " + std::to_string(config->double_streets.count_valid()) +
                       "/5 streets calibradas");
  if (!config->clear_bet.is_valid()) problems.emplace_back("Botão LIMPAR não calibrado");
  if (config->chips.count_valid() == 0) problems.emplace_back("Nenhuma ficha calibrada");
  if (!config->roi_result.is_valid()) problems.emplace_back("ROI de resultado não configurado");
  return problems;
}

}  // namespace kvaro
