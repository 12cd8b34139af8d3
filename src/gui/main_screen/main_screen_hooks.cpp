// The window's side of the main screen: it builds the screen with the compact view beside
// it, forwards the event pass's redraw, and writes the activity log and the status lines
// that the event pass and the closing reach through it.
#include "core/engine/strategy_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/button_motion.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/motion.hpp"
#include "gui/tk/widget.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui {

void KvaroApp::_create_main_screen() {
  shell_.motion = std::make_unique<Motion>(*motion_scheduler_);
  shell_.button_motion = std::make_unique<ButtonMotion>([this]() -> Motion* { return shell_.motion.get(); });
  main_screen_ = std::make_shared<MainScreen>(*this);
  main_screen_->build();
  _create_compact_view(*main_screen_->views());
}

void KvaroApp::_show_main_screen(bool shown) {
  if (!main_screen_ || !main_screen_->views()) return;
  if (!shown) {
    main_screen_->views()->pack_forget();
    return;
  }
  main_screen_->views()->pack({{"fill", "both"}, {"expand", true}});
}

void KvaroApp::_update_display() {
  if (seams_.update_display) return seams_.update_display();
  if (main_screen_) main_screen_->update_display();
}

void KvaroApp::_update_perf_display(const PerfMetrics& metrics) {
  if (main_screen_) main_screen_->update_perf_display(metrics);
}

void KvaroApp::_show_mission_status(const std::string& status) {
  if (!main_screen_) return;
  if (const auto& label = main_screen_->auto_status_label()) label->configure("text", status);
  if (const auto& safety_indicator = main_screen_->safety_label()) {
    const std::shared_ptr<PlayLoop> loop = runner_->play_loop();
    const bool paused = loop && loop->is_paused();
    safety_indicator->configure(
        {{"text", paused ? "● pausa" : "● ok"}, {"text_color", theme::C[paused ? "warning" : "success"]}});
  }
}

void KvaroApp::_show_main_status(const std::string& text, const std::string& color) {
  if (!main_screen_) return;
  if (const auto& main_status = main_screen_->status_label()) {
    main_status->configure({{"text", text}, {"text_color", color}});
  }
}

void KvaroApp::_set_ledger_unavailable(bool unavailable) {
  if (main_screen_) main_screen_->set_risk_ledger_unavailable(unavailable);
}

void KvaroApp::_release_screen_widgets() {
  if (main_screen_) main_screen_->release_status_widgets();
}

void KvaroApp::_log_action(const std::string& text) {
  if (!main_screen_) return;
  const std::shared_ptr<tk::Textbox> log_textbox = main_screen_->log_box();
  if (!log_textbox || log_textbox->destroyed()) return;
  const std::string stamp = DateTime::now_local().strftime("%H:%M:%S");
  // The text inside is opened for the insert and closed again; the themed box keeps its
  // read-only state and is not redrawn for it.
  const std::string& inner = log_textbox->text_path();
  interp_->call({inner, "configure", "-state", "normal"});
  log_textbox->insert("end", "[" + stamp + "] " + text + "\n");
  // The log keeps its newest lines only (a multi-day session must not grow it forever).
  const int lines = log_textbox->line_count();
  if (lines > LOG_MAX_LINES) {
    log_textbox->delete_text("1.0", std::to_string(lines - LOG_MAX_LINES + 1) + ".0");
  }
  log_textbox->see("end");
  interp_->call({inner, "configure", "-state", "disabled"});
}

}  // namespace kvaro::gui
