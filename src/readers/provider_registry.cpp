#include "readers/provider_registry.hpp"

#include "readers/frame_text.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

// Host fragments are lower-case labels or domains of the hosts that serve each
// provider's table pages and sockets. None may occur inside another provider's
// hosts: detection is a plain substring search.
constexpr std::string_view kPlaytech[] = {"ptlive",  // the game socket's host token (the Playtech reader's hint)
                                          "playtech", "pt-live", "playtechone"};
constexpr std::string_view kEvolution[] = {"evo-games", "evolutiongaming", "evolution",    "egcvi.com",
                                           "evo-live",  "evolution.com",   "evolutionlive"};
constexpr std::string_view kPragmatic[] = {"pragmatic",   "pragmaticplaylive", "pragmaticplay.net",
                                           "ppgames.net", "gs2c/playgame.do",  "/gs2c/"};
constexpr std::string_view kEzugi[] = {"ezugi",
                                       "provider=ezugi",
                                       "game=rouletteez",
                                       "gametype=rouletteez",
                                       "rouletteez",
                                       "table_id=ez_",
                                       "tableid=ez_",
                                       "ezugi_",
                                       "ezugi.com",
                                       "live.ezugi.com/roulette",
                                       "engine.live.ezugi.com/gameserver/eta/clients"};
constexpr std::string_view kSkywind[] = {"skywind",         "skywindgroup", "skywindgroup.com", "skywind-tech.com",
                                         "skywindlive.com", "swgames.net",  "sw_ro_gre_ro",     "sw_live_erol",
                                         "/skywind-live/",  "gameid=sw_"};
constexpr std::string_view kAuthentic[] = {"authentic", "authenticgaming"};
constexpr std::string_view kVivotable[] = {"vivotable"};

constexpr std::string_view kEzugiPriority[] = {"provider=ezugi",
                                               "game=rouletteez",
                                               "gametype=rouletteez",
                                               "rouletteez",
                                               "table_id=ez_",
                                               "tableid=ez_",
                                               "/ez_",
                                               "ezugi_",
                                               "ezugi.com",
                                               "live.ezugi.com/roulette",
                                               "engine.live.ezugi.com/gameserver/eta/clients"};

std::optional<std::string_view> first_row_with_token(std::span<const ProviderTokenRow> rows, std::string_view text) {
  for (const ProviderTokenRow& row : rows) {
    for (std::string_view token : row.tokens) {
      if (contains_text(text, token)) return row.provider;
    }
  }
  return std::nullopt;
}

}  // namespace

const std::array<std::string_view, 5> KNOWN_TABLE_PROVIDERS = {"playtech", "evolution", "pragmatic", "skywind",
                                                               "ezugi"};

const std::array<ProviderTokenRow, 7> PROVIDER_TOKENS = {{
    {"playtech", kPlaytech, "Playtech"},
    {"evolution", kEvolution, "Evolution"},
    {"pragmatic", kPragmatic, "Pragmatic"},
    {"ezugi", kEzugi, "Ezugi"},
    {"skywind", kSkywind, "Skywind"},
    {"authentic", kAuthentic, "Authentic"},
    {"vivotable", kVivotable, "Vivotable"},
}};

const std::array<ProviderTokenRow, 1> PROVIDER_PRIORITY_TOKENS = {{{"ezugi", kEzugiPriority, "Ezugi"}}};

const std::array<std::string_view, 4> DEFAULT_PROVIDER_TARGETS = {"skywind", "evolution", "pragmatic", "ezugi"};

std::optional<std::string_view> detect_provider_from_text(std::string_view value) {
  if (value.empty()) return std::nullopt;
  const std::string text = lower_text(value);
  if (auto p = first_row_with_token(PROVIDER_PRIORITY_TOKENS, text)) return p;
  return first_row_with_token(PROVIDER_TOKENS, text);
}

std::optional<std::string_view> canonical_provider(std::string_view value) {
  const std::string text = lower_text(strip_text(value));
  if (text.empty()) return std::nullopt;
  for (const ProviderTokenRow& row : PROVIDER_TOKENS) {
    if (row.provider == text) return row.provider;
  }
  return detect_provider_from_text(text);
}

namespace {

// The registry's text form of a page value: falsy values are the empty text.
std::string registry_value_text(const nlohmann::ordered_json& value) {
  if (!py_truthy(value)) return {};
  if (value.is_string()) return value.get<std::string>();
  return py_str(value);
}

}  // namespace

std::optional<std::string_view> canonical_provider(const nlohmann::ordered_json& value) {
  return canonical_provider(std::string_view(registry_value_text(value)));
}

std::optional<std::string_view> detect_provider_from_text(const nlohmann::ordered_json& value) {
  return detect_provider_from_text(std::string_view(registry_value_text(value)));
}

std::span<const std::string_view> provider_tokens(std::string_view provider) {
  const auto key = canonical_provider(provider);
  if (!key) return {};
  for (const ProviderTokenRow& row : PROVIDER_TOKENS) {
    if (row.provider == *key) return row.tokens;
  }
  return {};
}

std::string provider_display_name(const std::optional<std::string>& provider) {
  if (!provider || provider->empty()) return std::string(PROVIDER_TOKENS[0].display_name);
  const std::string key = lower_text(*provider);
  for (const ProviderTokenRow& row : PROVIDER_TOKENS) {
    if (row.provider == key) return std::string(row.display_name);
  }
  std::string out = *provider;
  bool in_word = false;
  for (char& c : out) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool letter = upper || (c >= 'a' && c <= 'z');
    if (letter && !in_word && !upper) c = static_cast<char>(c - 'a' + 'A');
    if (letter && in_word && upper) c = static_cast<char>(c - 'A' + 'a');
    in_word = letter;
  }
  return out;
}

std::vector<std::string> default_provider_targets() {
  return {DEFAULT_PROVIDER_TARGETS.begin(), DEFAULT_PROVIDER_TARGETS.end()};
}

}  // namespace kvaro
