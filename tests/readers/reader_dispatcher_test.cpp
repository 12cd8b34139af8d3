#include "readers/reader_dispatcher.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frame_fixtures.hpp"

#include "readers/ezugi_reader.hpp"
#include "readers/frame_json.hpp"
#include "readers/log_sink.hpp"
#include "readers/pragmatic_reader.hpp"
#include "readers/skywind_reader.hpp"

namespace kvaro {
namespace {

struct CapturedLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  CapturedLines() {
    set_reader_log_sink([this](ReaderLogLevel level, std::string_view logger, std::string_view message) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(level == ReaderLogLevel::debug ? "DEBUG " : "OTHER ") + std::string(logger) + " " +
                      std::string(message));
    });
  }
  ~CapturedLines() { set_reader_log_sink(nullptr); }
};

TEST(ReaderDispatcher, FirstReaderWithANumberSettlesTheFrame) {
  std::vector<std::string> calls;
  auto reader = [&](std::string name, std::optional<int> result, bool fail = false) {
    return FrameReader{name, "", "",
                       [&calls, name, result, fail](std::string_view, std::string_view url) -> std::optional<int> {
                         calls.push_back(name + "(" + std::string(url) + ")");
                         if (fail) throw std::runtime_error("quadro quebrado");
                         return result;
                       }};
  };
  CapturedLines log;
  const ReaderDispatcher d({reader("playtech_reader", std::nullopt), reader("evolution_reader", std::nullopt, true),
                            FrameReader{"pragmatic_reader", "", "", nullptr}, reader("ezugi_reader", 0),
                            reader("skywind_reader", 17)});
  EXPECT_EQ(d.parse_winning_number("frame"), 0);  // zero is a number and settles the frame
  EXPECT_EQ(calls, (std::vector<std::string>{"playtech_reader()", "evolution_reader()", "ezugi_reader()"}));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "DEBUG reader_dispatcher reader_dispatcher: evolution_reader.parse_frame falhou (quadro quebrado)");
}

TEST(ReaderDispatcher, ProviderOfASocketAddress) {
  // A reader's provider comes from its name when it declares none.
  const ReaderDispatcher custom(
      {FrameReader{"my_evolution_reader", "", "", [](auto, auto) { return std::optional<int>(); }},
       FrameReader{"vivo_reader", "", "vivo-hint", [](auto, auto) { return std::optional<int>(); }}});
  EXPECT_EQ(custom.detect_provider("wss://x.vivo-hint.example"), "vivo");
  EXPECT_TRUE(custom.provider_hint_in("wss://x.vivo-hint.example"));
  EXPECT_EQ(custom.detect_provider("wss://plain.example"), std::nullopt);

  EXPECT_EQ(detect_provider(""), std::nullopt);
  EXPECT_FALSE(provider_hint_in(""));
  EXPECT_EQ(detect_provider("WSS://BABYLON.EVO-GAMES.COM/socket"), "evolution");
  EXPECT_EQ(detect_provider("wss://gs7.ptlive.net/game"), "playtech");
  EXPECT_EQ(detect_provider("wss://x.vivotable.example/ws"), "vivotable");  // a provider without a reader
  EXPECT_TRUE(provider_hint_in("wss://x.vivotable.example/ws"));
  EXPECT_EQ(parse_winning_number(R"({"gameresult":{"score":"3"}})", "wss://x.vivotable.example/ws"), std::nullopt);
  EXPECT_FALSE(provider_hint_in("wss://ws.casino-masked.example/socket"));
}

TEST(ReaderDispatcher, StandardOrder) {
  const auto readers = standard_readers();
  std::vector<std::string> names;
  for (const auto& r : readers) names.push_back(r.name + ":" + r.provider);
  EXPECT_EQ(names,
            (std::vector<std::string>{"playtech_reader:playtech", "evolution_reader:evolution",
                                      "pragmatic_reader:pragmatic", "ezugi_reader:ezugi", "skywind_reader:skywind"}));
}

TEST(ReaderDispatcher, EarlierReaderWinsOnRealFrames) {
  pragmatic_reader::reset();
  ezugi_reader::reset();
  // Both the Pragmatic Play and the Ezugi reader would claim this frame.
  const std::string frame = R"({"gameresult":{"score":"30","id":"D1"},"number":5,"roundId":"E1"})";
  EXPECT_EQ(parse_winning_number(frame), 30);
  // Ezugi was never called: its round id is still new.
  EXPECT_EQ(ezugi_reader::parse_frame(frame), 5);
  // Once the Pragmatic id is spent, the next reader in order gets the frame.
  ezugi_reader::reset();
  EXPECT_EQ(parse_winning_number(frame), 5);
}

TEST(ReaderDispatcher, ReaderErrorsDoNotEscape) {
  CapturedLines log;
  const std::string frame = R"({"type":"roulette.winSpots","args":[1],"WinningNumber":9})";
  ezugi_reader::reset();
  EXPECT_EQ(parse_winning_number(frame), 9);  // Evolution fails, Ezugi reads it
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("reader_dispatcher: evolution_reader.parse_frame falhou ("), std::string::npos);
}

// Readers that split the address test from the read: one lower-cased address
// decides which are called, still in order, and parse_frame is not used.
TEST(ReaderDispatcher, AddressTestsDecideWhichReadersAreCalled) {
  static constexpr std::string_view kAlphaTokens[] = {"alpha.example", "/alpha/"};
  static constexpr std::string_view kBetaTokens[] = {"beta"};
  std::vector<std::string> calls;
  auto reader = [&](std::string name, std::span<const std::string_view> tokens, std::optional<int> result) {
    FrameReader r{name, "", "", [&calls, name](std::string_view, std::string_view) -> std::optional<int> {
                    calls.push_back(name + ".parse_frame");
                    return 36;
                  }};
    r.read_frame = [&calls, name, result](std::string_view) {
      calls.push_back(name);
      return result;
    };
    r.url_tokens = tokens;
    return r;
  };
  FrameReader custom = reader("custom", {}, std::nullopt);
  custom.accepts_url = [&calls](std::string_view url, std::string_view lowered) {
    calls.push_back("custom(" + std::string(url) + "|" + std::string(lowered) + ")");
    return url.find('Z') != std::string_view::npos;
  };
  const ReaderDispatcher d({reader("alpha", kAlphaTokens, std::nullopt), custom, reader("beta", kBetaTokens, 4)});
  struct Case {
    std::string url;
    std::optional<int> expect;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"", 4, {"alpha", "custom(|)", "beta"}},
      {"wss://ALPHA.example/x", std::nullopt, {"alpha", "custom(wss://ALPHA.example/x|wss://alpha.example/x)"}},
      {"wss://h.example/Alpha/BETA",
       4,
       {"alpha", "custom(wss://h.example/Alpha/BETA|wss://h.example/alpha/beta)", "beta"}},
      {"wss://Z.example/", std::nullopt, {"custom(wss://Z.example/|wss://z.example/)", "custom"}},
      {"wss://\xC3\x89TA.beta\xC3\x89",
       4,
       {"custom(wss://\xC3\x89TA.beta\xC3\x89|wss://\xC3\xA9ta.beta\xC3\xA9)", "beta"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(d.parse_winning_number("frame", c.url), c.expect) << c.url;
    EXPECT_EQ(calls, c.calls) << c.url;
  }
}

// Readers handed the shared frame read one parse of it: the second sees the
// texts of the first's parse (the same bytes in memory). Their URL tokens gate
// them as read_frame's do.
TEST(ReaderDispatcher, SharedFrameIsParsedOnceForItsReaders) {
  static constexpr std::string_view kTokens[] = {"shared.example"};
  std::vector<const char*> seen;
  const auto reader = [&](std::string name, std::optional<int> result) {
    FrameReader r{name, "", "", [](std::string_view, std::string_view) { return std::optional<int>(36); }};
    r.read_frame = [](std::string_view) { return std::optional<int>(35); };
    r.read_shared = [&seen, result](SharedFrame& frame) {
      frame.visit<bool>([&](const auto& root) {
        seen.push_back(member(root, "k")->string().data());
        return true;
      });
      return result;
    };
    r.url_tokens = kTokens;
    return r;
  };
  const ReaderDispatcher d({reader("one", std::nullopt), reader("two", 7)});
  EXPECT_EQ(d.parse_winning_number(R"({"k":"text"})", "wss://Shared.example/ws"), 7);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  seen.clear();
  EXPECT_EQ(d.parse_winning_number(R"({"k":"text"})", "wss://other.example/ws"), std::nullopt);
  EXPECT_TRUE(seen.empty());
}

// The standard dispatcher gives what its readers' own parse_frame give, tried in
// order, for every corpus frame at its own address, at no address and at another
// provider's.
TEST(ReaderDispatcher, SameAnswerAsTheReadersInOrder) {
  const std::string dir = std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/frames/corpus";
  const auto readers = standard_readers();
  const std::vector<std::string> other_urls = {"", "wss://gs7.ptlive.net/game", "wss://babylon.evo-games.com/x",
                                               "wss://gs3.PragmaticPlayLive.net/game", "wss://masked.example/ws"};
  std::size_t numbers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string input = ss.str();
    const auto nul = input.find('\0');
    const std::string data = nul == std::string::npos ? input : input.substr(nul + 1);
    std::vector<std::string> urls = other_urls;
    if (nul != std::string::npos) urls.push_back(input.substr(0, nul));
    for (const std::string& url : urls) {
      pragmatic_reader::reset();
      ezugi_reader::reset();
      skywind_reader::reset();
      std::optional<int> want;
      for (const FrameReader& r : readers) {
        try {
          want = r.parse_frame(data, url);
        } catch (const std::exception&) {
          want.reset();
        }
        if (want) break;
      }
      pragmatic_reader::reset();
      ezugi_reader::reset();
      skywind_reader::reset();
      EXPECT_EQ(parse_winning_number(data, url), want) << entry.path() << " at " << url;
      numbers += want.has_value();
    }
  }
  EXPECT_GT(numbers, 50u);
}

// Every byte of every text (key or value) of each JSON provider's result frames,
// written as a \u escape instead: the frame gives the same number through the
// dispatcher and through the reader alone. No cheap test of the raw text may
// refuse a frame whose texts are escaped.
TEST(ReaderDispatcher, EscapedByteInEveryTextGivesTheSameNumber) {
  const auto reset_all = [] {
    pragmatic_reader::reset();
    ezugi_reader::reset();
    skywind_reader::reset();
  };
  const auto readers = standard_readers();
  std::size_t variants = 0;
  for (const std::string provider : {"evolution", "pragmatic", "ezugi", "skywind"}) {
    const auto reader =
        std::find_if(readers.begin(), readers.end(), [&](const FrameReader& r) { return r.provider == provider; });
    ASSERT_NE(reader, readers.end());
    const auto fixture = test::load_frame_fixture(provider);
    for (const auto& c : fixture["cases"]) {
      if (c["expect"].is_null()) continue;
      const std::string data = c["data"].get<std::string>();
      const std::string url = c["url"].get<std::string>();
      const int want = c["expect"].get<int>();
      // The offsets of the plain bytes inside JSON texts.
      std::vector<std::size_t> plain;
      bool in_text = false;
      for (std::size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (!in_text) {
          in_text = byte == '"';
        } else if (byte == '\\') {
          i += data[i + 1] == 'u' ? 5 : 1;
        } else if (byte == '"') {
          in_text = false;
        } else if (byte >= 0x20 && byte < 0x7F) {
          plain.push_back(i);
        }
      }
      for (const std::size_t at : plain) {
        const std::string escaped =
            data.substr(0, at) + fmt::format("\\u{:04x}", static_cast<unsigned char>(data[at])) + data.substr(at + 1);
        SCOPED_TRACE(provider + ": " + c["name"].get<std::string>() + ": " + escaped);
        reset_all();
        EXPECT_EQ(parse_winning_number(escaped, url), want);
        reset_all();
        EXPECT_EQ(reader->parse_frame(escaped, url), want);
        ++variants;
      }
    }
  }
  reset_all();
  EXPECT_GT(variants, 500u);
}

// Frames of the largest size the collector takes, of the shapes that cost a
// parser most, are read to their end.
TEST(ReaderDispatcher, LargestFramesOfEachShape) {
  constexpr std::size_t kMaxBody = 4'000'000;
  std::string dense = R"({"note":"\u0041",)";
  for (int i = 0; dense.size() < kMaxBody - 64; ++i)
    dense += "\"k" + std::to_string(i) + "umber\":" + std::to_string(i % 97) + ",";
  dense += R"("WinningNumber":7})";
  std::string texts = R"({"texts":[)";
  while (texts.size() < kMaxBody - 64) texts += R"("Rua \"A\" n\u00famero 7 \\ \/ \t fim",)";
  texts.back() = ']';
  texts += R"(,"WinningNumber":8})";
  std::string chain;
  for (int d = 0; d < 29; ++d) chain += R"({"v":1,"data":)";
  const std::string tail(29, '}');
  std::string deep = R"({"GameResults":[)";
  while (deep.size() < kMaxBody - 2 * chain.size()) deep += chain + R"({"WinningNumber":"x"})" + tail + ",";
  deep += chain + R"({"WinningNumber":9})" + tail + "]}";
  for (const auto& [frame, want] : std::vector<std::pair<std::string, int>>{{dense, 7}, {texts, 8}, {deep, 9}}) {
    ASSERT_LE(frame.size(), kMaxBody);
    ASSERT_GT(frame.size(), kMaxBody - 1000);
    ezugi_reader::reset();
    EXPECT_EQ(parse_winning_number(frame, ""), want);
  }
}

}  // namespace
}  // namespace kvaro
