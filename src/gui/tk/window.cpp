#include "gui/tk/window.hpp"

#include <X11/Xutil.h>
#include <tcl.h>
#include <tk.h>

#include <X11/Xatom.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gui/tk/palette.hpp"

namespace kvaro::tk {
namespace {

const Widget::Spec kWindowSpec{"toplevel", {{"fg_color", palette::window}}};
Window* g_input_dialog = nullptr;

// Splits "WxH+X+Y" into its size and position parts.
bool split_geometry(const std::string& spec, int& w, int& h, std::string& position) {
  std::size_t pos = spec.find_first_of("+-");
  std::string size = spec.substr(0, pos);
  position = pos == std::string::npos ? std::string() : spec.substr(pos);
  if (size.empty()) return false;
  return std::sscanf(size.c_str(), "%dx%d", &w, &h) == 2;
}

}  // namespace

Window::Window(Widget& parent) : Widget(&parent, parent.interp(), kWindowSpec) {}
Window::Window(Interp& interp, std::string path) : Widget(nullptr, interp, kWindowSpec, std::move(path)) {
  is_root_ = true;
}

std::shared_ptr<Window> Window::root(Interp& interp, const Options& opts) {
  std::shared_ptr<Window> w(new Window(interp, "."));
  w->init(opts);
  return w;
}

void Window::build() {
  if (!is_root_) interp_.call({"toplevel", path_, "-highlightthickness", 0, "-bd", 0});
}

void Window::apply() { interp_.call({path_, "configure", "-bg", surface_color()}); }

void Window::title(const std::string& text) {
  title_ = text;
  interp_.call({"wm", "title", path_, text});
}

std::string Window::title() const { return interp_.call({"wm", "title", path_}).str(); }

void Window::geometry(const std::string& spec) {
  int w = 0, h = 0;
  std::string position;
  std::string physical = spec;
  if (split_geometry(spec, w, h, position)) {
    physical = std::to_string(px(w)) + "x" + std::to_string(px(h)) + position;
  }
  interp_.call({"wm", "geometry", path_, physical});
}

std::string Window::geometry() const {
  std::string g = interp_.call({"wm", "geometry", path_}).str();
  int w = 0, h = 0;
  std::string position;
  if (!split_geometry(g, w, h, position)) return g;
  double s = widget_scaling();
  return std::to_string(static_cast<int>(std::nearbyint(w / s))) + "x" +
         std::to_string(static_cast<int>(std::nearbyint(h / s))) + position;
}

void Window::attributes(const std::string& name, const Value& value) {
  Obj v = value.is_number()
              ? (std::holds_alternative<double>(value.data()) ? Obj(value.number()) : Obj(value.integer()))
              : Obj(value.text());
  interp_.call({"wm", "attributes", path_, name, v});
}

Value Window::attribute(const std::string& name) const {
  Obj r = interp_.call({"wm", "attributes", path_, name});
  try {
    return Value(r.to_double());
  } catch (const TclError&) {
    return Value(r.str());
  }
}

void Window::protocol(const std::string& name, std::function<void()> fn) {
  std::string cmd = own_command([fn = std::move(fn)](const Argv&) { fn(); });
  interp_.call({"wm", "protocol", path_, name, cmd});
}

void Window::withdraw() { interp_.call({"wm", "withdraw", path_}); }
void Window::deiconify() { interp_.call({"wm", "deiconify", path_}); }
void Window::iconify() { interp_.call({"wm", "iconify", path_}); }
std::string Window::state() const { return interp_.call({"wm", "state", path_}).str(); }
void Window::overrideredirect(bool on) { interp_.call({"wm", "overrideredirect", path_, on ? 1 : 0}); }
void Window::resizable(bool width, bool height) {
  interp_.call({"wm", "resizable", path_, width ? 1 : 0, height ? 1 : 0});
}
void Window::minsize(int width, int height) { interp_.call({"wm", "minsize", path_, px(width), px(height)}); }
void Window::transient(Widget& master) { interp_.call({"wm", "transient", path_, master.path()}); }

void Window::grab_set() {
  interp_.update();
  interp_.try_call({"grab", "set", path_});
}

void Window::grab_release() { interp_.try_call({"grab", "release", path_}); }
void Window::focus_force() { interp_.try_call({"focus", "-force", path_}); }

void Window::wait_window() {
  if (destroyed()) return;
  auto keep = shared_from_this();
  interp_.try_call({"tkwait", "window", path_});
}

unsigned long Window::wrapper_id() const {
  if (destroyed()) return 0;
  Tk_Window win = Tk_NameToWindow(interp_.raw(), path_.c_str(), Tk_MainWindow(interp_.raw()));
  if (!win) return 0;
  Tk_MakeWindowExist(win);
  ::Window child = Tk_WindowId(win), root_return = 0, parent = 0, *kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(Tk_Display(win), child, &root_return, &parent, &kids, &count)) return 0;
  if (kids) XFree(kids);
  return parent;
}

namespace {
int trap_x_error(ClientData data, XErrorEvent*) {
  *static_cast<bool*>(data) = true;
  return 0;
}
}  // namespace

bool Window::set_urgent(bool on) {
  unsigned long wrapper = wrapper_id();
  if (wrapper == 0) return false;
  Tk_Window win = Tk_NameToWindow(interp_.raw(), path_.c_str(), Tk_MainWindow(interp_.raw()));
  if (!win) return false;
  Display* display = Tk_Display(win);
  bool failed = false;
  Tk_ErrorHandler trap = Tk_CreateErrorHandler(display, -1, -1, -1, trap_x_error, &failed);
  XWMHints* hints = XGetWMHints(display, wrapper);
  XWMHints fresh{};
  XWMHints* use = hints ? hints : &fresh;
  if (on)
    use->flags |= XUrgencyHint;
  else
    use->flags &= ~XUrgencyHint;
  XSetWMHints(display, wrapper, use);
  if (hints) XFree(hints);
  XSync(display, False);
  Tk_DeleteErrorHandler(trap);
  if (on && !failed && !focus_clears_urgency_) {
    focus_clears_urgency_ = true;
    bind("<FocusIn>", [this](const Event&) {
      ++flash_generation_;
      set_urgent(false);
    });
  }
  return !failed;
}

bool Window::flash_urgent(int count, int half_ms) {
  const std::uint64_t generation = ++flash_generation_;
  if (!set_urgent(true)) return false;
  // Phase i (1-based) clears the hint when odd and sets it when even; the last phase sets it.
  const int phases = 2 * (count - 1);
  std::weak_ptr<Widget> weak = weak_from_this();
  // Each pending timer owns the chain; the chain names itself only weakly.
  auto step = std::make_shared<std::function<void(int)>>();
  std::weak_ptr<std::function<void(int)>> self = step;
  *step = [this, weak, generation, phases, half_ms, self](int phase) {
    const std::shared_ptr<Widget> alive = weak.lock();
    if (!alive || destroyed() || flash_generation_ != generation) return;
    set_urgent(phase % 2 == 0);
    if (phase >= phases) return;
    if (const auto chain = self.lock()) interp_.after(half_ms, [chain, phase] { (*chain)(phase + 1); });
  };
  if (phases > 0) interp_.after(half_ms, [step] { (*step)(1); });
  return true;
}

// ---- the desktop's XSETTINGS ----

namespace {

struct XsettingsReader {
  const std::vector<unsigned char>& data;
  bool big_endian = false;
  std::size_t at = 0;

  bool has(std::size_t n) const { return at + n <= data.size(); }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t b = data[at + static_cast<std::size_t>(i)];
      v |= big_endian ? b << (8 * (3 - i)) : b << (8 * i);
    }
    at += 4;
    return v;
  }
  std::uint16_t u16() {
    const std::uint32_t a = data[at], b = data[at + 1];
    at += 2;
    return static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  static std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }
};

}  // namespace

std::optional<int> xsettings_int(const std::vector<unsigned char>& data, std::string_view name) {
  XsettingsReader r{data};
  if (!r.has(12)) return std::nullopt;
  r.big_endian = data[0] == 1;  // MSBFirst
  r.at = 4;
  (void)r.u32();  // serial
  const std::uint32_t settings = r.u32();
  for (std::uint32_t i = 0; i < settings; ++i) {
    if (!r.has(4)) return std::nullopt;
    const unsigned char type = data[r.at];
    r.at += 2;
    const std::size_t name_len = r.u16();
    if (!r.has(XsettingsReader::padded(name_len) + 4)) return std::nullopt;
    const std::string_view this_name(reinterpret_cast<const char*>(data.data() + r.at), name_len);
    r.at += XsettingsReader::padded(name_len);
    (void)r.u32();    // last-change serial
    if (type == 0) {  // integer
      if (!r.has(4)) return std::nullopt;
      const auto value = static_cast<std::int32_t>(r.u32());
      if (this_name == name) return value;
    } else if (type == 1) {  // string
      if (!r.has(4)) return std::nullopt;
      const std::size_t len = r.u32();
      if (!r.has(XsettingsReader::padded(len))) return std::nullopt;
      r.at += XsettingsReader::padded(len);
      if (this_name == name) return std::nullopt;
    } else if (type == 2) {  // colour: four 16-bit channels
      if (!r.has(8)) return std::nullopt;
      r.at += 8;
      if (this_name == name) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<int> desktop_int_setting(Interp& interp, std::string_view name) {
  Tk_Window main = Tk_MainWindow(interp.raw());
  if (!main) return std::nullopt;
  Display* display = Tk_Display(main);
  const std::string selection = "_XSETTINGS_S" + std::to_string(Tk_ScreenNumber(main));
  const Atom selection_atom = XInternAtom(display, selection.c_str(), False);
  const Atom settings_atom = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  bool failed = false;
  Tk_ErrorHandler trap = Tk_CreateErrorHandler(display, -1, -1, -1, trap_x_error, &failed);
  std::vector<unsigned char> bytes;
  const ::Window owner = XGetSelectionOwner(display, selection_atom);
  if (owner != 0) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, owner, settings_atom, 0, 1L << 16, False, settings_atom, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 8)
      bytes.assign(data, data + count);
    if (data) XFree(data);
  }
  XSync(display, False);  // an owner that vanished meanwhile answers through the trap
  Tk_DeleteErrorHandler(trap);
  if (failed || bytes.empty()) return std::nullopt;
  return xsettings_int(bytes, name);
}

// ---- input dialog ----

std::optional<std::string> ask_input(Widget& parent, const InputDialogSpec& spec) {
  std::optional<std::string> result;
  auto dlg = make<Window>(parent, {{"fg_color", palette::frame}});
  Window* previous = g_input_dialog;
  g_input_dialog = dlg.get();
  dlg->title(spec.title);
  dlg->resizable(false, false);
  auto label = make<Label>(*dlg, {{"text", spec.text}, {"wraplength", 300}, {"justify", "left"}, {"anchor", "w"}});
  label->pack({{"padx", 20}, {"pady", Pad{20, 10}}, {"fill", "x"}});
  auto entry = make<Entry>(*dlg, {{"width", 300}, {"show", spec.show}});
  entry->pack({{"padx", 20}, {"pady", Pad{0, 16}}, {"fill", "x"}});
  if (!spec.initial.empty()) entry->insert(0, spec.initial);
  auto row = make<Frame>(*dlg, {{"fg_color", "transparent"}, {"height", 10}});
  row->pack({{"padx", 20}, {"pady", Pad{0, 20}}, {"fill", "x"}});
  Window* raw = dlg.get();
  Entry* field = entry.get();
  auto ok = [&result, raw, field] {
    result = field->get();
    raw->destroy();
  };
  auto cancel = [raw] { raw->destroy(); };
  auto ok_btn = make<Button>(*row, {{"text", spec.ok_text}, {"width", 100}, {"command", std::function<void()>(ok)}});
  ok_btn->pack({{"side", "left"}, {"expand", true}, {"fill", "x"}, {"padx", Pad{0, 5}}});
  auto cancel_btn =
      make<Button>(*row, {{"text", spec.cancel_text}, {"width", 100}, {"command", std::function<void()>(cancel)}});
  cancel_btn->pack({{"side", "left"}, {"expand", true}, {"fill", "x"}, {"padx", Pad{5, 0}}});
  entry->bind("<Return>", [ok](const Event&) { ok(); });
  entry->bind("<Escape>", [cancel](const Event&) { cancel(); });
  dlg->protocol("WM_DELETE_WINDOW", cancel);
  for (Widget* p = &parent; p; p = p->parent()) {
    if (auto* w = dynamic_cast<Window*>(p)) {
      if (w->winfo_ismapped()) dlg->transient(*w);
      break;
    }
  }
  dlg->grab_set();  // runs pending events: a timer may already have answered the dialog
  if (!raw->destroyed()) entry->focus_set();
  dlg->wait_window();
  g_input_dialog = previous;
  return result;
}

Window* open_input_dialog() { return g_input_dialog; }

// ---- message boxes ----

std::string message_box(Interp& interp, const MessageBoxSpec& spec) {
  Argv argv = {"tk_messageBox", "-title", spec.title, "-message", spec.message, "-icon", spec.icon, "-type", spec.type};
  if (!spec.detail.empty()) {
    argv.push_back("-detail");
    argv.push_back(spec.detail);
  }
  if (!spec.default_button.empty()) {
    argv.push_back("-default");
    argv.push_back(spec.default_button);
  }
  if (spec.parent && !spec.parent->destroyed()) {
    argv.push_back("-parent");
    argv.push_back(spec.parent->path());
  }
  return interp.call(argv).str();
}

}  // namespace kvaro::tk
