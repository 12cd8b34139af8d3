// What the window writes on the main screen: the screen put in or out of the window, the
// mission status with its safety indicator, the header's status pill and the activity
// log's time-stamped lines.
#include "core/runtime/perf_log.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui {

std::shared_ptr<MainScreenPart> make_main_screen(KvaroApp& app) { return std::make_shared<MainScreen>(app); }

void MainScreen::show(bool shown) {
  if (!layout_.views) return;
  if (!shown) {
    layout_.views->pack_forget();
    return;
  }
  layout_.views->pack({{"fill", "both"}, {"expand", true}});
}

void MainScreen::show_mission_status(const std::string& status) {
  if (const auto& label = auto_status_label()) label->configure("text", status);
  if (const auto& safety_indicator = safety_label()) {
    const std::shared_ptr<PlayLoop> loop = app_.runner().play_loop();
    const bool paused = loop && loop->is_paused();
    safety_indicator->configure(
        {{"text", paused ? "● pausa" : "● ok"}, {"text_color", theme::C[paused ? "warning" : "success"]}});
  }
}

void MainScreen::show_main_status(const std::string& text, const std::string& color) {
  if (const auto& main_status = status_label()) {
    main_status->configure({{"text", text}, {"text_color", color}});
  }
}

void MainScreen::log_action(const std::string& text) {
  const std::shared_ptr<tk::Textbox> log_textbox = log_box();
  if (!log_textbox || log_textbox->destroyed()) return;
  const std::string stamp = DateTime::now_local().strftime("%H:%M:%S");
  // The text inside is opened for the insert and closed again; the themed box keeps its
  // read-only state and is not redrawn for it.
  const std::string& inner = log_textbox->text_path();
  app_.interp().call({inner, "configure", "-state", "normal"});
  log_textbox->insert("end", "[" + stamp + "] " + text + "\n");
  // The log keeps its newest lines only (a multi-day session must not grow it forever).
  const int lines = log_textbox->line_count();
  if (lines > LOG_MAX_LINES) {
    log_textbox->delete_text("1.0", std::to_string(lines - LOG_MAX_LINES + 1) + ".0");
  }
  log_textbox->see("end");
  app_.interp().call({inner, "configure", "-state", "disabled"});
}

}  // namespace kvaro::gui
