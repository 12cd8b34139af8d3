// The play loop: start-up, the cycle from one winning number to its recommendation,
// the bet step, the handling of every error inside a cycle, and the exit steps.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include <unistd.h>

#include "core/live_source/live_number_source.hpp"
#include "core/playloop/auto_player.hpp"
#include "core/runtime/logging.hpp"
#include "core/screen/screen_frame.hpp"
#include "util/pynum.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {

namespace {

double loop_wall_seconds() { return time_now(); }

std::string upper_key(std::string_view key) {
  std::string out(key);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view action_name(const Recommendation& rec) {
  if (rec.is_bet()) return "BET";
  if (rec.is_stop()) return "STOP";
  return "SKIP";
}

void loop_pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The road's round state as the wait for bets to open asks it.
BetsOpenFn round_state_of(BetRoad& road) {
  return [&road](LoopClock::time_point deadline) { return road.bets_open(deadline); };
}

// The port a live source that failed to start wanted, for the user's message.
std::string live_port_text(const LiveNumberFeed& feed) {
  if (const auto* source = dynamic_cast<const LiveNumberSource*>(&feed))
    return "porta " + std::to_string(source->port());
  try {
    const auto status = feed.status();
    if (auto it = status.find("port"); it != status.end() && it->is_number_integer())
      return "porta " + std::to_string(it->get<long long>());
  } catch (...) {
    // A status without a port: the message names no number.
  }
  return "porta";
}

}  // namespace

struct AutoPlayer::LoopState {
  int consecutive_errors = 0;
  int loop_errors = 0;
  std::optional<double> empty_wait_logged_at;
  std::optional<double> last_restart_at;
};

static constexpr int kLegacyMaxErrors = 10;

// The window class of the program's own windows (its embedded Tk names none).
constexpr std::string_view kOwnWindowClass = "Tk";

bool AutoPlayer::own_window_over_result() {
  const std::shared_ptr<const CalibrationConfig> config = capture_.config();
  if (!config) return false;
  // The result region and, when calibrated, the previous-result region: the first look
  // takes both as the table shows them.
  std::vector<Region> regions{config->roi_result};
  if (config->roi_result_previous.is_valid()) regions.push_back(config->roi_result_previous);
  const int pid = static_cast<int>(::getpid());
  try {
    for (const DesktopWindow& w : platform_.list_windows()) {
      // The window's own Tk sets no process id on its windows; its class is Tk's.
      const bool own = w.pid == pid || (w.pid == 0 && w.wm_class == kOwnWindowClass);
      // A window being minimised loses its client area first; its frame and title bar
      // stay drawn a moment longer.
      if (!own || !((w.mapped && !w.minimized) || w.frame_shown)) continue;
      for (const Region& r : regions)
        if (w.visible.left < r.x + r.width && r.x < w.visible.right && w.visible.top < r.y + r.height &&
            r.y < w.visible.bottom)
          return true;
    }
  } catch (...) {
    // The window list cannot be read: the first look goes ahead as before.
    return false;
  }
  return false;
}

void AutoPlayer::wait_for_table_uncovered(const std::function<bool()>& should_stop) {
  // The window is minimised as a screen mission starts; until the window manager has
  // taken it off the table, the result region shows the program's own window, and the
  // number on the table would be read as a new result once it leaves.
  const double deadline = loop_seconds() + kStartupUncoverS;
  bool waited = false;
  while (own_window_over_result()) {
    if (!is_running_ || (should_stop && should_stop())) return;
    if (loop_seconds() >= deadline) {
      screen_log()->warning("Startup: a janela do programa ainda cobre a região do resultado após {:.0f}s",
                            kStartupUncoverS);
      return;
    }
    waited = true;
    loop_pause(0.05);
  }
  if (waited) screen_log()->info("Startup: janela do programa fora da região do resultado");
}

void AutoPlayer::prime_screen_detector(const std::function<bool()>& should_stop) {
  // A mission starts from a clean read state: an earlier mission's bet leaves it no
  // post-bet cooldown, and its numbers are not this one's.
  capture_.reset_detection();
  screen_log()->info("{}", capture_.change_limits_text());
  try {
    // A region just uncovered can show the felt alone until the table draws its pocket
    // again: a look that reads no number is repeated for kStartupLookS before the table
    // counts as showing none.
    cv::Mat image;
    std::optional<int> shown;
    double score = 0.0;
    const double until = loop_seconds() + kStartupLookS;
    while (true) {
      image = capture_.capture_roi();
      if (!image.empty()) {
        const MatchResult m = capture_.template_matcher().match(image);
        if (m.number && m.score >= 0.85) {
          shown = m.number;
          score = m.score;
          break;
        }
      }
      if (loop_seconds() >= until || !is_running_ || (should_stop && should_stop())) break;
      loop_pause(0.05);
    }
    // The strip is taken in the same moment as the pocket: a spin right after the look
    // changes both from there.
    const cv::Mat previous = capture_.capture_roi_previous();
    if (!image.empty()) {
      capture_.set_result_baseline(image, shown);
      if (shown) {
        capture_.last_number = shown;
        capture_.confirmed_number = shown;
        capture_.confirmed_time = capture_.clock().wall();
        screen_log()->info("Startup: número {} já na tela (conf: {:.0f}%), aguardando próximo...", *shown,
                           score * 100.0);
      } else {
        screen_log()->info("Startup: nenhum número visível, aguardando primeiro resultado...");
      }
    }
    if (!previous.empty()) {
      try {
        capture_.set_previous_baseline(previous);
      } catch (...) {
        // Without a baseline the next change check takes its frame as the baseline.
      }
      screen_log()->info("Startup: ROI previous inicializado (v4.8)");
    } else {
      screen_log()->info("Startup: ROI previous não configurado — detecção via hash do ROI principal apenas");
    }
    // The number shown was read: the strip drawn again just after the look is its own.
    capture_.strip_changes_are_the_read_numbers();
  } catch (const std::exception& e) {
    screen_log()->warning("Startup: erro ao ler tela inicial: {}", e.what());
    capture_.reset_detection();
  }
}

void AutoPlayer::run_auto_loop(BetRoad& road, LoopOptions options) {
  const LoopRun p{
      .road = road, .continuous = options.continuous, .should_stop = [&road] { return road.should_stop(); }};
  const auto& should_stop = p.should_stop;
  is_running_ = true;
  {
    AnnotatedLock lock(pause_mutex_);
    is_paused_ = false;
  }
  notify_status("Iniciando modo automático...");
  perf_logger_->start_session();
  LoopState st;

  if (const std::shared_ptr<LiveNumberFeed> source = live_source_.load()) {
    bool running = false;
    try {
      running = source->is_running() || source->start();
    } catch (const std::exception& e) {
      screen_log()->error("Fonte ao vivo não iniciou: {}", e.what());
    }
    if (!running) {
      notify_error("Falha ao iniciar a fonte ao vivo (" + live_port_text(*source) +
                   " ocupada? Feche outros coletores).");
      is_running_ = false;
      perf_logger_->close();
      return;
    }
    source->drain();
    capture_.last_number.reset();
    capture_.last_confidence = 1.0;
    notify_status("Modo AO VIVO (Playtech) — aguardando giros (extensão no Chrome)...");
  } else {
    wait_for_table_uncovered(should_stop);
    prime_screen_detector(should_stop);
  }

  while (is_running_ && !(should_stop && should_stop())) {
    CycleEnd end = CycleEnd::next;
    try {
      end = run_cycle(p, st);
    } catch (const WindowNotActiveError& e) {
      notify_error(std::string("Janela não ativa: ") + e.what());
      pause(e.what());
    } catch (const std::exception& e) {
      screen_log()->exception(std::current_exception(), "Erro no loop automático: {}", e.what());
      ++st.consecutive_errors;
      if (p.continuous) {
        ++st.loop_errors;
        const double backoff = std::min(5.0, 1.0 + 0.5 * st.loop_errors);
        notify_status(fmt::format("Erro no laço ({} seguidos): {}. Nova tentativa em {:.1f}s...", st.loop_errors,
                                  e.what(), backoff));
        sleep_interruptible(backoff, should_stop);
      } else if (st.consecutive_errors >= kLegacyMaxErrors) {
        notify_error("Muitos erros consecutivos. Parando.");
        end = CycleEnd::leave;
      } else {
        sleep_interruptible(1.0, should_stop);
      }
    }
    if (end == CycleEnd::leave) break;
  }

  is_running_ = false;
  {
    AnnotatedLock lock(pause_mutex_);
    is_paused_ = false;
  }
  perf_logger_->close();
  notify_status("Loop automático encerrado");
}

AutoPlayer::CycleEnd AutoPlayer::run_cycle(const LoopRun& p, LoopState& st) {
  const auto& should_stop = p.should_stop;
  const auto stop_requested = [&] { return !is_running_ || (should_stop && should_stop()); };

  if (is_paused_ && !wait_out_pause(p)) return CycleEnd::leave;

  notify_status("Aguardando resultado...", false);
  const double t_wait = loop_seconds();
  std::optional<int> number;
  double detect_ms = 0.0;
  const bool live = live_source_.load() != nullptr;
  if (live) {
    std::tie(number, detect_ms) = wait_result_interruptible(should_stop, 120.0, 0.5, [&p] { p.road.while_waiting(); });
    if (number) {
      capture_.last_confidence = 1.0;
      capture_.last_number = number;
    }
  } else {
    std::tie(number, detect_ms) = wait_screen_result(should_stop);
  }

  // A number that came together with a stop is dropped.
  if (stop_requested()) return CycleEnd::leave;

  if (!number) return after_empty_wait(p, st, live, t_wait);

  st.consecutive_errors = 0;
  st.empty_wait_logged_at.reset();
  const double t_detected_wall = loop_wall_seconds();
  const double t_detected = loop_seconds();
  announce_number(*number, detect_ms);
  settle_number(p, *number, live ? t_detected - detect_ms / 1000.0 : t_detected);

  Recommendation rec = p.road.recommend();
  st.loop_errors = 0;

  // A balance that could not be read is read again once the table is open.
  if (p.road.reads_round_state() && rec.is_skip() && rec.reason_code == RefusalCode::balance_unknown &&
      !reread_balance_when_open(p, t_detected, rec))
    return CycleEnd::leave;

  if (rec.is_stop()) return stop_on_recommendation(p, rec);

  if (!rec.is_bet()) {
    notify_status("Sem sinal de aposta (" + rec.reason + ")", false);
    loop_pause(0.05);
    return CycleEnd::next;
  }

  return bet_step(p, st, rec, *number, detect_ms, t_detected, t_detected_wall, live);
}

bool AutoPlayer::wait_out_pause(const LoopRun& p) {
  const auto& should_stop = p.should_stop;
  notify_status("PAUSADO: " + pause_reason());
  while (is_paused_ && is_running_ && !(should_stop && should_stop())) {
    if (check_safety()) break;
    sleep_interruptible(1.0, should_stop);
  }
  if (!is_running_ || (should_stop && should_stop())) return false;
  notify_status("Retomando operação...");
  return true;
}

AutoPlayer::CycleEnd AutoPlayer::after_empty_wait(const LoopRun& p, LoopState& st, bool live, double t_wait) {
  const auto& should_stop = p.should_stop;
  ++st.consecutive_errors;
  if (p.continuous) {
    const double now = loop_seconds();
    const bool log_wait = !st.empty_wait_logged_at || now - *st.empty_wait_logged_at >= kEmptyWaitLogIntervalS;
    if (log_wait) st.empty_wait_logged_at = now;
    if (live) {
      st.last_restart_at = revive_live_source(now, st.last_restart_at);
      notify_status(fmt::format("Aguardando a mesa: nenhum giro recebido ({} esperas seguidas). Confira a página; "
                                "segue tentando...",
                                st.consecutive_errors),
                    log_wait);
    } else {
      notify_status(fmt::format("Aguardando a mesa: nenhum giro lido ({} tentativas seguidas); segue tentando...",
                                st.consecutive_errors),
                    log_wait);
    }
    if (loop_seconds() - t_wait < 0.2) sleep_interruptible(0.2, should_stop);
    return CycleEnd::next;
  }
  if (st.consecutive_errors >= kLegacyMaxErrors) {
    notify_error(live ? "Fluxo de giros parado: nenhum giro chegou da mesa ao vivo. A mesa pode ter desconectado "
                        "por inatividade; confira a página."
                      : "Muitos erros de leitura. Verificar calibração.");
    return CycleEnd::leave;
  }
  return CycleEnd::next;
}

void AutoPlayer::announce_number(int number, double detect_ms) {
  notify_status(fmt::format("Resultado: {} (conf: {:.0f}%) [detect: {:.0f}ms]", number,
                            capture_.last_confidence * 100.0, detect_ms));
  if (on_new_number) on_new_number(number);
  screen_log()->info("STRATEGY INPUT: processando número {} na estratégia (confirmed={}, history_len={})", number,
                     capture_.confirmed_number ? std::to_string(*capture_.confirmed_number) : std::string("None"),
                     capture_.number_history.size());
}

void AutoPlayer::settle_number(const LoopRun& p, int number, double received_at) {
  last_result_received_at = received_at;
  try {
    p.road.settle(number);
  } catch (...) {
    last_result_received_at.reset();
    throw;
  }
  last_result_received_at.reset();
}

bool AutoPlayer::reread_balance_when_open(const LoopRun& p, double t_detected, Recommendation& rec) {
  const auto [proceed, mode] = wait_for_bets_open(t_detected, round_state_of(p.road), p.should_stop);
  if (!proceed && mode == "stopped") return false;
  if (proceed) {
    rec = p.road.recommend();
    screen_log()->info("saldo relido com a mesa aberta: {} {} (modo={})", action_name(rec),
                       rec.reason_code ? to_text(*rec.reason_code) : std::string_view(), mode);
  } else {
    screen_log()->info("saldo não relido: a mesa não abriu (modo={})", mode);
  }
  return true;
}

AutoPlayer::CycleEnd AutoPlayer::stop_on_recommendation(const LoopRun& p, const Recommendation& rec) {
  std::string stop_reason = rec.reason.empty() ? std::string("desconhecido") : rec.reason.str();
  try {
    stop_reason = p.road.stop(stop_reason);
  } catch (...) {
    is_running_ = false;
    throw;
  }
  is_running_ = false;
  notify_status("Stop: " + stop_reason);
  return CycleEnd::leave;
}

AutoPlayer::CycleEnd AutoPlayer::bet_step(const LoopRun& p, LoopState&, const Recommendation& rec, int number,
                                          double detect_ms, double t_detected, double t_detected_wall, bool live) {
  const auto& should_stop = p.should_stop;
  const std::string strategy(to_text(rec.strategy));
  const std::string shown = upper_key(strategy);
  double bet_size = rec.bet_size;
  const auto config = capture_.config();
  const double delay_cfg = std::isfinite(config->delay_after_result) ? config->delay_after_result : 0.0;
  const double elapsed = loop_seconds() - t_detected;
  const double remaining = std::max(0.0, delay_cfg - elapsed);
  BetCycleMetrics perf = perf_logger_->start_cycle(strategy, number, capture_.last_confidence, detect_ms);
  screen_log()->info("APOSTA {} detectada! Delay: {:.1f}s (config: {}s, gasto: {:.2f}s)", shown, remaining,
                     py_float_repr(delay_cfg), elapsed);

  if (const auto end = wait_to_bet(p, rec, shown, remaining, t_detected, perf)) return *end;

  // The last check before any click: nothing is on the table yet, so the reservation is released.
  if ((should_stop && should_stop()) || !is_running_) {
    release_unclicked(p.road, rec);
    return CycleEnd::leave;
  }

  perf.delay_ms = (loop_seconds() - t_detected) * 1000.0 - detect_ms;
  const double total_from_detect = (loop_seconds() - t_detected) * 1000.0;
  if (on_bet_alert) {
    try {
      on_bet_alert(rec.strategy, bet_size,
                   BetAlertMeta{.detected_at = t_detected_wall,
                                .detect_ms = detect_ms,
                                .delay_cfg = delay_cfg,
                                .total_ms = total_from_detect,
                                .rec = rec});
    } catch (...) {
      screen_log()->log(Level::Warning, "Aviso de aposta à janela falhou", std::current_exception());
    }
  }
  notify_status(fmt::format("🎯 APOSTANDO {} R${:.2f}...", shown, bet_size));

  // Placement: from here on nothing is released.
  const double t_click_start = loop_seconds();
  bet_result_monotonic = live ? t_detected - detect_ms / 1000.0 : t_detected;
  const BetPlacement placement = place_recommendation(p, rec, bet_size);
  const PlacementOutcome outcome = placement.outcome;
  bool bet_success = outcome == PlacementOutcome::placed;
  bet_result_monotonic.reset();

  if (bet_success) bet_size = amount_placed(placement, shown, bet_size);

  perf.click_ms = (loop_seconds() - t_click_start) * 1000.0;
  perf.bet_amount = bet_size;
  bet_success = confirm_placement(p, rec, bet_size, bet_success);
  const double total_final_ms = (loop_seconds() - t_detected) * 1000.0;
  perf_logger_->end_cycle(perf, bet_success);

  // A bet stopped in the middle of its clicks: chips may be on the table. Nothing is
  // confirmed or released (the reservation stays pending for recovery), and the
  // mission stops.
  if (outcome == PlacementOutcome::partial) {
    clear_after_partial();
    if (on_partial_placement) on_partial_placement(PartialPlacement{rec.strategy, bet_size});
    notify_error(
        fmt::format("Aposta {} R${:.2f} interrompida no meio dos cliques: fichas podem ter ficado na mesa. "
                    "Confira a mesa antes de continuar; a missão foi parada.",
                    shown, bet_size));
    return CycleEnd::leave;
  }

  report_bet_outcome(p, rec, bet_size, bet_success, detect_ms, perf, total_final_ms);
  if (bet_success) capture_.activate_post_bet_cooldown();
  loop_pause(0.05);
  return CycleEnd::next;
}

std::optional<AutoPlayer::CycleEnd> AutoPlayer::wait_to_bet(const LoopRun& p, const Recommendation& rec,
                                                            const std::string& shown, double remaining,
                                                            double t_detected, BetCycleMetrics& perf) {
  const auto& should_stop = p.should_stop;
  if (!p.road.reads_round_state()) {
    if (remaining > 0) {
      notify_status(fmt::format("⏱️ Sinal {} em {:.1f}s...", shown, remaining));
      if (!precise_wait(remaining, should_stop)) {
        release_unclicked(p.road, rec);
        return CycleEnd::leave;
      }
    }
  } else {
    notify_status("⏱️ Sinal " + shown + ": aguardando a mesa aceitar apostas...");
    const auto [proceed, mode] = wait_for_bets_open(t_detected, round_state_of(p.road), should_stop);
    screen_log()->info("TIMING mesa aberta: modo={} espera={:.0f}ms desde o resultado", mode,
                       (loop_seconds() - t_detected) * 1000.0);
    if (!proceed) {
      release_unclicked(p.road, rec);
      if (mode == "expired" || (mode == "closing" && p.continuous)) {
        perf_logger_->end_cycle(perf, false);
        notify_status("⏱️ Sinal " + shown + " expirou: a rodada não abriu");
        return CycleEnd::next;
      }
      return CycleEnd::leave;
    }
  }
  return std::nullopt;
}

BetPlacement AutoPlayer::place_recommendation(const LoopRun& p, const Recommendation& rec, double bet_size) {
  try {
    return p.road.place(rec, bet_size);
  } catch (const std::exception& e) {
    screen_log()->error("Erro ao executar aposta {}: {}", to_text(rec.strategy), e.what());
  }
  return {};
}

double AutoPlayer::amount_placed(const BetPlacement& placement, const std::string& shown, double bet_size) {
  if (placement.amount_instead) {
    bet_size = *placement.amount_instead;
    screen_log()->info("APOSTA {}: aposta normal R${:.2f} no lugar da repetição", shown, bet_size);
  }
  return bet_size;
}

bool AutoPlayer::confirm_placement(const LoopRun& p, const Recommendation& rec, double bet_size, bool bet_success) {
  if (!bet_success) return false;
  try {
    return p.road.confirm(rec, bet_size);
  } catch (...) {
    return false;
  }
}

void AutoPlayer::report_bet_outcome(const LoopRun& p, const Recommendation& rec, double bet_size, bool bet_success,
                                    double detect_ms, const BetCycleMetrics& perf, double total_final_ms) {
  const std::string strategy(to_text(rec.strategy));
  const std::string shown = upper_key(strategy);
  const RefusalCode refusal = bet_success ? RefusalCode::ok : refusal_reason(p.road, rec);
  if (bet_success) {
    notify_status(fmt::format("✅ APOSTA {} R${:.2f} executada! [{:.0f}ms | clicks: {:.0f}ms]", shown, bet_size,
                              total_final_ms, perf.click_ms));
    screen_log()->info("TIMING COMPLETO: detect={:.0f}ms → delay={:.0f}ms → clicks={:.0f}ms → TOTAL={:.0f}ms",
                       detect_ms, perf.delay_ms, perf.click_ms, total_final_ms);
  } else if (refusal == RefusalCode::awaiting_reconciliation) {
    notify_status("⏸ Aguardando conciliação — aposta " + shown + " não enviada");
    screen_log()->info("APOSTA NÃO ENVIADA (aguardando conciliação): {} R${:.2f}", strategy, bet_size);
  } else {
    const std::string text = bet_refusal_message(refusal);
    notify_status("❌ FALHA na aposta " + shown + ": " + text);
    screen_log()->error("APOSTA FALHOU: {} R${:.2f}: {}", strategy, bet_size, text);
  }
}

}  // namespace kvaro
