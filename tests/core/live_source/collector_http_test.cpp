// The live number source over real HTTP on 127.0.0.1: every answer of the
// collector, the secret, CORS, limits, concurrency and the lifecycle.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "collector_test_support.hpp"
#include "core/live_source/live_number_source.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::LogCapture;
using test::status_line;

LiveNumberSourceOptions options() {
  LiveNumberSourceOptions o;
  o.port = 0;
  o.read_timeout = 400ms;
  return o;
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(source->start()); }

  // A post as the extension makes it: the secret and (unless `headers` name
  // one, empty for none) the extension's Origin.
  httplib::Result post(const json& body, httplib::Headers headers = {}, const std::string& path = "/frame") {
    httplib::Client client("127.0.0.1", source->port());
    headers.emplace(std::string(kCollectorSecretHeader), source->secret());
    if (!headers.contains("Origin")) headers.emplace("Origin", std::string(kKvaroExtensionOrigin));
    if (headers.find("Origin")->second.empty()) headers.erase("Origin");
    return client.Post(path, headers, body.dump(), "application/json");
  }
  std::string raw(const std::string& head, const std::string& body = "", bool with_secret = true) {
    std::string request = "POST /frame HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (with_secret) request += std::string(kCollectorSecretHeader) + ": " + source->secret() + "\r\n";
    if (head.find("Origin:") == std::string::npos) request += "Origin: " + std::string(kKvaroExtensionOrigin) + "\r\n";
    return test::raw_exchange(source->port(), request + head + "\r\n" + body);
  }
  json frame(const std::string& data = test::kPlaytechCapture26) {
    return {{"kind", "msg"}, {"url", ""}, {"data", data}};
  }
  std::uint64_t count(const char* key) { return source->status()[key].get<std::uint64_t>(); }

  std::unique_ptr<LiveNumberSource> source = std::make_unique<LiveNumberSource>(options());
};

TEST_F(CollectorTest, PostedFrameReachesTheQueueAndCorsGoesOnlyToOurExtension) {
  auto res = post(frame(), {{"Origin", std::string(kKvaroExtensionOrigin)}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), kKvaroExtensionOrigin);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
  const auto [number, waited] = source->wait_for_new_result(2.0);
  EXPECT_EQ(number, 26);
  EXPECT_GE(waited, 0.0);

  // A web page's origin is refused even with the right secret, counted, never
  // taken in; so is a request without Origin (the extension always names
  // its own). Neither gets CORS headers.
  for (const std::string origin : {"https://casino.example", "null", "chrome-extension://outraextensao", ""}) {
    const std::uint64_t refused = count("refused_count");
    res = post(frame(), {{"Origin", origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << origin;
    EXPECT_EQ(count("refused_count"), refused + 1) << origin;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << origin;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Methods")) << origin;
  }

  // Any path is the frame path; OPTIONS needs no secret; other methods get 501.
  ASSERT_TRUE(post({{"kind", "open"}, {"url", "wss://x/y"}}, {}, "/qualquer/caminho"));
  EXPECT_EQ(count("ws_open_count"), 1u);
  httplib::Client client("127.0.0.1", source->port());
  res = client.Options("/anything", {{"Origin", std::string(kKvaroExtensionOrigin)}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
  res = client.Options("/anything", {{"Origin", "https://casino.example"}});
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  res = client.Get("/frame", {{"Origin", std::string(kKvaroExtensionOrigin)}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 501);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(count("msg_count"), 1u);  // only the extension's own post was taken
}

TEST_F(CollectorTest, RequestsWithoutTheSecretAreRefusedCountedAndNeverQueued) {
  httplib::Client client("127.0.0.1", source->port());
  std::string wrong = source->secret();
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  const std::vector<httplib::Headers> attempts = {{},
                                                  {{std::string(kCollectorSecretHeader), wrong}},
                                                  {{std::string(kCollectorSecretHeader), ""}},
                                                  {{std::string(kCollectorSecretHeader), source->secret() + "0"}}};
  for (const auto& headers : attempts) {
    auto res = client.Post("/frame", headers, frame().dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  EXPECT_EQ(status_line(raw("Content-Length: 4000001\r\n", "", false)), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(count("refused_count"), 5u);
  EXPECT_EQ(count("msg_count"), 0u);
  EXPECT_EQ(count("result_count"), 0u);
  EXPECT_EQ(source->wait_for_new_result(0.2).first, std::nullopt);
}

TEST_F(CollectorTest, BodyLimitContentLengthAndBodiesThatAreNoObject) {
  // Exactly the limit is read and taken in.
  std::string body = frame().dump();
  body.append(kCollectorMaxBody - body.size(), ' ');
  httplib::Client client("127.0.0.1", source->port());
  auto res = client.Post(
      "/frame",
      {{std::string(kCollectorSecretHeader), source->secret()}, {"Origin", std::string(kKvaroExtensionOrigin)}}, body,
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(source->wait_for_new_result(2.0).first, 26);

  // One byte more is refused before the body is sent, with CORS for our extension.
  const std::string too_big = raw("Origin: " + std::string(kKvaroExtensionOrigin) + "\r\nContent-Length: 4000001\r\n");
  EXPECT_EQ(status_line(too_big), "HTTP/1.1 413 Payload Too Large");
  EXPECT_NE(too_big.find("Access-Control-Allow-Origin: " + std::string(kKvaroExtensionOrigin)), std::string::npos);
  for (const char* bad : {"-5", "abc", "1e3", "+7", "0x10"}) {
    EXPECT_EQ(status_line(raw(std::string("Content-Length: ") + bad + "\r\n", "{}")), "HTTP/1.1 400 Bad Request")
        << bad;
  }
  EXPECT_EQ(count("msg_count"), 1u);

  // JSON that is no object: 400 with CORS, nothing taken in.
  for (const std::string not_object : {"[]", "\"x\"", "5", "null"}) {
    const std::string answer = raw("Origin: " + std::string(kKvaroExtensionOrigin) +
                                       "\r\nContent-Length: " + std::to_string(not_object.size()) + "\r\n",
                                   not_object);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request") << not_object;
    EXPECT_NE(answer.find("Access-Control-Allow-Methods: POST, OPTIONS"), std::string::npos);
  }
  EXPECT_EQ(count("msg_count"), 1u);

  // No body, an empty one, or one that is not JSON: the empty envelope (kind "?").
  EXPECT_EQ(status_line(raw("")), "HTTP/1.1 204 No Content");
  EXPECT_EQ(status_line(raw("Content-Length: 0\r\n")), "HTTP/1.1 204 No Content");
  EXPECT_EQ(status_line(raw("Content-Length: 5\r\n", "nope!")), "HTTP/1.1 204 No Content");
  // Declared longer than sent: refused when the deadline passes, counted, nothing taken in.
  EXPECT_EQ(status_line(raw("Content-Length: 50\r\n", "{\"kind\":")), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(count("refused_body_count"), 1u);
  EXPECT_EQ(count("msg_count"), 4u);
  EXPECT_EQ(count("result_count"), 1u);
}

// Envelopes are read from the parser's tape when they can be and from a whole
// document otherwise; both roads must read every envelope alike.
TEST_F(CollectorTest, EnvelopesReadAlikeOnEveryRoad) {
  const std::string f = "\"" + test::kPlaytechCapture26 + "\"";
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  struct Case {
    std::string body;
    std::optional<int> number;
    int messages, opens;
  } cases[] = {
      {"{\"kind\":\"msg\",\"data\":\"x\",\"data\":" + f + "}", 26, 1, 0},            // a repeated key: its last value
      {"{\"kind\":\"msg\",\"data\":" + f + ",\"data\":\"x\"}", std::nullopt, 1, 0},  // ... also when it is no frame
      {"{\"kind\":5,\"url\":\"\",\"data\":" + f + "}", 26, 1, 0},                    // a kind that is no text
      {"{\"kind\":\"msg\",\"url\":\"wss://a\xff\xfe/x\",\"data\":" + f + "}", 26, 1, 0},  // invalid UTF-8 replaced
      {"{\"kind\":\"msg\",\"big\":123456789012345678901234567890,\"data\":" + f + "}", 26, 1, 0},
      {"{\"kind\":\"msg\",\"x\":" + deep + ",\"data\":" + f + "}", std::nullopt, 1, 0},  // too deep: empty envelope
      {"{\"kind\":\"msg\",\"data\":" + f + "} x", std::nullopt, 1, 0},                   // trailing bytes: not JSON
      {"{\"kind\":\"msg\"}", std::nullopt, 1, 0},                                        // no data
      {"{\"kind\":\"msg\",\"data\":{\"number\":7}}", std::nullopt, 1, 0},                // data that is no text
      {"{\"kind\":\"open\",\"url\":\"wss://ws.example/socket\"}", std::nullopt, 0, 1},
  };
  std::uint64_t messages = 0, opens = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string answer = raw("Content-Length: " + std::to_string(c.body.size()) + "\r\n", c.body);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 204 No Content");
    EXPECT_EQ(source->wait_for_new_result(c.number ? 2.0 : 0.05).first, c.number);
    messages += static_cast<std::uint64_t>(c.messages);
    opens += static_cast<std::uint64_t>(c.opens);
    EXPECT_EQ(count("msg_count"), messages);
    EXPECT_EQ(count("ws_open_count"), opens);
  }
}

TEST_F(CollectorTest, ConcurrentPostersLoseNothing) {
  constexpr int kThreads = 8, kEach = 40;
  source->stop();
  LiveNumberSourceOptions o = options();
  o.result_queue_capacity = kThreads * kEach;
  source = std::make_unique<LiveNumberSource>(o);
  ASSERT_TRUE(source->start());
  std::atomic<int> ok{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      httplib::Client client("127.0.0.1", source->port());
      for (int i = 0; i < kEach; ++i) {
        auto res = client.Post(
            "/frame",
            {{std::string(kCollectorSecretHeader), source->secret()}, {"Origin", std::string(kKvaroExtensionOrigin)}},
            frame().dump(), "application/json");
        if (res && res->status == 204) ++ok;
      }
    });
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(count("msg_count"), static_cast<std::uint64_t>(kThreads * kEach));
  int taken = 0;
  while (source->wait_for_new_result(0.0001).first || source->wait_for_new_result(0.05).first) ++taken;
  EXPECT_EQ(taken, kThreads * kEach);
}

TEST_F(CollectorTest, StalledClientsTimeOutAndDoNotBlockTheCollector) {
  source->stop();
  LiveNumberSourceOptions o = options();
  o.request_threads = 1;
  source = std::make_unique<LiveNumberSource>(o);
  ASSERT_TRUE(source->start());
  // A client that sends half a request and then nothing holds the only thread
  // until the read time-out.
  const int stalled = test::connect_loopback(source->port());
  ASSERT_GE(stalled, 0);
  const std::string half = "POST /frame HTTP/1.1\r\nHost: x\r\n";
  (void)!write(stalled, half.data(), half.size());
  std::this_thread::sleep_for(50ms);
  const auto t0 = std::chrono::steady_clock::now();
  auto res = post(frame());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // The server gave up on it and closed the connection (an error answer may come first).
  char buf[256];
  ssize_t n;
  std::string answer;
  while ((n = read(stalled, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(answer.find("204"), std::string::npos);
  close(stalled);
}

TEST_F(CollectorTest, TheQueueIsBoundedAndDropsAreCounted) {
  LogCapture log("core.live_source");
  source->stop();
  LiveNumberSourceOptions o = options();
  o.result_queue_capacity = 3;
  source = std::make_unique<LiveNumberSource>(o);
  ASSERT_TRUE(source->start());
  const std::vector<std::string> frames = {"Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEH4=",   // 26
                                           "Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBQoDEIYB",   // 34
                                           "Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEGQ=",   // 0
                                           "Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBQoDEIgB",   // 36
                                           "Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEH4="};  // 26
  for (const auto& f : frames) ASSERT_EQ(post(frame("[b64]" + f))->status, 204);
  EXPECT_EQ(count("result_count"), 5u);
  EXPECT_EQ(count("dropped_results"), 2u);
  EXPECT_TRUE(log.has("WARNING|live_source: fila de números cheia; 1 número(s) antigo(s) descartado(s)"));
  std::vector<int> got;
  while (auto n = source->wait_for_new_result(0.05).first) got.push_back(*n);
  EXPECT_EQ(got, (std::vector<int>{0, 36, 26}));
  EXPECT_EQ(source->status()["last_number"], 26);
}

TEST(CollectorLifecycle, StartStopRestartAndBindFailure) {
  LogCapture log("core.live_source");
  LiveNumberSource source(options());
  EXPECT_EQ(source.status_text(), "Desativado.");
  source.stop();  // never started: logs the counters and ends waits at once
  EXPECT_TRUE(log.has("INFO|live_source: parado (msgs=0, resultados=0, dom=0, dom_bet=0)"));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(source.wait_for_new_result(5.0), (std::pair<std::optional<int>, double>{std::nullopt, 0.0}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  ASSERT_TRUE(source.start());
  const int port = source.port();
  EXPECT_GT(port, 0);
  EXPECT_EQ(source.collector_url(), fmt::format("http://127.0.0.1:{}/frame", port));
  EXPECT_TRUE(log.has(fmt::format("INFO|live_source: ouvindo em http://127.0.0.1:{}/frame", port)));
  EXPECT_TRUE(source.start());
  EXPECT_TRUE(source.status()["running"].get<bool>());
  EXPECT_EQ(source.status_text(), "Aguardando a extensao Kvaro (carregue-a no Chrome e abra o cassino).");

  // The port is taken: the failure names the port that was asked for.
  LiveNumberSourceOptions taken = options();
  taken.port = port;
  LiveNumberSource second(taken);
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.is_running());
  EXPECT_TRUE(log.has(fmt::format("ERROR|live_source: não consegui ouvir em 127.0.0.1:{} (", port)));
  EXPECT_TRUE(log.has("Outro coletor já está usando a porta?"));

  // A stop ends a wait; queued numbers stay for after the next start.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    source.stop();
  });
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(source.wait_for_new_result(10.0).first, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 1s);
  stopper.join();
  EXPECT_FALSE(source.is_running());
  source._on_frame("msg", "", json(test::kPlaytechCapture26));
  source._on_frame("msg", "", json(test::kPlaytechCapture26));
  EXPECT_EQ(source.wait_for_new_result(1.0).first, std::nullopt);

  // Restart on the same port: the counters and the queue continue.
  ASSERT_TRUE(source.start());
  EXPECT_EQ(source.port(), port);
  EXPECT_EQ(source.wait_for_new_result(1.0).first, 26);
  EXPECT_EQ(source.status()["result_count"], 2);
  source.stop();
}

TEST(CollectorLifecycle, NoFrameIsTakenInAfterStopReturns) {
  LiveNumberSource source(options());
  ASSERT_TRUE(source.start());
  std::atomic<bool> done{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 6; ++t) {
    posters.emplace_back([&] {
      while (!done) {
        httplib::Client client("127.0.0.1", source.port());
        client.set_connection_timeout(0, 200'000);
        client.Post(
            "/frame",
            {{std::string(kCollectorSecretHeader), source.secret()}, {"Origin", std::string(kKvaroExtensionOrigin)}},
            json{{"kind", "open"}, {"url", "wss://t/"}}.dump(), "application/json");
      }
    });
  }
  std::this_thread::sleep_for(150ms);
  source.stop();
  const auto at_stop = source.status()["ws_open_count"].get<std::uint64_t>();
  EXPECT_GT(at_stop, 0u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(source.status()["ws_open_count"].get<std::uint64_t>(), at_stop);
  done = true;
  for (auto& t : posters) t.join();
}

// The inodes of this process's sockets bound to 127.0.0.1:`port` (the collector's
// listening socket and the connections it accepted).
std::set<ino_t> sockets_on_port(int port) {
  std::set<ino_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    sockaddr_in local{};
    socklen_t size = sizeof local;
    struct stat st {};
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port || fstat(fd, &st) != 0)
      continue;
    out.insert(st.st_ino);
  }
  return out;
}

// A process started while the collector serves (the browser's driver is one) takes
// none of its sockets, whoever starts it: once the collector stops, the port is free
// for the next one, and no connection of it lives on in the child.
TEST(CollectorLifecycle, AProcessStartedWhileItServesKeepsNoneOfItsSockets) {
  auto source = std::make_unique<LiveNumberSource>(options());
  ASSERT_TRUE(source->start());
  const int port = source->port();
  // A connection the collector holds, its request not complete yet.
  const int client = test::connect_loopback(port);
  ASSERT_GE(client, 0);
  const std::string head = "POST /frame HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(write(client, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::set<ino_t> ours;
  for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
    ours = sockets_on_port(port);
    if (ours.size() >= 2) break;  // listening and accepted
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(ours.size(), 2u);
  // Started the plainest way, with every descriptor that is not close-on-exec.
  pid_t child = -1;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  std::vector<std::string> held;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
    // A descriptor the starting program opens and closes itself (the loader's) can be
    // gone between the listing and the read; an inherited one stays until it exits.
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(e.path(), gone).string();
    if (gone) continue;
    for (const ino_t inode : ours)
      if (target == "socket:[" + std::to_string(inode) + "]") held.push_back(e.path().filename().string());
  }
  EXPECT_TRUE(held.empty()) << "the child holds descriptors " << ::testing::PrintToString(held);
  source->stop();
  source.reset();
  LiveNumberSourceOptions same = options();
  same.port = port;
  LiveNumberSource next(same);
  EXPECT_TRUE(next.start()) << "the port is still held";
  close(client);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// Clients that keep sending a byte now and then never hit the read time-out;
// stop() must still end their requests instead of waiting on them.
TEST(CollectorLifecycle, StopEndsRequestsOfClientsThatKeepTrickling) {
  LiveNumberSource source(options());
  ASSERT_TRUE(source.start());
  std::atomic<bool> done{false};
  const auto trickle = [&](std::string head, std::string tail) {
    const int fd = test::connect_loopback(source.port());
    if (fd < 0) return;
    (void)!write(fd, head.data(), head.size());
    for (std::size_t i = 0; !done; i = (i + 1) % tail.size()) {
      if (send(fd, &tail[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(100ms);
    }
    close(fd);
  };
  const std::string secret = std::string(kCollectorSecretHeader) + ": " + source.secret() + "\r\n";
  std::vector<std::thread> clients;
  // One in the head of its request, one in a declared body.
  clients.emplace_back(trickle, "POST /frame HTTP/1.1\r\nHost: x\r\n", "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
  clients.emplace_back(trickle, "POST /frame HTTP/1.1\r\nHost: x\r\n" + secret + "Content-Length: 100000\r\n\r\n", " ");
  std::this_thread::sleep_for(600ms);
  const auto t0 = std::chrono::steady_clock::now();
  source.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  done = true;
  for (auto& t : clients) t.join();
}

}  // namespace
}  // namespace kvaro
