// parse_winning_number on a typical result frame and a typical other frame of each
// provider (beside one simdjson parse of each JSON result frame, the floor), and on frames of the largest size the
// collector accepts (4,000,000 bytes), of the shapes that cost a parser most; one reader alone on the same.
#include <benchmark/benchmark.h>

#include <string>

#include <simdjson.h>

#include "large_frames.hpp"
#include "readers/ezugi_reader.hpp"
#include "readers/pragmatic_reader.hpp"
#include "readers/reader_dispatcher.hpp"

namespace {

using namespace kvaro::bench;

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

// Frames of the same sockets that carry no result.
const std::string kPlaytechOther =
    "[b64]Ch9wdC5saXZlLmdhbWUvZ2FtZVJvdW5kU3RhcnQvMS4wEhAKDmdhbWUtMTIzNDU2Nzg5IgVyZWQtMQ==";
const std::string kEvolutionOther =
    R"({"id":"q7d2k2","type":"roulette.bets","time":1717000000000,"args":{"gameId":"17a2b3c4d5e6f7a8",)"
    R"("totalBets":{"BRL":1520.5},"players":143}})";
const std::string kPragmaticOther =
    R"({"tableId":"rwbrzportrwa16rg","type":"betsclosed","seq":4412,"ts":1717000000000})";
const std::string kEzugiOther = R"({"MessageType":"TimerUpdate","TableId":1000,"timer":12,"timestamp":1717000000000})";
const std::string kSkywindOther = R"(42["betsClosed",{"roundId":"900124","ts":1717000000000}])";

void run(benchmark::State& state, const std::string& data, const std::string& url) {
  benchmark::DoNotOptimize(kvaro::parse_winning_number(data, url));  // warm: parsers grown once per process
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

void BM_PlaytechOther(benchmark::State& s) { run(s, kPlaytechOther, "wss://gs7.ptlive.net/game"); }
void BM_EvolutionOther(benchmark::State& s) {
  run(s, kEvolutionOther, "wss://babylon.evo-games.com/public/roulette/player/game/socket");
}
void BM_PragmaticOther(benchmark::State& s) { run(s, kPragmaticOther, "wss://gs3.pragmaticplaylive.net/game"); }
void BM_EzugiOther(benchmark::State& s) {
  run(s, kEzugiOther, "wss://engine.live.ezugi.com/gameserver/eta/clients?tableId=1000");
}
void BM_SkywindOther(benchmark::State& s) {
  run(s, kSkywindOther, "wss://live.skywindgroup.com/socket.io/?EIO=4&transport=websocket");
}

void BM_Large4MBJson(benchmark::State& s) { run(s, large_json_frame(), ""); }
void BM_Large4MBObjectDense(benchmark::State& s) { run(s, object_dense_frame(), ""); }
void BM_Large4MBStringDense(benchmark::State& s) { run(s, string_dense_frame(), ""); }
void BM_Large4MBDeep(benchmark::State& s) { run(s, deep_frame(), ""); }

// One reader alone on a large frame.
template <class Read>
void run_reader(benchmark::State& state, const std::string& data, Read read) {
  benchmark::DoNotOptimize(read(data));
  for (auto _ : state) {
    kvaro::pragmatic_reader::reset();
    kvaro::ezugi_reader::reset();
    benchmark::DoNotOptimize(read(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
const auto kEzugiAlone = [](const std::string& d) { return kvaro::ezugi_reader::parse_frame(d); };
void BM_EzugiAlone4MBJson(benchmark::State& s) { run_reader(s, large_json_frame(), kEzugiAlone); }
void BM_EzugiAlone4MBObjectDense(benchmark::State& s) { run_reader(s, object_dense_frame(), kEzugiAlone); }
void BM_EzugiAlone4MBStringDense(benchmark::State& s) { run_reader(s, string_dense_frame(), kEzugiAlone); }
void BM_EzugiAlone4MBDeep(benchmark::State& s) { run_reader(s, deep_frame(), kEzugiAlone); }
void BM_Large4MBBinary(benchmark::State& s) { run(s, large_binary_frame(), ""); }

// The floor: one simdjson parse of the same frame, by a parser kept warm.
void parse_once(benchmark::State& state, const std::string& data) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(data.data(), data.size()).get(root) != simdjson::SUCCESS) state.SkipWithError("not JSON");
  for (auto _ : state) {
    benchmark::DoNotOptimize(parser.parse(data.data(), data.size()).get(root));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
void BM_SimdjsonEvolution(benchmark::State& s) { parse_once(s, kEvolutionFrame); }
void BM_SimdjsonPragmatic(benchmark::State& s) { parse_once(s, kPragmaticFrame); }
void BM_SimdjsonEzugi(benchmark::State& s) { parse_once(s, kEzugiFrame); }
// The Skywind frame's JSON, after its Socket.IO packet type ("42").
void BM_SimdjsonSkywind(benchmark::State& s) { parse_once(s, kSkywindFrame.substr(2)); }
void BM_Simdjson4MBJson(benchmark::State& s) { parse_once(s, large_json_frame()); }
void BM_Simdjson4MBObjectDense(benchmark::State& s) { parse_once(s, object_dense_frame()); }
void BM_Simdjson4MBStringDense(benchmark::State& s) { parse_once(s, string_dense_frame()); }

}  // namespace

BENCHMARK(BM_SimdjsonEvolution);
BENCHMARK(BM_SimdjsonPragmatic);
BENCHMARK(BM_SimdjsonEzugi);
BENCHMARK(BM_SimdjsonSkywind);
BENCHMARK(BM_Simdjson4MBJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson4MBObjectDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson4MBStringDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Playtech);
BENCHMARK(BM_Evolution);
BENCHMARK(BM_Pragmatic);
BENCHMARK(BM_Ezugi);
BENCHMARK(BM_Skywind);
BENCHMARK(BM_PlaytechOther);
BENCHMARK(BM_EvolutionOther);
BENCHMARK(BM_PragmaticOther);
BENCHMARK(BM_EzugiOther);
BENCHMARK(BM_SkywindOther);
BENCHMARK(BM_Large4MBJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large4MBObjectDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large4MBStringDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large4MBDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EzugiAlone4MBJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EzugiAlone4MBObjectDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EzugiAlone4MBStringDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EzugiAlone4MBDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large4MBBinary)->Unit(benchmark::kMillisecond);
