#include "reduvuze_ved/canary/canary_values.hpp"

#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "reduvuze_ved/canary/canary_files.hpp"
#include "util/json_text.hpp"
#include "util/pynum.hpp"
#include "util/utf8.hpp"

namespace kvaro::canary {

const nlohmann::ordered_json& field(const nlohmann::ordered_json& record, std::string_view key) {
  static const nlohmann::ordered_json kNull;
  if (!record.is_object()) return kNull;
  const auto it = record.find(key);
  return it == record.end() ? kNull : *it;
}

nlohmann::ordered_json record_or_empty(const nlohmann::ordered_json& value) {
  return value.is_object() ? value : nlohmann::ordered_json::object();
}

std::string py_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

nlohmann::ordered_json py_list(const nlohmann::ordered_json& value) {
  auto out = nlohmann::ordered_json::array();
  if (!py_truthy(value)) return out;
  if (value.is_array()) return value;
  if (value.is_object()) {
    for (const auto& item : value.items()) out.push_back(item.key());
    return out;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      utf8::decode(text, pos);
      out.push_back(text.substr(start, pos - start));
    }
    return out;
  }
  throw CanaryTypeError("'" +
                        std::string(value.is_boolean()        ? "bool"
                                    : value.is_number_float() ? "float"
                                                              : "int") +
                        "' object is not iterable");
}

DateTime as_utc(const DateTime& t) {
  if (!t.utc_offset_us) {
    DateTime out = t;
    out.utc_offset_us = 0;
    return out;
  }
  DateTime out = t.add_us(-*t.utc_offset_us);
  out.utc_offset_us = 0;
  return out;
}

std::optional<DateTime> parse_utc(const nlohmann::ordered_json& value) {
  const std::string text = py_str_if_truthy(value);
  if (text.empty()) return std::nullopt;
  try {
    return as_utc(DateTime::fromisoformat(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

DateTime now_utc(const std::optional<DateTime>& now) { return now ? as_utc(*now) : DateTime::now_utc(); }

}  // namespace kvaro::canary
