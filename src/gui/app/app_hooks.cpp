// The window's parts that later pieces fill in, in the least form the shell needs: the
// main screen's frame with its header and activity log, and no-op panels, reactions,
// compact view, browser session, one-click flow and update banner. The browser group
// is not part of this build, so the browser hooks only keep their state.
#include <exception>

#include "core/engine/strategy_manager.hpp"
#include "core/runtime/logging.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/brand.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

void KvaroApp::_apply_window_mode(const std::string&) {
  root().geometry("1280x800");
  root().minsize(960, 640);
}

void KvaroApp::_create_main_screen() {
  const theme::Theme& t = theme::theme();
  _motion = std::make_unique<Motion>(*motion_scheduler_);
  main_frame_ = tk::make<tk::Frame>(root(), {{"fg_color", theme::C["bg_dark"]}, {"corner_radius", 0}});
  main_frame_->pack({{"fill", "both"}, {"expand", true}});

  auto header = tk::make<tk::Frame>(*main_frame_, {{"fg_color", theme::C["bg_card"]},
                                                   {"corner_radius", 0},
                                                   {"height", 64}});
  header->pack({{"side", "top"}, {"fill", "x"}});
  if (auto mark = load_logo(40, "kvaro_mark.png")) {
    auto logo = tk::make<tk::Label>(*header, {{"text", ""}, {"image", mark}, {"height", 0}});
    logo->pack({{"side", "left"}, {"padx", tk::Pad{16, 8}}, {"pady", 10}});
  }
  auto wordmark = brand_wordmark(*header, 24);
  wordmark->pack({{"side", "left"}, {"pady", 10}});
  auto version = tk::make<tk::Label>(*header, {{"text", "v" + t.APP_VERSION},
                                               {"font", t.FONT_SMALL},
                                               {"text_color", theme::C["text3"]}});
  version->pack({{"side", "left"}, {"padx", tk::Pad{10, 0}}});
  main_status = tk::make<tk::Label>(*header, {{"text", "● EM ESPERA"},
                                              {"font", t.FONT_SMALL_BOLD},
                                              {"text_color", theme::C["text2"]}});
  main_status->pack({{"side", "right"}, {"padx", tk::Pad{8, 16}}});

  auto status_row = tk::make<tk::Frame>(*main_frame_, {{"fg_color", "transparent"}, {"corner_radius", 0}});
  status_row->pack({{"side", "top"}, {"fill", "x"}, {"padx", 16}, {"pady", tk::Pad{12, 4}}});
  auto_status_lbl = tk::make<tk::Label>(*status_row, {{"text", "Pronto."},
                                                      {"font", t.FONT_LABEL},
                                                      {"text_color", theme::C["text2"]},
                                                      {"anchor", "w"}});
  auto_status_lbl->pack({{"side", "left"}});
  safety_indicator = tk::make<tk::Label>(*status_row, {{"text", "● ok"},
                                                       {"font", t.FONT_SMALL},
                                                       {"text_color", theme::C["success"]}});
  safety_indicator->pack({{"side", "right"}});
  perf_label = tk::make<tk::Label>(*status_row, {{"text", "Aguardando primeira aposta..."},
                                                 {"font", t.FONT_SMALL},
                                                 {"text_color", theme::C["text3"]}});
  perf_label->pack({{"side", "right"}, {"padx", 16}});

  auto log_title = tk::make<tk::Label>(*main_frame_, {{"text", "ATIVIDADE"},
                                                      {"font", t.FONT_EYEBROW},
                                                      {"text_color", theme::C["text3"]},
                                                      {"anchor", "w"}});
  log_title->pack({{"side", "top"}, {"fill", "x"}, {"padx", 16}, {"pady", tk::Pad{8, 2}}});
  log_textbox = tk::make<tk::Textbox>(*main_frame_, {{"fg_color", theme::C["bg_card"]},
                                                     {"border_color", theme::C["hairline"]},
                                                     {"border_width", 1},
                                                     {"corner_radius", theme::RADIUS},
                                                     {"text_color", theme::C["text2"]},
                                                     {"font", t.FONT_DATA},
                                                     {"wrap", "word"}});
  log_textbox->pack({{"side", "top"}, {"fill", "both"}, {"expand", true}, {"padx", 16}, {"pady", tk::Pad{0, 16}}});
  log_textbox->configure("state", "disabled");
  _log_action(std::string(theme::APP_NAME) + " v" + t.APP_VERSION + " iniciado.");

  // The day's loss from the ledger (which takes the profile's instance lock).
  try {
    if (shared()->data_manager->is_logged_in()) {
      shared()->strategy_manager->set_daily_context(shared()->data_manager->day_loss_today());
    }
  } catch (const std::exception& e) {
    get_logger("gui.main_app")->warning("Registro diário indisponível ao abrir: {}", e.what());
  }
}

void KvaroApp::_update_display() {}
void KvaroApp::_update_perf_display(const PerfMetrics&) {}
void KvaroApp::_react_number() {}
void KvaroApp::_react_bet_confirmed() {}
void KvaroApp::_react_settled(const std::vector<std::any>&) {}

void KvaroApp::_on_auto_stopped() {
  shared()->is_running.store(false);
  shared()->is_armed.store(false);
  shared()->notify_stop();
  _stop_requested = false;
  _stop_gui_timer();
  _process_gui_queue();
  if (main_status) main_status->configure({{"text", "● EM ESPERA"}, {"text_color", theme::C["text2"]}});
  _update_display();
  _log_action("🛑 Missão encerrada: manual");
}

void KvaroApp::_on_chromium_status_event(const std::vector<std::any>&) {}
void KvaroApp::_one_click_on_balance(const std::vector<std::any>&) {}
void KvaroApp::_one_click_refresh() {}
void KvaroApp::_one_click_auto_open() {}

void KvaroApp::_apply_chromium_status(const std::any& status, const std::string& error) {
  _chromium_status = status;
  if (error.empty()) {
    _chromium_status_text = browser_mode_offered() ? "Chromium parado." : "Chromium indisponível.";
    return;
  }
  auto it = CHROMIUM_MESSAGES().find(error);
  _chromium_status_text = it != CHROMIUM_MESSAGES().end() ? it->second : error;
}

void KvaroApp::_stop_reduvuze_ved() {
  if (!closing() || !_chromium_session) return;
  ++_chromium_worker_token;
  _chromium_session->close();
  std::lock_guard lock(shared()->chromium_confirmation_lock);
}

void KvaroApp::_close_observation_report(const std::string&) {}
void KvaroApp::_show_update_banner(const nlohmann::ordered_json&) {}
void KvaroApp::_handle_update_progress(const std::vector<std::any>&) {}
void KvaroApp::_handle_update_downloaded(const std::vector<std::any>&) {}
void KvaroApp::_handle_update_error(const std::vector<std::any>&) {}

}  // namespace kvaro::gui
