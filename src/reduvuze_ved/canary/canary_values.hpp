#pragma once
// Value rules that both canary modules share: exact booleans, exact text
// equality, the text of a value, Python's list() of a record field, and UTC
// times. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/timefmt.hpp"

namespace kvaro::canary {

// The field holds the JSON boolean itself (1, "true" or null never count).
inline bool is_true(const nlohmann::ordered_json& v) { return v.is_boolean() && v.get<bool>(); }
inline bool is_false(const nlohmann::ordered_json& v) { return v.is_boolean() && !v.get<bool>(); }

// A text equal to `text`, case and all; a value of another type never is.
inline bool text_equals(const nlohmann::ordered_json& v, std::string_view text) {
  return v.is_string() && v.get_ref<const std::string&>() == text;
}

// A record's field, null when the record is no object or lacks it.
const nlohmann::ordered_json& field(const nlohmann::ordered_json& record, std::string_view key);

// A record as it is, anything else as an empty record.
nlohmann::ordered_json record_or_empty(const nlohmann::ordered_json& value);

// str.upper() of Python: full Unicode upper-casing ("ß" becomes "SS").
std::string py_upper(std::string_view text);

// list(value or []) of Python: a list copied, a text as its characters, a
// record as its keys. Throws CanaryTypeError for a non-zero number or true.
nlohmann::ordered_json py_list(const nlohmann::ordered_json& value);

// The same instant in UTC, carrying the offset 0; a naive time is taken as UTC.
DateTime as_utc(const DateTime& t);

// The text of a UTC time as Python writes it: "YYYY-MM-DDTHH:MM:SS+00:00",
// with ".ffffff" before the offset when the microseconds are not zero.
inline std::string utc_text(const DateTime& t) { return as_utc(t).isoformat(); }

// fromisoformat of Python 3.11 of the value's text, in UTC; none when it does
// not parse or an empty value is given.
std::optional<DateTime> parse_utc(const nlohmann::ordered_json& value);

// `now` in UTC, or the system clock's UTC time when absent.
DateTime now_utc(const std::optional<DateTime>& now);

}  // namespace kvaro::canary
