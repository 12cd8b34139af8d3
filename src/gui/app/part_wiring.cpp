// The window's wiring of its parts that are classes of their own in their folders: it
// makes them, hands them what the event pass and the start-up give, and answers the
// window's own questions from them. The parts' folders are not included here; each part
// is reached through the interface this folder names for it.
#include <functional>
#include <memory>
#include <utility>

#include "gui/app/kvaro_app.hpp"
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

}  // namespace kvaro::gui
