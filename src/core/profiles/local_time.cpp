#include "core/profiles/local_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace kvaro::local_time {
namespace {

using namespace std::chrono;

bool digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int num(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<year_month_day> parse_date(std::string_view s) {
  int y, m, d;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(s.substr(0, 4)) && digits(s.substr(5, 2)) &&
      digits(s.substr(8, 2))) {
    y = num(s.substr(0, 4)), m = num(s.substr(5, 2)), d = num(s.substr(8, 2));
  } else if (s.size() == 8 && digits(s)) {
    y = num(s.substr(0, 4)), m = num(s.substr(4, 2)), d = num(s.substr(6, 2));
  } else {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (y < 1 || !ymd.ok()) return std::nullopt;
  return ymd;
}

// Python 3.11's _parse_hh_mm_ss_ff: "HH[:MM[:SS[.f+]]]" or the same without
// colons; the first six fraction digits count and the rest must be digits.
bool parse_hms(std::string_view s, int& h, int& mi, int& se, int& us) {
  int comps[3] = {0, 0, 0};
  us = 0;
  std::size_t pos = 0;
  bool has_sep = false;
  for (int comp = 0; comp < 3; ++comp) {
    if (s.size() - pos < 2 || !digits(s.substr(pos, 2))) return false;
    comps[comp] = num(s.substr(pos, 2));
    pos += 2;
    if (comp == 0) has_sep = pos < s.size() && s[pos] == ':';
    if (pos >= s.size() || comp >= 2) break;
    if (has_sep && s[pos] != ':') return false;
    if (has_sep) ++pos;
  }
  if (pos < s.size()) {
    if (s[pos] != '.' && s[pos] != ',') return false;
    const std::string_view frac = s.substr(pos + 1);
    if (!digits(frac)) return false;
    const std::string_view kept = frac.substr(0, 6);
    us = num(kept);
    for (std::size_t i = kept.size(); i < 6; ++i) us *= 10;
  }
  h = comps[0], mi = comps[1], se = comps[2];
  return h <= 23 && mi <= 59 && se <= 59;
}

}  // namespace

year_month_day Civil::date() const {
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}};
}

std::int64_t Civil::naive_micros() const {
  const std::int64_t days = sys_days{date()}.time_since_epoch().count();
  return ((days * 24 + hour) * 60 + minute) * 60'000'000LL + second * 1'000'000LL + microsecond;
}

Civil to_local(system_clock::time_point t) {
  const auto us_total = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::int64_t secs = us_total / 1'000'000;
  std::int64_t us = us_total % 1'000'000;
  if (us < 0) us += 1'000'000, --secs;
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return Civil{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(us)};
}

std::string isoformat(const Civil& c) {
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (c.microsecond != 0) out += fmt::format(".{:06d}", c.microsecond);
  return out;
}

std::string session_stamp(const Civil& c) {
  return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::optional<Parsed> parse_iso(std::string_view text) {
  // The date is 10 characters in the extended form, 8 in the basic one.
  std::size_t date_len = (text.size() >= 10 && text[4] == '-') ? 10 : 8;
  if (text.size() < date_len) return std::nullopt;
  const auto ymd = parse_date(text.substr(0, date_len));
  if (!ymd) return std::nullopt;
  Parsed p;
  p.civil.year = static_cast<int>(ymd->year());
  p.civil.month = static_cast<int>(static_cast<unsigned>(ymd->month()));
  p.civil.day = static_cast<int>(static_cast<unsigned>(ymd->day()));
  if (text.size() == date_len) return p;
  // Any one character (a whole UTF-8 sequence) separates the date from the time.
  std::size_t sep = 1;
  const auto lead = static_cast<unsigned char>(text[date_len]);
  if (lead >= 0xF0) sep = 4;
  else if (lead >= 0xE0) sep = 3;
  else if (lead >= 0xC0) sep = 2;
  std::string_view rest = text.substr(std::min(text.size(), date_len + sep));
  // The zone starts at the first "-", else the first "+", else the first "Z".
  std::size_t tz = rest.find('-');
  if (tz == std::string_view::npos) tz = rest.find('+');
  if (tz == std::string_view::npos) tz = rest.find('Z');
  const std::string_view time = rest.substr(0, tz);
  if (!parse_hms(time, p.civil.hour, p.civil.minute, p.civil.second, p.civil.microsecond)) return std::nullopt;
  if (tz == std::string_view::npos) return p;
  if (rest[tz] == 'Z') {
    if (tz + 1 != rest.size()) return std::nullopt;
    p.offset_us = 0;
    return p;
  }
  const std::string_view zone = rest.substr(tz);
  if (zone.size() == 1 || zone.size() == 2 || zone.size() == 4) return std::nullopt;
  int h, mi, se, us;
  if (!parse_hms(zone.substr(1), h, mi, se, us)) return std::nullopt;
  const std::int64_t off = ((h * 60LL + mi) * 60 + se) * 1'000'000 + us;
  p.offset_us = zone[0] == '-' ? -off : off;
  return p;
}

Civil local_of(const Parsed& p) {
  if (!p.offset_us) return p.civil;
  const std::int64_t utc_us = p.civil.naive_micros() - *p.offset_us;
  return to_local(system_clock::time_point{duration_cast<system_clock::duration>(microseconds{utc_us})});
}

}  // namespace kvaro::local_time
