// The window's side of the spin-flow watch: a poll once a second of the runner's monitor
// while a mission reads its numbers from a live source, the stall banner and header
// status, the log lines, the listeners, and the stop of a normal mission on a stall and
// of a mission whose thread died.
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "mission/spin_flow_monitor.hpp"

namespace kvaro::gui {

namespace {
constexpr int kSpinFlowPollMs = 1000;
}  // namespace

void KvaroApp::_start_spin_flow_watch() {
  runner().start_spin_flow();
  _show_spin_flow_banner("");
  spin_flow_.poll_id = interp().after(kSpinFlowPollMs, [this] { _poll_spin_flow(); });
}

void KvaroApp::_end_spin_flow_watch() {
  const tk::TimerId handle = spin_flow_.poll_id;
  if (handle != 0) {
    try {
      interp().after_cancel(handle);
    } catch (...) {
      // A poll that already ran has nothing left to cancel.
    }
  }
  std::shared_ptr<mission::SpinFlowMonitor> monitor = runner().end_spin_flow();
  spin_flow_.poll_id = 0;
  // A latched stop keeps its banner for the user to read.
  if (monitor && !monitor->stopped()) _show_spin_flow_banner("");
}

void KvaroApp::_poll_spin_flow() {
  spin_flow_.poll_id = 0;
  std::shared_ptr<mission::SpinFlowMonitor> monitor = runner().spin_flow();
  if (!monitor || closing() || !shared()->is_running.load()) return;
  // A mission whose thread died while it was still running ends here.
  if (runner().mission_thread_dead()) {
    _log_action("🛑 Loop automático encerrado com a missão ativa: missão encerrada.");
    _stop_auto("auto_loop_ended", true);
    return;
  }
  // A continuous mission only warns on a stall; a normal one stops.
  const bool continuous = runner().continuous_mission_running();
  const auto [state, event] = monitor->poll(!continuous);
  if (!event.empty()) {
    const auto listeners = runner().spin_flow_listeners();
    for (const auto& listener : listeners) {
      try {
        listener(event, state);
      } catch (const std::exception& e) {
        gui::log(LogLevel::warning, "gui.main_app", std::string("Ouvinte do fluxo de giros falhou: ") + e.what());
      } catch (...) {
        gui::log(LogLevel::warning, "gui.main_app", "Ouvinte do fluxo de giros falhou: erro desconhecido");
      }
    }
  }
  if (event == "stop" && !continuous) {
    _show_spin_flow_banner(mission::stall_warning_text(state));
    _log_action("🛑 Sem giros há " + std::to_string(static_cast<long long>(state.seconds_since_result)) +
                " s: missão encerrada com segurança (" + mission::STALL_STOP_REASON + "). Nada foi clicado na mesa.");
    if (shared()->is_running.load()) _stop_auto(mission::STALL_STOP_REASON, true);
    return;
  }
  if (state.state == STALLED_STOP && continuous) {
    _show_spin_flow_banner(mission::stall_continuing_text(state));
    if (event == "stop") _log_action("⚠️ " + mission::stall_continuing_text(state));
  } else if (state.state == STALLED_WARN) {
    _show_spin_flow_banner(mission::stall_warning_text(state));
    if (event == "warn") _log_action("⚠️ " + mission::stall_warning_text(state));
  } else if (event == "recovered") {
    _show_spin_flow_banner("");
    _log_action("✅ Giros voltaram a chegar.");
    _react_table_shown();
  }
  if (shared()->is_running.load()) {
    spin_flow_.poll_id = interp().after(kSpinFlowPollMs, [this] { _poll_spin_flow(); });
  }
}

void KvaroApp::_show_spin_flow_banner(const std::string& text) {
  // The browser block (and its banner label) is not built yet.
  if (browser_block_->view().flow_lbl) {
    browser_block_->view().flow_lbl->configure("text", text);
    if (text.empty()) {
      browser_block_->view().flow_lbl->pack_forget();
    } else {
      browser_block_->view().flow_lbl->pack({{"anchor", "w"}, {"padx", 8}, {"pady", "0 2"}});
    }
  }
  const std::shared_ptr<tk::Label> main_status = main_screen_ ? main_screen_->status_label() : nullptr;
  if (main_status && shared()->is_running.load()) {
    if (!text.empty()) {
      main_status->configure({{"text", "● SEM GIROS"}, {"text_color", theme::C["warning"]}});
    } else {
      const auto [t, color] = _active_status();
      main_status->configure({{"text", t}, {"text_color", color}});
    }
  }
}

}  // namespace kvaro::gui
