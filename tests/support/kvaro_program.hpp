#pragma once
// The real program started in its own program folder and driven through its test
// control (KVARO_TEST_CONTROL): commands, its state, its log, clicks on its controls
// through XTest. Header-only; needs an X display (see private_display.hpp). Include it
// after the project's headers: it brings in Xlib.
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "private_display.hpp"
#include "process_temp_folder.hpp"
#include "staged_browser.hpp"

namespace kvaro::testing {

// A program folder made from the staged build (its binary, configuration and assets),
// with no calibration, data or logs of its own.
inline void stage_program_folder(const std::filesystem::path& app_dir) {
  namespace fs = std::filesystem;
  fs::create_directories(app_dir);
  const fs::path staged = fs::path(KVARO_BINARY_DIR) / "kvaro";
  for (const char* part : {"config", "assets"}) fs::copy(staged / part, app_dir / part, fs::copy_options::recursive);
  fs::copy_file(staged / "kvaro", app_dir / "kvaro");
}

// A program folder for browser mode: the staged build with its browser extension,
// the staged driver package and the browser pin.
inline void stage_browser_program_folder(const std::filesystem::path& app_dir) {
  stage_program_folder(app_dir);
  add_staged_browser(app_dir);
}

// The play loop's first look at the table, from the program's output (appended by every
// program started in the folder): for the `run`-th start, whether it saw the number on
// the table; no value when no look was logged within `limit`.
inline std::optional<bool> startup_saw_number(const std::filesystem::path& output, int run,
                                              std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream f(output);
    std::string line;
    int looks = 0;
    while (std::getline(f, line)) {
      const bool saw = line.find("Startup: número ") != std::string::npos;
      if (!saw && line.find("Startup: nenhum número visível") == std::string::npos) continue;
      if (++looks == run) return saw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// A user of the screen mission: browser mode off, so the browser never opens by itself
// after the main screen and INICIAR starts a screen mission.
inline const std::vector<std::pair<std::string, std::string>> SCREEN_USER = {{"ENABLE_REDUVUZE_VED", "0"}};

// The real program started in its own program folder, driven through its test control,
// with `env` added to its environment; its output is appended to `output` (by default
// "program-output.txt" in the program folder).
class Program {
 public:
  Program(const std::filesystem::path& app_dir, const std::filesystem::path& control,
          const std::vector<std::pair<std::string, std::string>>& env = {}, std::filesystem::path output = {})
      : control_(control) {
    std::filesystem::remove_all(control_);
    std::filesystem::create_directories(control_);
    // The program's temporary folder (its browser's and driver's) ends with the test's
    // process: what a program killed leaves there goes too.
    test::keep_temp_in_process_folder();
    ::setenv("KVARO_TEST_CONTROL", control_.c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    if (output.empty()) output = app_dir / "program-output.txt";
    const std::string out = output.string();
    ::posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
    process_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{(app_dir / "kvaro").string()}, &fa);
    ::posix_spawn_file_actions_destroy(&fa);
    ::unsetenv("KVARO_TEST_CONTROL");
    for (const auto& [name, value] : env) ::unsetenv(name.c_str());
  }
  bool started() const { return process_->started(); }
  pid_t pid() const { return process_->pid(); }

  // One command; "" when the window did not answer within `limit`.
  std::string ask(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const int n = ++sent_;
    const std::filesystem::path tmp = control_ / ("tmp-" + std::to_string(n));
    {
      std::ofstream f(tmp);
      f << command << "\n";
    }
    std::filesystem::rename(tmp, control_ / ("cmd-" + std::to_string(n)));
    const std::filesystem::path answer = control_ / ("ans-" + std::to_string(n));
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(answer)) {
        std::ifstream f(answer);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }
  // Waits for the main screen, then opens the settings sheet (INICIAR and ABORTAR).
  bool open_sheet() {
    if (!wait_state("main=1", std::chrono::seconds(30))) return false;
    return ask("sheet") == "ok";
  }
  // Asks `holds` every `every` until it is true: whether it was within `limit`.
  template <class Holds>
  static bool poll_until(Holds&& holds, std::chrono::milliseconds limit,
                         std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (holds()) return true;
      std::this_thread::sleep_for(every);
    }
    return false;
  }
  // Waits until the state answer contains `text`.
  bool wait_state(const std::string& text, std::chrono::milliseconds limit) {
    return poll_until([&] { return ask("state").find(text) != std::string::npos; }, limit);
  }
  // After the `run`-th mission start in the folder: waits for the play loop's first look
  // at the table; whether it was logged within 30 s and read the number on the table.
  // The look waits until the program's window has left the table, so it reads what the
  // table shows, and that number is never played: the dealer may spin at once.
  bool startup_looked(const std::filesystem::path& output, int run) {
    return startup_saw_number(output, run, std::chrono::seconds(30)).value_or(false);
  }
  std::vector<int> numbers() {
    std::istringstream in(ask("numbers"));
    std::vector<int> out;
    int n;
    while (in >> n) out.push_back(n);
    return out;
  }
  bool wait_numbers(std::size_t count, std::chrono::milliseconds limit) {
    return poll_until([&] { return numbers().size() >= count; }, limit);
  }
  // The numbers the window showed past its first `since`, oldest first.
  std::vector<int> numbers_since(std::size_t since) {
    std::vector<int> all = numbers();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(since, all.size())));
    return all;
  }
  // Waits until the window's newest number, past the first `since` it showed, is `n`
  // (the number just shown on the table: numbers in a row on the table differ).
  bool wait_number(int n, std::size_t since, std::chrono::milliseconds limit) {
    return poll_until(
        [&] {
          const std::vector<int> shown = numbers();
          return shown.size() > since && shown.back() == n;
        },
        limit);
  }
  // Clicks the centre of a window's control through XTest once the control shows
  // there; false when it does not within 5 s. The place is taken once two answers in a
  // row agree (a window the window manager is still moving or resizing, after the sheet
  // opens say, reports where it was) and the window under it is the control's own: not
  // the browser's window, the table's or a window of the program stacked above it.
  bool click(const std::string& widget) {
    std::string last;
    for (int i = 0; i < 50; ++i) {
      const std::string place = ask("where " + widget);
      int x = 0, y = 0, w = 0, h = 0, mapped = 0;
      std::string window;
      std::istringstream in(place);
      if ((in >> x >> y >> w >> h >> mapped >> window) && mapped && place == last &&
          shows_at(std::stoul(window, nullptr, 0), x + w / 2, y + h / 2))
        return click_at(x + w / 2, y + h / 2);
      last = place;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Clicks a control whose label says what a click does now ("Abrir Chromium" or
  // "Parar Chromium") only once it reads `label`: false when it does not within
  // `limit`, or the click cannot land.
  bool click_labelled(const std::string& widget, const std::string& label,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return poll_until([&] { return ask("text " + widget) == label; }, limit) && click(widget);
  }
  // Ticks (`ticked`) or unticks a check box the user's way: a click only while it reads
  // otherwise, until it reads `ticked`; false when it does not within `limit`.
  bool set_checked(const std::string& widget, bool ticked, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const std::string wanted = ticked ? "1" : "0";
    const auto end = std::chrono::steady_clock::now() + limit;
    std::optional<std::chrono::steady_clock::time_point> clicked;
    for (std::string now; (now = ask("checked " + widget)) != wanted;) {
      if (std::chrono::steady_clock::now() >= end || (now != "0" && now != "1")) return false;
      // A click the window has not taken yet is given time before the next.
      if (!clicked || std::chrono::steady_clock::now() - *clicked > std::chrono::seconds(2)) {
        if (!click(widget)) return false;
        clicked = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  // Waits until the browser block's status line contains `text`.
  bool wait_chromium(const std::string& text, std::chrono::milliseconds limit) {
    return poll_until([&] { return ask("chromium").find(text) != std::string::npos; }, limit);
  }
  // Browser mode opens the browser by itself 1.2 s after the main screen is built.
  // Waits until that opening has begun and ended (the block's status line has left
  // "Chromium parado." and "Abrindo Chromium..."): the status line then, or "" when
  // the opening had not ended within `limit`.
  std::string wait_automatic_opening(std::chrono::milliseconds limit) {
    std::string status;
    const bool ended = poll_until(
        [&] {
          status = ask("state").find("main=1") != std::string::npos ? ask("chromium") : std::string();
          return !status.empty() && status != "Chromium parado." && status.rfind("Abrindo Chromium", 0) != 0;
        },
        limit);
    return ended ? status : std::string();
  }
  // Nothing once the program was reaped (close_window, wait_exit): its pid is then -1,
  // and kill(-1) would end every process this user may signal.
  void kill9() {
    if (process_->pid() > 0) ::kill(process_->pid(), SIGKILL);
  }
  // Closes the main window the user's way (the window manager's close, WM_DELETE_WINDOW)
  // and waits up to `limit` for the program to end: whether it did.
  bool close_window(std::chrono::milliseconds limit);
  // Waits up to `limit` for the program to end by itself: its wait status, or none
  // while it runs (or when it already ended and was reaped by close_window).
  std::optional<int> wait_exit(std::chrono::milliseconds limit) { return process_->wait_exit(limit); }
  // The wait status close_window reaped, when it did.
  std::optional<int> exit_status() const { return exit_status_; }

  // A JSON answer of the test control (panel, dialog, windows); null when none came.
  nlohmann::json ask_json(const std::string& command) { return nlohmann::json::parse(ask(command), nullptr, false); }
  // Waits for a dialog of `kind` ("message", "input", "window") whose title is `title`
  // and whose widgets are drawn; null when none was open within `limit`.
  nlohmann::json wait_dialog(const std::string& kind, const std::string& title, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      nlohmann::json d = ask_json("dialog");
      if (d.is_object() && d.value("kind", "") == kind && d.value("title", "") == title && drawn(d)) return d;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }
  // Waits until the text of the window's widget `name` is `text`.
  bool wait_text(const std::string& name, const std::string& text, std::chrono::milliseconds limit) {
    return poll_until([&] { return ask("text " + name) == text; }, limit);
  }
  // Waits until the one-click panel's message is `text`.
  bool wait_panel_msg(const std::string& text, std::chrono::milliseconds limit) {
    return wait_text("one_click_msg", text, limit);
  }
  // Waits until the one-click panel's member `key` is `value` ("start" "normal", "check"
  // true: a frame packed shows only once the X server has mapped it).
  bool wait_panel(const std::string& key, const nlohmann::json& value, std::chrono::milliseconds limit) {
    return poll_until(
        [&] {
          const nlohmann::json panel = ask_json("panel");
          return panel.is_object() && panel.contains(key) && panel[key] == value;
        },
        limit);
  }
  // Clicks the centre of a dialog's place [x, y, w, h, mapped] through XTest.
  static bool click_place(const nlohmann::json& at) {
    if (!at.is_array() || at.size() < 5 || at[4].get<int>() == 0) return false;
    return click_at(at[0].get<int>() + at[2].get<int>() / 2, at[1].get<int>() + at[3].get<int>() / 2);
  }
  // Whether the X window under the point (x, y) of the screen is `window` or one of its
  // own: what a click there would reach.
  static bool shows_at(unsigned long window, int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const ::Window root = DefaultRootWindow(d);
    ::Window at = root, child = 0;
    int wx = 0, wy = 0;
    while (XTranslateCoordinates(d, root, at, x, y, &wx, &wy, &child) && child != 0) at = child;
    bool mine = false;
    for (::Window w = at; w != 0 && !mine;) {
      mine = w == window;
      ::Window r = 0, parent = 0, *kids = nullptr;
      unsigned int count = 0;
      if (w == root || !XQueryTree(d, w, &r, &parent, &kids, &count)) break;
      if (kids) XFree(kids);
      w = parent;
    }
    XCloseDisplay(d);
    return mine;
  }
  static bool click_at(int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
    return true;
  }
  // Types `text` (printable ASCII) on the focused window through XTest, with the shift
  // key where the keyboard's map needs it. "\b" erases, "\n" is Return.
  static bool type_text(const std::string& text) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    bool ok = true;
    for (char c : text) {
      const KeySym sym = c == '\b' ? XK_BackSpace : c == '\n' ? XK_Return : static_cast<KeySym>(c);
      const KeyCode code = XKeysymToKeycode(d, sym);
      if (code == 0) {
        ok = false;
        continue;
      }
      const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
      if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
      XFlush(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    XCloseDisplay(d);
    return ok;
  }
  // Clicks an entry at its place, empties it and types `text` into it.
  static bool fill_entry(const nlohmann::json& at, const std::string& text) {
    if (!click_place(at)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const KeyCode end = XKeysymToKeycode(d, XK_End);
    XTestFakeKeyEvent(d, end, True, CurrentTime);
    XTestFakeKeyEvent(d, end, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
    return type_text(std::string(40, '\b') + text);
  }

 private:
  static bool drawn(const nlohmann::json& d) {
    auto mapped = [](const nlohmann::json& at) { return at.is_array() && at.size() == 5 && at[4] == 1; };
    if (d.value("kind", "") == "message") {
      for (const auto& [name, at] : d["buttons"].items())
        if (!mapped(at)) return false;
      return !d["buttons"].empty();
    }
    for (const char* part : {"entries", "buttons"})
      for (const auto& w : d[part])
        if (!mapped(w["at"])) return false;
    return true;
  }

 public:
 private:
  std::filesystem::path control_;
  int sent_ = 0;
  std::unique_ptr<test::ChildProcess> process_;
  std::optional<int> exit_status_;
};

// A top-level client window of another program (the window manager's list), by its
// WM_CLASS class's first letters in any case ("chromium" finds "Chromium-browser"):
// its place in root coordinates.
struct ClientWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;  // _NET_WM_NAME (a browser names it after its page)
};
inline std::optional<ClientWindow> find_client_window(const std::string& wm_class) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<ClientWindow> found;
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", True);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (list != None &&
      XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    const auto* ids = reinterpret_cast<const ::Window*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(d, ids[i], &hint)) continue;
      const bool match = hint.res_class && ::strncasecmp(wm_class.c_str(), hint.res_class, wm_class.size()) == 0;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      XWindowAttributes a{};
      if (!match || !XGetWindowAttributes(d, ids[i], &a) || a.map_state != IsViewable) continue;
      int x = 0, y = 0;
      ::Window child = 0;
      XTranslateCoordinates(d, ids[i], DefaultRootWindow(d), 0, 0, &x, &y, &child);
      found = ClientWindow{ids[i], x, y, a.width, a.height, {}};
      Atom name_type = 0;
      int name_format = 0;
      unsigned long length = 0, rest = 0;
      unsigned char* name = nullptr;
      if (XGetWindowProperty(d, ids[i], XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                             XInternAtom(d, "UTF8_STRING", False), &name_type, &name_format, &length, &rest,
                             &name) == Success &&
          name) {
        found->title.assign(reinterpret_cast<const char*>(name), length);
        XFree(name);
      }
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return found;
}
// Sends a client message about window `id` (its type an atom's name, its first datum
// `first`, the second the current time) to `to`: the window itself or the root.
inline void send_client_message(unsigned long id, const char* type, long first, bool to_root) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(d, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = first;
  e.xclient.data.l[1] = CurrentTime;
  if (to_root)
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  else
    XSendEvent(d, id, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}
// Asks the window manager to raise and focus a client window (as a click on its task
// bar entry would).
inline void activate_client_window(unsigned long id) {
  send_client_message(id, "_NET_ACTIVE_WINDOW", 2, true);  // 2: from a pager, the user's own request
}
// Asks a client window to close, as the window manager's close button does.
inline void close_client_window(unsigned long id) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  const long delete_window = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XCloseDisplay(d);
  send_client_message(id, "WM_PROTOCOLS", delete_window, false);
}

// The program's main window is Tk's one ("Tk" class).
inline bool Program::close_window(std::chrono::milliseconds limit) {
  const std::optional<ClientWindow> main = find_client_window("tk");
  if (!main) return false;
  close_client_window(main->id);
  exit_status_ = process_->wait_exit(limit);
  return exit_status_.has_value();
}

}  // namespace kvaro::testing
