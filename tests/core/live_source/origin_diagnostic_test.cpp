// The origin diagnostic: frame structure analysis and the catalogue session.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include "collector_test_support.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/origin_diagnostic/origin_diagnostic.hpp"

namespace kvaro {
namespace {

using nlohmann::json;

// ---- protobuf frames by hand
std::string varint(std::uint64_t v) {
  std::string out;
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
  return out;
}
std::string field_varint(std::uint64_t number, std::uint64_t value) { return varint(number << 3) + varint(value); }
std::string field_bytes(std::uint64_t number, const std::string& payload) {
  return varint(number << 3 | 2) + varint(payload.size()) + payload;
}
std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}
json envelope(const std::string& bytes) { return {{"kind", "msg"}, {"url", ""}, {"data", "[b64]" + b64(bytes)}}; }
EnvelopeAnalysis analyze(const std::string& bytes) { return analyze_envelope(envelope(bytes)); }
const std::string kRoundOver = field_bytes(1, "pt.live.game/gameRoundOver/1.0");

std::string category_of(const json& env) { return analyze_envelope(env).category; }

TEST(FrameAnalysis, EntryEncodingIsCanonical) {
  const auto result = analyze(kRoundOver + field_varint(2, 5) + field_varint(2, 7));
  ASSERT_EQ(result.category, "structure");
  EXPECT_EQ(
      _dumps(_entry(*result.shape, 1)),
      R"({"fields":[{"length_bucket":"9_32","multiplicity":"1","number":1,"wire_type":2},)"
      R"({"length_bucket":"1_8","multiplicity":"2_3","number":2,"wire_type":0}],"method":"round_over","occurrences":1})");
  Signature sig{"round_over", true, false, {{1, 2, "9_32", "1"}}};
  EXPECT_EQ(signature_text(sig), "('round_over', True, False, ((1, 2, '9_32', '1'),))");
  EXPECT_EQ(_dumps(_nested_entry(sig, 2)),
            R"({"extracted":false,"fields":[{"length_bucket":"9_32","multiplicity":"1","number":1,"wire_type":2}],)"
            R"("method":"round_over","occurrences":2,"pattern_matched":true})");
}

TEST(FrameAnalysis, EnvelopeCategories) {
  const std::string ok = "[b64]" + b64(kRoundOver);
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array(), "non_message"},
      {{{"kind", "open"}, {"data", ok}}, "non_message"},
      {{{"kind", "dom"}}, "non_message"},
      {{{"kind", "msg"}}, "unsupported_format"},
      {{{"kind", "msg"}, {"data", 5}}, "unsupported_format"},
      {{{"kind", "msg"}, {"data", std::string(100, 'x')}}, "unsupported_format"},
      {{{"kind", "msg"}, {"data", "[B64]" + b64(kRoundOver)}}, "unsupported_format"},
      {{{"kind", "msg"}, {"data", std::string(8193, 'x')}}, "oversized"},
      {{{"kind", "msg"}, {"data", ok}}, "structure"},
      {{{"kind", "msg"}, {"data", "[b64]QUJD\nRA=="}}, "invalid_base64"},
      {{{"kind", "msg"}, {"data", "[b64]QU-D"}}, "invalid_base64"},
      {{{"kind", "msg"}, {"data", "[b64]QU_D"}}, "invalid_base64"},
      {{{"kind", "msg"}, {"data", "[b64]QQ="}}, "invalid_base64"},
      {{{"kind", "msg"}, {"data", "[b64]QQ==QUJD"}}, "invalid_base64"},
      {{{"kind", "msg"}, {"data", "[b64]"}}, "invalid_wire"},
      {{{"kind", "msg"}, {"data", "[b64]CAE="}}, "structure"},
  };
  for (const auto& [env, expected] : cases) EXPECT_EQ(category_of(env), expected) << env.dump().substr(0, 80);
  // 8192 characters are decoded (here: valid Base64 of a too-long frame).
  std::string long_frame = field_bytes(3, std::string(6000, 'a'));
  EXPECT_EQ(category_of(envelope(long_frame)), "at_capture_limit");
  const std::string at_limit = field_bytes(3, std::string(5995, 'a'));  // 1 + 2 + 5995 bytes
  ASSERT_EQ(at_limit.size(), 5998u);
  EXPECT_EQ(analyze(at_limit + "\x08").category, "invalid_wire");  // 5999 bytes: walked
  EXPECT_EQ(analyze(at_limit + field_varint(1, 1).substr(0, 2)).category, "at_capture_limit");
}

TEST(FrameAnalysis, WireWalk) {
  const auto label = [](const std::string& bytes) {
    const auto r = analyze(bytes);
    return r.shape ? r.shape->method : r.category;
  };
  const auto descriptors = [](const std::string& bytes) {
    std::vector<std::string> out;
    const auto result = analyze(bytes);
    for (const auto& d : result.shape->descriptors) {
      out.push_back(fmt::format("{}/{}/{}/{}", d.number ? std::to_string(*d.number) : "high", d.wire_type,
                                d.length_bucket, d.multiplicity));
    }
    return out;
  };
  // Varints: ten bytes whose last is 1 pass, 2 is refused; a varint cut short is refused.
  EXPECT_EQ(analyze(varint(2 << 3) + std::string(9, '\x80') + "\x01").category, "structure");
  EXPECT_EQ(analyze(varint(2 << 3) + std::string(9, '\x80') + "\x02").category, "invalid_wire");
  EXPECT_EQ(analyze(varint(2 << 3) + "\x80").category, "invalid_wire");
  // Field numbers.
  EXPECT_EQ(descriptors(field_varint(536870911, 1)), std::vector<std::string>{"high/0/1_8/1"});
  EXPECT_EQ(analyze(field_varint(536870912, 1)).category, "invalid_wire");
  EXPECT_EQ(analyze(field_varint(0, 1)).category, "invalid_wire");
  EXPECT_EQ(descriptors(field_varint(2049, 1) + field_varint(2048, 1)),
            (std::vector<std::string>{"2048/0/1_8/1", "high/0/1_8/1"}));
  EXPECT_EQ(descriptors(field_varint(3000, 1) + field_varint(4000, 1)), std::vector<std::string>{"high/0/1_8/2_3"});
  // Wire types and lengths.
  EXPECT_EQ(analyze(varint(2 << 3 | 3)).category, "invalid_wire");
  EXPECT_EQ(analyze(varint(2 << 3 | 4)).category, "invalid_wire");
  EXPECT_EQ(analyze(varint(2 << 3 | 1) + std::string(7, 'x')).category, "invalid_wire");
  EXPECT_EQ(analyze(varint(2 << 3 | 2) + varint(5) + "abc").category, "invalid_wire");
  EXPECT_EQ(descriptors(field_bytes(2, "")), std::vector<std::string>{"2/2/0/1"});
  EXPECT_EQ(descriptors(varint(2 << 3) + std::string(8, '\x81') + "\x01"), std::vector<std::string>{"2/0/9_32/1"});
  EXPECT_EQ(descriptors(varint(2 << 3 | 5) + "abcd"), std::vector<std::string>{"2/5/1_8/1"});
  // Field count.
  std::string fields128;
  for (int i = 0; i < 128; ++i) fields128 += field_varint(2, 1);
  EXPECT_EQ(descriptors(fields128), std::vector<std::string>{"2/0/1_8/9_plus"});
  EXPECT_EQ(analyze(fields128 + field_varint(2, 1)).category, "field_limit");
  EXPECT_EQ(analyze(fields128 + varint(2 << 3 | 7)).category, "field_limit");
  // Multiplicity and order.
  std::string eight, nine;
  for (int i = 0; i < 8; ++i) eight += field_varint(5, 1);
  nine = eight + field_varint(5, 1);
  EXPECT_EQ(descriptors(eight), std::vector<std::string>{"5/0/1_8/4_8"});
  EXPECT_EQ(descriptors(nine), std::vector<std::string>{"5/0/1_8/9_plus"});
  EXPECT_EQ(analyze(field_varint(9, 1) + kRoundOver).shape, analyze(kRoundOver + field_varint(9, 1)).shape);
  // Method labels.
  EXPECT_EQ(label(kRoundOver), "round_over");
  EXPECT_EQ(label(field_bytes(1, "pt.live.game/gameRoundStart/1.0")), "round_start");
  EXPECT_EQ(label(field_bytes(1, "pt.live.game/gameRoundOver/1.1")), "pt.live.game/gameRoundOver/1.1");
  EXPECT_EQ(label(field_bytes(1, "pt.live.Game/gameRoundOver/1.0")), "other");
  EXPECT_EQ(label(field_bytes(1, "pt.live.a.b.c.d.e/gameRoundOver/1.0")), "other");
  const std::string long_name = "pt.live.game/" + std::string(39, 'g') + "/1.0";  // 56 bytes: fine
  EXPECT_EQ(label(field_bytes(1, long_name)), long_name);
  const std::string name73 = "pt.live.gameaaaaaaaaaaaa.bbbbbbbbbbbb.cccccccc/m" + std::string(19, 'x') + "/10.10";
  ASSERT_EQ(name73.size(), 73u);
  EXPECT_EQ(label(field_bytes(1, name73)), "other");
  EXPECT_EQ(label(field_varint(1, 5)), "other");
  EXPECT_EQ(label(kRoundOver + kRoundOver), "other");
  EXPECT_EQ(descriptors(kRoundOver + kRoundOver), std::vector<std::string>{"1/2/9_32/2_3"});
}

TEST(FrameAnalysis, NestedSignatures) {
  int reserved = 0;
  const auto count_reserve = [&](bool answer) {
    return [&reserved, answer] {
      ++reserved;
      return answer;
    };
  };
  const std::string round_over_26(std::begin(test::kPlaytechRoundOver26), std::end(test::kPlaytechRoundOver26));
  auto r = analyze_envelope(envelope(field_bytes(1, "pt.live.game/gameRoundStart/1.0")), true, count_reserve(true));
  EXPECT_EQ(r.signature, std::nullopt);
  EXPECT_EQ(reserved, 0);
  r = analyze_envelope(envelope(round_over_26), true, count_reserve(false));
  EXPECT_EQ(r.category, "structure");
  EXPECT_TRUE(r.shape);
  EXPECT_EQ(r.signature, std::nullopt);
  EXPECT_EQ(reserved, 1);
  r = analyze_envelope(envelope(round_over_26), true);
  ASSERT_TRUE(r.signature);
  EXPECT_TRUE(r.signature->pattern_matched);
  EXPECT_TRUE(r.signature->extracted);
  r = analyze_envelope(envelope(kRoundOver + "\x80"), true, count_reserve(true));
  EXPECT_EQ(r.category, "invalid_wire");
  EXPECT_EQ(reserved, 1);
  EXPECT_EQ(analyze_envelope(envelope(round_over_26)).signature, std::nullopt);
}

TEST(OriginDiagnosticSession, ConstructionStartAndDeadline) {
  EXPECT_THROW(OriginDiagnostic({}, 0), OriginDiagnosticStateError);
  EXPECT_THROW(OriginDiagnostic({}, -1), OriginDiagnosticStateError);
  double now = 100.0;
  OriginDiagnostic d([&] { return now; }, 60);
  EXPECT_EQ(d.run_id().size(), 32u);
  d.observe(envelope(kRoundOver));  // before start: nothing
  d.claim_session();
  EXPECT_THROW(d.claim_session(), OriginDiagnosticStateError);
  EXPECT_THROW(d.report_bytes(), OriginDiagnosticStateError);
  d.start();
  EXPECT_THROW(d.start(), OriginDiagnosticStateError);
  now = 159.9;
  EXPECT_FALSE(d.poll());
  now = 160.0;
  EXPECT_TRUE(d.poll());
  const std::string report = d.report_bytes();
  EXPECT_EQ(report,
            R"({"catalog":[],"counts":{"analysis_error":0,"at_capture_limit":0,"catalog_limit":0,"envelopes":0,)"
            R"("field_limit":0,"invalid_base64":0,"invalid_wire":0,"non_message":0,"output_limit":0,)"
            R"("oversized":0,"structure":0,"unsupported_format":0},"origin_status":"unknown","run_id":")" +
                d.run_id() + R"(","schema_version":1,"scope":"diagnostic_only","status":"no_messages"})");
  EXPECT_EQ(d.report_bytes(), report);

  OriginDiagnostic busy([&] { return now; }, 60);
  busy.start();
  busy.observe(envelope(kRoundOver));
  now += 60.0;
  busy.observe(envelope(kRoundOver));  // the deadline ends it first
  ASSERT_TRUE(busy.poll());
  const auto j = json::parse(busy.report_bytes());
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["counts"]["envelopes"], 1);
}

TEST(OriginDiagnosticSession, EndingsAndDiscard) {
  OriginDiagnostic d({}, 60);
  EXPECT_THROW(d.close("whatever"), OriginDiagnosticStateError);
  d.start();
  d.close("completed");
  d.close("no_messages");
  EXPECT_TRUE(d.poll());
  EXPECT_EQ(json::parse(d.report_bytes())["status"], "completed");
  d.abort();  // finished: no change
  EXPECT_EQ(json::parse(d.report_bytes())["status"], "completed");
  d.abort(true);
  EXPECT_THROW(d.report_bytes(), OriginDiagnosticStateError);

  OriginDiagnostic early({}, 60);
  early.abort();
  EXPECT_THROW(early.start(), OriginDiagnosticStateError);
  EXPECT_EQ(json::parse(early.report_bytes())["status"], "diagnostic_error");
}

TEST(OriginDiagnosticSession, BudgetsAndCatalogueLimits) {
  OriginDiagnostic plain({}, 600);
  plain.start();
  for (int i = 0; i < 65; ++i) plain.observe(envelope(kRoundOver));
  ASSERT_TRUE(plain.poll());
  auto j = json::parse(plain.report_bytes());
  EXPECT_EQ(j["status"], "budget_exhausted");
  EXPECT_EQ(j["counts"]["envelopes"], 64);
  EXPECT_EQ(j["catalog"].size(), 1u);
  EXPECT_EQ(j["catalog"][0]["occurrences"], 64);

  // The 33rd distinct shape is refused; a plain session ends.
  OriginDiagnostic shapes({}, 600);
  shapes.start();
  for (int i = 0; i < 33; ++i) shapes.observe(envelope(kRoundOver + field_varint(10 + i, 1)));
  ASSERT_TRUE(shapes.poll());
  j = json::parse(shapes.report_bytes());
  EXPECT_EQ(j["counts"]["catalog_limit"], 1);
  EXPECT_EQ(j["catalog"].size(), 32u);
  EXPECT_EQ(j["status"], "budget_exhausted");

  // Nested mode: 32 literal names fill the catalogue; the 33rd name (and the
  // round-over shape) are refused without ending the session; round-over frames
  // past 64 get no signature.
  OriginDiagnostic nested({}, 600, true);
  nested.start();
  for (int i = 0; i < 33; ++i) {
    std::string name = fmt::format("pt.live.game/method{}/1.0", std::string(1, static_cast<char>('a' + i % 26)) +
                                                                    std::string(1, static_cast<char>('a' + i / 26)));
    nested.observe(envelope(field_bytes(1, name)));
  }
  const std::string round_over_26(std::begin(test::kPlaytechRoundOver26), std::end(test::kPlaytechRoundOver26));
  for (int i = 0; i < 65; ++i) nested.observe(envelope(round_over_26));
  nested.close();
  ASSERT_TRUE(nested.poll());
  j = json::parse(nested.report_bytes());
  EXPECT_EQ(j["schema_version"], 3);
  EXPECT_EQ(j["status"], "operator_stopped");
  EXPECT_EQ(j["counts"]["nested_skipped"], 1);
  EXPECT_EQ(j["counts"]["nested_frames"], 64);
  EXPECT_EQ(j["counts"]["nested_extracted"], 64);
  EXPECT_EQ(j["nested_round_over"].size(), 1u);
  EXPECT_EQ(j["nested_round_over"][0]["occurrences"], 64);
  int literal = 0, other = 0;
  for (const auto& e : j["catalog"]) {
    literal += e["method"].get<std::string>().starts_with("pt.live.") ? 1 : 0;
    other += e["method"] == "other" ? 1 : 0;
  }
  EXPECT_EQ(literal, 32);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(j["counts"]["catalog_limit"], 1 + 65);
}

TEST(OriginDiagnosticSession, TheCollectorFeedsAnAttachedDiagnostic) {
  auto diagnostic = std::make_shared<OriginDiagnostic>(std::function<double()>{}, 600);
  diagnostic->start();
  LiveNumberSourceOptions o;
  o.port = 0;
  o.origin_diagnostic = diagnostic;
  LiveNumberSource source(o);
  ASSERT_TRUE(source.start());
  httplib::Client client("127.0.0.1", source.port());
  const httplib::Headers secret = {{std::string(kCollectorSecretHeader), source.secret()},
                                   {"Origin", std::string(kKvaroExtensionOrigin)}};
  ASSERT_EQ(client.Post("/frame", secret, envelope(kRoundOver).dump(), "application/json")->status, 204);
  ASSERT_EQ(client.Post("/frame", secret, R"({"kind":"open"})", "application/json")->status, 204);
  ASSERT_EQ(client.Post("/frame", secret, "[]", "application/json")->status, 400);                 // not offered
  ASSERT_EQ(client.Post("/frame", envelope(kRoundOver).dump(), "application/json")->status, 403);  // not offered
  source.stop();
  diagnostic->close();
  const auto j = json::parse(diagnostic->report_bytes());
  EXPECT_EQ(j["counts"]["envelopes"], 2);
  EXPECT_EQ(j["counts"]["structure"], 1);
  EXPECT_EQ(j["counts"]["non_message"], 1);
}

}  // namespace
}  // namespace kvaro
