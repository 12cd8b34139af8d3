// The live number source over loopback: posts per second of typical socket
// frames (one connection per post, as the collector serves them), and the time
// to take in one frame of almost the whole 4,000,000-byte body limit; valid
// posts while hostile clients hold connections and flood the collector; and the
// process's memory while clients send endless header blocks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "../readers/large_frames.hpp"
#include "core/live_source/live_number_source.hpp"

namespace {

using kvaro::LiveNumberSource;

const std::string kPlaytech26 = "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEH4=";
const std::string kEvolutionFrame =
    R"({"type":"roulette.winSpots","args":{"code":"20","description":"20 Black","result":[{"number":"20"}]}})";
const std::string kEvolutionUrl = "wss://babylon.evo-games.com/public/roulette/player/game/socket";

LiveNumberSource& source() {
  static std::unique_ptr<LiveNumberSource> s = [] {
    kvaro::LiveNumberSourceOptions o;
    o.port = 0;
    auto p = std::make_unique<LiveNumberSource>(o);
    if (!p->start()) throw std::runtime_error("no collector");
    return p;
  }();
  return *s;
}

void post_loop(benchmark::State& state, const std::string& body) {
  LiveNumberSource& s = source();
  httplib::Client client("127.0.0.1", s.port());
  const httplib::Headers headers = {{std::string(kvaro::kCollectorSecretHeader), s.secret()}};
  for (auto _ : state) {
    auto res = client.Post("/frame", headers, body, "application/json");
    if (!res || res->status != 204) state.SkipWithError("post failed");
    s.drain();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

// A Playtech round-over frame (binary, relayed as Base64): decoded and queued.
void BM_PostPlaytechRoundOver(benchmark::State& state) {
  post_loop(state, nlohmann::json{{"kind", "msg"}, {"url", ""}, {"data", kPlaytech26}}.dump());
}
BENCHMARK(BM_PostPlaytechRoundOver)->UseRealTime();

// An Evolution result message (JSON text): parsed and queued.
void BM_PostEvolutionResult(benchmark::State& state) {
  post_loop(state, nlohmann::json{{"kind", "msg"}, {"url", kEvolutionUrl}, {"data", kEvolutionFrame}}.dump());
}
BENCHMARK(BM_PostEvolutionResult)->UseRealTime();

// One binary frame of about 4 MB as the extension relays it ("[b64]" + Base64,
// the body just under the limit): read, parsed, and searched by the readers.
void BM_Post4MBFrame(benchmark::State& state) {
  std::string data = "[b64]";
  const std::size_t target = kvaro::kCollectorMaxBody - 64;
  data.reserve(target);
  while (data.size() + 4 <= target) data += "QUJD";
  post_loop(state, nlohmann::json{{"kind", "msg"}, {"url", ""}, {"data", data}}.dump());
}
BENCHMARK(BM_Post4MBFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// Frames of the shapes that cost a parser most, each as large as still fits the
// body limit once the envelope has escaped it: the whole intake, HTTP body to queue.
std::string envelope_within_limit(std::string (*make)(std::size_t)) {
  std::size_t size = kvaro::kCollectorMaxBody;
  for (;;) {
    std::string body = nlohmann::json{{"kind", "msg"}, {"url", ""}, {"data", make(size)}}.dump();
    if (body.size() <= kvaro::kCollectorMaxBody) return body;
    size -= (body.size() - kvaro::kCollectorMaxBody) + 1024;
  }
}
void BM_Post4MBShape(benchmark::State& state, std::string (*make)(std::size_t)) {
  post_loop(state, envelope_within_limit(make));
}
BENCHMARK_CAPTURE(BM_Post4MBShape, json, kvaro::bench::large_json_frame)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Post4MBShape, object_dense, kvaro::bench::object_dense_frame)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Post4MBShape, string_dense, kvaro::bench::string_dense_frame)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Post4MBShape, deep, kvaro::bench::deep_frame)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bodies without the socket: the collector's body handler, body to
// number queue, and its floor, one simdjson parse of the body.
void BM_Body4MBShape(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string body = envelope_within_limit(make);
  LiveNumberSource& s = source();
  for (auto _ : state) {
    if (s._on_body(body) != 204) state.SkipWithError("body refused");
    s.drain();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
void BM_SimdjsonBody4MBShape(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string body = envelope_within_limit(make);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(body).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
#define KVARO_BODY_SHAPES(bm)                                                                           \
  BENCHMARK_CAPTURE(bm, json, kvaro::bench::large_json_frame)->Unit(benchmark::kMillisecond);           \
  BENCHMARK_CAPTURE(bm, object_dense, kvaro::bench::object_dense_frame)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(bm, string_dense, kvaro::bench::string_dense_frame)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(bm, deep, kvaro::bench::deep_frame)->Unit(benchmark::kMillisecond)
KVARO_BODY_SHAPES(BM_SimdjsonBody4MBShape);
KVARO_BODY_SHAPES(BM_Body4MBShape);

// Posts from 8 clients at once.
void BM_PostPlaytechConcurrent(benchmark::State& state) {
  post_loop(state, nlohmann::json{{"kind", "msg"}, {"url", ""}, {"data", kPlaytech26}}.dump());
}
BENCHMARK(BM_PostPlaytechConcurrent)->Threads(8)->UseRealTime();

// ---------------------------------------------------------------- hostile clients

int connect_to(int port, bool nonblocking) {
  const int fd = socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends a request and gives the status line of the answer.
std::string http_exchange(int port, const std::string& request) {
  const int fd = connect_to(port, false);
  if (fd < 0) return {};
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[1024];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Valid posts, one after the other, while 1,000 connections trickle a header
// line each second (reconnecting when the collector ends them) and four clients
// post as fast as they can without the secret. Counters: valid posts answered
// 204, numbers delivered to the queue, the worst and the median latency.
void BM_ValidPostsUnderSlowClientsAndFlood(benchmark::State& state) {
  constexpr int kSlow = 1000, kPosts = 500, kFlooders = 4;
  kvaro::LiveNumberSourceOptions o;
  o.port = 0;
  o.result_queue_capacity = kPosts;
  LiveNumberSource s(o);
  if (!s.start()) return state.SkipWithError("no collector");
  const int port = s.port();
  const std::string valid = "POST /frame HTTP/1.1\r\nHost: x\r\n" + std::string(kvaro::kCollectorSecretHeader) + ": " +
                            s.secret() + "\r\nContent-Length: ";
  const std::string frame = nlohmann::json{{"kind", "msg"}, {"url", ""}, {"data", kPlaytech26}}.dump();
  const std::string forged =
      "POST /frame HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(frame.size()) + "\r\n\r\n" + frame;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<long> floods{0}, slow_reconnects{0};
    std::atomic<int> slow_open{0};
    std::thread slow([&] {
      std::vector<int> fds(kSlow, -1);
      const std::string head = "POST /frame HTTP/1.1\r\nHost: x\r\n", line = "X-Pad: a\r\n";
      while (!done) {
        for (int& fd : fds) {
          char b;
          if (fd >= 0 && (recv(fd, &b, 1, MSG_DONTWAIT) >= 0 ||
                          send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)) {
            close(fd);
            fd = -1;
          }
          if (fd < 0) {
            fd = connect_to(port, true);
            if (fd >= 0) (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ++slow_reconnects;
          }
        }
        slow_open = static_cast<int>(std::count_if(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }));
        for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      for (int fd : fds) {
        if (fd >= 0) close(fd);
      }
    });
    std::vector<std::thread> flood;
    for (int f = 0; f < kFlooders; ++f) {
      flood.emplace_back([&] {
        while (!done) {
          http_exchange(port, forged);
          ++floods;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every slow connection is open
    const int slow_at_start = slow_open.load();
    std::vector<double> latencies;
    int answered = 0;
    for (int i = 0; i < kPosts; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (http_exchange(port, valid + std::to_string(frame.size()) + "\r\n\r\n" + frame) == "HTTP/1.1 204 No Content") {
        ++answered;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    done = true;
    slow.join();
    for (auto& t : flood) t.join();
    int delivered = 0;
    while (s.wait_for_new_result(0.05).first) ++delivered;
    std::sort(latencies.begin(), latencies.end());
    state.counters["posts"] = kPosts;
    state.counters["answered_204"] = answered;
    state.counters["delivered"] = delivered;
    state.counters["worst_ms"] = latencies.back();
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["refused_403"] = static_cast<double>(s.status()["refused_count"].get<std::uint64_t>());
    state.counters["flood_requests"] = static_cast<double>(floods.load());
    state.counters["slow_open"] = slow_at_start;
    state.counters["slow_connects"] = static_cast<double>(slow_reconnects.load());
  }
  s.stop();
}
BENCHMARK(BM_ValidPostsUnderSlowClientsAndFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Eight clients each sending a request head of 3,000,000 short header lines.
// Counters: how many got 431, and the growth of the process's resident memory
// (sampled every millisecond) over what it was before the attack.
void BM_HeaderFloodMemory(benchmark::State& state) {
  constexpr int kAttackers = 8, kLines = 3'000'000;
  kvaro::LiveNumberSourceOptions o;
  o.port = 0;
  LiveNumberSource s(o);
  if (!s.start()) return state.SkipWithError("no collector");
  const int port = s.port();
  std::string lines;
  for (int i = 0; i < 8192; ++i) lines += "a: b\r\n";
  for (auto _ : state) {
    const std::size_t before = resident_bytes();
    std::atomic<std::size_t> peak{before};
    std::atomic<bool> attacking{true};
    std::thread sampler([&] {
      while (attacking) {
        peak = std::max(peak.load(), resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::atomic<int> refused{0};
    std::vector<std::thread> attackers;
    for (int a = 0; a < kAttackers; ++a) {
      attackers.emplace_back([&] {
        const int fd = connect_to(port, false);
        if (fd < 0) return;
        std::thread reader([&, fd] {
          std::string answer;
          char buf[1024];
          ssize_t n;
          while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
          if (answer.rfind("HTTP/1.1 431", 0) == 0) ++refused;
        });
        std::string chunk = "POST /frame HTTP/1.1\r\nHost: x\r\n" + lines;
        for (int sent = 0; sent < kLines; sent += 8192) {
          if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
          chunk = lines;
        }
        shutdown(fd, SHUT_WR);
        reader.join();
        close(fd);
      });
    }
    for (auto& t : attackers) t.join();
    attacking = false;
    sampler.join();
    state.counters["refused_431"] = refused.load();
    state.counters["rss_before_MB"] = static_cast<double>(before) / (1 << 20);
    state.counters["rss_growth_MB"] = static_cast<double>(peak.load() - before) / (1 << 20);
  }
  s.stop();
}
BENCHMARK(BM_HeaderFloodMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
