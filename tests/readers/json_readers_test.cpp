#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame_fixtures.hpp"
#include "readers/evolution_reader.hpp"
#include "readers/ezugi_reader.hpp"
#include "readers/frame_json.hpp"
#include "readers/pragmatic_reader.hpp"
#include "readers/reader_dispatcher.hpp"
#include "readers/skywind_reader.hpp"

namespace kvaro {
namespace {

using ParseFn = std::function<std::optional<int>(std::string_view, std::string_view)>;

void run_fixture(const std::string& provider, const ParseFn& parse) {
  const auto fixture = test::load_frame_fixture(provider);
  for (const auto& c : fixture["cases"]) {
    SCOPED_TRACE(provider + ": " + c["name"].get<std::string>());
    const auto got = parse(c["data"].get<std::string>(), c["url"].get<std::string>());
    if (c["expect"].is_null()) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, c["expect"].get<int>());
    }
  }
}

TEST(EvolutionReader, FixtureFrames) {
  run_fixture("evolution", [](std::string_view d, std::string_view u) { return evolution_reader::parse_frame(d, u); });
}

TEST(EvolutionReader, ArgsOfAnotherKindIsAnError) {
  for (const char* args : {"[1]", "\"x\"", "5", "true"}) {
    const std::string frame = std::string("{\"type\":\"roulette.winSpots\",\"args\":") + args + "}";
    EXPECT_THROW(evolution_reader::parse_frame(frame, ""), std::invalid_argument) << args;
  }
  for (const char* args : {"null", "false", "0", "\"\"", "[]", "{}"}) {
    const std::string frame = std::string("{\"type\":\"roulette.winSpots\",\"args\":") + args + "}";
    EXPECT_EQ(evolution_reader::parse_frame(frame, ""), std::nullopt) << args;
  }
}

TEST(PragmaticReader, FixtureFrames) {
  pragmatic_reader::reset();
  run_fixture("pragmatic", [](std::string_view d, std::string_view u) { return pragmatic_reader::parse_frame(d, u); });
  const std::string again = R"({"gameresult":{"score":"30","pre":"false","id":"E0"}})";
  EXPECT_EQ(pragmatic_reader::parse_frame(again), std::nullopt);
  pragmatic_reader::reset();
  EXPECT_EQ(pragmatic_reader::parse_frame(again), 30);
}

TEST(EzugiReader, FixtureFrames) {
  ezugi_reader::reset();
  run_fixture("ezugi", [](std::string_view d, std::string_view u) { return ezugi_reader::parse_frame(d, u); });
  ezugi_reader::reset();
  EXPECT_EQ(ezugi_reader::parse_frame(R"({"WinningNumber":17,"roundId":"A1"})"), 17);
}

TEST(EzugiReader, HistorySnapshots) {
  const auto fixture = test::load_frame_fixture("ezugi");
  for (const auto& c : fixture["snapshots"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::vector<ezugi_reader::SnapshotEntry> expect;
    for (const auto& e : c["expect"]) expect.push_back({e["number"].get<int>(), e["round_id"].get<std::string>()});
    EXPECT_EQ(ezugi_reader::extract_history_snapshot(c["data"].get<std::string>(), c["url"].get<std::string>()),
              expect);
  }
}

TEST(EzugiReader, SnapshotReadingLeavesTheMemoryAlone) {
  ezugi_reader::reset();
  const std::string frame = R"({"data":{"History":[{"WinningNumber":5,"roundId":"h1"}]}})";
  EXPECT_EQ(ezugi_reader::extract_history_snapshot(frame).size(), 1u);
  EXPECT_EQ(ezugi_reader::parse_frame(R"({"WinningNumber":5,"roundId":"h1"})"), 5);
}

TEST(SkywindReader, FixtureFrames) {
  skywind_reader::reset();
  run_fixture("skywind", [](std::string_view d, std::string_view u) { return skywind_reader::parse_frame(d, u); });
  skywind_reader::reset();
  EXPECT_EQ(skywind_reader::parse_frame(R"(42["roundEnded",{"winningNumber":17,"roundId":"R1"}])"), 17);
}

// The readers skip the parse of frames that cannot hold their keys; an escaped key
// or value must still be read.
TEST(JsonReaders, EscapedKeysAreStillRead) {
  pragmatic_reader::reset();
  ezugi_reader::reset();
  skywind_reader::reset();
  EXPECT_EQ(evolution_reader::parse_frame(R"({"type":"roulette\u002ewinSpots","args":{"code":"5"}})"), 5);
  EXPECT_EQ(pragmatic_reader::parse_frame(R"({"gameresul\u0074":{"score":"4"}})"), 4);
  EXPECT_EQ(ezugi_reader::parse_frame(R"({"Winning\u004eumber":3})"), 3);
  EXPECT_EQ(skywind_reader::parse_frame(R"(42["round\u0045nded",{"number":2}])"), 2);
}

TEST(FrameJson, RouletteNumberConversion) {
  struct Case {
    const char* json;
    std::optional<int> expect;
  };
  const std::vector<Case> cases = {
      {"20", 20},
      {"0", 0},
      {"36", 36},
      {"37", std::nullopt},
      {"-1", std::nullopt},
      {"20.9", 20},
      {"-0.5", 0},
      {"36.99", 36},
      {"37.0", std::nullopt},
      {"-1.0", std::nullopt},
      {"1e300", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"true", 1},
      {"false", 0},
      {"\" 20 \"", 20},
      {"\"+7\"", 7},
      {"\"-0\"", 0},
      {"\"007\"", 7},
      {"\"000000000000000000000036\"", 36},
      {"\"99999999999999999999999\"", std::nullopt},
      {"\"-5\"", std::nullopt},
      {"\"20.0\"", std::nullopt},
      {"\"20 Black\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"1_7\"", std::nullopt},
      {"\"\\u00a012\\u3000\"", 12},
      {"\"\\u0663\"", std::nullopt},
      {"null", std::nullopt},
      {"[5]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto v = FrameJson::parse(c.json);
    EXPECT_EQ(to_roulette_number(&v), c.expect) << c.json;
  }
  EXPECT_EQ(to_roulette_number(static_cast<const FrameJson*>(nullptr)), std::nullopt);
}

std::string nested(int depth, const std::string& key, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"" + key + "\":";
  s += inner;
  s.append(static_cast<std::size_t>(depth), '}');
  return s;
}

TEST(FrameJson, DepthIsBounded) {
  EXPECT_TRUE(parse_frame_json(nested(kMaxFrameDepth, "a", "1")));
  EXPECT_FALSE(parse_frame_json(nested(kMaxFrameDepth + 1, "a", "1")));
  EXPECT_TRUE(parse_frame_json(nested(2, "a", "\"{{{{[[[[\\\"[[[[\"")));  // brackets inside texts do not count
  EXPECT_FALSE(parse_frame_json("\xEF\xBB\xBF{}"));
  // A hostile frame of the largest size the collector takes: nothing deep is read.
  const std::string deep = nested(400000, "data", "{\"WinningNumber\":5}");
  ASSERT_GT(deep.size(), 3'000'000u);
  EXPECT_EQ(ezugi_reader::parse_frame(deep), std::nullopt);
  EXPECT_EQ(skywind_reader::parse_frame("42[\"roundEnded\"," + nested(400000, "result", "{\"number\":5}") + "]"),
            std::nullopt);
  // The deepest accepted frame is still searched to its bottom.
  EXPECT_EQ(ezugi_reader::parse_frame(nested(kMaxFrameDepth - 1, "data", "{\"WinningNumber\":5}")), 5);
  // One level more refuses the frame, even with its number at the top; also when a
  // number too large for the fast parser stops that parser before the nesting.
  const auto arrays = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']');
  };
  for (const std::string head :
       {"{\"WinningNumber\":7,\"x\":", "{\"n\":123456789012345678901234567890,\"WinningNumber\":7,\"x\":"}) {
    SCOPED_TRACE(head);
    EXPECT_EQ(ezugi_reader::parse_frame(head + arrays(kMaxFrameDepth - 1) + "}"), 7);
    EXPECT_EQ(ezugi_reader::parse_frame(head + arrays(kMaxFrameDepth) + "}"), std::nullopt);
  }
}

// A large frame is first looked through for a number under a number key before
// the search walks it: the answer is the search's, whatever kind of value holds
// the number and wherever it lies.
TEST(EzugiReader, LargeFramesGiveTheSearchsNumber) {
  const std::string deepest = nested(kMaxFrameDepth - 1, "data", "{\"WinningNumber\":5}");
  const struct {
    std::string members;
    std::optional<int> expect;
  } cases[] = {
      {R"("WinningNumber":7)", 7},
      {R"("data":{"result":{"winNumber":" 12 "}})", 12},
      {R"("GameResults":[{"x":1},{"number":true}])", 1},
      {R"("number":false)", 0},
      {R"("payload":{"number":3.9})", 3},
      {R"("number":-0.5)", 0},
      {R"("WinningNumber":"x","data":{"number":"40","WinNumber":36})", 36},
      {R"("WinningNumber":"x","data":{"number":"40","WinNumber":-1,"winNumber":37.0})", std::nullopt},
      {R"("number":18446744073709551615)", std::nullopt},
      {R"("v":{"WinningNumber":5})", std::nullopt},  // not under a searched member
      {R"("list":["number",5])", std::nullopt},      // a text, not a key, before the number
      {R"("n":123456789012345678901234567890,"WinningNumber":7)", 7},
      {R"("x":)" + deepest.substr(1, deepest.size() - 2), std::nullopt},
      {deepest.substr(1, deepest.size() - 2), 5},
  };
  const std::string pad = R"(,"pad":")" + std::string(5000, 'p') + "\"";
  for (const auto& c : cases) {
    for (const bool large : {false, true}) {
      SCOPED_TRACE(c.members + (large ? " (large)" : ""));
      const std::string frame = "{" + c.members + (large ? pad : "") + "}";
      EXPECT_EQ(ezugi_reader::parse_frame(frame), c.expect);
      EXPECT_EQ(parse_winning_number(frame), c.expect);
    }
  }
}

// One result id is emitted once even when many request threads carry it at once.
TEST(JsonReaders, DuplicatesAcrossThreadsEmitOnce) {
  pragmatic_reader::reset();
  ezugi_reader::reset();
  skywind_reader::reset();
  struct Reader {
    ParseFn parse;
    std::string frame;
  };
  const std::vector<Reader> readers = {
      {[](std::string_view d, std::string_view u) { return pragmatic_reader::parse_frame(d, u); },
       R"({"gameresult":{"score":"8","id":"C1"}})"},
      {[](std::string_view d, std::string_view u) { return ezugi_reader::parse_frame(d, u); },
       R"({"WinningNumber":8,"roundId":"C1"})"},
      {[](std::string_view d, std::string_view u) { return skywind_reader::parse_frame(d, u); },
       R"(42["roundEnded",{"number":8,"roundId":"C1"}])"},
  };
  for (const Reader& r : readers) {
    std::atomic<int> emitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        for (int k = 0; k < 50; ++k) {
          if (r.parse(r.frame, "")) ++emitted;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(emitted.load(), 1) << r.frame;
  }
}

}  // namespace
}  // namespace kvaro
