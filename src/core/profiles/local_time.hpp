#pragma once
// The local date-times that profiles and session records store: ISO 8601
// without a zone, written the way Python's datetime.isoformat() writes them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvaro::local_time {

// A wall-clock reading (no zone).
struct Civil {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
  std::chrono::year_month_day date() const;
  // Microseconds since 1970-01-01T00:00 of the same wall clock (naive arithmetic).
  std::int64_t naive_micros() const;
};

// What datetime.fromisoformat() gives: a wall-clock reading and, when the text
// carried one, its UTC offset in microseconds.
struct Parsed {
  Civil civil;
  std::optional<std::int64_t> offset_us;
};

// The local wall clock at `t`.
Civil to_local(std::chrono::system_clock::time_point t);
// "2024-05-01T21:03:04.123456"; the fraction only when not zero.
std::string isoformat(const Civil& c);
// "%Y%m%d_%H%M%S".
std::string session_stamp(const Civil& c);
// datetime.fromisoformat() of Python 3.11 for the forms the stores meet: a date
// alone, a date and a time joined by any one character, fractions of seconds,
// and an offset ("Z", "+03:00", "-0300"). Nothing for anything else.
std::optional<Parsed> parse_iso(std::string_view text);
// The local wall clock of a parsed reading: an offset reading converted to the
// local zone (astimezone()), a naive one unchanged.
Civil local_of(const Parsed& p);

}  // namespace kvaro::local_time
