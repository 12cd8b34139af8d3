// parse_winning_number on a typical result frame of each provider, and on frames
// of the largest size the collector accepts (4,000,000 bytes).
#include <benchmark/benchmark.h>

#include <string>

#include "readers/reader_dispatcher.hpp"

namespace {

constexpr std::size_t kMaxBody = 4'000'000;

const std::string kPlaytechFrame =
    "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjASEAoOZ2FtZS0xMjM0NTY3ODkaBQoDEIYBIgVyZWQtMQ==";
const std::string kEvolutionFrame =
    R"({"id":"q7d2k1","type":"roulette.winSpots","time":1717000000000,"args":{"gameId":"17a2b3c4d5e6f7a8",)"
    R"("gameNumber":"12:34:56","code":"20","description":"20 Black","result":[{"number":"20","color":"Black",)"
    R"("winSpots":["20","Black","Even","Low","Dozen2","Column2"]}]}})";
const std::string kPragmaticFrame =
    R"({"gameresult":{"score":"30","pre":"false","color":"red","id":"12345678901","seq":4411,"value":"30 Red"}})";
const std::string kEzugiFrame =
    R"({"MessageType":"GameResult","TableId":1000,"data":{"roundId":"7311982","WinningNumber":17,)"
    R"("GameResults":[{"WinningNumber":17,"Color":"black"}],"timestamp":1717000000000}})";
const std::string kSkywindFrame =
    R"(42["roundEnded",{"roundId":"900123","result":{"winningNumber":17,"color":"black"},"ts":1717000000000}])";

void run(benchmark::State& state, const std::string& data, const std::string& url) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvaro::parse_winning_number(data, url));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Playtech(benchmark::State& s) { run(s, kPlaytechFrame, "wss://gs7.ptlive.net/game"); }
void BM_Evolution(benchmark::State& s) {
  run(s, kEvolutionFrame, "wss://babylon.evo-games.com/public/roulette/player/game/socket");
}
void BM_Pragmatic(benchmark::State& s) { run(s, kPragmaticFrame, "wss://gs3.pragmaticplaylive.net/game"); }
void BM_Ezugi(benchmark::State& s) {
  run(s, kEzugiFrame, "wss://engine.live.ezugi.com/gameserver/eta/clients?tableId=1000");
}
void BM_Skywind(benchmark::State& s) {
  run(s, kSkywindFrame, "wss://live.skywindgroup.com/socket.io/?EIO=4&transport=websocket");
}

// A history snapshot of the largest size with no URL: every JSON reader parses it.
std::string large_json_frame() {
  std::string s = R"({"data":{"History":[)";
  for (int i = 0; s.size() < kMaxBody - 64; ++i) {
    s += R"({"WinningNumber":)" + std::to_string(i % 37) + R"(,"roundId":")" + std::to_string(1000000 + i) + R"("},)";
  }
  s.back() = ']';
  s += "}}";
  return s;
}

// A binary capture of the largest size: the Playtech reader decodes all of it.
std::string large_binary_frame() {
  std::string s = "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjA";
  while (s.size() < kMaxBody) s += "QUJD";
  return s;
}

void BM_Large4MBJson(benchmark::State& s) { run(s, large_json_frame(), ""); }
void BM_Large4MBBinary(benchmark::State& s) { run(s, large_binary_frame(), ""); }

}  // namespace

BENCHMARK(BM_Playtech);
BENCHMARK(BM_Evolution);
BENCHMARK(BM_Pragmatic);
BENCHMARK(BM_Ezugi);
BENCHMARK(BM_Skywind);
BENCHMARK(BM_Large4MBJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large4MBBinary)->Unit(benchmark::kMillisecond);
