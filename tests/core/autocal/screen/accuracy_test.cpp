// The auto-calibration run on a real 1920x1080 X screen with a window manager, the
// program's own main window and another busy window on it: each fixture theme's
// fingerprint, authored from one grab at scale 1.0, finds that theme at nine places
// and four scales, names it, uses the pass the theme is made for, and writes every
// point and region within 2 px of where the table drew it. Prints the matrix.
#include "autocal_screen_fixture.hpp"

namespace kvaro::testing {
namespace {

TEST_F(AutocalScreen, EachThemeIsFoundAtNinePlacesAndFourScalesWithin2Px) {
  const fs::path calibration = root / "calibration.json";
  std::ostringstream matrix;
  matrix << "tema     escala  posição(col,lin): erro máx px / método\n";
  for (const std::string& theme : fixture_themes()) {
    // The classic look (the fixture's original, kept as it was) has few strong corners:
    // among other windows either pass may find it. The royal look is made for the
    // feature match, the flat one for the template pass.
    const std::string method = theme == "flat" ? "template" : theme == "royal" ? "orb" : "";
    for (const char* scale : {"0.8", "1.0", "1.25", "1.5"}) {
      matrix << theme << std::string(9 - theme.size(), ' ') << scale << std::string(8 - std::string(scale).size(), ' ');
      const double f = std::stod(scale);
      const auto [w0, h0] = kThemeSize.at(theme);
      for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
          const std::string at = place(column, row, static_cast<int>(w0 * f), static_cast<int>(h0 * f));
          SCOPED_TRACE(theme + " x" + scale + " " + at);
          FixtureTable table({"-theme", theme, "-scale", scale, "-geometry", at});
          ASSERT_TRUE(table.ready());
          ASSERT_TRUE(settle(table));
          fs::remove(calibration);
          // The run grabs the screen itself; a table still being drawn (or a window passing
          // over it) while it does is the desktop's doing, not the locator's: the table's
          // area is compared before and after, and the run repeated once when it changed.
          const TableRect b = *table.bounds();
          auto table_pixels = [&] { return platform().grab_rect(b.x, b.y, b.x + b.w, b.y + b.h).pixels; };
          AutoCalibrateResult result;
          for (int attempt = 0; attempt < 2; ++attempt) {
            const auto before = table_pixels();
            AutoCalibrator calibrator(nullptr, {.fingerprints_dir = root / "todas", .calibration_file = calibration});
            result = calibrator.run(true);
            if (table_pixels() == before) break;
            std::cerr << "a tela mudou durante a execução: " << theme << " x" << scale << " " << at << "\n";
          }
          int error = -1;
          if (result.success) error = largest_error(py_json_loads(read_file(calibration)), table);
          if (error < 0 || error > 2 || (!method.empty() && result.method != method))
            cv::imwrite((root / ("falha-" + theme + "-" + scale + "-" + at + ".png")).string(), grab_fullscreen());
          EXPECT_TRUE(result.success) << result.message;
          EXPECT_EQ(result.fingerprint.value_or(""), theme);
          if (!method.empty()) EXPECT_EQ(result.method, method);
          EXPECT_GE(error, 0);
          EXPECT_LE(error, 2);
          matrix << " " << error << "/"
                 << (result.success ? result.fingerprint.value_or("?") + ":" + result.method : std::string("nenhuma"));
        }
      }
      matrix << "\n";
    }
  }
  std::cout << matrix.str();
  RecordProperty("accuracy_matrix", matrix.str());
}

}  // namespace
}  // namespace kvaro::testing
