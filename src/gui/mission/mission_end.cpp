// The mission end on the window thread: revokes the browser side, gives the engine back
// the profile's limits, resets the mission flags and the controls, closes the session
// record with its ending bankroll, logs the end, shows the moment and brings the window
// back.
#include <utility>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/stop_reason.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/mission_control.hpp"
#include "gui/mission/mission_texts.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/mission_backend.hpp"

namespace kvaro::gui {

void MissionControl::on_auto_stopped() {
  if (app_.seams_.auto_stopped) app_.seams_.auto_stopped();
  StrategyManager& engine = *app_.shared()->strategy_manager;
  const std::shared_ptr<const EngineStatus> status = engine.status_snapshot();
  const bool original_zero_mission = status->original_zero_mission;
  // The engine's own stop arrives as its status's text; the runner's first stop is
  // kept as its value. The record, the log and the moment take the reason as text.
  std::string reason(status->stop_reason.value_or(std::string_view()));
  if (reason.empty())
    if (const std::optional<mission::MissionStop> first = app_.runner().mission_stop_reason()) reason = first->text();
  if (reason.empty()) reason = mission::MissionStop(mission::MissionStop::Window::manual).text();
  const bool unsettled = app_.runner().bet_in_flight();
  try {
    // The session is told the stop that text names, as the record writes it.
    app_.runner().stop_browser_mission(mission::MissionStop::from_text(reason));
  } catch (...) {
    app_.runner().restore_profile_limits();
    throw;
  }
  app_.runner().restore_profile_limits();
  app_.shared()->is_running.store(false);
  app_.shared()->is_armed.store(false);
  app_.runner().clear_stop_request();
  app_.shared()->notify_stop();
  const bool close_browser = app_.browser_block().view().close_after_stop;
  app_.browser_block().view().close_after_stop = false;
  // A mission that ends by itself (its goal, its stop-loss) also takes down the note
  // that it was betting: nothing bets any more.
  if (const std::string& note = app_.one_click().note();
      note == STOPPING_TEXT || note == STOPPED_TEXT || note == REAL_ON_TEXT) {
    app_.one_click().set_note(unsettled ? FORCED_STOP_TEXT : STOPPED_TEXT);
  }
  // The day's cap ended it: the panel says so, not only the LOG.
  if (const std::optional<mission::MissionStop::Engine> engine_stop = mission::MissionStop::from_text(reason).engine();
      engine_stop && engine_stop->reason == StopReason::daily_loss_cap) {
    const auto& messages = CHROMIUM_MESSAGES();
    if (const auto it = messages.find(std::string(to_text(RefusalCode::daily_loss_cap))); it != messages.end())
      app_.one_click().set_note(it->second);
  }
  end_spin_flow_watch();
  app_.runner().set_backend(mission::MissionBackend::generic);
  // An open browser keeps its collector as the play loop's source for the next mission.
  if (!app_.browser_block().is_open()) app_.browser_block().release_live_source();
  app_._stop_gui_timer();
  app_._process_gui_queue();
  if (MainScreen* screen = app_.built_screen()) {
    if (const auto& start = screen->start_button()) {
      start->configure({{"state", "normal"},
                        {"text", "INICIAR"},
                        {"fg_color", theme::C["baize"]},
                        {"text_color", theme::C["bg_dark"]}});
    }
    if (const auto& stop = screen->stop_button()) stop->configure("state", "disabled");
    if (const auto& main_status = screen->status_label())
      main_status->configure({{"text", "● EM ESPERA"}, {"text_color", theme::C["text2"]}});
  }
  const std::string kind = app_.runner().take_mission_kind().value_or("real");
  if (app_.runner().observing()) {
    finish_observation();
  } else if (kind == "real") {
    const bool persist_bankroll = !original_zero_mission || status->bankroll_proven;
    std::optional<double> ending;
    if (persist_bankroll) ending = status->bankroll;
    DataManager& dm = *app_.shared()->data_manager;
    try {
      dm.end_session(reason, ending);
      if (ending) dm.update_bankroll(*ending);
    } catch (const std::exception& e) {
      // Booked in memory; saved once writing works again.
      app_.runner().books_unwritten("a sessão ao encerrar a missão", e.what());
    }
  }
  // The day's loss as the ledger now holds it (what the mission booked, and what its
  // recovery books of bets left uncertain once they are checked).
  if (MainScreen* screen = app_.built_screen()) screen->refresh_day_loss();
  app_._update_display();
  // A bet whose clicks the page controller ended is told in words; its code stays in
  // the log file and the session record.
  const std::optional<std::string> refused = app_.runner().take_click_refusal_notice();
  app_._log_action("🛑 Missão encerrada: " + refused.value_or(reason));
  gui::log(LogLevel::info, "gui.main_app", "🛑 Missão encerrada: " + reason);
  app_.one_click().refresh();
  if (auto kept = std::exchange(app_._deferred_cloud_strategies, std::nullopt))
    app_._apply_cloud_settings(nlohmann::ordered_json{{"strategies", std::move(*kept)}});
  app_._moment_mission_end(reason, status->session_profit);
  if (app_.window_exists()) {
    app_.root().deiconify();
    app_.root().lift();
  }
  if (close_browser && !app_.closing()) app_.browser_block().stop();
  if (app_.runner().take_books_owed()) reconcile_books_later();
  // A bet stopped in the middle of its clicks ended the loop.
  if (app_.runner().take_partial_placement_notice()) {
    app_._log_action("🛑 " + std::string(PARTIAL_PLACEMENT_TEXT));
    app_._message_box("warning", "Confira a mesa", PARTIAL_PLACEMENT_TEXT);
  }
}

}  // namespace kvaro::gui
