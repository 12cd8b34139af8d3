// The shared building blocks: Base64 at each strictness, the varint readers and
// the random identifiers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/base64.hpp"
#include "util/random_hex.hpp"
#include "util/utf8.hpp"
#include "util/varint.hpp"

namespace kvaro {
namespace {

using base64::Strictness;
using Bytes = std::vector<std::uint8_t>;

std::optional<std::string> text(std::string_view in, Strictness s) {
  auto b = base64::decode(in, s);
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

TEST(Base64, EachStrictness) {
  struct Case {
    std::string in;
    std::optional<std::string> strict, line_breaks, lenient;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"aGk=", "hi", "hi", "hi"},
      {"aGk", std::nullopt, "hi", "hi"},            // padding missing
      {"aG\nk=", std::nullopt, "hi", "hi"},         // a line break inside
      {"aG k=", std::nullopt, std::nullopt, "hi"},  // a foreign byte
      {"aGk=aGk=", std::nullopt, "hi", "hi"},       // data after the padding
      {"aGVsbG8=", "hello", "hello", "hello"},
      {"aGVsbG8h", "hello!", "hello!", "hello!"},
      {"a", std::nullopt, "", std::nullopt},               // a lone sextet
      {"aGk=\xC3\xA9", std::nullopt, "hi", std::nullopt},  // non-ASCII after the padding
      // Each length past a whole group, with and without padding.
      {"aGVsbG8", std::nullopt, "hello", "hello"},
      {"aGVsbA", std::nullopt, "hell", "hell"},
      {"aGVsb", std::nullopt, "hel", std::nullopt},
      {"aGVsb=", std::nullopt, "hel", std::nullopt},
      {"aGk===", std::nullopt, "hi", "hi"},
      {"aGk!", std::nullopt, std::nullopt, std::nullopt},  // a foreign byte ends a group short
      {"QUJDREVG====", std::nullopt, "ABCDEF", "ABCDEF"},
      {"QUJD\r\nREVG", std::nullopt, "ABCDEF", "ABCDEF"},
      {"aGVs\x80", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text(c.in, Strictness::strict), c.strict);
    EXPECT_EQ(text(c.in, Strictness::line_breaks), c.line_breaks);
    EXPECT_EQ(text(c.in, Strictness::lenient), c.lenient);
  }
}

TEST(Varint, ReadersAgreeAndKeepTheirLimits) {
  const Bytes one_byte = {0x05};
  EXPECT_EQ(read_varint64(one_byte, 0), (std::pair<std::uint64_t, std::size_t>{5, 1}));
  const Bytes two_bytes = {0xAC, 0x02, 0x01};
  EXPECT_EQ(read_varint64(two_bytes, 0), (std::pair<std::uint64_t, std::size_t>{300, 2}));
  EXPECT_EQ(read_varint64(two_bytes, 3), std::nullopt);  // at the end
  const Bytes max64 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(read_varint64(max64, 0)->first, UINT64_MAX);
  Bytes over64 = max64;
  over64[9] = 0x02;  // bit 64 set: beyond a uint64
  EXPECT_EQ(read_varint64(over64, 0), std::nullopt);
  EXPECT_TRUE(*read_varint(over64, 0).value == ((static_cast<unsigned __int128>(1) << 64) | (UINT64_MAX >> 1)));
  const Bytes unended = {0x80, 0x80};
  EXPECT_FALSE(read_varint(unended, 0).value);
  EXPECT_EQ(read_varint(unended, 0).next, 2u);
  EXPECT_FALSE(read_varint(max64, 0, 9).value);  // longer than allowed
}

TEST(Utf8, ReplacingModeFollowsPython) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"a\xC3\xA9"
       "b",
       "a\xC3\xA9"
       "b"},
      {"\xFF", r},
      {"\xC3", r},      // cut short at the end
      {"\xE2\x82", r},  // one maximal subpart, one replacement
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},  // a surrogate: nothing well-formed
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf8::decode_replace(in), want) << in;
    EXPECT_EQ(utf8::is_valid(in), in == want) << in;
    // Long ASCII runs around the bytes take the eight-byte path.
    const std::string pad(19, 'a');
    EXPECT_EQ(utf8::decode_replace(pad + in + pad), pad + want + pad) << in;
    EXPECT_EQ(utf8::is_valid(pad + in + pad), in == want) << in;
    std::string storage;
    const std::string_view view = utf8::valid_view(in, storage);
    EXPECT_EQ(view, want) << in;
    EXPECT_EQ(view.data() == in.data(), in == want) << in;  // valid input is not copied
  }
}

TEST(Utf8, DecodeAtAndLeadByteCount) {
  // Each case: bytes, the length decode_at answers at their start (0: malformed) and
  // the code point it gives, and how many of the bytes start a code point.
  struct Case {
    std::string bytes;
    std::size_t length;
    char32_t cp;
    std::size_t leads;
  };
  const std::vector<Case> cases = {
      {"a", 1, U'a', 1},
      {"\xC3\xA7\xC3\xA3o", 2, U'\u00E7', 3},  // "ção"
      {"\xE3\x80\x80", 3, 0x3000, 1},          // the ideographic space
      {"\xF0\x9F\x8E\xB2x", 4, 0x1F3B2, 2},    // a die, then "x"
      {"\xC0\xAF", 0, 0, 1},                   // an overlong "/"
      {"\xED\xA0\x80", 0, 0, 1},               // a surrogate
      {"\x80\x80"
       "a",
       0, 0, 1},              // stray continuation bytes count for nothing
      {"\xE3\x80", 0, 0, 1},  // cut short
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(utf8::decode_at(c.bytes, 0, cp), c.length) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
    EXPECT_EQ(utf8::count_lead_bytes(c.bytes), c.leads) << c.bytes;
    std::string again;
    if (c.length > 0) utf8::append(again, cp);
    EXPECT_EQ(again, c.bytes.substr(0, c.length)) << c.bytes;
  }
  // decode_at reads at any position and never moves it.
  char32_t cp = 0;
  EXPECT_EQ(utf8::decode_at("x\xC3\xA7", 1, cp), 2u);
  EXPECT_EQ(cp, U'\u00E7');
}

TEST(Utf8, LeadPiecesCutByTheFirstByteAlone) {
  // Each case: bytes and the pieces they are cut into. A lead byte claims the
  // bytes it announces whatever they are; the pieces always rejoin to the bytes.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"A\xC3\x87\xC3\x83O", {"A", "\xC3\x87", "\xC3\x83", "O"}},  // "AÇÃO"
      {"\xF0\x9F\x8E\xB2x", {"\xF0\x9F\x8E\xB2", "x"}},
      {"\x80"
       "a",
       {"\x80", "a"}},  // a stray continuation byte
      {"\xC3"
       "A",
       {"\xC3"
        "A"}},                     // a lead that claims an ASCII byte
      {"\xC0\xAF", {"\xC0\xAF"}},  // overlong, still one piece
      {"\xFF\x80\x80\x80"
       "b",
       {"\xFF\x80\x80\x80", "b"}},       // no lead at all, four bytes
      {"x\xE3\x80", {"x", "\xE3\x80"}},  // cut short at the end
  };
  for (const auto& [bytes, want] : cases) {
    const std::vector<std::string_view> got = utf8::lead_pieces(bytes);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want) << bytes;
  }
  EXPECT_EQ(utf8::sequence_length(0x7F), 1u);
  EXPECT_EQ(utf8::sequence_length(0xBF), 1u);
  EXPECT_EQ(utf8::sequence_length(0xC0), 2u);
  EXPECT_EQ(utf8::sequence_length(0xEF), 3u);
  EXPECT_EQ(utf8::sequence_length(0xFF), 4u);
}

TEST(RandomHex, ShapesAndVersion) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = *uuid4_hex();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id[12], '4');
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(random_hex(32)->size(), 64u);
  EXPECT_EQ(random_hex(0), std::string());
}

}  // namespace
}  // namespace kvaro
