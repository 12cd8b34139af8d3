#include "gui/calibration_tools/maintainer_windows.hpp"

namespace kvaro::gui {

std::optional<MaintainerWindow> open_maintainer_window(const std::string& name, tk::Window& root,
                                                       ScreenCapture& screen_capture) {
  MaintainerWindow out;
  if (name == "calibration") {
    out.calibration = CalibrationWindow::open(root, screen_capture);
    out.window = out.calibration->window;
  } else if (name == "templates") {
    out.templates = TemplateCollectorWindow::open(root, screen_capture);
    out.window = out.templates->window;
  } else if (name == "checkup") {
    out.checkup = CheckupWindow::open(root, &screen_capture);
    out.window = out.checkup->window;
  } else {
    return std::nullopt;
  }
  // A transient follows its master's state: under a hidden root it would never show.
  root.interp().call({"wm", "transient", out.window->path(), ""});
  out.window->deiconify();
  out.window->focus_force();
  return out;
}

}  // namespace kvaro::gui
