#pragma once
// Windows of the themed widget set (the main window and top-level windows), the themed
// input dialog and Tk's message boxes. Tk thread only. Modal calls (wait_window,
// ask_input, message_box) run Tk's nested event loop: timers, queue drains and other
// callbacks keep running while they wait, so callers re-check their state afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/tk/widget.hpp"

namespace kvaro::tk {

class Window : public Widget {
 public:
  // The interpreter's main window "." (one per interpreter).
  static std::shared_ptr<Window> root(Interp& interp, const Options& opts = {});
  // Use make<Window>(parent, opts) for a top-level window owned by parent's tree.
  explicit Window(Widget& parent);

  void title(const std::string& text);
  std::string title() const;
  // "WxH", "WxH+X+Y" or "+X+Y": width and height logical, X and Y physical.
  void geometry(const std::string& spec);
  std::string geometry() const;  // the same form, width and height logical
  // wm attributes, such as "-alpha", "-topmost".
  void attributes(const std::string& name, const Value& value);
  Value attribute(const std::string& name) const;
  void protocol(const std::string& name, std::function<void()> fn);
  void withdraw();
  void deiconify();
  void iconify();
  std::string state() const;
  void overrideredirect(bool on);
  void resizable(bool width, bool height);
  void minsize(int width, int height);  // logical
  void transient(Widget& master);
  void grab_set();
  void grab_release();
  void focus_force();
  void wait_window();  // returns when the window is destroyed
  // The X id of the window the window manager sees (Tk's wrapper), 0 when unknown.
  unsigned long wrapper_id() const;
  // Sets or clears the X urgency hint (the task bar draws attention to the window); set,
  // it is cleared again when the window gets the focus. False when X refused it.
  bool set_urgent(bool on);
  // Flashes the urgency hint: set now, then cleared and set again every `half_ms`
  // until it has been set `count` times; it then stays set until the focus clears it.
  // The focus coming in, or a later flash, ends the flashing. False when X refused the
  // first setting.
  bool flash_urgent(int count, int half_ms);

 protected:
  Window(Interp& interp, std::string path);
  void build() override;
  void apply() override;
  bool is_root_ = false;
  bool focus_clears_urgency_ = false;
  std::uint64_t flash_generation_ = 0;  // bumped by every flash and by the focus coming in
  std::string title_;
};

// An integer the desktop's XSETTINGS manager (the owner of "_XSETTINGS_S<screen>")
// publishes on the interpreter's screen, e.g. "Gtk/EnableAnimations"; nullopt
// without a manager, without that setting, or when it is no integer. Asks the X
// server at every call, through Tk's own connection.
std::optional<int> desktop_int_setting(Interp& interp, std::string_view name);
// The integer setting `name` of an "_XSETTINGS_SETTINGS" property's bytes; nullopt
// when the bytes do not hold it or are malformed.
std::optional<int> xsettings_int(const std::vector<unsigned char>& data, std::string_view name);

// The themed text-input dialog: a modal window with a text, an entry and the buttons
// "OK" and "Cancelar". Answers the text typed, or nothing when it was cancelled or closed.
struct InputDialogSpec {
  std::string title{};
  std::string text{};
  std::string initial{};
  std::string ok_text = "OK";
  std::string cancel_text = "Cancelar";
  std::string show{};  // "*" hides what is typed
};
std::optional<std::string> ask_input(Widget& parent, const InputDialogSpec& spec);
// The input dialog's window while one is open (for tests and callers that close it).
Window* open_input_dialog();

// Tk's message box (tk_messageBox). icon: "info", "warning", "error", "question";
// type: "ok", "okcancel", "yesno", "yesnocancel", "retrycancel", "abortretryignore".
// Answers the button chosen ("ok", "yes", "no", "cancel", ...).
struct MessageBoxSpec {
  std::string title{};
  std::string message{};
  std::string detail{};
  std::string icon = "info";
  std::string type = "ok";
  std::string default_button{};
  Widget* parent = nullptr;
};
std::string message_box(Interp& interp, const MessageBoxSpec& spec);

}  // namespace kvaro::tk
