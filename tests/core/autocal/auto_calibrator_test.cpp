// The auto-calibration run over synthetic screens and real files: its failures, the
// choice of the table, the refusal of doubtful matches, the read check, and the merge
// into "calibration.json" with its backup, also when the writer dies mid-save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "../../support/crash_loop.hpp"
#include "autocal_images.hpp"
#include "autocal_support.hpp"
#include "core/autocal/auto_calibrator.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using autocaltest::flat_board;
using autocaltest::LogLines;
using autocaltest::read_text;
using autocaltest::screen_with;
using autocaltest::TempDir;
using autocaltest::textured_board;
using autocaltest::with_pocket;
namespace fs = std::filesystem;
using autocaltest::write_text;
using nlohmann::ordered_json;

// A hand calibration made on a board's own pixels.
ordered_json board_calibration() {
  return {{"roi_result", {{"x", 40}, {"y", 30}, {"width", 60}, {"height", 40}}},
          {"chips", {{"5", {{"x", 100}, {"y", 360}}}, {"1", {{"x", 150}, {"y", 370}}}}},
          {"double_streets", {{"4-9", {{"x", 200}, {"y", 120}}}}},
          {"red_position", {{"x", 300}, {"y", 250}}},
          {"confirm_bet", {{"x", 500}, {"y", 380}}}};
}

class AutoCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fps());
    fs::create_directories(dir_ / "config");
  }
  fs::path fps() const { return dir_ / "fingerprints"; }
  fs::path calib() const { return dir_ / "config" / "calibration.json"; }

  // Stores `board` as a fingerprint named `name` with board_calibration().
  void add_fingerprint(const std::string& name, const cv::Mat& board, const std::string& casino = "") {
    cv::imwrite((fps() / (name + ".png")).string(), board);
    Fingerprint fp =
        derive_from_calibration(board_calibration(), name + ".png",
                                {static_cast<double>(board.cols), static_cast<double>(board.rows)}, name, casino);
    save_fingerprint(fp, fps());
  }

  AutoCalibrator calibrator(std::function<cv::Mat()> grab = {}, std::unique_ptr<BoardLocator> locator = nullptr) {
    return AutoCalibrator(std::move(locator), {.fingerprints_dir = fps(),
                                               .calibration_file = calib(),
                                               .grab = grab ? std::move(grab) : [] { return cv::Mat(); }});
  }

  TempDir dir_;
  // Each showing a result where board_calibration() puts its region; the second tall
  // enough for its confirm button at y 380.
  const cv::Mat board_a_ = with_pocket(textured_board(640, 420, 21), {40, 30, 60, 40}, 17);
  const cv::Mat board_b_ = with_pocket(textured_board(560, 400, 22, 6, 3), {40, 30, 60, 40}, 8);
};

TEST_F(AutoCalibration, ExpectedFailuresLeaveTheFileUntouched) {
  write_text(calib(), "{\"is_calibrated\": false}");
  const auto mtime = fs::last_write_time(calib());
  {
    auto cal =
        AutoCalibrator(std::make_unique<BoardLocator>(MIN_INLIERS, [] { return std::optional<std::string>("x"); }),
                       {.fingerprints_dir = fps(), .calibration_file = calib(), .grab = [] {
                          ADD_FAILURE() << "grabbed without the libraries";
                          return cv::Mat();
                        }});
    const auto r = cal.run();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "cv2/numpy indisponível para localização");
  }
  // The grab comes before the listing: no grab wins over no fingerprint.
  EXPECT_EQ(calibrator().run().message, "Não foi possível capturar a tela");
  const cv::Mat screen = screen_with(board_a_, 1920, 1080, {300, 200}, 1.0);
  EXPECT_EQ(calibrator().run(true, {}, screen).message, "Nenhum fingerprint de cassino disponível");

  // Listed but unusable: no image, a missing image, a broken file; and a table not on screen.
  write_text(fps() / "quebrado.json", "{");
  Fingerprint no_image;
  no_image.name = "sem_imagem";
  save_fingerprint(no_image, fps());
  Fingerprint missing;
  missing.name = "perdida";
  missing.reference_image = "perdida.png";
  save_fingerprint(missing, fps());
  add_fingerprint("outra", board_b_);
  LogLines log("Kvaro.AutoCalibrator");
  const auto r = calibrator().run(true, {}, screen);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Nenhuma mesa reconhecida na tela");
  EXPECT_FALSE(r.fingerprint);
  for (const char* name : {"quebrado", "sem_imagem", "perdida"})
    EXPECT_EQ(log.count(std::string("Fingerprint '") + name + "' sem imagem de referência — pulando", "INFO"), 1);
  EXPECT_EQ(log.count("Fingerprint 'outra' não localizado com confiança", "INFO"), 1) << log.all();
  EXPECT_EQ(read_text(calib()), "{\"is_calibrated\": false}");
  EXPECT_EQ(fs::last_write_time(calib()), mtime);
  EXPECT_FALSE(fs::exists(calib().string() + ".bak"));
}

TEST_F(AutoCalibration, NamesTheTableOnScreenAndWritesItsPoints) {
  add_fingerprint("outra", board_b_);
  add_fingerprint("mesa", board_a_, "Cassino Ágata");
  const cv::Point at{310, 142};
  const double scale = 1.25;
  const cv::Mat screen = screen_with(board_a_, 1920, 1080, at, scale);
  int grabs = 0;
  auto cal = calibrator([&] {
    ++grabs;
    return screen;
  });
  const auto r = cal.run();
  EXPECT_EQ(grabs, 1);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.fingerprint, "mesa");
  EXPECT_EQ(r.casino, "Cassino Ágata");
  EXPECT_EQ(r.method, "orb");
  EXPECT_TRUE(r.validated);
  EXPECT_EQ(r.message, fmt::format("Mesa 'Cassino Ágata' localizada (orb, {} inliers)", r.inliers));

  const ordered_json file = ordered_json::parse(read_text(calib()));
  auto near = [&](const ordered_json& p, double u, double v) {
    EXPECT_NEAR(p["x"].get<double>(), at.x + scale * u, 2.0) << p;
    EXPECT_NEAR(p["y"].get<double>(), at.y + scale * v, 2.0) << p;
  };
  near(file["chips"]["5"], 100, 360);
  near(file["chips"]["1"], 150, 370);
  near(file["double_streets"]["4-9"], 200, 120);
  near(file["red_position"], 300, 250);
  near(file["confirm_bet"], 500, 380);
  near(file["roi_result"], 40, 30);
  EXPECT_NEAR(file["roi_result"]["width"].get<double>(), 75, 2.0);
  EXPECT_EQ(file["is_calibrated"], true);
  EXPECT_EQ(file["chips"]["5"]["name"], "ficha_5");
  EXPECT_EQ(*r.calibration, ordered_json::parse(read_text(calib())));
}

TEST_F(AutoCalibration, FlatTableIsFoundByTheTemplatePassButNotOnAFlatWallpaper) {
  const cv::Mat flat = flat_board(400, 260);
  cv::imwrite((fps() / "lisa.png").string(), flat);
  Fingerprint fp;
  fp.name = "lisa";
  fp.reference_image = "lisa.png";
  fp.roi_result = {{"x", 10}, {"y", 10}, {"w", 40}, {"h", 30}};
  fp.chips = {{"5", {{"x", 100}, {"y", 200}}}};
  save_fingerprint(fp, fps());

  const auto found = calibrator().run(false, {}, screen_with(flat, 1920, 1080, {800, 500}, 1.5));
  ASSERT_TRUE(found.success) << found.message;
  EXPECT_EQ(found.method, "template");
  EXPECT_EQ((*found.calibration)["chips"]["5"]["x"], 950);
  EXPECT_EQ((*found.calibration)["chips"]["5"]["y"], 800);
  EXPECT_FALSE(fs::exists(calib()));

  LogLines log("Kvaro.AutoCalibrator");
  const cv::Mat wallpaper(1080, 1920, CV_8UC3, cv::Scalar(90, 150, 70));
  const auto none = calibrator().run(true, {}, wallpaper);
  EXPECT_EQ(none.message, "Nenhuma mesa reconhecida na tela");
  EXPECT_FALSE(fs::exists(calib()));
}

TEST_F(AutoCalibration, PointsOffTheGrabArePassedOver) {
  // The table is found, but its right edge, and its result region there, lie beyond
  // the screen's.
  cv::imwrite((fps() / "mesa.png").string(), board_a_);
  Fingerprint fp;
  fp.name = "mesa";
  fp.reference_image = "mesa.png";
  fp.chips = {{"5", {{"x", 100}, {"y", 200}}}};
  fp.roi_result = {{"x", 620}, {"y", 10}, {"w", 20}, {"h", 30}};
  save_fingerprint(fp, fps());
  LogLines log("Kvaro.AutoCalibrator");
  const cv::Mat screen = screen_with(board_a_, 1920, 1080, {1200, 100}, 1.0)(cv::Rect(0, 0, 1800, 1080)).clone();
  const auto r = calibrator().run(true, {}, screen);
  EXPECT_EQ(r.message, "Nenhuma mesa reconhecida na tela");
  EXPECT_EQ(log.count("Fingerprint 'mesa' não localizado com confiança", "INFO"), 1);
  EXPECT_FALSE(fs::exists(calib()));
}

// The ORB pass can be confident about the wrong place: a sharp piece of the table
// near the screen's corner gives most of the good matches, and its mapping puts the
// rest of the table (its points) beyond the edge, while the table itself is shown
// softened (a blurred stream) elsewhere. The run passes the ORB answer over and asks
// the template pass, which finds the whole table.
TEST_F(AutoCalibration, ConfidentButImplausibleOrbFallsBackToTheTemplatePass) {
  add_fingerprint("mesa", board_a_);
  const cv::Point at{20, 20};
  cv::Mat screen = screen_with(cv::Mat(), 1280, 800, {}, 1.0);
  cv::Mat soft;
  cv::GaussianBlur(board_a_, soft, cv::Size(0, 0), 4.0);
  soft.copyTo(screen(cv::Rect(at, soft.size())));
  const cv::Rect piece(0, 0, 640, 300);
  board_a_(piece).copyTo(screen(cv::Rect(1280 - piece.width, 800 - piece.height, piece.width, piece.height)));

  BoardLocator locator;
  const auto orb = locator._orb_homography(screen, board_a_, {board_a_.cols, board_a_.rows}, {1280, 800});
  ASSERT_TRUE(orb);
  ASSERT_TRUE(orb->confident()) << orb->inliers << " / " << orb->good_matches;
  EXPECT_NEAR(orb->H[2], 1280 - piece.width, 3.0) << "matched on the sharp piece";

  LogLines log("Kvaro.AutoCalibrator");
  const auto r = calibrator().run(false, {}, screen);
  ASSERT_TRUE(r.success) << r.message << "\n" << log.all();
  EXPECT_EQ(r.fingerprint, "mesa");
  EXPECT_EQ(r.method, "template");
  EXPECT_EQ(log.count("Fingerprint 'mesa' descartado: pontos fora da tela", "DEBUG"), 1) << log.all();
  EXPECT_NEAR((*r.calibration)["confirm_bet"]["x"].get<double>(), at.x + 500, 2.0);
  EXPECT_NEAR((*r.calibration)["confirm_bet"]["y"].get<double>(), at.y + 380, 2.0);
  EXPECT_NEAR((*r.calibration)["chips"]["5"]["x"].get<double>(), at.x + 100, 2.0);
}

TEST_F(AutoCalibration, AnApplicationErrorEndsTheRun) {
  cv::imwrite((fps() / "mesa.png").string(), board_a_);
  Fingerprint fp;
  fp.name = "mesa";
  fp.reference_image = "mesa.png";
  fp.chips = {{"5", {{"x", "cem"}, {"y", 200}}}};
  save_fingerprint(fp, fps());
  EXPECT_THROW(calibrator().run(true, {}, screen_with(board_a_, 1920, 1080, {300, 200}, 1.0)), std::invalid_argument);
  EXPECT_FALSE(fs::exists(calib()));
}

TEST(AutoCalibrationChecks, PlausibleHomographies) {
  struct Case {
    const char* what;
    Homography H;
    bool ok;
  };
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
      {"scale and shift", {1.5, 0, 300, 0, 1.5, 200, 0, 0, 1}, true},
      {"scaled by H[8]", {-2, 0, 0, 0, -2, 0, 0, 0, -2}, true},
      {"mirrored", {-1, 0, 640, 0, 1, 0, 0, 0, 1}, false},
      {"collapsed", {1, 1, 0, 1, 1, 0, 0, 0, 1}, false},
      {"too small", {0.2, 0, 0, 0, 0.2, 0, 0, 0, 1}, false},
      {"too large", {5, 0, 0, 0, 5, 0, 0, 0, 1}, false},
      {"folds over the horizon", {1, 0, 0, 0, 1, 0, -0.01, 0, 1}, false},
      {"vanishing H[8]", {1, 0, 0, 0, 1, 0, 0, 0, 0}, false},
      {"not finite", {NAN, 0, 0, 0, 1, 0, 0, 0, 1}, false},
  };
  for (const auto& c : cases) {
    LocateResult r;
    r.H = c.H;
    r.reference_size = {640, 420};
    EXPECT_EQ(plausible_homography(r), c.ok) << c.what;
  }
  const PixelSize screen{1920, 1080};
  const ordered_json inside = {{"roi_result", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
                               {"chips", {{"5", {{"x", 1919}, {"y", 1079}}}}},
                               {"confirm_bet", ordered_json::object()}};
  EXPECT_TRUE(calibration_inside_screen(inside, screen));
  for (const auto& [key, value] :
       {std::pair{"roi_result", ordered_json{{"x", 1}, {"y", 0}, {"width", 1920}, {"height", 5}}},
        {"roi_result_previous", ordered_json{{"x", -1}, {"y", 0}, {"width", 5}, {"height", 5}}},
        {"chips", ordered_json{{"5", {{"x", 1920}, {"y", 5}}}}},
        {"red_position", ordered_json{{"x", 5}, {"y", -1}}}}) {
    ordered_json c = inside;
    c[key] = value;
    EXPECT_FALSE(calibration_inside_screen(c, screen)) << key;
  }
}

TEST(AutoCalibrationChecks, RankingPrefersValidatedThenInliersThenScore) {
  auto cand = [](bool validated, int inliers, double score) {
    AutoCalibrateResult r;
    r.success = true;
    r.validated = validated;
    r.inliers = inliers;
    r.score = score;
    return r;
  };
  EXPECT_TRUE(_better(cand(true, 15, 0.3), cand(false, 400, 0.9)));
  EXPECT_FALSE(_better(cand(false, 400, 0.9), cand(true, 15, 0.3)));
  EXPECT_TRUE(_better(cand(true, 40, 0.4), cand(true, 30, 0.9)));
  EXPECT_TRUE(_better(cand(true, 30, 0.5), cand(true, 30, 0.4)));
  EXPECT_FALSE(_better(cand(true, 30, 0.5), cand(true, 30, 0.5)));
}

// A classifier that answers what it is told and remembers what it saw.
class FakeClassifier : public NumberClassifier {
 public:
  bool available = true;
  MatchResult answer;
  mutable int calls = 0;
  mutable cv::Size seen;
  bool is_available() const override { return available; }
  MatchResult detect(const cv::Mat& frame) const override {
    ++calls;
    seen = frame.size();
    return answer;
  }
};

TEST(ReadValidator, CutsTheResultRegionAndAsksTheClassifier) {
  auto fake = std::make_shared<FakeClassifier>();
  const ValidatorFn validate = make_validator([&] { return fake; });
  ASSERT_TRUE(validate);
  const cv::Mat screen(100, 200, CV_8UC3, cv::Scalar(1, 2, 3));
  auto roi = [](int x, int y, int w, int h) {
    return ordered_json{{"roi_result", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}}};
  };
  struct Case {
    const char* what;
    ordered_json calibration;
    MatchResult answer;
    bool want;
    int calls;
    cv::Size seen;
  };
  const MatchResult seventeen{17, 0.91, false};
  const Case cases[] = {
      {"no region", ordered_json::object(), seventeen, false, 0, {}},
      {"4 x 40", roi(10, 10, 4, 40), seventeen, false, 0, {}},
      {"5 x 5", roi(10, 10, 5, 5), seventeen, true, 1, {5, 5}},
      {"partly outside", roi(190, 90, 30, 30), seventeen, true, 1, {10, 10}},
      {"wholly right", roi(200, 10, 30, 30), seventeen, false, 0, {}},
      {"negative origin", roi(-5, 10, 30, 30), seventeen, false, 0, {}},
      {"no number", roi(10, 10, 30, 30), MatchResult{std::nullopt, 0.4, false}, false, 1, {30, 30}},
      {"out of range", roi(10, 10, 30, 30), MatchResult{37, 0.9, false}, false, 1, {30, 30}},
      {"null region", {{"roi_result", nullptr}}, seventeen, false, 0, {}},
      {"fractional field",
       {{"roi_result", {{"x", 1.5}, {"y", 1}, {"width", 9}, {"height", 9}}}},
       seventeen,
       false,
       0,
       {}},
  };
  for (const auto& c : cases) {
    fake->answer = c.answer;
    fake->calls = 0;
    fake->seen = {};
    LogLines log("Kvaro.AutoCalibrator");
    EXPECT_EQ(validate(c.calibration, screen), c.want) << c.what;
    EXPECT_EQ(fake->calls, c.calls) << c.what;
    EXPECT_EQ(fake->seen, c.seen) << c.what;
    EXPECT_EQ(log.count("Validação ML OK: ROI leu 17 (conf=0.91)", "INFO"), c.want ? 1 : 0) << c.what;
  }
  LogLines log("Kvaro.AutoCalibrator");
  validate({{"roi_result", nullptr}}, screen);
  EXPECT_EQ(log.count("Erro na validação ML: ", "DEBUG"), 1);
}

TEST(ReadValidator, NoneWithoutAUsableClassifier) {
  LogLines log("Kvaro.AutoCalibrator");
  auto off = std::make_shared<FakeClassifier>();
  off->available = false;
  EXPECT_FALSE(make_validator([&] { return off; }));
  EXPECT_EQ(log.count("Detector ML indisponível — auto-calibração sem validação de leitura", "INFO"), 1);
  EXPECT_FALSE(make_validator([]() -> std::shared_ptr<NumberClassifier> { throw std::runtime_error("sem dnn"); }));
  EXPECT_EQ(log.count("Não foi possível criar validador ML: sem dnn", "INFO"), 1);
}

TEST_F(AutoCalibration, ValidatorRanksButNeverExcludes) {
  add_fingerprint("mesa", board_a_);
  const cv::Mat screen = screen_with(board_a_, 1920, 1080, {300, 200}, 1.0);
  int calls = 0;
  const auto rejected = calibrator().run(
      false,
      [&](const ordered_json& c, const cv::Mat& s) {
        ++calls;
        EXPECT_TRUE(c.contains("roi_result"));
        EXPECT_EQ(s.data, screen.data);
        return false;
      },
      screen);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(rejected.success);
  EXPECT_FALSE(rejected.validated);
  EXPECT_EQ(rejected.casino, "");
  EXPECT_EQ(rejected.message, fmt::format("Mesa 'mesa' localizada (orb, {} inliers)", rejected.inliers));

  LogLines log("Kvaro.AutoCalibrator");
  const auto raised = calibrator().run(
      false, [](const ordered_json&, const cv::Mat&) -> bool { throw std::runtime_error("quebrou"); }, screen);
  EXPECT_TRUE(raised.success);
  EXPECT_FALSE(raised.validated);
  EXPECT_EQ(log.count("Validação falhou para 'mesa': quebrou", "WARNING"), 1);
}

TEST_F(AutoCalibration, WriteMergesOverTheFileKeepingSettingsAndABackup) {
  const std::string old_text =
      "{\"target_window_title\": \"Roleta \\u00c1gata\", \"delay_after_result\": 4.5, \"roi_result\": {\"x\": 1},"
      " \"confirm_bet\": {\"x\": 9, \"y\": 9}, \"is_calibrated\": false}";
  write_text(calib(), old_text);
  ::chmod(calib().c_str(), 0640);
  const auto old_time = fs::file_time_type(std::chrono::seconds(1'700'000'000));
  fs::last_write_time(calib(), old_time);

  auto cal = calibrator();
  LogLines log("Kvaro.AutoCalibrator");
  cal._write_calibration({{"chips", {{"5", {{"x", 1}, {"y", 2}, {"name", "ficha_5"}}}}},
                          {"confirm_bet", ordered_json::object()},
                          {"is_calibrated", true},
                          {"roi_result_previous", {{"x", 3}}}});
  EXPECT_EQ(log.count("calibration.json atualizado por auto-calibração", "INFO"), 1);
  const std::string text = read_text(calib());
  const ordered_json merged = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : merged.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"target_window_title", "delay_after_result", "roi_result", "confirm_bet",
                                            "is_calibrated", "chips", "roi_result_previous"}));
  EXPECT_EQ(merged["delay_after_result"], 4.5);
  EXPECT_EQ(merged["roi_result"], (ordered_json{{"x", 1}}));
  EXPECT_EQ(merged["confirm_bet"], ordered_json::object());
  EXPECT_EQ(merged["is_calibrated"], true);
  EXPECT_NE(text.find("\"Roleta Ágata\""), std::string::npos) << "non-ASCII written as itself";
  EXPECT_EQ(text.rfind("{\n  \"target_window_title\"", 0), 0u);

  const fs::path bak = calib().string() + ".bak";
  EXPECT_EQ(read_text(bak), old_text);
  EXPECT_EQ(fs::last_write_time(bak), old_time);
  struct stat st {};
  ASSERT_EQ(::stat(bak.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AutoCalibration, WriteOverAnUnreadableOrAbsentFile) {
  // An unreadable main file never replaces the backup (possibly the last good copy).
  write_text(calib().string() + ".bak", "{\"bom\": true}");
  write_text(calib(), "{ quebrado");
  LogLines log("Kvaro.AutoCalibrator");
  calibrator()._write_calibration({{"chips", ordered_json::object()}});
  EXPECT_EQ(log.count("calibration.json existente ilegível (", "WARNING"), 1);
  EXPECT_EQ(read_text(calib().string() + ".bak"), "{\"bom\": true}");
  EXPECT_EQ(read_text(calib().string() + ".corrupt"), "{ quebrado");
  EXPECT_EQ(ordered_json::parse(read_text(calib())),
            (ordered_json{{"chips", ordered_json::object()}, {"is_calibrated", true}}));

  write_text(calib(), "[1, 2]");
  calibrator()._write_calibration({{"chips", ordered_json::object()}});
  EXPECT_EQ(log.count("calibration.json existente ilegível (", "WARNING"), 2);
  EXPECT_EQ(read_text(calib().string() + ".corrupt.2"), "[1, 2]");
  EXPECT_EQ(read_text(calib().string() + ".bak"), "{\"bom\": true}");

  fs::remove(calib());
  fs::remove(calib().string() + ".bak");
  calibrator()._write_calibration({{"chips", ordered_json::object()}});
  EXPECT_TRUE(fs::exists(calib()));
  EXPECT_FALSE(fs::exists(calib().string() + ".bak"));
}

TEST_F(AutoCalibration, CalibrationFileIsOldOrNewAfterACrashAtEveryFileOperation) {
  const std::string old_main = "{\n  \"delay_after_result\": 4.5,\n  \"is_calibrated\": false\n}";
  const std::string old_backup = "{\"velho\": true}";
  const ordered_json update = {{"chips", {{"5", {{"x", 1}, {"y", 2}, {"name", "ficha_5"}}}}}};
  std::string new_main;
  const int points = test::crash_at_every_file_operation(
      [&] {
        atomic_write_file(calib(), old_main);
        atomic_write_file(calib().string() + ".bak", old_backup);
      },
      [&] { calibrator()._write_calibration(update); },
      [&](int n) {
        const std::string main_text = read_text(calib());
        const std::string backup_text = read_text(calib().string() + ".bak");
        if (main_text != old_main) {
          new_main = main_text;
          const ordered_json parsed = ordered_json::parse(main_text);
          ASSERT_EQ(parsed["chips"], update["chips"]) << "operation " << n;
          ASSERT_EQ(parsed["delay_after_result"], 4.5) << "operation " << n;
          ASSERT_EQ(backup_text, old_main) << "the new file never appears without the old one kept, operation " << n;
        }
        ASSERT_TRUE(backup_text == old_backup || backup_text == old_main) << "operation " << n;
      });
  EXPECT_GE(points, 4);
  EXPECT_FALSE(new_main.empty());
}

}  // namespace
}  // namespace kvaro
