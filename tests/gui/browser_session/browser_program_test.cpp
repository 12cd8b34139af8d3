// The real program, started under Xvfb inside the offline runner, opens Debian's
// chromium on the fixture casino from the browser block's own button and stops it.
// On a 1280x800 screen the browser's window keeps its title bar and its own buttons
// on the screen while its page keeps the 1280x720 viewport the table's measurements
// are made in. The window stays at the driver's size (the viewport plus the
// browser's bars): a window cut to the screen loses the clicks that fall outside
// it while the driver reports them done, and a table's chips sit at the bottom.
#include <gtest/gtest.h>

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

// A casino page that names its viewport in its title, so the window's title
// (_NET_WM_NAME, "<title> - Chromium") tells what the page sees.
constexpr const char* kViewportPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>pagina</title></head><body>"
    "<script>const name = () => { document.title = 'viewport ' + innerWidth + 'x' + innerHeight; };"
    "name(); addEventListener('resize', name);</script></body></html>";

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
    // Chromium draws its own title bar: its buttons end at the window's right edge
    // less the 8 px border the driver adds to the viewport's width.
    std::optional<ClientWindow> browser;
    const auto shown = [&] {
      browser = find_client_window("chromium");
      return browser && browser->title.rfind("viewport 1280x720", 0) == 0;
    };
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!shown() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(browser) << "no chromium window";
    EXPECT_TRUE(shown()) << browser->title;
    EXPECT_GE(browser->x, 0);
    EXPECT_GE(browser->y, 0);
    EXPECT_LE(browser->x + browser->width - 8, 1280)
        << "window " << browser->width << "x" << browser->height << "+" << browser->x << "+" << browser->y
        << ": its buttons leave a 1280x800 screen";
    ASSERT_EQ(kvaro.ask("raise"), "ok");  // above the browser's window
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(kvaro.click("reduvuze_ved_btn"));  // Parar Chromium
    EXPECT_TRUE(wait_browser(kvaro, "Chromium parado.", 60s)) << kvaro.ask("chromium");
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace kvaro::testing
