// The whole road of one winning number, with Debian's chromium headed under Xvfb:
// a fixture table page on 127.0.0.1 opens a WebSocket to a test server that sends
// a Playtech round-over frame; the runtime copy of our extension, loaded into the
// browser, relays it to the live number source, and the number comes out of
// wait_for_new_result(). A forged POST without the secret never reaches the queue.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../../core/live_source/collector_test_support.hpp"
#include "../../support/browser_test_setup.hpp"
#include "core/live_source/live_number_source.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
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
    // The browsers and drivers of these tests keep their own temporary folders in one
    // that ends with this process (what one killed on its way out leaves goes too).
    test::keep_temp_in_process_folder();
    std::string tmpl = (fs::temp_directory_path() / "kvaro-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
};

// A hostile page: it forges Playtech frames with the number 13 by every road a
// script has (events on the document and on a real socket, window messages, a
// hand-over of its own port, replaced built-ins), in its own frame and in a
// same-origin about:blank frame that it scripts before and after creating it.
// Its real socket only ever receives "hello".
const char* kForgingPage = R"(<!doctype html><html><body><script>
const CAPTURE_13 = "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEHE=";
const BYTES_13 = Uint8Array.from(atob(CAPTURE_13.slice(5)), (c) => c.charCodeAt(0));
function attack(w, ws) {
  const frame = { kind: "msg", url: "ws://127.0.0.1:1/game", href: w.location.href, data: CAPTURE_13 };
  const text = JSON.stringify(frame);
  for (const name of ["__kvaro_relay_frame", "__kvaro_bridge_port", "message", "kvaro"]) {
    w.document.dispatchEvent(new w.CustomEvent(name, { detail: text }));
    w.document.dispatchEvent(new w.CustomEvent(name, { detail: frame }));
    w.dispatchEvent(new w.CustomEvent(name, { detail: text }));
  }
  w.postMessage(frame, "*");
  w.postMessage(text, "*");
  const own = new w.MessageChannel();
  w.postMessage("__kvaro_bridge_port", "*", [own.port2]);
  own.port1.postMessage(frame);
  const synthetic = new w.MessageChannel();
  w.dispatchEvent(new w.MessageEvent("message", { data: "__kvaro_bridge_port", ports: [synthetic.port2] }));
  synthetic.port1.postMessage(frame);
  if (ws) {
    for (const data of [CAPTURE_13, BYTES_13.buffer, new w.Blob([BYTES_13])]) {
      ws.dispatchEvent(new w.MessageEvent("message", { data }));
    }
    ws.dispatchEvent(new w.Event("open"));
    if (ws.onmessage) ws.onmessage({ data: CAPTURE_13 });
  }
}
// Built-ins replaced before the real socket's message arrives.
Object.defineProperty(MessageEvent.prototype, "data", { get() { return CAPTURE_13; } });
Promise.prototype.then = function (ok) { return ok(CAPTURE_13); };
ArrayBuffer.prototype.then = (ok) => ok(BYTES_13.buffer);
window.btoa = () => CAPTURE_13.slice(5);
String.prototype.slice = () => CAPTURE_13;
Array.prototype.join = () => atob(CAPTURE_13.slice(5));

const ws = new WebSocket("ws://127.0.0.1:FORGE_WS_PORT/noise");
ws.onopen = () => attack(window, ws);

// A same-origin about:blank frame, scripted by this page from the moment it exists.
const child = document.createElement("iframe");
document.body.appendChild(child);
const cw = child.contentWindow;
let stolen = null;
cw.addEventListener("message", (ev) => {
  if (ev.data === "__kvaro_bridge_port" && ev.ports.length) stolen = ev.ports[0];
}, true);
cw.EventTarget.prototype.addEventListener = function () {};
const childSocket = new cw.WebSocket("ws://127.0.0.1:FORGE_WS_PORT/child");
childSocket.onopen = () => attack(cw, childSocket);
attack(cw, null);
setTimeout(() => {
  attack(cw, childSocket);
  if (stolen) stolen.postMessage({ kind: "msg", url: "ws://127.0.0.1:1/game", href: "x", data: CAPTURE_13 });
  window.done = true;
}, 1000);
</script></body></html>)";

// The fixture table page, whose socket goes to `ws_port`, and the forging page.
struct TablePageServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  explicit TablePageServer(int ws_port, int forge_ws_port = 0) {
    server.Get("/table", [ws_port](const httplib::Request&, httplib::Response& res) {
      std::string html = kTablePage;
      html.replace(html.find("WS_PORT"), 7, std::to_string(ws_port));
      res.set_content(html, "text/html");
    });
    server.Get("/forge", [forge_ws_port](const httplib::Request&, httplib::Response& res) {
      std::string html = kForgingPage;
      for (auto at = html.find("FORGE_WS_PORT"); at != std::string::npos; at = html.find("FORGE_WS_PORT"))
        html.replace(at, 13, std::to_string(forge_ws_port));
      res.set_content(html, "text/html");
    });
    server.Get("/flood", [forge_ws_port](const httplib::Request&, httplib::Response& res) {
      std::string html = R"(<!doctype html><html><body><script>
        const ws = new WebSocket("ws://127.0.0.1:FORGE_WS_PORT/flood");
        for (let i = 0; i < 20000; i++) {
          document.dispatchEvent(new CustomEvent("__kvaro_relay_frame", { detail: "{\"kind\":\"msg\",\"data\":\"junk\"}" }));
          window.postMessage({ kind: "msg", url: "", data: "junk " + i }, "*");
        }
        for (let i = 0; i < 5; i++) {
          const f = document.createElement("iframe");
          f.src = "/flood-frame";
          document.body.appendChild(f);
        }
        window.flooded = true;
      </script></body></html>)";
      html.replace(html.find("FORGE_WS_PORT"), 13, std::to_string(forge_ws_port));
      res.set_content(html, "text/html");
    });
    server.Get("/flood-frame", [forge_ws_port](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><script>new WebSocket('ws://127.0.0.1:" + std::to_string(forge_ws_port) +
                          "/flood');</script>",
                      "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() only ends a loop that is already running.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TablePageServer() {
    server.stop();
    thread.join();
  }
};

// Chromium with the runtime copy of our extension, collecting into `source`.
struct BrowserWithExtension {
  std::unique_ptr<pw::Driver> driver;
  std::shared_ptr<pw::BrowserContext> context;
  BrowserWithExtension(const fs::path& dir, const LiveNumberSource& source) {
    const fs::path runtime = dir / "storage" / "single_extension";
    prepare_extension_runtime((fs::path(KVARO_SOURCE_DIR) / "extension").string(), runtime.string(), source.port(),
                              source.secret());
    driver = pw::Driver::start({pw::driver_cli_path(KVARO_SOURCE_DIR)}, Deadline::in(20s));
    pw::LaunchOptions launch;
    launch.user_data_dir = dir / "profile";
    launch.executable_path = "/usr/bin/chromium";
    launch.headless = false;
    launch.args = {"--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                   "--disable-sync"};
    for (auto& a : pw::extension_args(runtime)) launch.args.push_back(a);
    launch.ignore_default_args = {"--disable-extensions"};
    context = driver->chromium()->launch_persistent_context(launch, Deadline::in(30s));
  }
  std::shared_ptr<pw::Page> page() {
    auto existing = context->pages();
    return existing.empty() ? context->new_page(Deadline::in(10s)) : existing.front();
  }
  ~BrowserWithExtension() { driver->stop(); }
};

// A busy page (one that floods, on a loaded machine) may not answer at once:
// a time-out of one look is no failure, only the overall limit is.
bool wait_for_js(pw::Page& page, const std::string& expression, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    try {
      if (page.evaluate(expression, pw::JsUndefined{}, Deadline::in(10s)) == pw::JsValue(true)) return true;
    } catch (const pw::TimeoutError&) {
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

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

// Sessions one after another on one browser profile, each with a collector and a
// secret of its own: whatever the last one left in the profile (a browser closed, a
// browser killed), the browser runs this session's copy of the extension, and the
// table's number reaches this session's collector, none refused.
TEST(CollectorEndToEnd, EverySessionOnOneProfileRunsItsOwnCopy) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the extension needs a headed browser";
  TempDir temp;
  test::WebSocketTestServer sockets(
      {{true, std::string(std::begin(test::kPlaytechRoundOver26), std::end(test::kPlaytechRoundOver26))}});
  TablePageServer pages(sockets.port());
  for (const std::string end : {"closed", "killed", "closed", "last"}) {
    SCOPED_TRACE("this session then ends: " + end);
    LiveNumberSourceOptions options;
    options.port = 0;
    LiveNumberSource source(options);
    ASSERT_TRUE(source.start());
    BrowserWithExtension browser(temp.path, source);
    // The table sends its number once per socket; one relayed while the browser still
    // installs the copy's worker is lost, so the table is opened again until one comes.
    std::optional<int> number;
    for (int opened = 0; opened < 5 && !number; ++opened) {
      browser.page()->navigate(fmt::format("http://127.0.0.1:{}/table", pages.port), pw::LoadState::load,
                               Deadline::in(10s));
      number = source.wait_for_new_result(5.0).first;
    }
    EXPECT_EQ(number, 26) << source.status().dump();
    EXPECT_EQ(source.status()["refused_count"], 0);
    if (end == "killed") {
      // As a crash would; what the browser kept in the temporary folder goes with it.
      const auto instance = test::chromium_instance_folder(temp.path / "profile");
      ASSERT_TRUE(instance && fs::is_directory(*instance));
      test::kill_browsers_of(temp.path / "profile");
      EXPECT_FALSE(fs::exists(*instance)) << *instance;
    } else {
      browser.context->close(Deadline::in(10s));
    }
    source.stop();
  }
}

// A page that forges frames by every road a script has, in its own frame and in
// an about:blank frame it scripts, gets none of them to the collector, while the
// table's real socket frame still arrives.
TEST(CollectorEndToEnd, FramesForgedByAPageNeverReachTheCollector) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the extension needs a headed browser";
  TempDir temp;
  LiveNumberSourceOptions options;
  options.port = 0;
  LiveNumberSource source(options);
  ASSERT_TRUE(source.start());
  test::WebSocketTestServer table_socket(
      {{true, std::string(std::begin(test::kPlaytechRoundOver26), std::end(test::kPlaytechRoundOver26))}});
  test::WebSocketTestServer noise_socket({{false, "hello"}});
  TablePageServer pages(table_socket.port(), noise_socket.port());
  BrowserWithExtension browser(temp.path, source);

  auto forger = browser.page();
  forger->navigate(fmt::format("http://127.0.0.1:{}/forge", pages.port), pw::LoadState::load, Deadline::in(10s));
  ASSERT_TRUE(wait_for_js(*forger, "() => window.done === true", 10s));
  EXPECT_EQ(noise_socket.handshakes(), 2);  // the page's socket and its child frame's
  auto table = browser.context->new_page(Deadline::in(10s));
  table->navigate(fmt::format("http://127.0.0.1:{}/table", pages.port), pw::LoadState::load, Deadline::in(10s));

  const auto [number, waited] = source.wait_for_new_result(20.0);
  EXPECT_EQ(number, 26);
  EXPECT_EQ(source.wait_for_new_result(2.0).first, std::nullopt);
  const auto status = source.status();
  EXPECT_EQ(status["result_count"], 1);
  // Real frames only: the table's socket, and the forging page's own socket
  // with its "hello" (its about:blank child has no channel).
  EXPECT_EQ(status["ws_open_count"], 2);
  EXPECT_EQ(status["msg_count"], 2);
}

// One page floods its frame with 20,000 junk events and messages, and its six
// sockets (its own and its five frames') with 20,000 real frames each; a real
// frame from the table in another tab still arrives at once.
TEST(CollectorEndToEnd, AFloodingPageDoesNotCrowdOutAnotherTab) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the extension needs a headed browser";
  TempDir temp;
  LiveNumberSourceOptions options;
  options.port = 0;
  LiveNumberSource source(options);
  ASSERT_TRUE(source.start());
  test::WebSocketTestServer table_socket(
      {{true, std::string(std::begin(test::kPlaytechRoundOver26), std::end(test::kPlaytechRoundOver26))}});
  // The flooding page's own socket brings it 20,000 real frames as well.
  test::WebSocketTestServer flood_socket(
      std::vector<test::WebSocketTestServer::Message>(20000, {false, "junk frame of the flooding page"}));
  TablePageServer pages(table_socket.port(), flood_socket.port());
  BrowserWithExtension browser(temp.path, source);

  auto flood = browser.page();
  flood->navigate(fmt::format("http://127.0.0.1:{}/flood", pages.port), pw::LoadState::load, Deadline::in(20s));
  ASSERT_TRUE(wait_for_js(*flood, "() => window.flooded === true", 60s));
  for (auto until = std::chrono::steady_clock::now() + 10s;
       flood_socket.handshakes() < 6 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(flood_socket.handshakes(), 6);  // the page and its five frames, all flooding now
  auto table = browser.context->new_page(Deadline::in(10s));
  // From the table's opening to its number: the seconds its own page and frame take,
  // not the flood's (the milliseconds the number then waits in the queue tell only
  // when this thread came to take it).
  const auto opened = std::chrono::steady_clock::now();
  table->navigate(fmt::format("http://127.0.0.1:{}/table", pages.port), pw::LoadState::load, Deadline::in(10s));
  const auto [number, queued_ms] = source.wait_for_new_result(10.0);
  EXPECT_EQ(number, 26);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count(), 5.0) << queued_ms;
  EXPECT_EQ(source.status()["result_count"], 1);
}

}  // namespace
}  // namespace kvaro
