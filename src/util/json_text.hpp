#pragma once
// Texts read out of JSON values, for records that come from files, peers and the
// page: the one home of the small accessors that take a key's text, or a value's
// text, with the fallbacks the callers share. Work on nlohmann::json and
// nlohmann::ordered_json alike; pure functions, any thread.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

}  // namespace kvaro
