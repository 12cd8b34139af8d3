#pragma once
// Mouse automation of the launcher's packaging self-test: a click at screen coordinates
// and the pointer position, through a back-end of six named operations that can be read
// and replaced at run time (the self-test swaps in recorders, so no real pointer moves).
// The real back-end drives X through the XTest extension.
//
// Thread contract: one thread at a time (the self-test runs on the main thread).
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro::app {

// The mouse automation's own error type.
class MouseAutomationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One back-end operation: takes its positional arguments, answers a value (the position
// for "_position", null otherwise).
using MouseOp = std::function<nlohmann::ordered_json(const std::vector<nlohmann::ordered_json>& args)>;
inline const std::vector<std::string> MOUSE_BACKEND_OPS = {"_click",  "_mouseDown",      "_mouseUp",
                                                           "_moveTo", "_sendMouseEvent", "_position"};

class MouseAutomation {
 public:
  // Opens the X display; throws MouseAutomationError when X or XTest is not there.
  MouseAutomation();
  ~MouseAutomation();
  MouseAutomation(const MouseAutomation&) = delete;
  MouseAutomation& operator=(const MouseAutomation&) = delete;

  std::pair<int, int> size() const;  // the screen's width and height
  std::pair<int, int> position();    // through "_position"
  void click(int x, int y);          // "_position" (fail-safe corner), "_moveTo", "_click"

  MouseOp get_op(const std::string& name) const;
  void set_op(const std::string& name, MouseOp op);

  // Starts the optional mouse-information add-on; it is not part of this program, so
  // this always throws MouseAutomationError.
  void mouse_info();
  // Whether the add-on has been loaded into the process (never).
  static bool mouse_info_loaded() { return false; }

 private:
  void* display_ = nullptr;
  std::map<std::string, MouseOp> ops_;
};

// True when the mouse automation can work on this display (X with XTest).
bool mouse_automation_available();

}  // namespace kvaro::app
