#pragma once
// JSON text exactly as Python's json.dumps writes it, and the one canonical
// JSON form and SHA-256 digest that plans, maps, probes and the journal hash.
// Pure functions, safe on any thread, independent of the process locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/digest.hpp"

namespace kvaro {

// The parameters of json.dumps, with Python's defaults.
struct JsonDumpOptions {
  // std::nullopt writes one line; N puts each item on its own line indented by
  // N blanks per level (0: new lines without blanks). Empty containers stay
  // "[]" and "{}".
  std::optional<int> indent{};
  // (item separator, key separator). Python's default is (", ", ": ") without
  // indent and (",", ": ") with it.
  std::optional<std::pair<std::string, std::string>> separators{};
  // true: every non-ASCII character as \uXXXX (lower-case hex, surrogate pairs
  // beyond the BMP), U+007F too. false: written as UTF-8.
  bool ensure_ascii = true;
  // Object members ordered by key code point instead of insertion order.
  bool sort_keys = false;
  // true: NaN, Infinity and -Infinity written as bare words. false: refused.
  bool allow_nan = true;
};

// json.dumps(value, ...). Integers (signed and unsigned 64-bit) are written as
// integers and floats with Python's repr ("5.0", "1e-05", "1e+16").
// Throws std::invalid_argument for a NaN or infinity when allow_nan is false,
// for a text that is not valid UTF-8, for binary values and for nesting deeper
// than kMaxJsonNesting (pynum.hpp); nothing is written in part.
std::string json_dumps(const nlohmann::ordered_json& value, const JsonDumpOptions& options = {});
std::string json_dumps(const nlohmann::json& value, const JsonDumpOptions& options = {});

// The canonical text: sorted keys, "," and ":" with no blanks, ASCII only, NaN
// and infinities refused (std::invalid_argument).
std::string canonical_json(const nlohmann::ordered_json& value);
std::string canonical_json(const nlohmann::json& value);

// The canonical text of one flat object given member by member, with no JSON value
// built: exactly what canonical_json writes for the object holding the same members
// (keys sorted, ASCII only). NaN, infinities and texts or keys that are not valid
// UTF-8 are refused with std::invalid_argument, as canonical_json refuses them.
class CanonicalObject {
 public:
  void text(std::string_view key, std::string_view value);
  void integer(std::string_view key, std::int64_t value);
  void real(std::string_view key, double value);
  void boolean(std::string_view key, bool value);
  void integers(std::string_view key, const std::vector<int>& value);
  // The object's text; the members are left empty.
  std::string take();

 private:
  std::vector<std::pair<std::string, std::string>> members_;  // key, value's text
};

// SHA-256 of canonical_json(value) as 64 lower-case hexadecimal digits.
std::string canonical_sha256(const nlohmann::ordered_json& value);
std::string canonical_sha256(const nlohmann::json& value);

}  // namespace kvaro
