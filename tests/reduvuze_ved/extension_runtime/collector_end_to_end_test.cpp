// The whole road of one winning number, with Debian's chromium headed under Xvfb:
// a fixture table page on 127.0.0.1 opens a WebSocket to a test server that sends
// a Playtech round-over frame; the runtime copy of our extension, loaded into the
// browser, relays it to the live number source, and the number comes out of
// wait_for_new_result(). A forged POST without the secret never reaches the queue.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fmt/format.h>

#include "../../core/live_source/collector_test_support.hpp"
#include "core/live_source/live_number_source.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "websocket_test_server.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using pw::Deadline;

const char* kTablePage = R"(<!doctype html><html><body>
<div data-automation-locator="betPlace.straight-26" style="width:40px;height:30px">26</div>
<div data-automation-locator="betPlace.straight-0" style="width:40px;height:30px">0</div>
<div data-automation-locator="chip.5" style="width:20px;height:20px">5</div>
<script>
  const ws = new WebSocket("ws://127.0.0.1:WS_PORT/game?token=SEGREDO-DA-MESA");
  ws.binaryType = "arraybuffer";
  ws.onmessage = () => { window.received = (window.received || 0) + 1; };
</script></body></html>)";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kvaro-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
};

// The fixture table page, whose socket goes to `ws_port`.
struct TablePageServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  explicit TablePageServer(int ws_port) {
    server.Get("/table", [ws_port](const httplib::Request&, httplib::Response& res) {
      std::string html = kTablePage;
      html.replace(html.find("WS_PORT"), 7, std::to_string(ws_port));
      res.set_content(html, "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~TablePageServer() {
    server.stop();
    thread.join();
  }
};

TEST(CollectorEndToEnd, ExtensionRelaysATableSocketFrameToTheQueue) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the extension needs a headed browser";
  test::LogCapture log("core.live_source");
  TempDir temp;
  const fs::path& dir = temp.path;

  LiveNumberSourceOptions options;
  options.port = 0;
  LiveNumberSource source(options);
  ASSERT_TRUE(source.start());

  test::WebSocketTestServer sockets(
      {{true, std::string(std::begin(test::kPlaytechRoundOver26), std::end(test::kPlaytechRoundOver26))}});
  TablePageServer pages(sockets.port());

  const fs::path runtime = dir / "storage" / "single_extension";
  prepare_extension_runtime((fs::path(KVARO_SOURCE_DIR) / "extension").string(), runtime.string(), source.port(),
                            source.secret());

  auto driver = pw::Driver::start({pw::driver_cli_path(KVARO_SOURCE_DIR)}, Deadline::in(20s));
  pw::LaunchOptions launch;
  launch.user_data_dir = dir / "profile";
  launch.executable_path = "/usr/bin/chromium";
  launch.headless = false;
  launch.args = {"--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync"};
  for (auto& a : pw::extension_args(runtime)) launch.args.push_back(a);
  launch.ignore_default_args = {"--disable-extensions"};
  auto context = driver->chromium()->launch_persistent_context(launch, Deadline::in(30s));
  auto existing = context->pages();
  auto page = existing.empty() ? context->new_page(Deadline::in(10s)) : existing.front();
  page->navigate(fmt::format("http://127.0.0.1:{}/table", pages.port), pw::LoadState::load, Deadline::in(10s));

  const auto [number, waited] = source.wait_for_new_result(20.0);
  EXPECT_EQ(number, 26);
  EXPECT_GE(waited, 0.0);
  EXPECT_EQ(sockets.handshakes(), 1);
  auto status = source.status();
  EXPECT_GE(status["ws_open_count"].get<int>(), 1);
  EXPECT_EQ(status["result_count"], 1);
  EXPECT_EQ(status["refused_count"], 0);
  EXPECT_TRUE(log.has("live_source: WS aberto — ws://127.0.0.1:" + std::to_string(sockets.port()) + "/game"));
  EXPECT_FALSE(log.has("SEGREDO-DA-MESA"));

  // The page's structure arrives too (every 2 s): the table's bet spots.
  std::optional<nlohmann::ordered_json> live;
  for (auto until = std::chrono::steady_clock::now() + 6s; !live && std::chrono::steady_clock::now() < until;) {
    live = source.get_live_dom();
    if (!live) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["locators"].size(), 3u);
  EXPECT_EQ((*live)["locators"][0]["loc"], "betPlace.straight-26");
  EXPECT_EQ((*live)["top_geom"]["has_top"], true);

  // A forged frame without the secret, from a local process or from the page itself.
  httplib::Client forger("127.0.0.1", source.port());
  const std::string forged = R"({"kind":"msg","url":"","data":")" + test::kPlaytechCapture26 + "\"}";
  auto res = forger.Post("/frame", forged, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  const auto page_fetch = page->evaluate(
      "([url, body]) => fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body})"
      ".then(r => 'status ' + r.status, e => 'blocked')",
      pw::JsValue(pw::JsArray{source.collector_url(), forged}), Deadline::in(10s));
  // A web page's origin gets no CORS answer: the browser stops it at the preflight.
  EXPECT_EQ(page_fetch, pw::JsValue("blocked"));
  EXPECT_EQ(source.wait_for_new_result(0.5).first, std::nullopt);
  status = source.status();
  EXPECT_EQ(status["result_count"], 1);
  EXPECT_EQ(status["refused_count"], 1);

  // The extension's id is the one the collector answers CORS to.
  page->navigate("chrome-extension://" + std::string(kKvaroExtensionId) + "/manifest.json", pw::LoadState::load,
                 Deadline::in(10s));
  const auto text = page->evaluate("() => document.body.innerText", pw::JsUndefined{}, Deadline::in(5s));
  EXPECT_NE(text.as_string().find("\"Kvaro\""), std::string::npos);

  driver->stop();
  source.stop();
}

}  // namespace
}  // namespace kvaro
