// Stop requests as the window shows them: the user's stop (the runner decides whether it
// waits for a bet in flight; the window tells the one-click note), the immediate stop
// with the wake of the event pass, the running mission's header status and the box of
// a terminal engine stop.
#include "core/engine/strategy_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/mission/mission_texts.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

void KvaroApp::_request_stop(const std::string& reason, bool force) {
  const mission::StopRequest request = runner().request_stop(reason, force);
  // A first, unforced stop with a bet in flight waits for the bet's result.
  if (request.waits) {
    one_click_->say(STOPPING_TEXT);
    return;
  }
  _stop_auto(reason.empty() ? std::string("manual") : reason, true);
  one_click_->say(request.in_flight ? FORCED_STOP_TEXT : STOPPED_TEXT);
}

void KvaroApp::_stop_auto(const std::string& reason, bool background) {
  const bool end_posted = runner().stop_auto(reason, background);
  _close_observation_report(reason);
  // The mission thread had already ended: the runner posted its end, a pass takes it.
  if (end_posted && event_pass_.timer_id == 0 && window_exists()) _arm_gui_pass(GUI_PASS_MS);
  // A revocation handed to a worker posts its events soon: a pass shows them.
  if (background && event_pass_.timer_id == 0 && window_exists()) _arm_gui_pass(50);
}

std::pair<std::string, std::string> KvaroApp::_active_status() {
  if (runner().observing()) return {"● OBSERVAÇÃO — sem apostas", theme::C["warning"]};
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
