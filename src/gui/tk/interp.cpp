#include "gui/tk/interp.hpp"

#include "util/utf8.hpp"

#include <X11/extensions/render.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <exception>
#include <vector>

#include "gui/gui_log.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::tk {
namespace {

const char* kLogger = "gui.tk";
Interp* g_current = nullptr;
// How wide a message box's text runs before it wraps.
constexpr long MESSAGE_WRAP_PX = 720;
std::atomic<std::uint64_t> g_generation{0};

// A window of this program that another client destroyed (a tool closing the window
// by destroying it, a window manager that gives up on it) stays in Tk's books until its
// DestroyNotify arrives; requests Tk makes for it meanwhile (the unmap of a top level's
// children when the top level is seen unmapped, a redraw into it through a pixmap, a
// graphics context and a text picture made on it) fail with the errors of a missing
// resource, which Xlib's default handler would turn into the end of the program, with
// the records unsaved. They mean only that the window is gone.
int ignore_gone_window(ClientData, XErrorEvent* event) {
  gui::log(gui::LogLevel::debug, kLogger,
           "janela já destruída (erro X " + std::to_string(event->error_code) + ", pedido " +
               std::to_string(event->request_code) + ")");
  return 0;
}

Tcl_Obj* new_text(std::string_view text) {
  // Tcl keeps NUL as the two bytes C0 80 inside its strings.
  if (text.find('\0') == std::string_view::npos) {
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
  }
  std::string copy;
  copy.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0')
      copy += "\xC0\x80";
    else
      copy += c;
  }
  return Tcl_NewStringObj(copy.data(), static_cast<int>(copy.size()));
}

struct CommandData {
  Interp::CommandFn fn;
};

int command_proc(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  // Hold the function for the whole call: the command may be deleted while it runs.
  auto holder = *static_cast<std::shared_ptr<CommandData>*>(data);
  try {
    Argv args;
    args.reserve(objc > 0 ? objc - 1 : 0);
    for (int i = 1; i < objc; ++i) {
      Tcl_IncrRefCount(objv[i]);
      args.push_back(Obj::adopt(objv[i]));
    }
    holder->fn(args);
  } catch (...) {
    log_exception("callback");
  }
  return TCL_OK;
}

void command_deleted(ClientData data) { delete static_cast<std::shared_ptr<CommandData>*>(data); }

// Background errors of Tk's own scripts are logged instead of shown in a dialog.
void background_error(const Argv& args) {
  std::string message = args.empty() ? std::string() : args[0].str();
  gui::log(gui::LogLevel::error, kLogger, "erro em segundo plano do Tk: " + message);
}

// Reads a three-byte sequence at i; answers its code point or 0 when it is not one.
std::uint32_t three_byte_at(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size()) return 0;
  auto b0 = static_cast<unsigned char>(s[i]);
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  auto b2 = static_cast<unsigned char>(s[i + 2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  return ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

}  // namespace

void log_exception(const char* where) {
  try {
    throw;
  } catch (const std::exception& e) {
    gui::log(gui::LogLevel::error, kLogger, std::string(where) + ": " + e.what());
  } catch (...) {
    gui::log(gui::LogLevel::error, kLogger, std::string(where) + ": falha desconhecida");
  }
}

std::string from_tcl_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 == 0xC0 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
      out += '\0';
      i += 2;
      continue;
    }
    if (b0 == 0xED) {
      std::uint32_t hi = three_byte_at(s, i);
      std::uint32_t lo = three_byte_at(s, i + 3);
      if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
        utf8::append(out, static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00)));
        i += 6;
        continue;
      }
    }
    out += static_cast<char>(b0);
    ++i;
  }
  return out;
}

// ---- Obj ----

Obj::Obj() : p_(Tcl_NewObj()) { Tcl_IncrRefCount(p_); }
Obj::Obj(const char* text) : p_(new_text(text ? text : "")) { Tcl_IncrRefCount(p_); }
Obj::Obj(const std::string& text) : p_(new_text(text)) { Tcl_IncrRefCount(p_); }
Obj::Obj(std::string_view text) : p_(new_text(text)) { Tcl_IncrRefCount(p_); }
Obj::Obj(int value) : p_(Tcl_NewIntObj(value)) { Tcl_IncrRefCount(p_); }
Obj::Obj(long value) : p_(Tcl_NewWideIntObj(value)) { Tcl_IncrRefCount(p_); }
Obj::Obj(long long value) : p_(Tcl_NewWideIntObj(value)) { Tcl_IncrRefCount(p_); }
Obj::Obj(double value) : p_(Tcl_NewDoubleObj(value)) { Tcl_IncrRefCount(p_); }
Obj::Obj(const Obj& other) : p_(other.p_) { Tcl_IncrRefCount(p_); }
Obj::Obj(Obj&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(p_, other.p_);
  return *this;
}
Obj::~Obj() {
  if (p_) Tcl_DecrRefCount(p_);
}

Obj Obj::adopt(Tcl_Obj* raw) {
  Obj o;
  Tcl_DecrRefCount(o.p_);
  o.p_ = raw;
  return o;
}

Obj Obj::list(const std::vector<Obj>& items) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  for (const Obj& o : items) raw.push_back(o.p_);
  Tcl_Obj* l = Tcl_NewListObj(static_cast<int>(raw.size()), raw.data());
  Tcl_IncrRefCount(l);
  return adopt(l);
}

std::string Obj::str() const {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(p_, &len);
  return from_tcl_utf8(std::string_view(s, static_cast<std::size_t>(len)));
}

long long Obj::to_int() const {
  Tcl_WideInt v = 0;
  if (Tcl_GetWideIntFromObj(nullptr, p_, &v) != TCL_OK) {
    throw TclError("não é um inteiro: " + str());
  }
  return v;
}

double Obj::to_double() const {
  double v = 0;
  if (Tcl_GetDoubleFromObj(nullptr, p_, &v) != TCL_OK) {
    throw TclError("não é um número: " + str());
  }
  return v;
}

std::vector<Obj> Obj::elements() const {
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, p_, &n, &items) != TCL_OK) {
    throw TclError("não é uma lista: " + str());
  }
  std::vector<Obj> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    Tcl_IncrRefCount(items[i]);
    out.push_back(adopt(items[i]));
  }
  return out;
}

// ---- Interp ----

struct Interp::Timer {
  Interp* owner;
  TimerId id;
  Tcl_TimerToken token;
  std::function<void()> fn;
};

Interp::Interp() : owner_(std::this_thread::get_id()), generation_(++g_generation) {
  if (g_current) throw TclError("já existe um interpretador Tcl neste processo");
  Tcl_FindExecutable(nullptr);
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK) {
    // Tcl's script library is optional for what the window uses.
    gui::log(gui::LogLevel::debug, kLogger, std::string("Tcl_Init: ") + Tcl_GetStringResult(interp_));
  }
  if (Tk_Init(interp_) != TCL_OK) {
    std::string message = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError("Tk indisponível: " + message);
  }
  // Tk may have switched the locale to the user's; numbers must stay "C".
  std::setlocale(LC_NUMERIC, "C");
  if (Tk_Window main = Tk_MainWindow(interp_)) {
    Display* display = Tk_Display(main);
    std::vector<int> gone = {BadWindow, BadDrawable, BadPixmap, BadGC};
    // The text of the window is drawn through the render extension: its missing picture.
    int render_opcode = 0;
    int render_events = 0;
    int render_errors = 0;
    if (XQueryExtension(display, "RENDER", &render_opcode, &render_events, &render_errors))
      gone.push_back(render_errors + BadPicture);
    for (int code : gone) Tk_CreateErrorHandler(display, code, -1, -1, ignore_gone_window, nullptr);
  }
  configure_dialogs();
  g_current = this;
  std::string bgerror = create_command(background_error);
  call({"interp", "bgerror", "", bgerror});
}

void Interp::configure_dialogs() {
  // Tk's own dialogs (the message boxes' buttons, the file choosers) take their texts
  // from its message catalogue, which follows the user's locale: the program's user
  // reads Brazilian Portuguese whatever the machine's language.
  if (!try_call({"::msgcat::mclocale", "pt_br"}))
    gui::log(gui::LogLevel::warning, kLogger, "catálogo de mensagens do Tk indisponível");
  // Tk wraps a message box's text at three inches, so a long question grows taller than
  // a small screen and its buttons fall off it. A wider text keeps it short, and still
  // fits across a 1280-pixel screen.
  Obj width;
  long wrap = MESSAGE_WRAP_PX;
  if (try_call({"winfo", "screenwidth", "."}, &width))
    wrap = std::min(wrap, std::max(288L, std::stol(width.str()) - 80));
  for (const char* pattern : {"*Dialog.msg.wrapLength", "*Dialog.dtl.wrapLength"})
    try_call({"option", "add", pattern, std::to_string(wrap), "userDefault"});
}

Interp::~Interp() {
  for (auto& [id, timer] : timers_) Tcl_DeleteTimerHandler(timer->token);
  timers_.clear();
  if (g_current == this) g_current = nullptr;
  if (interp_) {
    Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    if (Tk_MainWindow(interp_)) Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    Tcl_DeleteInterp(interp_);
  }
}

Interp* Interp::current() {
  Interp* i = g_current;
  return (i && i->on_tk_thread()) ? i : nullptr;
}

bool Interp::on_tk_thread() const { return std::this_thread::get_id() == owner_; }

void Interp::check_thread() const {
  if (!on_tk_thread()) throw TclError("chamada ao Tk fora da thread do Tk");
}

Tk_Window_* Interp::main_window() const {
  check_thread();
  return reinterpret_cast<Tk_Window_*>(Tk_MainWindow(interp_));
}

Obj Interp::call(const Argv& argv) {
  check_thread();
  std::vector<Tcl_Obj*> raw;
  raw.reserve(argv.size());
  for (const Obj& o : argv) raw.push_back(o.raw());
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL);
  Tcl_Obj* result = Tcl_GetObjResult(interp_);
  Tcl_IncrRefCount(result);
  Obj out = Obj::adopt(result);
  Tcl_ResetResult(interp_);
  if (rc != TCL_OK) throw TclError(out.str());
  return out;
}

bool Interp::try_call(const Argv& argv, Obj* result) {
  try {
    Obj r = call(argv);
    if (result) *result = r;
    return true;
  } catch (const TclError&) {
    return false;
  }
}

std::string Interp::create_command(CommandFn fn) {
  check_thread();
  std::string name = "::kvaro::cb" + std::to_string(++next_command_);
  auto* data = new std::shared_ptr<CommandData>(std::make_shared<CommandData>(CommandData{std::move(fn)}));
  Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, data, command_deleted);
  return name;
}

void Interp::delete_command(const std::string& name) {
  check_thread();
  Tcl_DeleteCommand(interp_, name.c_str());
}

bool Interp::command_exists(const std::string& name) const {
  check_thread();
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfo(interp_, name.c_str(), &info) != 0;
}

void Interp::timer_fired(void* data) {
  auto* timer = static_cast<Timer*>(data);
  Interp* self = timer->owner;
  auto it = self->timers_.find(timer->id);
  if (it == self->timers_.end()) return;
  std::unique_ptr<Timer> owned = std::move(it->second);
  self->timers_.erase(it);
  try {
    owned->fn();
  } catch (...) {
    log_exception("timer");
  }
}

TimerId Interp::after(int ms, std::function<void()> fn) {
  check_thread();
  auto timer = std::make_unique<Timer>();
  timer->owner = this;
  timer->id = ++next_timer_;
  timer->fn = std::move(fn);
  timer->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_fired, timer.get());
  TimerId id = timer->id;
  timers_.emplace(id, std::move(timer));
  return id;
}

void Interp::after_cancel(TimerId id) {
  check_thread();
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  Tcl_DeleteTimerHandler(it->second->token);
  timers_.erase(it);
}

bool Interp::after_pending(TimerId id) const { return timers_.count(id) != 0; }

void Interp::update() {
  check_thread();
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

void Interp::run_for(int ms) {
  check_thread();
  auto deadline = steady_now() + std::chrono::milliseconds(ms);
  bool done = false;
  TimerId stop = after(ms, [&done] { done = true; });
  while (!done && steady_now() < deadline + std::chrono::milliseconds(500)) {
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
  }
  after_cancel(stop);
}

void Interp::mainloop() {
  check_thread();
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

// ---- InputMethodsOff ----

InputMethodsOff::InputMethodsOff(Interp& interp) : interp_(interp), was_(interp.call({"tk", "useinputmethods"})) {
  interp_.call({"tk", "useinputmethods", 0});
}

InputMethodsOff::~InputMethodsOff() {
  if (!interp_.try_call({"tk", "useinputmethods", was_})) {
    gui::log(gui::LogLevel::error, kLogger, "métodos de entrada não restaurados");
  }
}

// ---- Command ----

Command::Command(Interp& interp, Interp::CommandFn fn)
    : interp_(&interp), generation_(interp.generation()), name_(interp.create_command(std::move(fn))) {}

Command::Command(Command&& other) noexcept
    : interp_(other.interp_), generation_(other.generation_), name_(std::move(other.name_)) {
  other.interp_ = nullptr;
  other.name_.clear();
}

Command& Command::operator=(Command&& other) noexcept {
  if (this != &other) {
    reset();
    interp_ = other.interp_;
    generation_ = other.generation_;
    name_ = std::move(other.name_);
    other.interp_ = nullptr;
    other.name_.clear();
  }
  return *this;
}

Command::~Command() { reset(); }

void Command::reset() {
  // Only while the interpreter that made the command is still alive.
  if (interp_ && !name_.empty() && Interp::current() == interp_ && interp_->generation() == generation_) {
    interp_->delete_command(name_);
  }
  interp_ = nullptr;
  name_.clear();
}

}  // namespace kvaro::tk
