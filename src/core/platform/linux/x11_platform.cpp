// The Linux/X11 form of the operating-system layer. Xlib stays inside this file.
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cerrno>
#include <system_error>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/platform/platform.hpp"
#include "core/runtime/thread_entry.hpp"

extern char** environ;

namespace kvaro {

namespace {

// Xlib reports protocol errors (a window that vanished between two requests) through
// one process-wide handler whose default ends the process. Ours swallows errors on the
// connections this file opens and passes every other connection's errors (the window
// toolkit's) to the handler that was there before.
std::mutex g_displays_mutex;
std::set<Display*> g_displays;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_displays_mutex);
    if (g_displays.count(display)) return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

struct DisplayCloser {
  void operator()(Display* d) const {
    {
      std::lock_guard lock(g_displays_mutex);
      g_displays.erase(d);
    }
    XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
  Display* d = XOpenDisplay(nullptr);
  if (d) {
    std::lock_guard lock(g_displays_mutex);
    g_displays.insert(d);
  }
  return DisplayPtr(d);
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;
};

Property read_property(Display* d, Window w, Atom name) {
  Property p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, AnyPropertyType, &p.type, &p.format, &p.count, &after,
                         &data) != Success)
    return {};
  p.data.reset(data);
  return p;
}

std::string latin1_to_utf8(const unsigned char* s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// _NET_WM_NAME (UTF-8), else the legacy WM_NAME.
std::string window_title(Display* d, Window w) {
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Property p = read_property(d, w, XInternAtom(d, "_NET_WM_NAME", False));
  if (p.data && p.format == 8 && p.type == utf8 && p.count > 0)
    return std::string(reinterpret_cast<const char*>(p.data.get()), p.count);
  p = read_property(d, w, XA_WM_NAME);
  if (!p.data || p.format != 8 || p.count == 0) return {};
  if (p.type == utf8) return std::string(reinterpret_cast<const char*>(p.data.get()), p.count);
  if (p.type == XA_STRING) return latin1_to_utf8(p.data.get(), p.count);
  return {};
}

std::optional<ScreenSize> primary_output_size(Display* d, Window root) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  const RROutput primary = XRRGetOutputPrimary(d, root);
  if (primary == 0) return std::nullopt;
  std::optional<ScreenSize> size;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res) return std::nullopt;
  if (XRROutputInfo* out = XRRGetOutputInfo(d, res, primary)) {
    if (out->crtc) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
        if (crtc->width > 0 && crtc->height > 0)
          size = ScreenSize{static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(out);
  }
  XRRFreeScreenResources(res);
  return size;
}

class X11Platform final : public Platform {
 public:
  std::optional<ScreenSize> screen_size() override {
    DisplayPtr d = open_display();
    if (!d) return std::nullopt;
    const int screen = DefaultScreen(d.get());
    if (auto size = primary_output_size(d.get(), RootWindow(d.get(), screen))) return size;
    return ScreenSize{DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen)};
  }

  std::string foreground_window_title() override {
    DisplayPtr d = open_display();
    if (!d) return {};
    const Atom active = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", True);
    if (active == None) return {};
    const Property p = read_property(d.get(), DefaultRootWindow(d.get()), active);
    if (!p.data || p.type != XA_WINDOW || p.format != 32 || p.count < 1) return {};
    // Format-32 items arrive as longs.
    const Window w = static_cast<Window>(reinterpret_cast<const unsigned long*>(p.data.get())[0]);
    if (w == None) return {};
    return window_title(d.get(), w);
  }

  void open_path(const std::filesystem::path& path) override {
    std::string arg = path.string();
    // xdg-open would read a leading "-" as an option; "./-x" names the same file.
    if (!arg.empty() && arg[0] == '-') arg = "./" + arg;
    char prog[] = "xdg-open";
    std::vector<char*> argv{prog, arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, prog, nullptr, nullptr, argv.data(), environ);
    if (rc != 0) throw PlatformError(fmt::format("[Errno {}] {}: '{}'", rc, std::generic_category().message(rc), prog));
    // The launcher is not waited for, only reaped, so that it leaves no zombie behind.
    std::thread(guarded("xdg-open", [pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    })).detach();
  }
};

}  // namespace

Platform& platform() {
  static X11Platform* instance = new X11Platform;  // never destroyed: threads may use it at exit
  return *instance;
}

}  // namespace kvaro
