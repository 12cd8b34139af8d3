// The browser session's lifetime from the window: the bet address and the session made
// for it, opening, detecting and stopping, the command runner with its worker threads
// and result events, real bets on and off with the caps label, and the reconciliation
// of an uncertain attempt.
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/engine/strategy_manager.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/one_click_part.hpp"
#include "gui/app/theme.hpp"
#include "gui/browser_session/browser_block.hpp"
#include "gui/browser_session/browser_display.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/main_screen/user_settings_adapter.hpp"
#include "gui/mission/confirmation_texts.hpp"
#include "gui/mission/reconciliation.hpp"
#include "gui/mission/session_view.hpp"
#include "gui/tk/widget.hpp"
#include "mission/app_shared.hpp"
#include "mission/browser_commands.hpp"
#include "mission/browser_control.hpp"
#include "mission/ledger_journal_crosscheck.hpp"
#include "mission/mission_backend.hpp"
#include "reduvuze_ved/config/bet_address.hpp"
#include "reduvuze_ved/config/poc_config.hpp"
#include "util/annotated_mutex.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::gui {

using browser_session::BrowserState;
using mission::BrowserSessionPtr;
using session::SessionStatus;

namespace {

constexpr const char* INVALID_ADDRESS_TEXT = "Endereço da bet inválido. Use uma entrada pública HTTPS.";
constexpr const char* ADDRESS_FAILED_TEXT =
    "Não foi possível aplicar o endereço da bet. Verifique a sessão e tente novamente.";
constexpr const char* START_PAGE_FAILED_TEXT =
    "O Chromium não carregou o endereço da bet (página de erro do navegador). Confira o endereço, pare e abra "
    "o Chromium de novo.";

bool override_in_force() {
  const char* value = std::getenv("REDUVUZE_VED_START_URL");
  if (!value) return false;
  for (const char* p = value; *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) return true;
  return false;
}

const std::string& message_text(const std::string& code) { return CHROMIUM_MESSAGES().at(code); }

// `root` and every process below it, read from /proc (the browser the driver started).
std::set<int> process_tree(int root) {
  std::map<int, std::vector<int>> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int parent = 0;
    if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
  }
  std::set<int> out{root};
  std::vector<int> todo{root};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    for (int child : children[pid])
      if (out.insert(child).second) todo.push_back(child);
  }
  return out;
}

// The processes of the session's browser, or none while it is not open.
std::set<int> browser_processes(const BrowserSessionPtr& session) {
  const std::optional<int> driver = mission::browser_driver_pid(session);
  return driver ? process_tree(*driver) : std::set<int>{};
}

}  // namespace

// ---- the bet address and the session made for it ----

bool BrowserBlock::bet_address_idle() const {
  if (app_.closing() || view_.busy || app_.shared()->is_running.load()) return false;
  const auto session = state_.session();
  if (!session) return true;
  const SessionStatus s = mission::status_of(session);
  return s.state == session::SessionState::stopped && s.mission_id.empty() && !s.real_enabled &&
         !browser_session::is_pending_attempt_state(s.attempt_state) && !session::is_locked_out(s);
}

std::string BrowserBlock::bet_address_lock_reason() const {
  if (!browser_mode_offered() || app_.closing()) return {};
  if (override_in_force()) return "Endereço fixado por REDUVUZE_VED_START_URL.";
  if (app_.shared()->is_running.load()) return "Pare a missão para mudar o endereço.";
  if (view_.busy) return "Aguarde o Chromium para mudar o endereço.";
  const auto session = state_.session();
  if (!session) return {};
  const SessionStatus s = mission::status_of(session);
  if (!s.mission_id.empty() || s.real_enabled) return "Pare a missão para mudar o endereço.";
  if (s.state != session::SessionState::stopped)
    return "Pare o Chromium para mudar o endereço; o novo vale na próxima abertura.";
  if (browser_session::is_pending_attempt_state(s.attempt_state))
    return "Confira a última aposta para mudar o endereço.";
  if (!bet_address_idle()) return "Feche e abra o Kvaro de novo para mudar o endereço.";
  return {};
}

void BrowserBlock::refresh_bet_address_state() {
  BrowserState& b = state_;
  if (!b.bet_url_entry || app_.closing()) return;
  const std::string reason = bet_address_lock_reason();
  const bool editable = browser_mode_offered() && bet_address_idle() && !override_in_force();
  b.bet_url_entry->configure("state", editable ? "normal" : "disabled");
  if (!b.bet_url_note_lbl) return;
  // The field's note: the last refusal and why the field is locked; unpacked when neither.
  const std::string locked = editable ? std::string() : reason;
  const std::string note = b.bet_url_refusal + (!b.bet_url_refusal.empty() && !locked.empty() ? "\n" : "") + locked;
  if (note.empty()) {
    b.bet_url_note_lbl->pack_forget();
    return;
  }
  b.bet_url_note_lbl->configure(
      {{"text", note}, {"text_color", theme::C[b.bet_url_refusal.empty() ? "warning" : "danger"]}});
  b.bet_url_note_lbl->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{0, 4}}, {"after", b.bet_url_entry->path()}});
}

void BrowserBlock::report_address_problem(const std::string& text) {
  state_.bet_url_refusal = text;
  set_operation_status(text, "danger");
  refresh_bet_address_state();
  // The one-click panel's note says it too: its COMEÇAR opens the browser the same way.
  app_.one_click().set_note(text);
  app_.one_click().refresh();
  app_._log_action(text);
}

void BrowserBlock::report_start_page_failure() { report_address_problem(START_PAGE_FAILED_TEXT); }

void BrowserBlock::check_start_page(const BrowserSessionPtr& session) {
  if (!session) return;
  auto result = std::make_shared<std::atomic<int>>(0);
  state_.start_page_check = result;
  try {
    std::erase_if(state_.workers, [](const auto& w) { return !w->is_alive(); });
    state_.workers.push_back(mission::BackgroundThread::start("kvaro-start-page", [session, result] {
      // A failed load leaves the tab on the browser's own error page.
      const std::optional<std::string> href = mission::browser_page_address(session);
      result->store(href && href->rfind("chrome-error://", 0) == 0 ? 2 : 1);
    }));
  } catch (const std::exception& e) {
    state_.start_page_check.reset();
    get_logger("Kvaro")->warning("Conferência da página inicial não iniciada: {}", e.what());
  }
}

bool BrowserBlock::commit_bet_address() {
  if (!browser_mode_offered() || !bet_address_idle()) {
    refresh_bet_address_state();
    return false;
  }
  BrowserState& b = state_;
  const bool overridden = override_in_force();
  try {
    const std::string chosen =
        overridden
            ? resolve_bet_start_url(nullptr)
            : normalize_bet_start_url(std::string_view(b.bet_url_entry ? b.bet_url_entry->get() : std::string()));
    ReduvuzeVEDConfig config = get_default_poc_config(chosen);
    if (b.session_config) {
      config = *b.session_config;
      config.start_url = chosen;
    }
    BrowserSessionPtr session = b.session();
    bool create = !session;
    if (session && (mission::status_of(session).closed || b.session_start_url != config.start_url)) {
      mission::close_browser_session(session);
      release_live_source();
      create = true;
    }
    if (create) {
      std::shared_ptr<LiveNumberSource> source = prepare_live_source(config);
      // The session asks the profile's daily ledger before it closes an attempt as never
      // placed.
      BrowserSessionPtr fresh =
          mission::make_browser_session(config, source, mission::ledger_money_click_noted(app_.shared()->data_manager));
      b.link->token.fetch_add(1);
      app_.runner().set_browser_session(fresh);
      b.link->session.store(fresh);
      b.session_start_url = config.start_url;
      b.session_config = config;
      view_.session_config = std::make_shared<const ReduvuzeVEDConfig>(config);
      view_.browser_pids.clear();
      apply_status(mission::status_of(fresh), "");
      // A bet a killed or closed run left to the check after the table refused its
      // clicks: the panel tells why again, from what the journal recorded.
      app_.one_click().recall_bet_refusals(mission::recorded_bet_refusals(fresh));
      // The new session's journal settled what a killed run left open: the day's
      // loss books what it proved.
      if (app_.main_screen_) app_.main_screen_->refresh_day_loss();
    }
    if (!bet_address_idle()) return false;
    if (!overridden) {
      UserSettingsAdapter store(app_.user_settings());
      const std::string user = app_._chromium_bet_username();
      if (load_bet_start_url(store, user) != chosen) save_bet_start_url(store, user, chosen);
    }
    if (b.bet_url_entry) b.bet_url_entry->set(chosen);
    b.bet_url_refusal.clear();
    refresh_bet_address_state();
    return true;
  } catch (const BetAddressError&) {
    report_address_problem(INVALID_ADDRESS_TEXT);
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Endereço da bet não aplicado: {}", e.what());
    report_address_problem(ADDRESS_FAILED_TEXT);
  }
  return false;
}

// ---- opening, detecting and stopping ----

void BrowserBlock::start(bool automatic) {
  if (!browser_mode_offered() || view_.busy || is_open()) return;
  view_.automatic_launch = automatic;
  if (app_.shared()->is_running.load()) {
    set_operation_status("Pare a missão antes de abrir o Chromium.", "warning");
    return;
  }
  try {
    app_._ensure_runtime_components();
    if (!commit_bet_address()) return;
    activate_live_source();
    // Only what this opening's browser sends counts as heard from its extension.
    BrowserState& b = state_;
    b.frames_before_open = b.live_source ? b.live_source->accepted_frames() : 0;
    run_command(session::OpenBrowser{});
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Chromium não aberto: {}", e.what());
    try {
      release_live_source();
    } catch (const std::exception& release) {
      get_logger("Kvaro")->warning("Coletor ao vivo não liberado: {}", release.what());
    }
    set_operation_status(message_text("browser_start_failed"), "danger");
    app_.one_click().tell_launch_refusal("browser_start_failed");
  }
}

void BrowserBlock::end_session() {
  const bool running = app_.shared()->is_running.load();
  if (running && app_.runner().stop_requested()) {
    if (!view_.close_after_stop) {
      view_.close_after_stop = true;
      return;
    }
    app_.mission_control().request_stop(mission::MissionStop::Window::manual, true);
    return;
  }
  if (running) {
    view_.close_after_stop = true;
    app_.mission_control().request_stop(mission::MissionStop::Window::manual, false);
    return;
  }
  const std::shared_ptr<BackgroundThread> thread = app_.runner().mission_thread();
  if (app_.shared()->is_armed.load() && thread && thread->is_alive()) {
    view_.close_after_stop = true;
    return;
  }
  stop();
}

void BrowserBlock::stop() {
  const auto session = state_.session();
  if (app_.closing()) {
    // The runner's session is the window's one (or, in the window tests, theirs).
    const BrowserSessionPtr runner_session = app_.runner().browser_session();
    if (!runner_session) return;
    state_.link->token.fetch_add(1);
    std::exception_ptr failure;
    try {
      mission::close_browser_session(runner_session);
    } catch (...) {
      failure = std::current_exception();
    }
    app_.runner().clear_browser_confirmations();
    if (failure) std::rethrow_exception(failure);
    release_live_source();
    return;
  }
  if (!session) return;
  const bool browser_mission =
      app_.runner().backend() == mission::MissionBackend::chromium && app_.shared()->is_running.load();
  try {
    (void)mission::end_browser_mission(session);
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Missão Chromium não encerrada: {}", e.what());
    if (browser_mission) {
      app_.shared()->is_running.store(false);
      app_.shared()->notify_stop();
      if (const auto loop = app_.runner().play_loop()) loop->stop(true);
    }
    app_.runner().clear_browser_confirmations();
    apply_status(mission::status_of(session), "disarm_failed");
    return;
  }
  app_.runner().clear_browser_confirmations();
  if (browser_mission) {
    app_.shared()->is_running.store(false);
    app_.shared()->notify_stop();
    if (const auto loop = app_.runner().play_loop()) loop->stop();
  }
  app_.shared()->gui_queue.put(mission::BrowserMissionStatus{mission::status_of(session), std::nullopt});
  run_command(session::StopBrowser{});
}

void BrowserBlock::detect_table() { run_command(session::DetectTable{}); }

// ---- the command runner ----

void BrowserBlock::run_command(const session::SessionCommand& command) {
  BrowserState& b = state_;
  const BrowserSessionPtr session = b.session();
  if (!session || app_.closing() || (view_.busy && !session::is_revoking(command))) return;
  const SessionStatus expected = mission::status_of(session);
  if (session::is_command<session::OpenBrowser>(command)) {
    view_.backend_selected = true;
    b.gone_stop_asked = false;
  }
  const std::uint64_t token = b.link->token.fetch_add(1) + 1;
  view_.busy = true;
  apply_status(mission::status_of(session), "");
  set_operation_status(browser_session::command_progress_text(command, paths().frozen), "warning");
  try {
    std::erase_if(b.workers, [](const auto& w) { return !w->is_alive(); });
    b.workers.push_back(
        mission::start_command_worker(b.link, token, session, command, expected, app_.shared(),
                                      [](const std::string& code) { return CHROMIUM_MESSAGES().contains(code); }));
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Operação Chromium não iniciada: {}", e.what());
    view_.busy = false;
    try {
      mission::disarm_browser_session(session, expected);
    } catch (const std::exception& disarm) {
      // The status below shows the refusal; the disarm's own failure changes nothing there.
      get_logger("Kvaro")->warning("Desarme após falha de início: {}", disarm.what());
    }
    const SessionStatus fresh = mission::status_of(session);
    apply_status(fresh, "worker_start_failed");
    if (mission::status_of(session).state == session::SessionState::stopped) release_live_source();
    if (session::is_command<session::OpenBrowser>(command)) app_.one_click().tell_launch_refusal("worker_start_failed");
  }
  app_._arm_gui_pass(UI_PUMP_MS);
}

void BrowserBlock::on_status_event(const mission::BrowserCommandDone& done) {
  if (app_.closing()) return;
  BrowserState& b = state_;
  const BrowserSessionPtr session = b.session();
  if (!session || done.token != b.link->token.load()) return;
  SessionStatus current = mission::status_of(session);
  view_.busy = false;
  const bool unchanged = done.status && *done.status == current;
  const std::string error = unchanged ? done.error : std::string();
  // The settlement is booked while its attempt is as the command left it (settled); the
  // rest of the status may have moved by itself since.
  if (session::is_command<session::ReconcileSettlement>(done.command) && done.error.empty() && done.status &&
      same_check_attempt(*done.status, current)) {
    finish_reconciliation_gui(app_, session, current);
    current = mission::status_of(session);
  }
  // The check's refusal answers what the operator just did: told whatever the session did since.
  const bool refused_check = (session::is_command<session::ReconcileSettlement>(done.command) ||
                              session::is_command<session::ReconcilePending>(done.command)) &&
                             !done.error.empty();
  apply_status(current, error);
  // The compact view looks for the table window among the browser's processes.
  const bool stopped = current.state == session::SessionState::stopped;
  view_.browser_pids = stopped ? std::set<int>{} : browser_processes(session);
  if (stopped) {
    b.start_page_check.reset();
    release_live_source();
  } else if (session::is_command<session::OpenBrowser>(done.command)) {
    // The extension's silence is counted from here: the start page has loaded.
    if (!b.opened_at) b.opened_at = monotonic_seconds();
    if (error.empty()) check_start_page(session);
    stop_live_status_poll();
    poll_live_status();
  }
  if (session::is_command<session::EnableReal>(done.command) && error.empty() && current.real_enabled &&
      !current.observation && app_.shared()->is_running.load() && app_.compact_view())
    app_.compact_view()->auto_compact_for_session();
  // The one-click start goes on (or ends) with the command's result.
  app_.one_click().on_command(done.command, error);
  if (refused_check) tell_reconciliation_refusal(app_, done.error, done.detail);
}

// ---- real bets and the caps label ----

std::string BrowserBlock::real_arm_confirmation_text() const {
  const auto session = state_.session();
  const mission_texts::MissionEngine engine = mission_texts::read_mission_engine(*app_.shared()->strategy_manager);
  if (!session) return mission_texts::mission_confirmation(engine, nullptr, {.current = true}).text;
  const mission_texts::MissionSessionView view = mission_texts::session_view(session);
  return mission_texts::mission_confirmation(engine, &view, {.current = true}).text;
}

std::string BrowserBlock::bet_caps_text() const {
  browser_session::CapsLabelFacts facts;
  const auto session = state_.session();
  facts.session = session != nullptr;
  facts.engine = app_.shared()->strategy_manager != nullptr;
  if (facts.session && facts.engine) {
    const SessionStatus status = mission::status_of(session);
    facts.mission = !status.mission_id.empty();
    facts.observation = status.observation;
    const mission_texts::MissionSessionView view = mission_texts::session_view(session);
    if (facts.mission && !facts.observation) {
      const AdmissionSettings settings = mission::browser_admission_settings(session);
      facts.continuous = settings->continuous;
      facts.provider_reads_balance = mission_texts::provider_reads_balance(&view);
      facts.cap_override = settings->cap_override;
    }
    StrategyManager& manager = *app_.shared()->strategy_manager;
    facts.envelope_lines = [&manager, session, view] {
      const BalanceEvidence evidence = mission::browser_balance_evidence(session);
      const std::optional<Decimal> balance = evidence.proven() ? money(evidence.balance()) : std::nullopt;
      return mission_texts::envelope_lines(mission_texts::read_mission_engine(manager), &view, balance);
    };
  }
  return browser_session::chromium_bet_caps_text(facts);
}

void BrowserBlock::toggle_real_bet_arm() {
  const auto session = state_.session();
  if (!session) return;
  const SessionStatus status = mission::status_of(session);
  if (status.real_enabled) {
    run_command(session::DisableReal{});
    return;
  }
  if (status.observation || observation_selected()) {
    set_operation_status(message_text("observation_mission"), "warning");
    return;
  }
  // An open browser whose extension has sent this session's collector nothing yet: no
  // number to bet on. (A closed one is the session's own refusal.)
  if (is_open() && !extension_heard()) {
    set_operation_status(std::string(LiveNumberSource::NO_EXTENSION_TEXT), "warning");
    return;
  }
  const std::optional<std::pair<std::string, std::string>> approval =
      std::exchange(view_.mission_confirmation_approved, std::nullopt);
  if (approval != std::make_pair(status.session_id, status.mission_id)) {
    if (app_._message_box("warning", "Apostas reais", real_arm_confirmation_text(), "yesno") != "yes") {
      app_._log_action("Apostas reais continuam OFF (confirmação recusada).");
      return;
    }
  }
  run_command(session::EnableReal{});
}

// ---- reconciling an uncertain attempt ----

void BrowserBlock::reconcile_real_attempt() {
  const auto session = state_.session();
  if (!session || view_.busy) return;
  const SessionStatus status = mission::status_of(session);
  if (browser_session::status_needs_settlement(status)) {
    reconcile_from_gui(app_, session, status);
    return;
  }
  if (!browser_session::is_pending_attempt_state(status.attempt_state)) return;
  const std::optional<std::string> typed =
      app_._ask_input("Conciliar tentativa Chromium", "Digite exatamente EFEITO, SEM_EFEITO ou INCONCLUSIVO:");
  if (!typed) return;
  const std::optional<journal::Resolution> resolution = browser_session::reconciliation_resolution(*typed);
  if (!resolution) return;
  if (state_.session() != session) return;
  run_command(session::ReconcilePending{.attempt_id = status.attempt_id, .resolution = *resolution});
}

}  // namespace kvaro::gui
