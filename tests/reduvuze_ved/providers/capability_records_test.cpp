// The capability records' kind and range rules over values as page evidence
// carries them (JSON keeps booleans, integers, floats and texts apart).
#include "reduvuze_ved/providers/capability_records.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

enum class Kind { none, type, value };

// The refusal's kind and code of fn, or Kind::none when it passes.
template <class Fn>
std::pair<Kind, std::string> refusal(Fn fn) {
  try {
    fn();
  } catch (const TypeError& e) {
    return {Kind::type, e.what()};
  } catch (const ValueError& e) {
    return {Kind::value, e.what()};
  }
  return {Kind::none, ""};
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(CapabilityRecords, ViewportKinds) {
  const Viewport v = Viewport::from_values(1280, 720, 1);
  EXPECT_EQ(v.device_scale_factor(), 1.0);
  EXPECT_EQ(v.width(), 1280);
  struct Case {
    Json w, h, dsf;
    Kind kind;
  };
  const Case cases[] = {
      {1, 32768, 0.1, Kind::none},     {32768, 1, 16.0, Kind::none},   {1280.0, 720, 1, Kind::value},
      {true, 720, 1, Kind::value},     {1280, 720, true, Kind::type},  {1280, 720, "1", Kind::type},
      {0, 720, 1, Kind::value},        {32769, 720, 1, Kind::value},   {1280, 720, 0.09, Kind::value},
      {1280, 720, 16.01, Kind::value}, {1280, 720, kNan, Kind::value}, {1280, 720, kInf, Kind::value},
      {1280, nullptr, 1, Kind::value}, {"1280", 720, 1, Kind::value},
  };
  for (const Case& c : cases) {
    const auto [kind, code] = refusal([&] { Viewport::from_values(c.w, c.h, c.dsf); });
    EXPECT_EQ(kind, c.kind) << c.w << " " << c.h << " " << c.dsf;
    if (kind != Kind::none) {
      EXPECT_EQ(code, "invalid_viewport");
    }
  }
  EXPECT_EQ(refusal([] { Viewport(1280, 720, kNan); }).first, Kind::value);
}

TEST(CapabilityRecords, TargetBoxRanges) {
  const TargetBox b = TargetBox::from_values(0, 0, 0.01, 0.01);
  EXPECT_EQ(b, TargetBox(0.0, 0.0, 0.01, 0.01));
  EXPECT_TRUE(std::signbit(TargetBox::from_values(-0.0, 0, 1, 1).x()));
  EXPECT_EQ(refusal([] { TargetBox(32768.0, 0, 32768.0, 1); }).first, Kind::none);
  struct Case {
    Json x, y, w, h;
    Kind kind;
  };
  const Case cases[] = {
      {0, 0, 0, 1, Kind::value},    {-1, 0, 1, 1, Kind::value},   {0, 0, 1, 32768.5, Kind::value},
      {true, 0, 1, 1, Kind::type},  {"1", 0, 1, 1, Kind::type},   {0, nullptr, 1, 1, Kind::type},
      {0, 0, kInf, 1, Kind::value}, {kNan, 0, 1, 1, Kind::value},
  };
  for (const Case& c : cases) {
    const auto [kind, code] = refusal([&] { TargetBox::from_values(c.x, c.y, c.w, c.h); });
    EXPECT_EQ(kind, c.kind) << c.x << " " << c.y << " " << c.w << " " << c.h;
    EXPECT_EQ(code, "invalid_box");
  }
}

TEST(CapabilityRecords, SemanticTargetChecksInOrder) {
  const TargetBox box(1, 2, 3, 4);
  struct Case {
    Json locator;
    bool has_box;
    Json visible, hit;
    Kind kind;
    const char* code;
  };
  const std::string longest(160, 'a');
  const Case cases[] = {
      {"betPlace.spots50x50-red", true, true, true, Kind::none, ""},
      {longest, true, true, true, Kind::none, ""},
      {longest + "a", true, true, true, Kind::value, "invalid_locator"},
      {"bad locator", false, true, true, Kind::value, "invalid_locator"},  // the first check wins
      {"red\n", true, true, true, Kind::value, "invalid_locator"},
      {"x.Token.y", true, true, true, Kind::value, "invalid_locator"},
      {"COOKIE", true, true, true, Kind::value, "invalid_locator"},
      {5, true, true, true, Kind::value, "invalid_locator"},
      {"red", false, true, true, Kind::type, "invalid_box"},
      {"red", true, 1, true, Kind::type, "invalid_target_evidence"},
      {"red", true, true, "true", Kind::type, "invalid_target_evidence"},
      {"red", true, false, true, Kind::value, "target_not_usable"},
      {"red", true, true, false, Kind::value, "target_not_usable"},
  };
  for (const Case& c : cases) {
    const auto [kind, code] = refusal([&] {
      SemanticTarget::from_values(c.locator, c.has_box ? std::optional(box) : std::nullopt, c.visible, c.hit);
    });
    EXPECT_EQ(kind, c.kind) << c.locator;
    EXPECT_EQ(code, c.code) << c.locator;
  }
}

TEST(CapabilityRecords, IdentityAndFailureTexts) {
  const std::string fp(64, 'a');
  EXPECT_EQ(refusal([&] { TableIdentity("playtech", std::string(120, 't'), "page:1", "frame:7", fp); }).first,
            Kind::none);
  struct Case {
    std::string provider, table, page, frame, fingerprint;
    const char* code;
  };
  const Case cases[] = {
      {"Playtech", "t", "p", "f", fp, "invalid_provider"},
      {"playtech", std::string(121, 't'), "p", "f", fp, "invalid_table_id"},
      {"playtech", "t", "page:Cookie", "f", fp, "invalid_page_id"},
      {"playtech", "t", "p", "frame 1", fp, "invalid_frame_id"},
      {"playtech", "t", "p", "f", std::string(64, 'A'), "invalid_fingerprint"},
      {"playtech", "t", "p", "f", std::string(63, 'a'), "invalid_fingerprint"},
  };
  for (const Case& c : cases) {
    const auto [kind, code] = refusal([&] { TableIdentity(c.provider, c.table, c.page, c.frame, c.fingerprint); });
    EXPECT_EQ(kind, Kind::value);
    EXPECT_EQ(code, c.code);
  }
  EXPECT_EQ(refusal([] { CapabilityFailure("missing_chip", "chip.5.00"); }).first, Kind::none);
  EXPECT_EQ(refusal([] { CapabilityFailure("5missing", "chip"); }).second, "invalid_failure");
  EXPECT_EQ(refusal([] { CapabilityFailure("code", "secret.key"); }).second, "invalid_failure");
}

TEST(CapabilityRecords, MoneyKeepsCentsAndNeverRounds) {
  struct Case {
    const char* value;
    const char* money;  // nullptr: refused
  };
  const Case cases[] = {
      {"5", "5.00"},           {"0.50", "0.50"},   {"1.500", "1.50"}, {"5E+1", "50.00"},  {"1000000.00", "1000000.00"},
      {"1000000.01", nullptr}, {"0", nullptr},     {"-1", nullptr},   {"1.005", nullptr}, {"NaN", nullptr},
      {"Infinity", nullptr},   {"1E+30", nullptr}, {"0.001", nullptr}};
  for (const Case& c : cases) {
    const Decimal d = Decimal::from_text(c.value);
    if (c.money) {
      EXPECT_EQ(providers::money(d).to_string(), c.money) << c.value;
    } else {
      const auto [kind, code] = refusal([&] { providers::money(d); });
      EXPECT_EQ(kind, Kind::value) << c.value;
      EXPECT_EQ(code, "invalid_chip_value");
    }
  }
}

}  // namespace
}  // namespace kvaro::providers
