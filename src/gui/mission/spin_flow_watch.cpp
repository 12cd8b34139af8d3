// The window's side of the spin-flow watch: a poll once a second while a mission reads
// its numbers from a live source, the stall banner and header status, the log lines,
// the listeners, the stop of a normal mission on a stall and of a mission whose thread
// died, and the bet gate.
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/mission/screen_runtime.hpp"
#include "gui/mission/spin_flow_monitor.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

namespace {
constexpr int kSpinFlowPollMs = 1000;
}  // namespace

void KvaroApp::_start_spin_flow_watch() {
  // 1.
  _spin_flow_listeners.clear();
  // 2. The getter reads the play loop's source anew at every poll.
  std::weak_ptr<PlayLoop> weak_loop = auto_player;
  auto monitor = std::make_shared<SpinFlowMonitor>([weak_loop]() -> std::shared_ptr<LiveNumberFeed> {
    auto loop = weak_loop.lock();
    ScreenPlayLoop* screen = screen_play_loop_of(loop);
    return screen ? screen->live_feed() : nullptr;
  });
  // 3.
  monitor->start();
  std::atomic_store(&_spin_flow, monitor);
  // 4.
  _show_spin_flow_banner("");
  // 5.
  _spin_flow_poll_id = interp().after(kSpinFlowPollMs, [this] { _poll_spin_flow(); });
}

void KvaroApp::_end_spin_flow_watch() {
  // 1.
  std::shared_ptr<SpinFlowMonitor> monitor = std::atomic_load(&_spin_flow);
  const tk::TimerId handle = _spin_flow_poll_id;
  // 2.
  if (handle != 0) {
    try {
      interp().after_cancel(handle);
    } catch (...) {
    }
  }
  // 3.
  std::atomic_store(&_spin_flow, std::shared_ptr<SpinFlowMonitor>());
  _spin_flow_poll_id = 0;
  // 4.
  if (monitor && !monitor->stopped()) _show_spin_flow_banner("");
}

void KvaroApp::_poll_spin_flow() {
  // 1.
  _spin_flow_poll_id = 0;
  // 2.
  std::shared_ptr<SpinFlowMonitor> monitor = std::atomic_load(&_spin_flow);
  if (!monitor || closing() || !shared()->is_running.load()) return;
  // 3.
  if (_auto_loop_dead()) {
    _log_action("🛑 Loop automático encerrado com a missão ativa: missão encerrada.");
    _stop_auto("auto_loop_ended", true);
    return;
  }
  // 4.
  const bool continuous = _continuous_mission_running();
  // 5.
  const auto [state, event] = monitor->poll(!continuous);
  // 6.
  if (!event.empty()) {
    const auto listeners = _spin_flow_listeners;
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
  // 7.
  if (event == "stop" && !continuous) {
    _show_spin_flow_banner(stall_warning_text(state));
    _log_action("🛑 Sem giros há " + std::to_string(static_cast<long long>(state.seconds_since_result)) +
                " s: missão encerrada com segurança (" + STALL_STOP_REASON + "). Nada foi clicado na mesa.");
    if (shared()->is_running.load()) _stop_auto(STALL_STOP_REASON, true);
    return;
  }
  if (state.state == STALLED_STOP && continuous) {
    _show_spin_flow_banner(stall_continuing_text(state));
    if (event == "stop") _log_action("⚠️ " + stall_continuing_text(state));
  } else if (state.state == STALLED_WARN) {
    _show_spin_flow_banner(stall_warning_text(state));
    if (event == "warn") _log_action("⚠️ " + stall_warning_text(state));
  } else if (event == "recovered") {
    _show_spin_flow_banner("");
    _log_action("✅ Giros voltaram a chegar.");
    _react_number();
  }
  // 8.
  if (shared()->is_running.load()) {
    _spin_flow_poll_id = interp().after(kSpinFlowPollMs, [this] { _poll_spin_flow(); });
  }
}

void KvaroApp::_show_spin_flow_banner(const std::string& text) {
  // 1. The browser block (and its banner label) is not built in this build.
  if (chromium_flow_lbl) {
    chromium_flow_lbl->configure("text", text);
    if (text.empty()) {
      chromium_flow_lbl->pack_forget();
    } else {
      chromium_flow_lbl->pack({{"anchor", "w"}, {"padx", 8}, {"pady", "0 2"}});
    }
  }
  // 2.
  if (main_status && shared()->is_running.load()) {
    if (!text.empty()) {
      main_status->configure({{"text", "● SEM GIROS"}, {"text_color", theme::C["warning"]}});
    } else {
      const auto [t, color] = _active_status();
      main_status->configure({{"text", t}, {"text_color", color}});
    }
  }
}

bool KvaroApp::_spin_flow_is_live() {
  std::shared_ptr<SpinFlowMonitor> monitor = std::atomic_load(&_spin_flow);
  return !monitor || monitor->is_live();
}

}  // namespace kvaro::gui
