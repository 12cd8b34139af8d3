#pragma once
// The calibration tools opened by name, each as a window of its own, by the maintainer
// tool (app/tools/calibration_tools.cpp): "calibration" (the calibration window),
// "templates" (the template collector) and "checkup" (the checkup window), on the
// screen reader of the program's folder.
//
// Thread contract: Tk thread only, like the windows themselves.
#include <memory>
#include <optional>
#include <string>

#include "gui/calibration_tools/calibration_window.hpp"
#include "gui/calibration_tools/checkup_window.hpp"
#include "gui/calibration_tools/collector_window.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

// What open_maintainer_window opened: the one window object of its kind, and its Tk
// window.
struct MaintainerWindow {
  std::shared_ptr<CalibrationWindow> calibration;
  std::shared_ptr<TemplateCollectorWindow> templates;
  std::shared_ptr<CheckupWindow> checkup;
  std::shared_ptr<tk::Window> window;
};

// Opens the window named `name` over `root`, which may stay hidden: the window is then
// no transient of it and shows by itself. No value for a name it does not know.
// `screen_capture` must outlive the window.
std::optional<MaintainerWindow> open_maintainer_window(const std::string& name, tk::Window& root,
                                                       ScreenCapture& screen_capture);

}  // namespace kvaro::gui
