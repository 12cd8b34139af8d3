// The runner's construction and runtime, the mission's identity, its stops (the first
// reason wins) and the continuous mission's limits.
#include "mission/mission_runner.hpp"

#include "core/engine/strategy_manager.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/ledger/profile_ledger.hpp"
#include "core/playloop/bet_road.hpp"
#include "mission/browser_stop.hpp"
#include "mission/mission_log.hpp"
#include "mission/observation_mission.hpp"
#include "mission/screen_runtime.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/random_hex.hpp"

namespace kvaro::mission {

MissionRunner::MissionRunner(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}

MissionRunner::~MissionRunner() = default;

void MissionRunner::set_runtime(std::shared_ptr<ScreenReader> reader, std::shared_ptr<PlayLoop> loop) {
  reader_ = std::move(reader);
  if (loop) {
    // The slots post on the shared queue; they never reach the window object, which may
    // be gone while the mission thread still runs.
    std::shared_ptr<AppShared> s = shared_;
    loop->on_new_number = [s](int number) { s->post(NumberShown{number}); };
    loop->on_bet_placed = [s](StrategyKey strategy, double amount) { s->post(BetPlaced{strategy, amount}); };
    loop->on_bet_alert = [s](StrategyKey strategy, double amount, const nlohmann::ordered_json& meta) {
      s->post(BetAlert{strategy, amount, meta});
    };
    loop->on_status_change = [s](const std::string& status) { s->post(StatusText{status}); };
    loop->on_error = [s](const std::string& error) { s->post(ErrorText{error}); };
    loop->on_safety_pause = [s](const std::string& reason) { s->post(SafetyPause{reason}); };
  }
  set_play_loop(std::move(loop));
}

// ---------------------------------------------------------------- mission identity

std::uint64_t MissionRunner::begin_mission() {
  browser_loss_told_.store(false);
  stop_wait_ended_.store(false);
  const std::uint64_t token = mission_token_.value_or(0) + 1;
  mission_token_ = token;
  mission_token_now_.store(token);
  return token;
}

void MissionRunner::set_mission_token(std::optional<std::uint64_t> token) {
  mission_token_ = token;
  mission_token_now_.store(token.value_or(0));
}

std::optional<std::string> MissionRunner::take_mission_kind() {
  std::optional<std::string> kind = std::move(mission_kind_);
  mission_kind_.reset();
  return kind;
}

void MissionRunner::reset_risk_state(const Date& today) {
  risk_session_date_ = today;
  risk_session_uid_ = uuid4_hex().value_or(std::string());
  {
    AnnotatedLock lock(risk_pending_mutex_);
    risk_pending_.clear();
  }
  risk_unreserved_.clear();
  risk_ledger_.reset();
}

void MissionRunner::set_risk_ledger(std::shared_ptr<ProfileLedger> ledger) {
  risk_ledger_ = std::dynamic_pointer_cast<DailyRiskLedger>(std::move(ledger));
}

// ---------------------------------------------------------------- stops

bool MissionRunner::stop_auto(const MissionStop& stop, bool background) {
  shared_->is_running.store(false);
  shared_->notify_stop();
  if (background)
    stop_browser_mission_off_gui(stop);
  else
    stop_browser_mission(stop);
  // The page's collector is never started by this build's window.
  if (const std::shared_ptr<PlayLoop> loop = play_loop()) loop->stop();
  // A mission whose thread already ended gets its end event here.
  if (shared_->is_armed.load() && mission_thread_dead()) {
    shared_->post(MissionStopped{mission_token_now_.load()});
    return true;
  }
  return false;
}

void MissionRunner::stop_browser_mission(const MissionStop& stop) {
  // A browser mission records its public reason (a window reason such as "manual" as
  // its session code); a screen mission keeps the reason as given.
  const MissionStop recorded = browser_backend_.load() ? stop.public_stop() : stop;
  {
    AnnotatedLock lock(stop_reason_mutex_);
    if (!mission_stop_reason_ && !recorded.text().empty() && shared_->is_armed.load()) mission_stop_reason_ = recorded;
  }
  const std::shared_ptr<session::SingleTableSession> session = browser_session();
  if (!session) return;
  // The session ends its mission and disarms; whatever that answered, no receipt of the
  // ended mission stays confirmable and the window is shown the session as it is now.
  (void)revoke_browser_mission(*session, stop.session_code(), *shared_);
  clear_browser_confirmations();
  std::optional<session::SessionStatus> status;
  try {
    status = session->snapshot_status();
  } catch (const std::exception& e) {
    log(LogLevel::warning, "gui.main_app", std::string("Estado da sessão do navegador ilegível: ") + e.what());
  }
  if (status) shared_->post(BrowserMissionStatus{std::move(status), std::nullopt});
}

void MissionRunner::stop_browser_mission_off_gui(const MissionStop& stop) {
  const std::shared_ptr<session::SingleTableSession> session = browser_session();
  // Nothing to revoke, or nothing to wait for: the stop runs in place.
  if (!session || !browser_stop_must_revoke(*session)) {
    stop_browser_mission(stop);
    return;
  }
  const std::weak_ptr<MissionRunner> weak = weak_from_this();
  run_browser_stop_off_gui([weak, stop] {
    if (const std::shared_ptr<MissionRunner> self = weak.lock()) self->stop_browser_mission(stop);
  });
}

StopRequest MissionRunner::request_stop(const MissionStop& stop, bool force) {
  StopRequest out;
  const bool running = shared_->is_running.load();
  out.in_flight = running && bet_in_flight();
  out.again = stop_requested_.load();
  if (running || shared_->is_armed.load()) {
    if (!stop_requested_.exchange(true)) stop_requested_at_.store(loop_seconds());
    if (!stop.text().empty() && continuous_mission_running()) {
      AnnotatedLock lock(stop_reason_mutex_);
      if (!mission_stop_reason_) mission_stop_reason_ = stop;
    }
  }
  out.waits = out.in_flight && !out.again && !force;
  return out;
}

void MissionRunner::set_stop_requested(bool on) {
  if (!on) {
    stop_requested_.store(false);
  } else if (!stop_requested_.exchange(true)) {
    stop_requested_at_.store(loop_seconds());
  }
}

std::optional<MissionStop> MissionRunner::mission_stop_reason() const {
  AnnotatedLock lock(stop_reason_mutex_);
  return mission_stop_reason_;
}

void MissionRunner::clear_mission_stop_reason() {
  AnnotatedLock lock(stop_reason_mutex_);
  mission_stop_reason_.reset();
}

// ---------------------------------------------------------------- continuous limits

void MissionRunner::enter_continuous_limits() {
  StrategyManager& engine = *shared_->strategy_manager;
  if (!continuous_saved_limits_) {
    const auto status = engine.status_snapshot();
    continuous_saved_limits_ = std::make_pair(status->daily_loss_cap, status->max_session_minutes);
  }
  {
    AnnotatedLock lock(kept_cap_mutex_);
    kept_daily_cap_ = continuous_saved_limits_->first;
  }
  engine.configure({{"continuous_live", true}, {"daily_loss_cap", nullptr}, {"max_session_minutes", 0}});
}

void MissionRunner::restore_profile_limits() {
  auto saved = std::move(continuous_saved_limits_);
  continuous_saved_limits_.reset();
  {
    AnnotatedLock lock(kept_cap_mutex_);
    kept_daily_cap_.reset();
  }
  if (!saved) return;
  nlohmann::json cap = saved->first ? nlohmann::json(*saved->first) : nlohmann::json(nullptr);
  shared_->strategy_manager->configure(
      {{"continuous_live", false}, {"daily_loss_cap", cap}, {"max_session_minutes", saved->second}});
}

std::optional<double> MissionRunner::ledger_daily_loss_cap() const {
  {
    AnnotatedLock lock(kept_cap_mutex_);
    if (kept_daily_cap_) return *kept_daily_cap_;
  }
  return engine_daily_loss_cap();
}

bool MissionRunner::continuous_mission_running() const {
  if (observing()) return false;
  if (!browser_backend_.load()) return false;
  const auto& engine = shared_->strategy_manager;
  if (!engine) return false;
  return engine->status_snapshot()->continuous_live;
}

// ---------------------------------------------------------------- spin-flow watch

std::shared_ptr<SpinFlowMonitor> MissionRunner::start_spin_flow() {
  spin_flow_listeners_.clear();
  // The getter reads the play loop's source anew at every poll.
  std::weak_ptr<PlayLoop> weak_loop = play_loop();
  auto monitor = std::make_shared<SpinFlowMonitor>([weak_loop]() -> std::shared_ptr<LiveNumberFeed> {
    auto loop = weak_loop.lock();
    ScreenPlayLoop* screen = screen_play_loop_of(loop);
    return screen ? screen->live_feed() : nullptr;
  });
  monitor->start();
  set_spin_flow(monitor);
  return monitor;
}

std::shared_ptr<SpinFlowMonitor> MissionRunner::end_spin_flow() {
  std::shared_ptr<SpinFlowMonitor> monitor = spin_flow();
  set_spin_flow(nullptr);
  return monitor;
}

bool MissionRunner::spin_flow_is_live() const {
  std::shared_ptr<SpinFlowMonitor> monitor = spin_flow();
  return !monitor || monitor->is_live();
}

}  // namespace kvaro::mission
