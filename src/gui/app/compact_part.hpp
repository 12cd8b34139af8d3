#pragma once
// What the window asks of the compact view (gui/compact): its build beside the main
// screen, its refresh and the switch between the two views; and the window's size and
// place for a view mode, which the compact folder works out (beside the browser's table
// window when it can). The window holds the view through this interface, made by
// make_compact_view with the main screen; the part's class implements it in its own
// folder, which this folder does not include.
//
// Thread contract: the Tk thread.
#include <memory>
#include <string>

#include "core/engine/engine_status.hpp"

namespace kvaro::tk {
class Widget;
}  // namespace kvaro::tk

namespace kvaro::gui {

class KvaroApp;
class CompactView;

class CompactPart {
 public:
  virtual ~CompactPart() = default;

  // Builds the view in `parent` (not shown) and draws it once.
  virtual void build(tk::Widget& parent) = 0;
  // One redraw from the status snapshot (null: the engine's current one).
  virtual void refresh(std::shared_ptr<const EngineStatus> status) = 0;
  // Shows the view mode ("compact" or "expanded"), faded when the window can fade.
  virtual void set_view_mode(const std::string& mode) = 0;
  // The view itself, for the window's other parts (which may include its folder).
  virtual CompactView& view() = 0;
};

// The compact view of `app` (gui/compact), not built yet.
std::unique_ptr<CompactPart> make_compact_view(KvaroApp& app);

// The window's size and place for a view mode: the compact view beside the browser's
// table window when one is found, else the mode's geometry on the screen.
void apply_window_mode(KvaroApp& app, const std::string& mode);

}  // namespace kvaro::gui
