#include "reduvuze_ved/config/browser_discovery.hpp"

#include <fstream>

#include "config_fixture.hpp"
#include "reduvuze_ved/pinned_browser/errors.hpp"
#include "reduvuze_ved/pinned_browser/manifest.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using testing::ConfigTest;
using Discovery = ConfigTest;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST_F(Discovery, cache_roots_in_order_with_trimming_and_home_expansion) {
  const fs::path home = root / "home";
  auto roots = _browser_cache_roots();
  EXPECT_EQ(roots,
            (std::vector<fs::path>{home / "AppData" / "Local" / "ms-playwright", home / ".cache" / "ms-playwright"}));
  for (const char* none : {"0", "   ", " 0 "}) {
    env.set("PLAYWRIGHT_BROWSERS_PATH", none);
    EXPECT_EQ(_browser_cache_roots().size(), 2u) << none;
  }
  env.set("PLAYWRIGHT_BROWSERS_PATH", "  ~/pw  ");
  env.set("LOCALAPPDATA", (root / "lad").string());
  env.set("XDG_CACHE_HOME", (root / "xdg").string());
  roots = _browser_cache_roots();
  EXPECT_EQ(roots,
            (std::vector<fs::path>{home / "pw", root / "lad" / "ms-playwright",
                                   home / "AppData" / "Local" / "ms-playwright", root / "xdg" / "ms-playwright"}));
}

TEST_F(Discovery, newest_revision_wins_and_ties_keep_root_order) {
  const fs::path a = root / "a", b = root / "b";
  touch(a / "chromium-1140" / "chrome-win64" / "chrome.exe");
  touch(a / "chromium-1169" / "chrome-win64" / "chrome.exe");
  touch(a / "chromium-1169" / "chrome-win" / "chrome.exe");
  touch(a / "chromium-word" / "chrome-linux" / "chrome");
  touch(a / "chromium_headless_shell-1200" / "chrome-linux" / "chrome");
  touch(a / "firefox-1500" / "firefox" / "firefox");
  fs::create_directories(a / "chromium-1300" / "empty");  // no executable: no candidate
  touch(b / "chromium-1169" / "chrome-linux" / "chrome");
  { std::ofstream(a / "chromium-1400") << "a file, not a build folder"; }

  auto candidates = _cached_chromium_candidates({a, b, root / "missing", a / "."});
  _rank_candidates(candidates);
  ASSERT_EQ(candidates.size(), 5u);
  EXPECT_EQ(candidates[0].first, 1169);
  EXPECT_EQ(candidates[0].second, (a / "chromium-1169" / "chrome-win64" / "chrome.exe").string());
  EXPECT_EQ(candidates[1].second, (a / "chromium-1169" / "chrome-win" / "chrome.exe").string());
  EXPECT_EQ(candidates[2].second, (b / "chromium-1169" / "chrome-linux" / "chrome").string());
  EXPECT_EQ(candidates[3].first, 1140);
  EXPECT_EQ(candidates[4].first, 0);
  EXPECT_EQ(candidates[4].second, (a / "chromium-word" / "chrome-linux" / "chrome").string());

  env.set("PLAYWRIGHT_BROWSERS_PATH", b.string());
  env.set("LOCALAPPDATA", root.string());  // root/ms-playwright does not exist
  EXPECT_EQ(_managed_chromium_executable(program(false)), (b / "chromium-1169" / "chrome-linux" / "chrome").string());
}

TEST_F(Discovery, empty_cache_gives_no_managed_browser_and_linux_has_no_chrome_channel) {
  EXPECT_EQ(_managed_chromium_executable(program(false)), std::nullopt);
  EXPECT_FALSE(_windows_chrome_exists());
  EXPECT_EQ(_default_browser_channel(true), std::nullopt);
  EXPECT_EQ(_default_browser_channel(false), std::nullopt);
  if (fs::is_regular_file("/usr/bin/chromium")) {
    EXPECT_EQ(_platform_browser_executable(), "/usr/bin/chromium");
  }
}

// Stands in for the pinned-browser provisioning, which has its own tests.
class RecordingPinnedBrowser : public PinnedBrowser {
 public:
  fs::path ensure_pinned(const fs::path& app_root, const std::function<bool()>&) override {
    calls.push_back("ensure:" + app_root.string());
    return app_root / "browser" / "chrome";
  }
  fs::path require_verified(const fs::path& app_root, const std::optional<std::string>& exe) override {
    calls.push_back("verify:" + exe.value_or("-"));
    return app_root / "browser" / "chrome";
  }
  std::vector<std::string> calls;
};

TEST_F(Discovery, packaged_program_takes_only_the_verified_pinned_build) {
  touch(root / "cache" / "chromium-1169" / "chrome-linux" / "chrome");
  env.set("PLAYWRIGHT_BROWSERS_PATH", (root / "cache").string());
  const Paths where = program(true);
  RecordingPinnedBrowser pinned;
  EXPECT_EQ(_managed_chromium_executable(where, pinned), (where.app_dir / "browser" / "chrome").string());
  EXPECT_EQ(pinned.calls, (std::vector<std::string>{"ensure:" + where.app_dir.string(),
                                                    "verify:" + (where.app_dir / "browser" / "chrome").string()}));
}

// The program's own gates: a packaged run launches the system chromium only as
// the pin in its program folder describes it, and refuses once the tree differs.
TEST_F(Discovery, packaged_program_launches_the_pinned_system_chromium_or_refuses) {
  const Paths where = program(true);
  const fs::path lib = root / "lib" / "chromium";
  for (const char* name : {"chromium", "icudtl.dat", "resources.pak", "v8_context_snapshot.bin", "locales/pt-BR.pak"})
    touch(lib / name);
  const fs::path driver = root / "node_modules" / "playwright-core";
  fs::create_directories(driver);
  std::ofstream(driver / "browsers.json")
      << R"({"browsers":[{"name":"chromium","revision":"1259","browserVersion":"160.0.8195.19"}]})";
  std::ofstream(driver / "package.json") << R"({"name":"playwright-core","version":"1.66.0"})";
  const auto code_of = [&] {
    try {
      _managed_chromium_executable(where);
    } catch (const pinned::BrowserBootstrapError& e) {
      return e.reason_code();
    }
    return std::string("launched");
  };
  // No pin in the program folder: nothing is launched.
  EXPECT_EQ(code_of(), "browser_integrity_failed");

  fs::create_directories(where.app_dir);
  std::ofstream(where.app_dir / "build_info.json") << pinned::make_system_pin(lib, driver, "156.0.8078.149").dump(1);
  EXPECT_EQ(_managed_chromium_executable(where), (lib / "chromium").string());
  EXPECT_EQ(program_pinned_browser()->require_verified(where.app_dir, (lib / "chromium").string()), lib / "chromium");

  std::ofstream(lib / "resources.pak") << "changed";
  EXPECT_EQ(code_of(), "browser_integrity_failed");
  EXPECT_THROW(program_pinned_browser()->require_verified(where.app_dir, (lib / "chromium").string()),
               pinned::BrowserBootstrapError);
}

}  // namespace
}  // namespace kvaro
