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
#include "gui/app/reactions_part.hpp"
#include "gui/app/support_part.hpp"
#include "gui/app/update_part.hpp"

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

// ---------------------------------------------------------------- the compact view

void KvaroApp::_create_compact_view(tk::Widget& parent) {
  compact_ = make_compact_view(*this);
  compact_->build(parent);
}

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
