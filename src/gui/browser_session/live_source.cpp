// The browser session's live collector as the play loop's number source: its port, the
// session's own extension copy pointed at it, its installation over the play loop's
// previous source and the release that gives that one back, and the once-a-second poll
// of the connection and the session's status.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "core/live_source/live_number_source.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/browser_session/browser_block.hpp"
#include "gui/browser_session/browser_display.hpp"
#include "gui/tk/widget.hpp"
#include "mission/app_shared.hpp"
#include "mission/browser_control.hpp"
#include "mission/mission_backend.hpp"
#include "mission/screen_runtime.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::gui {

using browser_session::BrowserState;

namespace {

constexpr int LIVE_STATUS_POLL_MS = 1000;
constexpr std::int64_t MAX_RESULT_COUNT = 1'000'000'000;
// The extension sends the open page's structure every 2 s: its first frame came 2.0 s
// after the page had loaded (the worst of a dozen sessions, one profile, this machine).
// Nothing after five times that is a browser that runs no extension of this session.
constexpr double EXTENSION_SILENCE_S = 10.0;

}  // namespace

int BrowserBlock::collector_port() {
  return browser_session::chromium_collector_port(std::getenv("REDUVUZE_VED_COLLECTOR_PORT"));
}

std::shared_ptr<LiveNumberSource> BrowserBlock::prepare_live_source(ReduvuzeVEDConfig& config) {
  BrowserState& b = state_;
  const int port = collector_port();
  const std::string runtime = (std::filesystem::path(config.storage_dir) / "single_extension").string();
  // The collector first: its secret exists only with it, and the copy must carry it.
  LiveNumberSourceOptions options;
  options.port = port;
  auto source = std::make_shared<LiveNumberSource>(std::move(options));
  prepare_extension_runtime(paths().ensure_extension_extracted().string(), runtime, port, source->secret());
  config.extension_dir = runtime;
  b.live_source = source;
  return source;
}

void BrowserBlock::activate_live_source() {
  BrowserState& b = state_;
  const std::shared_ptr<LiveNumberSource> source = b.live_source;
  if (!b.started_live_source) {
    mission::ScreenPlayLoop* loop = mission::screen_play_loop_of(app_.runner().play_loop());
    std::shared_ptr<LiveNumberFeed> current = loop ? loop->live_feed() : nullptr;
    b.previous_live_source = current;
    if (current && current.get() != static_cast<LiveNumberFeed*>(source.get()) && current->is_running())
      current->stop();
    if (loop) loop->player().set_live_source(source);
    b.started_live_source = true;
  }
  if (source && !source->is_running() && !source->start()) throw std::runtime_error("collector_unavailable");
}

void BrowserBlock::release_live_source() {
  BrowserState& b = state_;
  stop_live_status_poll();
  b.opened_at.reset();
  if (!view_.busy && !app_.shared()->is_running.load() &&
      app_.runner().backend() != mission::MissionBackend::chromium && !is_open())
    view_.backend_selected = false;
  mission::ScreenPlayLoop* loop = mission::screen_play_loop_of(app_.runner().play_loop());
  if (!b.started_live_source || !app_.runner().play_loop()) return;
  if (app_.shared()->is_running.load()) return;  // the mission keeps its collector
  if (b.live_source && b.live_source->is_running()) b.live_source->stop();
  if (loop && loop->live_feed().get() == static_cast<LiveNumberFeed*>(b.live_source.get()))
    loop->player().set_live_source(b.previous_live_source);
  b.previous_live_source = nullptr;
  b.started_live_source = false;
}

void BrowserBlock::stop_gone_browser() {
  const bool running = app_.shared()->is_running.load();
  const std::shared_ptr<BackgroundThread> thread = app_.runner().mission_thread();
  if (running || (app_.shared()->is_armed.load() && thread && thread->is_alive())) {
    // The mission sees the loss itself and ends; its end stops the browser. Asked
    // again at each poll until then, never as a second (forcing) stop.
    view_.close_after_stop = true;
    return;
  }
  state_.gone_stop_asked = true;
  get_logger("Kvaro")->warning("O Chromium fechou por conta própria; a sessão do navegador é parada");
  stop();
}

bool BrowserBlock::extension_heard() const {
  const std::shared_ptr<LiveNumberSource> source = state_.live_source;
  return source && source->accepted_frames() > state_.frames_before_open;
}

std::string BrowserBlock::extension_silence() const {
  if (!state_.opened_at || extension_heard()) return {};
  if (monotonic_seconds() - *state_.opened_at < EXTENSION_SILENCE_S) return {};
  return std::string(LiveNumberSource::NO_EXTENSION_TEXT);
}

void BrowserBlock::stop_live_status_poll() {
  if (state_.live_status_poll_id == 0) return;
  app_.interp().after_cancel(state_.live_status_poll_id);
  state_.live_status_poll_id = 0;
}

void BrowserBlock::poll_live_status() {
  BrowserState& b = state_;
  b.live_status_poll_id = 0;
  if (app_.closing()) return;
  const auto session = b.session();
  if (!session) return;
  // The start page's check, once its worker has answered.
  if (b.start_page_check && b.start_page_check->load() != 0) {
    const bool failed = b.start_page_check->load() == 2;
    b.start_page_check.reset();
    if (failed) report_start_page_failure();
  }
  try {
    if (!view_.busy && !b.gone_stop_asked && mission::browser_gone(session)) stop_gone_browser();
    if (!view_.busy) {
      const session::SessionStatus status = mission::status_of(session);
      if (!b.status || *b.status != status) apply_status(status, "");
    }
    std::int64_t count = 0;
    bool connected = false;
    nlohmann::ordered_json live = nlohmann::ordered_json::object();
    if (b.live_source) {
      try {
        live = b.live_source->status();
        if (auto it = live.find("result_count"); it != live.end() && it->is_number_integer()) {
          const std::int64_t value =
              it->is_number_unsigned() && it->get<std::uint64_t>() > MAX_RESULT_COUNT ? -1 : it->get<std::int64_t>();
          if (value >= 0 && value <= MAX_RESULT_COUNT) count = value;
        }
        connected = b.live_source->is_running();
      } catch (const std::exception& e) {
        // The label shows what was gathered so far.
        get_logger("Kvaro")->debug("Status do coletor não lido: {}", e.what());
      }
    }
    if (b.live_status_lbl) {
      b.live_status_lbl->configure({{"text", std::string("Conexão ") + (connected ? "ativa" : "parada") + " · " +
                                                 std::to_string(count) + " giros"},
                                    {"text_color", theme::C[connected && count > 0 ? "success" : "text3"]}});
    }
    // The one-click flow's table-read step and its automatic table detection.
    app_.one_click().auto_detect_tick(live);
    // The panel learns of an extension that stays silent, and of its first frame.
    if (const bool silent = !extension_silence().empty(); silent != b.silence_shown) {
      b.silence_shown = silent;
      app_.one_click().refresh();
    }
    if (is_open() || view_.busy)
      b.live_status_poll_id = app_.interp().after(LIVE_STATUS_POLL_MS, [this] { poll_live_status(); });
  } catch (const std::exception& e) {
    // The cycle starts again with the next opening of the browser.
    get_logger("Kvaro")->warning("Status ao vivo do Chromium não atualizado: {}", e.what());
  }
}

}  // namespace kvaro::gui
