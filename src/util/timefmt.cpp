#include "util/timefmt.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro {

namespace {

constexpr std::int64_t US_PER_SECOND = 1'000'000;
constexpr std::int64_t US_PER_DAY = 86'400 * US_PER_SECOND;
constexpr long MAX_ORDINAL = 3'652'059;  // 9999-12-31
// Ordinal of 1970-01-01.
constexpr long EPOCH_ORDINAL = 719'163;

bool is_leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int days_in_month(int y, int m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date (any year).
long days_from_civil(long y, int m, int d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(long z, int& y, int& m, int& d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

long ordinal_of(long y, int m, int d) { return days_from_civil(y, m, d) + EPOCH_ORDINAL; }

bool valid_date(int y, int m, int d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

void pad(std::string& out, long value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// Python's timezone name for an offset: "+HH:MM", seconds and microseconds
// only when present.
void append_offset(std::string& out, std::int64_t offset_us) {
  out.push_back(offset_us < 0 ? '-' : '+');
  std::int64_t v = offset_us < 0 ? -offset_us : offset_us;
  std::int64_t seconds = v / US_PER_SECOND;
  std::int64_t micros = v % US_PER_SECOND;
  pad(out, static_cast<long>(seconds / 3600), 2);
  out.push_back(':');
  pad(out, static_cast<long>(seconds / 60 % 60), 2);
  if (seconds % 60 != 0 || micros != 0) {
    out.push_back(':');
    pad(out, static_cast<long>(seconds % 60), 2);
    if (micros != 0) {
      out.push_back('.');
      pad(out, static_cast<long>(micros), 6);
    }
  }
}

// ---- ISO 8601 reading, following the rules of Python 3.11's C datetime module.
// The text is held NUL-terminated: the rules look one character past a field.

// Reads exactly n digits into *value; nullptr when one of them is not a digit.
const char* parse_digits(const char* p, int* value, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_ascii_digit(*p)) return nullptr;
    *value = *value * 10 + (*p++ - '0');
  }
  return p;
}

// ISO week date to calendar date; false when the week or day does not exist.
bool iso_week_to_date(int iso_year, int week, int weekday, int& y, int& m, int& d) {
  long jan1 = ordinal_of(iso_year, 1, 1);
  int jan1_weekday = static_cast<int>(((jan1 + 6) % 7 + 7) % 7);  // Monday 0
  if (week <= 0 || week >= 53) {
    // Years starting on a Thursday, and leap years starting on a Wednesday, have 53 weeks.
    bool has_53 = jan1_weekday == 3 || (jan1_weekday == 2 && is_leap(iso_year));
    if (week != 53 || !has_53) return false;
  }
  if (weekday <= 0 || weekday >= 8) return false;
  long week1_monday = jan1 - jan1_weekday + (jan1_weekday > 3 ? 7 : 0);
  civil_from_days(week1_monday + (week - 1) * 7 + weekday - 1 - EPOCH_ORDINAL, y, m, d);
  return true;
}

// The date part of `len` characters: YYYY-MM-DD, YYYYMMDD, YYYY-Www[-D], YYYYWww[D].
bool parse_iso_date(const char* s, std::size_t len, int& y, int& m, int& d) {
  y = m = d = 0;
  const char* p = parse_digits(s, &y, 4);
  if (!p) return false;
  bool dashes = *p == '-';
  if (dashes) ++p;
  if (*p == 'W') {
    ++p;
    int week = 0;
    int weekday = 0;
    p = parse_digits(p, &week, 2);
    if (!p) return false;
    if (static_cast<std::size_t>(p - s) < len) {
      if (dashes && *p++ != '-') return false;
      if (!parse_digits(p, &weekday, 1)) return false;
    } else {
      weekday = 1;
    }
    return iso_week_to_date(y, week, weekday, y, m, d);
  }
  p = parse_digits(p, &m, 2);
  if (!p) return false;
  if (dashes && *p++ != '-') return false;
  return parse_digits(p, &d, 2) != nullptr;
}

// Where the separator between date and time sits, from the shape of the date.
std::size_t iso_separator_at(const std::string& s) {
  std::size_t len = s.size();
  if (len == 7) return 7;
  if (s[4] == '-') {
    if (s[5] != 'W') return 10;
    if (len > 8 && s[8] == '-') {
      if (len == 9) return std::string::npos;
      return (len > 10 && is_ascii_digit(s[10])) ? 8 : 10;
    }
    return 8;
  }
  if (s[4] != 'W') return 8;
  std::size_t i = 7;
  while (i < len && is_ascii_digit(s[i])) ++i;
  if (i < 9) return i;
  return i % 2 == 0 ? 7 : 8;
}

// HH[:?MM[:?SS[{.,}f...]]] between p and end. 0: complete; 1: something
// follows; negative: malformed.
int parse_hh_mm_ss_ff(const char* p, const char* end, int* hms[3], int* micro) {
  *hms[0] = *hms[1] = *hms[2] = *micro = 0;
  bool colons = true;
  for (int i = 0; i < 3; ++i) {
    p = parse_digits(p, hms[i], 2);
    if (!p) return -3;
    char c = *p++;
    if (i == 0) colons = c == ':';
    if (p >= end) return c != '\0';
    if (colons && c == ':') continue;
    if (c == '.' || c == ',') break;
    if (colons) return -4;
    --p;
  }
  std::size_t remaining = static_cast<std::size_t>(end - p);
  std::size_t take = remaining < 6 ? remaining : 6;
  p = parse_digits(p, micro, take);
  if (!p) return -3;
  static constexpr int SCALE[] = {0, 100000, 10000, 1000, 100, 10, 1};
  *micro *= SCALE[take];
  while (is_ascii_digit(*p)) ++p;  // digits past the microseconds are dropped
  return *p != '\0';
}

// The time part; 0 without offset, 1 with one, negative when malformed.
int parse_iso_time(const char* s, std::size_t len, DateTime& t, std::int64_t& offset_us) {
  const char* end = s + len;
  const char* tz = s;
  do {
    if (*tz == 'Z' || *tz == '+' || *tz == '-') break;
  } while (++tz < end);
  int* hms[3] = {&t.hour, &t.minute, &t.second};
  int rv = parse_hh_mm_ss_ff(s, tz, hms, &t.microsecond);
  if (rv < 0) return rv;
  if (tz >= end) return rv == 1 ? -5 : 0;
  if (*tz == 'Z') {
    offset_us = 0;
    return tz[1] == '\0' ? 1 : -5;
  }
  int sign = *tz == '-' ? -1 : 1;
  int h = 0, m = 0, sec = 0, us = 0;
  int* tz_hms[3] = {&h, &m, &sec};
  rv = parse_hh_mm_ss_ff(tz + 1, end, tz_hms, &us);
  std::int64_t seconds = static_cast<std::int64_t>(h) * 3600 + m * 60 + sec;
  // A whole-second offset of zero is UTC, whatever the microseconds say.
  offset_us = seconds == 0 ? 0 : sign * (seconds * US_PER_SECOND + us);
  return rv ? -5 : 1;
}

[[noreturn]] void invalid_iso(std::string_view text) {
  throw std::invalid_argument("Invalid isoformat string: '" + std::string(text) + "'");
}

DateTime from_epoch_us(std::int64_t us, bool local) {
  std::int64_t secs = us >= 0 ? us / US_PER_SECOND : -((-us + US_PER_SECOND - 1) / US_PER_SECOND);
  auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!(local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm))) throw std::out_of_range("timestamp out of range");
  DateTime d;
  d.year = tm.tm_year + 1900;
  if (d.year < 1 || d.year > 9999) throw std::out_of_range("year is out of range");
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  d.microsecond = static_cast<int>(us - secs * US_PER_SECOND);
  if (local) d.utc_offset_us = static_cast<std::int64_t>(tm.tm_gmtoff) * US_PER_SECOND;
  return d;
}

// Microseconds since the epoch of a double, microseconds rounded half-even
// from the fraction as Python does.
std::int64_t double_to_epoch_us(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) throw std::out_of_range("timestamp out of range");
  double whole = 0;
  double frac = std::modf(seconds, &whole) * 1e6;
  frac = std::nearbyint(frac);  // the default rounding mode: half to even
  if (frac >= 1e6) {
    frac -= 1e6;
    whole += 1;
  } else if (frac < 0) {
    frac += 1e6;
    whole -= 1;
  }
  return static_cast<std::int64_t>(whole) * US_PER_SECOND + static_cast<std::int64_t>(frac);
}

std::int64_t now_epoch_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(wall_now().time_since_epoch()).count();
}

// Microseconds since 0001-01-01T00:00 of the wall-clock fields (offset ignored).
std::int64_t wall_us(const DateTime& t) {
  return (ordinal_of(t.year, t.month, t.day) - 1) * US_PER_DAY +
         ((t.hour * 60L + t.minute) * 60L + t.second) * US_PER_SECOND + t.microsecond;
}

DateTime from_wall_us(std::int64_t us, std::optional<std::int64_t> offset) {
  if (us < 0 || us >= MAX_ORDINAL * US_PER_DAY) throw std::out_of_range("date value out of range");
  DateTime t;
  civil_from_days(static_cast<long>(us / US_PER_DAY) + 1 - EPOCH_ORDINAL, t.year, t.month, t.day);
  std::int64_t rest = us % US_PER_DAY;
  t.hour = static_cast<int>(rest / (3600 * US_PER_SECOND));
  t.minute = static_cast<int>(rest / (60 * US_PER_SECOND) % 60);
  t.second = static_cast<int>(rest / US_PER_SECOND % 60);
  t.microsecond = static_cast<int>(rest % US_PER_SECOND);
  t.utc_offset_us = offset;
  return t;
}

}  // namespace

// ------------------------------------------------------------------- Date

Date Date::of(int year, int month, int day) {
  if (!valid_date(year, month, day)) throw std::invalid_argument("day is out of range for month");
  return {year, month, day};
}

Date Date::today_local() { return DateTime::now_local().date(); }

Date Date::fromisoformat(std::string_view text) {
  std::string s(text);
  int y = 0, m = 0, d = 0;
  bool ok = (s.size() == 7 || s.size() == 8 || s.size() == 10) && parse_iso_date(s.c_str(), s.size(), y, m, d);
  if (!ok || !valid_date(y, m, d)) throw std::invalid_argument("Invalid isoformat string: '" + s + "'");
  return {y, m, d};
}

std::string Date::isoformat() const {
  std::string out;
  pad(out, year, 4);
  out.push_back('-');
  pad(out, month, 2);
  out.push_back('-');
  pad(out, day, 2);
  return out;
}

Date Date::add_days(long days) const { return fromordinal(toordinal() + days); }

int Date::weekday() const { return static_cast<int>((toordinal() + 6) % 7); }

long Date::toordinal() const { return ordinal_of(year, month, day); }

Date Date::fromordinal(long ordinal) {
  if (ordinal < 1 || ordinal > MAX_ORDINAL) throw std::out_of_range("date value out of range");
  Date d;
  civil_from_days(ordinal - EPOCH_ORDINAL, d.year, d.month, d.day);
  return d;
}

// ------------------------------------------------------------------- DateTime

DateTime DateTime::of(int year, int month, int day, int hour, int minute, int second, int microsecond,
                      std::optional<std::int64_t> utc_offset_us) {
  if (!valid_date(year, month, day)) throw std::invalid_argument("day is out of range for month");
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || microsecond < 0 ||
      microsecond > 999999)
    throw std::invalid_argument("time field out of range");
  if (utc_offset_us && (*utc_offset_us <= -US_PER_DAY || *utc_offset_us >= US_PER_DAY))
    throw std::invalid_argument("offset must be strictly between -24 and 24 hours");
  return {year, month, day, hour, minute, second, microsecond, utc_offset_us};
}

DateTime DateTime::now_local() { return from_epoch_us(now_epoch_us(), true).naive(); }

DateTime DateTime::now_local_aware() { return from_epoch_us(now_epoch_us(), true); }

DateTime DateTime::now_utc() {
  DateTime t = from_epoch_us(now_epoch_us(), false);
  t.utc_offset_us = 0;
  return t;
}

DateTime DateTime::from_timestamp_utc(double seconds) {
  DateTime t = from_epoch_us(double_to_epoch_us(seconds), false);
  t.utc_offset_us = 0;
  return t;
}

DateTime DateTime::from_timestamp_local(double seconds) {
  return from_epoch_us(double_to_epoch_us(seconds), true).naive();
}

DateTime DateTime::fromisoformat(std::string_view text) {
  std::string s(text);  // NUL-terminated copy: the rules read one past a field
  if (s.size() < 7) invalid_iso(text);
  std::size_t sep = iso_separator_at(s);
  if (sep == std::string::npos) invalid_iso(text);
  DateTime t;
  std::int64_t offset = 0;
  int rv = parse_iso_date(s.c_str(), sep, t.year, t.month, t.day) ? 0 : -1;
  if (rv == 0 && s.size() > sep) {
    // Skip the separator, one UTF-8 character (a stray continuation byte takes two).
    auto lead = static_cast<unsigned char>(s[sep]);
    std::size_t width = lead < 0x80 ? 1 : std::max<std::size_t>(2, utf8::sequence_length(lead));
    std::size_t start = sep + width;
    if (start > s.size()) invalid_iso(text);
    rv = parse_iso_time(s.c_str() + start, s.size() - start, t, offset);
  }
  if (rv < 0) invalid_iso(text);
  return of(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond,
            rv == 1 ? std::optional<std::int64_t>(offset) : std::nullopt);
}

std::string DateTime::isoformat(char sep) const {
  std::string out = date().isoformat();
  out.push_back(sep);
  pad(out, hour, 2);
  out.push_back(':');
  pad(out, minute, 2);
  out.push_back(':');
  pad(out, second, 2);
  if (microsecond != 0) {
    out.push_back('.');
    pad(out, microsecond, 6);
  }
  if (utc_offset_us) append_offset(out, *utc_offset_us);
  return out;
}

std::string DateTime::strftime(std::string_view pattern) const {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    if (++i == pattern.size()) throw std::invalid_argument("strftime: '%' at the end of the pattern");
    switch (pattern[i]) {
      case 'Y':
        out += std::to_string(year);
        break;  // unpadded below 1000, as glibc writes it
      case 'm':
        pad(out, month, 2);
        break;
      case 'd':
        pad(out, day, 2);
        break;
      case 'H':
        pad(out, hour, 2);
        break;
      case 'M':
        pad(out, minute, 2);
        break;
      case 'S':
        pad(out, second, 2);
        break;
      case 'f':
        pad(out, microsecond, 6);
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        throw std::invalid_argument(std::string("strftime: unsupported directive %") + pattern[i]);
    }
  }
  return out;
}

std::int64_t DateTime::epoch_us() const {
  if (utc_offset_us) return wall_us(*this) - *utc_offset_us - (EPOCH_ORDINAL - 1) * US_PER_DAY;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = mktime(&tm);
  return static_cast<std::int64_t>(t) * US_PER_SECOND + microsecond;
}

DateTime DateTime::astimezone_local() const { return from_epoch_us(epoch_us(), true); }

DateTime DateTime::naive() const {
  DateTime t = *this;
  t.utc_offset_us.reset();
  return t;
}

DateTime DateTime::add_us(std::int64_t us) const { return from_wall_us(wall_us(*this) + us, utc_offset_us); }

std::int64_t difference_us(const DateTime& a, const DateTime& b) {
  if (a.is_aware() != b.is_aware())
    throw std::invalid_argument("can't subtract offset-naive and offset-aware datetimes");
  return (wall_us(a) - a.utc_offset_us.value_or(0)) - (wall_us(b) - b.utc_offset_us.value_or(0));
}

// ------------------------------------------------------------------- Deadline

Deadline Deadline::after_seconds(double seconds) {
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  if (seconds > 1e9) seconds = 1e9;  // "forever" without overflowing the clock
  return Deadline(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

Deadline::Clock::duration Deadline::remaining() const {
  auto left = when_ - steady_now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

double Deadline::remaining_seconds() const { return std::chrono::duration<double>(remaining()).count(); }

}  // namespace kvaro
