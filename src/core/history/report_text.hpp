#pragma once
// Texts of the history reports, written as Python writes them: fixed-point
// numbers (a point as separator, no grouping, ties to even, "nan" for NaN),
// str.capitalize(), and lookups with defaults into JSON maps. Pure functions;
// any thread.
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro::report_text {

// The default of a missing p-value.
inline constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// format(x, ".<decimals>f").
std::string fixed(double x, int decimals);
// format(x, "+.<decimals>f"): a plus sign before what is not negative.
std::string signed_fixed(double x, int decimals);
// str.capitalize(): the first character in title case, the rest in lower case.
std::string capitalize(std::string_view text);

// map.get(key, fallback): the value when `map` is a map holding `key`.
nlohmann::ordered_json get(const nlohmann::ordered_json& map, const char* key, nlohmann::ordered_json fallback);
// The map under `key`, or an empty map when it is missing or null.
const nlohmann::ordered_json& map_at(const nlohmann::ordered_json& map, const char* key);
// A number of a report as a double; throws for a value of another kind.
double number(const nlohmann::ordered_json& value);

}  // namespace kvaro::report_text
