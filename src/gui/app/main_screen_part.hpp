#pragma once
// What the window asks of the main screen (gui/main_screen): its build, its place in the
// window, the event pass's redraw and figures, the status lines and the activity log the
// window writes, and the risk ledger's state; and of the server-stored settings kept
// beside it. The window holds both through these interfaces, the screen made by
// make_main_screen when it is built and the settings by make_cloud_settings with the
// window; the part's classes implement them in its own folder, which this folder does
// not include.
//
// Thread contract: the Tk thread, except the settings' load and push workers, which
// touch nothing of the window (see gui/main_screen/cloud_settings.hpp).
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime/perf_log.hpp"

namespace kvaro::tk {
class Frame;
}  // namespace kvaro::tk

namespace kvaro::gui {

class KvaroApp;
class MainScreen;

class MainScreenPart {
 public:
  virtual ~MainScreenPart() = default;

  // Builds the view containers and the whole expanded view in the window; once.
  virtual void build() = 0;
  // The view containers (null until built); the compact view is built in them too.
  virtual const std::shared_ptr<tk::Frame>& views() const = 0;
  // The built screen put in the window or taken out of it (not drawn while out).
  virtual void show(bool shown) = 0;
  // One redraw from the engine's current status, and the performance figures.
  virtual void update_display() = 0;
  virtual void update_perf_display(const PerfMetrics& metrics) = 0;
  // The rail's mission status with the safety indicator, and the header's status pill.
  virtual void show_mission_status(const std::string& status) = 0;
  virtual void show_main_status(const std::string& text, const std::string& color) = 0;
  // A time-stamped line at the end of the activity log.
  virtual void log_action(const std::string& text) = 0;
  virtual void set_risk_ledger_unavailable(bool unavailable) = 0;
  // The status and log widgets let go (the window's closing).
  virtual void release_status_widgets() = 0;
  // The screen itself, for the window's other parts (which may include its folder).
  virtual MainScreen& screen() = 0;
};

// The main screen of `app` (gui/main_screen), not built yet.
std::shared_ptr<MainScreenPart> make_main_screen(KvaroApp& app);

// The server-stored settings (switched off: the load and the push return at once while
// ENABLE_CLOUD_SETTINGS_SYNC is false; applying a record is built in full).
class CloudSettingsPart {
 public:
  virtual ~CloudSettingsPart() = default;

  // Loads the stored record on a worker and applies it on the Tk thread.
  virtual void load() = 0;
  // Applies a stored record: the calibration, and the strategies (kept for the
  // mission's end while a mission runs). Throws std::invalid_argument for a record
  // that is no mapping.
  virtual void apply(const nlohmann::ordered_json& data) = 0;
  // Pushes the current calibration and strategies on a worker.
  virtual void push() = 0;
};

// The server-stored settings of `app` (gui/main_screen).
std::unique_ptr<CloudSettingsPart> make_cloud_settings(KvaroApp& app);

}  // namespace kvaro::gui
