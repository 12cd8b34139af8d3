// The mission end on the window thread: revokes the browser side, gives the engine back
// the profile's limits, resets the mission flags and the controls, closes the session
// record with its ending bankroll, logs the end, shows the moment and brings the window
// back.
#include <utility>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/mission_texts.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

void KvaroApp::_on_auto_stopped() {
  if (seams_.auto_stopped) seams_.auto_stopped();
  StrategyManager& engine = *shared()->strategy_manager;
  const std::shared_ptr<const EngineStatus> status = engine.status_snapshot();
  const bool original_zero_mission = status->original_zero_mission;
  std::string reason(status->stop_reason.value_or(std::string_view()));
  if (reason.empty()) reason = runner().mission_stop_reason().value_or(std::string());
  if (reason.empty()) reason = "manual";
  const bool unsettled = runner().bet_in_flight();
  try {
    runner().stop_browser_mission(reason);
  } catch (...) {
    runner().restore_profile_limits();
    throw;
  }
  runner().restore_profile_limits();
  shared()->is_running.store(false);
  shared()->is_armed.store(false);
  runner().clear_stop_request();
  shared()->notify_stop();
  const bool close_browser = browser_block_->view().close_after_stop;
  browser_block_->view().close_after_stop = false;
  // A mission that ends by itself (its goal, its stop-loss) also takes down the note
  // that it was betting: nothing bets any more.
  if (const std::string& note = one_click_->note();
      note == STOPPING_TEXT || note == STOPPED_TEXT || note == REAL_ON_TEXT) {
    one_click_->set_note(unsettled ? FORCED_STOP_TEXT : STOPPED_TEXT);
  }
  _end_spin_flow_watch();
  runner().set_backend("generic");
  // An open browser keeps its collector as the play loop's source for the next mission.
  if (!browser_block_->is_open()) browser_block_->release_live_source();
  _stop_gui_timer();
  _process_gui_queue();
  if (main_screen_) {
    if (const auto& start = main_screen_->start_button()) {
      start->configure({{"state", "normal"},
                        {"text", "INICIAR"},
                        {"fg_color", theme::C["baize"]},
                        {"text_color", theme::C["bg_dark"]}});
    }
    if (const auto& stop = main_screen_->stop_button()) stop->configure("state", "disabled");
    if (const auto& main_status = main_screen_->status_label())
      main_status->configure({{"text", "● EM ESPERA"}, {"text_color", theme::C["text2"]}});
  }
  const std::string kind = runner().take_mission_kind().value_or("real");
  if (runner().observing()) {
    _finish_observation();
  } else if (kind == "real") {
    const bool persist_bankroll = !original_zero_mission || status->bankroll_proven;
    std::optional<double> ending;
    if (persist_bankroll) ending = status->bankroll;
    DataManager& dm = *shared()->data_manager;
    dm.end_session(reason, ending);
    if (ending) dm.update_bankroll(*ending);
  }
  _update_display();
  _log_action("🛑 Missão encerrada: " + reason);
  gui::log(LogLevel::info, "gui.main_app", "🛑 Missão encerrada: " + reason);
  one_click_->refresh();
  if (auto kept = std::exchange(_deferred_cloud_strategies, std::nullopt))
    _apply_cloud_settings(nlohmann::ordered_json{{"strategies", std::move(*kept)}});
  _moment_mission_end(reason, status->session_profit);
  if (window_exists()) {
    root().deiconify();
    root().lift();
  }
  if (close_browser && !closing()) browser_block_->stop();
  // A bet stopped in the middle of its clicks ended the loop.
  if (runner().take_partial_placement_notice()) {
    _log_action("🛑 " + std::string(PARTIAL_PLACEMENT_TEXT));
    _message_box("warning", "Confira a mesa", PARTIAL_PLACEMENT_TEXT);
  }
}

}  // namespace kvaro::gui
