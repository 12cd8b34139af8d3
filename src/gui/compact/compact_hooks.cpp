// The window's side of the compact view: it makes the view beside the main screen and
// forwards the view switch and the refresh that the event pass, the main screen and the
// reactions ask for.
#include "gui/compact/compact_view.hpp"

namespace kvaro::gui {

void KvaroApp::_create_compact_view(tk::Widget& parent) {
  compact_ = std::make_shared<CompactView>(*this);
  compact_->build(parent);
}

void KvaroApp::_set_view_mode(const std::string& mode) {
  if (compact_) compact_->set_view_mode(mode);
}

void KvaroApp::_compact_refresh(std::shared_ptr<const EngineStatus> status) {
  if (seams_.compact_refresh) return seams_.compact_refresh(std::move(status));
  if (compact_) compact_->refresh(std::move(status));
}

}  // namespace kvaro::gui
