// The window's wiring of its parts that are classes of their own in their folders: it
// makes them, hands them what the event pass and the start-up give, and answers the
// window's own questions from them. The parts' folders are not included here; each part
// is reached through the interface this folder names for it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/compact_part.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/main_screen_part.hpp"
#include "gui/app/reactions_part.hpp"
#include "gui/app/support_part.hpp"
#include "gui/app/update_part.hpp"
#include "gui/button_motion.hpp"
#include "gui/motion.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

// ---------------------------------------------------------------- the help desk

std::shared_ptr<SupportPanel> KvaroApp::_open_support_panel() {
  auto shared = shared_;
  return open_support_panel(root(), [shared](std::function<void()> fn) { shared->call_on_ui(std::move(fn)); });
}

// ---------------------------------------------------------------- self-update

UpdatePart& KvaroApp::_update_window() {
  if (!update_.part) update_.part = make_update_window(*this);
  return *update_.part;
}

void KvaroApp::_release_update_widgets() {
  if (update_.part) update_.part->release_widgets();
  update_.part.reset();
}

bool KvaroApp::update_dialog_open() const { return update_.part && update_.part->dialog_open(); }

bool KvaroApp::_update_required() { return _update_window().update_required(); }

void KvaroApp::_show_update_banner(const nlohmann::ordered_json& update_data) {
  _update_window().show_banner(update_data);
}

// ---------------------------------------------------------------- the main screen

void KvaroApp::_create_main_screen() {
  shell_.motion = std::make_unique<Motion>(*motion_scheduler_);
  shell_.button_motion = std::make_unique<ButtonMotion>([this]() -> Motion* { return shell_.motion.get(); });
  screen_part_ = make_main_screen(*this);
  main_screen_ = std::shared_ptr<MainScreen>(screen_part_, &screen_part_->screen());
  screen_part_->build();
  // The compact view beside it, in the same view containers.
  compact_ = make_compact_view(*this);
  compact_->build(*screen_part_->views());
}

void KvaroApp::_show_main_screen(bool shown) {
  if (screen_part_) screen_part_->show(shown);
}

void KvaroApp::_update_display() {
  if (seams_.update_display) return seams_.update_display();
  if (screen_part_) screen_part_->update_display();
}

void KvaroApp::_update_perf_display(const PerfMetrics& metrics) {
  if (screen_part_) screen_part_->update_perf_display(metrics);
}

void KvaroApp::_show_mission_status(const std::string& status) {
  if (screen_part_) screen_part_->show_mission_status(status);
}

void KvaroApp::_show_main_status(const std::string& text, const std::string& color) {
  if (screen_part_) screen_part_->show_main_status(text, color);
}

void KvaroApp::_set_ledger_unavailable(bool unavailable) {
  if (screen_part_) screen_part_->set_risk_ledger_unavailable(unavailable);
}

void KvaroApp::_release_screen_widgets() {
  if (screen_part_) screen_part_->release_status_widgets();
}

void KvaroApp::_log_action(const std::string& text) {
  if (screen_part_) screen_part_->log_action(text);
}

// ---------------------------------------------------------------- the server-stored settings

CloudSettingsPart& KvaroApp::_cloud_settings() {
  if (!cloud_settings_) cloud_settings_ = make_cloud_settings(*this);
  return *cloud_settings_;
}

void KvaroApp::_load_cloud_settings() { _cloud_settings().load(); }

void KvaroApp::_apply_cloud_settings(const nlohmann::ordered_json& data) { _cloud_settings().apply(data); }

void KvaroApp::_sync_settings_to_cloud() { _cloud_settings().push(); }

// ---------------------------------------------------------------- the compact view

void KvaroApp::_set_view_mode(const std::string& mode) {
  if (compact_) compact_->set_view_mode(mode);
}

void KvaroApp::_compact_refresh(std::shared_ptr<const EngineStatus> status) {
  if (seams_.compact_refresh) return seams_.compact_refresh(std::move(status));
  if (compact_) compact_->refresh(std::move(status));
}

// ---------------------------------------------------------------- the reactions

const std::vector<int>& KvaroApp::last_numbers() const { return reactions_->last_numbers(); }

bool KvaroApp::moment_on_show() const {
  const std::optional<std::string>& active = reactions_->moment_active();
  return active && !active->empty();
}

void KvaroApp::_moment_clear() { reactions_->moment_clear(); }

void KvaroApp::_react_table_shown() { reactions_->react_table_shown(); }

bool KvaroApp::_react_table_read(const nlohmann::ordered_json& live) { return reactions_->react_table_read(live); }

void KvaroApp::_moment_mission_end(const std::string& reason, double session_profit) {
  reactions_->moment_mission_end(reason, session_profit);
}

}  // namespace kvaro::gui
