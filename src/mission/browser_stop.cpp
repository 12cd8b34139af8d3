#include "mission/browser_stop.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <exception>

#include "core/runtime/stop_reason.hpp"
#include "core/screen/screen_frame.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"
#include "mission/mission_log.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::mission {

namespace {

constexpr RefusalCode kStopped = RefusalCode::mission_stopped;

// The session's own stop codes a mission stops under as they are.
constexpr std::array<RefusalCode, 3> kOwnStopCodes{RefusalCode::execution_failed, RefusalCode::per_bet_cap_exceeded,
                                                   RefusalCode::repeat_target_unsupported};
// The play loop's reasons the session stops a mission on as "mission_stopped".
constexpr std::array<std::string_view, 2> kLoopStopReasons{STALL_STOP_REASON, "settlement_uncertain"};

// The session's stop code of an engine's stop; "mission_stopped" for the four
// the session knows no limit for.
RefusalCode session_stop_code(StopReason stop) {
  switch (stop) {
    case StopReason::stop_loss:
      return RefusalCode::stop_loss;
    case StopReason::stop_win:
      return RefusalCode::stop_win;
    case StopReason::profit_lock:
      return RefusalCode::profit_lock;
    case StopReason::daily_loss_cap:
      return RefusalCode::daily_loss_cap;
    case StopReason::bankrupt:
      return RefusalCode::bankroll_limit;
    case StopReason::insufficient_balance:
      return RefusalCode::insufficient_balance;
    case StopReason::consecutive_losses:
    case StopReason::session_time_limit:
    case StopReason::catastrophe:
    case StopReason::circuit_breaker:
      break;
  }
  return kStopped;
}

// The session stop code of a reason given, or none when the reason is none the
// stop knows (a stop reason in either spelling, the session's own codes, the
// loop's): a reason the session has no code for stops with "mission_stopped".
std::optional<RefusalCode> known_stop_code(std::string_view reason) {
  if (const std::optional<StopReason> stop = stop_reason_from_any_text(reason)) return session_stop_code(*stop);
  if (const std::optional<RefusalCode> own = refusal_code_from_text(reason);
      own && std::find(kOwnStopCodes.begin(), kOwnStopCodes.end(), *own) != kOwnStopCodes.end())
    return own;
  if (std::find(kLoopStopReasons.begin(), kLoopStopReasons.end(), reason) != kLoopStopReasons.end()) return kStopped;
  return std::nullopt;
}

}  // namespace

RefusalCode browser_stop_code(const std::optional<std::string>& reason) {
  if (!reason) return kStopped;
  return known_stop_code(*reason).value_or(kStopped);
}

bool is_public_stop_reason(std::string_view reason) {
  if (known_stop_code(reason)) return true;
  if (bet_refusal_of(reason)) return true;
  return reason == "auto_loop_ended" || reason == "uncertain" || reason == "pending";
}

std::string public_stop_reason(const std::optional<std::string>& reason) {
  if (reason && is_public_stop_reason(*reason)) return *reason;
  return std::string(to_text(browser_stop_code(reason)));
}

bool revoke_browser_mission(session::SingleTableSession& session, const std::optional<std::string>& reason,
                            AppShared& shared) {
  try {
    const session::SessionStatus status = session.snapshot_status();
    if (!status.mission_id.empty() || status.real_enabled) (void)session.stop_mission(browser_stop_code(reason));
    return true;
  } catch (const std::exception& e) {
    log(LogLevel::warning, "gui.main_app", std::string("Parada da missão no navegador falhou: ") + e.what());
    shared.post(ErrorText{DISARM_FAILED_TEXT});
    return false;
  }
}

bool browser_stop_must_revoke(const session::SingleTableSession& session) {
  try {
    const session::SessionStatus status = session.snapshot_status();
    return !status.mission_id.empty() || status.real_enabled;
  } catch (const std::exception&) {
    return true;  // in doubt, revoke off the window thread
  }
}

void run_browser_stop_off_gui(const std::function<void()>& stop) {
  std::shared_ptr<BackgroundThread> worker;
  try {
    worker = BackgroundThread::start("ChromiumMissionStop", stop);
  } catch (const std::exception& e) {
    log(LogLevel::warning, "gui.main_app", std::string("Sem thread para parar a missão; parando aqui: ") + e.what());
  }
  // The stop is never lost: without a worker it runs here, and may wait for the session.
  if (!worker) stop();
}

}  // namespace kvaro::mission
