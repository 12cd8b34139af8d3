#pragma once
// The operating-system layer: what the program needs of the desktop, as plain C++.
// No window-system header reaches past this interface; the Linux/X11 implementation
// keeps Xlib inside its .cpp files.
//
// Thread contract: every operation may be called from any thread; each opens its own
// display connection for the duration of the call and keeps no state.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace kvaro {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// A request the operating system refused; what() describes it.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The primary screen's size in pixels; nullopt when no display can be reached.
  virtual std::optional<ScreenSize> screen_size() = 0;

  // The title (UTF-8) of the window that has the input focus: "" when there is none,
  // it has no title, or no display can be reached.
  virtual std::string foreground_window_title() = 0;

  // Hands `path` to the desktop's default application (a folder opens in the file
  // manager) without waiting for it. The path travels as one argument, never through a
  // shell. Throws PlatformError when the hand-over itself fails.
  virtual void open_path(const std::filesystem::path& path) = 0;
};

// The process-wide layer for this system (X11 on Linux).
Platform& platform();

}  // namespace kvaro
