// The mission start on the window thread: the gates, the preparation of limits and the
// day's risk, and the guarded block that opens the session record and the engine's
// session, switches the window to its running look and starts the mission thread, with
// the undo of a failed start.
#include <cmath>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/screen_runtime.hpp"

namespace kvaro::gui {

void KvaroApp::_start_auto() {
  const auto& s = shared();
  StrategyManager& engine = *s->strategy_manager;
  DataManager& dm = *s->data_manager;
  if (s->is_running.load()) return;
  if (_one_click_stopping()) {
    _chromium_status_text = "Encerrando missão anterior; aguarde para iniciar.";
    return;
  }
  if (_update_required()) {
    _message_box("warning", "Atualização obrigatória", "Baixe e instale a nova versão antes de iniciar a missão.");
    return;
  }
  if (_chromium_busy) {
    _chromium_status_text = "Aguarde a transição Chromium antes de iniciar a missão.";
    return;
  }
  const bool browser = _uses_chromium_backend();
  if (!browser && _chromium_observation_selected()) {
    _message_box("warning", "Observação",
                 "Abra o Chromium e detecte a mesa para observar.\n\nA missão em observação (sem apostas) só roda pelo "
                 "Chromium. Para uma missão real pelo caminho de tela, desmarque \"Missão em observação (sem "
                 "apostas)\".");
    _log_action("🛑 Observação marcada sem Chromium: missão não iniciada.");
    return;
  }
  const std::shared_ptr<PlayLoop> held_loop = runner().play_loop();
  mission::ScreenPlayLoop* loop = mission::screen_play_loop_of(held_loop);
  const bool live = loop && loop->live_feed() != nullptr;
  if (!browser && !live) {
    ScreenCapture* capture = mission::screen_capture_of(runner().screen_reader());
    if (!capture || !capture->is_calibrated()) {
      if (!_try_auto_calibrate()) {
        _message_box("warning", "Aviso",
                     "Não consegui detectar a mesa automaticamente.\nVerifique se o cassino está visível na tela ou "
                     "calibre manualmente.");
        return;
      }
    }
  }
  std::vector<std::string> active;
  for (std::string_view k : engine.active_strategies().keys()) active.emplace_back(k);
  if (std::find(active.begin(), active.end(), "original") != active.end()) {
    int level = 0;
    try {
      level = _read_original_recovery_level();
    } catch (const std::invalid_argument& e) {
      _message_box("error", "Erro", std::string("Valores inválidos: ") + e.what());
      return;
    }
    engine.configure({{"original_max_level", level}});
  }
  if (browser && !_validate_chromium_auto_strategies(active)) return;
  std::vector<std::string> problems;
  if (!browser) {
    if (loop) {
      problems = loop->player().validate_calibration_for_strategies(active);
    } else {
      problems.push_back("Laço de apostas indisponível");
    }
  }
  if (!problems.empty()) {
    std::string text = "Problemas de calibração:\n\n";
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "\n" : "") + problems[i];
    text += "\n\nContinuar?";
    if (_message_box("warning", "Aviso", text, "yesno") != "yes") return;
  }
  const std::optional<UserProfile> user = dm.get_current_user();
  if (!user || (!browser && !(user->bankroll >= 50.0))) {
    _message_box("warning", "Aviso", "Bankroll mínimo R$50");
    return;
  }
  std::optional<double> mission_bankroll = user->bankroll;
  if (_mission_bankroll_input_set) {
    mission_bankroll = _mission_bankroll_input;
    _mission_bankroll_input.reset();
    _mission_bankroll_input_set = false;
  }
  const bool observation = browser && _chromium_observation_selected();
  const bool continuous = browser && !observation;
  if (continuous && mission_bankroll && !_positive_bankroll(*mission_bankroll)) {
    _message_box("warning", "Aviso", "Banca precisa ser maior que zero.");
    return;
  }
  // The real-money confirmation of a browser mission belongs to the browser group,
  // which this build lacks: a continuous mission is refused before this point (step 11).
  if (continuous) return;
  if (continuous) runner().enter_continuous_limits();
  auto risk = _prepare_daily_risk(active, observation);
  if (!risk) {
    runner().restore_profile_limits();
    return;
  }
  const auto [day_loss, cap] = *risk;
  runner().clear_observation();
  runner().set_backend(browser ? "chromium" : "generic");
  runner().clear_mission_stop_reason();

  // Everything from here to the mission thread's start is undone if any step fails.
  bool record_started = false;
  try {
    // The browser path needs the session owner of the browser group.
    if (browser) throw std::runtime_error("table_not_ready");
    runner().set_risk_session_id(dm.start_session(std::string(strategy_mode_value(engine.status_snapshot()->mode))));
    record_started = true;
    if (auto rec = dm.current_session(); rec && !rec->risk_id.empty()) runner().set_risk_session_uid(rec->risk_id);
    if (mission_bankroll) engine.set_bankroll(*mission_bankroll);
    engine.set_daily_context(day_loss);
    (void)cap;
    const bool original_zero = engine.has_original_zero();
    engine.start_session(browser && original_zero, browser && !observation && original_zero);
    // Observation missions exist only with the browser group.
    runner().clear_stop_request();
    _close_browser_after_stop = false;
    s->is_running.store(true);
    s->is_armed.store(true);
    runner().begin_mission();
    _moment_clear();
    runner().set_mission_kind(observation ? "observation" : "real");
    if (start_btn) {
      start_btn->configure({{"state", "disabled"}, {"fg_color", theme::C["bg_light"]}, {"text", "● ATIVO"}});
    }
    if (stop_btn) stop_btn->configure("state", "normal");
    if (main_status) {
      const auto [text, color] = _active_status();
      main_status->configure({{"text", text}, {"text_color", color}});
    }
    _log_action(observation ? "🔎 Missão em observação iniciada (sem apostas)." : "🚀 Missão iniciada!");
    _start_gui_timer();
    if (live || browser) _start_spin_flow_watch();
    root().iconify();
    runner().start_mission_thread(browser);
    _one_click_refresh();
  } catch (const std::exception&) {
    s->is_running.store(false);
    s->is_armed.store(false);
    s->notify_stop();
    // No browser owner mission was started (this build starts none), so none is stopped.
    engine.is_active.store(false);
    // The engine's bankroll goes back to the profile's: a failed start must not leave
    // its bankroll for the display and the next start.
    if (auto profile = dm.get_current_user()) {
      try {
        engine.set_bankroll(profile->bankroll);
      } catch (const std::exception&) {
        // The engine keeps the mission's bankroll until the next start sets it again.
      }
    }
    runner().restore_profile_limits();
    _end_spin_flow_watch();
    runner().clear_observation();
    if (record_started) {
      try {
        dm.end_session("start_failed");
      } catch (const std::exception&) {
        // Nothing more can be done for the record here; the failed start is what shows.
      }
    }
    _stop_gui_timer();
    if (start_btn) start_btn->configure({{"state", "normal"}, {"fg_color", theme::C["baize"]}, {"text", "INICIAR"}});
    if (stop_btn) stop_btn->configure("state", "disabled");
    if (main_status) main_status->configure({{"text", "● EM ESPERA"}, {"text_color", theme::C["text2"]}});
    if (window_exists()) root().deiconify();
  }
}

}  // namespace kvaro::gui
