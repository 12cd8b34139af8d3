// The mission start on the window thread: the gates, the preparation of limits and the
// day's risk, and the guarded block that opens the session record and the engine's
// session, switches the window to its running look and starts the mission thread, with
// the undo of a failed start.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

#include "core/engine/strategy_manager.hpp"
#include "core/ledger/observation_report.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/user_profile.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/mission_control.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/browser_control.hpp"
#include "mission/browser_start.hpp"
#include "mission/mission_backend.hpp"
#include "mission/mission_runner.hpp"
#include "mission/observation_mission.hpp"
#include "mission/screen_runtime.hpp"
#include "util/files.hpp"
#include "util/pynum.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::gui {

std::unique_ptr<MissionPart> make_mission_control(KvaroApp& app) { return std::make_unique<MissionControl>(app); }

void MissionControl::start_auto() {
  unwritten_start_.clear();
  start_refusal_.clear();
  app_.browser_block().view().user_acted = true;
  if (app_.shared()->is_running.load()) return;
  if (!start_allowed()) return;
  const std::optional<MissionStartPlan> plan = plan_mission_start();
  if (!plan) return;
  start_mission(*plan);
}

bool MissionControl::start_allowed() {
  if (one_click_stopping()) {
    refuse_start("Encerrando missão anterior; aguarde para iniciar.");
    return false;
  }
  if (app_._update_required()) {
    refuse_start_with_box("warning", "Atualização obrigatória",
                          "Baixe e instale a nova versão antes de iniciar a missão.");
    return false;
  }
  if (app_.browser_block().view().busy) {
    refuse_start("Aguarde a transição Chromium antes de iniciar a missão.");
    return false;
  }
  if (!app_.browser_block().uses_backend() && app_.browser_block().observation_selected()) {
    app_._message_box(
        "warning", "Observação",
        "Abra o Chromium e detecte a mesa para observar.\n\nA missão em observação (sem apostas) só roda pelo "
        "Chromium. Para uma missão real pelo caminho de tela, desmarque \"Missão em observação (sem "
        "apostas)\".");
    app_._log_action("🛑 Observação marcada sem Chromium: missão não iniciada.");
    return false;
  }
  return true;
}

std::optional<MissionControl::MissionStartPlan> MissionControl::plan_mission_start() {
  MissionStartPlan plan;
  plan.browser = app_.browser_block().uses_backend();
  const std::shared_ptr<PlayLoop> held_loop = app_.runner().play_loop();
  mission::ScreenPlayLoop* loop = mission::screen_play_loop_of(held_loop);
  plan.live = loop && loop->live_feed() != nullptr;
  if (!plan.browser && !plan.live && !screen_calibrated_for_start()) return std::nullopt;
  for (std::string_view k : app_.shared()->strategy_manager->active_strategies().keys()) plan.active.emplace_back(k);
  if (!strategies_ready_for_start(plan, loop)) return std::nullopt;
  if (!bankroll_for_start(plan)) return std::nullopt;
  // The one real-money confirmation, before any limit or record changes.
  if (plan.continuous && !confirm_mission_start(plan.profile_bankroll)) {
    note_start_refusal("a confirmação das apostas reais não foi dada, ou a mesa mudou enquanto era pedida");
    return std::nullopt;
  }
  if (plan.continuous) app_.runner().enter_continuous_limits();
  auto risk = prepare_daily_risk(plan.active, plan.observation);
  if (!risk) {
    app_.runner().restore_profile_limits();
    return std::nullopt;
  }
  std::tie(plan.day_loss, plan.cap) = *risk;
  if (plan.observation) {
    try {
      plan.report = mission::create_report(app_.shared()->data_manager->data_dir());
    } catch (const std::exception&) {
      app_._log_action("🛑 Relatório da missão em observação indisponível; missão não iniciada.");
      refuse_start_with_box("warning", "Observação",
                            "Não foi possível criar o relatório da missão em observação (data/observation). Missão "
                            "não iniciada.");
      return std::nullopt;
    }
  }
  return plan;
}

bool MissionControl::screen_calibrated_for_start() {
  ScreenCapture* capture = mission::screen_capture_of(app_.runner().screen_reader());
  if (capture && capture->is_calibrated()) return true;
  if (try_auto_calibrate()) return true;
  refuse_start_with_box("warning", "Aviso",
                        "Não consegui detectar a mesa automaticamente.\nVerifique se o cassino está visível na tela ou "
                        "calibre manualmente.");
  return false;
}

bool MissionControl::strategies_ready_for_start(const MissionStartPlan& plan, mission::ScreenPlayLoop* loop) {
  StrategyManager& engine = *app_.shared()->strategy_manager;
  if (std::find(plan.active.begin(), plan.active.end(), to_text(StrategyKey::original)) != plan.active.end()) {
    int level = 0;
    try {
      level = app_.built_screen()->read_original_recovery_level();
    } catch (const std::invalid_argument& e) {
      refuse_start_with_box("error", "Erro", std::string("Valores inválidos: ") + e.what());
      return false;
    }
    engine.configure({{"original_max_level", level}});
  }
  if (plan.browser && !validate_chromium_auto_strategies(plan.active)) return false;
  std::vector<std::string> problems;
  if (!plan.browser) {
    if (loop) {
      problems = loop->player().validate_calibration_for_strategies(plan.active);
    } else {
      problems.push_back("Laço de apostas indisponível");
    }
  }
  if (problems.empty()) return true;
  std::string text = "Problemas de calibração:\n\n";
  for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "\n" : "") + problems[i];
  text += "\n\nContinuar?";
  if (app_._message_box("warning", "Aviso", text, "yesno") == "yes") return true;
  note_start_refusal("problemas de calibração");
  return false;
}

bool MissionControl::bankroll_for_start(MissionStartPlan& plan) {
  const std::optional<UserProfile> user = app_.shared()->data_manager->get_current_user();
  if (!user || (!plan.browser && !(user->bankroll >= 50.0))) {
    refuse_start_with_box("warning", "Aviso", "Bankroll mínimo R$50");
    return false;
  }
  plan.bankroll = user->bankroll;
  plan.profile_bankroll = user->bankroll;
  // A bankroll the user gave for this mission is used once, in place of the profile's.
  if (std::optional<std::optional<double>> typed = app_.runner().take_mission_bankroll()) plan.bankroll = *typed;
  plan.observation = plan.browser && app_.browser_block().observation_selected();
  plan.continuous = plan.browser && !plan.observation;
  if (plan.continuous && plan.bankroll && !positive_bankroll(*plan.bankroll)) {
    refuse_start_with_box("warning", "Aviso", "Banca precisa ser maior que zero.");
    return false;
  }
  return true;
}

void MissionControl::start_mission(const MissionStartPlan& plan) {
  clear_observation();
  app_.runner().set_backend(plan.browser ? mission::MissionBackend::chromium : mission::MissionBackend::generic);
  app_.runner().clear_mission_stop_reason();
  // Marks outlive missions; a browser mission keeps only those of bets still waiting
  // for their result, or a stale one would stop it at its first number.
  if (plan.browser) app_.runner().drop_stale_clicks_marks();

  // Everything from here to the mission thread's start is undone if any step fails.
  const double started_at = monotonic_seconds();
  bool record_started = false;
  bool owner_started = false;
  try {
    if (plan.browser) {
      start_browser_owner_mission(plan);
      owner_started = true;
    }
    open_start_record(plan, record_started);
    if (plan.observation) {
      const std::optional<UserProfile> user = app_.shared()->data_manager->get_current_user();
      if (!user) throw std::runtime_error("perfil fechado");
      begin_observation(mission_session(), plan.report, *user, plan.day_loss, plan.cap);
    }
    show_mission_running(plan);
    app_.runner().start_mission_thread(plan.browser);
    app_.one_click().refresh();
  } catch (const FileError& e) {
    // The session record or the profile cannot be written (a full disk): the start ends
    // here, told as a running mission's failed write is, and not as a browser refusal.
    unwritten_start_ = refuse_unwritten_start("a sessão", e.what());
    undo_failed_start(record_started, owner_started, {}, plan.report, unwritten_start_);
  } catch (const std::exception& e) {
    // The browser status line names the session's own refusal, else a plain failure.
    std::string error = "operation_failed";
    if (const std::optional<std::string> code = mission::session_refusal_code(e);
        code && CHROMIUM_MESSAGES().contains(*code))
      error = *code;
    // A table page too busy to answer the table's check is told as such, with the wait.
    if (plan.browser) {
      if (std::optional<std::string> slow = mission::slow_table_page_text(mission_session(), started_at))
        unwritten_start_ = std::move(*slow);
    }
    undo_failed_start(record_started, owner_started, error, plan.report, unwritten_start_);
  }
}

std::string MissionControl::refuse_unwritten_start(std::string_view book, const std::string& detail) {
  std::string text = mission::books_unwritten_text(book, detail);
  gui::log(LogLevel::error, "gui.main_app", text);
  reconcile_books_later();
  return text;
}

void MissionControl::open_start_record(const MissionStartPlan& plan, bool& record_started) {
  StrategyManager& engine = *app_.shared()->strategy_manager;
  DataManager& dm = *app_.shared()->data_manager;
  // An observation mission keeps no session record and writes no daily ledger.
  if (!plan.observation) {
    app_.runner().set_risk_session_id(
        dm.start_session(std::string(strategy_mode_value(engine.status_snapshot()->mode))));
    record_started = true;
    if (auto rec = dm.current_session(); rec && !rec->risk_id.empty()) app_.runner().set_risk_session_uid(rec->risk_id);
  }
  if (plan.bankroll) engine.set_bankroll(*plan.bankroll);
  engine.set_daily_context(plan.day_loss);
  const bool original_zero = engine.has_original_zero();
  engine.start_session(plan.browser && original_zero, plan.browser && !plan.observation && original_zero);
}

void MissionControl::show_mission_running(const MissionStartPlan& plan) {
  const auto& s = app_.shared();
  // Observation missions exist only with the browser session.
  app_.runner().clear_stop_request();
  app_.browser_block().view().close_after_stop = false;
  s->is_running.store(true);
  s->is_armed.store(true);
  app_.runner().begin_mission();
  app_._moment_clear();
  app_.runner().set_mission_kind(plan.observation ? "observation" : "real");
  if (MainScreen* screen = app_.built_screen()) {
    if (const auto& start = screen->start_button()) {
      start->configure({{"state", "disabled"}, {"fg_color", theme::C["bg_light"]}, {"text", "● ATIVO"}});
    }
    if (const auto& stop = screen->stop_button()) stop->configure("state", "normal");
    if (const auto& main_status = screen->status_label()) {
      const auto [text, color] = active_status();
      main_status->configure({{"text", text}, {"text_color", color}});
    }
  }
  app_._log_action(plan.observation ? "🔎 Missão em observação iniciada (sem apostas)." : "🚀 Missão iniciada!");
  app_._start_gui_timer();
  if (plan.live || plan.browser) start_spin_flow_watch();
  if (const std::shared_ptr<mission::ObservationMission> observation = app_.runner().observation()) {
    app_.runner().spin_flow_listeners().push_back([observation](const std::string& event, const FlowState& state) {
      observation->on_flow_event(event, ObservationFlowState{.state = std::string(state.state),
                                                             .seconds_since_result = state.seconds_since_result,
                                                             .typical_interval_s = state.typical_interval_s});
    });
  }
  app_.root().iconify();
}

void MissionControl::undo_failed_start(bool record_started, bool owner_started, std::string error,
                                       const std::shared_ptr<ObservationReport>& report, const std::string& told) {
  const auto& s = app_.shared();
  StrategyManager& engine = *s->strategy_manager;
  DataManager& dm = *s->data_manager;
  s->is_running.store(false);
  s->is_armed.store(false);
  s->notify_stop();
  const mission::BrowserSessionPtr session = mission_session();
  if (owner_started && session) {
    try {
      (void)mission::end_browser_mission(session);
    } catch (const std::exception&) {
      // The session keeps its mission until the disarm is confirmed; the line says so.
      error = "disarm_failed";
    }
  }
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
  app_.runner().restore_profile_limits();
  end_spin_flow_watch();
  if (report) report->discard();
  clear_observation();
  if (record_started) {
    try {
      dm.end_session("start_failed");
    } catch (const std::exception&) {
      // Nothing more can be done for the record here; the failed start is what shows.
    }
  }
  app_._stop_gui_timer();
  if (MainScreen* screen = app_.built_screen()) {
    if (const auto& start = screen->start_button())
      start->configure({{"state", "normal"}, {"fg_color", theme::C["baize"]}, {"text", "INICIAR"}});
    if (const auto& stop = screen->stop_button()) stop->configure("state", "disabled");
    if (const auto& main_status = screen->status_label())
      main_status->configure({{"text", "● EM ESPERA"}, {"text_color", theme::C["text2"]}});
  }
  if (app_.window_exists()) app_.root().deiconify();
  if (!told.empty()) app_._log_action("❌ " + told);
  if (told.empty() && !error.empty()) {
    // A table that no longer holds says what changed; any other refusal its own text.
    if (auto changed = CHROMIUM_DETECTION_MESSAGES().find(error); changed != CHROMIUM_DETECTION_MESSAGES().end()) {
      note_start_refusal("a mesa detectada não confere mais (" + changed->second + ")");
    } else {
      auto reason = CHROMIUM_MESSAGES().find(error);
      note_start_refusal(reason != CHROMIUM_MESSAGES().end() ? reason->second : error);
    }
  }
  if (app_.runner().backend() != mission::MissionBackend::chromium) {
    app_._log_action("🛑 Missão não iniciada.");
    return;
  }
  // The refusal's text on the browser status line, and in the activity log, where the
  // user who pressed INICIAR on the main screen reads it: the status line sits in the
  // advanced sheet. Without a session (the browser was stopped) the line shows the
  // refusal alone.
  app_.browser_block().apply_status(session ? std::optional(mission::status_of(session)) : std::nullopt, error);
  if (error.empty()) return;  // told above
  auto text = CHROMIUM_MESSAGES().find(error);
  app_._log_action("🛑 " + (text != CHROMIUM_MESSAGES().end() ? text->second : error));
}

void MissionControl::refuse_start(const std::string& text) {
  app_.browser_block().set_operation_status(text, "warning");
  app_._log_action("🛑 " + text);
  note_start_refusal(text);
}

void MissionControl::refuse_start_with_box(const std::string& icon, const std::string& title, const std::string& text) {
  app_._message_box(icon, title, text);
  note_start_refusal(text);
}

void MissionControl::note_start_refusal(const std::string& reason) {
  if (start_refusal_.empty()) start_refusal_ = reason;
}

bool MissionControl::positive_bankroll(const nlohmann::json& value) {
  double v = 0;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (value.is_string()) {
    auto parsed = py_float(value.get<std::string>());
    if (!parsed) return false;
    v = *parsed;
  } else {
    return false;
  }
  return std::isfinite(v) && v > 0;
}

}  // namespace kvaro::gui
