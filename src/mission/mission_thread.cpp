// The mission thread: runs the play loop down the mission's bet road, calls a failed
// continuous loop again while its mission is current, and always ends by posting the
// mission-end event. Plus the predicates that the loop, the stop path and the spin-flow
// watch rely on.
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "core/engine/strategy_manager.hpp"
#include "core/live_source/live_number_source.hpp"
#include "mission/bet_roads.hpp"
#include "mission/mission_log.hpp"
#include "mission/mission_runner.hpp"
#include "mission/observation_mission.hpp"
#include "mission/screen_runtime.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/exception_text.hpp"

namespace kvaro::mission {

void MissionRunner::start_mission_thread(bool browser) {
  std::shared_ptr<MissionRunner> self = shared_from_this();
  set_mission_thread(BackgroundThread::start("", [self, browser] { self->run_mission_thread(browser); }));
}

void MissionRunner::run_mission_thread(bool browser) {
  const std::uint64_t token = mission_token_now_.load();
  std::shared_ptr<AppShared> s = shared_;
  bool continuous = false;
  forget_table_ties();
  try {
    const std::shared_ptr<ObservationMission> observation = this->observation();
    const bool observing = observation != nullptr;
    continuous = browser && !observing;
    const std::shared_ptr<PlayLoop> held = play_loop();
    ScreenPlayLoop* loop = screen_play_loop_of(held);
    if (!loop) throw std::runtime_error("laço de apostas indisponível");
    // The mission's table is the tab its session drives, whichever other tab delivers
    // first: the live source takes numbers only from the tab that shows this mission's
    // marker, and none before it did.
    if (const std::shared_ptr<LiveNumberSource> source = browser ? loop->live_source() : nullptr)
      bind_table_tab(*source);
    // A browser observation's bets are only simulated by the session and confirmed in
    // the engine; a screen observation's are dropped without a click.
    std::unique_ptr<BetRoad> road;
    if (browser) {
      road = std::make_unique<BrowserRoad>(*this, observation);
    } else {
      road = std::make_unique<ScreenRoad>(*this, loop->player(), observing);
    }
    while (true) {
      try {
        loop->run_auto_loop(*road, {.continuous = continuous});
        if (const std::optional<PartialPlacement> partial = loop->last_run_partial()) {
          // Chips may be on the table: the mission ends, the bet's reservation stays
          // pending, and the mission end tells the user to check the table.
          log(LogLevel::warning, "gui.main_app",
              "aposta " + std::string(to_text(partial->strategy)) +
                  " interrompida no meio dos cliques; reserva mantida pendente");
          set_partial_placement_notice();
        }
        break;
      } catch (...) {
        // Only a continuous mission that may go on runs its loop again.
        if (!continuous || !mission_may_restart(token)) throw;
        log(LogLevel::error, "gui.main_app",
            "run_auto_loop falhou; reiniciando: " + exception_text(std::current_exception()));
        s->post(ErrorText{"Laço de apostas falhou; nova tentativa em 2 s (a missão continua)."});
        // Two seconds before the next run, cut short by a stop.
        for (int i = 0; i < 20; ++i) {
          if (!mission_may_restart(token)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!mission_may_restart(token)) break;
      }
    }
  } catch (...) {
    if (browser) {
      s->post(ErrorText{"Loop Chromium interrompido; verifique a sessão e a conciliação."});
    } else {
      const std::string text = exception_text(std::current_exception());
      log(LogLevel::error, "gui.main_app", "run_auto_loop falhou: " + text);
      s->post(ErrorText{"Loop automático parou: " + text});
    }
  }
  if (!observation()) {
    try {
      if (browser) {
        abandon_browser_bets_in_play();
      } else {
        settle_abandoned_screen_bets();
      }
    } catch (const std::exception& e) {
      // The ledger keeps the stake reserved, counted as lost, until a later recovery.
      log(LogLevel::error, "gui.main_app", std::string("aposta em jogo não lançada ao encerrar: ") + e.what());
    }
  }
  // The end event goes out whatever the browser's stop does.
  try {
    if (browser) stop_browser_mission();
  } catch (...) {
    s->post(MissionStopped{token});
    throw;
  }
  s->post(MissionStopped{token});
}

void MissionRunner::forget_table_ties() {
  // The mission's first number sets the live source's continuity baseline, and the
  // rhythm starts from its tab's numbers before it.
  live_continuity_.reset();
  round_watch_.reset();
  table_rhythm_.reset();
  last_settled_ = {};
  browser_unproven_.clear();
  rhythm_seeded_ = false;
  rhythm_told_.reset();
}

void MissionRunner::bind_table_tab(LiveNumberSource& source) {
  const std::string marker = source.bind_table_page();
  const std::shared_ptr<session::SingleTableSession> session = browser_session();
  const std::shared_ptr<session::SessionBrowser> page = session ? session->browser() : nullptr;
  std::string why = "a sessão não controla nenhuma aba";
  try {
    // The marker reaches only a listening collector; the loop would start it next anyway.
    if (page && !source.is_running() && !source.start()) {
      // The loop's own start of it fails too and tells the user.
      log(LogLevel::warning, "gui.main_app", "aba da mesa não identificada: a fonte ao vivo não abriu");
      return;
    }
    if (page && page->mark_table_page(marker)) {
      // The marker travels through the extension apart from the table frame's socket
      // messages, and a post the extension could not deliver is gone: it is shown again
      // each second, and the loop starts waiting for numbers once the tab is bound, so
      // that the first round dealt after the start is not dropped as nobody's.
      const double until = loop_seconds() + kTableBindSeconds;
      double next_post = loop_seconds() + 1.0;
      while (!source.table_page_bound() && loop_seconds() < until && !loop_should_stop()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (loop_seconds() >= next_post && !source.table_page_bound()) {
          page->mark_table_page(marker);
          next_post = loop_seconds() + 1.0;
        }
      }
      if (source.table_page_bound() || loop_should_stop()) return;
      why = "a marca da aba não chegou ao coletor";
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  // No number reaches the mission then: it waits, and the spin-flow watch ends it.
  log(LogLevel::warning, "gui.main_app", "aba da mesa não identificada à fonte ao vivo (" + why + ")");
  shared_->post(
      ErrorText{"A aba da mesa não se identificou à fonte ao vivo: nenhum número chega à missão. Pare a "
                "missão e inicie de novo; se persistir, reinicie a sessão do navegador."});
}

bool MissionRunner::mission_may_restart(std::uint64_t token) {
  if (shared_->closing.load()) return false;
  if (mission_token_now_.load() != token) return false;
  return !loop_should_stop();
}

bool MissionRunner::loop_should_stop() {
  if (!shared_->is_running.load()) return true;
  if (browser_lost_during_mission()) return true;
  if (!stop_requested_.load() || !bet_in_flight()) return stop_requested_.load();
  // A stop waits for the result of the bet in play only while that result can still
  // come in time to settle it; then the bet goes to the bet check, so one stop always
  // ends the mission.
  if (loop_seconds() - stop_requested_at_.load() <= SETTLEMENT_WINDOW_SECONDS) return false;
  if (!stop_wait_ended_.exchange(true)) {
    log(LogLevel::warning, "gui.main_app", "parada: o resultado da aposta em jogo não chegou; a missão termina");
    shared_->post(ErrorText{"O resultado da aposta em jogo não chegou: a missão parou; confira a aposta na mesa."});
  }
  return true;
}

bool MissionRunner::browser_lost_during_mission() {
  if (!browser_backend_.load() || observing()) return false;
  const std::shared_ptr<session::SingleTableSession> session = browser_session();
  const std::shared_ptr<session::SessionBrowser> browser = session ? session->browser() : nullptr;
  if (!browser) return false;
  const bool lost = browser->lost();
  if (!lost && !browser->table_tab_closed()) return false;
  if (!browser_loss_told_.exchange(true)) {
    if (lost) {
      log(LogLevel::error, "gui.main_app", "O Chromium fechou durante a missão; missão encerrada");
      shared_->post(
          ErrorText{"O Chromium fechou durante a missão: a missão parou. Uma aposta em jogo vai para a "
                    "conferência (Conferir aposta) antes da próxima missão."});
    } else {
      // No number of that table reaches the mission any more, and none of its bets can be clicked.
      log(LogLevel::error, "gui.main_app", "A aba da mesa foi fechada durante a missão; missão encerrada");
      shared_->post(
          ErrorText{"A aba da mesa foi fechada: a missão parou. Uma aposta em jogo vai para a "
                    "conferência (Conferir aposta) antes da próxima missão."});
    }
    {
      AnnotatedLock lock(stop_reason_mutex_);
      if (!mission_stop_reason_ && shared_->is_armed.load())
        mission_stop_reason_ = MissionStop(RefusalCode::mission_stopped);
    }
    shared_->is_running.store(false);
    shared_->notify_stop();
  }
  return true;
}

bool MissionRunner::bet_in_flight() {
  // An observation mission places no real bet.
  if (observing()) return false;
  // A submission under way, or a receipt waiting for the loop's confirmation.
  if (browser_inflight_.load() > 0) return true;
  if (browser_kept_.load() > 0) return true;
  const auto& engine = shared_->strategy_manager;
  if (!engine) return false;
  try {
    return engine->has_active_bet();
  } catch (...) {
    // Unsure whether a bet is open: count it as open, so no stop skips its result.
    return true;
  }
}

bool MissionRunner::mission_thread_dead() const {
  const std::shared_ptr<BackgroundThread> thread = mission_thread();
  return thread && !thread->is_alive();
}

}  // namespace kvaro::mission
