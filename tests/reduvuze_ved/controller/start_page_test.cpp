// A browser that opens straight on a table page: the page it starts on must be
// one the program's extension runs in, or the table's numbers never reach the
// collector. The browser's extension comes up while the first page may already
// be loading, so the launch is repeated until a lost race would have shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/casino_browser.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;

// One browser opened on the table, one round dealt: what the collector got
// (-1 for nothing within the limit) and whether the table frame had the relay.
struct Launch {
  int number = -1;
  bool relay = false;
};

Launch launch_on_table(int number) {
  test::CasinoBrowser b{test::CasinoBrowser::StartOnTable{"playtech"}};
  Launch got;
  if (!b.casino.wait_for_table("playtech", 30s)) return got;
  got.relay = b.eval_in(b.table_origin(), "() => window.__kvaroRelay === true") == pw::JsValue(true);
  b.casino.close_bets("playtech");
  b.casino.spin("playtech");
  b.casino.result("playtech", number);
  got.number = b.source->wait_for_new_result(15.0).first.value_or(-1);
  return got;
}

// Replaces `from` in the file at `path` by `to`; the file must hold it.
void patch(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  const auto at = s.find(from);
  if (at == std::string::npos) throw std::runtime_error("nothing to patch in " + path.string());
  s.replace(at, from.size(), to);
  std::ofstream(path, std::ios::trunc) << s;
}

// The program's extension as it is when the browser loads the first page before
// the extension is up: in the tab's first document and its frames nothing runs
// (no relay in the top document, nothing handed to the collector), and from the
// tab's first reload on it works as it always does. The race itself cannot be
// produced on demand, so this copy gives its outcome on every launch.
test::CasinoBrowser::PrepareExtension late_extension() {
  return [](const std::filesystem::path& target, const LiveNumberSource& source) {
    test::CasinoBrowser::own_extension()(target, source);
    patch(target / "relay.js", "if (window.__kvaroRelay) return;",
          "if (window.__kvaroRelay || (window === window.top && performance.navigation.type !== 1)) return;");
    patch(target / "bridge.js", "(() => {",
          "(() => {\n  if (window === window.top) chrome.runtime.sendMessage({ kind: \"nav\", "
          "data: performance.navigation.type }).catch(() => {});");
    patch(target / "background.js", "chrome.runtime.onMessage.addListener((frame, sender, sendResponse) => {",
          "const liveTabs = new Set();\n"
          "chrome.runtime.onMessage.addListener((frame, sender, sendResponse) => {\n"
          "  if (frame && frame.kind === \"nav\") { if (frame.data === 1 && sender.tab) "
          "liveTabs.add(sender.tab.id); return; }\n"
          "  if (!sender.tab || !liveTabs.has(sender.tab.id)) return;");
  };
}

TEST(ControllerStartPage, AStartPageLoadedBeforeTheExtensionIsReloadedOnceItRuns) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
  test::CasinoBrowser b{late_extension(), 1280, 720, test::CasinoBrowser::OfflineSite{false}, "playtech"};
  ASSERT_TRUE(b.casino.wait_for_table("playtech", 30s));
  EXPECT_EQ(b.eval_in("", "() => [window.__kvaroRelay === true, performance.navigation.type].join()").as_string(),
            "true,1");
  b.casino.close_bets("playtech");
  b.casino.spin("playtech");
  b.casino.result("playtech", 7);
  EXPECT_EQ(b.source->wait_for_new_result(15.0).first, 7);
}

TEST(ControllerStartPage, ATablePageOpenedAtLaunchRelaysItsNumbers) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
  constexpr int kBatches = 4;
  constexpr int kAtOnce = 2;
  int lost = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<std::future<Launch>> runs;
    for (int i = 0; i < kAtOnce; ++i) runs.push_back(std::async(std::launch::async, launch_on_table, 1 + i));
    for (int i = 0; i < kAtOnce; ++i) {
      const Launch got = runs[i].get();
      if (got.number != 1 + i) ++lost;
      EXPECT_EQ(got.number, 1 + i) << "batch " << batch << " browser " << i << " relay " << got.relay;
    }
  }
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace kvaro
