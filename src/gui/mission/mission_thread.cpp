// The mission thread: runs the play loop with the window's callbacks, calls a failed
// continuous loop again while its mission is current, and always ends by posting the
// mission-end event. Plus the predicates that the loop, the stop path and the spin-flow
// watch rely on.
#include <chrono>
#include <exception>
#include <thread>

#include "core/engine/strategy_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/gui_log.hpp"
#include "gui/mission/screen_runtime.hpp"
#include "util/exception_text.hpp"

namespace kvaro::gui {

namespace {}  // namespace

void KvaroApp::_auto_thread_func() {
  // 1.
  const std::uint64_t token = _mission_token_now.load();
  bool browser = _mission_backend == "chromium";
  if (!browser) browser = _chromium_busy;
  if (!browser) browser = _uses_chromium_backend();
  std::shared_ptr<AppShared> s = shared();
  // 2-5.
  bool continuous = false;
  try {
    // 3.
    const bool observing = _observation_mission != nullptr;
    continuous = browser && !observing;
    AutoLoopParams params;
    params.get_bet_recommendation = [this] { return _recommend_with_reservation(); };
    params.process_result = [this](int number) { _process_number_with_persistence(number); };
    params.should_stop = [this] { return _loop_should_stop(); };
    params.release_bet = [this](const Recommendation& rec) { _risk_release_unclicked(rec); };
    if (browser) {
      // The browser group is not part of this build: its callbacks are absent, and the
      // start never reaches this path (a browser mission fails its strategy check).
      throw std::runtime_error("caminho Chromium indisponível nesta versão");
    }
    params.confirm_bet = [this](std::string_view strategy, double amount) { _confirm_legacy_bet(strategy, amount); };
    params.observation = observing;
    ScreenPlayLoop* loop = screen_play_loop_of(auto_player);
    if (!loop) throw std::runtime_error("laço de apostas indisponível");
    while (true) {
      try {
        // 4.
        loop->run_auto_loop(params);
        if (loop->last_run_partial()) {
          // Chips may be on the table: the mission ends, the bet's reservation stays
          // pending, and the mission end tells the user to check the table.
          _partial_placement_notice = true;
        }
        break;
      } catch (...) {
        // 5.1
        if (!continuous || !_auto_loop_may_restart(token)) throw;
        // 5.2
        gui::log(LogLevel::error, "gui.main_app",
                 "run_auto_loop falhou; reiniciando: " + exception_text(std::current_exception()));
        s->post("error", {std::string("Laço de apostas falhou; nova tentativa em 2 s (a missão continua).")});
        // 5.3
        for (int i = 0; i < 20; ++i) {
          if (!_auto_loop_may_restart(token)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // 5.4
        if (!_auto_loop_may_restart(token)) break;
      }
    }
  } catch (...) {
    // 6.
    if (browser) {
      s->post("error", {std::string("Loop Chromium interrompido; verifique a sessão e a conciliação.")});
    } else {
      const std::string text = exception_text(std::current_exception());
      gui::log(LogLevel::error, "gui.main_app", "run_auto_loop falhou: " + text);
      s->post("error", {"Loop automático parou: " + text});
    }
  }
  // 7.
  try {
    if (browser) _stop_chromium_mission();
  } catch (...) {
    s->post("auto_stopped", {static_cast<std::uint64_t>(token)});
    throw;
  }
  s->post("auto_stopped", {static_cast<std::uint64_t>(token)});
}

bool KvaroApp::_auto_loop_may_restart(std::uint64_t token) {
  if (shared()->closing.load()) return false;
  if (_mission_token_now.load() != token) return false;
  return !_loop_should_stop();
}

bool KvaroApp::_loop_should_stop() {
  if (!shared()->is_running.load()) return true;
  return _stop_requested.load() && !_bet_in_flight();
}

bool KvaroApp::_bet_in_flight() {
  // 1. An observation mission places no real bet. 2-3: the browser group's submissions
  // and receipts do not exist in this build.
  if (_observation_mission) return false;
  // 4-5.
  const auto& engine = shared()->strategy_manager;
  if (!engine) return false;
  try {
    return engine->has_active_bet();
  } catch (...) {
    return true;
  }
}

bool KvaroApp::_auto_loop_dead() { return auto_thread && !auto_thread->is_alive(); }

}  // namespace kvaro::gui
