#include "gui/tk/widget.hpp"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "gui/tk/draw.hpp"
#include "gui/tk/palette.hpp"

namespace kvaro::tk {
namespace {

std::string g_mode = "dark";
double g_scaling = 1.0;
std::uint64_t g_serial = 0;
std::set<Widget*> g_live;  // Tk thread only

// 0 for a text that is not an integer (an event field Tk leaves as "??"). Asked for
// every field of every bound event, so it reads the value without throwing.
int to_int_lenient(const Obj& o) {
  Tcl_WideInt v = 0;
  return Tcl_GetWideIntFromObj(nullptr, o.raw(), &v) == TCL_OK ? static_cast<int>(v) : 0;
}

// Tk's value for an option value (lengths already scaled by the caller).
Obj tk_word(const Value& v) {
  if (auto b = std::get_if<bool>(&v.data())) return Obj(*b ? 1 : 0);
  if (auto i = std::get_if<long long>(&v.data())) return Obj(*i);
  if (auto d = std::get_if<double>(&v.data())) return Obj(*d);
  if (auto s = std::get_if<std::string>(&v.data())) return Obj(*s);
  if (auto w = std::get_if<Widget*>(&v.data())) return Obj((*w)->path());
  throw std::invalid_argument("valor sem forma Tk: " + v.repr());
}

bool is_length(const std::string& name) {
  static const std::set<std::string> names = {"padx", "pady", "ipadx", "ipady", "x", "y", "width", "height"};
  return names.count(name) != 0;
}

// A length or a (before, after) pair, given as numbers, a Pad or a text of numbers.
Obj scaled_length(const Value& value, const std::function<int(double)>& px) {
  if (auto p = std::get_if<Pad>(&value.data())) return Obj::list({px(p->before), px(p->after)});
  if (value.is_text()) {
    std::istringstream in(value.text());
    std::vector<Obj> parts;
    for (double d; in >> d;) parts.push_back(Obj(px(d)));
    if (parts.empty() || parts.size() > 2 || !in.eof())
      throw std::invalid_argument("distância inválida: " + value.repr());
    return parts.size() == 1 ? parts[0] : Obj::list(parts);
  }
  return Obj(px(value.number()));
}

}  // namespace

// ---- appearance and scaling ----

static void refresh_all() {
  std::vector<Widget*> live(g_live.begin(), g_live.end());
  for (Widget* w : live) {
    if (g_live.count(w) && !w->destroyed()) w->refresh();
  }
}

void set_appearance_mode(const std::string& mode) {
  std::string m = mode == "light" || mode == "Light" ? "light" : "dark";
  if (m == g_mode) return;
  g_mode = m;
  refresh_all();
}
const std::string& appearance_mode() { return g_mode; }
bool dark_mode() { return g_mode == "dark"; }

void set_widget_scaling(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) throw std::invalid_argument("escala inválida");
  if (factor == g_scaling) return;
  g_scaling = factor;
  refresh_all();
}
double widget_scaling() { return g_scaling; }

// ---- Widget ----

Widget::Spec::Spec(const char* kind_name, std::vector<std::pair<std::string, Value>> given)
    : kind(kind_name), defaults(std::move(given)) {
  std::stable_sort(defaults.begin(), defaults.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::size_t Widget::Spec::find(const std::string& name) const {
  auto it = std::lower_bound(defaults.begin(), defaults.end(), name,
                             [](const auto& entry, const std::string& n) { return entry.first < n; });
  return it != defaults.end() && it->first == name ? static_cast<std::size_t>(it - defaults.begin()) : npos;
}

const Value& Widget::value_at(std::size_t index) const {
  for (const auto& [at, value] : set_options_) {
    if (at == index) return value;
  }
  return spec_.defaults[index].second;
}

Value& Widget::set_value_at(std::size_t index) {
  for (auto& [at, value] : set_options_) {
    if (at == index) return value;
  }
  return set_options_.emplace_back(static_cast<std::uint16_t>(index), spec_.defaults[index].second).second;
}

std::size_t Widget::index_of(const std::string& name) const {
  const std::size_t index = spec_.find(name);
  if (index == Spec::npos)
    throw std::invalid_argument(std::string("opção desconhecida de ") + spec_.kind + ": " + name);
  return index;
}

Widget::Widget(Widget* parent, Interp& interp, const Spec& spec, std::string path)
    : interp_(interp), parent_(parent), path_(std::move(path)), serial_(++g_serial), spec_(spec) {
  if (path_.empty()) {
    std::string base = parent_ ? parent_->content_path() : std::string(".");
    path_ = (base == "." ? std::string() : base) + "." + spec.kind + std::to_string(serial_);
  }
  g_live.insert(this);
}

Widget::~Widget() {
  g_live.erase(this);
  if (watched_) watched_->unwatch(watch_id_);
  if (!destroyed_ && built_ && Interp::current() == &interp_) {
    destroyed_ = true;
    if (tkwin_)
      Tk_DeleteEventHandler(static_cast<Tk_Window>(tkwin_), StructureNotifyMask,
                            reinterpret_cast<Tk_EventProc*>(&Widget::structure_event), this);
    interp_.try_call({"destroy", path_});
  }
}

void Widget::init(const Options& opts) {
  set_options_.reserve(opts.size());
  for (const auto& [name, value] : opts) set_value_at(index_of(name)) = value;
  build();
  built_ = true;
  Tk_Window win = Tk_NameToWindow(interp_.raw(), path_.c_str(), Tk_MainWindow(interp_.raw()));
  if (!win) throw TclError("janela Tk inexistente: " + path_);
  tkwin_ = win;
  Tk_CreateEventHandler(win, StructureNotifyMask, reinterpret_cast<Tk_EventProc*>(&Widget::structure_event), this);
  for (const std::string& w : event_windows()) {
    Obj tags = interp_.call({"bindtags", w});
    std::vector<Obj> list = {Obj(internal_tag())};
    for (const Obj& t : tags.elements()) list.push_back(t);
    interp_.call({"bindtags", w, Obj::list(list)});
  }
  add_scroll_tags();
  if (has_option("variable")) watch_variable("variable");
  apply();
}

void Widget::structure_event(void* data, void* event) {
  auto* self = static_cast<Widget*>(data);
  if (static_cast<XEvent*>(event)->type == DestroyNotify) self->tk_destroyed();
}

void Widget::tk_destroyed() {
  if (destroyed_) return;
  destroyed_ = true;
  tkwin_ = nullptr;
  release_callbacks();
}

void Widget::release_callbacks() {
  commands_.clear();
  user_bindings_.clear();
  for (auto& [index, value] : set_options_) {
    if (std::holds_alternative<Action>(value.data()) || std::holds_alternative<TextAction>(value.data())) {
      value = Value();
    }
  }
  if (watched_) {
    watched_->unwatch(watch_id_);
    watched_.reset();
  }
}

void Widget::destroy() {
  if (destroyed_) return;
  auto keep = shared_from_this();
  interp_.try_call({"destroy", path_});
  tk_destroyed();  // also when Tk had no such window
  children_.clear();
  if (parent_) std::erase_if(parent_->children_, [this](const auto& c) { return c.get() == this; });
}

Value Widget::cget(const std::string& name) const { return value_at(index_of(name)); }

std::vector<std::string> Widget::option_names() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : spec_.defaults) out.push_back(name);
  return out;
}

namespace {
std::uint64_t g_redraws = 0;  // Tk thread only
}  // namespace

std::uint64_t Widget::redraw_count() { return g_redraws; }
void count_widget_redraw() { ++g_redraws; }

void Widget::configure(const Options& opts) {
  bool changed = false;
  for (const auto& [name, value] : opts) {
    // Commands always count as changed; other values only when they differ.
    if (!(value_at(index_of(name)) == value) || std::holds_alternative<Action>(value.data())) changed = true;
  }
  if (destroyed_) {
    for (const auto& [name, value] : opts) set_value_at(index_of(name)) = value;
    return;
  }
  if (!changed) return;
  ++g_redraws;
  bool colours = false;
  for (const auto& [name, value] : opts) {
    set_value_at(index_of(name)) = value;
    if (name == "fg_color" || name == "bg_color") colours = true;
    if (name == "variable") watch_variable(name);
  }
  apply();
  if (colours) {
    std::function<void(Widget&)> down = [&](Widget& w) {
      for (auto& c : w.children_) {
        if (c->destroyed_) continue;
        c->apply();
        down(*c);
      }
    };
    down(*this);
  }
}

void Widget::refresh() {
  if (destroyed_ || !built_) return;
  apply();
  auto rescale = [&](const Options& given, const char* manager) {
    if (given.empty() || winfo_manager() != manager) return;
    Argv argv = {manager, "configure", path_};
    for (const auto& [name, value] : given) {
      if (!is_length(name)) continue;
      argv.push_back("-" + name);
      argv.push_back(scaled_length(value, [this](double v) { return px(v); }));
    }
    if (argv.size() > 3) interp_.call(argv);
  };
  rescale(packed_, "pack");
  rescale(gridded_, "grid");
  rescale(placed_, "place");
}

// ---- helpers ----

int Widget::px(double logical) const { return static_cast<int>(std::nearbyint(logical * g_scaling)); }

std::string Widget::color(const Value& v) const {
  if (auto p = std::get_if<ColorPair>(&v.data())) return dark_mode() ? p->dark : p->light;
  if (auto s = std::get_if<std::string>(&v.data())) return *s;
  if (v.is_none()) return "transparent";
  throw std::invalid_argument("cor inválida: " + v.repr());
}

std::string Widget::behind() const {
  if (const std::size_t index = spec_.find("bg_color"); index != Spec::npos) {
    std::string bg = color(value_at(index));
    if (bg != "transparent") return bg;
  }
  if (parent_) return parent_->surface_color();
  return dark_mode() ? palette::window.dark : palette::window.light;
}

std::string Widget::fill_or_behind(const std::string& option) const {
  std::string c = color_of(option);
  return c == "transparent" ? behind() : c;
}

std::string Widget::surface_color() const {
  if (has_option("fg_color")) return fill_or_behind("fg_color");
  return behind();
}

Obj Widget::font_obj(const Value& font) const {
  Font f = font.is_none() ? Font{"Helvetica", 13, "normal"} : font.font();
  return Obj::list({Obj(f.family), Obj(-std::max(1, px(f.size))), Obj(f.weight == "bold" ? "bold" : "normal")});
}

int Widget::font_line_height(const Value& font) const {
  return to_int_lenient(interp_.call({"font", "metrics", font_obj(font), "-linespace"}));
}

int Widget::text_width(const Value& font, const std::string& text) const {
  if (text.empty()) return 0;
  return to_int_lenient(interp_.call({"font", "measure", font_obj(font), text}));
}

std::string Widget::own_command(Interp::CommandFn fn) {
  commands_.emplace_back(interp_, std::move(fn));
  return commands_.back().name();
}

namespace {
const char* kEventFields = " %x %y %X %Y %D %K %A %W %w %h";

Interp::CommandFn event_command(const std::weak_ptr<Widget>& weak, EventFn fn) {
  return [weak, fn = std::move(fn)](const Argv& a) {
    auto self = weak.lock();
    if (!self || self->destroyed()) return;
    Event e;
    if (a.size() >= 10) {
      e.x = to_int_lenient(a[0]);
      e.y = to_int_lenient(a[1]);
      e.x_root = to_int_lenient(a[2]);
      e.y_root = to_int_lenient(a[3]);
      e.delta = to_int_lenient(a[4]);
      e.keysym = a[5].str();
      e.character = a[6].str();
      e.widget = a[7].str();
      e.width = to_int_lenient(a[8]);
      e.height = to_int_lenient(a[9]);
    }
    fn(e);
  };
}
}  // namespace

void Widget::bind_internal(const std::string& sequence, EventFn fn) {
  // The script is only our command name and Tk's %-fields, which Tk substitutes as
  // list-quoted words: no outside text is ever part of it.
  std::string name = own_command(event_command(weak_from_this(), std::move(fn)));
  interp_.call({"bind", internal_tag(), sequence, "+" + name + kEventFields});
}

void Widget::bind_window(const std::string& window, const std::string& sequence, EventFn fn) {
  std::string name = own_command(event_command(weak_from_this(), std::move(fn)));
  interp_.call({"bind", window, sequence, name + kEventFields});
}

void Widget::request_size(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (width == req_w_ && height == req_h_) return;
  req_w_ = width;
  req_h_ = height;
  interp_.call({path_, "configure", "-width", width, "-height", height});
}

void Widget::bind(const std::string& sequence, EventFn fn, bool add) {
  if (destroyed_) return;
  Command cmd(interp_, event_command(weak_from_this(), std::move(fn)));
  std::string script = (add ? "+" : "") + cmd.name() + kEventFields;
  interp_.call({"bind", event_path(), sequence, script});
  auto& list = user_bindings_[sequence];
  if (!add) list.clear();
  list.push_back(std::move(cmd));
}

void Widget::unbind(const std::string& sequence) {
  interp_.try_call({"bind", event_path(), sequence, ""});
  user_bindings_.erase(sequence);
}

void Widget::generate(const std::string& sequence, const Options& fields) {
  Argv argv = {"event", "generate", event_path(), sequence};
  for (const auto& [name, value] : fields) {
    argv.push_back("-" + name);
    argv.push_back(tk_word(value));
  }
  interp_.call(argv);
}

void Widget::run_action(const std::string& option) {
  Action a = cget(option).action();
  if (a && *a) {
    auto keep = shared_from_this();
    (*a)();
  }
}

void Widget::run_text_action(const std::string& option, const std::string& text) {
  TextAction a = cget(option).text_action();
  if (a && *a) {
    auto keep = shared_from_this();
    (*a)(text);
  }
}

bool Widget::enabled() const {
  const std::size_t index = spec_.find("state");
  if (index == Spec::npos) return true;
  const Value& state = value_at(index);
  return !state.is_text() || state.text() != "disabled";
}

void Widget::watch_variable(const std::string& option) {
  if (watched_) watched_->unwatch(watch_id_);
  watched_ = value_at(index_of(option)).variable();
  if (!watched_) return;
  std::weak_ptr<Widget> weak = weak_from_this();
  watch_id_ = watched_->watch([weak] {
    if (auto self = weak.lock(); self && !self->destroyed()) self->on_variable_changed();
  });
}

void Widget::add_scroll_tags() {
  for (Widget* p = parent_; p; p = p->parent_) {
    auto* sf = dynamic_cast<ScrollableFrame*>(p);
    if (!sf || sf == this) continue;
    for (const std::string& w : event_windows()) {
      Obj tags = interp_.call({"bindtags", w});
      std::vector<Obj> list = tags.elements();
      list.push_back(Obj(sf->wheel_tag()));
      interp_.call({"bindtags", w, Obj::list(list)});
    }
    return;
  }
}

// ---- geometry ----

namespace {
void merge(Options& into, const Options& given) {
  for (const auto& entry : given) {
    const auto& name = entry.first;
    const auto& value = entry.second;
    auto it = std::find_if(into.begin(), into.end(), [&](const auto& p) { return p.first == name; });
    if (it != into.end())
      it->second = value;
    else
      into.emplace_back(name, value);
  }
}
}  // namespace

static Argv geometry_argv(const Widget& w, const char* manager, const Options& opts,
                          const std::function<int(double)>& px) {
  Argv argv = {manager, "configure", w.path()};
  for (const auto& [name, value] : opts) {
    argv.push_back("-" + name);
    argv.push_back(is_length(name) ? scaled_length(value, px) : tk_word(value));
  }
  return argv;
}

void Widget::manage(const char* manager, Options& given, const Options& opts) {
  // A window newly given to a manager starts from that manager's defaults.
  if (winfo_manager() != manager) given.clear();
  merge(given, opts);
  interp_.call(geometry_argv(*this, manager, opts, [this](double v) { return px(v); }));
}

void Widget::pack(const Options& opts) { manage("pack", packed_, opts); }

void Widget::pack_forget() { interp_.call({"pack", "forget", path_}); }

Options Widget::pack_info() const {
  if (winfo_manager() != "pack") throw TclError("janela " + path_ + " não é gerida por pack");
  Options out = {{"in", Value(parent_)}, {"anchor", "center"}, {"expand", 0}, {"fill", "none"}, {"ipadx", 0},
                 {"ipady", 0},           {"padx", 0},          {"pady", 0},   {"side", "top"}};
  merge(out, packed_);
  return out;
}

void Widget::grid(const Options& opts) { manage("grid", gridded_, opts); }

void Widget::grid_forget() { interp_.call({"grid", "forget", path_}); }
void Widget::grid_remove() { interp_.call({"grid", "remove", path_}); }

void Widget::place(const Options& opts) { manage("place", placed_, opts); }

void Widget::place_forget() { interp_.call({"place", "forget", path_}); }

void Widget::pack_propagate(bool on) { interp_.call({"pack", "propagate", content_path(), on ? 1 : 0}); }
void Widget::grid_propagate(bool on) { interp_.call({"grid", "propagate", content_path(), on ? 1 : 0}); }

void Widget::grid_line_configure(const char* what, int index, const Options& opts) {
  Argv argv = {"grid", what, content_path(), index};
  for (const auto& [name, value] : opts) {
    argv.push_back("-" + name);
    argv.push_back(name == "minsize" || name == "pad" ? Obj(px(value.number())) : tk_word(value));
  }
  interp_.call(argv);
}

std::string Widget::winfo_manager() const {
  if (destroyed_) return "";
  Obj r;
  return interp_.try_call({"winfo", "manager", path_}, &r) ? r.str() : std::string();
}

bool Widget::winfo_exists() const {
  if (destroyed_) return false;
  Obj r;
  return interp_.try_call({"winfo", "exists", path_}, &r) && r.str() == "1";
}

bool Widget::winfo_ismapped() const {
  Obj r;
  return !destroyed_ && interp_.try_call({"winfo", "ismapped", path_}, &r) && r.str() == "1";
}

#define KVARO_WINFO(fn, word) \
  int Widget::fn() const { return to_int_lenient(interp_.call({"winfo", word, path_})); }
KVARO_WINFO(winfo_width, "width")
KVARO_WINFO(winfo_height, "height")
KVARO_WINFO(winfo_reqwidth, "reqwidth")
KVARO_WINFO(winfo_reqheight, "reqheight")
KVARO_WINFO(winfo_rootx, "rootx")
KVARO_WINFO(winfo_rooty, "rooty")
#undef KVARO_WINFO

void Widget::lift() { interp_.call({"raise", path_}); }
void Widget::lower() { interp_.call({"lower", path_}); }
void Widget::focus_set() { interp_.call({"focus", event_path()}); }

}  // namespace kvaro::tk
