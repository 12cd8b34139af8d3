// The window's side of self-update: it makes its update part at the first use and
// forwards the banner, the dialog's handlers (from the UI-call queue and from the event
// kinds of the window's event queue) and the mission start's question whether a
// mandatory release is remembered.
#include "gui/app/kvaro_app.hpp"
#include "gui/update/update_window.hpp"

namespace kvaro::gui {

UpdateWindow& KvaroApp::_update_window() {
  if (!update_.part) update_.part = std::make_shared<UpdateWindow>(*this);
  return *update_.part;
}

void KvaroApp::_release_update_widgets() {
  if (update_.part) update_.part->release_widgets();
  update_.part.reset();
}

bool KvaroApp::update_dialog_open() const { return update_.part && update_.part->dialog_open(); }

bool KvaroApp::_update_required() { return _update_window().update_required(); }

void KvaroApp::_show_update_banner(const nlohmann::ordered_json& update_data) {
  _update_window()._show_update_banner(update_data);
}

void KvaroApp::_handle_update_progress(const mission::UpdateProgress& progress) {
  _update_window()._handle_update_progress(progress.downloaded, progress.total);
}

void KvaroApp::_handle_update_downloaded(const mission::UpdateDownloaded& downloaded) {
  _update_window()._handle_update_downloaded(downloaded.filepath, downloaded.version);
}

void KvaroApp::_handle_update_error(const mission::UpdateError& error) {
  _update_window()._handle_update_error(error.error_msg);
}

}  // namespace kvaro::gui
