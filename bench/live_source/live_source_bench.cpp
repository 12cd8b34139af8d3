// The live number source over loopback: posts per second of typical socket
// frames (one connection per post, as the collector serves them), and the time
// to take in one frame of almost the whole 4,000,000-byte body limit.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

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

// Posts from 8 clients at once.
void BM_PostPlaytechConcurrent(benchmark::State& state) {
  post_loop(state, nlohmann::json{{"kind", "msg"}, {"url", ""}, {"data", kPlaytech26}}.dump());
}
BENCHMARK(BM_PostPlaytechConcurrent)->Threads(8)->UseRealTime();

}  // namespace
