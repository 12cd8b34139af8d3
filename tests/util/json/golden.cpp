#include "golden.hpp"

#include <charconv>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kvaro::golden {

std::vector<std::string> lines(const std::string& name) {
  const std::string path = std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/util/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing golden file " + path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  if (out.empty()) throw std::runtime_error("empty golden file " + path);
  return out;
}

std::vector<nlohmann::ordered_json> records(const std::string& name) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& line : lines(name)) out.push_back(nlohmann::ordered_json::parse(line));
  return out;
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    const std::size_t end = std::min(line.find(' ', pos), line.size());
    out.emplace_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

double from_bits(std::string_view hex) {
  std::uint64_t b = 0;
  const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), b, 16);
  if (r.ec != std::errc() || r.ptr != hex.data() + hex.size()) throw std::runtime_error("bad bits " + std::string(hex));
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

nlohmann::ordered_json untag(const nlohmann::ordered_json& t) {
  if (t.is_array()) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : t) out.push_back(untag(item));
    return out;
  }
  if (t.is_object()) {
    if (t.contains("$f")) return from_bits(t["$f"].get<std::string>());
    auto out = nlohmann::ordered_json::object();
    for (const auto& pair : t["$o"]) out[pair[0].get<std::string>()] = untag(pair[1]);
    return out;
  }
  return t;
}

}  // namespace kvaro::golden
