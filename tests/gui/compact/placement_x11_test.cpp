// Finding a real browser-like window by its process under Xvfb with openbox: its frame
// extents, the work area, the filters (size, minimised, other processes) and the move.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../../support/private_display.hpp"
#include "core/platform/platform.hpp"
#include "gui/compact/window_placement.hpp"

namespace kvaro::gui {
namespace {

namespace fs = std::filesystem;
using kvaro::test::ChildProcess;
using kvaro::test::PrivateDisplay;

bool wait_for(const std::function<bool()>& pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// A wish window of a given size that announces its process id (_NET_WM_PID).
class WishWindow {
 public:
  WishWindow(const std::string& geometry, const std::string& extra = {}) {
    script_ = fs::temp_directory_path() / ("kvaro-wish-" + std::to_string(::getpid()) + "-" + std::to_string(++n_));
    const std::string title = script_.filename().string();
    std::ofstream(script_) << "wm title . " << title << "\n"
                           << "wm geometry . " << geometry << "\n"
                           << "update idletasks\n"
                           // Tk does not announce its process id; browsers do.
                           << "exec xprop -name " << title << " -f _NET_WM_PID 32c -set _NET_WM_PID [pid]\n"
                           << extra << "\n";
    proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{"wish", script_.string()});
  }
  ~WishWindow() {
    proc_.reset();
    fs::remove(script_);
  }
  int pid() const { return proc_->pid(); }

 private:
  fs::path script_;
  std::unique_ptr<ChildProcess> proc_;
  static inline int n_ = 0;
};

std::vector<DesktopWindow> windows_of(int pid) {
  std::vector<DesktopWindow> out;
  for (const DesktopWindow& w : platform().list_windows())
    if (w.pid == pid) out.push_back(w);
  return out;
}

class PlacementX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(display_.start_wm()) << "openbox did not start";
  }
  PrivateDisplay display_{"1600x900x24"};
};

TEST_F(PlacementX11, WithoutWindowManagerThereIsNoWorkArea) {
  PrivateDisplay bare("800x600x24");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(platform().work_area_of({0, 0, 100, 100}).has_value());
  EXPECT_TRUE(platform().list_windows().empty());
}

TEST_F(PlacementX11, FindsTheBrowserWindowByProcessWithItsFrame) {
  WishWindow table("700x500+40+60");
  WishWindow small("190x400+900+60");   // with its frame under 200 wide: never a table window
  WishWindow other("900x700+300+100");  // larger, but another program
  ASSERT_TRUE(wait_for([&] {
    return !windows_of(table.pid()).empty() && !windows_of(other.pid()).empty() && !windows_of(small.pid()).empty();
  })) << "wish windows did not announce their process";
  const DesktopWindow w = windows_of(table.pid()).front();
  EXPECT_TRUE(w.mapped);
  EXPECT_FALSE(w.minimized);
  // openbox draws a title bar: the visible frame is taller than the client area.
  const auto client_h = 500;
  EXPECT_GT(w.visible.height(), client_h);
  EXPECT_GE(w.visible.width(), 700);

  const auto found = find_table_window({.executable_path = std::nullopt, .pids = {table.pid()}});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->hwnd, w.id);
  EXPECT_EQ(found->rect, w.visible);
  EXPECT_FALSE(found->maximized);
  EXPECT_EQ(platform().window_visible_rect(found->hwnd), w.visible);
  EXPECT_EQ(platform().window_outer_rect(found->hwnd), w.visible);  // no client-side shadow

  // A parent process of the browser names it too (the driver starts the browser).
  EXPECT_TRUE(find_table_window({.executable_path = std::nullopt, .pids = {::getpid()}}).has_value());
  // The too-small window of its own process is never taken.
  EXPECT_FALSE(find_table_window({.executable_path = std::nullopt, .pids = {small.pid()}}).has_value());
  // By resolved program image: every wish window matches, the largest wins.
  const auto by_exe = find_table_window({.executable_path = std::string("/usr/bin/wish"), .pids = {}});
  ASSERT_TRUE(by_exe.has_value());
  EXPECT_EQ(by_exe->hwnd, windows_of(other.pid()).front().id);

  const auto work = platform().work_area_of(found->rect);
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(work->left, 0);
  EXPECT_EQ(work->top, 0);
  EXPECT_LE(work->right, 1600);
  EXPECT_LE(work->bottom, 900);
  // A rectangle off every monitor takes the nearest monitor's work area.
  EXPECT_EQ(platform().work_area_of({5000, 5000, 5100, 5100}), work);
}

TEST_F(PlacementX11, MovesTheVisibleCornerWithoutResizing) {
  WishWindow table("600x400+300+200");
  ASSERT_TRUE(wait_for([&] { return !windows_of(table.pid()).empty(); }));
  const DesktopWindow before = windows_of(table.pid()).front();
  ASSERT_TRUE(platform().move_window_visible_to(before.id, 10, 30));
  ASSERT_TRUE(wait_for([&] {
    auto r = platform().window_visible_rect(before.id);
    return r && r->left == 10 && r->top == 30;
  })) << "window did not arrive";
  const auto after = platform().window_visible_rect(before.id);
  EXPECT_EQ(after->width(), before.visible.width());
  EXPECT_EQ(after->height(), before.visible.height());
  // Moving where it already stands succeeds.
  EXPECT_TRUE(platform().move_window_visible_to(before.id, 10, 30));
  // A window that does not exist.
  EXPECT_FALSE(platform().move_window_visible_to(0x7ffffff, 1, 1));
  EXPECT_FALSE(platform().window_visible_rect(0x7ffffff).has_value());
}

TEST_F(PlacementX11, MinimisedWindowsAreSkipped) {
  WishWindow table("600x400+100+100", "after 300 {wm iconify .}");
  ASSERT_TRUE(wait_for([&] {
    auto ws = windows_of(table.pid());
    return !ws.empty() && ws.front().minimized;
  })) << "window was not minimised";
  EXPECT_FALSE(find_table_window({.executable_path = std::nullopt, .pids = {table.pid()}}).has_value());
}

TEST_F(PlacementX11, MaximisedWindowIsReportedSo) {
  WishWindow table("600x400+100+100", "after 300 {wm attributes . -zoomed 1}");
  ASSERT_TRUE(wait_for([&] {
    auto ws = windows_of(table.pid());
    return !ws.empty() && ws.front().maximized;
  })) << "window was not maximised";
  const auto found = find_table_window({.executable_path = std::nullopt, .pids = {table.pid()}});
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->maximized);
}

}  // namespace
}  // namespace kvaro::gui
