// The auto-calibration run refuses a screen without the table, and a table whose
// fingerprint is not registered among the others: "Nenhuma mesa reconhecida na tela",
// and the calibration file keeps its bytes and its time. A fingerprint that would
// click off its table is refused where it is read and where it is written.
#include <optional>
#include <regex>
#include <utility>

#include "../autocal_support.hpp"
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

// Every point and region of a calibration or fingerprint record moved by (dx, dy): an
// object with numbers "x" and "y" is one; anything else holding objects is searched.
void move_points(ordered_json& v, int dx, int dy) {
  if (!v.is_object()) return;
  if (v.contains("x") && v.contains("y") && v["x"].is_number() && v["y"].is_number()) {
    v["x"] = v["x"].get<int>() + dx;
    v["y"] = v["y"].get<int>() + dy;
    return;
  }
  for (auto& [key, member] : v.items()) move_points(member, dx, dy);
}

// The offset a refusal names, "(dx, dy)", from its text; none when it names none.
std::optional<std::pair<int, int>> named_offset(const std::string& said) {
  std::smatch m;
  if (!std::regex_search(said, m, std::regex(R"(que aparece a \((-?\d+), (-?\d+)\) px dela)"))) return std::nullopt;
  return std::pair{std::stoi(m[1]), std::stoi(m[2])};
}

// A fingerprint that would click off its table is refused where it is read (the run)
// and where it is written (the maintainer tool), with a text saying why, and nothing
// is written: not the calibration file, not the fingerprint. The table shows a 17
// after a 32 (in the previous pocket, the number a region beside the pocket finds
// first) beside a window of text. A refusal names an offset only where it leads to
// the table's own number, so that a maintainer who moves the calibration by it gets a
// fingerprint whose result region is the pocket. The fingerprint as authored, from a
// crop that ends a little right of the last point, still calibrates.
TEST(FingerprintRefusal, AFingerprintThatWouldClickOffItsTableIsRefusedWhereReadOrWritten) {
  test::TempDir dir;
  test::PrivateDisplay x("1920x1080x24");
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  BusyWindow busy(dir.path());  // 900x640 at (420, 220)
  // Its white text box drawn first, so that the table comes in front of it.
  auto grab_until = [](const std::function<bool(const cv::Mat&)>& drawn) {
    cv::Mat grab;
    for (int i = 0; i < 250 && (grab.empty() || !drawn(grab)); ++i) {
      if (!grab.empty()) ::usleep(20000);
      grab = grab_fullscreen();
    }
    return grab;
  };
  const auto text_box = [](const cv::Mat& g) { return g.at<cv::Vec3b>(600, 800) == cv::Vec3b(255, 255, 255); };
  ASSERT_TRUE(text_box(grab_until(text_box)));
  FixtureTable table({"-theme", "classic", "-geometry", "+1250+560"});
  ASSERT_TRUE(table.ready());
  ASSERT_EQ(table.command("show 32"), "ok show");
  ASSERT_EQ(table.command("show 17"), "ok show");
  const TableRect pocket = table.result();
  const cv::Mat shot = grab_until([&](const cv::Mat& g) {  // the 17's black pocket
    return g.at<cv::Vec3b>(pocket.y + 2, pocket.x + 2) == cv::Vec3b(25, 25, 25);
  });
  ASSERT_EQ(shot.at<cv::Vec3b>(pocket.y + 2, pocket.x + 2), cv::Vec3b(25, 25, 25));
  const fs::path screenshot = dir / "tela.png";
  ASSERT_TRUE(cv::imwrite(screenshot.string(), shot));
  const auto bounds = table.bounds();
  ASSERT_TRUE(bounds);
  // The table's canvas less its last 30 px, still holding every point.
  const TableRect crop{bounds->x, bounds->y, bounds->w - 30, bounds->h};
  const ordered_json calibration = fixture_calibration(table).to_dict();
  auto calibration_file = [&](const std::string& name, int dx, int dy, bool with_previous = true) {
    ordered_json c = calibration;
    move_points(c, dx, dy);
    if (!with_previous) c.erase("roi_result_previous");
    const fs::path path = dir / (name + ".json");
    atomic_write_file(path, c.dump(2));
    return path;
  };
  const fs::path authored = dir / "autorado";
  ASSERT_EQ(autocal_author_status(
                author_fingerprint_args(screenshot, crop, calibration_file("calibracao", 0, 0), "mesa", authored)),
            0);
  const ordered_json fingerprint = py_json_loads(read_file(authored / "mesa.json"));

  // Where the region stands beside the pocket, whether the refusal names how far the
  // table's own number lies: it does where it can tell that number from the previous
  // result, by the way the calibration's previous-result region says the history runs.
  enum class Offset { not_beside, named, not_named };
  struct Case {
    const char* what;
    bool at_load;  // else at authoring
    int dx, dy;    // the points moved, in the fingerprint file or in the calibration
    TableRect crop;
    const char* said;  // empty: accepted
    Offset offset = Offset::not_beside;
    bool with_previous = true;
  };
  const TableRect desktop{460, 250, crop.w, crop.h};  // inside the window of text
  const char* beside = "com 48x48 não fica sobre o número da mesa";
  const Case cases[] = {
      {"as authored", true, 0, 0, crop, ""},
      {"points 30 px right, off the picture", true, 30, 0, crop, "fica fora da imagem de 590x420"},
      {"points 30 px down, on the picture", true, 0, 30, crop, beside, Offset::named},
      {"calibration 30 px right of the table", false, 30, 0, *bounds, beside, Offset::named},
      {"calibration 30 px down of the table", false, 0, 30, crop, beside, Offset::named},
      // The region over more of the previous pocket, with its 32, than of the table's.
      {"calibration 40 px right of the table", false, 40, 0, *bounds, beside, Offset::named},
      {"calibration 20 px down of the table", false, 0, 20, crop, beside, Offset::named},
      {"calibration 40 px right, no previous-result region", false, 40, 0, *bounds,
       "não fica sobre o número da mesa: há um número perto dela, mas a captura não mostra se é o da mesa ou um "
       "resultado anterior",
       Offset::not_named, false},
      {"a crop with no table, desktop windows", false, desktop.x - crop.x, desktop.y - crop.y, desktop,
       "a região do resultado em (20, 20) com 48x48 mostra"},
  };
  // A named offset undoes the move (a maintainer who moves the calibration by it gets
  // a result region on the pocket): the number it names is the table's own, not the
  // previous result's.
  auto expect_offset = [&](const Case& c, const std::string& said) {
    const auto named = named_offset(said);
    if (c.offset == Offset::not_named) EXPECT_FALSE(named) << said;
    if (c.offset != Offset::named) return;
    ASSERT_TRUE(named) << said;
    EXPECT_LE(std::abs(named->first + c.dx), 1) << said;
    EXPECT_LE(std::abs(named->second + c.dy), 1) << said;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / ("caso" + std::to_string(++n));
    fs::create_directories(folder);
    if (c.at_load) {
      ordered_json fp = fingerprint;
      move_points(fp, c.dx, c.dy);
      atomic_write_file(folder / "mesa.json", fp.dump(2));
      fs::copy_file(authored / "mesa.png", folder / "mesa.png");
      const fs::path file = folder / "calibration.json";
      const std::string before = "{\"is_calibrated\": false}";
      atomic_write_file(file, before);
      autocaltest::LogLines log("Kvaro.AutoCalibrator");
      AutoCalibrator calibrator(nullptr, {.fingerprints_dir = folder, .calibration_file = file});
      const AutoCalibrateResult r = calibrator.run(true);
      if (!*c.said) {
        EXPECT_TRUE(r.success) << r.message;
        EXPECT_LE(largest_error(py_json_loads(read_file(file)), table), 2);
        continue;
      }
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.message.rfind("Nenhuma mesa reconhecida na tela; fingerprint 'mesa' recusado: ", 0), 0) << r.message;
      EXPECT_NE(r.message.find(c.said), std::string::npos) << r.message;
      EXPECT_EQ(log.count("Fingerprint 'mesa' recusado: ", "WARNING"), 1) << log.all();
      EXPECT_EQ(read_file(file), before);
      EXPECT_FALSE(fs::exists(file.string() + ".bak"));
      expect_offset(c, r.message);
    } else {
      const fs::path errors = folder / "erros.txt";
      const int status = autocal_author_status(
          author_fingerprint_args(screenshot, c.crop, calibration_file(c.what, c.dx, c.dy, c.with_previous), "mesa",
                                  folder / "saida"),
          errors);
      EXPECT_EQ(status, 1);
      const std::string said = read_file(errors);
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_TRUE(!fs::exists(folder / "saida") || fs::is_empty(folder / "saida"));
      expect_offset(c, said);
    }
  }
}

}  // namespace
}  // namespace kvaro::testing
