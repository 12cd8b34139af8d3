// The canary's value readers, path texts, times and fingerprint against the
// values Python's own float(), int(), datetime, pathlib and json.dumps give
// (tests/tools/gen_canary_golden.py).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/canary/canary_files.hpp"
#include "reduvuze_ved/canary/canary_values.hpp"
#include "reduvuze_ved/canary/pragmatic_real_executor.hpp"
#include "reduvuze_ved/canary/pragmatic_real_guard.hpp"
#include "support/download_fixtures.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro::canary {
namespace {

using nlohmann::ordered_json;

const ordered_json& golden() {
  static const ordered_json g = py_json_loads(
      test::read_file(std::filesystem::path(KVARO_SOURCE_DIR) / "tests/fixtures/canary/canary_golden.json"));
  return g;
}

TEST(CanaryValues, ReadersAgreeWithPython) {
  for (const auto& c : golden()["values"]) {
    const std::string text = c["input"].get<std::string>();
    SCOPED_TRACE(text);
    const ordered_json v = py_json_loads(text);
    EXPECT_EQ(guard::_float_or_zero(v), c["float_or_zero"].get<double>());
    if (c["guard_int"].is_number()) {
      EXPECT_EQ(guard::_int_value(v), c["guard_int"].get<std::int64_t>());
    }
    const auto f = executor::_float_or_none(v);
    if (c["float_or_none"].is_null()) {
      EXPECT_FALSE(f.has_value());
    } else {
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(*f, c["float_or_none"].get<double>());
    }
    const auto i = executor::_int_value(v);
    if (c["strict_int"].is_null()) {
      EXPECT_FALSE(i.has_value());
    } else {
      ASSERT_TRUE(i.has_value());
      EXPECT_EQ(*i, c["strict_int"].get<std::int64_t>());
    }
  }
}

TEST(CanaryValues, GuardIntegerSaturatesBeyondSixtyFourBits) {
  EXPECT_EQ(guard::_int_value(1e300), INT64_MAX);
  EXPECT_EQ(guard::_int_value(-1e300), INT64_MIN);
  EXPECT_FALSE(executor::_int_value(1e300).has_value());
}

TEST(CanaryValues, TimesAgreeWithPython) {
  for (const auto& c : golden()["dates"]) {
    const std::string text = c[0].get<std::string>();
    SCOPED_TRACE(text);
    const auto guard_time = guard::_parse_expiry(py_json_loads(text));
    const auto executor_time = executor::_parse_dt(py_json_loads(text));
    if (c[1].is_null()) {
      EXPECT_FALSE(guard_time.has_value());
      EXPECT_FALSE(executor_time.has_value());
    } else {
      ASSERT_TRUE(guard_time.has_value());
      ASSERT_TRUE(executor_time.has_value());
      EXPECT_EQ(utc_text(*guard_time), c[1].get<std::string>());
      EXPECT_EQ(utc_text(*executor_time), c[1].get<std::string>());
    }
  }
}

TEST(CanaryValues, NowIsUtcWithNaiveTimesTakenAsUtc) {
  EXPECT_EQ(utc_text(guard::_now_utc(DateTime::of(2030, 1, 1, 12))), "2030-01-01T12:00:00+00:00");
  EXPECT_EQ(utc_text(executor::_now_utc(DateTime::of(2030, 1, 1, 12, 0, 0, 0, -3 * 3600 * 1'000'000LL))),
            "2030-01-01T15:00:00+00:00");
  EXPECT_EQ(executor::_now_utc().utc_offset_us, 0);
}

TEST(CanaryValues, PathTextsAgreeWithPathlib) {
  for (const auto& c : golden()["paths"]) {
    EXPECT_EQ(path_text(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
  }
}

TEST(CanaryValues, FingerprintsAgreeWithPython) {
  for (const auto& c : golden()["fingerprints"]) {
    EXPECT_EQ(executor::_fingerprint_payload(py_json_loads(c[0].get<std::string>())), c[1].get<std::string>()) << c[0];
  }
  // A payload that is no record is fingerprinted as the empty record.
  EXPECT_EQ(executor::_fingerprint_payload(ordered_json::array({1})),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

TEST(CanaryValues, ListsAsPythonWalksThem) {
  EXPECT_EQ(py_list(nullptr), ordered_json::array());
  EXPECT_EQ(py_list(0), ordered_json::array());
  EXPECT_EQ(py_list("é1"), ordered_json::array({"é", "1"}));
  EXPECT_EQ(py_list(ordered_json{{"b", 1}, {"a", 2}}), ordered_json::array({"b", "a"}));
  EXPECT_THROW(py_list(3), CanaryTypeError);
  EXPECT_THROW(py_list(true), CanaryTypeError);
  EXPECT_THROW(py_list(0.5), CanaryTypeError);
}

TEST(CanaryValues, ReadJsonFileTakesNanAndRefusesWhatPythonRefuses) {
  test::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    test::write_file(dir.path / name, bytes);
    return dir.path / name;
  };
  const ordered_json nan_record = executor::_read_json_file(write("nan.json", R"({"x": NaN, "y": -Infinity})"));
  EXPECT_TRUE(std::isnan(nan_record["x"].get<double>()));
  EXPECT_EQ(executor::_read_json_file(write("bom.json", "\xEF\xBB\xBF{\"a\": 1}")), ordered_json::object());
  EXPECT_EQ(executor::_read_json_file(write("list.json", "[1]")), ordered_json::object());
  EXPECT_EQ(executor::_read_json_file(write("bad.json", "{\"a\": \xFF}")), ordered_json::object());
  EXPECT_EQ(executor::_read_json_file(dir.path / "absent.json"), ordered_json::object());
  EXPECT_EQ(executor::_read_json_file(dir.path), ordered_json::object());
}

TEST(CanaryValues, BaseBlockKeepsPlacesOfRepeatedKeys) {
  const ordered_json block = executor::_base_block(ordered_json::array({"x"}), {{"status", "error"}, {"path", ""}});
  EXPECT_EQ(block.dump(), R"({"ok":false,"status":"error","failures":["x"],"real_bets_enabled":false,)"
                          R"("can_execute_real_bet":false,"path":""})");
  EXPECT_EQ(executor::_base_block(nullptr)["failures"], ordered_json::array());
}

}  // namespace
}  // namespace kvaro::canary
