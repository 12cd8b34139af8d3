// The frame parser the readers use against the FrameJson documents the collector
// builds, and the readers' answers on repeated keys, broken frames and large ids.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "readers/evolution_reader.hpp"
#include "readers/ezugi_reader.hpp"
#include "readers/frame_json.hpp"
#include "readers/pragmatic_reader.hpp"
#include "readers/skywind_reader.hpp"

namespace kvaro {
namespace {

using FrameParseFn = std::function<std::optional<int>(std::string_view)>;

void reset_reader_memories() {
  pragmatic_reader::reset();
  ezugi_reader::reset();
  skywind_reader::reset();
}

// The JSON texts of the fixture corpus: each frame (the part after the address),
// and for Socket.IO packets the text after "42".
std::vector<std::string> corpus_texts() {
  std::vector<std::string> out;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/frames/corpus")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    if (const auto nul = data.find('\0'); nul != std::string::npos) data.erase(0, nul + 1);
    if (data.starts_with("42")) data.erase(0, 2);
    out.push_back(data);
  }
  return out;
}

// Both views of one document agree on every value a reader can ask for.
template <class A>
void expect_same_values(const A& got, const FrameJson& want, const std::string& path) {
  const FrameJsonValue w(want);
  // Either parser may hold a non-negative integer as signed or unsigned.
  const auto integers_as_one = [](FrameKind k) { return k == FrameKind::unsigned_integer ? FrameKind::integer : k; };
  ASSERT_EQ(integers_as_one(got.kind()), integers_as_one(w.kind())) << path;
  EXPECT_EQ(to_roulette_number(std::optional<A>(got)), to_roulette_number(std::optional<FrameJsonValue>(w))) << path;
  EXPECT_EQ(is_truthy(got), is_truthy(w)) << path;
  EXPECT_EQ(id_text(got), id_text(w)) << path;
  EXPECT_EQ(got.size(), w.size()) << path;
  if (want.is_object()) {
    for (auto it = want.begin(); it != want.end(); ++it) {
      const auto m = member(got, it.key());
      ASSERT_TRUE(m) << path << "/" << it.key();
      expect_same_values(*m, it.value(), path + "/" + it.key());
    }
  } else if (want.is_array()) {
    std::size_t i = 0;
    got.for_each_item([&](const A& item) {
      expect_same_values(item, want[i], path + "/" + std::to_string(i));
      ++i;
      return false;
    });
    EXPECT_EQ(i, want.size()) << path;
  }
}

bool accepted(std::string_view text) {
  return with_frame_json<bool>(text, [](const auto&) { return true; }).has_value();
}

// Every corpus frame, and damaged copies of it, is accepted exactly when the
// FrameJson parser accepts it, and then reads the same everywhere.
TEST(FrameParse, AgreesWithTheDocumentParserOnTheCorpus) {
  const std::vector<std::string> texts = corpus_texts();
  ASSERT_GT(texts.size(), 100u);
  const std::string damage[] = {"\"", "}", ",", "\\", "\xFF", "1", "]", " ", "\x01", "e", "-"};
  std::size_t checked = 0;
  for (const std::string& text : texts) {
    std::vector<std::string> variants = {text};
    for (std::size_t pos = 0; pos < text.size(); pos += 1 + text.size() / 23) {
      for (const std::string& d : damage) variants.push_back(text.substr(0, pos) + d + text.substr(pos + 1));
      variants.push_back(text.substr(0, pos));
    }
    for (const std::string& v : variants) {
      const auto doc = parse_frame_json(v);
      ASSERT_EQ(accepted(v), doc.has_value()) << v;
      if (!doc) continue;
      const FrameParse parse(v);
      ASSERT_FALSE(parse.uses_fallback()) << v;
      expect_same_values(parse.root(), *doc, "");
      ++checked;
    }
  }
  EXPECT_GT(checked, texts.size());
}

TEST(FrameParse, NumbersBeyondSixtyFourBitsAreRead) {
  struct Case {
    std::string text;
    bool accepted;
    std::string id;  // id_text of member "v"
  };
  const std::vector<Case> cases = {
      {R"({"v":123456789012345678901234567890})", true, "123456789012345678901234567890"},
      {R"({"v":-98765432109876543210})", true, "-98765432109876543210"},
      {R"({"v":18446744073709551615})", true, "18446744073709551615"},
      {R"({"v":-9223372036854775808})", true, "-9223372036854775808"},
      {R"({"v":1e400})", false, ""},  // beyond the double range: refused as the collector refuses it
      {R"({"v":-1e400})", false, ""},
      {R"({"v":1.5})", true, "1.5"},
      {R"({"v":1e16})", true, "1e+16"},
      {R"({"v":1000000000000000.0})", true, "1000000000000000.0"},
      {R"({"v":1e400,"w":01})", false, ""},
      {R"({"v":123456789012345678901234567890,"w":[1,]})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = with_frame_json<std::string>(c.text, [](const auto& doc) { return id_text(*member(doc, "v")); });
    EXPECT_EQ(id.has_value(), c.accepted);
    EXPECT_EQ(parse_frame_json(c.text).has_value(), c.accepted);
    if (id) EXPECT_EQ(*id, c.id);
  }
}

struct ReaderCase {
  const char* reader;
  FrameParseFn parse;
  std::string frame;
  std::optional<int> expect;
};

void run_reader_cases(const std::vector<ReaderCase>& cases) {
  reset_reader_memories();
  for (const ReaderCase& c : cases) {
    EXPECT_EQ(c.parse(c.frame), c.expect) << c.reader << ": " << c.frame;
  }
}

const FrameParseFn kEvolution = [](std::string_view d) { return evolution_reader::parse_frame(d); };
const FrameParseFn kPragmatic = [](std::string_view d) { return pragmatic_reader::parse_frame(d); };
const FrameParseFn kEzugi = [](std::string_view d) { return ezugi_reader::parse_frame(d); };
const FrameParseFn kSkywind = [](std::string_view d) { return skywind_reader::parse_frame(d); };

TEST(JsonReaders, RepeatedKeyMeansItsLastValue) {
  run_reader_cases({
      {"evolution", kEvolution, R"({"type":"x","type":"roulette.winSpots","args":{"code":"5","code":"7"}})", 7},
      {"evolution", kEvolution, R"({"type":"roulette.winSpots","type":"x","args":{"code":"5"}})", std::nullopt},
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":"3"},"gameresult":{"score":"9","id":"K1"}})", 9},
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":"4","pre":"false","pre":true}})", std::nullopt},
      {"ezugi", kEzugi, R"({"WinningNumber":40,"WinningNumber":12})", 12},
      {"ezugi", kEzugi, R"({"data":{"WinningNumber":4},"data":{"WinningNumber":14}})", 14},
      {"skywind", kSkywind, R"(42["roundEnded",{"number":"x","number":3}])", 3},
      {"skywind", kSkywind, R"(42["roundEnded",{"number":3,"number":"x"}])", std::nullopt},
  });
}

// A preliminary result is one whose "pre" lower-cases to "true" once stripped;
// texts beyond ASCII never do.
TEST(JsonReaders, PreliminaryMarkIsReadAsLowerCasedText) {
  const auto frame = [](std::string_view pre) {
    return R"({"gameresult":{"score":"4","pre":")" + std::string(pre) + R"("}})";
  };
  run_reader_cases({
      {"pragmatic", kPragmatic, frame("TrUe"), std::nullopt},
      {"pragmatic", kPragmatic, frame("\\u00a0true\\u2003"), std::nullopt},
      {"pragmatic", kPragmatic, frame("\u00a0true\u2003"), std::nullopt},
      {"pragmatic", kPragmatic, frame("tru\u0435"), 4},
      {"pragmatic", kPragmatic, frame("TRU\uff25"), 4},
      {"pragmatic", kPragmatic, frame("truee"), 4},
      {"pragmatic", kPragmatic, frame("tru"), 4},
  });
}

// A frame with invalid JSON anywhere, even in a part no reader looks at, is refused.
TEST(JsonReaders, InvalidJsonAnywhereRefusesTheFrame) {
  const std::vector<std::string> tails = {
      R"(,"z":[1,2,tru])", R"(,"z":01)",  R"(,"z":"\ud800")", ",\"z\":\"\xFF\"", ",\"z\":\"a\x01\"",
      R"(,"z":{"a":1,})",  R"(,"z":1.})", R"(,"z":"\x")",     R"(,"z":[})",
  };
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail);
    run_reader_cases({
        {"evolution", kEvolution, R"({"type":"roulette.winSpots","args":{"code":"5"})" + tail + "}", std::nullopt},
        {"pragmatic", kPragmatic, R"({"gameresult":{"score":"4"})" + tail + "}", std::nullopt},
        {"ezugi", kEzugi, R"({"WinningNumber":5)" + tail + "}", std::nullopt},
        {"skywind", kSkywind, R"(42["roundEnded",{"number":2)" + tail + "}]", std::nullopt},
        // The same frames whole are read.
        {"evolution", kEvolution, R"({"type":"roulette.winSpots","args":{"code":"5"}})", 5},
        {"pragmatic", kPragmatic, R"({"gameresult":{"score":"4"}})", 4},
        {"ezugi", kEzugi, R"({"WinningNumber":5})", 5},
        {"skywind", kSkywind, R"(42["roundEnded",{"number":2}])", 2},
    });
  }
  // A float beyond the double range refuses the frame; an integer beyond 64 bits
  // does not.
  run_reader_cases({
      {"ezugi", kEzugi, R"({"WinningNumber":1e400,"number":6})", std::nullopt},
      {"ezugi", kEzugi, R"({"WinningNumber":100000000000000000000,"number":6})", 6},
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":1e999,"value":"8 Black"}})", std::nullopt},
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":-100000000000000000000,"value":"8 Black"}})", 8},
  });
}

// Ids compare by their exact text: an integer by all its digits, so one round sent
// as a number and then as a text is one round, and two ids beyond 64 bits that
// differ only in their last digit are two rounds.
TEST(JsonReaders, IdsKeepTheirExactValue) {
  const std::string big = "123456789012345678901234567890";
  const std::string big_next = "123456789012345678901234567891";
  run_reader_cases({
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":"5","id":12345678901}})", 5},
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":"5","id":"12345678901"}})", std::nullopt},
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":"6","id":)" + big + "}}", 6},
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":"7","id":)" + big_next + "}}", 7},
      {"pragmatic", kPragmatic, R"({"gameresult":{"score":"7","id":" )" + big_next + " \"}}", std::nullopt},
      {"ezugi", kEzugi, R"({"WinningNumber":1,"roundId":)" + big + "}", 1},
      {"ezugi", kEzugi, R"({"WinningNumber":2,"roundId":)" + big_next + "}", 2},
      {"ezugi", kEzugi, R"({"WinningNumber":2,"roundId":")" + big_next + "\"}", std::nullopt},
      {"ezugi", kEzugi, R"({"WinningNumber":3,"roundId":18446744073709551615})", 3},
      {"ezugi", kEzugi, R"({"WinningNumber":3,"roundId":"18446744073709551615"})", std::nullopt},
      {"skywind", kSkywind, R"(42["roundEnded",{"number":4,"roundId":)" + big + "}]", 4},
      {"skywind", kSkywind, R"(42["roundEnded",{"number":4,"roundId":")" + big + "\"}]", std::nullopt},
      {"skywind", kSkywind, R"(42["roundEnded",{"number":5,"roundId":)" + big_next + "}]", 5},
      {"skywind", kSkywind, R"(42["roundEnded",{"number":8,"roundId":1e16}])", 8},
      {"skywind", kSkywind, R"(42["roundEnded",{"number":8,"roundId":"1e+16"}])", std::nullopt},
  });
  const auto snapshot = ezugi_reader::extract_history_snapshot(R"({"History":[{"WinningNumber":9,"roundId":)" + big +
                                                               R"(},{"WinningNumber":10,"roundId":2.5}]})");
  EXPECT_EQ(snapshot, (std::vector<ezugi_reader::SnapshotEntry>{{9, big}, {10, "2.5"}}));
}

}  // namespace
}  // namespace kvaro
