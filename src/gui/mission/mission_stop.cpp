// Stop requests: the user's stop (waits for a bet in flight unless forced or asked
// twice), the immediate stop, the running mission's header status and the handler of a
// terminal engine stop.
#include "core/engine/strategy_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/mission/mission_texts.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

void KvaroApp::_request_stop(const std::string& reason, bool force) {
  // 1.
  const bool running = shared()->is_running.load();
  const bool in_flight = running && _bet_in_flight();
  const bool again = _stop_requested.load();
  // 2.
  if (running || shared()->is_armed.load()) {
    _stop_requested.store(true);
    if (!reason.empty() && !_mission_stop_reason && _continuous_mission_running()) _mission_stop_reason = reason;
  }
  // 3.
  if (in_flight && !again && !force) {
    _one_click_say(STOPPING_TEXT);
    return;
  }
  // 4.
  _stop_auto(reason.empty() ? std::string("manual") : reason, true);
  _one_click_say(in_flight ? FORCED_STOP_TEXT : STOPPED_TEXT);
}

void KvaroApp::_stop_auto(const std::string& reason, bool background) {
  // 1.
  shared()->is_running.store(false);
  shared()->notify_stop();
  // 2.
  if (background) {
    _stop_chromium_mission_off_gui(reason);
  } else {
    _stop_chromium_mission(reason);
  }
  // 3. The page's collector is never started by this build's window.
  if (auto_player) auto_player->stop();
  // 4.
  _close_observation_report(reason);
  // 5.
  if (shared()->is_armed.load() && _auto_loop_dead()) {
    shared()->post("auto_stopped", {static_cast<std::uint64_t>(_mission_token_now.load())});
    if (_gui_timer_id == 0 && window_exists()) _arm_gui_pass(GUI_PASS_MS);
  }
}

std::pair<std::string, std::string> KvaroApp::_active_status() {
  if (_observation_mission) return {"● OBSERVAÇÃO — sem apostas", theme::C["warning"]};
  return {"● ATIVO", theme::C["success"]};
}

void KvaroApp::_handle_stop(const std::string& reason) {
  _stop_auto(reason, true);
  if (reason == "STOP_WIN" || reason == "stop_win" || reason == "STOP_LOSS" || reason == "stop_loss") return;
  std::string text = "Missão interrompida.";
  if (reason == "CATASTROPHE") text = "Catástrofe!";
  if (reason == "PROFIT_LOCK") text = "Lucro protegido 🔒";
  if (reason == "DAILY_LOSS_CAP") text = "Teto diário atingido";
  if (reason == "SESSION_TIME_LIMIT") text = "Tempo da sessão encerrado";
  _message_box("warning", "Parada", text);
}

}  // namespace kvaro::gui
