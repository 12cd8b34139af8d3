// The auto-calibration run refuses a screen without the table, and a table whose
// fingerprint is not registered among the others: "Nenhuma mesa reconhecida na tela",
// and the calibration file keeps its bytes and its time.
#include "autocal_screen_fixture.hpp"

namespace kvaro::testing {
namespace {

TEST_F(AutocalScreen, NoRegisteredTableOnScreenLeavesTheCalibrationFileAlone) {
  const fs::path calibration = root / "calibration.json";
  const std::string before = "{\n  \"roi_result\": {\"x\": 1, \"y\": 2, \"width\": 30, \"height\": 30}\n}";
  atomic_write_file(calibration, before);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(5);
  fs::last_write_time(calibration, old_time);
  auto expect_refused = [&](const fs::path& fingerprints) {
    AutoCalibrator calibrator(nullptr, {.fingerprints_dir = fingerprints, .calibration_file = calibration});
    const AutoCalibrateResult result = calibrator.run(true);
    EXPECT_FALSE(result.success) << result.fingerprint.value_or("") << " " << result.method;
    EXPECT_EQ(result.message, "Nenhuma mesa reconhecida na tela");
    EXPECT_EQ(read_file(calibration), before);
    EXPECT_EQ(fs::last_write_time(calibration), old_time);
    EXPECT_FALSE(fs::exists(calibration.string() + ".bak"));
  };
  {
    SCOPED_TRACE("no table");
    expect_refused(root / "todas");
  }
  for (const std::string& theme : fixture_themes()) {
    for (const char* scale : {"1.0", "1.25"}) {
      SCOPED_TRACE(theme + " x" + scale + " among the others' fingerprints");
      FixtureTable table({"-theme", theme, "-scale", scale, "-geometry", "+600+300"});
      ASSERT_TRUE(table.ready());
      expect_refused(root / ("sem-" + theme));
    }
  }
}

}  // namespace
}  // namespace kvaro::testing
