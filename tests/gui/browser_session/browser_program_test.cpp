// The real program, started under Xvfb inside the offline runner, opens Debian's
// chromium on the fixture casino from the browser block's own button and stops it;
// on a 1280x800 screen the browser's window lies inside the screen while its page
// keeps the 1280x720 viewport the table's measurements are made in.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// The casino's HTTP header before X11's, whose macros break it.
#include "support/fixture_casino.hpp"
// clang-format off
#include "../../support/fixture_screen_setup.hpp"
#include "../../support/kvaro_program.hpp"
#include "../../support/staged_browser.hpp"
// clang-format on

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The casino page that names its viewport in its title, so the window's title
// (_NET_WM_NAME, "<title> - Chromium") tells what the page sees.
constexpr const char* kViewportPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>pagina</title></head><body>"
    "<script>const name = () => { document.title = 'viewport ' + innerWidth + 'x' + innerHeight; };"
    "name(); addEventListener('resize', name);</script></body></html>";

// The window manager's frame around window `id` (_NET_FRAME_EXTENTS: left, right,
// top, bottom); zeros when it draws none.
std::array<long, 4> frame_extents(unsigned long id) {
  std::array<long, 4> extents{0, 0, 0, 0};
  Display* d = XOpenDisplay(nullptr);
  if (!d) return extents;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, id, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (count == 4)
      for (int i = 0; i < 4; ++i) extents[static_cast<std::size_t>(i)] = reinterpret_cast<const long*>(data)[i];
    XFree(data);
  }
  XCloseDisplay(d);
  return extents;
}

bool wait_browser(Program& kvaro, const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (kvaro.ask("chromium").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST(BrowserProgram, TheRealProgramOpensChromiumOnTheFixtureCasinoFromTheBlock) {
  test::FixtureCasino casino;
  casino.serve_offline();
  casino.serve_page("/pagina/viewport", kViewportPage);
  test::PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(x.start_wm());
  const fs::path root = fs::temp_directory_path() / ("kvaro-browser-program-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path app_dir = root / "programa";
  stage_browser_program_folder(app_dir);
  seed_fixture_profile(app_dir, "ana", 100.0);
  ::setenv("REDUVUZE_VED_START_URL", casino.main_origin_url("/pagina/viewport").c_str(), 1);
  {
    Program kvaro(app_dir, root / "controle");
    ::unsetenv("REDUVUZE_VED_START_URL");
    ASSERT_TRUE(kvaro.started());
    ASSERT_TRUE(kvaro.open_sheet()) << file_tail(app_dir / "program-output.txt");
    EXPECT_EQ(kvaro.ask("chromium"), "Chromium parado.");
    ASSERT_TRUE(kvaro.click("reduvuze_ved_btn"));  // Abrir Chromium
    ASSERT_TRUE(wait_browser(kvaro, "Chromium aberto - escolha uma roleta", 120s))
        << kvaro.ask("chromium") << "\n"
        << file_tail(app_dir / "program-output.txt");
    // The driver asks for a 1288x851 window (the viewport plus the browser's bars);
    // the program cuts it to the 1280x800 screen, frame included, and the page
    // still lays out at 1280x720.
    std::optional<ClientWindow> browser;
    std::array<long, 4> frame{};
    const auto inside = [&] {
      browser = find_client_window("chromium");
      if (!browser) return false;
      frame = frame_extents(browser->id);
      return browser->x - frame[0] >= 0 && browser->y - frame[2] >= 0 &&
             browser->x + browser->width + frame[1] <= 1280 && browser->y + browser->height + frame[3] <= 800;
    };
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!inside() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(browser) << "no chromium window";
    EXPECT_TRUE(inside()) << "window " << browser->width << "x" << browser->height << "+" << browser->x << "+"
                          << browser->y << " frame " << frame[0] << "," << frame[1] << "," << frame[2] << ","
                          << frame[3] << " on a 1280x800 screen";
    EXPECT_EQ(browser->title.rfind("viewport 1280x720", 0), 0u) << browser->title;
    ASSERT_EQ(kvaro.ask("raise"), "ok");  // above the browser's window
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(kvaro.click("reduvuze_ved_btn"));  // Parar Chromium
    EXPECT_TRUE(wait_browser(kvaro, "Chromium parado.", 60s)) << kvaro.ask("chromium");
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace kvaro::testing
