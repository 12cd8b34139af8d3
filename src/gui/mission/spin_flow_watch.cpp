// The window's side of the spin-flow watch: a poll once a second of the runner's monitor
// while a mission reads its numbers from a live source, the stall banner and header
// status, the log lines, the listeners, and the stop of a normal mission on a stall and
// of a mission whose thread died.
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/mission_control.hpp"
#include "gui/tk/widget.hpp"
#include "mission/spin_flow_monitor.hpp"

namespace kvaro::gui {

namespace {
constexpr int kSpinFlowPollMs = 1000;
}  // namespace

void MissionControl::start_spin_flow_watch() {
  app_.runner().start_spin_flow();
  show_spin_flow_banner("");
  spin_flow_poll_id_ = app_.interp().after(kSpinFlowPollMs, [this] { poll_spin_flow(); });
}

void MissionControl::end_spin_flow_watch() {
  const tk::TimerId handle = spin_flow_poll_id_;
  if (handle != 0) {
    try {
      app_.interp().after_cancel(handle);
    } catch (...) {
      // A poll that already ran has nothing left to cancel.
    }
  }
  std::shared_ptr<mission::SpinFlowMonitor> monitor = app_.runner().end_spin_flow();
  spin_flow_poll_id_ = 0;
  // A latched stop keeps its banner for the user to read.
  if (monitor && !monitor->stopped()) show_spin_flow_banner("");
}

void MissionControl::poll_spin_flow() {
  spin_flow_poll_id_ = 0;
  std::shared_ptr<mission::SpinFlowMonitor> monitor = app_.runner().spin_flow();
  if (!monitor || app_.closing() || !app_.shared()->is_running.load()) return;
  // A mission whose thread died while it was still running ends here.
  if (app_.runner().mission_thread_dead()) {
    app_._log_action("🛑 Loop automático encerrado com a missão ativa: missão encerrada.");
    stop_auto(mission::MissionStop::Window::auto_loop_ended, true);
    return;
  }
  // A continuous mission only warns on a stall; a normal one stops.
  const bool continuous = app_.runner().continuous_mission_running();
  const auto [state, event] = monitor->poll(!continuous);
  if (!event.empty()) {
    const auto listeners = app_.runner().spin_flow_listeners();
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
    show_spin_flow_banner(mission::stall_warning_text(state));
    app_._log_action("🛑 Sem giros há " + std::to_string(static_cast<long long>(state.seconds_since_result)) +
                     " s: missão encerrada com segurança (" + mission::STALL_STOP_REASON +
                     "). Nada foi clicado na mesa.");
    if (app_.shared()->is_running.load()) stop_auto(mission::MissionStop::Loop::spin_flow_stalled, true);
    return;
  }
  if (state.state == STALLED_STOP && continuous) {
    show_spin_flow_banner(mission::stall_continuing_text(state));
    if (event == "stop") app_._log_action("⚠️ " + mission::stall_continuing_text(state));
  } else if (state.state == STALLED_WARN) {
    show_spin_flow_banner(mission::stall_warning_text(state));
    if (event == "warn") app_._log_action("⚠️ " + mission::stall_warning_text(state));
  } else if (event == "recovered") {
    show_spin_flow_banner("");
    app_._log_action("✅ Giros voltaram a chegar.");
    app_._react_table_shown();
  }
  if (app_.shared()->is_running.load()) {
    spin_flow_poll_id_ = app_.interp().after(kSpinFlowPollMs, [this] { poll_spin_flow(); });
  }
}

void MissionControl::show_spin_flow_banner(const std::string& text) {
  // The browser block (and its banner label) is not built yet.
  if (const std::shared_ptr<tk::Label>& flow_lbl = app_.browser_block().view().flow_lbl) {
    flow_lbl->configure("text", text);
    if (text.empty()) {
      flow_lbl->pack_forget();
    } else {
      flow_lbl->pack({{"anchor", "w"}, {"padx", 8}, {"pady", "0 2"}});
    }
  }
  MainScreen* screen = app_.built_screen();
  const std::shared_ptr<tk::Label> main_status = screen ? screen->status_label() : nullptr;
  if (main_status && app_.shared()->is_running.load()) {
    if (!text.empty()) {
      main_status->configure({{"text", "● SEM GIROS"}, {"text_color", theme::C["warning"]}});
    } else {
      const auto [t, color] = active_status();
      main_status->configure({{"text", t}, {"text_color", color}});
    }
  }
}

}  // namespace kvaro::gui
