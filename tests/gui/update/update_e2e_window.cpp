// The program's window for the end-to-end update test, run from a temporary install tree
// as the packaged program: its release client points at the test's release service
// through the client's test seams (given as arguments), and it presses its own buttons
// through XTest as a user would: "Baixar" on the banner, then "Sim" in the install
// question. Each step it takes is written as one line to the report file:
//   baixar                       the banner's button was pressed
//   pergunta <button text>       the install question's yes button was pressed
//   dialogo <progress text>      the dialog's main text, whenever it changes
// The update ends the process with exit code 0; any other end is a failure
// (2: bad arguments, 3: the window closed, 4: no banner or question within the limit).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../app_test_access.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/process_control.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "gui/update/update_service.hpp"
#include "gui/update/update_window.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using namespace kvaro;

namespace {

void click_at(int x, int y) {
  ::Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  XCloseDisplay(d);
}

// The program's own process control, except that the update's end waits (up to
// 5 s) until the poll has seen the installing text: the hand-over may end the
// process sooner than one 50 ms poll, and the report must show what was on
// screen when it ended.
class WatchedExit : public update::ProcessControl {
 public:
  std::atomic<bool> installing_seen{false};
  update::RunOutcome run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
    return update::real_process_control().run_and_wait(argv, limit);
  }
  void start_detached(const std::vector<std::string>& argv) override {
    update::real_process_control().start_detached(argv);
  }
  void pause(std::chrono::milliseconds duration) override { update::real_process_control().pause(duration); }
  void open_with_default(const std::string& path) override { update::real_process_control().open_with_default(path); }
  [[noreturn]] void exit_process(int code) override {
    for (int i = 0; i < 100 && !installing_seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    update::real_process_control().exit_process(code);
  }
};

struct Driver {
  gui::KvaroApp& app;
  WatchedExit& exit_watch;
  std::ofstream& report;
  int step = 0;
  int polls = 0;
  int pressed_at = -100, yes_at = -100;  // the polls of the last presses
  std::string shown;

  void note(const std::string& line) { report << line << '\n' << std::flush; }

  // One poll: presses what the current step waits for once it is on screen.
  void poll() {
    ++polls;
    gui::UpdateWindow& updates = testing::KvaroAppTestAccess::update_window(app);
    tk::Interp& tcl = app.interp();
    // A press can miss while the window manager still places the window: it is
    // repeated every second until its effect shows.
    if (step == 0 && updates.dialog_open()) step = 1;
    if (step == 0 && updates.release_banner() && polls - pressed_at >= 20) {
      const auto& button = updates.release_banner()->children().at(1);
      if (button->winfo_ismapped()) {
        click_at(button->winfo_rootx() + button->winfo_width() / 2, button->winfo_rooty() + button->winfo_height() / 2);
        if (pressed_at == -100) note("baixar");
        pressed_at = polls;
      }
    }
    if (updates.update_dialog() && updates.dialog_open()) {
      const std::string text = updates.update_dialog()->progress_lbl->cget("text").text();
      if (text != shown) note("dialogo " + text);
      shown = text;
      const std::string yes = updates.update_dialog()->window->path() + ".__tk__messagebox.yes";
      if (step == 1 && tcl.call({"winfo", "exists", yes}).str() == "1" &&
          tcl.call({"winfo", "ismapped", yes}).str() == "1" && polls - yes_at >= 20) {
        const int x = static_cast<int>(tcl.call({"winfo", "rootx", yes}).to_int());
        const int y = static_cast<int>(tcl.call({"winfo", "rooty", yes}).to_int());
        const int w = static_cast<int>(tcl.call({"winfo", "width", yes}).to_int());
        const int h = static_cast<int>(tcl.call({"winfo", "height", yes}).to_int());
        if (yes_at == -100) note("pergunta " + tcl.call({yes, "cget", "-text"}).str());
        click_at(x + w / 2, y + h / 2);
        yes_at = polls;
      }
      if (text == "Instalando atualização…") {
        step = 2;
        exit_watch.installing_seen = true;
      }
    }
    // 60 s without reaching the installation is a failure of its own.
    if (step < 2 && polls > 1200) std::_Exit(4);
    tcl.after(50, [this] { poll(); });
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* key : {"--staged", "--base-url", "--ca", "--key", "--host", "--report"}) {
    if (!args.count(key)) return 2;
  }
  const fs::path staged = args["--staged"];
  // The packaged program in its own folder: the folder of this executable.
  set_launch_facts({.packaged = true, .resource_dir = staged, .app_dir = fs::path()});
  gui::theme::set_assets_dir(staged / "assets");
  update::testonly::set_base_url(args["--base-url"]);
  update::testonly::set_ca_file(args["--ca"]);
  update::testonly::set_public_key(args["--key"]);
  update::testonly::set_download_host(args["--host"]);
  {
    DataManager dm(paths().data_dir);
    dm.activate_profile("ana", true);
    dm.clear_active_profile();
  }
  gui::set_reduced_motion(true);
  WatchedExit exit_watch;
  update::testonly::set_process_control(&exit_watch);
  std::ofstream report(args["--report"]);
  gui::KvaroAppOptions options;
  options.data_dir = paths().data_dir;
  options.release_check = gui::server_release_check();
  options.update_service = gui::server_update_service();
  gui::KvaroApp app(std::move(options));
  Driver driver{app, exit_watch, report};
  app.interp().after(50, [&driver] { driver.poll(); });
  app.mainloop();
  return 3;
}
