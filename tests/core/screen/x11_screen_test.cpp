// The platform layer's grab and foreground-window query, and the screen reader on top
// of them, against a real X server (a private Xvfb) with openbox and the fixture table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>  // after gtest: Xlib's macros break its headers
#include <X11/Xutil.h>

#include "../../support/private_display.hpp"
#include "core/platform/platform.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/screen/window_checker.hpp"
#include "screen_test_support.hpp"
#include "table/table_fixture.hpp"

extern char** environ;

namespace kvaro {
namespace {

using namespace screentest;
using test::ChildProcess;
using test::PrivateDisplay;

bool wait_until(const std::function<bool()>& pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(20000);
  }
  return true;
}

cv::Vec3b at(const RgbImage& img, int x, int y) {
  const auto* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 3];
  return {p[0], p[1], p[2]};
}

void expect_pattern(const RgbImage& img, int size) {
  ASSERT_EQ(img.width, size);
  ASSERT_EQ(img.height, size);
  const int h = size / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const cv::Vec3b want = (y < h) ? (x < h ? cv::Vec3b(255, 0, 0) : cv::Vec3b(0, 255, 0))
                                     : (x < h ? cv::Vec3b(0, 0, 255) : cv::Vec3b(255, 255, 255));
      ASSERT_EQ(at(img, x, y), want) << x << "," << y;
    }
  }
}

// A private display with the fixture table showing its 48 x 48 picture at `r`.
class ScreenX11Picture : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_for_tests();
    if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
    table.emplace(std::vector<std::string>{"-size", "48", "-geometry", "+40+30"});
    ASSERT_TRUE(table->ready());
    ASSERT_EQ(table->command("picture"), "ok picture");
    r = table->result();
  }
  PrivateDisplay x;
  std::optional<testing::FixtureTable> table;
  testing::TableRect r;
};

TEST_F(ScreenX11Picture, GrabReadsExactlyTheRegionOfAKnownPicture) {
  RgbImage img;
  ASSERT_TRUE(wait_until([&] {
    img = platform().grab_rect(r.x, r.y, r.x + r.w, r.y + r.h);
    return at(img, 0, 0) == cv::Vec3b(255, 0, 0);
  }));
  expect_pattern(img, 48);  // shared-memory path

  // The plain XGetImage path gives the same picture.
  ::setenv("KVARO_NO_XSHM", "1", 1);
  ::setenv("DISPLAY", (x.display() + ".0").c_str(), 1);  // another name: a new connection
  expect_pattern(platform().grab_rect(r.x, r.y, r.x + r.w, r.y + r.h), 48);
  ::unsetenv("KVARO_NO_XSHM");
  ::setenv("DISPLAY", x.display().c_str(), 1);

  EXPECT_THROW(platform().grab_rect(1270, 790, 1290, 810), PlatformError);  // off the screen
  EXPECT_THROW(platform().grab_rect(5, 5, 5, 9), PlatformError);

  // The screen reader grabs the calibrated region through the same layer.
  const auto dir = temp_dir("x11");
  ScreenCaptureSetup s;
  s.config_dir = dir / "config";
  s.templates_dir = dir / "templates";
  s.model_path = dir / "none.onnx";
  s.ocr_available = false;
  ScreenCapture sc(s);
  sc.update_config([&](CalibrationConfig& c) { c.roi_result = {r.x, r.y, r.w, r.h, "resultado"}; });
  const cv::Mat m = sc.capture_roi();
  ASSERT_EQ(m.size(), cv::Size(48, 48));
  EXPECT_EQ(m.at<cv::Vec3b>(40, 40), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(m.at<cv::Vec3b>(2, 40), cv::Vec3b(0, 255, 0));
  // A new pocket is a change; redrawing the same one is not.
  EXPECT_TRUE(sc.has_roi_changed(sc.capture_roi()));
  ASSERT_EQ(table->command("show 17"), "ok show");
  EXPECT_TRUE(sc.has_roi_changed(sc.capture_roi()));
  ASSERT_EQ(table->command("show 17"), "ok show");
  EXPECT_FALSE(sc.has_roi_changed(sc.capture_roi()));
  std::filesystem::remove_all(dir);
}

// A thread on a stack this object owns; once the thread has ended the stack is made
// unreadable (not unmapped, so nothing else moves in), and whatever still points into
// it faults at its next use.
class ThreadOnAStackThatGoes {
 public:
  ThreadOnAStackThatGoes() {
    stack_ = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  }
  ThreadOnAStackThatGoes(const ThreadOnAStackThatGoes&) = delete;
  ThreadOnAStackThatGoes& operator=(const ThreadOnAStackThatGoes&) = delete;
  ~ThreadOnAStackThatGoes() {
    if (stack_ != MAP_FAILED) ::munmap(stack_, kSize);
  }
  // Runs `f` on the thread and waits for it to end.
  bool run(const std::function<void()>& f) {
    if (stack_ == MAP_FAILED) return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack_, kSize);
    pthread_t thread;
    const bool started = pthread_create(
                             &thread, &attr,
                             [](void* arg) -> void* {
                               try {
                                 (*static_cast<const std::function<void()>*>(arg))();
                               } catch (const std::exception& e) {
                                 ADD_FAILURE() << e.what();
                               }
                               return nullptr;
                             },
                             const_cast<std::function<void()>*>(&f)) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    pthread_join(thread, nullptr);
    return ::mprotect(stack_, kSize, PROT_NONE) == 0;
  }

 private:
  static constexpr std::size_t kSize = 4 << 20;
  void* stack_ = MAP_FAILED;
};

// The grabber's shared-memory images outlive the thread that made them (a checkup's,
// then a mission's; one mission's, then the next one's): a grab on another thread reads
// the picture and nothing of the ended thread's stack.
TEST_F(ScreenX11Picture, AGrabIsSoundAfterTheThreadThatMadeItsImageHasEnded) {
  // Waited for on a connection of the test's own, so that the grabber's first image
  // is made on the thread below.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const auto pixel = [d](int px, int py) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), px, py, 1, 1, AllPlanes, ZPixmap);
    const unsigned long value = img ? XGetPixel(img, 0, 0) : 0;
    if (img) XDestroyImage(img);
    return value & 0xffffff;
  };
  const bool drawn = wait_until([&] { return pixel(r.x, r.y) == 0xff0000 && pixel(r.x + 47, r.y + 47) == 0xffffff; });
  XCloseDisplay(d);
  ASSERT_TRUE(drawn);
  ThreadOnAStackThatGoes first;
  ASSERT_TRUE(first.run([&] { expect_pattern(platform().grab_rect(r.x, r.y, r.x + r.w, r.y + r.h), 48); }));
  expect_pattern(platform().grab_rect(r.x, r.y, r.x + r.w, r.y + r.h), 48);
}

TEST(ScreenX11, FixtureTableLogsClicksInOrder) {
  PrivateDisplay x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  const auto dir = temp_dir("clicks");
  const std::string log = (dir / "clicks.log").string();
  testing::FixtureTable table({"-clicks", log, "-seed", "7"});
  ASSERT_TRUE(table.ready());
  const std::string first = table.command("next");
  ASSERT_EQ(first.rfind("ok next ", 0), 0u) << first;
  const auto chip = table.points().at("chip:5");
  const auto dozen = table.points().at("dozen:1-12");
  for (const auto& p : {chip, dozen, dozen}) {
    ChildProcess click({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"});
    ASSERT_TRUE(click.started());
    ::usleep(300000);
  }
  std::vector<testing::TableClick> clicks;
  ASSERT_TRUE(wait_until([&] { return (clicks = testing::FixtureTable::read_clicks(log)).size() == 3; }));
  EXPECT_EQ(clicks[0].area, "chip:5");
  EXPECT_EQ(clicks[1].area, "dozen:1-12");
  EXPECT_EQ(clicks[2].order, 3);
  EXPECT_EQ(clicks[0].x, chip.x);
  EXPECT_EQ(clicks[0].y, chip.y);
  EXPECT_LE(clicks[0].ms, clicks[1].ms);
  // The seeded sequence repeats with the seed.
  testing::FixtureTable again({"-seed", "7"});
  ASSERT_TRUE(again.ready());
  EXPECT_EQ(again.command("next"), first);
  std::filesystem::remove_all(dir);
}

TEST(ScreenX11, WindowCheckReadsTheFrontWindowAndFailsClosed) {
  frame_for_tests();
  PrivateDisplay x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  WindowChecker checker(platform());
  // No window manager: no readable front window, so a target never counts as in front.
  EXPECT_FALSE(platform().foreground_window().readable);
  EXPECT_FALSE(checker.is_target_window_active("Roleta"));
  EXPECT_TRUE(checker.is_target_window_active(""));
  ASSERT_TRUE(x.start_wm()) << "openbox did not come up";

  const std::string title = "Cassino — Roleta AÇÃO Ao Vivo ✓";
  testing::FixtureTable table({"-title", title});
  ASSERT_TRUE(table.ready());
  EXPECT_TRUE(wait_until([&] { return checker.get_active_window_title() == title; }))
      << checker.get_active_window_title();
  EXPECT_TRUE(checker.is_target_window_active("roleta ação"));
  EXPECT_FALSE(checker.is_target_window_active("roleta ação ao vivo ✓ e mais"));

  // A window without a title in front: readable, empty title, no match.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 100, 100, 0, 0, 0);
  XMapWindow(d, w);
  XFlush(d);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  EXPECT_TRUE(wait_until([&] {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    const ForegroundWindow fw = platform().foreground_window();
    return fw.readable && fw.title.empty();
  }));
  EXPECT_FALSE(checker.is_target_window_active("Roleta"));
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace kvaro
