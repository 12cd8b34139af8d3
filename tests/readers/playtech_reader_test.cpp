#include "readers/playtech_reader.hpp"

#include <openssl/evp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_fixtures.hpp"
#include "readers/provider_registry.hpp"

namespace kvaro::playtech_reader {
namespace {

// A small protocol-buffer encoder: enough to build the table's round messages.
struct Proto {
  Bytes bytes;
  Proto& varint(unsigned __int128 v) {
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      if (v) b |= 0x80;
      bytes.push_back(b);
    } while (v);
    return *this;
  }
  Proto& key(unsigned field, unsigned wire) { return varint((field << 3) | wire); }
  Proto& text(unsigned field, std::string_view s) {
    key(field, 2).varint(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Proto& message(unsigned field, const Proto& m) {
    key(field, 2).varint(m.bytes.size());
    bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
    return *this;
  }
  Proto& number(unsigned field, unsigned __int128 v) { return key(field, 0).varint(v); }
};

Bytes round_message(std::string_view method, unsigned __int128 result_varint) {
  Proto inner;
  inner.number(2, result_varint);
  Proto middle;
  middle.message(1, inner);
  Proto msg;
  msg.text(1, method).message(3, middle);
  return msg.bytes;
}

std::string capture(const Bytes& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return "[b64]" + out;
}

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(PlaytechReader, EncoderBuildsTheDocumentedWireBytes) {
  const auto fixture = test::load_frame_fixture("playtech");
  EXPECT_EQ(round_message(ROUND_OVER_METHOD, 126), from_hex(fixture["cases"][0]["hex"]));
  EXPECT_EQ(round_message(ROUND_OVER_METHOD, 134), from_hex(fixture["cases"][1]["hex"]));
}

TEST(PlaytechReader, FixtureFrames) {
  const auto fixture = test::load_frame_fixture("playtech");
  for (const auto& c : fixture["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto got = parse_frame(capture(from_hex(c["hex"])), c["url"].get<std::string>());
    if (c["expect"].is_null()) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, c["expect"].get<int>());
    }
  }
}

TEST(PlaytechReader, EveryNumberRoundTrips) {
  for (int n = 0; n <= 36; ++n) {
    EXPECT_EQ(parse_frame(capture(round_message(ROUND_OVER_METHOD, 100 + n))), n);
    EXPECT_EQ(parse_frame(capture(round_message(ROUND_START_METHOD, 100 + n))), std::nullopt);
  }
}

TEST(PlaytechReader, CapturesThatAreNotBinary) {
  const std::string good = capture(round_message(ROUND_OVER_METHOD, 126));
  EXPECT_EQ(parse_frame(good), 26);
  for (const std::string& data : {std::string("{\"type\":\"x\"}"), std::string("[B64]") + good.substr(5), " " + good,
                                  std::string("[b64]"), std::string()}) {
    EXPECT_EQ(parse_frame(data), std::nullopt) << data;
  }
}

TEST(PlaytechReader, TruncatedCaptures) {
  Bytes msg = round_message(ROUND_OVER_METHOD, 126);
  msg.insert(msg.end(), {0x22, 0x03, 'a', 'b', 'c', 0x28, 0x01});  // more fields after the result
  const std::string full = capture(msg).substr(5);
  std::string base = full.substr(0, full.find('='));
  ASSERT_EQ(base.size(), 60u);  // 45 bytes: no padding
  // 4k+2 and 4k+3 data characters decode the bytes before the cut.
  EXPECT_EQ(parse_frame("[b64]" + base.substr(0, base.size() - 2) + "...[trunc]"), 26);
  EXPECT_EQ(parse_frame("[b64]  " + base.substr(0, base.size() - 1) + "...[trunc]\n"), 26);
  // 4k+1 data characters decode nothing.
  EXPECT_EQ(parse_frame("[b64]" + base.substr(0, base.size() - 3)), std::nullopt);
}

TEST(PlaytechReader, LenientBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> expect;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUI", "AB"},  // padding completed
      {"QQ", "A"},
      {"Q", std::nullopt},  // one data character left over
      {"QU\nJ D", "ABC"},   // foreign characters skipped
      {"Q=UJD", "ABC"},     // a '=' that completes nothing is skipped
      {"QQ==QUJD", "A"},    // completed padding ends the decoding
      {"QUI=ignored!", "AB"},
      {"QUJ\xC3\xA9", std::nullopt},  // non-ASCII text fails
      {"...[trunc]QU...[trunc]JD", "ABC"},
      {"\xC2\xA0QUJD\xC2\xA0", "ABC"},  // Unicode blanks trimmed first
  };
  for (const Case& c : cases) {
    const auto got = b64decode(c.text);
    if (!c.expect) {
      EXPECT_EQ(got, std::nullopt) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.expect) << c.text;
    }
  }
}

TEST(PlaytechReader, VarintsAreExact) {
  // Ten bytes whose low 64 bits are 126 but whose value is larger.
  Bytes ten = {0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02};
  const Varint v = read_varint(ten, 0);
  ASSERT_TRUE(v.value);
  EXPECT_EQ(v.next, 10u);
  EXPECT_EQ(static_cast<std::uint64_t>(*v.value), 126u);
  EXPECT_GT(*v.value, static_cast<unsigned __int128>(UINT64_MAX));

  Bytes msg = round_message(ROUND_OVER_METHOD, 0);
  msg.pop_back();
  msg.insert(msg.end(), ten.begin(), ten.end());
  EXPECT_EQ(extract_winning_number(msg), std::nullopt);

  Bytes eleven(10, 0x80);
  eleven.push_back(0x00);
  const Varint w = read_varint(eleven, 0);
  EXPECT_FALSE(w.value);
  EXPECT_EQ(w.next, 10u);
  EXPECT_EQ(read_varint(eleven, 11).next, 11u);
  EXPECT_FALSE(read_varint(eleven, 11).value);
}

TEST(PlaytechReader, MethodNameAndPattern) {
  EXPECT_EQ(method_name(Bytes{0x0A}), std::nullopt);
  EXPECT_EQ(method_name(Bytes{0x12, 0x00}), std::nullopt);
  EXPECT_EQ(method_name(Bytes{0x0A, 0x00}), "");
  EXPECT_EQ(method_name(Bytes{0x0A, 0x02, 'a', 0xE9}), std::string("a\xE9"));
  EXPECT_EQ(method_name(Bytes{0x0A, 0x03, 'a', 'b'}), std::nullopt);
  const Bytes raw = {0x00, 0x1A, 0x05, 0x0A, 0x02, 0x10, 0x7E, 0x1A, 0x04, 0x0A, 0x03, 0x10};
  const auto m = RESULT_PATTERN.search(raw);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin, 1u);
  EXPECT_EQ(m->end, 6u);
  EXPECT_FALSE(RESULT_PATTERN.search(Bytes{0x1A, 0x06, 0x0A, 0x02, 0x10}));
}

TEST(PlaytechReader, HostTokens) {
  const std::vector<std::string_view> tokens = {"word", "host.example.com/path", "word/path", "/path", "a=b", "other"};
  EXPECT_EQ(host_tokens(tokens), (std::vector<std::string_view>{"word", "host.example.com", "other"}));
  EXPECT_EQ(PLAYTECH_HINT, provider_tokens("playtech")[0]);
}

TEST(PlaytechReader, UrlVerdicts) {
  struct Case {
    std::string url;
    UrlVerdict expect;
  };
  const std::vector<Case> cases = {
      {"", UrlVerdict::masked},
      {"   ", UrlVerdict::masked},
      {"wss://gs7.ptlive.net/game", UrlVerdict::playtech},
      {"wss://GS7.PTLIVE.NET/game", UrlVerdict::playtech},
      {"wss://user:pw@live.playtech.com:8443/x", UrlVerdict::playtech},
      {"wss://ws.casino-masked.example/socket", UrlVerdict::masked},
      {"wss://babylon.evo-games.com/socket", UrlVerdict::refused},
      {"wss://gs3.pragmaticplaylive.net/game", UrlVerdict::refused},
      {"wss://engine.live.ezugi.com/gameserver", UrlVerdict::refused},
      {"wss://ptlive.evolution.example/x", UrlVerdict::refused},  // both: refused
      {"wss://ws.casino-masked.example/evolution/ezugi?p=skywind", UrlVerdict::masked},
      {"wss://ws.casino-masked.example/?h=ptlive.net", UrlVerdict::masked},
      {"ws.casino-masked.example/socket", UrlVerdict::refused},  // no authority
      {"wss:gs7.ptlive.net/game", UrlVerdict::refused},
      {"wss://[::1]:8080/ws", UrlVerdict::masked},
      {"wss://[v1.fe]/ws", UrlVerdict::masked},
      {"wss://[::1/ws", UrlVerdict::refused},  // unbalanced bracket
      {"wss://::1]/ws", UrlVerdict::refused},
      {"wss://[1.2.3.4]/ws", UrlVerdict::refused},  // IPv4 in brackets
      {"wss://[nothing]/ws", UrlVerdict::refused},
      {"wss://:443/ws", UrlVerdict::refused},  // empty host
      {" \twss://gs7.pt\nlive.net/game ", UrlVerdict::playtech},
  };
  for (const Case& c : cases) EXPECT_EQ(url_verdict(c.url), c.expect) << c.url;
}

TEST(PlaytechReader, RefusedUrlIsNotRead) {
  const std::string frame = capture(round_message(ROUND_OVER_METHOD, 126));
  EXPECT_EQ(parse_frame(frame, "wss://babylon.evo-games.com/socket"), std::nullopt);
  EXPECT_EQ(parse_frame(frame, "wss://ws.casino-masked.example/socket"), 26);
  EXPECT_EQ(parse_frame(frame, "wss://gs7.ptlive.net/game"), 26);
  EXPECT_EQ(parse_frame(frame, "ws.casino-masked.example/socket"), std::nullopt);
}

}  // namespace
}  // namespace kvaro::playtech_reader
