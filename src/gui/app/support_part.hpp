#pragma once
// What the window asks of the help-desk part (gui/support): its panel, opened over the
// process-wide server client. The window keeps no state of the panel (the panel's own
// window holds it); this folder does not include the part's folder, so the opener is
// named here and defined there.
//
// Thread contract: the Tk thread.
#include <functional>
#include <memory>

namespace kvaro::tk {
class Widget;
}  // namespace kvaro::tk

namespace kvaro::gui {

class SupportPanel;

// Opens the help-desk panel as a child of `parent` over the process-wide server client;
// its server calls come back to the Tk thread through `call_on_ui`.
std::shared_ptr<SupportPanel> open_support_panel(tk::Widget& parent,
                                                 std::function<void(std::function<void()>)> call_on_ui);

}  // namespace kvaro::gui
