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
#include "util/digest.hpp"
#include "util/files.hpp"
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

constexpr const char* OPENED = "Chromium aberto - escolha uma roleta";

// Browser mode opens the browser by itself after the main screen: that opening ends
// first (a click on the block's button while it runs would stop it), and its browser
// is stopped from the block, so the block's own button opens the next one.
void stop_the_automatic_browser(Program& kvaro, const fs::path& app_dir) {
  ASSERT_TRUE(kvaro.open_sheet()) << file_tail(app_dir / "program-output.txt");
  const std::string opened = kvaro.wait_automatic_opening(120s);
  ASSERT_EQ(opened.rfind(OPENED, 0), 0u) << opened << "\n" << file_tail(app_dir / "program-output.txt");
  ASSERT_EQ(kvaro.ask("raise"), "ok");  // above the browser's window
  ASSERT_TRUE(kvaro.click_labelled("reduvuze_ved_btn", "Parar Chromium"));
  ASSERT_TRUE(kvaro.wait_chromium("Chromium parado.", 60s)) << kvaro.ask("chromium");
}

TEST(BrowserProgram, TheRealProgramOpensChromiumOnTheFixtureCasinoFromTheBlock) {
  test::FixtureCasino casino;
  casino.serve_offline();
  casino.serve_page("/pagina/viewport", kViewportPage);
  test::PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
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
    ASSERT_NO_FATAL_FAILURE(stop_the_automatic_browser(kvaro, app_dir));
    ASSERT_TRUE(kvaro.click_labelled("reduvuze_ved_btn", "Abrir Chromium"));
    ASSERT_TRUE(kvaro.wait_chromium(OPENED, 120s)) << kvaro.ask("chromium") << "\n"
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
    ASSERT_TRUE(kvaro.click_labelled("reduvuze_ved_btn", "Parar Chromium"));
    EXPECT_TRUE(kvaro.wait_chromium("Chromium parado.", 60s)) << kvaro.ask("chromium");
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

// dpkg's records ("<package>.md5sums", paths from "/") of every file below `root`.
void write_package_records(const fs::path& info, const fs::path& root) {
  fs::create_directories(info);
  std::string text;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      text += *md5_hex(kvaro::read_file(e.path())) + "  " + e.path().lexically_normal().relative_path().string() + "\n";
  kvaro::atomic_write_file(info / "chromium.md5sums", text);
}

// A copy of the system chromium with its own empty external-extensions folder,
// pinned by the pin tool as ./run.sh pins: the real program launches it. A file
// in that folder is refused at the next "Abrir Chromium", and the refusal is told
// where the user looks: the one-click panel, its LOG and the log, with the remedy.
TEST(BrowserProgram, AnEmptyExtensionsFolderLaunchesAndAFileInItIsRefusedAndTold) {
  const fs::path system = "/usr/lib/chromium";
  if (!fs::exists(system / "chromium")) GTEST_SKIP() << "no system chromium";
  test::FixtureCasino casino;
  casino.serve_offline();
  test::PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  ASSERT_TRUE(x.start_wm());
  const fs::path root = fs::temp_directory_path() / ("kvaro-browser-copy-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path app_dir = root / "programa", copy = root / "chromium";
  stage_browser_program_folder(app_dir);
  seed_fixture_profile(app_dir, "ana", 100.0);
  fs::copy(system, copy, fs::copy_options::recursive);
  fs::create_directories(copy / "extensions");
  write_package_records(root / "info", copy);
  const std::string pin =
      std::string(BROWSER_PIN_TOOL) + " --out '" + app_dir.string() + "' --root '" + copy.string() + "' --driver '" +
      (fs::path(KVARO_BINARY_DIR) / "kvaro" / "node_modules" / "playwright-core").string() + "' --dpkg-info '" +
      (root / "info").string() + "' > '" + (root / "pin.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(pin.c_str()), 0) << file_tail(root / "pin.txt");
  ::setenv("REDUVUZE_VED_START_URL", casino.lobby_url().c_str(), 1);
  {
    Program kvaro(app_dir, root / "controle");
    ::unsetenv("REDUVUZE_VED_START_URL");
    ASSERT_TRUE(kvaro.started());
    // The copy launches: the automatic opening opens it.
    ASSERT_NO_FATAL_FAILURE(stop_the_automatic_browser(kvaro, app_dir));

    kvaro::atomic_write_file(copy / "extensions" / "planted.json",
                             "{\"external_update_url\": \"https://clients2.invalid/\"}");
    const std::string refusal =
        "O Chromium do sistema não passou na verificação de integridade. Execute ./run.sh de novo para refazer a "
        "verificação; se repetir, reinstale o pacote (sudo apt-get install --reinstall chromium chromium-common) e "
        "informe o problema ao suporte do Kvaro.";
    ASSERT_TRUE(kvaro.click_labelled("reduvuze_ved_btn", "Abrir Chromium"));
    EXPECT_TRUE(kvaro.wait_chromium(refusal, 60s)) << kvaro.ask("chromium");
    EXPECT_TRUE(kvaro.wait_panel_msg(refusal, 10s)) << kvaro.ask("text one_click_msg");
    EXPECT_NE(kvaro.ask("log").find(refusal), std::string::npos) << kvaro.ask("log");
    EXPECT_NE(file_tail(app_dir / "program-output.txt", 60000)
                  .find("Chromium não aberto: " + refusal + " (browser_integrity_failed)"),
              std::string::npos)
        << file_tail(app_dir / "program-output.txt");
  }
  // ./run.sh again pins nothing while the file is there, and names it.
  EXPECT_NE(std::system(pin.c_str()), 0);
  EXPECT_NE(file_tail(root / "pin.txt").find((copy / "extensions" / "planted.json").string()), std::string::npos)
      << file_tail(root / "pin.txt");
  if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace kvaro::testing
