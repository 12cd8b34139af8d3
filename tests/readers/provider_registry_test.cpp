#include "readers/provider_registry.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvaro {
namespace {

std::vector<std::string> tokens_of(std::string_view provider) {
  const auto span = provider_tokens(provider);
  return {span.begin(), span.end()};
}

TEST(ProviderRegistry, TableShapeAsDocumented) {
  const std::vector<std::pair<std::string_view, std::size_t>> rows = {
      {"playtech", 4}, {"evolution", 7}, {"pragmatic", 6}, {"ezugi", 11},
      {"skywind", 10}, {"authentic", 2}, {"vivotable", 1}};
  ASSERT_EQ(PROVIDER_TOKENS.size(), rows.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(PROVIDER_TOKENS[i].provider, rows[i].first);
    EXPECT_EQ(PROVIDER_TOKENS[i].tokens.size(), rows[i].second) << rows[i].first;
    total += PROVIDER_TOKENS[i].tokens.size();
    for (std::string_view t : PROVIDER_TOKENS[i].tokens) {
      EXPECT_TRUE(std::none_of(t.begin(), t.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
          << t;
    }
  }
  EXPECT_EQ(total, 41u);
  EXPECT_EQ(tokens_of("playtech")[1], "playtech");
  EXPECT_EQ(tokens_of("evolution")[2], "evolution");
  EXPECT_EQ(tokens_of("pragmatic")[4], "gs2c/playgame.do");
  EXPECT_EQ(tokens_of("skywind")[6], "sw_ro_gre_ro");

  // The priority pair: the Ezugi row without the bare name, plus "/ez_".
  ASSERT_EQ(PROVIDER_PRIORITY_TOKENS.size(), 1u);
  EXPECT_EQ(PROVIDER_PRIORITY_TOKENS[0].provider, "ezugi");
  std::vector<std::string> priority(PROVIDER_PRIORITY_TOKENS[0].tokens.begin(),
                                    PROVIDER_PRIORITY_TOKENS[0].tokens.end());
  std::vector<std::string> row = tokens_of("ezugi");
  EXPECT_EQ(priority.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 6),
            std::vector<std::string>(priority.begin(), priority.begin() + 5));
  EXPECT_EQ(priority[6], "/ez_");
  EXPECT_EQ(std::vector<std::string>(row.end() - 4, row.end()),
            std::vector<std::string>(priority.end() - 4, priority.end()));
}

// A host fragment of one provider must never sit inside another provider's tokens:
// detection is a plain substring search.
TEST(ProviderRegistry, HostFragmentsAreSpecificToTheirProvider) {
  for (const auto& row : PROVIDER_TOKENS) {
    for (std::string_view token : row.tokens) {
      for (const auto& other : PROVIDER_TOKENS) {
        if (other.provider == row.provider) continue;
        for (std::string_view o : other.tokens) {
          EXPECT_EQ(o.find(token), std::string_view::npos) << token << " inside " << o;
        }
      }
    }
  }
}

TEST(ProviderRegistry, CanonicalProvider) {
  struct Case {
    std::string value;
    std::optional<std::string> expect;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   \t", std::nullopt},
      {"  PlayTech  ", "playtech"},
      {"\xC2\xA0"
       "EZUGI\xE2\x80\x83",
       "ezugi"},  // Unicode blanks around
      {"vivotable", "vivotable"},
      {"AUTHENTIC", "authentic"},
      {"https://casino.example/GS2C/PlayGame.do?x=1", "pragmatic"},
      {"https://casino.example/x/gs2c/open", "pragmatic"},
      {"generic", std::nullopt},
      {"12", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = canonical_provider(c.value);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expect) << c.value;
  }
  for (std::string_view key : KNOWN_TABLE_PROVIDERS) EXPECT_EQ(canonical_provider(key), key);
}

TEST(ProviderRegistry, DetectionOrder) {
  struct Case {
    std::string text;
    std::optional<std::string> expect;
  };
  const std::vector<Case> cases = {
      {"lobby?table_id=ez_55&brand=evolution", "ezugi"},  // priority pair first
      {"ezugi and evolution tables", "evolution"},        // bare name is no priority token
      {"skywind pragmatic", "pragmatic"},
      {"pragmatic skywind", "pragmatic"},
      {"https://cdn.example/ez_tables/1", "ezugi"},  // "/ez_" is only a priority token
      {"SKYWIND", "skywind"},
      {"  ", std::nullopt},
      {"", std::nullopt},
      {"https://www.example.com/", std::nullopt},
      {"S\xE2\x84\xAAYWIND", "skywind"},  // the Kelvin sign lower-cases to "k"
  };
  for (const Case& c : cases) {
    const auto got = detect_provider_from_text(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expect) << c.text;
  }
}

TEST(ProviderRegistry, ProviderTokens) {
  EXPECT_EQ(tokens_of("https://casino.example/GS2C/playgame.do").size(), 6u);
  const auto ezugi = tokens_of("Ezugi");
  ASSERT_EQ(ezugi.size(), 11u);
  EXPECT_EQ(ezugi[0], "ezugi");
  EXPECT_EQ(ezugi[1], "provider=ezugi");
  EXPECT_EQ(std::count(ezugi.begin(), ezugi.end(), "/ez_"), 0);
  EXPECT_TRUE(provider_tokens("nobody").empty());
  EXPECT_TRUE(provider_tokens("").empty());
  EXPECT_EQ(canonical_provider("https://cdn.example/ez_x"), "ezugi");
}

TEST(ProviderRegistry, DefaultTargetsAreAFreshList) {
  auto a = default_provider_targets();
  const auto b = default_provider_targets();
  EXPECT_EQ(a, (std::vector<std::string>{"skywind", "evolution", "pragmatic", "ezugi"}));
  a.push_back("playtech");
  EXPECT_EQ(default_provider_targets(), b);
}

// The names shown for provider keys come from the table, so no other layer spells them.
TEST(ProviderRegistry, DisplayNames) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "Playtech"},       {"", "Playtech"},
      {"playtech", "Playtech"},         {"EVOLUTION", "Evolution"},
      {"pragmatic", "Pragmatic"},       {"Ezugi", "Ezugi"},
      {"skywind", "Skywind"},           {"vivotable", "Vivotable"},
      {"my_vivo live", "My_Vivo Live"}, {"aBC2dEF", "Abc2Def"},
      {" evolution", " Evolution"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(provider_display_name(key), want) << key.value_or("(none)");
  for (const ProviderTokenRow& row : PROVIDER_TOKENS) EXPECT_FALSE(row.display_name.empty()) << row.provider;
}

// Page values of any kind: falsy ones are no provider, others are read in their text form.
TEST(ProviderRegistry, PageValuesOfAnyKind) {
  using Json = nlohmann::ordered_json;
  for (const Json& none : {Json(), Json(""), Json(0), Json(0.0), Json(false), Json("   "), Json::array(),
                           Json::object(), Json(true), Json(12345)}) {
    EXPECT_EQ(canonical_provider(none), std::nullopt) << none.dump();
    EXPECT_EQ(detect_provider_from_text(none), std::nullopt) << none.dump();
  }
  EXPECT_EQ(canonical_provider(Json(" Skywind ")), "skywind");
  EXPECT_EQ(canonical_provider(Json("vivotable")), "vivotable");
  EXPECT_EQ(detect_provider_from_text(Json("https://x/gs2c/playGame.do")), "pragmatic");
  EXPECT_EQ(detect_provider_from_text(Json::array({"table_id=ez_1"})), "ezugi");
}

}  // namespace
}  // namespace kvaro
