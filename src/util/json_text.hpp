#pragma once
// Texts read out of JSON values, for records that come from files, peers and the
// page: the one home of the small accessors that take a key's text, or a value's
// text, with the fallbacks the callers share. Work on nlohmann::json and
// nlohmann::ordered_json alike; pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/pynum.hpp"

namespace kvaro {

// The text at `key` of an object when it is a JSON string; "" for anything else
// (no object, no such key, a number, null).
template <class J>
std::string json_string_at(const J& record, std::string_view key) {
  if (!record.is_object()) return {};
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->template get<std::string>() : std::string();
}

// A value as text: a JSON string as itself, anything else as its compact JSON
// ("12", "true", "null", "[1,2]").
template <class J>
std::string json_text(const J& value) {
  return value.is_string() ? value.template get<std::string>() : value.dump();
}

// The value at `key` of an object as json_text() writes it; `fallback` when there
// is no object, no such key, or the value is null.
template <class J>
std::string json_text_at(const J& record, std::string_view key, const std::string& fallback = {}) {
  if (!record.is_object()) return fallback;
  const auto found = record.find(key);
  if (found == record.end() || found->is_null()) return fallback;
  return json_text(*found);
}

// The text of a JSON string, in place; none (nullptr) for any other value.
template <class J>
const std::string* json_string_ptr(const J& value) {
  return value.is_string() ? &value.template get_ref<const std::string&>() : nullptr;
}

// A JSON string as itself or an integer as its digits ("12", "-3"); none for any
// other value (a float, a boolean, null, a container).
template <class J>
std::optional<std::string> json_string_or_integer(const J& value) {
  if (!value.is_string() && !value.is_number_integer()) return std::nullopt;
  return json_text(value);
}

// str(value) of Python, with null as the empty text: a JSON string as itself,
// anything else as Python writes it ("7", "7.0", "False", "[1, 2]").
template <class J>
std::string py_str_unless_null(const J& value) {
  return value.is_null() ? std::string() : py_str(value);
}

// str(value or "") of Python: the empty text for a false value (null, false, 0,
// 0.0, "", [], {}), else as py_str_unless_null writes it.
template <class J>
std::string py_str_if_truthy(const J& value) {
  return py_truthy(value) ? py_str(value) : std::string();
}

}  // namespace kvaro
