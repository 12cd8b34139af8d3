#include "core/live_source/routed_live_hub.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "collector_test_support.hpp"
#include "readers/log_sink.hpp"

namespace kvaro {
namespace routed_live_hub_cases {
namespace {

using nlohmann::json;

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  Lines() {
    set_reader_log_sink([this](ReaderLogLevel, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      lines.emplace_back(message);
    });
  }
  ~Lines() { set_reader_log_sink(nullptr); }
  bool has(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

RoutedLiveHubOptions test_options() {
  RoutedLiveHubOptions o;
  o.port = 0;
  o.secret = "s3cr3t-of-this-session";
  o.read_timeout = std::chrono::seconds(2);
  return o;
}

const std::string kEvolutionFrame =
    R"({"type":"roulette.winSpots","args":{"code":"20","description":"20 Black","result":[{"number":"20"}]}})";
const std::string kEvolutionUrl = "wss://babylon.evo-games.com/public/roulette/player/game/socket";

// Sends raw bytes to the hub and gives the status line of its answer.
std::string raw_exchange(int port, const std::string& request) {
  return test::status_line(test::raw_exchange(port, request));
}

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hub.start()); }
  void TearDown() override { hub.stop(); }

  httplib::Result post(const json& body, const std::string& path = "/frame", bool with_secret = true) {
    httplib::Client client("127.0.0.1", hub.port());
    httplib::Headers headers;
    if (with_secret) headers.emplace(std::string(kRoutedLiveSecretHeader), hub.secret());
    return client.Post(path, headers, body.dump(), "application/json");
  }
  std::string raw_post(const std::string& extra_headers, const std::string& body = "") {
    return raw_exchange(hub.port(), "POST /frame HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                        std::string(kRoutedLiveSecretHeader) + ": " + hub.secret() + "\r\n" +
                                        extra_headers + "\r\n" + body);
  }

  RoutedLiveNumberHub hub{test_options()};
};

TEST_F(HubTest, RoutesFramesBySourceIdAndDecodesThem) {
  const auto res = post({{"source_id", "mesa-1"}, {"kind", "msg"}, {"url", kEvolutionUrl}, {"data", kEvolutionFrame}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
  RoutedLiveNumberHandle& h = hub.handle("mesa-1");
  const auto [number, waited] = h.wait_for_new_result(5.0);
  EXPECT_EQ(number, 20);
  EXPECT_GE(waited, 0.0);
  const auto status = h.status();
  EXPECT_EQ(status["active_provider"], "evolution");
  EXPECT_EQ(status["result_count"], 1);
  EXPECT_EQ(h.status_text(), "Recebendo Evolution (mesa-1) - ultimo: 20.");
  EXPECT_EQ(hub.missing_source_count(), 0u);

  // Any path is a frame path.
  ASSERT_TRUE(post({{"source_id", "mesa-1"}, {"kind", "open"}, {"url", kEvolutionUrl}}, "/qualquer"));
  EXPECT_EQ(h.status()["ws_open_count"], 1);
}

TEST_F(HubTest, RefusesRequestsWithoutTheSecret) {
  auto res = post({{"source_id", "x"}, {"kind", "open"}}, "/frame", false);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  httplib::Client client("127.0.0.1", hub.port());
  res = client.Post("/frame", {{std::string(kRoutedLiveSecretHeader), hub.secret() + "x"}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(hub.refused_request_count(), 2u);
  EXPECT_EQ(hub.missing_source_count(), 0u);
  EXPECT_TRUE(hub.status()["handles"].empty());

  // A preflight carries no secret and routes nothing.
  res = client.Options("/anything");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_TRUE(res->body.empty());
}

TEST_F(HubTest, BodyLimitAndContentLength) {
  // Exactly the limit is read and routed.
  std::string body = R"({"source_id":"big","kind":"open"})";
  body.append(kRoutedLiveMaxBody - body.size(), ' ');
  httplib::Client client("127.0.0.1", hub.port());
  auto res = client.Post("/frame", {{std::string(kRoutedLiveSecretHeader), hub.secret()}}, body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(hub.handle("big").status()["ws_open_count"], 1);

  // One byte more is refused before the body is sent.
  EXPECT_EQ(raw_post("Content-Length: 4000001\r\n"), "HTTP/1.1 413 Payload Too Large");
  for (const char* bad : {"-5", "abc", "1e3", "+7", "0x10"}) {
    EXPECT_EQ(raw_post(std::string("Content-Length: ") + bad + "\r\n", "{}"), "HTTP/1.1 400 Bad Request") << bad;
  }
  EXPECT_EQ(hub.missing_source_count(), 0u);

  // A chunked body, and one that ends short of its length: refused, counted, never routed.
  EXPECT_EQ(raw_post("Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"), "HTTP/1.1 411 Length Required");
  const int short_body = test::connect_loopback(hub.port());
  const std::string cut = "POST /frame HTTP/1.1\r\nHost: x\r\n" + std::string(kRoutedLiveSecretHeader) + ": " +
                          hub.secret() + "\r\nContent-Length: 40\r\n\r\n{\"source_id\":\"s\"";
  (void)!write(short_body, cut.data(), cut.size());
  shutdown(short_body, SHUT_WR);
  char answer[64] = {};
  (void)!read(short_body, answer, sizeof answer - 1);
  close(short_body);
  EXPECT_EQ(test::status_line(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(hub.refused_body_count(), 2u);
  EXPECT_FALSE(hub.status()["handles"].contains("s"));

  // No Content-Length, an empty body, or a body that is not JSON: an empty frame.
  EXPECT_EQ(raw_post(""), "HTTP/1.1 204 No Content");
  EXPECT_EQ(raw_post("Content-Length: 0\r\n"), "HTTP/1.1 204 No Content");
  EXPECT_EQ(raw_post("Content-Length: 5\r\n", "nope!"), "HTTP/1.1 204 No Content");
  EXPECT_EQ(hub.missing_source_count(), 3u);
  EXPECT_EQ(hub.handle("unknown").status()["msg_count"], 3);

  // JSON that is no object is neither routed nor counted.
  EXPECT_EQ(raw_post("Content-Length: 2\r\n", "[]"), "HTTP/1.1 204 No Content");
  EXPECT_EQ(raw_post("Content-Length: 3\r\n", "\"x\""), "HTTP/1.1 204 No Content");
  EXPECT_EQ(hub.missing_source_count(), 3u);

  // Invalid UTF-8 is replaced, not refused.
  const std::string latin = "{\"source_id\":\"u\xff\",\"kind\":\"open\"}";
  EXPECT_EQ(raw_post("Content-Length: " + std::to_string(latin.size()) + "\r\n", latin), "HTTP/1.1 204 No Content");
  EXPECT_EQ(hub.handle("u\xEF\xBF\xBD").status()["ws_open_count"], 1);

  // A page frame whose locators are no list of records is answered 400.
  auto bad = post({{"source_id", "p"}, {"kind", "dom"}, {"data", json{{"locators", json::array({1, 2})}}}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(hub.handle("p").status()["dom_count"], 0);
}

TEST_F(HubTest, SourceIdSelection) {
  ASSERT_TRUE(post({{"source_id", "  a  "}, {"kind", "open"}}));
  ASSERT_TRUE(post({{"source_id", ""}, {"kvaro_source_id", "b"}, {"kind", "open"}}));
  ASSERT_TRUE(post({{"source_id", "   "}, {"kvaro_source_id", "c"}, {"kind", "open"}}));
  ASSERT_TRUE(post({{"kind", "open"}}));
  ASSERT_TRUE(post({{"source_id", "unknown"}, {"kind", "open"}}));
  ASSERT_TRUE(post({{"source_id", 7}, {"kind", "open"}}));
  // A repeated key means its last value.
  const std::string repeated = R"({"source_id":"z","source_id":"7","kind":"msg","kind":"open"})";
  EXPECT_NE(raw_post("Content-Length: " + std::to_string(repeated.size()) + "\r\n", repeated).find(" 204 "),
            std::string::npos);
  EXPECT_EQ(hub.missing_source_count(), 2u);
  const auto status = hub.status();
  std::vector<std::string> ids;
  for (const auto& [id, _] : status["handles"].items()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "unknown", "7"}));
  EXPECT_EQ(status["handles"]["unknown"]["ws_open_count"], 3);
  EXPECT_EQ(status["handles"]["7"]["ws_open_count"], 2);
  EXPECT_EQ(&hub.handle(""), &hub.handle("unknown"));
  EXPECT_NE(&hub.handle(" a "), &hub.handle("a"));
}

TEST(RoutedLiveHub, LifecycleAndBindFailure) {
  Lines lines;
  RoutedLiveNumberHub hub(test_options());
  RoutedLiveNumberHandle& h = hub.handle("t");
  EXPECT_FALSE(h.is_running());
  hub.stop();  // never started: stops the handles all the same
  EXPECT_TRUE(lines.has("routed_live: parado"));
  EXPECT_EQ(h.status_text(), "Desativado.");
  ASSERT_TRUE(h.start());
  EXPECT_TRUE(h.is_running());
  EXPECT_TRUE(hub.start());
  EXPECT_TRUE(lines.has("routed_live: ouvindo em http://127.0.0.1:"));

  RoutedLiveHubOptions taken = test_options();
  taken.port = hub.port();
  RoutedLiveNumberHub second(taken);
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.status()["running"].get<bool>());
  EXPECT_TRUE(lines.has(fmt::format("routed_live: nao consegui ouvir em 127.0.0.1:{} (", hub.port())));

  hub.stop();
  EXPECT_FALSE(h.is_running());
  EXPECT_TRUE(hub.start());
  EXPECT_EQ(&hub.handle("t"), &h);
  EXPECT_FALSE(h.is_running());  // stopped by the hub until its own start
  EXPECT_TRUE(h.start());
  EXPECT_TRUE(hub.handle("new").is_running());
  hub.stop();
}

// Handle behaviour without HTTP: frames are fed as the hub would feed them.
class HandleTest : public ::testing::Test {
 protected:
  RoutedLiveHubOptions options() {
    RoutedLiveHubOptions o = test_options();
    o.wall_clock = [this] { return now; };
    o.result_queue_capacity = 3;
    return o;
  }
  void SetUp() override { ASSERT_TRUE(hub.start()); }
  void TearDown() override { hub.stop(); }
  void socket_frame(RoutedLiveNumberHandle& h, std::string_view url, const std::string& data) {
    h.on_frame("msg", url, json(data));
  }

  double now = 1'700'000'000.0;
  RoutedLiveNumberHub hub{options()};
};

TEST_F(HandleTest, WaitingForNumbers) {
  auto& h = hub.handle("w");
  socket_frame(h, kEvolutionUrl, kEvolutionFrame);
  EXPECT_EQ(h.wait_for_new_result(0.0).first, std::nullopt);  // a zero time-out never takes
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto [n, waited] = h.wait_for_new_result(1.0);
  EXPECT_EQ(n, 20);
  EXPECT_GE(waited, 290.0);
  EXPECT_LT(waited, 2000.0);

  socket_frame(h, kEvolutionUrl, kEvolutionFrame);
  socket_frame(h, kEvolutionUrl, kEvolutionFrame);
  EXPECT_EQ(h.wait_for_new_result(1.0).first, 20);
  h.drain();
  EXPECT_EQ(h.wait_for_new_result(0.05).first, std::nullopt);

  // The queue is bounded: the oldest numbers go first.
  for (int k = 0; k < 5; ++k) socket_frame(h, kEvolutionUrl, kEvolutionFrame);
  EXPECT_EQ(h.dropped_results(), 2u);

  // A stop ends a wait at once and empties the queue.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    h.stop();
  });
  h.drain();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h.wait_for_new_result(10.0).first, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  stopper.join();
  const auto before = h.status();
  socket_frame(h, kEvolutionUrl, kEvolutionFrame);
  h.on_frame("open", kEvolutionUrl, json(""));
  h.on_frame("dom", "", json{{"locators", json::array()}});
  EXPECT_EQ(h.status(), before);
}

TEST_F(HandleTest, ProvidersAndStatusLines) {
  Lines lines;
  auto& h = hub.handle("s");
  EXPECT_EQ(h.status_text(), "Aguardando frames da extensao Kvaro.");
  EXPECT_TRUE(h.status()["seconds_since_last_frame"].is_null());
  h.on_frame("open", "wss://ws.casino-masked.example/socket?token=SEGREDO", json(""));
  EXPECT_TRUE(lines.has("routed_live[s]: WS aberto - wss://ws.casino-masked.example/socket"));
  EXPECT_FALSE(lines.has("SEGREDO"));
  EXPECT_EQ(h.status_text(), "Recebendo frames, mas nenhum socket suportado ainda.");
  now += 10.0;
  EXPECT_TRUE(h.status()["receiving"].get<bool>());
  now += 0.001;
  EXPECT_EQ(h.status_text(), "Extensao conectada - aguardando trafego do cassino.");

  socket_frame(h, "wss://live.skywindgroup.com/socket.io/", "2");
  EXPECT_EQ(h.status_text(), "Mesa Skywind detectada - aguardando o primeiro giro terminar.");
  socket_frame(h, kEvolutionUrl, "{}");
  const auto s = h.status();
  EXPECT_EQ(s["active_provider"], "evolution");
  EXPECT_EQ(s["providers_seen"], nlohmann::ordered_json::array({"evolution", "skywind"}));
  EXPECT_TRUE(s["playtech_seen"].get<bool>());
  EXPECT_EQ(s["msg_count"], 2);

  EXPECT_EQ(RoutedLiveNumberHandle::provider_label(std::nullopt), "Playtech");
  EXPECT_EQ(RoutedLiveNumberHandle::provider_label("EVOLUTION"), "Evolution");
  EXPECT_EQ(RoutedLiveNumberHandle::provider_label("pragmatic"), "Pragmatic");
  EXPECT_EQ(RoutedLiveNumberHandle::provider_label("ez-ugi live"), "Ez-Ugi Live");

  // A number read on a page whose provider was never detected reads as Playtech.
  auto& masked = hub.handle("m");
  socket_frame(masked, "", kEvolutionFrame);
  EXPECT_EQ(masked.status_text(), "Recebendo Playtech (m) - ultimo: 20.");
}

json page(const std::string& url, int bets, json extra = json::object()) {
  json p = extra;
  p["url"] = url;
  p["locators"] = json::array();
  for (int i = 0; i < bets; ++i) p["locators"].push_back({{"loc", "betPlace.s" + std::to_string(i)}, {"x", i}});
  p["locators"].push_back({{"loc", "chipsPanel.chip1"}});
  return p;
}

TEST_F(HandleTest, PageSnapshots) {
  Lines lines;
  auto& h = hub.handle("d");
  EXPECT_EQ(h.get_live_dom(), std::nullopt);
  h.on_frame("dom", "https://frame/x", json("not json"));
  EXPECT_TRUE(lines.has("routed_live[d]: DOM payload invalido ("));
  h.on_frame("dom", "", json("[1,2]"));
  EXPECT_EQ(h.status()["dom_count"], 0);

  h.on_frame("dom", "", page("https://top/", 0, {{"top", true}, {"sx", 10}, {"sy", 20}, {"dpr", 0}}));
  EXPECT_EQ(h.get_live_dom(), std::nullopt);  // no bet spots yet
  h.on_frame("dom", "", page("https://table/a", 12));
  now += 1;
  h.on_frame("dom", "", json(page("https://table/b", 12).dump()));  // as text
  auto live = h.get_live_dom();
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["table_url"], "https://table/a");  // equal counts: the earlier one
  EXPECT_EQ((*live)["top_geom"], (nlohmann::ordered_json{{"sx", 10}, {"sy", 20}, {"dpr", 1}, {"has_top", true}}));
  EXPECT_EQ((*live)["frames"], 3);
  h.on_frame("dom", "", page("https://table/b", 13));
  EXPECT_EQ((*h.get_live_dom())["table_url"], "https://table/b");
  EXPECT_EQ((*h.get_live_dom())["frames"], 3);  // the same address replaced its entry
  EXPECT_EQ(h.status()["dom_bet_count"], 3);

  now += 14.0;  // the first two are 15 s old: still fresh
  EXPECT_EQ((*h.get_live_dom(15.0))["frames"], 3);
  now += 0.5;
  live = h.get_live_dom(15.0);
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["frames"], 1);
  EXPECT_FALSE((*live)["top_geom"]["has_top"].get<bool>());
  EXPECT_TRUE((*live)["top_geom"]["sx"].is_null());

  // The store keeps the 64 most recent addresses; keys are cut to 200 characters.
  for (int i = 0; i < 65; ++i) h.on_frame("dom", "", page("https://f/" + std::to_string(i), i == 0 ? 40 : 1));
  EXPECT_EQ((*h.get_live_dom())["frames"], 64);
  EXPECT_NE((*h.get_live_dom())["table_url"], "https://f/0");
  const std::string long_url(300, 'u');
  h.on_frame("dom", long_url, json{{"locators", json::array({{{"loc", "betPlace.x"}}})}});
  h.on_frame("dom", long_url.substr(0, 200) + "different tail",
             json{{"locators", json::array({{{"loc", "betPlace.y"}}})}});
  EXPECT_EQ((*h.get_live_dom())["frames"], 64);
  EXPECT_THROW(h.on_frame("dom", "", json{{"locators", "x"}}), std::invalid_argument);
}

}  // namespace
}  // namespace routed_live_hub_cases
}  // namespace kvaro
