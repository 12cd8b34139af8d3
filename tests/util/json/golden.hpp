#pragma once
// Reading the golden files written by tests/tools/gen_util_json_golden.py.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro::golden {

// Lines of tests/fixtures/util/<name>; fails the test when the file is missing.
std::vector<std::string> lines(const std::string& name);
// Each line of a JSON Lines golden file.
std::vector<nlohmann::ordered_json> records(const std::string& name);
// Space-separated fields of one line.
std::vector<std::string> fields(std::string_view line);
// A double from its 16 hexadecimal bit digits.
double from_bits(std::string_view hex);
std::uint64_t bits_of(double x);
// A value from its tagged form: {"$f": bits} is a float, {"$o": [[k, v], ...]}
// an object with that member order; everything else is itself.
nlohmann::ordered_json untag(const nlohmann::ordered_json& tagged);

}  // namespace kvaro::golden
