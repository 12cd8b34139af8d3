// The collector's HTTP server under hostile clients, over real loopback sockets:
// clients that trickle their headers, header floods, bodies with a transfer
// coding or short of their length, a slow body handler, and connection bursts.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "collector_test_support.hpp"
#include "core/live_source/collector_http.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kTestSecret[] = "0123456789abcdef0123456789abcdef";

// A server whose body handler counts the bodies it is given.
struct TestServer {
  explicit TestServer(CollectorHttpOptions options = {}, std::function<int(std::string)> handler = {}) {
    options.secret = kTestSecret;
    options.thread_name = "CollectorTest";
    server = std::make_unique<CollectorHttpServer>(std::move(options),
                                                   CollectorHttpServer::Hooks{
                                                       .on_body =
                                                           [this, handler](std::string body) {
                                                             ++bodies;
                                                             return handler ? handler(std::move(body)) : 204;
                                                           },
                                                       .on_refused = [this] { ++refused; },
                                                       .on_bad_body = [this] { ++bad_bodies; },
                                                       .log_error = {},
                                                   });
    const auto started = server->start(0);
    EXPECT_TRUE(started.ok) << started.error;
    port = started.port;
  }
  ~TestServer() { server->stop(); }

  std::string exchange(const std::string& request) { return test::status_line(test::raw_exchange(port, request)); }
  std::string post(const std::string& body = "{}") {
    return exchange("POST /frame HTTP/1.1\r\nHost: x\r\nX-Kvaro-Secret: " + std::string(kTestSecret) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  std::unique_ptr<CollectorHttpServer> server;
  int port = 0;
  std::atomic<int> bodies{0}, refused{0}, bad_bodies{0};
};

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Reads until the server closes; gives the status line of what came.
std::string read_answer(int fd) {
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  return test::status_line(answer);
}

TEST(CollectorAttack, TricklingClientsNeitherStarveValidPostsNorOutliveTheirDeadline) {
  // With room for every slow client, and with far less room than there are of them.
  for (const std::size_t max_connections : {std::size_t{1024}, std::size_t{8}}) {
    CollectorHttpOptions options;
    options.read_timeout = 2500ms;
    options.max_connections = max_connections;
    TestServer server(options);
    std::atomic<bool> done{false};
    std::atomic<int> timed_out{0}, cut_off{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < 16; ++i) {
      slow.emplace_back([&] {
        const int fd = test::connect_loopback(server.port);
        ASSERT_GE(fd, 0);
        std::string head = "POST /frame HTTP/1.1\r\nHost: x\r\n";
        (void)!write(fd, head.data(), head.size());
        const auto began = Clock::now();
        const std::string line = "X-Pad: aaaa\r\n";
        while (!done && send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
          std::this_thread::sleep_for(200ms);
        }
        const std::string answer = read_answer(fd);
        if (answer == "HTTP/1.1 408 Request Timeout" && Clock::now() - began < 4s) ++timed_out;
        if (answer.empty()) ++cut_off;
        close(fd);
      });
    }
    std::this_thread::sleep_for(300ms);
    auto worst = Clock::duration::zero();
    for (int i = 0; i < 30; ++i) {
      const auto t0 = Clock::now();
      EXPECT_EQ(server.post(), "HTTP/1.1 204 No Content") << max_connections;
      worst = std::max(worst, Clock::now() - t0);
    }
    EXPECT_EQ(server.bodies.load(), 30);
    EXPECT_LT(worst, 500ms) << max_connections;
    for (auto& t : slow) t.join();
    done = true;
    // Every slow client was ended by its deadline (408), or closed to make room.
    EXPECT_EQ(timed_out + cut_off, 16) << max_connections;
    if (max_connections == 1024) {
      EXPECT_EQ(timed_out.load(), 16);
    }
  }
}

TEST(CollectorAttack, HeaderBlocksOverTheLimitsGet431AndCostLittleMemory) {
  CollectorHttpOptions options;
  options.max_header_fields = 100;
  options.max_header_bytes = 32 * 1024;
  TestServer server(options);
  const std::string secret_line = "X-Kvaro-Secret: " + std::string(kTestSecret) + "\r\n";
  const auto request_with = [&](int fields, std::size_t value_size) {
    std::string r = "POST /frame HTTP/1.1\r\n" + secret_line;  // two fields with "Host" below
    for (int i = 2; i < fields; ++i) r += "X-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return r + "Host: x\r\n\r\n";
  };
  EXPECT_EQ(server.exchange(request_with(100, 1)), "HTTP/1.1 204 No Content");
  EXPECT_EQ(server.exchange(request_with(101, 1)), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(server.exchange(request_with(20, 1500)), "HTTP/1.1 204 No Content");
  EXPECT_EQ(server.exchange(request_with(30, 1500)), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(server.bodies.load(), 2);

  // Eight clients each sending 3,000,000 short header lines, without the secret.
  const std::size_t before = resident_bytes();
  std::atomic<std::size_t> peak{before};
  std::atomic<bool> attacking{true};
  std::thread sampler([&] {
    while (attacking) {
      peak = std::max(peak.load(), resident_bytes());
      std::this_thread::sleep_for(2ms);
    }
  });
  std::atomic<int> refused_431{0};
  std::vector<std::thread> attackers;
  for (int a = 0; a < 8; ++a) {
    attackers.emplace_back([&] {
      const int fd = test::connect_loopback(server.port);
      ASSERT_GE(fd, 0);
      std::string chunk = "POST /frame HTTP/1.1\r\nHost: x\r\n";
      std::thread reader([&, fd] {
        if (read_answer(fd) == "HTTP/1.1 431 Request Header Fields Too Large") ++refused_431;
      });
      std::string lines;
      for (int i = 0; i < 8192; ++i) lines += "a: b\r\n";
      chunk += lines;
      for (int sent = 0; sent < 3'000'000; sent += 8192) {
        if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        chunk = lines;
      }
      reader.join();
      close(fd);
    });
  }
  for (auto& t : attackers) t.join();
  attacking = false;
  sampler.join();
  EXPECT_EQ(refused_431.load(), 8);
  EXPECT_LT(peak - before, std::size_t{8} << 20) << "peak growth " << (peak - before) << " bytes";
  EXPECT_EQ(server.bodies.load(), 2);
  EXPECT_EQ(server.post(), "HTTP/1.1 204 No Content");
}

TEST(CollectorAttack, BodiesWithATransferCodingOrShortOfTheirLengthAreRefusedAndCounted) {
  CollectorHttpOptions options;
  options.read_timeout = 600ms;
  TestServer server(options);
  const std::string head = "POST /frame HTTP/1.1\r\nHost: x\r\nX-Kvaro-Secret: " + std::string(kTestSecret) + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool half_close;  // the client says it has sent everything
    const char* status;
  };
  const Case cases[] = {
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n", false,
       "HTTP/1.1 411 Length Required"},
      {"other coding", head + "Transfer-Encoding: gzip\r\n\r\n{}", true, "HTTP/1.1 411 Length Required"},
      {"cut short", head + "Content-Length: 50\r\n\r\n{\"kind\":", true, "HTTP/1.1 400 Bad Request"},
      {"stalled", head + "Content-Length: 50\r\n\r\n{\"kind\":", false, "HTTP/1.1 408 Request Timeout"},
  };
  int refused = 0;
  for (const Case& c : cases) {
    const int fd = test::connect_loopback(server.port);
    ASSERT_GE(fd, 0);
    (void)!write(fd, c.request.data(), c.request.size());
    if (c.half_close) shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_answer(fd), c.status) << c.name;
    close(fd);
    EXPECT_EQ(server.bad_bodies.load(), ++refused) << c.name;
  }
  EXPECT_EQ(server.bodies.load(), 0);
  // The same without the secret is refused for that, and not counted as a bad body.
  const std::string no_secret = "POST /frame HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
  EXPECT_EQ(server.exchange(no_secret), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(server.bad_bodies.load(), refused);
  // Neither length nor coding: no body, the handler gets "{}".
  std::string got;
  TestServer plain({}, [&](std::string body) {
    got = body;
    return 204;
  });
  EXPECT_EQ(plain.exchange("POST / HTTP/1.1\r\nHost: x\r\nX-Kvaro-Secret: " + std::string(kTestSecret) + "\r\n\r\n"),
            "HTTP/1.1 204 No Content");
  EXPECT_EQ(got, "{}");
}

TEST(CollectorAttack, ASlowBodyHandlerNeverHoldsUpTheConnections) {
  CollectorHttpOptions options;
  options.request_threads = 1;
  TestServer server(options, [](std::string body) {
    if (body == "\"slow\"") std::this_thread::sleep_for(1500ms);
    return 204;
  });
  std::thread slow([&] { EXPECT_EQ(server.post("\"slow\""), "HTTP/1.1 204 No Content"); });
  std::this_thread::sleep_for(200ms);
  const auto t0 = Clock::now();
  EXPECT_EQ(server.exchange("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(server.exchange("OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 204 No Content");
  EXPECT_EQ(server.exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 501 Not Implemented");
  EXPECT_LT(Clock::now() - t0, 500ms);
  slow.join();
  // A stop while a body is being handled waits for it; nothing is handled after.
  std::thread again([&] { server.post("\"slow\""); });
  std::this_thread::sleep_for(200ms);
  server.server->stop();
  EXPECT_EQ(server.bodies.load(), 2);
  again.join();
}

TEST(CollectorAttack, TheListenQueueHoldsABurstWhileTheServerIsBusy) {
  std::atomic<bool> first{true};
  TestServer server;
  // Hold the I/O thread for a second (the refusal hook runs on it) so that nothing is accepted.
  server.server->stop();
  CollectorHttpOptions options;
  options.secret = kTestSecret;
  CollectorHttpServer busy(options, {.on_body = {},
                                     .on_refused =
                                         [&] {
                                           if (first.exchange(false)) std::this_thread::sleep_for(1s);
                                         },
                                     .on_bad_body = {},
                                     .log_error = {}});
  const int port = busy.start(0).port;
  std::thread blocker([&] { test::raw_exchange(port, "POST / HTTP/1.1\r\nHost: x\r\n\r\n"); });
  std::this_thread::sleep_for(100ms);
  // A client whose attempt is dropped by a full queue retries only after a second.
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  int connected = 0;
  for (const int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ++connected;
  }
  EXPECT_EQ(connected, 100);
  for (const int fd : fds) close(fd);
  blocker.join();
  busy.stop();
}

}  // namespace
}  // namespace kvaro
