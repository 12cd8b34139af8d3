#pragma once
// Provider: the five table providers browser mode knows, each with its name
// written once ("playtech", "evolution", "pragmatic", "ezugi", "skywind"), and
// what each folder above asks of a provider named by a map, a binding or a
// status: which footer its table shows, whether its footer shows the balance,
// whether the dealer's message gives the round state, which locator family its
// plans click. A name this program does not know answers no provider and every
// question "no" (fail closed).
//
// Nothing outside this folder compares a provider's name: the folders above
// ask these functions (the layers gate holds it).
//
// Pure functions, safe on any thread.
#include <optional>
#include <string_view>

namespace kvaro::providers {

enum class Provider { playtech, evolution, pragmatic, ezugi, skywind };

// The provider's name as maps, bindings and files spell it.
std::string_view provider_text(Provider provider);
// The provider of exactly `text`; none for any other text (case matters).
std::optional<Provider> provider_from_text(std::string_view text);

// The footer a provider's table shows: the Evolution-style footer (Evolution
// and Ezugi tables) or the Playtech footer; none for a table without a footer
// this program reads (Pragmatic, Skywind, an unknown name).
enum class FooterFamily { evolution, playtech };
std::optional<FooterFamily> footer_family(std::optional<Provider> provider);
inline std::optional<FooterFamily> footer_family(std::string_view provider) {
  return footer_family(provider_from_text(provider));
}
// Whether a footer reader reads the table's balance (Playtech, Evolution, Ezugi).
inline bool has_footer_reader(std::optional<Provider> provider) { return footer_family(provider).has_value(); }
inline bool has_footer_reader(std::string_view provider) { return footer_family(provider).has_value(); }
// Whether the table is watched only: no footer reader, so no real bet
// (Pragmatic and Skywind).
bool is_watch_only_provider(std::optional<Provider> provider);
inline bool is_watch_only_provider(std::string_view provider) {
  return is_watch_only_provider(provider_from_text(provider));
}
// Whether the dealer's message gives the round state (Playtech).
bool has_dealer_round_state(std::string_view provider);

}  // namespace kvaro::providers
