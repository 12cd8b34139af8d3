#include "gui/app/kvaro_app.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

#include "core/engine/strategy_manager.hpp"
#include "core/history/history_sink.hpp"
#include "core/history/history_store.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/version.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/splash.hpp"
#include "gui/app/theme.hpp"
#include "gui/button_motion.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/browser_control.hpp"
#include "mission/ledger_journal_crosscheck.hpp"
#include "mission/screen_runtime.hpp"
#include "util/exception_text.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui {

namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// float(meta["total_ms"]) with every failure turned into nothing.
std::optional<double> total_ms_of(const nlohmann::ordered_json& meta) {
  const nlohmann::ordered_json* j = &meta;
  if (!j->is_object()) return std::nullopt;
  auto it = j->find("total_ms");
  if (it == j->end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return py_float(it->get<std::string>());
  return std::nullopt;
}

// The start-up notices' dialog opens this long after the main screen is built, so
// the window is drawn behind it.
constexpr int STARTUP_NOTICES_DIALOG_MS = 200;

}  // namespace

ReleaseCheck unreachable_release_service() {
  return []() -> std::optional<nlohmann::ordered_json> { throw std::runtime_error("serviço de versões inacessível"); };
}

// ---------------------------------------------------------------- construction

KvaroApp::KvaroApp(KvaroAppOptions options) : options_(std::move(options)) {
  // The reactions keep the shown numbers: they exist before any event can arrive.
  reactions_ = make_reactions(*this);
  browser_block_ = make_browser_block(*this);
  one_click_ = make_one_click(*this);
  mission_control_ = make_mission_control(*this);
  theme::init_theme();
  (void)CHROMIUM_MESSAGES();  // every table is fixed before any thread exists
  // The root window and its title.
  interp_ = std::make_unique<tk::Interp>();
  // The windows made here (the hidden root, the splash, the start-up frame) take no
  // typing while the constructor builds and paints them.
  const tk::InputMethodsOff no_typing_yet(*interp_);
  motion_scheduler_ = std::make_unique<TkScheduler>(*interp_);
  tk::set_appearance_mode("dark");
  root_ = tk::Window::root(*interp_);
  root_->title(std::string("🔥 ") + theme::APP_NAME + " v" + theme::theme().APP_VERSION);
  // The opening view mode.
  shell_.view_mode = "expanded";
  apply_window_mode(*this, shell_.view_mode);
  // Dark appearance, then hidden while the splash shows.
  root_->configure("fg_color", theme::C["bg_dark"]);
  root_->withdraw();
  std::shared_ptr<SplashScreen> splash = SplashScreen::create(*root_);
  splash->set_progress(0.1, "Verificando sistema...");
  // The light objects; the screen reader and the play loop come after the profile.
  shared_ = std::make_shared<AppShared>();
  shared_->data_manager =
      options_.data_dir.empty() ? std::make_shared<DataManager>() : std::make_shared<DataManager>(options_.data_dir);
  for (std::string& text : options_.start_notices) shared_->data_manager->add_notice(std::move(text));
  options_.start_notices.clear();
  shared_->data_manager->set_history_factory(spin_history_factory(history_path()));
  shared_->data_manager->set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
  {
    // A dead mission's reservations book what the browser bets' journal proved.
    const char* storage = std::getenv("REDUVUZE_VED_STORAGE_DIR");
    const std::filesystem::path journal_dir =
        storage && *storage ? std::filesystem::path(storage) : shared_->data_manager->data_dir() / "reduvuze_ved";
    shared_->data_manager->set_reservation_proof(mission::journal_reservation_proof(journal_dir));
    // A bet check a kill cut after the journal's settlement is finished from the journal.
    shared_->data_manager->set_checked_bets(mission::journal_checked_bets(journal_dir));
    // And the journal's clicked bets that the ledger lost are reserved again.
    shared_->data_manager->set_journal_bets(mission::journal_clicked_bets(journal_dir));
  }
  shared_->operational_session = create_operational_session(options_.operational_mode, *shared_->data_manager);
  shared_->strategy_manager = std::make_shared<StrategyManager>();
  runner_ = std::make_shared<MissionRunner>(shared_);
  // Calls from other threads run in the UI-call queue's drains; they stop for good once
  // the window closes or is gone, and each drain wakes the event pass for events that
  // arrived while none was pending.
  ui_queue_ = tk::UiQueue::create(
      *interp_, tk::UiQueueOptions{
                    .interval_ms = UI_PUMP_MS,
                    .open = [this] { return !closing() && window_exists(); },
                    .after_drain = [this] { _wake_event_pass(); },
                    .on_error =
                        [](const std::exception_ptr& error) {
                          gui::log(LogLevel::error, "Kvaro",
                                   "Erro em callback de UI (_call_on_ui)\n" + render_exception(error));
                        },
                    // A worker's outcome (the profile opened, the release check answered)
                    // runs at the loop's next turn, not up to a whole interval later.
                    .wake_on_post = true,
                });
  shared_->set_ui_call_sink([queue = std::weak_ptr<tk::UiQueue>(ui_queue_)](std::function<void()> fn) {
    const std::shared_ptr<tk::UiQueue> q = queue.lock();
    return q && q->post(std::move(fn));
  });
  // Reached only through the UI-call pump, which this window runs.
  runner_->on_ledger_unavailable([this] { _set_ledger_unavailable(true); });
  splash->set_progress(0.3, "Inicializando sessao operacional...");
  splash->set_progress(0.9, "Carregando interface...");
  // The start-up frame.
  startup_frame_ = tk::make<tk::Frame>(*root_, {{"fg_color", theme::C["bg_dark"]}, {"corner_radius", 0}});
  startup_frame_->pack({{"fill", "both"}, {"expand", true}});
  startup_status_ = tk::make<tk::Label>(
      *startup_frame_, {{"text", ""}, {"font", theme::theme().FONT_LABEL}, {"text_color", theme::C["text2"]}});
  startup_status_->place({{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}});
  // From here on the close button works.
  root_->protocol("WM_DELETE_WINDOW", [this] { _on_closing(); });
  splash->set_progress(1.0, "Pronto!");
  // Close the splash and show the window after the hold.
  const int hold = reduced_motion() ? 0 : SPLASH_HOLD_MS;
  std::weak_ptr<bool> alive = alive_;
  interp_->after(hold, [this, splash, alive] {
    splash->close();
    if (alive.expired() || closing() || !window_exists()) return;
    root_->deiconify();
  });
  ui_queue_->start();
  _start_update_checks();
  open_local_profile();
}

KvaroApp::~KvaroApp() {
  *alive_ = false;
  shared_->closing.store(true);
  shared_->notify_stop();
  // A profile opening already under way finishes its writes of the profile files now,
  // not after the window (or the program) is gone; one not yet begun sees the closing
  // flag under the same lock and writes nothing.
  if (profile_thread_) {
    { AnnotatedLock lock(shared_->operational_mutex); }
    profile_thread_->join_for(CLOSE_FIRST_WAIT);  // what is left of it: a dropped call to the window
  }
  if (shell_.motion) shell_.motion->close();
  shell_.motion.reset();
  _release_screen_widgets();
  startup_status_.reset();
  create_profile_btn_.reset();
  startup_frame_.reset();
  main_frame_.reset();
  _release_update_widgets();
  if (root_ && !root_->destroyed()) root_->destroy();
  root_.reset();
  interp_.reset();
}

std::filesystem::path KvaroApp::history_path() const {
  return shared_->data_manager->data_dir() / HISTORY_FOLDER / HISTORY_FILENAME;
}

bool KvaroApp::window_exists() const { return root_ && !root_->destroyed() && root_->winfo_exists(); }

void KvaroApp::mainloop() {
  interp_->mainloop();
  if (closing_.finished) return;
  // The window went without a close request (another client destroyed it): the
  // mission, the browser and the profile are closed all the same, the checks for the
  // mission thread running on the loop that is left.
  try {
    if (!closing()) _on_closing();
  } catch (const std::exception& e) {
    gui::log(LogLevel::warning, "gui.main_app", std::string("Fechamento sem janela: ") + e.what());
  }
  for (int turn = 0; !closing_.finished && closing() && turn <= CLOSE_MAX_CHECKS + 1; ++turn)
    interp_->run_for(CLOSE_CHECK_MS);
  if (!closing_.finished) _close_profile();
}

void KvaroApp::open_local_profile() {
  startup_status_->configure({{"text", "Preparando sessão local..."}, {"text_color", theme::C["text2"]}});
  std::shared_ptr<AppShared> shared = shared_;
  KvaroApp* self = this;  // reached only through the UI-call pump, which this window runs
  const std::filesystem::path history = history_path();
  profile_thread_ = BackgroundThread::start("ProfileOpen", [shared, self, history] {
    bool ok = false;
    std::string message;
    // The spin history is checked before the profile opens, so what it tells
    // is among the notices the main screen shows.
    try {
      if (auto text = set_aside_spoiled_history(history)) shared->data_manager->add_notice(*text);
    } catch (...) {
      get_logger("Kvaro")->log(Level::Error, "Histórico de giros não verificado", std::current_exception());
    }
    try {
      AnnotatedLock lock(shared->operational_mutex);
      if (!shared->closing.load()) std::tie(ok, message) = shared->operational_session->login();
    } catch (...) {
      get_logger("Kvaro.Operational")
          ->log(Level::Error, "Falha inesperada ao iniciar a sessão local", std::current_exception());
      ok = false;
      message = "Falha ao iniciar a sessão local. Verifique o perfil deste computador.";
    }
    shared->call_on_ui([self, ok, message] { self->on_profile_opened(ok, message); });
  });
}

void KvaroApp::on_profile_opened(bool ok, const std::string& message) {
  if (!startup_status_ || startup_status_->destroyed()) return;
  if (ok) {
    startup_status_->configure({{"text", "Bem-vindo!"}, {"text_color", theme::C["success"]}});
    interp_->after(PRE_MAIN_CHECK_DELAY_MS, [this] { _check_update_before_main(); });
    // The main screen is built during the pause, out of sight: the check's answer then
    // only has to show it.
    std::weak_ptr<bool> alive = alive_;
    interp_->after(0, [this, alive] {
      if (alive.expired() || closing() || go_to_main_ran_) return;
      _prepare_main_screen();
    });
    return;
  }
  std::string lowered = message;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool network = lowered.find("conexão") != std::string::npos ||
                       lowered.find("connection") != std::string::npos || lowered.find("timeout") != std::string::npos;
  startup_status_->configure(
      {{"text", network ? "Falha ao iniciar a sessão local. Verifique o perfil deste computador." : message},
       {"text_color", theme::C["danger"]}});
  // A computer without any profile yet gets one here, on the user's request.
  if (!shared_->data_manager->users_load_error() && shared_->data_manager->users().empty()) offer_new_profile();
  // A profiles file set aside is why no profile opened: the user is told where it went.
  _show_startup_notices();
}

void KvaroApp::offer_new_profile() {
  if (create_profile_btn_ && !create_profile_btn_->destroyed()) return;
  create_profile_btn_ = tk::make<tk::Button>(*startup_frame_, {{"text", "Criar perfil local"},
                                                               {"font", theme::theme().FONT_BUTTON},
                                                               {"fg_color", theme::C["brand_btn"]},
                                                               {"hover_color", theme::C["brand_hover"]},
                                                               {"text_color", theme::C["on_brand"]},
                                                               {"width", 200},
                                                               {"height", 36}});
  create_profile_btn_->place({{"relx", 0.5}, {"rely", 0.5}, {"y", 44}, {"anchor", "center"}});
  create_profile_btn_->configure("command", std::function<void()>([this] { create_local_profile(); }));
}

void KvaroApp::create_local_profile() {
  std::optional<std::string> name =
      tk::ask_input(*root_, {.title = "Kvaro", .text = "Nome do perfil local deste computador:"});
  if (!name || closing() || !startup_frame_) return;
  const auto [ok, message] = shared_->data_manager->activate_profile(*name, true);
  if (!ok) {
    startup_status_->configure({{"text", message}, {"text_color", theme::C["danger"]}});
    return;
  }
  try {
    shared_->data_manager->clear_active_profile();
  } catch (const std::exception& e) {
    startup_status_->configure({{"text", e.what()}, {"text_color", theme::C["danger"]}});
    return;
  }
  create_profile_btn_->destroy();
  create_profile_btn_.reset();
  open_local_profile();
}

void KvaroApp::_check_update_before_main() {
  if (closing()) return;
  std::shared_ptr<AppShared> shared = shared_;
  KvaroApp* self = this;
  ReleaseCheck check = options_.release_check;
  login_check_thread_ = BackgroundThread::start("LoginUpdateCheck", [shared, self, check] {
    std::optional<nlohmann::ordered_json> release;
    try {
      if (check) release = check();
    } catch (...) {
      get_logger("Kvaro.Update")->debug("Erro ao verificar updates: {}", exception_text(std::current_exception()));
      release.reset();
    }
    shared->call_on_ui([self, release] {
      self->_go_to_main();
      if (release) self->_show_update_banner(*release);
    });
  });
  // The main screen never waits longer than the limit for the release service.
  const auto limit = static_cast<int>(options_.pre_main_check_limit.count());
  interp_->after(limit, [this] { _go_to_main(); });
}

void KvaroApp::_start_update_checks() {
  if (update_.checks_started) return;
  update_.checks_started = true;
  interp_->after(UPDATE_FIRST_CHECK_MS, [this] { _check_for_updates(); });
}

void KvaroApp::_check_for_updates() {
  if (closing()) return;
  update_.next_check = interp_->after(UPDATE_PERIOD_MS, [this] { _check_for_updates(); });
  std::shared_ptr<AppShared> shared = shared_;
  KvaroApp* self = this;
  ReleaseCheck check = options_.release_check;
  BackgroundThread::start("UpdateCheck", [shared, self, check] {
    try {
      std::optional<nlohmann::ordered_json> release = check ? check() : std::nullopt;
      if (release) shared->call_on_ui([self, r = *release] { self->_show_update_banner(r); });
    } catch (...) {
      get_logger("Kvaro.Update")->debug("Erro ao verificar updates: {}", exception_text(std::current_exception()));
    }
  });
}

void KvaroApp::_prepare_main_screen() {
  if (main_prepared_) return;
  main_prepared_ = true;
  try {
    _ensure_runtime_components();
    if (auto user = shared_->data_manager->get_current_user()) shared_->strategy_manager->set_bankroll(user->bankroll);
    _create_main_screen();
  } catch (...) {
    main_prepare_error_ = std::current_exception();
  }
  // Built and laid out in one turn of the loop, so nothing of it was drawn: the start-up
  // frame stays the window's only content until `_go_to_main`.
  _show_main_screen(false);
}

void KvaroApp::_go_to_main() {
  if (go_to_main_ran_ || closing()) return;
  go_to_main_ran_ = true;
  if (startup_frame_) startup_frame_->destroy();
  create_profile_btn_.reset();
  startup_frame_.reset();
  startup_status_.reset();
  // The splash's pictures and the start-up frame are gone: the heap they freed goes back
  // to the system instead of staying resident for the whole session.
  ::malloc_trim(0);
  _prepare_main_screen();  // already done unless the answer came before the pause's build ran
  _show_main_screen(true);
  // A failed build shows what it made, and its failure goes to the UI-call pump's log.
  if (main_prepare_error_) std::rethrow_exception(main_prepare_error_);
  // The opening view with the window's size and state for it: not in the build, since
  // it puts the window in its normal state, which waits for the splash's end.
  _set_view_mode(OPENING_VIEW_MODE);
  main_built_ = true;
  reactions_->prewarm_frames();
  _update_display();
  _show_startup_notices();
  _start_update_checks();
  if (shared_->operational_session->is_local() && browser_mode_offered()) {
    interp_->after(ONE_CLICK_OPEN_MS, [this] { one_click_->auto_open(); });
  }
  if constexpr (ENABLE_CLOUD_SETTINGS_SYNC) interp_->after(CLOUD_SETTINGS_LOAD_MS, [this] { _load_cloud_settings(); });
  if constexpr (ENABLE_CLOUD_TEMPLATE_SYNC)
    interp_->after(SHARED_TEMPLATES_MS, [this] { _download_shared_templates(); });
  get_logger("Kvaro")->info("Janela principal pronta.");
}

void KvaroApp::_show_startup_notices() {
  // A repair's notice stays on disk until its dialog is up: a run that ends before shows
  // it at the next start.
  std::vector<std::string> notices;
  std::vector<std::string> repairs;
  for (RepairNotices::Notice& n : shared_->data_manager->take_notices_to_show()) {
    if (!n.key.empty()) repairs.push_back(std::move(n.key));
    notices.push_back(std::move(n.text));
  }
  if (ScreenCapture* capture = mission::screen_capture_of(runner_->screen_reader())) {
    for (std::string& text : capture->take_notices()) notices.push_back(std::move(text));
  }
  if (const std::optional<UserProfile> user = shared_->data_manager->get_current_user()) {
    try {
      if (auto text = user_settings().unreadable_notice(user->username)) notices.push_back(std::move(*text));
    } catch (const std::exception& e) {
      get_logger("Kvaro")->warning("Preferências do perfil não verificadas: {}", e.what());
    }
  }
  if (notices.empty()) return;
  std::string dialog_text;
  for (const std::string& text : notices) {
    get_logger("Kvaro")->warning("Aviso ao usuário: {}", text);
    _log_action("⚠️ " + text);
    dialog_text += (dialog_text.empty() ? "" : "\n\n") + text;
  }
  std::weak_ptr<bool> alive = alive_;
  interp_->after(STARTUP_NOTICES_DIALOG_MS, [this, alive, dialog_text, repairs] {
    if (alive.expired() || closing() || !window_exists()) return;
    // Shown from here on: the dialog goes up at once and stays until the user closes it.
    shared_->data_manager->notices_shown(repairs);
    _message_box("warning", "Arquivos de dados com problema", dialog_text);
  });
}

void KvaroApp::_ensure_runtime_components() {
  if (runner_->screen_reader() && runner_->play_loop()) return;
  std::shared_ptr<ScreenReader> reader = options_.runtime.screen_capture ? options_.runtime.screen_capture() : nullptr;
  std::shared_ptr<PlayLoop> loop = options_.runtime.auto_player ? options_.runtime.auto_player(reader) : nullptr;
  runner_->set_runtime(std::move(reader), std::move(loop));
}

// ---------------------------------------------------------------- cross-thread calls

void KvaroApp::_call_on_ui(std::function<void()> fn) { shared_->call_on_ui(std::move(fn)); }

void KvaroApp::_pump_ui_calls() {
  if (closing() || !window_exists()) return;
  ui_queue_->drain();
  if (!closing() && window_exists()) _wake_event_pass();
}

void KvaroApp::_wake_event_pass() {
  if (!shared_->gui_queue.empty()) _arm_gui_pass(UI_PUMP_MS);
}

void KvaroApp::_start_gui_timer() { _process_gui_queue(); }

void KvaroApp::_stop_gui_timer() {
  if (event_pass_.timer_id == 0) return;
  interp_->after_cancel(event_pass_.timer_id);
  event_pass_.timer_id = 0;
}

void KvaroApp::_arm_gui_pass(int ms) {
  if (event_pass_.timer_id != 0) return;
  event_pass_.timer_id = interp_->after(ms, [this] { _process_gui_queue(); });
}

// ---------------------------------------------------------------- event pass

bool KvaroApp::_transition_under_way() const { return one_click_->has_stage() || browser_block_->view().busy; }

bool KvaroApp::has_activity() const {
  return shared_->is_running.load() || shared_->is_armed.load() || update_dialog_open() ||
         browser_block_->view().busy || one_click_->has_stage();
}

void KvaroApp::dispatch(const MissionEvent& event, bool& needs_update, int& new_numbers, int& bets_confirmed,
                        bool& stopped) {
  using namespace mission;
  std::visit(Overloaded{
                 [&](const BrowserCommandDone& e) { browser_block_->on_status_event(e); },
                 [&](const OneClickBalance& e) { one_click_->on_balance(e); },
                 [&](const BalanceProofPrompt& e) { one_click_->on_balance_proof_prompt(e.detail); },
                 [&](const BetClicksRefused& e) { one_click_->on_bet_refused(e); },
                 [&](const FirstClickRefused& e) { one_click_->on_first_click_refused(e); },
                 [&](const BrowserMissionStatus& e) {
                   // Only a status of the window's current browser session is shown.
                   const auto session = runner_->browser_session();
                   if (!session || !e.status) return;
                   session::SessionStatus current = mission::status_of(session);
                   if (e.status->session_id != current.session_id) return;
                   current = mission::status_of(session);
                   std::string error;
                   if (e.error && *e.status == current) error = *e.error;
                   browser_block_->apply_status(current, error);
                 },
                 [&](const MissionStopped& e) {
                   // The end of an earlier mission is dropped.
                   const std::optional<std::uint64_t> token = runner_->mission_token();
                   if (!token || e.token != *token) return;
                   stopped = true;
                 },
                 [&](const NumberShown& e) {
                   ++new_numbers;
                   reactions_->append_number(e.number);
                   needs_update = true;
                 },
                 [&](const StatusText& e) { _show_mission_status(e.status); },
                 [&](const BetPlaced& e) {
                   _log_action("✅ " + std::string(to_text(e.strategy)) + ": R$" + py_format_fixed(e.amount, 2));
                   needs_update = true;
                 },
                 [&](const BetAlert& e) {
                   const std::optional<double> total_ms = total_ms_of(e.meta);
                   std::string suffix;
                   if (total_ms && *total_ms != 0) suffix = " (" + py_format_fixed(*total_ms / 1000.0, 2) + "s)";
                   _log_action("🚨 " + upper(std::string(to_text(e.strategy))) + ": R$" + py_format_fixed(e.amount, 2) +
                               suffix);
                   theme::beep_alert();
                   one_click_->on_bet_going_out();
                   _show_main_status("● SINAL " + upper(std::string(to_text(e.strategy))) + "!", theme::C["warning"]);
                   needs_update = true;
                 },
                 [&](const ErrorText& e) { _log_action("❌ " + e.text); },
                 [&](const InfoText& e) { _log_action("ℹ️ " + e.text); },
                 [&](const SafetyPause& e) {
                   _log_action("⚠️ PAUSA: " + e.reason);
                   _show_main_status("● PAUSADO", theme::C["warning"]);
                 },
                 [&](const BetConfirmed&) {
                   needs_update = true;
                   ++bets_confirmed;
                 },
                 [&](const Settled& e) { reactions_->react_settled(e); },
                 [&](const UpdateAvailable& e) { _show_update_banner(e.release); },
                 [&](const UpdateProgress& e) { _update_window().on_progress(e); },
                 [&](const UpdateDownloaded& e) { _update_window().on_downloaded(e); },
                 [&](const UpdateError& e) { _update_window().on_error(e); },
             },
             event);
}

void KvaroApp::_process_gui_queue() {
  if (closing() || !window_exists()) return;
  event_pass_.timer_id = 0;
  bool needs_update = false;
  int new_numbers = 0, bets_confirmed = 0, count = 0;
  try {
    bool stopped = false;
    while (count < GUI_BATCH) {
      ++count;
      std::optional<MissionEvent> event = shared_->gui_queue.take();
      if (!event) break;
      dispatch(*event, needs_update, new_numbers, bets_confirmed, stopped);
      if (stopped) {
        // The mission's end handler takes over; this pass ends here.
        mission_control_->on_auto_stopped();
        return;
      }
    }
    if (needs_update) _update_display();
    for (int i = 0; i < new_numbers; ++i) reactions_->react_number();
    if (bets_confirmed != 0) reactions_->react_bet_confirmed();
  } catch (const std::exception& e) {
    gui::log(LogLevel::error, "gui.main_app", std::string("Erro no processamento da fila GUI: ") + e.what());
  }
  if (const std::shared_ptr<PlayLoop> loop = runner_->play_loop(); shared_->is_running.load() && loop) {
    if (++event_pass_.perf_tick_counter >= 20) {
      event_pass_.perf_tick_counter = 0;
      try {
        if (auto perf = loop->perf_logger()) _update_perf_display(perf->get_metrics());
      } catch (const std::exception&) {
        // The figures wait for the next pass; the mission goes on.
      }
    }
  }
  if (has_activity()) event_pass_.timer_id = interp_->after(GUI_PASS_MS, [this] { _process_gui_queue(); });
}

// ---------------------------------------------------------------- closing

void KvaroApp::_on_closing() {
  if (closing()) return;
  shared_->closing.store(true);
  shared_->notify_stop();
  if (shell_.motion) shell_.motion->close();
  shared_->is_running.store(false);
  shared_->notify_stop();
  mission_control_->close_observation_report("app_closed");
  try {
    browser_block_->stop();
  } catch (const std::exception&) {
    shared_->closing.store(false);
    browser_block_->view().busy = false;
    std::optional<session::SessionStatus> status;
    if (const auto session = runner_->browser_session()) {
      try {
        status = mission::status_of(session);
      } catch (const std::exception&) {
        // The status line then shows the failed stop without a snapshot.
      }
    }
    browser_block_->apply_status(status, "browser_stop_failed");
    return;
  }
  const std::shared_ptr<PlayLoop> loop = runner_->play_loop();
  try {
    if (loop) loop->stop();
  } catch (const std::exception&) {
    // Closing goes on: the thread is waited for below with a time limit.
  }
  if (event_pass_.timer_id != 0) {
    try {
      interp_->after_cancel(event_pass_.timer_id);
    } catch (const std::exception&) {
      // A timer that already fired has nothing left to cancel.
    }
  }
  event_pass_.timer_id = 0;
  try {
    if (loop) {
      if (auto source = loop->live_source(); source && source->is_running()) source->stop();
    }
  } catch (const std::exception&) {
    // The source's own thread ends with the process; closing goes on.
  }
  closing_.attempts = 0;
  if (auto thread = runner_->mission_thread(); thread && thread->is_alive()) thread->join_for(CLOSE_FIRST_WAIT);
  _finalizar_fechamento();
}

void KvaroApp::_finalizar_fechamento() {
  if (auto thread = runner_->mission_thread(); thread && thread->is_alive()) {
    ++closing_.attempts;
    if (closing_.attempts <= CLOSE_MAX_CHECKS) {
      thread->join_for(CLOSE_CHECK_WAIT);
      try {
        interp_->after(CLOSE_CHECK_MS, [this] { _finalizar_fechamento(); });
      } catch (const std::exception&) {
        // Without a timer the window stays until the user closes it again.
      }
      return;
    }
    gui::log(LogLevel::warning, "gui.main_app",
             "Fechamento: thread do auto-loop ainda viva após ~3s; destruindo mesmo assim.");
  }
  _close_profile();
  closing_.finished = true;
  if (root_ && !root_->destroyed()) root_->destroy();
}

void KvaroApp::_close_profile() {
  // The profile-opening thread, if it still runs, finishes before the logout.
  try {
    AnnotatedLock lock(shared_->operational_mutex);
    shared_->operational_session->logout();
  } catch (const std::exception&) {
    // The window closes all the same; the profile's lock goes with the process.
  }
}

void main_app(KvaroAppOptions options) {
  auto before = options.before_mainloop;
  KvaroApp app(std::move(options));
  if (before) before(app);
  app.mainloop();
}

UserSettingsFile& KvaroApp::user_settings() {
  if (!user_settings_) user_settings_ = std::make_unique<UserSettingsFile>(shared()->data_manager->data_dir());
  return *user_settings_;
}

std::string KvaroApp::_chromium_bet_username() const {
  if (!shared()->data_manager) return "default";
  auto user = shared()->data_manager->get_current_user();
  return user ? user->username : "default";
}

}  // namespace kvaro::gui
