#pragma once
// The operating-system layer: what the program needs of the desktop, as plain C++.
// No window-system header reaches past this interface; the Linux/X11 implementation
// keeps Xlib inside its .cpp files.
//
// Thread contract: every operation may be called from any thread; each opens its own
// display connection for the duration of the call and keeps no state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvaro {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// A point in root-window (screen) pixels.
struct PointerPoint {
  int x = 0;
  int y = 0;
};

// A picture of a screen rectangle: 8-bit RGB, rows top to bottom, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes
};

// What the desktop says about the window in front. `readable` false means no window
// could be read at all (no display, no window manager answer, no active window, a
// window that vanished during the query); `reason` then says why. `readable` true with
// an empty `title` is a real window that has no title.
struct ForegroundWindow {
  bool readable = false;
  std::string title;
  std::string reason;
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

  // The window in front, telling "no readable window" apart from "a window without a
  // title". Never throws.
  virtual ForegroundWindow foreground_window() {
    return {.readable = false, .title = {}, .reason = "consulta de janela não suportada"};
  }

  // The X id of the window the window manager reports as active (_NET_ACTIVE_WINDOW);
  // nullopt when no display can be reached or the window manager does not say.
  virtual std::optional<unsigned long> foreground_window_id() { return std::nullopt; }

  // Reads the screen rectangle [left, right) x [top, bottom) of the primary screen
  // (root window) as RGB. Only that rectangle is transferred. Throws PlatformError when
  // no display can be reached or the rectangle does not lie on the screen.
  virtual RgbImage grab_rect(int left, int top, int right, int bottom) {
    (void)left, (void)top, (void)right, (void)bottom;
    throw PlatformError("captura de tela não suportada");
  }

  // Where the mouse pointer is on the primary screen, in root-window pixels; nullopt
  // when no display can be reached.
  virtual std::optional<PointerPoint> pointer_position() { return std::nullopt; }

  // Moves the pointer to (x, y) and presses and releases the main button there, as
  // one synthetic input sequence, without any pause of its own. Throws PlatformError
  // when no display can be reached or the server cannot synthesise input.
  virtual void click_at(int x, int y) {
    (void)x, (void)y;
    throw PlatformError("clique do mouse não suportado");
  }

  // Hands `path` to the desktop's default application (a folder opens in the file
  // manager) without waiting for it. The path travels as one argument, never through a
  // shell. Throws PlatformError when the hand-over itself fails.
  virtual void open_path(const std::filesystem::path& path) = 0;
};

// The process-wide layer for this system (X11 on Linux).
Platform& platform();

}  // namespace kvaro
