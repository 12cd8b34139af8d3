#include "reduvuze_ved/config/env_readers.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/decimal.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

std::string env_ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<std::int64_t> truncate_to_int(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double t = std::trunc(x);
  if (t < -9.2233720368547758e18 || t >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> to_int(const SettingValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return truncate_to_int(*d);
  if (const auto* dec = std::get_if<Decimal>(&value)) {
    const auto f = py_float(dec->to_string());
    return f ? truncate_to_int(*f) : std::nullopt;
  }
  if (const auto* s = std::get_if<std::string>(&value)) return py_int(*s);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> env_lookup(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool _env_bool(std::string_view name, bool def) {
  const auto value = env_lookup(name);
  if (!value) return def;
  const std::string word = env_ascii_lower(py_strip(*value));
  return word == "1" || word == "true" || word == "yes" || word == "on" || word == "sim";
}

std::vector<std::string> _env_list(std::string_view name, const std::vector<std::string>& def) {
  const auto value = env_lookup(name);
  if (!value || py_strip(*value).empty()) return def;
  std::string text = *value;
  for (auto& c : text)
    if (c == '\n') c = ';';
  const std::string sep = text.find("||") != std::string::npos ? "||" : text.find(';') != std::string::npos ? ";" : ",";
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const auto at = text.find(sep, start);
    std::string piece =
        py_strip(std::string_view(text).substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return out;
}

double _env_cap(std::string_view name, double def) {
  const auto value = env_lookup(name);
  if (!value) return def;
  return py_float(*value).value_or(0.0);
}

double _env_float(std::string_view name, double def) {
  const auto value = env_lookup(name);
  if (!value) return def;
  return py_float(*value).value_or(def);
}

std::int64_t _env_int(std::string_view name, std::int64_t def) {
  const auto value = env_lookup(name);
  if (!value) return def;
  return py_int(*value).value_or(def);
}

std::optional<std::int64_t> _positive_int_or_none(const SettingValue& value) {
  const auto n = to_int(value);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

std::optional<std::int64_t> _indexed_positive_int(const std::vector<SettingValue>& values, const SettingValue& index) {
  const auto i = to_int(index);
  if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= values.size()) return std::nullopt;
  return _positive_int_or_none(values[static_cast<std::size_t>(*i)]);
}

std::optional<Roi> _parse_roi(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::int64_t> parts;
  for (std::size_t start = 0;;) {
    const auto comma = text->find(',', start);
    const auto n = py_int(py_strip(
        std::string_view(*text).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (!n) return std::nullopt;
    parts.push_back(*n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  const Roi roi{parts[0], parts[1], parts[2], parts[3]};
  if (roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0) return std::nullopt;
  return roi;
}

}  // namespace kvaro
