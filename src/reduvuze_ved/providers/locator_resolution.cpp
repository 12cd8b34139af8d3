#include "reduvuze_ved/providers/locator_resolution.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "readers/frame_text.hpp"
#include "util/pynum.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kEvolutionPrefix = "evolution.";
constexpr std::string_view kEvolutionBetPrefix = "evolution.bet.";
constexpr std::string_view kSelectorAttributes[] = {"data-automationlocator", "data-automation-locator",
                                                    "data-automationLocator"};

const Json& chosen_map(const Json& dom_map, Json& loaded) {
  if (!dom_map.is_null()) return dom_map;
  loaded = load_playtech_dom_map();
  return loaded;
}

// map.get(key) or {}: the entry, or an empty object when absent or empty.
const Json& object_entry(const Json& map, std::string_view key, const char* what) {
  static const Json kEmpty = Json::object();
  if (!map.is_object()) throw std::invalid_argument(fmt::format("{} is not an object", what));
  const auto it = map.find(key);
  if (it == map.end() || !py_truthy(*it)) return kEmpty;
  if (!it->is_object()) throw std::invalid_argument(fmt::format("\"{}\" is not an object", key));
  return *it;
}

// float(value) of a geometry value: numbers and booleans as they are, texts as
// Python reads them; none for anything else.
std::optional<double> geometry_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) return py_float(value.get_ref<const std::string&>());
  return std::nullopt;
}

// The entry's value for key as a double, 0.0 when absent; none when it does not convert.
std::optional<double> geometry_field(const Json& entry, std::string_view key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return 0.0;
  return geometry_number(*it);
}

double required_number(std::string_view text) {
  const auto value = parse_decimal_text(text);
  if (!value) throw std::invalid_argument(fmt::format("not a decimal number: \"{}\"", text));
  return *value;
}

}  // namespace

std::optional<double> parse_decimal_text(std::string_view text) {
  std::string_view s = strip_text(text);
  std::string digits;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') digits.push_back('-');
    ++i;
  }
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      (point ? frac_digits : int_digits) += 1;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
    digits.push_back(c);
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::string> strategy_locator(std::string_view strategy_key, const nlohmann::ordered_json& dom_map) {
  Json loaded;
  const Json& map = chosen_map(dom_map, loaded);
  const Json& strategies = object_entry(map, "strategy_map", "the page map");
  const auto it = strategies.find(strategy_key);
  if (it == strategies.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument("a strategy_map entry is not text");
  return it->get<std::string>();
}

std::optional<std::string> strategy_locator(std::string_view strategy_key) {
  return strategy_locator(strategy_key, Json());
}

std::optional<LocatorTarget> static_locator_target(std::string_view locator, const nlohmann::ordered_json& dom_map) {
  Json loaded;
  const Json& map = chosen_map(dom_map, loaded);
  const Json& locators = object_entry(map, "locators", "the page map");
  const auto it = locators.find(locator);
  if (it == locators.end() || !py_truthy(*it)) return std::nullopt;
  if (!it->is_object()) throw std::invalid_argument("a page map locator entry is not an object");
  auto field = [&](std::string_view key) {
    const auto value = geometry_field(*it, key);
    if (!value) throw std::invalid_argument(fmt::format("page map \"{}\" of {} is not a number", key, locator));
    return *value;
  };
  return LocatorTarget{std::string(locator), field("cx"), field("cy"), field("w"), field("h")};
}

std::optional<LocatorTarget> static_locator_target(std::string_view locator) {
  return static_locator_target(locator, Json());
}

std::optional<LocatorTarget> live_locator_target(std::string_view locator, const nlohmann::ordered_json& locators) {
  if (!locators.is_array()) return std::nullopt;
  std::optional<LocatorTarget> best;
  double best_area = -1.0;
  for (const Json& entry : locators) {
    if (!entry.is_object()) continue;
    const auto loc = entry.find("loc");
    if (loc == entry.end() || !loc->is_string() || loc->get_ref<const std::string&>() != locator) continue;
    const auto x = geometry_field(entry, "x");
    const auto y = geometry_field(entry, "y");
    const auto w = geometry_field(entry, "w");
    const auto h = geometry_field(entry, "h");
    if (!x || !y || !w || !h) continue;
    // "nan" and "inf" read as numbers, but no element has such a box.
    if (!std::isfinite(*x) || !std::isfinite(*y) || !std::isfinite(*w) || !std::isfinite(*h)) continue;
    const double area = *w * *h;
    if (area > best_area) {
      best_area = area;
      best = LocatorTarget{std::string(locator), *x + *w / 2.0, *y + *h / 2.0, *w, *h};
    }
  }
  return best;
}

std::string chip_locator_for_value(double value_reais) {
  if (!std::isfinite(value_reais)) throw std::invalid_argument("chip value is not finite");
  try {
    return fmt::format("chipsPanel.chip{}", py_round(value_reais * 100.0));
  } catch (const std::overflow_error& e) {
    throw std::invalid_argument(e.what());
  }
}

std::string chip_locator_for_value(std::string_view value_reais) {
  return chip_locator_for_value(required_number(value_reais));
}

std::string chip_value_text(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("chip value is not finite");
  if (value == std::trunc(value)) return fmt::format("{:.0f}", value + 0.0);
  if (std::fabs(value) < 1e-4) throw std::invalid_argument("chip value below 0.0001");
  // py_float_repr is positional here (the magnitude lies between 1e-4 and 2**53)
  // and never ends in a zero after the point for a fraction.
  return py_float_repr(value);
}

std::string evolution_chip_locator_for_value(double value_reais) {
  return "evolution.chip." + chip_value_text(value_reais);
}
std::string evolution_chip_locator_for_value(std::string_view value_reais) {
  return evolution_chip_locator_for_value(required_number(value_reais));
}
std::string skywind_chip_locator_for_value(double value_reais) {
  return "skywind.chip." + chip_value_text(value_reais);
}
std::string skywind_chip_locator_for_value(std::string_view value_reais) {
  return skywind_chip_locator_for_value(required_number(value_reais));
}

std::optional<std::string> evolution_bet_spot_id(std::optional<std::string_view> locator) {
  const std::string_view text = strip_text(locator.value_or(std::string_view()));
  if (!text.starts_with(kEvolutionBetPrefix)) return std::nullopt;
  const std::string_view key = text.substr(kEvolutionBetPrefix.size());
  return std::string(lookup(EVOLUTION_BET_SPOT_IDS, key).value_or(key));
}

std::optional<std::string> locator_to_css_selector(std::optional<std::string_view> locator) {
  const std::string_view text = strip_text(locator.value_or(std::string_view()));
  if (text.empty() || text.starts_with(kEvolutionPrefix)) return std::nullopt;
  std::string escaped;
  escaped.reserve(text.size() + 4);
  // Backslashes first, so the ones added before quotes are not doubled.
  for (const char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else
      escaped.push_back(c);
  }
  std::string selector;
  for (const std::string_view attribute : kSelectorAttributes) {
    if (!selector.empty()) selector += ", ";
    selector += fmt::format("[{}=\"{}\"]:visible", attribute, escaped);
  }
  return selector;
}

}  // namespace kvaro::providers
