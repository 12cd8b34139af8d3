// COMEÇAR and what runs around it: the automatic open and table detection, the end of
// each session command during the start, the balance reading on its worker, and the
// rest of the start on the window thread (the bankroll, the saved limits, the one
// real-money question, the mission start and real bets switched on). Each step that
// waited for a dialog, a worker or the mission start goes on only while its run token
// and stage still hold.
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/engine/strategy_manager.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/confirmation_texts.hpp"
#include "gui/mission/mission_handover.hpp"
#include "gui/one_click/flow.hpp"
#include "gui/one_click/limits.hpp"
#include "gui/one_click/one_click.hpp"
#include "gui/one_click/session_calls.hpp"
#include "gui/tk/value.hpp"
#include "gui/tk/window.hpp"
#include "mission/browser_control.hpp"
#include "mission/mission_backend.hpp"
#include "util/pytext.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::gui {

namespace {

constexpr const char* DETECT_NOT_STARTED = "Não foi possível detectar a mesa agora. Tente COMEÇAR de novo.";
constexpr const char* REAL_NOT_ON_TEXT = "Apostas reais não ligaram; missão parada. Nada foi apostado.";
constexpr const char* SOURCE_TABLE = "lida da mesa";
constexpr const char* SOURCE_TYPED = "digitada";
constexpr const char* SOURCE_WAITING = "indisponível; aguardando saldo provado";
constexpr int BALANCE_PASS_MS = 50;

// "Missão não iniciada; nada foi apostado." with why: every start that ends says it.
std::string not_started_text(const std::string& reason) {
  std::string why = reason.empty() ? std::string("a janela não iniciou a missão (veja o LOG)") : reason;
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
  return "Missão não iniciada; nada foi apostado. Motivo: " + why + ".";
}

bool table_ready(const std::optional<session::SessionStatus>& status) {
  return status && !status->capability_map_sha256.empty() && !status->closed;
}

bool browser_open(const std::optional<session::SessionStatus>& status) {
  return status && status->state != session::SessionState::stopped && !status->closed;
}

one_click::LimitField field_of(double value) { return value; }

}  // namespace

// ---- COMEÇAR and its automatic steps ----

void OneClick::start() {
  if (app_.moment_on_show()) app_._moment_clear();
  if (app_.closing() || app_.shared()->is_running.load() || state_.stage || app_.browser_block_->view().busy) return;
  state_.note.clear();
  std::optional<session::SessionStatus> status = session_status();
  if (!browser_open(status)) {
    app_.browser_block_->start();
    if (app_.browser_block_->view().busy) {
      say(std::string(one_click::OPENING_TEXT));
    } else if (state_.note.empty()) {
      // Refused before it began: the panel says why, as the browser block does.
      tell_launch_refusal(app_.browser_block_->view().status_text);
    }
    return;
  }
  if (one_click::is_pending_state(status->attempt_state) || stopping(status)) {
    refresh();
    return;
  }
  // A browser whose extension has sent this session's collector nothing brings no
  // number to bet on: nothing starts, and the user reads what the collector waits for.
  if (!app_.browser_block_->extension_heard()) {
    say(std::string(LiveNumberSource::NO_EXTENSION_TEXT));
    return;
  }
  const std::uint64_t token = ++state_.token;
  if (!limits_saved(app_.user_settings(), app_._chromium_bet_username())) {
    open_limits_panel([this, token, alive = app_._alive()] {
      if (alive.expired() || !valid(token, std::nullopt)) return;
      start();
    });
    return;
  }
  // A table detected before is read only while it is still the one the user is looking
  // at; otherwise it is detected again.
  if (table_ready(status)) {
    read_balance(/*confirm_table=*/true);
    return;
  }
  detect_for_start();
}

void OneClick::detect_for_start() {
  state_.stage = one_click::OneClickStage::detect;
  app_.browser_block_->run_command(session::DetectTable{});
  if (!app_.browser_block_->view().busy) {
    abort_start(DETECT_NOT_STARTED);
    return;
  }
  refresh();
}

void OneClick::on_command(const session::SessionCommand& command, const std::string& error) {
  const std::optional<one_click::OneClickStage> stage = state_.stage;
  const std::optional<session::SessionStatus> status = session_status();
  // A launch that failed (from COMEÇAR or from "Abrir Chromium") is told here too.
  if (session::is_command<session::OpenBrowser>(command) && !error.empty()) tell_launch_refusal(error);
  if (stage == one_click::OneClickStage::detect && session::is_command<session::DetectTable>(command)) {
    if (error.empty() && status && !status->capability_map_sha256.empty())
      read_balance(/*confirm_table=*/false);  // just detected where the user looks
    else
      abort_start(one_click::detection_refusal_text(status ? session::detection_code_text(*status) : "",
                                                    one_click::detection_tables(app_)));
  } else if (stage == one_click::OneClickStage::arm && session::is_command<session::EnableReal>(command)) {
    state_.stage.reset();
    if (error.empty() && status && status->real_enabled) {
      say(REAL_ON_TEXT);
    } else {
      if (app_.shared()->is_running.load())
        app_.mission_control().stop_auto(mission::MissionStop::Window::manual, true);
      say(REAL_NOT_ON_TEXT);
    }
  }
  refresh();
  follow_check(command);
}

void OneClick::auto_open() {
  BrowserPart::View& block = app_.browser_block_->view();
  block.automatic_open_passed = true;
  if (app_.closing() || app_.shared()->is_running.load() || block.busy || block.user_acted) return;
  if (browser_open(session_status())) return;
  app_.browser_block_->start(/*automatic=*/true);
  refresh();
}

void OneClick::auto_detect_tick(const nlohmann::ordered_json& live) {
  state_.live = live.is_object() ? live : nlohmann::ordered_json::object();
  // Every tick, whatever follows: the reactions play when the table is first read.
  if (app_.reactions_ && !app_.closing()) (void)app_._react_table_read(state_.live);
  if (!state_.auto_detect || app_.closing() || app_.shared()->is_running.load() || app_.browser_block_->view().busy ||
      state_.stage)
    return;
  const std::optional<session::SessionStatus> status = session_status();
  if (!status || status->state != session::SessionState::browser_open || status->closed || status->real_enabled ||
      one_click::is_pending_state(status->attempt_state))
    return;
  auto seen = [&](const char* key) {
    auto it = state_.live.find(key);
    if (it == state_.live.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return it->is_number() && it->get<double>() != 0.0;
  };
  if (!seen("playtech_seen") && !seen("result_count")) return;
  const double now = monotonic_seconds();
  if (state_.last_detect && now - *state_.last_detect < one_click::AUTO_DETECT_RETRY_SECONDS) return;
  state_.last_detect = now;
  app_.browser_block_->run_command(session::DetectTable{});
}

// ---- the balance and the real-money start ----

void OneClick::abort_start(const std::string& text) {
  one_click::clear_hand_over(app_);
  state_.stage.reset();
  say(text);
}

void OneClick::read_balance(bool confirm_table) {
  state_.stage = one_click::OneClickStage::balance;
  const std::uint64_t token = state_.token;
  mission::read_table_balance_async(app_.runner().browser_session(), app_.shared(), token, confirm_table);
  app_._arm_gui_pass(BALANCE_PASS_MS);
  refresh();
}

std::optional<double> OneClick::ask_bankroll() {
  const std::string title = "Banca";
  const std::string prompt = "Não consegui ler o saldo da mesa.\nDigite sua banca (R$):";
  const std::optional<std::string> typed = app_.seams_.input_dialog
                                               ? app_.seams_.input_dialog(title, prompt)
                                               : tk::ask_input(app_.root(), {.title = title, .text = prompt});
  return one_click::parse_bankroll(typed);
}

std::string OneClick::apply_saved_limits() {
  const std::optional<UserProfile> user = app_.shared()->data_manager->get_current_user();
  if (!user) return "Perfil indisponível; nada foi iniciado.";
  const bool no_cap = !user->daily_loss_cap || *user->daily_loss_cap == 0.0;
  const auto parsed = one_click::parse_limits(
      field_of(user->stop_loss_pct), field_of(user->stop_win_amount),
      no_cap ? one_click::LimitField(std::string()) : one_click::LimitField(*user->daily_loss_cap),
      one_click::LimitField(user->max_session_minutes));
  if (const std::string* problem = std::get_if<std::string>(&parsed))
    return "Limites salvos inválidos (" + *problem + ") Ajuste em Limites.";
  const one_click::Limits& limits = std::get<one_click::Limits>(parsed);
  try {
    app_.shared()->strategy_manager->configure(one_click::limits_engine_settings(limits, user->profit_lock_step));
  } catch (const std::invalid_argument&) {
    return "Limites salvos inválidos. Ajuste em Limites.";
  }
  return {};
}

std::string OneClick::confirmation_text(std::optional<double> bankroll, const std::string& source) {
  std::string balance = source == SOURCE_TABLE && bankroll ? brl(*bankroll) : std::string("saldo não comprovado");
  if (source == SOURCE_TYPED && bankroll) balance += " (valor informado " + brl(*bankroll) + ")";
  mission_texts::ConfirmationInputs inputs;
  if (bankroll) inputs.balance = *bankroll;
  inputs.source = source;
  if (const std::optional<UserProfile> user = app_.shared()->data_manager->get_current_user()) {
    if (user->daily_loss_cap && *user->daily_loss_cap > 0) inputs.daily_loss_cap = *user->daily_loss_cap;
  }
  const mission_texts::MissionEngine engine = mission_texts::read_mission_engine(*app_.shared()->strategy_manager);
  const std::optional<mission_texts::MissionSessionView> view = one_click::session_view(app_);
  mission_texts::MissionConfirmation confirmation =
      mission_texts::mission_confirmation(engine, view ? &*view : nullptr, inputs);
  // A new text, a new preview: the consent given on it holds only for these settings.
  app_.mission_control().mission_handover().admission_preview =
      std::make_shared<const AdmissionSettings>(std::move(confirmation.settings));
  return "Banca: " + balance + " (" + source + ").\n\n" + confirmation.text;
}

void OneClick::on_balance(const mission::OneClickBalance& balance) {
  const std::uint64_t token = balance.token;
  const std::optional<one_click::OneClickStage> balance_stage = one_click::OneClickStage::balance;
  if (token != state_.token || state_.stage != balance_stage) return;
  // The table detected before is no longer the one the user is looking at (its tab
  // closed or behind another, another table in it): nothing is read off it and no
  // bankroll is asked; the table is detected again.
  if (balance.table_not_shown) {
    detect_for_start();
    return;
  }
  StrategyManager& engine = *app_.shared()->strategy_manager;
  std::string source = SOURCE_TABLE;
  if (engine.is_strategy_active(to_text(StrategyKey::original)) && app_.built_screen()) {
    try {
      const int level = app_.built_screen()->read_original_recovery_level();
      engine.configure(nlohmann::json{{"original_max_level", level}});
    } catch (const std::invalid_argument& e) {
      app_._message_box("error", "Erro", std::string("Valores inválidos: ") + e.what());
      abort_start("Recuperações da Original inválidas; nada foi iniciado.");
      return;
    }
  }
  std::optional<double> bankroll;
  if (balance.value) {
    bankroll = *balance.value;
  } else if (engine.has_original_zero()) {
    source = SOURCE_WAITING;
  } else {
    source = SOURCE_TYPED;
    bankroll = ask_bankroll();
    if (!valid(token, balance_stage)) return;
    if (!bankroll) {
      abort_start("Banca não informada; nada foi iniciado.");
      return;
    }
  }
  if (const std::string problem = apply_saved_limits(); !problem.empty()) {
    abort_start(problem);
    return;
  }
  // The engine's bankroll and its session starting point, both put back when the start
  // is refused: setting a bankroll moves the starting point too.
  const std::shared_ptr<const EngineStatus> before = engine.status_snapshot();
  auto put_back = [&] { engine.restore_bankroll(before->bankroll, before->initial_bankroll); };
  if (bankroll) engine.set_bankroll(*bankroll);
  std::string text;
  try {
    text = confirmation_text(bankroll, source);
  } catch (const std::invalid_argument& e) {
    put_back();
    app_._message_box("error", "Configuração", e.what());
    abort_start(e.what());
    return;
  }
  const bool yes = app_._message_box("warning", "Apostas reais", text, "yesno") == "yes";
  if (!yes || !valid(token, balance_stage)) {
    put_back();
    if (valid(token, balance_stage)) abort_start("Nada foi iniciado (confirmação recusada).");
    return;
  }
  if (source == SOURCE_TABLE && bankroll) {
    try {
      app_.shared()->data_manager->update_bankroll(*bankroll);
    } catch (const std::exception& e) {
      // The profile cannot be written (a full disk): nothing starts on books that
      // would not hold what it bets.
      put_back();
      abort_start(app_.mission_control().refuse_unwritten_start("o perfil", e.what()));
      return;
    }
  }
  one_click::hand_over_start(app_, bankroll, source, token);
  // The mission starts with real bets, not as an observation; the option is put back
  // when the start does not happen.
  const std::shared_ptr<tk::Variable> observation = app_.browser_block_->observation_var();
  const std::optional<tk::Value> observation_was =
      observation ? std::optional<tk::Value>(observation->get()) : std::nullopt;
  if (observation) observation->set(false);
  auto put_observation_back = [&] {
    if (observation && observation_was) observation->set(*observation_was);
  };
  state_.stage = one_click::OneClickStage::arm;
  const std::optional<one_click::OneClickStage> arm_stage = state_.stage;
  // Only a browser mission may start from here: the screen mission clicks on the screen.
  if (!app_.browser_block_->uses_backend()) {
    put_observation_back();
    abort_start(not_started_text("o Chromium não está aberto para a missão"));
    return;
  }
  app_.mission_control().start_auto();
  if (!valid(token, arm_stage)) {
    if (app_.shared()->is_running.load() || stopping(session_status()))
      app_.mission_control().stop_auto(mission::MissionStop::Window::manual, true);
    put_observation_back();
    return;
  }
  if (!app_.shared()->is_running.load() || app_.runner().backend() != mission::MissionBackend::chromium) {
    if (app_.shared()->is_running.load())
      app_.mission_control().stop_auto(mission::MissionStop::Window::manual, true);  // never a mission of another kind
    put_observation_back();
    const std::string unwritten = app_.mission_control().take_unwritten_start();
    abort_start(unwritten.empty() ? not_started_text(app_.mission_control().take_start_refusal()) : unwritten);
    return;
  }
  app_.browser_block_->run_command(session::EnableReal{});
  if (!app_.browser_block_->view().busy) {
    state_.stage.reset();
    app_.mission_control().stop_auto(mission::MissionStop::Window::manual, true);
    say(REAL_NOT_ON_TEXT);
    return;
  }
  refresh();
}

}  // namespace kvaro::gui
