// The compact window placed beside a real "browser" window under openbox: right of it,
// over it while a bet attempt is pending, and beside it after moving it otherwise.
// One private display with openbox serves the whole program (Tk keeps its display
// connection until the process ends), so this file has its own main.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "../../reduvuze_ved/session/session_fixtures.hpp"
#include "../../support/private_display.hpp"
#include "../../support/process_temp_folder.hpp"
#include "compact_fixture.hpp"
#include "core/platform/platform.hpp"

namespace kvaro::testing {
namespace {

test::PrivateDisplay* g_display = nullptr;

// A real browser session whose journal holds, or not, an attempt of an earlier run
// whose clicks ran and that waits for the operator's reconciliation.
std::shared_ptr<session::SingleTableSession> session_over(const fs::path& storage, bool pending) {
  if (pending) {
    test::ManualClock clock;
    RealBetJournal earlier(storage, "earlier-session", "earlier-run", test::creating(clock));
    test::clicked_attempt(earlier, test::divu_context());
  }
  return test::make_session(storage, std::make_shared<test::ScriptedBrowser>());
}

// The main window on its own display with openbox, beside a "browser" window (a wish
// window that announces its process id as browsers do).
class CompactBesideTable : public CompactTest {
 protected:
  void SetUp() override {
    ASSERT_NE(g_display, nullptr);
    CompactTest::SetUp();
    // The window opens the browser by itself 1.2 s after it is built; that opening
    // fails here and sets the block's browser process ids again, so the tests name
    // their table window's process only once it has ended.
    ASSERT_TRUE(run_until(
        [&] {
          const auto& view = app->browser_block().view();
          return view.automatic_launch && !view.busy;
        },
        60000))
        << "the automatic opening did not end";
  }
  void TearDown() override {
    CompactTest::TearDown();
    table_.reset();
    fs::remove(script_);
  }
  // Starts the table window and waits until the window manager lists it.
  std::optional<DesktopWindow> open_table(const std::string& geometry) {
    script_ = fs::temp_directory_path() / ("kvaro-table-" + std::to_string(::getpid()));
    const std::string title = script_.filename().string();
    std::ofstream(script_) << "wm title . " << title << "\nwm geometry . " << geometry
                           << "\nupdate idletasks\nexec xprop -name " << title
                           << " -f _NET_WM_PID 32c -set _NET_WM_PID [pid]\n";
    table_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{"wish", script_.string()});
    std::optional<DesktopWindow> found;
    run_until(
        [&] {
          for (const DesktopWindow& w : platform().list_windows())
            if (w.pid == table_->pid()) found = w;
          return found.has_value();
        },
        5000);
    return found;
  }
  std::optional<ScreenRect> own_rect() { return platform().window_visible_rect(app->root().wrapper_id()); }
  std::unique_ptr<test::ChildProcess> table_;
  fs::path script_;
};

TEST_F(CompactBesideTable, StandsRightOfTheTableWindow) {
  const auto table = open_table("700x600+20+40");
  ASSERT_TRUE(table);
  KvaroAppTestAccess::browser_pids(*app) = {table_->pid()};
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  EXPECT_NE(log_text().find("Modo compacto ao lado da mesa: direita."), std::string::npos) << log_text();
  ASSERT_TRUE(run_until([&] {
    auto r = own_rect();
    return r && std::abs(r->left - (table->visible.right + 8)) <= 1 && std::abs(r->top - table->visible.top) <= 1;
  }));
  // As tall as the table window, less the difference between the title bar assumed
  // (32 px) and openbox's.
  EXPECT_GE(own_rect()->height(), table->visible.height() - 32);
}

TEST_F(CompactBesideTable, MovesTheTableOnlyWithoutAPendingAttempt) {
  const auto table = open_table("1100x600+300+40");
  ASSERT_TRUE(table);
  KvaroAppTestAccess::browser_pids(*app) = {table_->pid()};
  test::TempDir pending_storage;
  app->runner().set_browser_session(session_over(pending_storage.path(), true));
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  EXPECT_NE(log_text().find("Modo compacto ao lado da mesa: sobre a mesa."), std::string::npos) << log_text();
  settle(300);
  EXPECT_EQ(platform().window_visible_rect(table->id)->left, table->visible.left);  // not moved

  KvaroAppTestAccess::set_view_mode(ca(), "expanded");
  test::TempDir clear_storage;
  app->runner().set_browser_session(session_over(clear_storage.path(), false));
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  EXPECT_NE(log_text().find("Modo compacto ao lado da mesa: direita (mesa movida)."), std::string::npos) << log_text();
  ASSERT_TRUE(run_until([&] {
    auto r = platform().window_visible_rect(table->id);
    return r && r->left == 0;
  })) << "the table window was not moved to the work area's left edge";
  const auto moved = platform().window_visible_rect(table->id);
  EXPECT_EQ(moved->width(), table->visible.width());  // never resized
  EXPECT_EQ(moved->top, table->visible.top);
  ASSERT_TRUE(run_until([&] {
    auto r = own_rect();
    return r && std::abs(r->left - (table->visible.width() + 8)) <= 1;
  }));
}

}  // namespace
}  // namespace kvaro::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* display = new kvaro::test::PrivateDisplay("1600x900x24");
  if (!display->ok() || !display->start_wm()) {
    std::fprintf(stderr, "no Xvfb with openbox\n");
    delete display;
    return 1;
  }
  kvaro::testing::g_display = display;
  const int rc = RUN_ALL_TESTS();
  delete display;                             // ends the server; Tk must not touch its connection again
  kvaro::test::remove_process_folders_now();  // the program folder; no static ends below
  std::_Exit(rc);
}
