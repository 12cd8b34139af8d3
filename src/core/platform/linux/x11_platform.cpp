// The Linux/X11 form of the operating-system layer. Xlib stays inside this file.
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/platform/platform.hpp"
#include "core/runtime/thread_entry.hpp"
#include "util/annotated_mutex.hpp"
#include "util/utf8.hpp"

extern char** environ;

namespace kvaro {

namespace {

// Xlib reports protocol errors (a window that vanished between two requests) through
// one process-wide handler whose default ends the process. Ours swallows errors on the
// connections this file opens and passes every other connection's errors (the window
// toolkit's) to the handler that was there before.
AnnotatedMutex g_displays_mutex;
std::set<Display*> g_displays KVARO_GUARDED_BY(g_displays_mutex);
// Atomic: set once by whichever thread opens the first connection, while the
// handler may already run on the threads of other connections.
std::atomic<XErrorHandler> g_previous_handler{nullptr};

// Counts the errors swallowed on our connections, so that a caller can tell whether a
// request it synced on failed.
std::atomic<unsigned long> g_swallowed_errors{0};

int on_x_error(Display* display, XErrorEvent* event) {
  {
    AnnotatedLock lock(g_displays_mutex);
    if (g_displays.count(display)) {
      g_swallowed_errors.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
  }
  const XErrorHandler previous = g_previous_handler.load();
  return previous ? previous(display, event) : 0;
}

struct DisplayCloser {
  void operator()(Display* d) const {
    {
      AnnotatedLock lock(g_displays_mutex);
      g_displays.erase(d);
    }
    XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_handler.store(XSetErrorHandler(on_x_error)); });
  Display* d = XOpenDisplay(nullptr);
  if (d) {
    AnnotatedLock lock(g_displays_mutex);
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
  if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, AnyPropertyType, &p.type, &p.format, &p.count, &after, &data) !=
      Success)
    return {};
  p.data.reset(data);
  return p;
}

std::string latin1_to_utf8(const unsigned char* s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) utf8::append(out, s[i]);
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

// ---- managed windows (EWMH) ----

// The CARDINAL / WINDOW / ATOM items of a format-32 property (Xlib hands them as longs).
std::vector<unsigned long> long_items(Display* d, Window w, const char* name) {
  const Atom atom = XInternAtom(d, name, True);
  if (atom == None) return {};
  const Property p = read_property(d, w, atom);
  if (!p.data || p.format != 32) return {};
  const auto* items = reinterpret_cast<const unsigned long*>(p.data.get());
  return std::vector<unsigned long>(items, items + p.count);
}

// Left, right, top, bottom of a four-item extents property; zeros when absent.
std::array<int, 4> extents_of(Display* d, Window w, const char* name) {
  const std::vector<unsigned long> v = long_items(d, w, name);
  if (v.size() < 4) return {0, 0, 0, 0};
  return {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
}

// The client area in root coordinates, or nothing when the window is gone.
std::optional<ScreenRect> client_rect(Display* d, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, attrs.root, 0, 0, &x, &y, &child)) return std::nullopt;
  return ScreenRect{x, y, x + attrs.width, y + attrs.height};
}

// Whether the top-level window holding client `w` (the window manager's frame, or the
// client itself when nothing reparented it) is viewable.
bool frame_viewable(Display* d, Window w, Window root) {
  Window top = w;
  for (int depth = 0; depth < 16; ++depth) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, top, &root_return, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == 0 || parent == root) break;
    top = parent;
  }
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, top, &attrs) && attrs.map_state == IsViewable;
}

struct WindowRects {
  ScreenRect client, outer, visible;
};

std::optional<WindowRects> window_rects(Display* d, Window w) {
  const std::optional<ScreenRect> client = client_rect(d, w);
  if (!client) return std::nullopt;
  const std::array<int, 4> frame = extents_of(d, w, "_NET_FRAME_EXTENTS");
  const std::array<int, 4> shadow = extents_of(d, w, "_GTK_FRAME_EXTENTS");
  WindowRects r{*client, *client, *client};
  r.outer = {client->left - frame[0], client->top - frame[2], client->right + frame[1], client->bottom + frame[3]};
  r.visible = {r.outer.left + shadow[0], r.outer.top + shadow[2], r.outer.right - shadow[1],
               r.outer.bottom - shadow[3]};
  return r;
}

long long overlap_area(const ScreenRect& a, const ScreenRect& b) {
  const long long w = std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left));
  const long long h = std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
  return w * h;
}

// Squared distance between two rectangles (0 when they touch or overlap).
long long rect_gap2(const ScreenRect& a, const ScreenRect& b) {
  const long long dx = std::max({0, b.left - a.right, a.left - b.right});
  const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

std::vector<ScreenRect> monitor_rects(Display* d, Window root) {
  std::vector<ScreenRect> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int n = 0;
    if (XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &n)) {
      for (int i = 0; i < n; ++i)
        out.push_back({mons[i].x, mons[i].y, mons[i].x + mons[i].width, mons[i].y + mons[i].height});
      XRRFreeMonitors(mons);
    }
  }
  if (out.empty()) {
    const int screen = DefaultScreen(d);
    out.push_back({0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)});
  }
  return out;
}

// Screen grabs reuse one connection and, where the server offers MIT-SHM, one shared
// memory image per region size, so that a poll costs one round trip and a copy. The
// plain XGetImage path serves servers without the extension (a remote display).
class ScreenGrabber {
 public:
  ~ScreenGrabber() { reset(); }

  RgbImage grab(int left, int top, int right, int bottom) KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0)
      throw PlatformError(fmt::format("retângulo vazio ({}, {}, {}, {})", left, top, right, bottom));
    // A new DISPLAY (tests start their own server) gets a new connection.
    const char* env = std::getenv("DISPLAY");
    if (display_ && display_name_ != (env ? env : "")) reset();
    if (!display_) connect();
    Display* d = display_.get();
    const int screen = DefaultScreen(d);
    if (left < 0 || top < 0 || right > DisplayWidth(d, screen) || bottom > DisplayHeight(d, screen))
      throw PlatformError(fmt::format("retângulo ({}, {}, {}, {}) fora da tela {}x{}", left, top, right, bottom,
                                      DisplayWidth(d, screen), DisplayHeight(d, screen)));
    const Window root = RootWindow(d, screen);
    if (shm_) {
      if (XImage* img = shm_image(w, h)) {
        const unsigned long before = g_swallowed_errors.load();
        if (XShmGetImage(d, root, img, left, top, AllPlanes)) {
          if (g_swallowed_errors.load() == before) return convert(img);
        }
        // The extension failed on this server: use the plain path from now on.
        drop_shm_images();
        shm_ = false;
      }
    }
    XImage* img = XGetImage(d, root, left, top, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) {
      reset();
      throw PlatformError("XGetImage falhou");
    }
    RgbImage out = convert(img);
    XDestroyImage(img);
    return out;
  }

 private:
  // The image keeps a pointer to `info` (its obdata), which every XShmGetImage reads:
  // the pair lives in its map node, never copied or moved, as long as the image does.
  struct ShmImage {
    ShmImage() = default;
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;
    XImage* image = nullptr;
    XShmSegmentInfo info{};
  };

  void connect() KVARO_REQUIRES(mutex_) {
    const char* env = std::getenv("DISPLAY");
    display_name_ = env ? env : "";
    display_ = open_display();
    if (!display_) throw PlatformError("nenhum display X disponível");
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_ = XShmQueryVersion(display_.get(), &major, &minor, &pixmaps) && !std::getenv("KVARO_NO_XSHM");
  }

  XImage* shm_image(int w, int h) KVARO_REQUIRES(mutex_) {
    auto it = images_.find({w, h});
    if (it != images_.end()) return it->second.image;
    if (images_.size() >= 8) drop_shm_images();
    it = images_.try_emplace({w, h}).first;
    if (attach_shm_image(display_.get(), it->second, w, h)) return it->second.image;
    images_.erase(it);
    return nullptr;
  }

  // Makes `s` a w x h image over a new segment that the server has attached; on failure
  // frees what it made and returns false.
  static bool attach_shm_image(Display* d, ShmImage& s, int w, int h) {
    const int screen = DefaultScreen(d);
    s.image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                              nullptr, &s.info, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!s.image) return false;
    s.info.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(s.image->bytes_per_line) * s.image->height, IPC_CREAT | 0600);
    if (s.info.shmid < 0) {
      XDestroyImage(s.image);
      return false;
    }
    s.info.shmaddr = s.image->data = static_cast<char*>(shmat(s.info.shmid, nullptr, 0));
    s.info.readOnly = False;
    const unsigned long before = g_swallowed_errors.load();
    const bool attached = s.info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &s.info);
    XSync(d, False);
    // Marked for removal at once: the segment goes away with its last user, even on a crash.
    shmctl(s.info.shmid, IPC_RMID, nullptr);
    if (!attached || g_swallowed_errors.load() != before) {
      if (s.info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(s.info.shmaddr);
      s.image->data = nullptr;
      XDestroyImage(s.image);
      return false;
    }
    return true;
  }

  void drop_shm_images() KVARO_REQUIRES(mutex_) {
    for (auto& [size, s] : images_) {
      XShmDetach(display_.get(), &s.info);
      XSync(display_.get(), False);
      shmdt(s.info.shmaddr);
      s.image->data = nullptr;
      XDestroyImage(s.image);
    }
    images_.clear();
  }

  void reset() KVARO_REQUIRES(mutex_) {
    if (display_) drop_shm_images();
    display_.reset();
  }

  static int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  }

  static RgbImage convert(XImage* img) {
    RgbImage out;
    out.width = img->width;
    out.height = img->height;
    out.pixels.resize(static_cast<size_t>(img->width) * img->height * 3);
    std::uint8_t* o = out.pixels.data();
    const bool fast = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                      img->blue_mask == 0xff && img->byte_order == LSBFirst;
    for (int y = 0; y < img->height; ++y) {
      if (fast) {
        const auto* row =
            reinterpret_cast<const std::uint8_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
        for (int x = 0; x < img->width; ++x, o += 3) {
          o[0] = row[4 * x + 2];
          o[1] = row[4 * x + 1];
          o[2] = row[4 * x + 0];
        }
        continue;
      }
      const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
      const unsigned long rm = img->red_mask >> rs, gm = img->green_mask >> gs, bm = img->blue_mask >> bs;
      for (int x = 0; x < img->width; ++x, o += 3) {
        const unsigned long p = XGetPixel(img, x, y);
        o[0] = static_cast<std::uint8_t>(rm ? ((p >> rs) & rm) * 255 / rm : 0);
        o[1] = static_cast<std::uint8_t>(gm ? ((p >> gs) & gm) * 255 / gm : 0);
        o[2] = static_cast<std::uint8_t>(bm ? ((p >> bs) & bm) * 255 / bm : 0);
      }
    }
    return out;
  }

  AnnotatedMutex mutex_;
  DisplayPtr display_ KVARO_GUARDED_BY(mutex_);
  std::string display_name_ KVARO_GUARDED_BY(mutex_);
  bool shm_ KVARO_GUARDED_BY(mutex_) = false;
  std::map<std::pair<int, int>, ShmImage> images_ KVARO_GUARDED_BY(mutex_);
};

// Synthetic mouse input through XTest on one kept connection (a click costs one round
// trip, not a connection), renewed when DISPLAY changes or a request fails.
class MouseDevice {
 public:
  std::optional<PointerPoint> pointer() KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    try {
      ensure_connected();
    } catch (const PlatformError&) {
      return std::nullopt;
    }
    Display* d = display_.get();
    Window root_return = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &rx, &ry, &wx, &wy, &mask)) {
      display_.reset();
      return std::nullopt;
    }
    return PointerPoint{rx, ry};
  }

  void click(int x, int y) KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    ensure_connected();
    Display* d = display_.get();
    const unsigned long before = g_swallowed_errors.load();
    const bool sent = XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime) &&
                      XTestFakeButtonEvent(d, 1, True, CurrentTime) && XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    if (!sent || g_swallowed_errors.load() != before) {
      display_.reset();
      throw PlatformError(fmt::format("clique sintético em ({}, {}) recusado pelo servidor X", x, y));
    }
  }

 private:
  void ensure_connected() KVARO_REQUIRES(mutex_) {
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    if (display_ && name == display_name_ && connection_alive()) return;
    display_.reset();
    display_name_ = name;
    DisplayPtr d = open_display();
    if (!d) throw PlatformError("nenhum display X disponível");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d.get(), &event_base, &error_base, &major, &minor))
      throw PlatformError("servidor X sem a extensão XTest");
    display_ = std::move(d);
  }

  // A server that went away (a test's private display) leaves a socket at its end; using
  // it would make Xlib end the process, so it is replaced before any request.
  bool connection_alive() KVARO_REQUIRES(mutex_) {
    const int fd = ConnectionNumber(display_.get());
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  AnnotatedMutex mutex_;
  DisplayPtr display_ KVARO_GUARDED_BY(mutex_);
  std::string display_name_ KVARO_GUARDED_BY(mutex_);
};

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

  std::optional<unsigned long> foreground_window_id() override {
    DisplayPtr d = open_display();
    if (!d) return std::nullopt;
    const Atom active = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", True);
    if (active == None) return std::nullopt;
    const Property p = read_property(d.get(), DefaultRootWindow(d.get()), active);
    if (!p.data || p.type != XA_WINDOW || p.format != 32 || p.count < 1) return std::nullopt;
    return reinterpret_cast<const unsigned long*>(p.data.get())[0];
  }

  ForegroundWindow foreground_window() override {
    DisplayPtr d = open_display();
    if (!d) return {.readable = false, .title = {}, .reason = "nenhum display X disponível"};
    const Atom active = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", True);
    if (active == None)
      return {.readable = false, .title = {}, .reason = "gerenciador de janelas não informa a janela ativa"};
    const Property p = read_property(d.get(), DefaultRootWindow(d.get()), active);
    if (!p.data || p.type != XA_WINDOW || p.format != 32 || p.count < 1)
      return {.readable = false, .title = {}, .reason = "gerenciador de janelas não informa a janela ativa"};
    const Window w = static_cast<Window>(reinterpret_cast<const unsigned long*>(p.data.get())[0]);
    if (w == None) return {.readable = false, .title = {}, .reason = "nenhuma janela ativa"};
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d.get(), w, &attrs))
      return {.readable = false, .title = {}, .reason = "janela ativa não pôde ser lida"};
    std::string title = window_title(d.get(), w);
    // The window may have gone between the two requests.
    if (!XGetWindowAttributes(d.get(), w, &attrs))
      return {.readable = false, .title = {}, .reason = "janela ativa não pôde ser lida"};
    return {.readable = true, .title = std::move(title), .reason = {}};
  }

  RgbImage grab_rect(int left, int top, int right, int bottom) override {
    return grabber_.grab(left, top, right, bottom);
  }

  std::optional<PointerPoint> pointer_position() override { return mouse_.pointer(); }

  void click_at(int x, int y) override { mouse_.click(x, y); }

  std::vector<DesktopWindow> list_windows() override {
    std::vector<DesktopWindow> out;
    DisplayPtr d = open_display();
    if (!d) return out;
    Display* dp = d.get();
    const Window root = DefaultRootWindow(dp);
    const Atom hidden = XInternAtom(dp, "_NET_WM_STATE_HIDDEN", False);
    const Atom max_v = XInternAtom(dp, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom max_h = XInternAtom(dp, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    const Atom wm_state = XInternAtom(dp, "WM_STATE", False);
    for (unsigned long id : long_items(dp, root, "_NET_CLIENT_LIST")) {
      const Window w = static_cast<Window>(id);
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(dp, w, &attrs)) continue;  // gone since the list was read
      const std::optional<WindowRects> rects = window_rects(dp, w);
      if (!rects) continue;
      DesktopWindow dw;
      dw.id = id;
      dw.mapped = attrs.map_state == IsViewable;
      dw.frame_shown = frame_viewable(dp, w, root);
      const std::vector<unsigned long> pid = long_items(dp, w, "_NET_WM_PID");
      dw.pid = pid.empty() ? 0 : static_cast<int>(pid[0]);
      bool v = false, h = false;
      for (unsigned long a : long_items(dp, w, "_NET_WM_STATE")) {
        if (a == hidden) dw.minimized = true;
        if (a == max_v) v = true;
        if (a == max_h) h = true;
      }
      dw.maximized = v && h;
      const Property st = read_property(dp, w, wm_state);
      if (st.data && st.format == 32 && st.count >= 1 &&
          reinterpret_cast<const unsigned long*>(st.data.get())[0] == IconicState)
        dw.minimized = true;
      dw.visible = rects->visible;
      // WM_CLASS: the instance name, a NUL, the class name, a NUL.
      const Property cls = read_property(dp, w, XA_WM_CLASS);
      if (cls.data && cls.format == 8 && cls.count > 0) {
        const std::string both(reinterpret_cast<const char*>(cls.data.get()), cls.count);
        const std::size_t nul = both.find('\0');
        if (nul != std::string::npos) dw.wm_class = both.substr(nul + 1, both.find('\0', nul + 1) - nul - 1);
      }
      out.push_back(dw);
    }
    return out;
  }

  std::optional<ScreenRect> window_visible_rect(std::uint64_t id) override {
    if (id == 0) return std::nullopt;
    DisplayPtr d = open_display();
    if (!d) return std::nullopt;
    const auto r = window_rects(d.get(), static_cast<Window>(id));
    return r ? std::optional(r->visible) : std::nullopt;
  }

  std::optional<ScreenRect> window_outer_rect(std::uint64_t id) override {
    if (id == 0) return std::nullopt;
    DisplayPtr d = open_display();
    if (!d) return std::nullopt;
    const auto r = window_rects(d.get(), static_cast<Window>(id));
    return r ? std::optional(r->outer) : std::nullopt;
  }

  std::optional<ScreenRect> work_area_of(const ScreenRect& rect) override {
    DisplayPtr d = open_display();
    if (!d) return std::nullopt;
    const Window root = DefaultRootWindow(d.get());
    const std::vector<unsigned long> area = long_items(d.get(), root, "_NET_WORKAREA");
    if (area.size() < 4) return std::nullopt;  // no window manager publishing one
    const std::vector<unsigned long> cur = long_items(d.get(), root, "_NET_CURRENT_DESKTOP");
    std::size_t desk = cur.empty() ? 0 : static_cast<std::size_t>(cur[0]);
    if ((desk + 1) * 4 > area.size()) desk = 0;
    const int ax = static_cast<int>(static_cast<long>(area[desk * 4]));
    const int ay = static_cast<int>(static_cast<long>(area[desk * 4 + 1]));
    const ScreenRect work{ax, ay, ax + static_cast<int>(area[desk * 4 + 2]), ay + static_cast<int>(area[desk * 4 + 3])};
    const std::vector<ScreenRect> monitors = monitor_rects(d.get(), root);
    const ScreenRect* best = &monitors.front();
    long long best_area = -1, best_gap = 0;
    for (const ScreenRect& m : monitors) {
      const long long a = overlap_area(m, rect);
      const long long g = rect_gap2(m, rect);
      if (a > best_area || (a == 0 && best_area == 0 && g < best_gap)) {
        best = &m;
        best_area = a;
        best_gap = g;
      }
    }
    const ScreenRect cut{std::max(best->left, work.left), std::max(best->top, work.top),
                         std::min(best->right, work.right), std::min(best->bottom, work.bottom)};
    if (cut.right <= cut.left || cut.bottom <= cut.top) return *best;
    return cut;
  }

  bool move_window_visible_to(std::uint64_t id, int left, int top) override {
    if (id == 0) return false;
    DisplayPtr d = open_display();
    if (!d) return false;
    Display* dp = d.get();
    const Window w = static_cast<Window>(id);
    const auto r = window_rects(dp, w);
    if (!r) return false;
    // The frame's top-left corner goes where the visible corner shall be, less the width
    // of any client-side shadow.
    const int x = left - (r->visible.left - r->outer.left);
    const int y = top - (r->visible.top - r->outer.top);
    const unsigned long errors_before = g_swallowed_errors.load();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dp, "_NET_MOVERESIZE_WINDOW", False);
    ev.xclient.format = 32;
    // NorthWest gravity, x and y given, the request comes from a pager-like tool.
    ev.xclient.data.l[0] = NorthWestGravity | (1L << 8) | (1L << 9) | (2L << 12);
    ev.xclient.data.l[1] = x;
    ev.xclient.data.l[2] = y;
    const Window root = DefaultRootWindow(dp);
    if (!XSendEvent(dp, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev)) return false;
    XSync(dp, False);
    return g_swallowed_errors.load() == errors_before;
  }

  std::string process_executable(int pid) override {
    if (pid <= 0) return {};
    std::error_code ec;
    const std::filesystem::path exe =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "exe", ec);
    return ec ? std::string() : exe.string();
  }

  int process_parent(int pid) override {
    if (pid <= 0) return 0;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!f) return 0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const char* close = std::strrchr(buf, ')');
    if (!close) return 0;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return 0;
    return ppid;
  }

  void open_path(const std::filesystem::path& path) override {
    std::string arg = path.string();
    // xdg-open would read a leading "-" as an option; "./-x" names the same file.
    if (!arg.empty() && arg[0] == '-') arg = "./" + arg;
    char prog[] = "xdg-open";
    std::vector<char*> argv{prog, arg.data(), nullptr};
    pid_t pid = 0;
    // The opener (and the program it starts) gets none of our descriptors beyond
    // the standard streams.
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
    const int rc = ::posix_spawnp(&pid, prog, &fa, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw PlatformError(fmt::format("[Errno {}] {}: '{}'", rc, std::generic_category().message(rc), prog));
    // The launcher is not waited for, only reaped, so that it leaves no zombie behind.
    std::thread(guarded("xdg-open", [pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    })).detach();
  }

 private:
  ScreenGrabber grabber_;
  MouseDevice mouse_;
};

}  // namespace

Platform& platform() {
  static X11Platform* instance = new X11Platform;  // never destroyed: threads may use it at exit
  return *instance;
}

}  // namespace kvaro
