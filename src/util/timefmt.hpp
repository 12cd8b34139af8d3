#pragma once
// Dates and times written and read as Python's datetime does, and monotonic
// deadlines for time-outs.
//
// Nothing here depends on the process locale: every text is built digit by
// digit. Local time follows the TZ rules of the C library (localtime_r).
// Values are plain records; every function is safe from any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/steady_clock.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {

// A calendar day of the proleptic Gregorian calendar, years 1 to 9999.
struct Date {
  int year = 1;
  int month = 1;
  int day = 1;

  // Throws std::invalid_argument when the day does not exist.
  static Date of(int year, int month, int day);
  // date.today(): the local calendar day now.
  static Date today_local();
  // date.fromisoformat of Python 3.11 ("2024-05-01", "20240501", "2024-W18-3").
  // Throws std::invalid_argument on anything else.
  static Date fromisoformat(std::string_view text);

  // "YYYY-MM-DD".
  std::string isoformat() const;
  // date + timedelta(days=n); throws std::out_of_range beyond years 1..9999.
  Date add_days(long days) const;
  // Monday 0 ... Sunday 6.
  int weekday() const;
  // Days since 0001-01-01 (which is day 1), as date.toordinal().
  long toordinal() const;
  static Date fromordinal(long ordinal);

  friend auto operator<=>(const Date&, const Date&) = default;
};

// A date and time with microseconds; aware when it carries a UTC offset.
struct DateTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  // Offset east of UTC in microseconds; absent for a naive time.
  std::optional<std::int64_t> utc_offset_us;

  // Throws std::invalid_argument when a field is out of range (offsets must lie
  // strictly within +/-24 h, as Python's timezone requires).
  static DateTime of(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int microsecond = 0,
                     std::optional<std::int64_t> utc_offset_us = std::nullopt);

  // datetime.now(): naive local time.
  static DateTime now_local();
  // datetime.now().astimezone(): local time carrying its UTC offset.
  static DateTime now_local_aware();
  // datetime.now(timezone.utc).
  static DateTime now_utc();
  // datetime.fromtimestamp(t, timezone.utc): microseconds rounded half-even
  // from the double, as Python does.
  static DateTime from_timestamp_utc(double seconds);
  // datetime.fromtimestamp(t): naive local time of the same reading.
  static DateTime from_timestamp_local(double seconds);
  // datetime.fromisoformat of Python 3.11: "YYYY-MM-DD", "YYYYMMDD" and ISO
  // week dates, then any single character and a time "HH[:MM[:SS[.f...]]]"
  // (also without colons; "." or "," before the fraction, digits past the
  // sixth dropped), then "Z" or "+HH[:MM[:SS[.ffffff]]]". Throws
  // std::invalid_argument("Invalid isoformat string: ...") on anything else.
  static DateTime fromisoformat(std::string_view text);

  bool is_aware() const { return utc_offset_us.has_value(); }
  Date date() const { return {year, month, day}; }

  // isoformat(sep): microseconds only when non-zero, "+HH:MM" (with seconds
  // and microseconds only when non-zero) on aware times.
  std::string isoformat(char sep = 'T') const;
  // strftime with %Y %m %d %H %M %S %f and %%; throws std::invalid_argument on
  // any other directive.
  std::string strftime(std::string_view pattern) const;

  // Microseconds since 1970-01-01 UTC. A naive time is read as local time.
  std::int64_t epoch_us() const;
  // astimezone(): the same instant as local time, carrying the local offset
  // (a naive time is first read as local time).
  DateTime astimezone_local() const;
  // replace(tzinfo=None).
  DateTime naive() const;
  // self + timedelta(microseconds=us), offset kept; throws std::out_of_range
  // beyond years 1..9999.
  DateTime add_us(std::int64_t us) const;
};

// (a - b) in microseconds. Both naive or both aware, as Python requires;
// mixing them throws std::invalid_argument.
std::int64_t difference_us(const DateTime& a, const DateTime& b);

// A point on the monotonic clock after which a wait has timed out. Unaffected
// by changes of the wall clock.
class Deadline {
 public:
  using Clock = SteadyClock;

  explicit Deadline(Clock::duration timeout) : when_(steady_now() + timeout) {}
  static Deadline after_seconds(double seconds);

  bool expired() const { return steady_now() >= when_; }
  // Time left, never negative.
  Clock::duration remaining() const;
  double remaining_seconds() const;
  Clock::time_point when() const { return when_; }

 private:
  Clock::time_point when_;
};

}  // namespace kvaro
