#pragma once
// What the calibration window tests share: a private X server (1920 x 1080) with
// openbox, a real Tk interpreter on it, a screen reader over temporary folders, XTest
// for the pointer and the keyboard, and an answerer that closes Tk's message boxes
// and keeps their texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/screen/screen_capture.hpp"
#include "core/screen/screen_frame.hpp"
#include "gui/app/theme.hpp"
#include "gui/calibration_tools/calibration_window.hpp"
#include "gui/gui_log.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "support/private_display.hpp"
#include "support/process_temp_folder.hpp"
#include "table/table_fixture.hpp"

// X11 last: its macros (COUNT, None, Status) break the headers included after them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kvaro::testing {

// A loopback port nobody listens on now.
inline int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A fresh empty folder below the system's temporary folder, removed when the test
// process ends (the log folder lives as long as the process).
inline std::filesystem::path calib_temp_dir(const std::string& tag) {
  return test::temp_folder_of_process("kvaro_calib_" + tag + "_");
}

// Synthetic input on the private display, through its own connection (any thread).
class XInput {
 public:
  XInput() : d_(XOpenDisplay(nullptr)) {}
  ~XInput() {
    if (d_) XCloseDisplay(d_);
  }
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;
  bool ok() const { return d_ != nullptr; }
  void move(int x, int y) {
    XTestFakeMotionEvent(d_, 0, x, y, CurrentTime);
    XSync(d_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(d_, 1, down ? True : False, CurrentTime);
    XSync(d_, False);
  }
  void key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

class CalibrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One server for the whole process: Tk keeps its first display connection.
    static test::PrivateDisplay shared("1920x1080x24");
    static const bool wm = shared.ok() && shared.start_wm();
    if (!shared.ok()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(wm);
    display = &shared;
    dir = calib_temp_dir("win");
    static const ScreenFrame& frame = load_screen_frame(calib_temp_dir("log"));
    (void)frame;
    gui::set_log_sink([](gui::LogLevel, const std::string&, const std::string&) {});
    tk::set_widget_scaling(1.0);
    tk::set_appearance_mode("dark");
    gui::set_calibration_library_flags(std::nullopt, std::nullopt);
    interp = std::make_unique<tk::Interp>();
    root = tk::Window::root(*interp);
    root->geometry("400x300+0+0");
    interp->update();
    xin = std::make_unique<XInput>();
    answer_boxes();
  }
  void TearDown() override {
    if (interp) interp->after_cancel(answer_timer);
    win.reset();
    sc.reset();
    root.reset();
    interp.reset();
    xin.reset();
    gui::set_log_sink(nullptr);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::unique_ptr<ScreenCapture> make_reader() {
    ScreenCaptureSetup s;
    s.config_dir = dir / "config";
    s.templates_dir = dir / "config" / "templates";
    s.model_path = dir / "none.onnx";
    s.ocr_available = false;
    return std::make_unique<ScreenCapture>(s);
  }
  void open_window() {
    if (!sc) sc = make_reader();
    win = gui::CalibrationWindow::open(*root, *sc);
    interp->update();
  }

  // Closes every message box as it appears, keeping "title|text".
  void answer_boxes() {
    answer_timer = interp->after(30, [this] {
      tk::Obj title;
      if (interp->try_call({"winfo", "exists", ".__tk__messagebox"}, &title) && title.str() == "1") {
        boxes.push_back(interp->call({"wm", "title", ".__tk__messagebox"}).str() + "|" +
                        interp->call({".__tk__messagebox.msg", "cget", "-text"}).str());
        if (answer_button == "ok" || !interp->try_call({".__tk__messagebox." + answer_button, "invoke"}))
          interp->try_call({".__tk__messagebox.ok", "invoke"});
      }
      answer_boxes();
    });
  }

  bool wait_until(const std::function<bool()>& pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) interp->run_for(10);
    return pred();
  }
  void settle(int ms) { interp->run_for(ms); }

  // Runs `drag` on another thread once the region selector's overlay is on screen, while
  // the window waits in its nested loop; join it after the select button's invoke returns.
  std::thread drive_region_selector(std::function<void(XInput&)> drag) {
    return drive_overlay(
        [this] {
          return win->roi_selector && win->roi_selector->exists() && win->roi_selector->window->winfo_ismapped();
        },
        std::move(drag));
  }
  // The same for any overlay: `act` runs once `up` (asked on the Tk thread) holds.
  std::thread drive_overlay(std::function<bool()> up, std::function<void(XInput&)> act) {
    overlay_up = false;
    overlay_watch = [this, up] {
      if (up())
        overlay_up = true;
      else
        interp->after(20, overlay_watch);
    };
    interp->after(20, overlay_watch);
    return std::thread([this, act = std::move(act)] {
      XInput in;
      for (int i = 0; i < 500 && !overlay_up; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      act(in);
    });
  }

  // The fixture table's point names and the window's capture type and key for each.
  static std::pair<std::string, std::string> calib_item_of(const std::string& area) {
    static const std::map<std::string, std::string> simple = {{"red", "red_position"},   {"black", "black_position"},
                                                              {"low", "low_position"},   {"high", "high_position"},
                                                              {"even", "even_position"}, {"odd", "odd_position"}};
    const auto colon = area.find(':');
    if (colon != std::string::npos) return {area.substr(0, colon), area.substr(colon + 1)};
    if (area == "confirm") return {"action", "confirm_bet"};
    if (area == "clear") return {"action", "clear_bet"};
    return {"simple_bet", simple.at(area)};
  }
  // Calibrates `table` by hand in the open window `win`: every chip, bet spot and
  // button (the pointer on the point, Space), then the result region, a square of the
  // pocket's 21, 23 or 25 pixels dragged onto the pocket, Enter.
  void calibrate_by_hand(const FixtureTable& table) {
    for (const auto& [area, point] : table.points()) {
      win->capture_buttons.at(calib_item_of(area))->invoke();
      ASSERT_TRUE(wait_until([&] { return win->capture_dialog->winfo_ismapped(); })) << area;
      xin->move(point.x, point.y);
      const std::string shown = "Mouse: (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
      ASSERT_TRUE(wait_until([&] { return text(win->pos_label) == shown; })) << area;
      xin->key(XK_space);
      ASSERT_TRUE(wait_until([&] { return !win->capturing; })) << area;
    }
    const TableRect pocket = table.result();
    const std::string size = std::to_string(pocket.w) + "x" + std::to_string(pocket.w);
    win->roi_size_menu->set(size);
    win->_on_roi_size_change(size);
    std::thread driver = drive_region_selector([&](XInput& in) {
      const int half = pocket.w / 2, sx = (1920 - pocket.w) / 2, sy = (1080 - pocket.w) / 2;
      in.move(sx + half, sy + half);
      in.button(true);
      for (int step = 1; step <= 10; ++step) {
        in.move(sx + half + (pocket.x - sx) * step / 10, sy + half + (pocket.y - sy) * step / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      in.button(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      in.key(XK_Return);
    });
    win->roi_select_btn->invoke();
    driver.join();
    ASSERT_EQ(sc->config()->roi_result, (Region{pocket.x, pocket.y, pocket.w, pocket.w, "resultado"}));
  }

  std::string text(const std::shared_ptr<tk::Label>& l) const { return l->cget("text").text(); }
  std::string color(const std::shared_ptr<tk::Label>& l) const { return l->cget("text_color").text(); }

  test::PrivateDisplay* display = nullptr;
  std::filesystem::path dir;
  std::unique_ptr<tk::Interp> interp;
  std::shared_ptr<tk::Window> root;
  std::unique_ptr<XInput> xin;
  std::unique_ptr<ScreenCapture> sc;
  std::shared_ptr<gui::CalibrationWindow> win;
  std::atomic<bool> overlay_up{false};
  std::function<void()> overlay_watch;
  std::vector<std::string> boxes;
  // The button the answerer presses where the box has it ("ok" otherwise).
  std::string answer_button = "ok";
  tk::TimerId answer_timer = 0;
};

}  // namespace kvaro::testing
