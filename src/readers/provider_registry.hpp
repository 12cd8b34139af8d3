#pragma once
// The one table of live-roulette providers and the tokens that recognise them in
// socket, frame and page addresses and in lobby texts.
//
// Everything here is constant after static initialisation; every function is pure
// and may be called from any thread without a lock.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

// One row of the token table: a provider key, its lower-case detection tokens, and
// the name shown to the user.
struct ProviderTokenRow {
  std::string_view provider;
  std::span<const std::string_view> tokens;
  std::string_view display_name;
};

// The table providers, in the order adapters are offered for a frame without a hint.
extern const std::array<std::string_view, 5> KNOWN_TABLE_PROVIDERS;

// Seven rows in detection order: playtech, evolution, pragmatic, ezugi, skywind,
// authentic, vivotable. Tokens match as plain substrings of a lower-cased text.
extern const std::array<ProviderTokenRow, 7> PROVIDER_TOKENS;

// Searched before PROVIDER_TOKENS by detect_provider_from_text; one pair, "ezugi".
extern const std::array<ProviderTokenRow, 1> PROVIDER_PRIORITY_TOKENS;

// The default providers of the browser's table slots ("playtech" is not among them).
extern const std::array<std::string_view, 4> DEFAULT_PROVIDER_TARGETS;

// Trimmed, lower-cased value when it is a key of PROVIDER_TOKENS, else the provider
// detected in it; none for an empty value.
std::optional<std::string_view> canonical_provider(std::string_view value);

// First provider one of whose tokens occurs in the lower-cased text: the priority
// pairs first, then PROVIDER_TOKENS in row order. None when the text is empty.
std::optional<std::string_view> detect_provider_from_text(std::string_view value);

// The same for a page value of any kind (a frame's provider hint, a lobby
// field): null, false, zero and the empty text give none; another value is
// taken in its text form (a number's digits, "True").
std::optional<std::string_view> canonical_provider(const nlohmann::ordered_json& value);
std::optional<std::string_view> detect_provider_from_text(const nlohmann::ordered_json& value);
// Texts take the text forms above (a JSON value could hold one too).
inline std::optional<std::string_view> canonical_provider(const std::string& value) {
  return canonical_provider(std::string_view(value));
}
inline std::optional<std::string_view> canonical_provider(const char* value) {
  return canonical_provider(std::string_view(value));
}
inline std::optional<std::string_view> detect_provider_from_text(const std::string& value) {
  return detect_provider_from_text(std::string_view(value));
}
inline std::optional<std::string_view> detect_provider_from_text(const char* value) {
  return detect_provider_from_text(std::string_view(value));
}

// The token row of canonical_provider(provider), in row order; empty when none.
std::span<const std::string_view> provider_tokens(std::string_view provider);

// The name shown for a provider key: the display name of its row when the
// lower-cased key is a key of PROVIDER_TOKENS; "Playtech" for no key or an empty
// one; any other key with each run of ASCII letters capitalised ("my_vivo" ->
// "My_Vivo").
std::string provider_display_name(const std::optional<std::string>& provider);

// A fresh list of DEFAULT_PROVIDER_TARGETS that the caller may change.
std::vector<std::string> default_provider_targets();

}  // namespace kvaro
