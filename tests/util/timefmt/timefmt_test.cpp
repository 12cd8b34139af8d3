// Time helpers against the golden cases written by
// tests/tools/gen_util_decimal_golden.py (Python 3.11's datetime).
#include "util/timefmt.hpp"

#include <gtest/gtest.h>

#include "../golden_cases.hpp"

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace kvaro {
namespace timefmt_cases {
namespace {

using nlohmann::json;

// Python's ValueError and OverflowError stand for the two exceptions thrown here.
template <typename Fn>
void check_golden(const std::string& op, Fn compute) {
  golden::check("timefmt_golden.jsonl", op, [&](const json& c) -> json {
    try {
      return compute(c);
    } catch (const std::invalid_argument&) {
      return "!ValueError";
    } catch (const std::out_of_range&) {
      return "!Overflow";
    }
  });
}

DateTime from_fields(const json& f) {
  std::optional<std::int64_t> offset;
  if (!f[7].is_null()) offset = f[7].get<std::int64_t>();
  return DateTime::of(f[0], f[1], f[2], f[3], f[4], f[5], f[6], offset);
}

json fields(const DateTime& t) {
  return json::array({t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond,
                      t.utc_offset_us ? json(*t.utc_offset_us) : json(nullptr)});
}

TEST(TimefmtGolden, IsoformatAndStrftimeMatchPython) {
  check_golden("isoformat", [](const json& c) { return json(from_fields(c[1]).isoformat()); });
  check_golden("strftime", [](const json& c) { return json(from_fields(c[1]).strftime(c[2].get<std::string>())); });
  check_golden("date_isoformat", [](const json& c) { return json(Date::of(c[1][0], c[1][1], c[1][2]).isoformat()); });
}

TEST(TimefmtGolden, FromisoformatAcceptsExactlyWhatPython311Accepts) {
  check_golden("fromisoformat", [](const json& c) { return fields(DateTime::fromisoformat(c[1].get<std::string>())); });
  check_golden("date_fromisoformat", [](const json& c) {
    Date d = Date::fromisoformat(c[1].get<std::string>());
    return json::array({d.year, d.month, d.day});
  });
}

TEST(TimefmtGolden, DayArithmeticAndWeekday) {
  check_golden("add_days", [](const json& c) {
    Date d = Date::of(c[1][0], c[1][1], c[1][2]);
    EXPECT_EQ(d.weekday(), c[3].get<int>()) << c.dump();
    Date r = d.add_days(c[2].get<long>());
    return json::array({r.year, r.month, r.day});
  });
}

TEST(TimefmtGolden, UtcFromTimestampRoundsMicrosecondsHalfEven) {
  check_golden("utc_from_timestamp", [](const json& c) {
    return json(DateTime::from_timestamp_utc(std::stod(c[1].get<std::string>())).isoformat());
  });
}

// Runs `body` with the TZ variable set to `zone`, then restores it.
template <typename Fn>
void with_zone(const char* zone, Fn body) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  body();
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Timefmt, LocalTimeCarriesItsOffsetAndRoundTrips) {
  with_zone("<-03>3", [] {  // a fixed UTC-3 zone, no time zone database needed
    DateTime utc = DateTime::of(2024, 5, 1, 3, 0, 0, 250000, 0);
    DateTime local = utc.astimezone_local();
    EXPECT_EQ(local.isoformat(), "2024-05-01T00:00:00.250000-03:00");
    EXPECT_EQ(local.naive().epoch_us(), utc.epoch_us());  // naive read as local time
    EXPECT_EQ(difference_us(local, utc), 0);
    EXPECT_EQ(DateTime::from_timestamp_local(1714532400.25).isoformat(), "2024-05-01T00:00:00.250000");
    DateTime now = DateTime::now_local_aware();
    EXPECT_EQ(*now.utc_offset_us, -3LL * 3600 * 1000000);
    EXPECT_FALSE(DateTime::now_local().is_aware());
  });
}

TEST(Timefmt, NaiveAndAwareDoNotMix) {
  DateTime naive = DateTime::of(2024, 5, 1, 12);
  DateTime aware = DateTime::of(2024, 5, 1, 12, 0, 0, 0, 0);
  EXPECT_THROW(difference_us(naive, aware), std::invalid_argument);
  EXPECT_EQ(difference_us(naive.add_us(90'000'000), naive), 90'000'000);
  EXPECT_EQ(naive.add_us(12LL * 3600 * 1000000).isoformat(), "2024-05-02T00:00:00");
}

TEST(Timefmt, StrftimeRefusesDirectivesItDoesNotWrite) {
  DateTime t = DateTime::of(2024, 5, 1);
  EXPECT_THROW(t.strftime("%A"), std::invalid_argument);
  EXPECT_THROW(t.strftime("100%"), std::invalid_argument);
}

TEST(Deadline, ExpiresOnTheMonotonicClock) {
  Deadline soon = Deadline::after_seconds(0.05);
  EXPECT_FALSE(soon.expired());
  EXPECT_GT(soon.remaining_seconds(), 0.0);
  std::this_thread::sleep_until(soon.when());
  EXPECT_TRUE(soon.expired());
  EXPECT_EQ(soon.remaining_seconds(), 0.0);
  EXPECT_TRUE(Deadline::after_seconds(-1).expired());
  EXPECT_FALSE(Deadline::after_seconds(1e300).expired());
  double a = monotonic_seconds();
  EXPECT_LE(a, monotonic_seconds());
}

}  // namespace
}  // namespace timefmt_cases
}  // namespace kvaro
