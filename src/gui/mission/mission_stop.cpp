// Stop requests as the window shows them: the user's stop (the runner decides whether it
// waits for a bet in flight; the window tells the one-click note), the immediate stop
// with the wake of the event pass, the running mission's header status and the box of
// a terminal engine stop.
#include "core/engine/strategy_manager.hpp"
#include "core/runtime/stop_reason.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/mission/mission_control.hpp"
#include "gui/mission/mission_texts.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

void MissionControl::request_stop(const mission::MissionStop& stop, bool force) {
  const mission::StopRequest request = app_.runner().request_stop(stop, force);
  // A first, unforced stop with a bet in flight waits for the bet's result.
  if (request.waits) {
    app_.one_click().say(STOPPING_TEXT);
    return;
  }
  stop_auto(stop.text().empty() ? mission::MissionStop(mission::MissionStop::Window::manual) : stop, true);
  app_.one_click().say(request.in_flight ? FORCED_STOP_TEXT : STOPPED_TEXT);
}

void MissionControl::stop_auto(const mission::MissionStop& stop, bool background) {
  const bool end_posted = app_.runner().stop_auto(stop, background);
  close_observation_report(std::string(stop.text()));
  // The mission thread had already ended: the runner posted its end, a pass takes it.
  if (end_posted && app_.event_pass_.timer_id == 0 && app_.window_exists()) app_._arm_gui_pass(GUI_PASS_MS);
  // A revocation handed to a worker posts its events soon: a pass shows them.
  if (background && app_.event_pass_.timer_id == 0 && app_.window_exists()) app_._arm_gui_pass(50);
}

std::pair<std::string, std::string> MissionControl::active_status() {
  if (app_.runner().observing()) return {"● OBSERVAÇÃO — sem apostas", theme::C["warning"]};
  return {"● ATIVO", theme::C["success"]};
}

void MissionControl::handle_stop(const mission::MissionStop& stop) {
  stop_auto(stop, true);
  // A stop win or stop loss (either spelling) has its own moment; the other
  // reasons of the engine (its spelling) their own message.
  const std::optional<mission::MissionStop::Engine> engine_stop = stop.engine();
  const std::optional<StopReason> any = engine_stop ? std::optional(engine_stop->reason) : std::nullopt;
  if (any == StopReason::stop_win || any == StopReason::stop_loss) return;
  std::string text = "Missão interrompida.";
  const std::optional<StopReason> engine = engine_stop && engine_stop->upper ? any : std::nullopt;
  if (engine == StopReason::catastrophe) text = "Catástrofe!";
  if (engine == StopReason::profit_lock) text = "Lucro protegido 🔒";
  if (engine == StopReason::daily_loss_cap) text = "Teto diário atingido";
  if (engine == StopReason::session_time_limit) text = "Tempo da sessão encerrado";
  app_._message_box("warning", "Parada", text);
}

}  // namespace kvaro::gui
