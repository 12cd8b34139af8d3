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

// A rectangle of screen pixels: left, top, right, bottom; right and bottom lie just past
// the last pixel (width = right - left).
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

// A top-level application window as the window manager lists it (_NET_CLIENT_LIST).
struct DesktopWindow {
  std::uint64_t id = 0;  // the client window
  int pid = 0;           // its owner's process id (_NET_WM_PID), 0 when not told
  bool mapped = false;   // shown on the screen (not withdrawn)
  // Whatever the client's own state, the window manager's frame around it (its title
  // bar) is still drawn on the screen: a window being minimised or withdrawn keeps it
  // a moment after its client area goes. Without a frame, the same as mapped.
  bool frame_shown = false;
  bool minimized = false;  // iconified or hidden by the window manager
  bool maximized = false;  // maximised both ways
  ScreenRect visible;      // the frame the user sees: client area with its decorations
  std::string wm_class;    // the class part of WM_CLASS ("Tk" for an embedded Tk), "" when not told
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

  // The managed top-level windows in the window manager's order (oldest first); empty
  // without a display or a window manager that lists them. Never throws.
  virtual std::vector<DesktopWindow> list_windows() { return {}; }

  // A window's visible rectangle (client area plus the decorations the window manager
  // draws, without client-side shadows) and its outer rectangle (what positioning a
  // top-level window places: client area plus decorations plus any client-side shadow).
  // nullopt when the window does not exist or cannot be read. Never throw.
  virtual std::optional<ScreenRect> window_visible_rect(std::uint64_t id) {
    (void)id;
    return std::nullopt;
  }
  virtual std::optional<ScreenRect> window_outer_rect(std::uint64_t id) {
    (void)id;
    return std::nullopt;
  }

  // The work area (the monitor without panels) of the monitor holding the larger part
  // of rect, or of the nearest monitor when rect lies on none; nullopt without a display
  // or without a window manager that publishes a work area. Never throws.
  virtual std::optional<ScreenRect> work_area_of(const ScreenRect& rect) {
    (void)rect;
    return std::nullopt;
  }

  // Asks the window manager to move a window, without resizing, raising or focusing it,
  // so that its visible rectangle's top-left corner lands on (left, top). False when the
  // window cannot be read or the request cannot be sent. Never throws.
  virtual bool move_window_visible_to(std::uint64_t id, int left, int top) {
    (void)id, (void)left, (void)top;
    return false;
  }

  // The resolved path of a process's program image (/proc/PID/exe); empty when unreadable.
  virtual std::string process_executable(int pid) {
    (void)pid;
    return {};
  }
  // The parent process id; 0 when unknown.
  virtual int process_parent(int pid) {
    (void)pid;
    return 0;
  }
};

// The process-wide layer for this system (X11 on Linux).
Platform& platform();

}  // namespace kvaro
