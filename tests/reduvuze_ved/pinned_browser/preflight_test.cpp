// The preflight before a browser session opens: a private copy of the
// configuration that names the verified executable and no channel.
#include <gtest/gtest.h>

#include "reduvuze_ved/pinned_browser/preflight.hpp"
#include "support.hpp"

namespace kvaro::pinned {
namespace {

using namespace test;

struct Config {
  std::optional<std::string> channel;
  std::optional<std::string> executable_path;
  std::vector<std::string> args;
};

TEST(Preflight, CopyNamesTheVerifiedExecutable) {
  const fs::path app = frozen_app_root();
  EXPECT_TRUE(app.is_absolute());
  EXPECT_TRUE(fs::exists(app / "test_pinned_provisioning"));

  const Config given{"chrome", "/opt/other/chrome", {"--x"}};
  int polls = 0;
  try {
    prepare_config(given, [&] { return ++polls > 0; });
    FAIL();
  } catch (const BrowserBootstrapError& e) {
    EXPECT_EQ(e.reason_code(), "session_changed");
  }

  // A pin for this program folder (the test binary's), over a generated system tree.
  TempDir t;
  const fs::path root = t.path / "chromium";
  for (const char* f : {"chromium", "icudtl.dat", "resources.pak", "v8_context_snapshot.bin", "locales/pt-BR.pak"})
    write_file(root / f, f);
  write_file(t.path / "driver/browsers.json",
             R"({"browsers":[{"name":"chromium","revision":"1259","browserVersion":"160.0.8195.19"}]})");
  write_file(t.path / "driver/package.json", R"({"version":"1.66.0"})");
  write_manifest(app, make_system_pin(root, t.path / "driver", "158.0.1.2"));
  struct Remove {
    fs::path p;
    ~Remove() { fs::remove(p); }
  } remove{app / "build_info.json"};

  const Config a = prepare_config(given, {});
  const Config b = prepare_config(given, {});
  EXPECT_FALSE(a.channel);
  EXPECT_EQ(a.executable_path, (root / "chromium").string());
  EXPECT_EQ(a.args, given.args);
  EXPECT_EQ(b.executable_path, a.executable_path);
  EXPECT_EQ(given.channel, "chrome");
  EXPECT_EQ(given.executable_path, "/opt/other/chrome");
  EXPECT_EQ(require_verified(app, a.executable_path), root / "chromium");
}

}  // namespace
}  // namespace kvaro::pinned
