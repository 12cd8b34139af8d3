// The automatic calibration a screen mission's start runs when the screen is not
// calibrated, on a real X screen (1920x1080 and 2560x1440): the calibrator built, the
// read check made, one grab, five fingerprints (one of them the table on screen, shown
// at another place and scale than it was authored at) located and the calibration
// file written. The 0.7 s the window waits for the desktop to redraw comes on top.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "../../tests/support/autocal_fixture_setup.hpp"
#include "../support/program_dir.hpp"
#include "core/autocal/auto_calibrator.hpp"

// Xlib last: its macros break the headers above.
#include "../../tests/support/private_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvaro;
using namespace kvaro::testing;

struct Screen {
  std::unique_ptr<test::PrivateDisplay> display;
  std::unique_ptr<FixtureTable> table;
  fs::path root;
};

// One X screen per size, with five fingerprints authored and the classic table shown.
Screen& screen(const std::string& size) {
  kvaro::bench::use_own_program_dir("kvaro-autocal-start-bench");
  static std::map<std::string, Screen> screens;
  Screen& s = screens[size];
  if (s.display) return s;
  s.root = fs::temp_directory_path() / ("kvaro-autocal-start-bench-" + size);
  fs::remove_all(s.root);
  s.display = std::make_unique<test::PrivateDisplay>(size + "x24");
  if (!s.display->ok() || !s.display->start_wm()) throw std::runtime_error("Xvfb/openbox não iniciaram");
  const fs::path fingerprints = s.root / "fingerprints";
  for (const std::string& theme : fixture_themes()) author_theme_fingerprint(theme, s.root / "autoria", fingerprints);
  // Two more tables that are not on screen.
  for (const std::string& theme : {std::string("royal"), std::string("flat")}) {
    const fs::path extra = s.root / ("extra-" + theme);
    author_theme_fingerprint(theme, s.root / "autoria", extra);
    fs::copy_file(extra / (theme + ".json"), fingerprints / (theme + "_2.json"));
    fs::copy_file(extra / (theme + ".png"), fingerprints / (theme + "_2.png"));
  }
  s.table = std::make_unique<FixtureTable>(std::vector<std::string>{"-scale", "1.25", "-geometry", "+700+300"});
  if (!s.table->ready()) throw std::runtime_error("a mesa não abriu");
  return s;
}

void BM_StartCalibration(benchmark::State& state, const std::string& size) {
  Screen& s = screen(size);
  bool found = true;
  for (auto _ : state) {
    AutoCalibrator calibrator(
        nullptr, {.fingerprints_dir = s.root / "fingerprints", .calibration_file = s.root / "calibration.json"});
    if (!calibrator.locator().is_available()) state.SkipWithError("localizador indisponível");
    const ValidatorFn validator = make_ml_validator();
    const AutoCalibrateResult result = calibrator.run(true, validator);
    found = found && result.success && result.fingerprint == "classic";
  }
  if (!found) state.SkipWithError("a mesa não foi encontrada");
}

BENCHMARK_CAPTURE(BM_StartCalibration, screen_1920x1080, std::string("1920x1080"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_StartCalibration, screen_2560x1440, std::string("2560x1440"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
