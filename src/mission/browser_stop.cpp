#include "mission/browser_stop.hpp"

#include <array>
#include <utility>

#include <exception>

#include "core/screen/screen_frame.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"
#include "mission/mission_log.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::mission {

namespace {

constexpr std::string_view kStopped = "mission_stopped";

// Reason given -> session stop code; every other reason stops with "mission_stopped".
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kStopCodes{{
    {"STOP_LOSS", "stop_loss"},
    {"stop_loss", "stop_loss"},
    {"STOP_WIN", "stop_win"},
    {"stop_win", "stop_win"},
    {"BANKRUPT", "bankroll_limit"},
    {"bankroll_limit", "bankroll_limit"},
    {"PROFIT_LOCK", "profit_lock"},
    {"profit_lock", "profit_lock"},
    {"DAILY_LOSS_CAP", "daily_loss_cap"},
    {"daily_loss_cap", "daily_loss_cap"},
    {"INSUFFICIENT_BALANCE", "insufficient_balance"},
    {"insufficient_balance", "insufficient_balance"},
    {"execution_failed", "execution_failed"},
    {"per_bet_cap_exceeded", "per_bet_cap_exceeded"},
    {"repeat_target_unsupported", "repeat_target_unsupported"},
    {"SESSION_TIME_LIMIT", kStopped},
    {"CIRCUIT_BREAKER", kStopped},
    {STALL_STOP_REASON, kStopped},
    {"settlement_uncertain", kStopped},
}};

}  // namespace

std::string browser_stop_code(const std::optional<std::string>& reason) {
  if (!reason) return std::string(kStopped);
  for (const auto& [given, code] : kStopCodes)
    if (given == *reason) return std::string(code);
  return std::string(kStopped);
}

bool is_public_stop_reason(std::string_view reason) {
  for (const auto& entry : kStopCodes)
    if (entry.first == reason) return true;
  if (is_terminal_stop_reason(reason)) return true;
  if (bet_refusal_of(reason)) return true;
  return reason == "auto_loop_ended" || reason == "uncertain" || reason == "pending";
}

std::string public_stop_reason(const std::optional<std::string>& reason) {
  if (reason && is_public_stop_reason(*reason)) return *reason;
  return browser_stop_code(reason);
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
