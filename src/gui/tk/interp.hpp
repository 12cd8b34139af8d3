#pragma once
// The Tcl/Tk interpreter of the window thread.
//
// Thread contract: an Interp is created on the thread that will run the window (the Tk
// thread) and every member except on_tk_thread() must be called on that thread; a call
// from another thread throws TclError without touching Tcl. Other threads reach the Tk
// thread only through UiQueue (ui_queue.hpp).
//
// Every Tcl call goes through Tcl_EvalObjv with one Tcl_Obj per argument, so a text is
// always one word and never parsed as a script: brackets, braces, quotes, backslashes,
// dollars and newlines reach the widget literally.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

struct Tcl_Obj;
struct Tcl_Interp;
struct Tk_Window_;

namespace kvaro::tk {

class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One reference to a Tcl value. Texts are UTF-8 in and out: Tcl's internal forms (a
// NUL as C0 80, a character outside the BMP as two surrogates) are turned back into
// plain UTF-8 by str().
class Obj {
 public:
  Obj();
  Obj(const char* text);
  Obj(const std::string& text);
  Obj(std::string_view text);
  Obj(int value);
  Obj(long value);
  Obj(long long value);
  Obj(double value);
  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();

  static Obj list(const std::vector<Obj>& items);
  static Obj adopt(Tcl_Obj* raw);  // takes a new reference

  Tcl_Obj* raw() const { return p_; }
  std::string str() const;
  long long to_int() const;           // throws TclError when it is not an integer
  double to_double() const;           // throws TclError when it is not a number
  std::vector<Obj> elements() const;  // the value read as a Tcl list

 private:
  Tcl_Obj* p_;
};

using Argv = std::vector<Obj>;
using TimerId = std::uint64_t;

class Interp {
 public:
  // Creates Tcl and Tk on the calling thread. Needs an X display (throws TclError
  // otherwise). Sets LC_NUMERIC back to "C" once Tk is initialised.
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // The interpreter of this process while one exists, on its own thread; else null.
  static Interp* current();

  bool on_tk_thread() const;
  Tcl_Interp* raw() const { return interp_; }
  Tk_Window_* main_window() const;

  // Runs one command given as its words. Throws TclError with Tcl's message.
  Obj call(const Argv& argv);
  Obj call(std::initializer_list<Obj> argv) { return call(Argv(argv)); }
  // The same, answering false instead of throwing.
  bool try_call(const Argv& argv, Obj* result = nullptr);

  // A Tcl command that runs a C++ function. The name is generated ("::kvaro::cb<N>").
  // The function gets the words after the command name; its exceptions are logged and
  // never cross into Tcl. Deleting the command releases the function.
  using CommandFn = std::function<void(const Argv& args)>;
  std::string create_command(CommandFn fn);
  void delete_command(const std::string& name);
  bool command_exists(const std::string& name) const;

  // One-shot timer, run on this thread from the event loop. Exceptions are logged.
  TimerId after(int ms, std::function<void()> fn);
  void after_cancel(TimerId id);  // unknown or fired ids are ignored
  bool after_pending(TimerId id) const;

  // Processes pending events without blocking (like Tk's "update").
  void update();
  // Runs the event loop for about ms milliseconds (tests and modal waits).
  void run_for(int ms);
  // Runs the event loop until no Tk window is left.
  void mainloop();

  // Serial number that changes with every interpreter, so objects that cache Tk
  // resources can tell whether theirs still exist.
  std::uint64_t generation() const { return generation_; }

 private:
  struct Timer;
  static void timer_fired(void* data);
  void check_thread() const;
  void configure_dialogs();

  Tcl_Interp* interp_ = nullptr;
  std::thread::id owner_;
  std::uint64_t generation_;
  std::uint64_t next_command_ = 0;
  TimerId next_timer_ = 0;
  std::unordered_map<TimerId, std::unique_ptr<Timer>> timers_;
};

// A Tcl command owned by a C++ object: deleted when the object goes.
class Command {
 public:
  Command() = default;
  Command(Interp& interp, Interp::CommandFn fn);
  Command(Command&& other) noexcept;
  Command& operator=(Command&& other) noexcept;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  const std::string& name() const { return name_; }
  void reset();

 private:
  Interp* interp_ = nullptr;
  std::uint64_t generation_ = 0;
  std::string name_;
};

// Holds Tk's input methods off while it lives (Tk `useinputmethods`) and then puts back
// what it found. Tk gives every window an input context at its first event, four X
// round trips each; a window that has events meanwhile gets its context at its first
// event afterwards instead, and a window always has an event (its focus) before its
// first key. Tk thread only.
class InputMethodsOff {
 public:
  explicit InputMethodsOff(Interp& interp);
  ~InputMethodsOff();
  InputMethodsOff(const InputMethodsOff&) = delete;
  InputMethodsOff& operator=(const InputMethodsOff&) = delete;

 private:
  Interp& interp_;
  Obj was_;
};

// Logs the exception being handled, with `where` (a callback, a timer) before its text;
// called inside a catch block.
void log_exception(const char* where);

// Converts Tcl's internal UTF-8 (C0 80 for NUL, CESU surrogate pairs) to plain UTF-8.
std::string from_tcl_utf8(std::string_view text);

}  // namespace kvaro::tk
