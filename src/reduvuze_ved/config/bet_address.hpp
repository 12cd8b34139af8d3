#pragma once
// The betting site's start address: where the browser session opens, and
// nothing more (no table, provider or betting support is inferred from it).
//
// Validation is purely textual: no name is resolved and no connection opened.
// Only public https entry addresses pass: no user information, no IP address,
// no single-label or local name, a port within 1..65535. The query and the
// fragment are dropped. Free functions without state, safe on any thread.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/config/user_settings_store.hpp"

namespace kvaro {

// The built-in start address, already in normalised form.
inline constexpr std::string_view DEFAULT_BET_URL = "https://www.calvora.com/";

// The settings key that holds the user's saved start address.
inline constexpr std::string_view BET_START_URL_KEY = "bet_start_url";

// Every refusal of an address; the message is always "invalid_bet_address" and
// the reason is deliberately not told.
class BetAddressError : public std::invalid_argument {
 public:
  BetAddressError() : std::invalid_argument("invalid_bet_address") {}
};

// An environment given as a map in place of the process environment.
using Environ = std::map<std::string, std::string, std::less<>>;

// The normalised form of `url` ("https://" host[:port] path, path "/" when
// empty), or BetAddressError. The text must be UTF-8.
std::string normalize_bet_start_url(std::string_view url);
// The same for a stored value of any JSON kind: only a string can pass.
std::string normalize_bet_start_url(const nlohmann::ordered_json& value);

// The address that applies: a non-blank REDUVUZE_VED_START_URL (from `environ`,
// or the process environment when none is given) normalised, refused with
// BetAddressError when invalid; else the saved value normalised; else
// DEFAULT_BET_URL when the saved value is absent or unusable.
std::string resolve_bet_start_url(const nlohmann::ordered_json& saved_url = nullptr,
                                  const std::optional<Environ>& environ = std::nullopt);

// The user's saved address normalised, or DEFAULT_BET_URL; ignores the
// environment override and never fails on stored data.
std::string load_bet_start_url(UserSettingsStore& store, const std::string& user);

// Normalises `url` (BetAddressError before anything is read or written), stores
// it under "bet_start_url" keeping every other key, and returns it.
std::string save_bet_start_url(UserSettingsStore& store, const std::string& user, std::string_view url);

}  // namespace kvaro
