#include "readers/reader_dispatcher.hpp"

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "readers/ezugi_reader.hpp"
#include "readers/log_sink.hpp"
#include "readers/pragmatic_reader.hpp"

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
    return FrameReader{name, "", "", [&calls, name, result, fail](std::string_view, std::string_view url) -> std::optional<int> {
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
  EXPECT_EQ(log.lines[0], "DEBUG reader_dispatcher reader_dispatcher: evolution_reader.parse_frame falhou (quadro quebrado)");
}

TEST(ReaderDispatcher, ProviderOfASocketAddress) {
  // A reader's provider comes from its name when it declares none.
  const ReaderDispatcher custom({FrameReader{"my_evolution_reader", "", "", [](auto, auto) { return std::optional<int>(); }},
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
  EXPECT_EQ(names, (std::vector<std::string>{"playtech_reader:playtech", "evolution_reader:evolution",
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

}  // namespace
}  // namespace kvaro
