#include "reduvuze_ved/providers/provider_kind.hpp"

#include <array>
#include <utility>

namespace kvaro::providers {

namespace {

constexpr std::array<std::pair<Provider, std::string_view>, 5> kProviderTexts = {{
    {Provider::playtech, "playtech"},
    {Provider::evolution, "evolution"},
    {Provider::pragmatic, "pragmatic"},
    {Provider::ezugi, "ezugi"},
    {Provider::skywind, "skywind"},
}};

}  // namespace

std::string_view provider_text(Provider provider) {
  for (const auto& [value, text] : kProviderTexts)
    if (value == provider) return text;
  return {};
}

std::optional<Provider> provider_from_text(std::string_view text) {
  for (const auto& [value, known] : kProviderTexts)
    if (known == text) return value;
  return std::nullopt;
}

std::optional<FooterFamily> footer_family(std::optional<Provider> provider) {
  if (!provider) return std::nullopt;
  switch (*provider) {
    case Provider::playtech:
      return FooterFamily::playtech;
    case Provider::evolution:
    case Provider::ezugi:
      return FooterFamily::evolution;
    case Provider::pragmatic:
    case Provider::skywind:
      return std::nullopt;
  }
  return std::nullopt;
}

bool is_watch_only_provider(std::optional<Provider> provider) {
  return provider == Provider::pragmatic || provider == Provider::skywind;
}

bool has_dealer_round_state(std::string_view provider) { return provider_from_text(provider) == Provider::playtech; }

}  // namespace kvaro::providers
