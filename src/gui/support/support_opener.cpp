// The help-desk panel's opener over the process-wide server client. No control of the
// window offers it.
#include <utility>

#include "core/update/server_client.hpp"
#include "gui/app/support_part.hpp"
#include "gui/support/support_panel.hpp"

namespace kvaro::gui {

std::shared_ptr<SupportPanel> open_support_panel(tk::Widget& parent,
                                                 std::function<void(std::function<void()>)> call_on_ui) {
  return SupportPanel::open(parent, update::get_server_client(), std::move(call_on_ui));
}

}  // namespace kvaro::gui
