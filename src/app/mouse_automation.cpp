#include "app/mouse_automation.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kvaro::app {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

unsigned button_number(const nlohmann::ordered_json& b) {
  if (b.is_string()) {
    const std::string s = b.get<std::string>();
    if (s == "middle") return 2;
    if (s == "right") return 3;
  }
  return 1;
}

}  // namespace

MouseAutomation::MouseAutomation() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) throw MouseAutomationError("sem tela X para a automação do mouse");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    throw MouseAutomationError("extensão XTest ausente");
  }
  display_ = d;
  using J = nlohmann::ordered_json;
  using Args = std::vector<J>;
  ops_["_moveTo"] = [this](const Args& a) {
    XTestFakeMotionEvent(dpy(display_), -1, a.at(0).get<int>(), a.at(1).get<int>(), CurrentTime);
    XFlush(dpy(display_));
    return J();
  };
  ops_["_mouseDown"] = [this](const Args& a) {
    XTestFakeButtonEvent(dpy(display_), button_number(a.at(2)), True, CurrentTime);
    XFlush(dpy(display_));
    return J();
  };
  ops_["_mouseUp"] = [this](const Args& a) {
    XTestFakeButtonEvent(dpy(display_), button_number(a.at(2)), False, CurrentTime);
    XFlush(dpy(display_));
    return J();
  };
  ops_["_click"] = [this](const Args& a) {
    const unsigned b = button_number(a.at(2));
    XTestFakeButtonEvent(dpy(display_), b, True, CurrentTime);
    XTestFakeButtonEvent(dpy(display_), b, False, CurrentTime);
    XFlush(dpy(display_));
    return J();
  };
  ops_["_sendMouseEvent"] = [this](const Args& a) {
    const std::string ev = a.at(0).get<std::string>();
    const bool down = ev.find("down") != std::string::npos;
    XTestFakeButtonEvent(dpy(display_), 1, down ? True : False, CurrentTime);
    XFlush(dpy(display_));
    return J();
  };
  ops_["_position"] = [this](const Args&) {
    Window root_return = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    Display* pointer_display = dpy(display_);
    XQueryPointer(pointer_display, DefaultRootWindow(pointer_display), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
    return J::array({rx, ry});
  };
}

MouseAutomation::~MouseAutomation() {
  if (display_) XCloseDisplay(dpy(display_));
}

std::pair<int, int> MouseAutomation::size() const {
  Display* d = dpy(display_);
  return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::pair<int, int> MouseAutomation::position() {
  nlohmann::ordered_json p = ops_.at("_position")({});
  return {p.at(0).get<int>(), p.at(1).get<int>()};
}

void MouseAutomation::click(int x, int y) {
  // The fail-safe corner: a pointer parked at the screen's top-left corner refuses.
  const auto [px, py] = position();
  if (px == 0 && py == 0) throw MouseAutomationError("fail-safe: ponteiro no canto da tela");
  ops_.at("_moveTo")({x, y});
  ops_.at("_click")({x, y, "left"});
}

MouseOp MouseAutomation::get_op(const std::string& name) const { return ops_.at(name); }
void MouseAutomation::set_op(const std::string& name, MouseOp op) { ops_.at(name) = std::move(op); }

void MouseAutomation::mouse_info() { throw MouseAutomationError("MouseInfo não está instalado"); }

bool mouse_automation_available() {
  try {
    MouseAutomation m;
    return true;
  } catch (const MouseAutomationError&) {
    return false;
  }
}

}  // namespace kvaro::app
